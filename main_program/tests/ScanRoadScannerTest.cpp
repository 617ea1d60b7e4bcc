// The scanner source on the scan section's road: in the real main window the
// scanner source is chosen, the program starts our scan daemon, whose folder
// back-end "scans" a demo scan folder, and the batch reads as the folder's
// truth, as the same folder does when it is imported.

#include "ScanRoadFixture.h"

#include "ScanComplete.h"
#include "ScanResultPage.h"

#include "batch/BatchEngine.h"
#include "engine/ExamEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// The scan daemon a process starts once serves it to the end, so its
// back-end is set up for the whole suite: a private runtime folder for its
// sockets and a source folder that each test fills with its demo folder.
class ScanRoadScannerTest : public korvanetest::ScanRoadFixture, public ::testing::WithParamInterface<const char *>
{
protected:
    static void SetUpTestSuite()
    {
        // Short: a socket's path is at most 107 bytes, and the test's
        // temporary folder may already be long.
        runtime = new QTemporaryDir(QStringLiteral("/tmp/tallmark-rt-XXXXXX"));
        source = new QTemporaryDir;
        ASSERT_TRUE(runtime->isValid() && source->isValid());
        QFile::setPermissions(runtime->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
        const QString config = runtime->filePath(QStringLiteral("tolvrith.json"));
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"backend", "folder"}, {"source", source->path()}}).toJson());
        f.close();
        qputenv("TOLVRITH_CONFIG", QFile::encodeName(config));
    }
    static void TearDownTestSuite()
    {
        qunsetenv("TOLVRITH_CONFIG");
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        delete source;
        delete runtime;
        source = runtime = nullptr;
    }

    // The daemon's source holds the pages of the demo folder, in their order.
    void feedDaemon(const QString &folder)
    {
        QDir dir(source->path());
        for (const QString &old : dir.entryList(QDir::Files))
            dir.remove(old);
        const QDir demo(demoFolder(folder));
        for (const QString &name : demo.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files, QDir::Name))
            ASSERT_EQ(::link(QFile::encodeName(demo.filePath(name)).constData(),
                             QFile::encodeName(dir.filePath(name)).constData()),
                      0)
                << name.toStdString();
    }

    static QTemporaryDir *runtime;
    static QTemporaryDir *source;
    static QByteArray oldRuntime;
};

QTemporaryDir *ScanRoadScannerTest::runtime = nullptr;
QTemporaryDir *ScanRoadScannerTest::source = nullptr;
QByteArray ScanRoadScannerTest::oldRuntime;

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
}

// The folder scripts/run gives the daemon, and the import folder with every
// kind of paper.
INSTANTIATE_TEST_SUITE_P(DemoFolders, ScanRoadScannerTest, ::testing::Values("scanner", "import"));
