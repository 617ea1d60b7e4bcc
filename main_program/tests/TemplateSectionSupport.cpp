/*
 * Test support for driving a template-framing window from outside: it writes synthetic card images
 * to disk, configures a folder-backed scanner through environment variables, and replays user
 * input on a real main window. The fixture methods share state. openSection builds the window and
 * stores the pointers to its pages and controls that the import and canvas helpers then use, so it
 * has to run before them. From there a test picks an exam, takes in a folder of images, and works
 * on the canvas with synthetic mouse events, which all pass through sendToView.
 */
#include "TemplateSectionSupport.h"

#include "AttrEditDlgBase.h"
#include "DemoData.h"
#include "HomePage.h"
#include "ImportProgressDlg.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "SchemaEditPage.h"
#include "SchemaEditWidget.h"
#include "SchemaEditorPage.h"
#include "SchemaImportPage.h"
#include "SchemaList.h"
#include "SchemaListPage.h"
#include "SchemaModel.h"
#include "SchemaMouseOperateTool.h"
#include "SchemaPage.h"

#include "batch/IFeeder.h"

#include "DQLaunchContext.h"
#include "ObjectStorage.h"
#include "WaitUntil.h"
#include "cards/FramingCard.h"
#include "cards/TemplatePages.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGraphicsView>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QStandardItem>
#include <QTest>
#include <QToolButton>

#include <opencv2/imgcodecs.hpp>

using tallmark::test::waitUntil;

namespace korvanetest {

// Returns the paths in page order, or an empty list as soon as one image fails to write; files
// written before that stay in the folder. The seed is the page number, so each page gets its own
// value and a repeated run uses the same ones.
QStringList writeBlankCardPages(const QString &folder, int count, float dpi)
{
    tallmark::test::TemplatePageOptions options;
    options.dpi = dpi;
    const std::vector<tallmark::test::TemplatePage> pages = tallmark::test::makeTemplatePages(count, options);
    QStringList paths;
    for (const tallmark::test::TemplatePage &page : pages) {
        tallmark::test::TemplateScanOptions scan;
        scan.scanDpi = dpi;
        scan.angleDeg = 0.4;
        scan.jpegQuality = 90;
        scan.seed = std::uint64_t(page.pageNumber);
        const cv::Mat image = tallmark::test::scanTemplatePage(page, scan).image;
        // Zero-padding to two digits keeps name order equal to page order up to page 99: page 3
        // becomes blank-03.jpg and sorts before blank-10.jpg.
        const QString path = QDir(folder).filePath(QStringLiteral("blank-%1.jpg").arg(page.pageNumber, 2, 10, QLatin1Char('0')));
        if (!cv::imwrite(QFile::encodeName(path).toStdString(), image, {cv::IMWRITE_JPEG_QUALITY, 90}))
            return {};
        paths << path;
    }
    return paths;
}

// A failed write is recorded as a non-fatal test failure, so the card comes back either way and
// the calling test carries on.
tallmark::test::FramingCard writeFramingCardPage(const QString &folder, const QString &name)
{
    tallmark::test::FramingCard card = tallmark::test::makeFramingCard(200.0f);
    const bool written = cv::imwrite(QFile::encodeName(QDir(folder).filePath(name)).toStdString(), card.page);
    EXPECT_TRUE(written) << name.toStdString();
    return card;
}

// Sets ok only after every step has succeeded; an invalid temporary directory or a config file
// that can't be opened returns early without reaching it. Callers should check ok before relying
// on the environment variables.
DaemonFolderScanner::DaemonFolderScanner(int pageDelayMs)
    // Short: a socket's path is at most 107 bytes.
    : runtime(QStringLiteral("/tmp/tallmark-rt-XXXXXX"))
{
    if (!runtime.isValid() || !source.isValid())
        return;
    // XDG_RUNTIME_DIR is expected to be accessible to its owner alone, hence mode 0700.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString config = runtime.filePath(QStringLiteral("tolvrith.json"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(QJsonDocument(QJsonObject{{"backend", "folder"}, {"source", source.path()}, {"pageDelayMs", pageDelayMs}})
                .toJson());
    // Closing flushes the buffered JSON, so the file is complete before its path is published in
    // the environment.
    f.close();
    qputenv("TOLVRITH_CONFIG", QFile::encodeName(config));
    ok = true;
}

// Searches all descendants of the window and skips hidden dialogs, so an earlier intake that is
// merely hidden isn't mistaken for the current one. Returns nullptr when none is showing.
ImportProgressDlg *visibleIntake(QWidget *window)
{
    for (ImportProgressDlg *d : window->findChildren<ImportProgressDlg *>())
        if (d->isVisible())
            return d;
    return nullptr;
}

// Reads sibling cells of the same row, so an index to any column of the region will do.
QRectF regionFrame(const QModelIndex &region)
{
    auto cell = [&](int column) {
        return SchemaModel::cellInt(region.sibling(region.row(), column).data(Qt::EditRole));
    };
    return QRectF(cell(SchemaModel::ObjectX), cell(SchemaModel::ObjectY), cell(SchemaModel::ObjectWidth),
                  cell(SchemaModel::ObjectHeight));
}

// Gives the ObjectId cell of the first row with a matching type, which regionFrame accepts
// directly. A page without an elements item, or without a match, yields an invalid index.
QModelIndex regionOfType(const SchemaEditWidget *editor, int page, int type)
{
    const QStandardItem *elements = editor->schemaModel()->surfacesItem()->child(page, SchemaModel::SurfaceElements);
    for (int r = 0; elements && r < elements->rowCount(); ++r)
        if (SchemaModel::cellInt(elements->child(r, SchemaModel::ObjectType)->data(Qt::EditRole)) == type)
            return elements->child(r, SchemaModel::ObjectId)->index();
    return QModelIndex();
}

void TemplateSectionFixture::SetUp()
{
    // The base fixture goes first because the steps below already use the exam data and the
    // server.
    GuiFixture::SetUp();
    ASSERT_TRUE(images.isValid());
    enableTemplateStorage();
    // The single-subject exam's subject has the other-layout structure, which
    // the edit step downloads with the exam.
    standin::ExamDataSet data = exams->data();
    data.paperStructs.insert(QString::fromLatin1(standin::demo::kNumericSubjectId),
                             standin::demo::thirdCardPaperStruct());
    // data is a local copy, so the added structure takes effect only once it is handed back here.
    exams->setData(data);
}

// The window is destroyed first, while the storage variable and the base fixture it ran with are
// still in place. GoogleTest runs TearDown even after a fatal failure in SetUp, so the flag tells
// whether there is a variable to remove.
void TemplateSectionFixture::TearDown()
{
    window.reset();
    if (storageEnabled)
        qunsetenv("FERRANDEL_STORAGE_URL");
    GuiFixture::TearDown();
}

void TemplateSectionFixture::openSection()
{
    window = openMainWindow();
    ASSERT_TRUE(window);
    auto *entry = named<QToolButton>(window->homePage(), "btnScanResult");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->text(), QStringLiteral("框选题卡"));
    QTest::mouseClick(entry, Qt::LeftButton);
    section = window->schemaPage();
    ASSERT_EQ(window->pages()->currentWidget(), section);
    editor = section->editorPage();
    import = editor->importPage();
    ASSERT_EQ(editor->stack()->currentWidget(), import);
    kaoshi = named<QComboBox>(import, "cbxKaoshi");
    xueke = named<QComboBox>(import, "cbxXueke");
    start = named<QPushButton>(import, "btnKaishidaoru");
    // The exam list is polled until it holds the placeholder at index 0 and at least three further
    // entries; chooseExam relies on it being filled.
    ASSERT_TRUE(waitUntil([&] { return kaoshi->count() >= 4 && kaoshi->itemText(0) == QStringLiteral("请选择考试"); }));
}

// Expects openSection to have run. An empty subject leaves the subject box as selecting the exam
// left it. The subject is looked up straight after the exam is set, with no wait between.
void TemplateSectionFixture::chooseExam(const QString &exam, const QString &subject)
{
    const int e = kaoshi->findText(exam);
    // findText gives -1 for a missing text and index 0 is the placeholder, so only a result above
    // 0 is a real exam.
    ASSERT_GT(e, 0) << exam.toStdString();
    kaoshi->setCurrentIndex(e);
    if (!subject.isEmpty()) {
        const int s = xueke->findText(subject);
        ASSERT_GT(s, 0) << subject.toStdString();
        xueke->setCurrentIndex(s);
    }
}

void TemplateSectionFixture::chooseFolderSource(const QString &folder)
{
    QTest::mouseClick(named<QPushButton>(import, "btnWenjianjia"), Qt::LeftButton);
    // The answer is queued before the click, because the click handler runs before mouseClick
    // returns.
    dialogs->answers << folder;
    QTest::mouseClick(named<QToolButton>(import, "btnXuanzhewenjian"), Qt::LeftButton);
}

// The flag makes repeated calls harmless. The launch context gets the storage address without a
// trailing slash, the environment variable with one.
void TemplateSectionFixture::enableTemplateStorage()
{
    if (storageEnabled)
        return;
    standin::ObjectStorage::install(*server);
    DQLaunchContext::GetInstance()->SetObjectStorage(server->baseUrl() + QStringLiteral("/storage"));
    qputenv("FERRANDEL_STORAGE_URL", (server->baseUrl() + QStringLiteral("/storage/")).toUtf8());
    qunsetenv("FERRANDEL_FAKE_MODE");
    qunsetenv("FERRANDEL_FAKE_MATCH");
    storageEnabled = true;
}

// Waits up to 20 seconds for receiving to end; a timeout is recorded as a failure, yet the dialog
// is still returned. nullptr means that no dialog appeared.
ImportProgressDlg *TemplateSectionFixture::runFolderIntake(const QString &folder, QStringList *countsSeen)
{
    chooseFolderSource(folder);
    ImportProgressDlg *dialog = clickStart();
    EXPECT_NE(dialog, nullptr);
    if (!dialog)
        return nullptr;
    auto *count = named<QLabel>(dialog, "labelScanCount1");
    // Connected only after the click, so images signalled during it are not recorded. With the
    // dialog as context the connection ends when the dialog is destroyed; until then countsSeen
    // must stay alive.
    if (countsSeen)
        QObject::connect(dialog->feeder().data(), &pm::IFeeder::imgReady, dialog,
                         [count, countsSeen] { *countsSeen << count->text(); });
    EXPECT_TRUE(waitUntil([&] { return !dialog->isReceiving(); }, 20000));
    return dialog;
}

ImportProgressDlg *TemplateSectionFixture::clickStart()
{
    QTest::mouseClick(start, Qt::LeftButton);
    return visibleIntake(window.get());
}

QList<standin::Request> TemplateSectionFixture::subjectRequests() const
{
    QList<standin::Request> found;
    for (const standin::Request &r : server->requests())
        if (r.path == QLatin1String("/korvane-api/korvane/subject"))
            found << r;
    return found;
}

SchemaEditPage *TemplateSectionFixture::editStep() const { return editor->editPage(); }

SchemaEditWidget *TemplateSectionFixture::canvas() const { return editStep()->editor(); }

SchemaListPage *TemplateSectionFixture::listPage() const
{
    return qobject_cast<SchemaListPage *>(section->schemaList()->listStep());
}

void TemplateSectionFixture::openList()
{
    // Taking the count before navigating makes the wait demand a fresh reply: with 2 applied so
    // far, it ends only at 3 or more, so rows from an earlier visit can't satisfy it.
    const int before = listPage()->appliedReplies();
    ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/schemapage/schemalist")));
    ASSERT_TRUE(waitUntil([&] { return listPage()->isVisible() && listPage()->appliedReplies() > before; }, 15000));
}

// button is the one that caused the event, buttons those held once it has happened: a left press
// passes left for both, a drag move passes none and left, a release passes left and none.
// sendEvent delivers synchronously, so handlers have finished on return.
void TemplateSectionFixture::sendToView(QEvent::Type type, const QPoint &at, Qt::MouseButton button,
                                        Qt::MouseButtons buttons)
{
    QWidget *viewport = canvas()->graphicsView()->viewport();
    QMouseEvent event(type, QPointF(at), QPointF(viewport->mapTo(viewport->window(), at)),
                      QPointF(viewport->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

void TemplateSectionFixture::sendToPage(QEvent::Type type, const QPointF &pagePoint, Qt::MouseButton button,
                                        Qt::MouseButtons buttons)
{
    // The mapping depends on the current scroll position, so scroll the point into view before
    // calling.
    sendToView(type, canvas()->graphicsView()->mapFromScene(pagePoint), button, buttons);
}

// Takes the rectangle in page coordinates and drags from top left through the centre to bottom
// right, then waits up to 60 seconds for region planning to finish, so callers can inspect the
// result at once.
void TemplateSectionFixture::frameOnPage(const QRectF &r)
{
    canvas()->graphicsView()->centerOn(r.center());
    sendToPage(QEvent::MouseMove, r.topLeft(), Qt::NoButton, Qt::NoButton);
    sendToPage(QEvent::MouseButtonPress, r.topLeft(), Qt::LeftButton, Qt::LeftButton);
    sendToPage(QEvent::MouseMove, r.center(), Qt::NoButton, Qt::LeftButton);
    sendToPage(QEvent::MouseMove, r.bottomRight(), Qt::NoButton, Qt::LeftButton);
    sendToPage(QEvent::MouseButtonRelease, r.bottomRight(), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(waitUntil([&] { return !canvas()->isPlanningRegions(); }, 60000));
}

void TemplateSectionFixture::clickPage(const QPointF &pagePoint)
{
    QGraphicsView *view = canvas()->graphicsView();
    view->centerOn(pagePoint);
    // Mapped after centring, as scrolling changes the viewport position. Press and release share
    // this one pixel, which makes it a click and not a drag.
    const QPoint at = view->mapFromScene(pagePoint);
    sendToView(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    sendToView(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    sendToView(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void TemplateSectionFixture::cancelDialogs()
{
    for (AttrEditDlgBase *d : window->findChildren<AttrEditDlgBase *>())
        if (d->isVisible())
            QTest::mouseClick(named<QPushButton>(d, "btnCancel"), Qt::LeftButton);
}

// Needs an existing selection. dx and dy are viewport pixels, not page units, so the resulting
// change on the page depends on the zoom.
void TemplateSectionFixture::dragBottomRightHandle(int dx, int dy)
{
    SchemaMouseOperateTool *tool = canvas()->operateTool();
    ASSERT_TRUE(tool);
    QGraphicsView *view = canvas()->graphicsView();
    view->centerOn(tool->selectTool()->selectionRect().bottomRight());
    const QRect r = tool->viewRect(tool->selectTool()->selectionRect());
    // Aims 3 pixels beyond the corner. For x 100 and width 50 that is 153; QRect::right() would
    // return 149, one less than x plus width, so the sum is written out.
    const QPoint from(r.x() + r.width() + 3, r.y() + r.height() + 3);
    sendToView(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    sendToView(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Confirms that the press took hold of the handle; otherwise the moves below would not be
    // testing a resize.
    ASSERT_TRUE(tool->adjustTool()->isActive()) << "the press missed the handle";
    sendToView(QEvent::MouseMove, from + QPoint(dx / 2, dy / 2), Qt::NoButton, Qt::LeftButton);
    sendToView(QEvent::MouseMove, from + QPoint(dx, dy), Qt::NoButton, Qt::LeftButton);
    sendToView(QEvent::MouseButtonRelease, from + QPoint(dx, dy), Qt::LeftButton, Qt::NoButton);
}

} // namespace korvanetest
