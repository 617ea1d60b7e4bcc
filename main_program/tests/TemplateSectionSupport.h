#pragma once

// The template section driven as a user drives it: the real main window
// against the stand-in server, the section reached from the home page, blank
// cards drawn by our own card generator, the scan daemon's folder back-end
// as the scanner.

#include "GuiFixture.h"

#include <QEvent>
#include <QModelIndex>
#include <QPushButton>
#include <QRectF>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tallmark::test {
struct FramingCard;
}

class ImportProgressDlg;
class Korvane;
class QComboBox;
class QTimer;
class SchemaEditPage;
class SchemaEditWidget;
class SchemaEditorPage;
class SchemaImportPage;
class SchemaListPage;
class SchemaPage;

namespace korvanetest {

// Writes `count` scanned pages of a blank card of another layout (JPEG, a
// slight tilt, the resolution given) into folder; returns their paths.
QStringList writeBlankCardPages(const QString &folder, int count, float dpi = 100.0f);

// Writes the framing card (a blank card with every printed element, 200 dpi)
// as a PNG named `name` into folder; returns its truth.
tallmark::test::FramingCard writeFramingCardPage(const QString &folder, const QString &name);

// The scan daemon (started with the first scanner feeder of the process)
// "scans" the images of a folder; pageDelayMs between two pages. Set before
// the template import page is first shown.
struct DaemonFolderScanner
{
    explicit DaemonFolderScanner(int pageDelayMs = 0);
    bool ok = false;
    QTemporaryDir runtime;
    QTemporaryDir source;
};

// The named widget under root (a test failure when there is none).
template <class T>
T *named(QObject *root, const char *name)
{
    T *w = root->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The visible intake dialog over the window, if any.
ImportProgressDlg *visibleIntake(QWidget *window);

// The frame (page pixels) that a region's row holds.
QRectF regionFrame(const QModelIndex &region);
// The region (cell 0 index) of the first region of `type` on page `page`.
QModelIndex regionOfType(const SchemaEditWidget *editor, int page, int type);

class TemplateSectionFixture : public GuiFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Logs in, opens the main window and goes to the template section from
    // the home page's "框选题卡"; waits for the exam list.
    void openSection();
    // Chooses the exam (and the subject, when one is named) by their texts.
    void chooseExam(const QString &exam, const QString &subject = QString());
    // Folder mode with the folder answered in the folder dialog.
    void chooseFolderSource(const QString &folder);
    // The object storage on the stand-in server, where the editor stores
    // its page images.
    void enableTemplateStorage();
    // Folder mode over `folder`, "开始导入", and the intake run to its end:
    // the dialog on its last page (null when none opened). The counts the
    // dialog showed as each image arrived go to countsSeen.
    ImportProgressDlg *runFolderIntake(const QString &folder, QStringList *countsSeen = nullptr);
    // Clicks "开始导入"/"开始扫描" and returns the intake dialog it opened
    // (null when none opened).
    ImportProgressDlg *clickStart();
    // Requests of the subject list the server saw.
    QList<standin::Request> subjectRequests() const;

    // The editor's edit step and its canvas; the template list's list step.
    SchemaEditPage *editStep() const;
    SchemaEditWidget *canvas() const;
    SchemaListPage *listPage() const;
    // The template list shown: waits until it took a page reply.
    void openList();

    // A mouse event on the canvas's page view, at view pixels or at a page
    // (scene) point.
    void sendToView(QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons buttons);
    void sendToPage(QEvent::Type type, const QPointF &pagePoint, Qt::MouseButton button, Qt::MouseButtons buttons);
    // A drag over rectangle r (page pixels) with the tool chosen; waits
    // until the frame is planned (after the release, on a worker).
    void frameOnPage(const QRectF &r);
    // A click at a page point, the view scrolled to it: it selects what lies
    // there and opens its dialog, which is left open.
    void clickPage(const QPointF &pagePoint);
    // "取消" on every attribute dialog that shows.
    void cancelDialogs();
    // Drags the selected region's bottom-right handle by (dx, dy) view pixels.
    void dragBottomRightHandle(int dx, int dy);

    std::unique_ptr<Korvane> window;
    SchemaPage *section = nullptr;
    SchemaEditorPage *editor = nullptr;
    SchemaImportPage *import = nullptr;
    QComboBox *kaoshi = nullptr;
    QComboBox *xueke = nullptr;
    QPushButton *start = nullptr;
    QTemporaryDir images;
    bool storageEnabled = false;
};

} // namespace korvanetest
