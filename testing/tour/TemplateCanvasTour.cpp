// Tour pictures 230 to 239: the template editor canvas on a template read
// from the stand-in server (its page images fetched from the object storage):
// the framed page, a selection with the hover buttons, a new objective region
// with its dialog, the loading state, paging and zoom, the refused quarter
// turn, the message for a file that cannot be read, and the read-only view.
#include "SchemaEditWidget.h"
#include "SchemaEditWidgetForm.h"
#include "SchemaMouseOperateTool.h"
#include "SchemaObjectItem.h"

#include "AttrEditDlgBase.h"
#include "MyMessageBox.h"
#include "ObjectStorage.h"
#include "StandInServer.h"

#include "DQLaunchContext.h"
#include "cards/EditorTemplateJson.h"
#include "cards/OtherLayoutCard.h"
#include "TourWait.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItem>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>

#include <functional>

namespace {

using M = SchemaModel;
namespace tt = tallmark::test;
using Shoot = std::function<void(const QString &, QWidget *)>;

using tour::waitFor;

// An answer card of another layout on an A4 page at 200 dpi, one per page
// number: objective items, an exam-number grid, an absence box, optional
// marks, a barcode, subjective areas and a seal area.
tt::OtherLayoutCard canvasCard(int page)
{
    using Mk = tt::Mark;
    // A short name for an unmarked box, so the rows of empty boxes below stay readable.
    const Mk _ = Mk::None;
    tt::OtherLayoutCard card;
    card.layout.width = 1653;
    card.layout.height = 2338;
    card.layout.locateMarks = true;
    // Five rows of four empty boxes, shared by the objective blocks of every page, so each block
    // stands for five questions. Page 1 places it twice and every later page once.
    const std::vector<std::vector<Mk>> five(5, {_, _, _, _});
    if (page == 1) {
        card.marks.push_back(tt::examNumberGrid("考号", {200, 240}, 1.0f, {"", "", "", "", "", "", "", ""}));
        card.marks.push_back(tt::absentBox("缺考", {620, 240}, 1.0f, _));
        card.symbols.push_back({false, "20240137", {620, 400}, 2});
        card.marks.push_back(tt::objectiveBlock("客观题", {200, 760}, 1.0f, five));
        card.marks.push_back(tt::objectiveBlock("客观题", {560, 760}, 1.0f, five));
        card.marks.push_back(tt::optionalBoxes("选做题", {1000, 760}, 1.0f, {_, _, _}));
        card.areas.push_back({tt::AreaKind::Subjective, "主观题1", {200, 1120, 1250, 420}, 1, false});
        card.areas.push_back({tt::AreaKind::Subjective, "主观题2", {200, 1600, 1250, 520}, 1, false});
        card.areas.push_back({tt::AreaKind::Mosaic, "密封", {1050, 240, 400, 180}, 0, false});
    } else {
        // The area grows with the page number: 1100 high on page 2, ending at y 1340, and 1200
        // high on page 3, ending at y 1440. Both stay above the objective block at y 1600; from
        // page 5 on the two would overlap.
        card.areas.push_back({tt::AreaKind::Subjective, "主观题", {200, 240, 1250, float(900 + 100 * page)}, 1, false});
        card.marks.push_back(tt::objectiveBlock("客观题", {200, 1600}, 1.0f, five));
    }
    card.layout.items.push_back(tt::CardItem::label({200, 170}, "MATHEMATICS  FINAL EXAM  2024", 0.9, 30));
    return card;
}

// The tour's template of `pages` pages, its page images put into the stand-in
// store under the names the template gives them.
QString storeTemplate(standin::StandInServer &server, int pages)
{
    std::vector<tt::EditorTemplatePage> list;
    for (int p = 1; p <= pages; ++p) {
        // One card value is both rendered and handed to the template, so the regions the editor
        // frames match what the picture shows.
        const tt::OtherLayoutCard card = canvasCard(p);
        // Filled by the renderer and passed on with the card, so the template gets the symbol
        // rectangles of this very rendering.
        std::vector<cv::Rect> symbols;
        const cv::Mat image = tt::renderOtherLayoutCard(card, &symbols);
        // The same name decides where the file is stored and what the template refers to. If the
        // two differed, the editor would ask the server for an image that is not there.
        const std::string name = tt::editorImageObjectName("1001", "100101", p);
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", image, jpeg);
        const QString path = standin::ObjectStorage::filePath(server.options().dataDir, QString::fromStdString(name));
        // Opening a QFile for writing does not create missing folders, so the folder part of the
        // object name has to exist first.
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(reinterpret_cast<const char *>(jpeg.data()), qint64(jpeg.size()));
        list.push_back({card, p, name, symbols});
    }
    return tt::makeEditorTemplate(list).text();
}

// What the user's choices left in the regions: question texts and kinds.
void labelRegions(SchemaEditWidget &editor)
{
    // The labels go straight into the model's cells, so this can only run once the template is
    // loaded and its rows exist. Only the displayed text of a question region changes here; its
    // list of question numbers is left alone.
    QStandardItem *surfaces = editor.schemaModel()->surfacesItem();
    // Both counters run on across the pages and are not reset per page. The first three objective
    // regions met become 1-5, 6-10 and 11-15, whichever page they are on.
    int objective = 1;
    int subjective = 13;
    for (int p = 0; p < surfaces->rowCount(); ++p) {
        QStandardItem *elements = surfaces->child(p, M::SurfaceElements);
        for (int r = 0; r < elements->rowCount(); ++r) {
            const int type = M::cellInt(elements->child(r, M::ObjectType)->data(Qt::EditRole));
            QStandardItem *text = elements->child(r, M::ObjectQuestionsText);
            if (type == M::Keguanti) {
                text->setData(QStringLiteral("%1-%2题").arg(objective).arg(objective + 4), Qt::EditRole);
                objective += 5;
            } else if (type == M::Zhuguanti) {
                // A subjective region takes one number, counted up from 13, while an objective
                // region takes a range of five.
                text->setData(QStringLiteral("%1题").arg(subjective++), Qt::EditRole);
            } else if (type == M::Tiantu || type == M::Tiaoma) {
                elements->child(r, M::ObjectStudentIdType)->setData(1, Qt::EditRole);
            }
        }
    }
}

// The exam subject's questions: 15 objective questions with four options
// and three subjective ones, the last of them in two parts.
QJsonObject paperStruct()
{
    QJsonArray objective;
    for (int n = 1; n <= 15; ++n)
        objective.append(QJsonObject{{"mcsn", n}, {"virtualMcsn", n}, {"sn", n}, {"objectiveStem", 0}, {"optionCount", 4}});
    QJsonArray subjective;
    for (int n = 16; n <= 18; ++n) {
        QJsonObject q{{"mcsn", n}, {"virtualMcsn", n}, {"sn", n}, {"objectiveStem", 1}};
        // The two parts keep the parent's sn of 18 and are told apart by subQuestionID and by
        // their own mcsn, 181 and 182.
        if (n == 18) {
            q.insert("childrens", QJsonArray{QJsonObject{{"mcsn", 181}, {"virtualMcsn", 181}, {"sn", 18}, {"subQuestionID", 1}, {"objectiveStem", 1}},
                                              QJsonObject{{"mcsn", 182}, {"virtualMcsn", 182}, {"sn", 18}, {"subQuestionID", 2}, {"objectiveStem", 1}}});
        }
        subjective.append(q);
    }
    return QJsonObject{{"struct_md5", "tour"},
                       {"structs", QJsonArray{QJsonObject{{"structName", QStringLiteral("选择题")}, {"questions", objective}},
                                              QJsonObject{{"structName", QStringLiteral("解答题")}, {"questions", subjective}}}}};
}

// An editor window of its own (the editor's own size) on the tour's template.
std::unique_ptr<SchemaEditWidget> openEditor(const QString &templateText, bool readOnly)
{
    auto editor = std::make_unique<SchemaEditWidget>();
    editor->setExamInfo(1001, QStringLiteral("2024年春季学期期中考试"), 100101, QStringLiteral("数学"));
    if (readOnly)
        editor->setReadOnly(true);
    editor->resize(1167, 644);
    editor->show();
    // With an empty text the editor is returned at once, shown but without pages; the loading
    // picture starts from that state.
    if (!templateText.isEmpty()) {
        // The questions are in the model before the template's regions are read, and the labels
        // come last because they overwrite cells that the template creates.
        editor->schemaModel()->setPaperStruct(paperStruct());
        editor->fromSchemaJson(templateText);
        labelRegions(*editor);
        const int pages = editor->surfaceCount();
        // The page images arrive over HTTP, so events must be processed until each page has its
        // rotated image and the current scene is built. Checking the scene alone would not cover
        // the pages that are not on display.
        waitFor([&] {
            QStandardItem *surfaces = editor->schemaModel()->surfacesItem();
            for (int p = 0; p < pages; ++p)
                if (surfaces->child(p, M::SurfaceRotatedImage)->data(Qt::EditRole).toByteArray().isEmpty())
                    return false;
            return editor->isSceneReady();
        });
    }
    return editor;
}

// Sends one left-button or move event to the view's viewport, given a point in scene coordinates.
// `held` is the set of buttons down after the event: the left button for a press or a drag, none
// for a release or a plain hover.
void mouse(SchemaEditWidget &editor, QEvent::Type type, const QPointF &scenePoint, Qt::MouseButtons held)
{
    QGraphicsView *view = editor.graphicsView();
    QWidget *viewport = view->viewport();
    // The mapping uses the view's current zoom and scroll position, so both must be set before the
    // call. The result is rounded to whole pixels.
    const QPoint at = view->mapFromScene(scenePoint);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(viewport->mapTo(viewport->window(), at)),
                      QPointF(viewport->mapToGlobal(at)), button, held, Qt::NoModifier);
    // sendEvent delivers synchronously and does not take ownership, so a stack event is fine and
    // its effects are in place on return.
    QApplication::sendEvent(viewport, &event);
}

// Puts the view at a fixed corner. It is called after zooming, so that a picture does not depend
// on where the zoom left the scroll bars.
void scrollTopLeft(SchemaEditWidget &editor)
{
    editor.form()->horizontalScrollBar->setValue(editor.form()->horizontalScrollBar->minimum());
    editor.form()->verticalScrollBar->setValue(editor.form()->verticalScrollBar->minimum());
}

// Looks only at the page on display and returns the ObjectId cell of the first matching row, or an
// invalid index when the page has no region of that type.
QModelIndex firstRegionOf(SchemaEditWidget &editor, int type)
{
    QStandardItem *elements = editor.schemaModel()->surfacesItem()->child(editor.currentSurfaceIndex(), M::SurfaceElements);
    for (int r = 0; r < elements->rowCount(); ++r)
        if (M::cellInt(elements->child(r, M::ObjectType)->data(Qt::EditRole)) == type)
            return elements->child(r, M::ObjectId)->index();
    return QModelIndex();
}

// Reads the four geometry cells from the row of `index`, whichever column it points to. The result
// serves directly as scene coordinates for mouse().
QRectF rectOf(const QModelIndex &index)
{
    auto v = [&](int c) { return double(M::cellInt(index.sibling(index.row(), c).data(Qt::EditRole))); };
    return QRectF(v(M::ObjectX), v(M::ObjectY), v(M::ObjectWidth), v(M::ObjectHeight));
}

} // namespace

// Each block below owns its editor, which is destroyed at the closing brace, so no state passes
// from one block to the next. Within a block the steps build on each other: zoom, scroll and page
// carry over from picture to picture.
void tourTemplateCanvas(standin::StandInServer &server, const Shoot &shoot)
{
    QString savedStorage;
    DQLaunchContext::GetInstance()->GetObjectStorage(savedStorage);
    // The context is shared by the whole process, so the address is set before the first editor
    // asks for images, and the saved one is put back at the end.
    DQLaunchContext::GetInstance()->SetObjectStorage(server.baseUrl() + QStringLiteral("/storage"));
    const QString threePages = storeTemplate(server, 3);

    {
        auto editor = openEditor(threePages, false);
        // Stays in force for the whole block; the drag further down relies on it to create an
        // objective region.
        editor->setCreateType(M::Keguanti);
        editor->zoomOut();
        editor->zoomOut();
        scrollTopLeft(*editor);
        shoot(QStringLiteral("230-editor-framed-page"), editor.get());

        // The selected barcode and the hover buttons of the exam-number grid.
        editor->zoomIn();
        // Two steps in undo the two steps out taken for the framed page.
        editor->zoomIn();
        scrollTopLeft(*editor);
        const QModelIndex barcode = firstRegionOf(*editor, M::Tiaoma);
        const QModelIndex examNumber = firstRegionOf(*editor, M::Tiantu);
        editor->form()->verticalScrollBar->setValue(150);
        if (editor->operateTool())
            editor->operateTool()->selectObject(barcode, 1);
        // A move with no button held is a hover, which brings up the region's buttons without
        // changing the selection made just before.
        mouse(*editor, QEvent::MouseMove, rectOf(examNumber).center(), Qt::NoButton);
        shoot(QStringLiteral("231-editor-selected-and-hover-buttons"), editor.get());

        // A new objective block framed: its dialog opens at once.
        editor->form()->verticalScrollBar->setValue(400);
        // In scene units the drag runs from (660, 560) to (1040, 650), above the objective blocks
        // that start at y 760. QRectF's bottomRight is the exact sum, without the one-pixel offset
        // of QRect.
        const QRectF fresh(660, 560, 380, 90);
        mouse(*editor, QEvent::MouseMove, fresh.topLeft(), Qt::NoButton);
        mouse(*editor, QEvent::MouseButtonPress, fresh.topLeft(), Qt::LeftButton);
        // A stop halfway makes this a drag with movement under the held button, as a real mouse
        // would give, rather than a single jump to the far corner.
        mouse(*editor, QEvent::MouseMove, fresh.center(), Qt::LeftButton);
        mouse(*editor, QEvent::MouseMove, fresh.bottomRight(), Qt::LeftButton);
        mouse(*editor, QEvent::MouseButtonRelease, fresh.bottomRight(), Qt::NoButton);
        shoot(QStringLiteral("232-editor-new-objective-region-dialog"), editor.get());
        // The release returned with the dialog still open, so it has to be dismissed here before
        // the page is changed.
        for (AttrEditDlgBase *dialog : editor->openAttrDialogs())
            dialog->reject();

        // Page 2 of 3, the whole page.
        editor->setCurrentSurface(1);
        waitFor([&] { return editor->isSceneReady(); });
        editor->zoomOut();
        editor->zoomOut();
        editor->zoomOut();
        scrollTopLeft(*editor);
        shoot(QStringLiteral("234-editor-page-2-of-3"), editor.get());
        for (int i = 0; i < 7; ++i)
            editor->zoomIn();
        scrollTopLeft(*editor);
        shoot(QStringLiteral("235-editor-zoomed-to-200"), editor.get());

        // A framed page refuses a quarter turn.
        editor->zoomOut();
        // Four steps out in all, which take back the net gain of three out and seven in since the
        // page was opened.
        editor->zoomOut();
        editor->zoomOut();
        editor->zoomOut();
        editor->rotateCurrentSurfaceRight();
        tour::pump(350); // the toast springs up
        shoot(QStringLiteral("236-editor-rotate-refused"), editor.get());
    }
    {
        // An imported page whose deskewed image is still on its way.
        auto editor = openEditor(QString(), false);
        // The row has an id and a page number but no image, which keeps the page in its loading
        // state. The model owns the cells once they are appended.
        QList<QStandardItem *> row = SchemaModel::newRow(M::SurfaceCellCount);
        row.at(M::SurfaceId)->setData(QStringLiteral("20240601120000_waiting"), Qt::EditRole);
        row.at(M::SurfaceNum)->setData(1, Qt::EditRole);
        editor->schemaModel()->surfacesItem()->appendRow(row);
        // A fixed pause instead of a wait for the scene: with no image on its way, that wait could
        // not be met.
        tour::pump(120);
        shoot(QStringLiteral("233-editor-loading"), editor.get());

        // A file that cannot be read.
        QTimer poll;
        // The timer must be running before addSurfaceFromFile is called, because the message box
        // is answered from inside that call: the ticks arrive through the event loop that runs
        // while the box is open.
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (MyMessageBox *box : editor->findChildren<MyMessageBox *>()) {
                if (box->isVisible()) {
                    // Stopped before the picture is taken, so that events processed meanwhile
                    // cannot trigger a second shot of the same box.
                    poll.stop();
                    shoot(QStringLiteral("237-editor-file-cannot-be-read"), editor.get());
                    // Closes the box, which lets addSurfaceFromFile return and the tour go on.
                    box->done(QMessageBox::Ok);
                }
            }
        });
        poll.start();
        editor->addSurfaceFromFile(QDir::temp().filePath(QStringLiteral("no-such-card.jpg")));
    }
    {
        auto viewer = openEditor(threePages, true);
        viewer->zoomOut();
        viewer->zoomOut();
        scrollTopLeft(*viewer);
        shoot(QStringLiteral("238-readonly-view"), viewer.get());
        // The third and last page, again counted from 0. The zoom out that follows comes on top of
        // the two steps already taken.
        viewer->setCurrentSurface(2);
        waitFor([&] { return viewer->isSceneReady(); });
        viewer->zoomOut();
        scrollTopLeft(*viewer);
        shoot(QStringLiteral("239-readonly-view-last-page"), viewer.get());
    }
    // Reached after all editors of the tour are gone, so none of them can fetch an image from the
    // restored address.
    DQLaunchContext::GetInstance()->SetObjectStorage(savedStorage);
}
