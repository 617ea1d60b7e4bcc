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
        const QString config = runtime.filePath(QStringLiteral("tolvrith.json"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return;
        // A page every 250 ms, as a scanner feeds them: a run can be stopped
        // half way.
        f.write(QJsonDocument(QJsonObject{{"backend", "folder"}, {"source", source.path()}, {"pageDelayMs", 250}})
                    .toJson());
        f.close();
        qputenv("TOLVRITH_CONFIG", QFile::encodeName(config));
        ok = true;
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
    // A stop after the end is refused.
    result->on_widgetCtrl_requestStop();
    EXPECT_TRUE(korvanetest::toastTexts(window.get()).contains(QStringLiteral("当前扫描已经停止")));
}

// The folder scripts/run gives the daemon, and the import folder with every
// kind of paper.
INSTANTIATE_TEST_SUITE_P(DemoFolders, ScanRoadScannerTest, ::testing::Values("scanner", "import"));
