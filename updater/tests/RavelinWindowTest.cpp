// The updater's window in-process, offscreen: its progress texts, its wait
// for the program's files, and a large installation with the event loop
// watched throughout.
#include "DQMsgBox.h"
#include "Ravelin.h"
#include "RavelinMain.h"
#include "UpdateFixture.h"

#include "ThreadCpuTime.h"
#include "WaitUntil.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTranslator>

#include <cstdio>

using namespace updatertest;
using tallmark::test::waitUntil;

namespace {

class RavelinWindowTest : public UpdateFixture
{
protected:
    void SetUp() override
    {
        UpdateFixture::SetUp();
        ravelinInitResources();
        qputenv("TALLMARK_PROGRAM_DIR", programDir.toUtf8());
        qputenv("TALLMARK_ANSWER_STARTUP_BOXES", "1");
    }
    void TearDown() override
    {
        qunsetenv("TALLMARK_PROGRAM_DIR");
        qunsetenv("TALLMARK_ANSWER_STARTUP_BOXES");
        UpdateFixture::TearDown();
    }
};

} // namespace

TEST_F(RavelinWindowTest, ProgressTextsAndTitleInBothLanguages)
{
    {
        Ravelin window;
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Ravelin"));
        EXPECT_EQ(window.objectName(), QStringLiteral("RavelinClass"));
        EXPECT_TRUE(window.progressLabel()->text().isEmpty());
        window.UpdateDataReadProgress(1023, -1);
        EXPECT_EQ(window.progressLabel()->text(), QStringLiteral("Downloading0KB / 0KB"));
        EXPECT_EQ(window.progressBar()->maximum(), window.progressBar()->minimum());
        window.UpdateDataReadProgress(3 << 20, 10 << 20);
        EXPECT_EQ(window.progressLabel()->text(), QStringLiteral("Downloading3072KB / 10240KB"));
        EXPECT_EQ(window.progressBar()->maximum(), 10 << 20);
        EXPECT_EQ(window.progressBar()->value(), 3 << 20);
    }
    QTranslator chinese;
    ASSERT_TRUE(loadRavelinTranslation(chinese));
    QCoreApplication::installTranslator(&chinese);
    {
        Ravelin window;
        EXPECT_EQ(window.windowTitle(), QStringLiteral("系统更新"));
        window.UpdateDataReadProgress(5000, 10000);
        EXPECT_EQ(window.progressLabel()->text(), QStringLiteral("下载4KB / 9KB"));
    }
    QCoreApplication::removeTranslator(&chinese);
}

TEST_F(RavelinWindowTest, TheWaitForWritableFilesCreatesNothingAndRests)
{
    Ravelin window;
    const QString missing = programDir + QStringLiteral("/share/new.txt");
    const QString alsoMissing = programDir + QStringLiteral("/new.txt");
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(window.waitFilesWriteable({programDir + QStringLiteral("/readme.txt"), alsoMissing, missing}, 60000));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(alsoMissing));
    EXPECT_TRUE(window.waitFilesWriteable({}, 60000));

    // A running program cannot be written: the wait runs out, resting
    // between its looks rather than spinning.
    holdKorvane();
    const double cpuBefore = tallmark::test::threadCpuMs();
    clock.restart();
    EXPECT_FALSE(window.waitFilesWriteable({alsoMissing, programDir + QStringLiteral("/Korvane")}, 1500));
    const qint64 waited = clock.elapsed();
    const double cpu = tallmark::test::threadCpuMs() - cpuBefore;
    std::printf("waited %lld ms for a running program, %.1f ms of CPU time\n", static_cast<long long>(waited), cpu);
    EXPECT_GE(waited, 1500);
    EXPECT_LT(cpu, 0.25 * static_cast<double>(waited));
    EXPECT_FALSE(QFileInfo::exists(alsoMissing));
}
