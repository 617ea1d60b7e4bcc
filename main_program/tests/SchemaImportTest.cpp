// The template editor's import step in the real main window against the
// stand-in server: the exam list and its query, the start checks in their
// order, the intake of a folder of blank-card pages and what is handed on,
// the work folder, and the intake dialog's edge cases.

#include "TemplateSectionSupport.h"

#include "DemoData.h"
#include "ImportProgressDlg.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "SchemaEditPage.h"
#include "SchemaEditWidget.h"
#include "SchemaEditorPage.h"
#include "SchemaModel.h"
#include "SchemaImportPage.h"
#include "SchemaPage.h"
#include "WorkFolder.h"
#include "WorkFolderFakes.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "RawNames.h"
#include "WaitUntil.h"
#include "feeders/ManualFeeder.h"

#include "batch/BatchEngine.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "scanner/TwainFeeder.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdio>

using korvanetest::answerBox;
using korvanetest::named;
using korvanetest::toastTexts;
using korvanetest::visibleIntake;
using korvanetest::whenShown;
using tallmark::test::waitUntil;

namespace {

// Both names must match entries of the exam box, because chooseExam picks by them. They cover the
// two ways the subject box can react: this exam has two subjects and leaves the placeholder
// selected, while kNumericExam has one, which is selected at once. A test that needs a subject of
// this exam has to name it itself.
const QString kTwoSubjects = QStringLiteral("2024学年第一学期月考");
const QString kNumericExam = QStringLiteral("九年级期末联考");
// A plain UTF-8 array rather than a QString, so it can sit in the const char * field of StartCase.
// The test decodes it with fromUtf8 before comparing.
const char kBusyToast[] = "当前正在设置扫描仪或者扫描中,不能进行此操作。";

class SchemaImport : public korvanetest::TemplateSectionFixture
{
protected:
    QLabel *label(const char *name) { return named<QLabel>(import, name); }

    // The returned dialog is still open on its last page, so the calling test has to end it with a
    // button or done(0). It may be null, which callers check before using it. If countsSeen is
    // given, it receives the successive counts as texts, "1", "2", "3" for three pages.
    ImportProgressDlg *intake(const QString &folder, QStringList *countsSeen = nullptr)
    {
        return runFolderIntake(folder, countsSeen);
    }
};

} // namespace

TEST_F(SchemaImport, ExamsAndSubjectsComeFromTheSignedSubjectQuery)
{
    // A version with characters a query must encode: every value arrives as
    // it was signed.
    const QString version = QStringLiteral("1.0.0+b&1 2");
    // The version has to be in the ini before the section opens, because the first subject request
    // is sent on entry and already carries it.
    writeAppIni(server->baseUrl(), version);
    openSection();
    const QList<standin::Request> asked = subjectRequests();
    ASSERT_EQ(asked.size(), 1) << "the list is asked once on entry";
    // The query as the page signs it: the account's items, then "diagram".
    QStringList items;
    // Joining name and value checks order and decoding in one comparison. If the "&" in the
    // version were sent unencoded, the value would break off at "1.0.0+b" and "1 2" would take the
    // fourth place, where "diagram=1" is expected.
    for (const auto &item : asked.first().query)
        items << item.first + QLatin1Char('=') + item.second;
    // Only the first four items are compared. Further items may follow them without failing the
    // test.
    ASSERT_GE(items.size(), 4);
    EXPECT_EQ(items.mid(0, 4), QStringList({QStringLiteral("norvelID=demo01"), QStringLiteral("platform=PC"),
                                            QStringLiteral("version=") + version, QStringLiteral("diagram=1")}))
        << items.join(QLatin1Char('&')).toStdString();

    // Five entries are the placeholder and four exams. The subject box holds its placeholder alone
    // until an exam is chosen.
    EXPECT_EQ(kaoshi->count(), 5);
    EXPECT_EQ(kaoshi->itemText(0), QStringLiteral("请选择考试"));
    EXPECT_EQ(kaoshi->currentIndex(), 0);
    EXPECT_EQ(xueke->count(), 1);
    EXPECT_EQ(xueke->itemText(0), QStringLiteral("请选择学科"));

    chooseExam(kTwoSubjects);
    EXPECT_EQ(xueke->count(), 3);
    EXPECT_EQ(xueke->currentIndex(), 0) << "two subjects: the user chooses";
    EXPECT_EQ(kaoshi->toolTip(), kTwoSubjects);
    // label201 follows the subject, not the exam: it is empty while the subject box stands on its
    // placeholder, filled as soon as the single subject of the other exam is selected, and empty
    // again once the exam is taken back.
    EXPECT_TRUE(label("label201")->text().isEmpty());
    chooseExam(kNumericExam);
    EXPECT_EQ(xueke->currentIndex(), 1) << "a single subject is chosen at once";
    EXPECT_EQ(xueke->currentText(), QStringLiteral("化学"));
    EXPECT_EQ(label("label201")->text(), QStringLiteral("自建题卡"));
    kaoshi->setCurrentIndex(0);
    EXPECT_EQ(xueke->count(), 1);
    EXPECT_TRUE(label("label201")->text().isEmpty());
    EXPECT_TRUE(kaoshi->toolTip().isEmpty());

    QString workPath;
    DQLaunchContext::GetInstance()->GetWorkPath(workPath);
    ASSERT_FALSE(workPath.isEmpty());
    EXPECT_EQ(label("labelWorkspace")->text(), QFileInfo(workPath).canonicalFilePath());

    // Every entry asks again and starts the choices over.
    chooseExam(kNumericExam);
    // The exam chosen just before gives the reset something to undo; without it, index 0 would
    // prove nothing. The count of 2 is the first entry plus this one.
    QTest::mouseClick(named<QToolButton>(section, "btnSchemaEdit"), Qt::LeftButton);
    EXPECT_EQ(subjectRequests().size(), 2);
    EXPECT_EQ(kaoshi->currentIndex(), 0);
}

TEST_F(SchemaImport, AFailedExamListKeepsTheBoxesAndSaysWhy)
{
    openSection();
    // Choosing the single-subject exam fills both boxes, so after each failure there are two real
    // choices that could have been lost.
    chooseExam(kNumericExam);
    struct Case
    {
        standin::ExamRoutes::Answer answer;
        QString message;
    } cases[] = {
        {standin::ExamRoutes::Answer::NotJson, QStringLiteral("请求失败,请稍后再试!")},
        {standin::ExamRoutes::Answer::StatusText, QStringLiteral("请求失败,请稍后再试!")},
        {standin::ExamRoutes::Answer::Refused, QStringLiteral("请求被拒绝")},
    };
    for (const Case &c : cases) {
        exams->script(QStringLiteral("subject"), {c.answer, 0, 1});
        QString message;
        // The answer has to be arranged before loadExams, since the box appears during that call
        // and its text is compared as soon as the call returns.
        answerBox(window.get(), QStringLiteral("确定"), &message);
        import->loadExams();
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(kaoshi->currentText(), kNumericExam) << "the choices stay";
        EXPECT_EQ(xueke->currentText(), QStringLiteral("化学"));
    }
}

// The start checks run in a fixed order: each row breaks every later check
// too, and only the first broken one speaks.
struct StartCase
{
    // This becomes the last part of the test's name, so it has to be unique in the table and made
    // of letters and digits only, as GoogleTest demands.
    const char *name;
    bool scannerKnown;  // the daemon's folder back-end has a source
    int exam;           // 0 none, 1 an exam of two subjects, 2 the single-subject exam
    bool folderMode;
    // Independent of folderMode: a row can choose a folder and still start in scanner mode, which
    // shows that the folder is then ignored.
    bool folderChosen;
    bool scannerBusy;   // the scanner feeder scans
    bool noWorkspace;
    const char *toast;
};

// WithParamInterface adds GetParam to the existing fixture, so the rows of the table run with the
// same window, server and helpers as the plain tests.
class SchemaImportStartCheck : public SchemaImport, public ::testing::WithParamInterface<StartCase>
{
protected:
    void SetUp() override
    {
        // The daemon is configured before its feeder is made; a slow page
        // keeps a started scan busy for the whole test.
        daemon = std::make_unique<korvanetest::DaemonFolderScanner>(2000);
        // A failed ASSERT leaves SetUp early, and GoogleTest then skips the test body, so no row
        // runs against a daemon that did not come up.
        ASSERT_TRUE(daemon->ok);
        if (!GetParam().scannerKnown)
            qputenv("TOLVRITH_CONFIG", QByteArray());
        else
            ASSERT_EQ(korvanetest::writeBlankCardPages(daemon->source.path(), 3).size(), 3);
        SchemaImport::SetUp();
    }
    // Held by the fixture so that the folder the daemon scans from lives as long as the test body
    // that uses it.
    std::unique_ptr<korvanetest::DaemonFolderScanner> daemon;
};

TEST_P(SchemaImportStartCheck, OnlyTheFirstBrokenCheckSpeaks)
{
    const StartCase &c = GetParam();
    if (c.noWorkspace) {
        // No drive to choose a work folder on, and the folder question
        // cancelled: the window opens no workspace.
        Korvane::setStorageProbe(std::make_shared<korvanetest::FakeStorageProbe>());
    }
    openSection();
    if (c.noWorkspace) {
        ASSERT_FALSE(pm::EnginePublic::curInstance()->isEnabled());
    }
    QComboBox *scanners = named<QComboBox>(import, "cbxScanner");
    // Comparing two booleans serves both kinds of row: with a known scanner it waits until the
    // list has an entry, without one it accepts the empty list.
    ASSERT_TRUE(waitUntil([&] { return (scanners->count() > 0) == c.scannerKnown; }, 10000));
    if (c.exam == 1)
        chooseExam(kTwoSubjects);
    else if (c.exam == 2)
        chooseExam(kNumericExam);
    // The folder comes first and the mode button last, so the row's mode holds whatever choosing a
    // folder may have done to it.
    if (c.folderChosen)
        chooseFolderSource(images.path());
    if (c.folderMode)
        QTest::mouseClick(named<QPushButton>(import, "btnWenjianjia"), Qt::LeftButton);
    else
        QTest::mouseClick(named<QPushButton>(import, "btnSaomiaoyi"), Qt::LeftButton);
    EXPECT_EQ(start->text(), c.folderMode ? QStringLiteral("开始导入") : QStringLiteral("开始扫描"));
    EXPECT_EQ(named<QWidget>(import, "widgetDirpathContainer")->isVisible(), c.folderMode);

    // Declared outside the block because the scan is still running when the start is tried and
    // must be stopped at the end. The folder below is the scan's work folder and is deleted when
    // the test body returns, so the test waits for the idle state before that.
    QSharedPointer<pm::TwainFeeder> scanner;
    QTemporaryDir scanned;
    if (c.scannerBusy) {
        // The scan is started on the engine's feeder, not through the page, so the page has to
        // notice a scan it did not begin itself.
        scanner = pm::EnginePublic::curInstance()->twainFeeder(0);
        scanner->setWorkDir(scanned.path());
        scanner->start();
        // The feeder reports scanning as soon as start() returns, so the states of the buttons
        // below are checked without waiting.
        ASSERT_EQ(scanner->twainfeederStatus(), pm::TwainFeeder::TWAINFEEDER_STATUS_SCANNING);
        // A busy scanner disables the start in scanner mode only, and the
        // scanner's settings and list in both.
        EXPECT_EQ(start->isEnabled(), c.folderMode);
        EXPECT_FALSE(named<QPushButton>(import, "btnScannerSetting")->isEnabled());
        EXPECT_FALSE(scanners->isEnabled());
    }
    const int requestsBefore = server->requests().size();
    // A disabled button takes no click. In the BusyScannerInScannerMode row the start is therefore
    // called directly, which shows that the refusal does not depend on the button's state.
    if (start->isEnabled())
        QTest::mouseClick(start, Qt::LeftButton);
    else
        import->startImport(); // the check itself still refuses
    // The whole list is compared, not just its first entry, so a second toast from a later check
    // would fail the row as well.
    EXPECT_EQ(toastTexts(window.get()), QStringList{QString::fromUtf8(c.toast)});
    EXPECT_EQ(visibleIntake(window.get()), nullptr) << "no intake starts";
    EXPECT_EQ(server->requests().size(), requestsBefore) << "the checks ask nobody";
    EXPECT_TRUE(import->lastIntakeFolder().isEmpty());
    if (scanner) {
        scanner->stop();
        EXPECT_TRUE(waitUntil([&] { return scanner->twainfeederStatus() == pm::TwainFeeder::TWAINFEEDER_STATUS_IDLE; },
                              15000));
    }
}

// The rows give the order by what they break together. NoExam also lacks a folder and has a busy
// scanner, yet only the exam is asked for. BusyScannerInFolderMode has exam, subject and folder
// but no workspace, so the busy scanner is reported ahead of the storage path. The source check
// depends on the mode: folder mode does not miss a scanner, and scanner mode does not accept a
// folder in its place.
INSTANTIATE_TEST_SUITE_P(
    Table, SchemaImportStartCheck,
    ::testing::Values(
        StartCase{"NoExam", true, 0, true, false, true, false, "请选择考试"},
        StartCase{"NoSubject", true, 1, true, false, true, false, "请选择学科"},
        StartCase{"FolderModeWithoutFolderEvenWithoutScanner", false, 2, true, false, false, false,
                  "请选择图片存储目录"},
        StartCase{"ScannerModeWithoutScannerIgnoresTheFolder", false, 2, false, true, false, false, "请选择扫描仪"},
        StartCase{"BusyScannerInFolderMode", true, 2, true, true, true, true, kBusyToast},
        StartCase{"BusyScannerInScannerMode", true, 2, false, false, true, false, kBusyToast},
        StartCase{"FolderModeWithoutWorkspaceAsksForTheStorageFolder", false, 2, true, true, false, true,
                  "请先设置存储路径"}),
    [](const ::testing::TestParamInfo<StartCase> &info) { return std::string(info.param.name); });

TEST_F(SchemaImport, AScanningBatchDisablesTheStartInBothModes)
{
    openSection();
    const QSharedPointer<pm::EnginePublic> facade = pm::EnginePublic::curInstance();
    const QSharedPointer<pm::ExamEngine> exam = facade->examEngine(
        QJsonObject{{QStringLiteral("examID"), QString::fromLatin1(standin::demo::kExamId)},
                    {QStringLiteral("examSubjectID"), QString::fromLatin1(standin::demo::kThirdCardSubjectId)},
                    {QStringLiteral("examName"), QString::fromUtf8(standin::demo::kExamName)},
                    {QStringLiteral("subjectName"), QStringLiteral("数学")}});
    ASSERT_TRUE(exam);
    // The exam engine refreshes its base information on its own time, so the batch is created only
    // after the expected status is reached.
    ASSERT_TRUE(waitUntil([&] { return exam->baseInfoLastRefreshStatus() == 2; }, 20000));
    const QSharedPointer<pm::BatchEngine> batch = exam->create_batch();
    ASSERT_TRUE(batch);
    // This feeder ends only when the test calls finish(), which keeps the batch running while both
    // modes are tried.
    auto feeder = QSharedPointer<tallmark::test::ManualFeeder>::create();
    batch->setFeeder(feeder);
    // The page is not given the batch here. The facade is the place where it is registered as the
    // scanning one, and this happens before the batch starts.
    facade->setScanningBatchEngine(batch);
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return batch->isRunning() && feeder->running; }));
    // A running batch blocks folder mode too, unlike a busy scanner feeder, which leaves the start
    // enabled there.
    for (const char *mode : {"btnSaomiaoyi", "btnWenjianjia"}) {
        QTest::mouseClick(named<QPushButton>(import, mode), Qt::LeftButton);
        EXPECT_FALSE(start->isEnabled()) << mode;
    }
    EXPECT_TRUE(named<QPushButton>(import, "btnWorkspaceModify")->isEnabled());
    EXPECT_TRUE(kaoshi->isEnabled());
    // Stopping is only a request; the feeder still has to report its end through finish(). The
    // start is enabled some time after that, hence the wait.
    batch->stop();
    feeder->finish();
    EXPECT_TRUE(waitUntil([&] { return start->isEnabled(); }, 10000)) << "the batch's end enables it again";
}

TEST_F(SchemaImport, AFolderIntakeCountsTheImagesAndHandsThemOn)
{
    ASSERT_EQ(korvanetest::writeBlankCardPages(images.path(), 3).size(), 3);
    openSection();
    chooseExam(kNumericExam);
    QStringList counts;
    ImportProgressDlg *dialog = intake(images.path(), &counts);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(counts, QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    EXPECT_EQ(dialog->pages()->currentWidget()->objectName(), QStringLiteral("completePage"));
    EXPECT_EQ(named<QLabel>(dialog, "labelScanCount2")->text(), QStringLiteral("3"));
    // Images of a folder are imported, not scanned.
    EXPECT_EQ(named<QLabel>(dialog, "labelScanning1")->text(), QStringLiteral("导入中，已导入"));
    EXPECT_EQ(named<QLabel>(dialog, "labelComplete1")->text(), QStringLiteral("导入完成，共计"));
    EXPECT_EQ(named<QPushButton>(dialog, "btnPause")->text(), QStringLiteral("暂停导入"));
    const QStringList paths = dialog->imagePaths();
    ASSERT_EQ(paths.size(), 3);

    // The images lie in a folder of this intake alone, readable by the user only.
    const QString folder = import->lastIntakeFolder();
    // The folder's path is copied while the dialog is open, because both the dialog and the folder
    // are gone later in the test and the path is needed to check that.
    EXPECT_TRUE(folder.startsWith(QDir::tempPath() + QLatin1Char('/'))) << folder.toStdString();
    const QFileDevice::Permissions perms = QFileInfo(folder).permissions();
    EXPECT_TRUE(perms.testFlag(QFileDevice::ReadOwner) && perms.testFlag(QFileDevice::WriteOwner)
                && perms.testFlag(QFileDevice::ExeOwner));
    // The result is non-zero if even one group or other flag is set. Together with the three owner
    // flags above, this pins the mode to 0700.
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                          | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
    for (const QString &p : paths) {
        EXPECT_EQ(QFileInfo(p).absolutePath(), folder);
        EXPECT_TRUE(QFileInfo::exists(p));
    }

    // The dialog is deleted after its answer, so the raw pointer must not be used beyond the
    // click. QPointer turns null on deletion and makes that moment observable.
    QPointer<ImportProgressDlg> guard(dialog);
    QTest::mouseClick(named<QPushButton>(dialog, "btnDraw"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); })) << "the dialog is gone after its answer";
    const QMap<QString, QVariant> &values = editor->values();
    EXPECT_EQ(values.value(QStringLiteral("action")), QVariant(QStringLiteral("import")));
    EXPECT_EQ(values.value(QStringLiteral("examID")), QVariant(QStringLiteral("1024"))) << "a numeric id as text";
    EXPECT_EQ(values.value(QStringLiteral("examName")), QVariant(kNumericExam));
    EXPECT_EQ(values.value(QStringLiteral("examSubjectID")), QVariant(QString::fromLatin1(standin::demo::kNumericSubjectId)));
    EXPECT_EQ(values.value(QStringLiteral("courseName")), QVariant(QStringLiteral("化学")));
    EXPECT_EQ(values.value(QStringLiteral("imgpaths")).toStringList(), paths);

    // The edit step holds the images in its pages; their folder is gone.
    SchemaEditWidget *canvas = editor->editPage()->editor();
    // The pages are loaded after the hand-over, not during the click. The folder may vanish only
    // once all three have been taken up, so the surfaces are awaited first.
    ASSERT_TRUE(waitUntil([&] { return canvas->surfaceCount() == 3; }, 30000));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder); }));

    // A second intake of the same folder writes into a folder of its own and
    // leaves the images the editor holds as they were.
    QList<QByteArray> before;
    for (int p = 0; p < 3; ++p)
        before << canvas->schemaModel()->surfacesItem()->child(p, SchemaModel::SurfaceOrgImage)->data(Qt::EditRole).toByteArray();
    // Going back to the import step leaves the canvas with its three pages, which is what lets
    // them be compared after the second intake.
    editor->goToStep(0);
    chooseExam(kNumericExam);
    ImportProgressDlg *second = intake(images.path());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(import->lastIntakeFolder(), folder);
    // No path may occur in both intakes. A shared path would let the second intake overwrite an
    // image of the first.
    for (const QString &p : second->imagePaths())
        EXPECT_FALSE(paths.contains(p));
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(canvas->schemaModel()->surfacesItem()->child(p, SchemaModel::SurfaceOrgImage)->data(Qt::EditRole).toByteArray(),
                  before.at(p))
            << p;
    second->done(0);
}

// A blank card whose page files carry names in another encoding (GBK, a
// stray byte), as a Windows machine or a USB stick gives them, is taken in
// like any other: every page arrives with its own bytes.
TEST_F(SchemaImport, AFolderIntakeTakesPagesNamedInAnotherEncoding)
{
    // As a local object it is destroyed on every way out of the test body, failed ASSERTs
    // included, and before the fixture's own members go.
    const tallmark::test::RawNamesCleanup cleanup(images.path());
    const QStringList pages = korvanetest::writeBlankCardPages(images.path(), 3);
    ASSERT_EQ(pages.size(), 3);
    // Page 2 as "2考生答题卡.png" in GBK, page 3 with two bytes that are no UTF-8.
    const QList<QByteArray> rawNames = {QByteArray("2\xbf\xbc\xc9\xfa\xb4\xf0\xcc\xe2\xbf\xa8.png"), QByteArray("3\xff\xfe.png")};
    // The contents are read before the renames, while the paths in pages still lead to the files.
    QList<QByteArray> bytes;
    for (const QString &page : pages) {
        QFile f(page);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bytes << f.readAll();
    }
    // Page 1 keeps its name, so rawNames 0 goes to pages 1 and rawNames 1 to pages 2. The C
    // function is used because it takes raw bytes; names that are not valid UTF-8 would not
    // survive the way through a QString.
    for (int i = 0; i < rawNames.size(); ++i)
        ASSERT_EQ(::rename(QFile::encodeName(pages.at(i + 1)).constData(),
                           (QFile::encodeName(images.path()) + '/' + rawNames.at(i)).constData()),
                  0);
    openSection();
    chooseExam(kNumericExam);
    QStringList counts;
    ImportProgressDlg *dialog = intake(images.path(), &counts);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(counts, QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    EXPECT_EQ(dialog->pages()->currentWidget()->objectName(), QStringLiteral("completePage"));
    const QStringList paths = dialog->imagePaths();
    ASSERT_EQ(paths.size(), 3);
    QList<QByteArray> taken;
    for (const QString &p : paths) {
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p.toStdString();
        taken << f.readAll();
    }
    // Both lists are sorted because the order in which such names are taken in is not the point
    // here. A lost, doubled or altered page still makes them differ.
    std::sort(taken.begin(), taken.end());
    std::sort(bytes.begin(), bytes.end());
    EXPECT_EQ(taken, bytes) << "every page with its own bytes";
    dialog->done(0);
}

TEST_F(SchemaImport, DiscardingTheImagesKeepsEveryChoice)
{
    ASSERT_EQ(korvanetest::writeBlankCardPages(images.path(), 2).size(), 2);
    // The subject has questions to frame the card against.
    standin::ExamDataSet data = exams->data();
    // The server's data is changed on a copy and set back before the section opens, so the page
    // meets the questions from its first request on.
    data.paperStructs.insert(QString::fromLatin1(standin::demo::kTermSubjectByRoom), standin::demo::thirdCardPaperStruct());
    exams->setData(data);
    openSection();
    chooseExam(kTwoSubjects, QStringLiteral("物理"));
    ImportProgressDlg *dialog = intake(images.path());
    ASSERT_NE(dialog, nullptr);
    // Emptied first, so that anything found after the click can only have been handed on by it.
    editor->values().clear();
    QTest::mouseClick(named<QPushButton>(dialog, "btnDelete"), Qt::LeftButton);
    EXPECT_TRUE(editor->values().isEmpty()) << "nothing is handed on";
    EXPECT_EQ(editor->stack()->currentWidget(), import);
    EXPECT_EQ(kaoshi->currentText(), kTwoSubjects);
    EXPECT_EQ(xueke->currentText(), QStringLiteral("物理"));
    EXPECT_TRUE(import->folderMode());
    EXPECT_EQ(named<QLineEdit>(import, "lineEditDirpath")->text(), images.path());
}

TEST_F(SchemaImport, AnEmptyFolderEndsOnTheNoCardPage)
{
    openSection();
    chooseExam(kNumericExam);
    ImportProgressDlg *dialog = intake(images.path());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->pages()->currentWidget()->objectName(), QStringLiteral("nopaperPage"));
    EXPECT_TRUE(dialog->imagePaths().isEmpty());
    QTest::mouseClick(named<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
    EXPECT_EQ(visibleIntake(window.get()), nullptr);
    EXPECT_EQ(editor->stack()->currentWidget(), import);
}

TEST_F(SchemaImport, AChangedWorkFolderSurvivesARestart)
{
    openSection();
    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());
    // The answer for the folder question is queued before the click that brings the question up.
    dialogs->answers << chosen.path();
    QTest::mouseClick(named<QPushButton>(import, "btnWorkspaceModify"), Qt::LeftButton);
    EXPECT_EQ(dialogs->captions.last(), QStringLiteral("请选择程序工作文件夹"));
    EXPECT_EQ(label("labelWorkspace")->text(), chosen.path());
    ASSERT_TRUE(currentWorkspaceEngine());
    QString login;
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(login);
    EXPECT_EQ(login, QStringLiteral("demo01"));
    // The workspace gets a subfolder named after the login, so its presence shows that the chosen
    // folder was really put to use and not merely displayed.
    EXPECT_TRUE(QFileInfo::exists(chosen.path() + QStringLiteral("/demo01")))
        << QDir(chosen.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char(' ')).toStdString();

    // A new run: the window goes, the settings are read from their files.
    window.reset();
    closeWorkspace();
    reloadSettings();
    QString stored;
    DQLaunchContext::GetInstance()->GetWorkPath(stored);
    EXPECT_EQ(stored, chosen.path());
    openSection();
    EXPECT_EQ(label("labelWorkspace")->text(), QFileInfo(chosen.path()).canonicalFilePath());
    EXPECT_TRUE(pm::EnginePublic::curInstance()->isEnabled());

    // A folder that cannot hold a workspace is refused and not kept.
    QFile plain(chosen.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    dialogs->answers << plain.fileName();
    QTest::mouseClick(named<QPushButton>(import, "btnWorkspaceModify"), Qt::LeftButton);
    EXPECT_TRUE(toastTexts(window.get()).contains(QStringLiteral("工作文件夹不可用，请重新选择")));
    EXPECT_EQ(label("labelWorkspace")->text(), QFileInfo(chosen.path()).canonicalFilePath());
    DQLaunchContext::GetInstance()->GetWorkPath(stored);
    EXPECT_EQ(stored, chosen.path());
    EXPECT_TRUE(pm::EnginePublic::curInstance()->isEnabled()) << "the workspace in use stays open";
}

// The intake dialog over the window, fed by a feeder the test drives.
class SchemaIntake : public SchemaImport
{
protected:
    // Only the window is opened, not the template section, since the dialog is tested by itself.
    // execAsyn returns at once and leaves the test body free to drive the feeder. The window is
    // the dialog's parent, and the dialog also deletes itself on closing, so it is held in a
    // QPointer. The feeder is shared, so the test can still emit from it after the dialog is gone.
    void SetUp() override
    {
        SchemaImport::SetUp();
        window = openMainWindow();
        feeder = QSharedPointer<tallmark::test::ManualFeeder>::create();
        dialog = new ImportProgressDlg(window.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->startFeeder(feeder);
        dialog->execAsyn();
    }
    QSharedPointer<tallmark::test::ManualFeeder> feeder;
    QPointer<ImportProgressDlg> dialog;
};

TEST_F(SchemaIntake, ImagesAfterTheEndAreNeitherCountedNorKept)
{
    EXPECT_EQ(feeder->startRequests, 1);
    // Not a folder: the words of a scan.
    EXPECT_EQ(named<QLabel>(dialog, "labelScanning1")->text(), QStringLiteral("扫描中，已扫描"));
    EXPECT_EQ(named<QLabel>(dialog, "labelComplete1")->text(), QStringLiteral("扫描完成，共计"));
    EXPECT_EQ(named<QPushButton>(dialog, "btnPause")->text(), QStringLiteral("暂停扫描"));
    EXPECT_EQ(dialog->pages()->currentWidget()->objectName(), QStringLiteral("scanningPage"));
    // The slots run within the emit, so the count can be read straight away. Both images carry the
    // same first argument and still count as two. The test creates no such files, so the dialog
    // works with the paths alone.
    emit feeder->imgReady(1, QStringLiteral("/scans/a.png"));
    emit feeder->imgReady(1, QStringLiteral("/scans/b.png"));
    EXPECT_EQ(named<QLabel>(dialog, "labelScanCount1")->text(), QStringLiteral("2"));
    feeder->finish();
    EXPECT_EQ(dialog->pages()->currentWidget()->objectName(), QStringLiteral("completePage"));
    emit feeder->imgReady(2, QStringLiteral("/scans/late.png"));
    // A repeated end signal must change neither the page nor the counts.
    emit feeder->stoped();
    EXPECT_EQ(dialog->imagePaths(), QStringList({QStringLiteral("/scans/a.png"), QStringLiteral("/scans/b.png")}));
    EXPECT_EQ(named<QLabel>(dialog, "labelScanCount2")->text(), QStringLiteral("2"));
    EXPECT_EQ(dialog->pages()->currentWidget()->objectName(), QStringLiteral("completePage"));
}

TEST_F(SchemaIntake, PauseAsksTheFeederToStopAndImagesStillArriveUntilItHas)
{
    emit feeder->imgReady(1, QStringLiteral("/scans/a.png"));
    QTest::mouseClick(named<QPushButton>(dialog, "btnPause"), Qt::LeftButton);
    EXPECT_EQ(feeder->stopRequests, 1);
    EXPECT_EQ(dialog->pages()->currentWidget()->objectName(), QStringLiteral("scanningPage"));
    // The pause has only passed on a request, and the page still shows the scan. An image
    // delivered before the feeder's end belongs to the intake, which makes two.
    emit feeder->imgReady(2, QStringLiteral("/scans/b.png"));
    feeder->finish();
    EXPECT_EQ(dialog->imagePaths().size(), 2);
    EXPECT_EQ(named<QLabel>(dialog, "labelScanCount2")->text(), QStringLiteral("2"));
}

TEST_F(SchemaIntake, ClosingWhileImagesArriveStopsTheFeeder)
{
    emit feeder->imgReady(1, QStringLiteral("/scans/a.png"));
    // The spy is set up before the click, because the signal is sent during it. The deletion comes
    // later through the event loop and is awaited separately.
    QSignalSpy finished(dialog.data(), &MaskDialog::finished);
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 0);
    EXPECT_EQ(feeder->stopRequests, 1) << "nobody listens any more: the intake ends";
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    // The emit must reach no slot of the deleted dialog; a connection left behind would crash
    // here.
    emit feeder->imgReady(2, QStringLiteral("/scans/b.png")); // nobody is left to take it
    feeder->finish();
}

TEST_F(SchemaIntake, AFeederThatEndsWithoutImagesShowsTheNoCardPage)
{
    // The same final page as for an empty folder, here reached through the feeder's end signal
    // with no image before it.
    feeder->finish();
    EXPECT_EQ(dialog->pages()->currentWidget()->objectName(), QStringLiteral("nopaperPage"));
    QSignalSpy finished(dialog.data(), &MaskDialog::finished);
    QTest::mouseClick(named<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 0);
    EXPECT_EQ(feeder->stopRequests, 0) << "an ended intake is not stopped again";
}
