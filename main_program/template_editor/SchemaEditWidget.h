#pragma once

#include "SchemaModel.h"
#include "SchemaObjectChangeNotifier.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QVector>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

// One objective question position of an objective region and its page.
struct ObjectiveSurfaceRelation
{
    int omrGroupId = 0; // objectId + 100000000 x position, wrapped to 32 bits
    int mcsn = 0;
    int surface = 0;
};

// Subjective questions that must be marked together, and their pages.
struct SubjectiveSurfaceGroup
{
    int groupNo = 0;
    QVector<int> mcsns;        // in the order the questions joined
    QVector<int> virtualMcsns; // ascending
    QVector<int> surfaces;     // in the order of the group's areas
};

struct SurfaceRelations
{
    QVector<ObjectiveSurfaceRelation> objective; // ascending omrGroupId
    QVector<SubjectiveSurfaceGroup> subjective;  // ascending groupNo

    QJsonArray objectiveJson() const;
    QJsonArray subjectiveJson() const;
};

// A page image that a template read from the server still needs:
// kind 1 the working image, kind 2 the deskewed image before quarter turns.
struct SchemaImageRequest
{
    QString surfaceId;
    int kind = 0;
    QString objectName;

    bool operator==(const SchemaImageRequest &o) const
    {
        return surfaceId == o.surfaceId && kind == o.kind && objectName == o.objectName;
    }
};

class AttrEditDlgBase;
struct PlannedRegion;
struct ServerReply;
struct AssitImg;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QMovie;
class QStandardItem;
class QThread;
class QThreadPool;
class SchemaAutoRotateWorker;
class SchemaEditWidgetForm;
class SchemaImgAutoUploadWorker;
class SchemaMouseOperateTool;
class SchemaObjectItem;

// Rows of the template model, every value under the edit role: `count`
// empty cells; the root row's five; a region row of 17 cells with cells 0 to
// 5 (and for the grid types 6 to 9) set as ints.
QList<QStandardItem *> makeEmptyRow(int count);
QList<QStandardItem *> makeRootRow();
QList<QStandardItem *> makeRegionRow(int objectId, int type, int x, int y, int width, int height);
QList<QStandardItem *> makeRegionRow(int objectId, int type, int x, int y, int width, int height, int rows, int cols,
                                     int optionWidth, int optionHeight);

// An attribute panel as the editor hosts it beside the page: the widget (a
// child of the attribute area), how it is given its region, and how the
// editor hears that it saved the region.
struct SchemaAttrPanel
{
    QWidget *widget = nullptr;
    std::function<void(SchemaModel *model, const QModelIndex &index)> setObject;
    std::function<void(QObject *context, std::function<void()> saved)> connectSaved;
};

// The canvas of the template editor: the pages of an answer-card template
// with their framed regions, on which the user frames, selects, moves and
// deletes regions with the mouse tools and sets their attributes in dialogs
// (and panels) that it opens. It owns the template model, the change notifier
// of the mouse tools, the scene of the current page and two workers on
// threads of their own (page-image upload and download, deskewing), and keeps
// the scene in step with the model. A template leaves it as template JSON.
class SchemaEditWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SchemaEditWidget(QWidget *parent = nullptr);
    // Stops both workers (a running upload killed, a download aborted,
    // queued tasks dropped), closes open attribute dialogs as cancelled and
    // releases the page image.
    ~SchemaEditWidget() override;

    QSharedPointer<SchemaModel> schemaModel() const { return model_; }
    QSharedPointer<SchemaObjectChangeNotifier> changeNotifier() const { return notifier_; }

    // ---- the exam subject of the template

    // Stores the exam and its subject; every image name and server call uses
    // them, so the hosting page gives them first.
    void setExamInfo(qint64 examId, const QString &examName, qint64 examSubjectId, const QString &subjectName);
    qint64 examId() const { return examId_; }
    QString examName() const { return examName_; }
    qint64 examSubjectId() const { return examSubjectId_; }
    QString subjectName() const { return subjectName_; }

    // ---- the template format

    // 0 when the template is complete; otherwise the code of the first failed
    // test, with its message assigned to `message` (left alone on 0).
    int checkSchema(QString &message) const;

    // The template JSON of the model: compact, keys sorted, integers only;
    // the relation arrays only when the check passes.
    QString toSchemaJson() const;

    // Replaces every page of the model by those of the document, remembers
    // the text for isSchemaChanged and marks the template as downloaded.
    // Emits schemaImageRequested twice per page (kinds 1 and 2), which the
    // editor hands to its download worker; the same requests are returned.
    QVector<SchemaImageRequest> fromSchemaJson(const QString &json);

    // The written text differs from the remembered one.
    bool isSchemaChanged() const;

    // The text last saved (after a save) or "" (after pages were imported).
    void setRememberedSchemaJson(const QString &json) { remembered_ = json; }
    QString rememberedSchemaJson() const { return remembered_; }
    // The pages were read from a downloaded template (not imported from files).
    bool isSchemaFromServer() const { return fromServer_; }
    bool isServerSchema() const { return fromServer_; }

    // Relations of a complete template, from the document being written
    // (its "questions" and "surfaces").
    static SurfaceRelations buildSurfaceRelations(const QJsonObject &root);

    // ---- pages

    // Replaces every page by one page per image file, in list order.
    void importImages(const QStringList &paths);
    // Removes every page: nothing is shown and nothing can be submitted, and
    // the empty template counts as saved (leaving asks nothing).
    void clearSchema();
    // Appends one page made from an image file; a file that cannot be read
    // is refused with "文件打开失败".
    void addSurfaceFromFile(const QString &path);
    // Number of page rows (0 when the model has no root row).
    int surfaceCount() const;
    // Row of the current page, -1 when none.
    int currentSurfaceIndex() const;
    // Makes the page row current (none for a row outside the pages), builds
    // its scene, updates the page combo box, emits cureentSurfaceChanged.
    void setCurrentSurface(int row);
    // The first page becomes current when none is and pages exist; no page is
    // current when none is left.
    void ensureCurrentSurface();
    // Number of regions on the current page (0 without one).
    int currentRegionCount() const;
    // Removes every region of the current page; false when there was none
    // (or no current page).
    bool clearCurrentSurface();
    // Deletes the current page and renumbers the pages after it; for a
    // downloaded template only after the user confirms, and the last page
    // only after the template was deleted on the server.
    void deleteCurrentSurface();
    // A quarter turn of the current page's working image; refused with a
    // toast while the page has regions.
    void rotateCurrentSurfaceLeft();
    void rotateCurrentSurfaceRight();

    // ---- the template on the server (each request waits behind an overlay)

    // Replaces the question tree by the exam subject's structure on the
    // server and emits paperStructChanged; a refusal is shown and leaves the
    // model as it was.
    void downloadPaperStruct();
    // Reads the saved template of the exam subject (fromSchemaJson). A
    // refusal, or a text that is not a template, is shown and changes
    // nothing. True when the pages were replaced.
    bool downloadSchema();
    // Checks the template (the check's message as a toast when incomplete,
    // nothing sent) and posts it; on success the sent text is remembered and
    // schemaSaveSuccessed emitted. An outdated question structure leads back
    // to the import step. True when the server took it.
    bool saveSchema();
    // Deletes the template of the exam subject on the server (signed DELETE);
    // "删除成功!" on success, the server's message (or "请求失败,请稍后再试!")
    // otherwise. The model is not changed.
    bool deleteSchema();

    // ---- view

    // Zoom in steps of 25 per cent between 25 and 1000.
    void zoomIn();
    void zoomOut();
    int zoomPercent() const { return zoomPercent_; }
    // Panning by dragging instead of framing.
    void setDragMode(bool on);
    bool isDragMode() const { return dragMode_; }
    // Read-only (the template view page): no top bar, no attribute area, and
    // a page that only pans.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return readOnly_; }
    // Hides the loading label and the page view and stops the animation.
    void stopLoadingAnimation();
    // Builds the scene of the current page. The page's image is decoded off
    // the GUI thread unless it was decoded before; the loading label shows
    // until the scene is there (isSceneReady).
    void loadSurfaceScene();
    bool isSceneReady() const { return sceneReady_; }
    // Makes the page combo box list "1" to "N" and show the current page.
    void updateSurfaceCombo();
    // Page buttons: shown with more than one page, each enabled while there
    // is a page on its side.
    void updatePageButtons();

    // ---- regions

    // The region type the create tool frames, and the framing hint of it.
    void setCreateType(int type);
    int currentCreateType() const { return createType_; }
    // Makes regions of the create type from a framed rectangle of the
    // current page (connected to the notifier's objectCreate). The call comes
    // from the create tool's mouse release, so the frame is planned later,
    // from a queued call, on a worker behind the wait overlay; the regions
    // are appended once the plan is back, and only when the editor still
    // shows the same pages and the same page. One frame is planned at a time.
    void createObject(int type, QRectF location);
    // Whether a framed rectangle is still being planned.
    bool isPlanningRegions() const { return planning_; }
    // The type-1 regions of the current page.
    QVector<QRect> currentLocatingMarks() const;
    // Appends a region row to the current page. With `pending` the region
    // waits for its attribute dialog (accepted: it stays; otherwise it is
    // removed); with `select` the operate tool selects it with reason 0,
    // which opens that dialog. Returns its cell-0 index (invalid without a
    // current page).
    QModelIndex appendRegion(const QList<QStandardItem *> &row, bool pending, bool select);

    // The region just created whose attribute dialog has not been accepted
    // yet (cell 0 of its row), invalid when there is none. While one is
    // pending or a frame is being planned, the mouse tools neither frame nor
    // select on the page.
    void setPendingObject(const QModelIndex &index) { pending_ = index; }
    QModelIndex pendingObject() const { return pending_; }
    bool isCreatingObject() const { return pending_.isValid() || planning_; }

    // The scene item of a region row (none for a type outside 1 to 11).
    SchemaObjectItem *createSchemaItem(const QModelIndex &index) const;

    // ---- queries of the current page and the question structure

    bool hasKaohaoBiaoshi() const;
    bool isKaohaoBiaoshiTiaoma() const;
    bool hasQueKao() const;
    bool hasObjectiveQuestions() const;
    bool hasSubjectiveQuestions() const;
    bool hasOptionalQuestions() const;

    // ---- page images

    // Object name of a page image of kind 0 (imported), 1 (working) or 2
    // (deskewed before any quarter turn) with a fresh stamp; "" for another kind.
    QString makeImageObjectName(const QString &surfaceId, int kind) const;
    // Results of the workers (connected by the constructor).
    void onSurfaceImageDownCompleted(QString surfaceId, int kind, QByteArray bytes);
    void onSurfaceImageUploadCompleted(QString surfaceId, int kind, QString objectName, QString requestedName);
    void onSurfaceRotateCompleted(QString surfaceId, QByteArray bytes, int width, int height);
    // Delay before the n-th attempt after failures (n >= 1): 1 s doubling up
    // to 60 s.
    static int uploadRetryDelayMs(int failures);
    // Tests shorten the first delay and the largest one (0: the defaults).
    static void setUploadRetryDelaysForTesting(int firstMs, int maxMs);
    // The page image of the current page (decoded working image), null when
    // the current page has none.
    AssitImg *currentPageImage() const;

    // ---- page images that cannot be had
    //
    // A page whose working image or deskewed image cannot be downloaded (an
    // error answer, no answer within the time-out, bytes that are no image
    // or beyond the image limits) shows, in place of the page, which page it
    // is and why, with "重新下载" and "返回模板列表"; its page stays out of
    // every save until its images are there.

    // Why the page's images cannot be had ("" while they are there or still
    // coming); `row` is the page's row.
    QString surfaceImageProblem(int row) const;
    // The first page whose images cannot be had, -1 when none.
    int firstSurfaceWithImageProblem() const;
    // The refusal of a submission while a page's images cannot be had
    // (which page and why), "" when there is none.
    QString missingImagesMessage() const;
    // Asks again for the images of the page that could not be had.
    void retrySurfaceImages(int row);

    // ---- attribute dialogs and panels

    // The dialog of a region type (5, 6, 7 and 9 are built in). A factory that
    // returns null, or none, opens no dialog. Returns true, for registration
    // by a static initialiser.
    using AttrDialogFactory = std::function<AttrEditDlgBase *(QWidget *parent)>;
    static bool registerAttrDialog(int type, AttrDialogFactory factory);
    static bool hasAttrDialog(int type);
    template <class Dialog>
    static bool registerAttrDialog(int type)
    {
        return registerAttrDialog(type, [](QWidget *parent) -> AttrEditDlgBase * { return new Dialog(parent); });
    }
    // The panel of a region type, shown beside the page while a region of
    // that type is selected (5, 7 and 9 are built in). A null factory removes it.
    using AttrPanelFactory = std::function<SchemaAttrPanel(QWidget *parent)>;
    static bool registerAttrPanel(int type, AttrPanelFactory factory);
    static bool hasAttrPanel(int type);
    template <class Panel>
    static bool registerAttrPanel(int type)
    {
        return registerAttrPanel(type, attrPanelFactory<Panel>());
    }
    // Makes panels of the class: a widget with setObject(model, index) and the
    // signal objectAttrSaved().
    template <class Panel>
    static AttrPanelFactory attrPanelFactory()
    {
        return [](QWidget *parent) {
            auto *panel = new Panel(parent);
            SchemaAttrPanel p;
            p.widget = panel;
            p.setObject = [panel](SchemaModel *model, const QModelIndex &index) { panel->setObject(model, index); };
            p.connectSaved = [panel](QObject *context, std::function<void()> saved) {
                QObject::connect(panel, &Panel::objectAttrSaved, context, std::move(saved));
            };
            return p;
        };
    }
    // The panel shown now, null when none.
    QWidget *attrPanel() const { return panel_; }
    // Attribute dialogs open now.
    QList<AttrEditDlgBase *> openAttrDialogs() const;

    // ---- widgets, for the hosting pages and tests

    QGraphicsView *graphicsView() const;
    QGraphicsScene *scene() const { return scene_; }
    SchemaMouseOperateTool *operateTool() const { return operateTool_; }
    QLabel *loadingLabel() const;
    const SchemaEditWidgetForm *form() const { return ui_; }

signals:
    void surfaceCountChanged();
    void cureentSurfaceChanged();
    void schemaSaveSuccessed();
    void paperStructChanged();
    void kaohaoBiaoshiStateChanged();
    void queKaoStateChanged();

    // A page image a downloaded template still needs.
    void schemaImageRequested(const QString &surfaceId, int kind, const QString &objectName);
    // A page's images were found unobtainable, or were asked for again.
    void surfaceImageProblemsChanged();
    // "返回模板列表" on a page whose images cannot be had.
    void backToListRequested();

private:
    // Appends planned regions to the current page with ids handed out
    // together (the id counter written even for none), pending and selected
    // by their type.
    void appendPlannedRegions(const QVector<PlannedRegion> &regions);
    // Runs one request on a worker behind the wait overlay.
    ServerReply callServer(const std::function<ServerReply()> &request);
    // Finds the locating marks of the whole current page when it has none.
    void addAutomaticLocatingMarks();
    // Removes every page row and what was kept of their images.
    void dropPages();

    struct UploadState
    {
        QString latestName; // the name last asked for; results for other names are stale
        int failures = 0;
    };
    struct DecodedPage;

    // Model synchronisation.
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);
    void onModelAboutToBeReset();
    void onModelReset();
    void onRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void onRowsInserted(const QModelIndex &parent, int first, int last);
    void onRowsMoved(const QModelIndex &parent, int start, int end, const QModelIndex &destination, int row);
    void onRowsRemoved(const QModelIndex &parent, int first, int last);

    // Notifier reactions.
    void onObjectSelected(const QModelIndex &index, int reason);
    void onObjectSelectChanged(const QModelIndex &previous, const QModelIndex &current, int reason);
    void onObjectDeleted(const QModelIndex &index);
    void onObjectLocationChanged(const QModelIndex &index, QRectF oldLocation, QRectF newLocation);
    void onObjectAdjustRequest(const QModelIndex &index);
    void openAttrDialog(AttrEditDlgBase *dialog, const QModelIndex &index);
    void onAttrDialogDone();
    void showAttrPanel(const QModelIndex &index);
    void removeAttrPanel();

    // Paging.
    void onPageComboChanged(int entry);
    void previousPage();
    void nextPage();
    void removeSurfaceRow(int row);

    // Page images.
    void uploadImage(const QString &surfaceId, int kind, const QByteArray &bytes);
    void retryUpload(const QString &surfaceId, int kind, const QString &failedName);
    void rotateCurrentSurface(int quarterTurns);
    void startSceneDecode(const QString &surfaceId, const QByteArray &bytes);
    // The panel shown in place of a page whose images cannot be had.
    QWidget *buildImageProblemPanel();
    // Shows the panel for the current page (true) when its images cannot be
    // had; false leaves everything as it is.
    bool showImageProblemOfCurrentPage();
    void requestImageDownload(const QString &surfaceId, int kind, const QString &objectName);
    void onSurfaceImageDownFailed(QString surfaceId, int kind, QString reason);
    // Records that the page's image of the kind cannot be had, and why.
    void setImageProblem(const QString &surfaceId, int kind, const QString &reason);
    // The pages of rows first to last leave: what could not be had of them
    // is forgotten (a page read again starts afresh).
    void forgetImageProblems(int first, int last);
    void buildScene(const std::shared_ptr<DecodedPage> &page);
    void clearScene();
    void showLoading(bool loading);
    void showExample();
    int toolMask() const;
    // Scene items of the current page's region rows first to last.
    QList<SchemaObjectItem *> itemsOfRows(int first, int last) const;

    // Lookups.
    QStandardItem *surfacesItem() const;
    QStandardItem *surfaceRowItem(int row, int cell) const;
    int surfaceRowOf(const QString &surfaceId) const;
    QStandardItem *currentElements() const;
    bool isCurrentElementsIndex(const QModelIndex &parent) const;
    bool isSurfacesIndex(const QModelIndex &parent) const;
    QWidget *dialogParent() const;

    bool fromServer_ = false;
    quint64 modelGeneration_ = 0; // changes whenever the pages are replaced
    SchemaEditWidgetForm *ui_ = nullptr;
    qint64 examId_ = 0;
    QString examName_;
    qint64 examSubjectId_ = 0;
    QString subjectName_;
    int createType_ = 5;
    bool dragMode_ = false;
    int zoomPercent_ = 100;
    bool readOnly_ = false;
    bool comboGuard_ = true;
    bool movingSurfaces_ = false; // two pages change places in the page combo's move
    bool planning_ = false;       // a framed rectangle is being planned
    QPersistentModelIndex current_;
    QPersistentModelIndex pending_;
    // The draw that made the pending region, when that region was all it
    // made: the id counter before it and the id it handed out. Cancelled,
    // the region gives its id back, so that a draw undone leaves the
    // template as it was.
    struct PendingDraw
    {
        QPersistentModelIndex region;
        QVariant counterBefore;
        int id = 0;
    };
    PendingDraw pendingDraw_;
    QSharedPointer<SchemaModel> model_;
    SchemaMouseOperateTool *operateTool_ = nullptr;
    QSharedPointer<SchemaObjectChangeNotifier> notifier_;
    std::shared_ptr<AssitImg> pageImage_;
    QString pageImageSurface_; // the page the page image was decoded from
    SchemaImgAutoUploadWorker *uploadWorker_ = nullptr;
    std::shared_ptr<QThread> uploadThread_;
    SchemaAutoRotateWorker *rotateWorker_ = nullptr;
    std::shared_ptr<QThread> rotateThread_;
    QString remembered_;
    QMovie *loadingMovie_ = nullptr;

    std::shared_ptr<std::atomic<bool>> stopWorkers_;
    QThreadPool *decodePool_ = nullptr; // decodes page images for scenes
    std::shared_ptr<std::atomic<quint64>> sceneGenerationShared_;
    QGraphicsScene *scene_ = nullptr;
    bool sceneReady_ = false;
    quint64 sceneGeneration_ = 0;
    std::shared_ptr<DecodedPage> decoded_;        // the last page decoded for a scene
    QList<std::shared_ptr<DecodedPage>> recent_;  // a few pages decoded before, newest first
    QHash<QString, std::array<UploadState, 3>> uploads_;
    // Per page (its surfaceId): the images that cannot be had, by kind, with
    // the reason; and the reason of a failed download until its empty result.
    QHash<QString, QMap<int, QString>> imageProblems_;
    QHash<QString, QMap<int, QString>> downloadFailures_;
    // Downloads asked for and not answered yet, per page and kind: a failure
    // while a newer one is on its way is not the last word.
    QHash<QString, QMap<int, int>> downloadsPending_;
    QWidget *imageProblemPanel_ = nullptr;
    QLabel *imageProblemText_ = nullptr;
    QPointer<QWidget> imageFailureToast_; // the last toast of a failed page image
    QList<QPointer<AttrEditDlgBase>> dialogs_;
    QPointer<QWidget> panel_;
    QPersistentModelIndex panelIndex_;
};
