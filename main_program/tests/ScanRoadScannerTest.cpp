// The scanner source on the scan section's road: in the real main window the
// scanner source is chosen, the program starts our scan daemon, whose folder
// back-end "scans" a demo scan folder, and the batch reads as the folder's
// truth, as the same folder does when it is imported.

#include "ScanRoadFixture.h"

#include "ScanComplete.h"
#include "ScanHoverCtrlWidget.h"
#include "ScanImportPage.h"
#include "ScanPage.h"
#include "ScanResultPage.h"
#include "ScannerSettingsDlg.h"
#include "MyMessageBox.h"
#include "DQLaunchContext.h"

#include "WaitUntil.h"

#include "batch/BatchEngine.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "scanner/TwainFeeder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QComboBox>
#include <QImage>
#include <QLabel>

#include <atomic>

#include <unistd.h>

namespace {

// The scan daemon a process starts once serves it to the end, so its
// back-end is set up once for the process: a private runtime folder for its
// sockets and a source folder that each test fills with its demo folder.
struct DaemonSetup
{
    DaemonSetup()
        // Short: a socket's path is at most 107 bytes, and the test's
        // temporary folder may already be long.
        : runtime(QStringLiteral("/tmp/tallmark-rt-XXXXXX"))
    {
        if (!runtime.isValid() || !source.isValid())
            return;
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        if (!write({}))
            return;
        qputenv("TOLVRITH_CONFIG", QFile::encodeName(runtime.filePath(QStringLiteral("tolvrith.json"))));
        ok = true;
    }
    // The daemon's configuration, with more keys for the daemon started next
    // (a scripted fault, another back-end).
    bool write(const QJsonObject &more)
    {
        // A page every 250 ms, as a scanner feeds them: a run can be stopped
        // half way.
        QJsonObject config{{"backend", "folder"}, {"source", source.path()}, {"pageDelayMs", 250}};
        for (auto it = more.begin(); it != more.end(); ++it)
            config.insert(it.key(), it.value());
        QFile f(runtime.filePath(QStringLiteral("tolvrith.json")));
        return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(config).toJson()) > 0;
    }
    QTemporaryDir runtime;
    QTemporaryDir source;
    bool ok = false;
};

DaemonSetup &daemonSetup()
{
    static DaemonSetup setup;
    return setup;
}

class ScannerRoadFixture : public korvanetest::ScanRoadFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(daemonSetup().ok);
        ScanRoadFixture::SetUp();
    }

    // The daemon's source holds the pages of the demo folder, in their order.
    void feedDaemon(const QString &folder)
    {
        QDir dir(daemonSetup().source.path());
        for (const QString &old : dir.entryList(QDir::Files))
            dir.remove(old);
        const QDir demo(demoFolder(folder));
        for (const QString &name : demo.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files, QDir::Name))
            ASSERT_EQ(::link(QFile::encodeName(demo.filePath(name)).constData(),
                             QFile::encodeName(dir.filePath(name)).constData()),
                      0)
                << name.toStdString();
    }

    // The sheets of the batch stored so far.
    int storedSheets() const
    {
        PM_DB_HELPER(helper, batch->examDao());
        QSqlQuery q(helper.database());
        return q.exec(QStringLiteral("select count(*) from student_surface where batch_no=%1").arg(batch->batchNo()))
                   && q.next()
            ? q.value(0).toInt()
            : -1;
    }
};

class ScanRoadScannerTest : public ScannerRoadFixture, public ::testing::WithParamInterface<const char *>
{
};

class ScannerStopTest : public ScannerRoadFixture
{
};

} // namespace

TEST_P(ScanRoadScannerTest, TheScannedFolderReadsAsItsTruth)
{
    const QString folder = QString::fromLatin1(GetParam());
    feedDaemon(folder);
    startScanning();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->getFeederType(), 2) << "the scanner feeder";
    EXPECT_EQ(batch->examEngine()->scanExamId(), QStringLiteral("1002_100201"));
    waitForSummary();
    ASSERT_TRUE(summary);
    const QJsonObject truth = truthOf(folder);
    EXPECT_EQ(summaryCounts(), expectedCounts(truth)) << "total, normal, absent, exceptions";
    EXPECT_EQ(shownStatuses(), truthStatuses(truth));
    // Each paper with the student drawn on it.
    EXPECT_EQ(shownPapers(), truthPapers(truth));
}

// Stopped by the hover control half way, the daemon ends its run: the batch
// stops with the sheets fed so far, lists their papers, and the controls are
// free again.
TEST_F(ScannerStopTest, TheHoverControlStopsTheScanner)
{
    feedDaemon(QStringLiteral("scanner"));
    const int pages = truthOf(QStringLiteral("scanner")).value(QStringLiteral("sheets")).toArray().size();
    // The pages the daemon hands over, counted on the feeder's own thread.
    const QSharedPointer<pm::TwainFeeder> feeder = pm::EnginePublic::curInstance()->twainFeeder(0);
    ASSERT_TRUE(feeder);
    std::atomic<int> fed{0};
    const QMetaObject::Connection counting =
        QObject::connect(feeder.data(), &pm::IFeeder::imgReady, [&fed](int, const QString &) { ++fed; });
    startScanning();
    ASSERT_TRUE(batch);
    result = scan->resultPage();
    ScanHoverCtrlWidget *control = result->hoverControl();
    EXPECT_TRUE(control->isRunning());
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return fed.load() >= 2; }, 60000));
    QTest::mouseClick(control->textButton(), Qt::LeftButton);
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return !batch->isRunning() && !control->isRunning(); }, 60000))
        << "the run ends after the stop";
    QObject::disconnect(counting);
    EXPECT_LT(fed.load(), pages) << "the daemon stopped before the folder's end";
    EXPECT_GE(storedSheets(), 2);
    EXPECT_LE(storedSheets(), fed.load());
    // The papers of the sheets fed are listed.
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return result->table()->model()->rowCount() >= 1; }, 60000));
    EXPECT_TRUE(scan->importPage()->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru"))->isEnabled());
    // The summary says the scan was stopped; what the scanner still holds
    // is not known.
    ScanComplete *stopped = nullptr;
    ASSERT_TRUE(tallmark::test::waitUntil(
        [&] { return (stopped = window->findChild<ScanComplete *>()) && stopped->isVisible(); }, 60000));
    EXPECT_EQ(stopped->titleLabel()->text(), QStringLiteral("本次扫描没有完成"));
    EXPECT_EQ(stopped->noteLabel()->text().section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("扫描在中途停止，扫描仪中如还有没扫描的试卷，需要再扫描。"));
    // A stop after the end is refused.
    result->on_widgetCtrl_requestStop();
    EXPECT_TRUE(korvanetest::toastTexts(window.get()).contains(QStringLiteral("当前扫描已经停止")));
}

// The folder scripts/run gives the daemon, and the import folder with every
// kind of paper.
INSTANTIATE_TEST_SUITE_P(DemoFolders, ScanRoadScannerTest, ::testing::Values("scanner", "import"));

namespace {

class ScannerFailureTest : public ScannerRoadFixture
{
protected:
    void TearDown() override
    {
        daemonSetup().write({});
        ScannerRoadFixture::TearDown();
    }
    // The visible message box whose text holds part.
    MyMessageBox *boxWith(const QString &part) const
    {
        for (MyMessageBox *box : window->findChildren<MyMessageBox *>())
            if (box->isVisible() && box->messageLabel()->text().contains(part))
                return box;
        return nullptr;
    }
    // A scan of the demo folder "scanner" whose daemon fails as scripted:
    // the box the user sees; the run has ended and the controls are free.
    QString failedRun(const QJsonObject &fault)
    {
        EXPECT_TRUE(daemonSetup().write(fault));
        feedDaemon(QStringLiteral("scanner"));
        startScanning();
        if (!batch)
            return {};
        result = scan->resultPage();
        MyMessageBox *box = nullptr;
        EXPECT_TRUE(tallmark::test::waitUntil([&] { return (box = boxWith(QStringLiteral("扫描仪出错"))) != nullptr; },
                                              60000))
            << "no box tells the scanner's failure";
        EXPECT_TRUE(tallmark::test::waitUntil(
            [&] { return !batch->isRunning() && !result->hoverControl()->isRunning(); }, 60000))
            << "the batch stops";
        return box ? box->messageLabel()->text() : QString();
    }
};

} // namespace

// The daemon dies half way through a run: the user is told in a box, the
// batch has stopped cleanly with the pages that came, and a new scan can
// start.
TEST_F(ScannerFailureTest, AScanDaemonThatDiesMidRunIsToldAndTheBatchStops)
{
    const QString text = failedRun({{"failAfterPages", 2}});
    ASSERT_TRUE(batch);
    EXPECT_TRUE(text.contains(QStringLiteral("扫描服务已断开"))) << text.toStdString();
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return storedSheets() == 2; }, 30000)) << storedSheets();
    EXPECT_TRUE(scan->importPage()->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru"))->isEnabled());
}

// A run the scanner ends with a fault of its own: the box carries the
// daemon's message, and the sheets scanned before it are stored.
TEST_F(ScannerFailureTest, AScanErrorIsToldWithTheScannersOwnMessage)
{
    const QString jam = QStringLiteral("卡纸，请取出纸张后重试");
    const QString text = failedRun({{"scanError", jam}, {"scanErrorAfterPages", 3}});
    ASSERT_TRUE(batch);
    EXPECT_TRUE(text.contains(jam)) << text.toStdString();
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return storedSheets() == 3; }, 30000)) << storedSheets();
}

namespace {

// SANE's "test" device, in a private SANE configuration the daemon reads.
struct SaneTestDevice
{
    explicit SaneTestDevice(const QString &folder)
    {
        QDir().mkpath(folder);
        QFile dll(QDir(folder).filePath(QStringLiteral("dll.conf")));
        if (!dll.open(QIODevice::WriteOnly) || dll.write("test\n") <= 0)
            return;
        // No trailing ':': SANE reads this folder only, never the system's.
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(folder));
        ok = true;
    }
    ~SaneTestDevice() { qunsetenv("SANE_CONFIG_DIR"); }
    bool ok = false;
};

} // namespace

// A scanner choice saved for the device that the device does not take (the
// folder back-end takes none) is told before the scan starts: "取消" starts
// nothing, "继续扫描" scans with the device's present settings.
TEST_F(ScannerFailureTest, ASavedScannerChoiceThatCannotBeAppliedIsToldBeforeTheScanStarts)
{
    feedDaemon(QStringLiteral("scanner"));
    ScanImportPage *import = openImportPage();
    ASSERT_TRUE(import);
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnSaomiaoyi")), Qt::LeftButton);
    auto *scanners = import->findChild<QComboBox *>(QStringLiteral("cbxScanner"));
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return scanners->count() > 0 && scanners->isEnabled(); }, 30000));
    const QString device = scanners->currentText();
    const QJsonObject saved{{device, QJsonObject{{QStringLiteral("resolution"), 200}}}};
    DQLaunchContext::GetInstance()->SetScannerChoices(
        QString::fromUtf8(QJsonDocument(saved).toJson(QJsonDocument::Compact)));
    auto *start = import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru"));

    QString asked;
    QStringList buttons;
    auto answer = [&](const QString &choice) {
        korvanetest::whenShown<MyMessageBox>(window.get(), [&, choice](MyMessageBox *box) {
            asked = box->messageLabel()->text();
            buttons.clear();
            for (QPushButton *b : box->findChildren<QPushButton *>())
                if (b->isVisibleTo(box))
                    buttons << b->text();
            for (QPushButton *b : box->findChildren<QPushButton *>())
                if (b->isVisibleTo(box) && b->text() == choice) {
                    b->click();
                    return;
                }
        });
    };
    answer(QStringLiteral("取消"));
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(asked.contains(QStringLiteral("无法生效")) && asked.contains(device)) << asked.toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("继续扫描")) && buttons.contains(QStringLiteral("取消")))
        << buttons.join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(batch) << "nothing starts after 取消";

    asked.clear();
    answer(QStringLiteral("继续扫描"));
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_FALSE(asked.isEmpty()) << "asked again";
    ASSERT_TRUE(batch) << "the scan starts after 继续扫描";
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return storedSheets() >= 1; }, 60000));
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return !batch->isRunning(); }, 120000));
    DQLaunchContext::GetInstance()->SetScannerChoices(QString());
}

// "高级设置" shows the device's own settings in the program's dialog:
// resolution, colour mode, paper source and page size as SANE's test device
// lists them. The choice is kept for the device and applies to the next
// scan: one colour page from the flatbed, of the whole scan area at 100 dpi.
TEST_F(ScannerFailureTest, TheScannerSettingsAreTheDevicesOwnAndApplyToTheNextScan)
{
    QTemporaryDir saneFolder;
    SaneTestDevice sane(saneFolder.filePath(QStringLiteral("sane")));
    ASSERT_TRUE(sane.ok);
    ASSERT_TRUE(daemonSetup().write({{"backend", "sane"}}));
    ScanImportPage *import = openImportPage();
    ASSERT_TRUE(import);
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnSaomiaoyi")), Qt::LeftButton);
    auto *scanners = import->findChild<QComboBox *>(QStringLiteral("cbxScanner"));
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return scanners->findText(QStringLiteral("test:0")) >= 0; }, 60000))
        << "SANE's test device is listed";
    scanners->setCurrentIndex(scanners->findText(QStringLiteral("test:0")));

    auto *settings = import->findChild<QPushButton *>(QStringLiteral("btnScannerSetting"));
    auto pick = [](QComboBox *box, const QString &text) {
        const int i = box->findText(text);
        EXPECT_GE(i, 0) << text.toStdString();
        box->setCurrentIndex(i);
    };
    QStringList modes, sources, sizes, resolutions;
    korvanetest::whenShown<ScannerSettingsDlg>(window.get(), [&](ScannerSettingsDlg *dlg) {
        for (int i = 0; i < dlg->modeBox()->count(); ++i)
            modes << dlg->modeBox()->itemText(i);
        for (int i = 0; i < dlg->sourceBox()->count(); ++i)
            sources << dlg->sourceBox()->itemText(i);
        for (int i = 0; i < dlg->pageSizeBox()->count(); ++i)
            sizes << dlg->pageSizeBox()->itemText(i);
        for (int i = 0; i < dlg->resolutionBox()->count(); ++i)
            resolutions << dlg->resolutionBox()->itemText(i);
        pick(dlg->modeBox(), QStringLiteral("Color"));
        pick(dlg->sourceBox(), QStringLiteral("Flatbed"));
        pick(dlg->resolutionBox(), QStringLiteral("100 dpi"));
        pick(dlg->pageSizeBox(), QStringLiteral("最大"));
        QTest::mouseClick(dlg->okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_TRUE(modes.contains(QStringLiteral("Gray")) && modes.contains(QStringLiteral("Color")))
        << modes.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(sources.contains(QStringLiteral("Flatbed")) && sources.contains(QStringLiteral("Automatic Document Feeder")))
        << sources.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(resolutions.contains(QStringLiteral("100 dpi"))) << resolutions.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(sizes.contains(QStringLiteral("最大"))) << sizes.join(QLatin1Char(',')).toStdString();

    // Kept for the device, and shown again as chosen.
    QString stored;
    DQLaunchContext::GetInstance()->GetScannerChoices(stored);
    const QJsonObject kept = QJsonDocument::fromJson(stored.toUtf8()).object().value(QStringLiteral("test:0")).toObject();
    EXPECT_EQ(kept.value(QStringLiteral("mode")).toString(), QStringLiteral("Color"));
    EXPECT_EQ(kept.value(QStringLiteral("resolution")).toInt(), 100);
    QString shownMode;
    korvanetest::whenShown<ScannerSettingsDlg>(window.get(), [&](ScannerSettingsDlg *dlg) {
        shownMode = dlg->modeBox()->currentText();
        QTest::mouseClick(dlg->closeButton(), Qt::LeftButton);
    });
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_EQ(shownMode, QStringLiteral("Color"));

    // The next scan: the flatbed gives one page, in colour, of the whole
    // area (200 mm square on the test device) at 100 dpi.
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru")), Qt::LeftButton);
    ASSERT_TRUE(batch);
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return !batch->isRunning() && storedSheets() >= 1; }, 60000));
    EXPECT_EQ(storedSheets(), 1) << "one page from the flatbed";
    PM_DB_HELPER(helper, batch->examDao());
    QSqlQuery q(helper.database());
    ASSERT_TRUE(q.exec(QStringLiteral("select local_path from student_surface where batch_no=%1").arg(batch->batchNo())));
    ASSERT_TRUE(q.next());
    const QImage page(q.value(0).toString());
    ASSERT_FALSE(page.isNull());
    EXPECT_NE(page.format(), QImage::Format_Grayscale8) << "a colour scan";
    EXPECT_NEAR(page.width(), 787, 12) << "200 mm at 100 dpi";
    EXPECT_NEAR(page.height(), 787, 12);
}
