// The updater's window in-process, offscreen: its progress texts, its wait
// for the program's files, and a large installation with the event loop
// watched throughout.
#include "DQMsgBox.h"
#include "Ravelin.h"
#include "RavelinMain.h"
#include "UpdateFixture.h"

#include "ThreadCpuTime.h"
#include "WaitUntil.h"
#include "WritableFiles.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTranslator>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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

namespace {

// Drops CAP_DAC_OVERRIDE from this thread's effective capabilities while it
// lives, so that a test run as root meets a read-only file as a user does.
class WithoutDacOverride
{
public:
    WithoutDacOverride()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        m_changed = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutDacOverride()
    {
        if (m_changed)
            ::syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
    bool m_changed = false;
};

} // namespace

// Only a busy file is in use. Whatever else stops a file from opening is
// the installation's to judge (and to say) at once: waiting for it would
// only end a minute later in the message that the main program is running.
TEST_F(RavelinWindowTest, OnlyABusyFileIsInUse)
{
    const QString readOnly = programDir + QStringLiteral("/bin/tool");
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    QString deep = programDir;
    while (deep.size() < 5000)
        deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    const QString fifo = programDir + QStringLiteral("/pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    struct Case
    {
        const char *name;
        QString file;
        int error; // what opening it for writing meets
    };
    const QList<Case> cases = {
        {"missing", programDir + QStringLiteral("/share/new.txt"), ENOENT},
        {"read-only (mode 0555)", readOnly, EACCES},
        {"a name of 300 bytes", programDir + QLatin1Char('/') + QString(300, QLatin1Char('n')), ENAMETOOLONG},
        {"a path of 5,000 bytes", deep + QStringLiteral("/file"), ENAMETOOLONG},
        {"a file where a folder stands", programDir + QStringLiteral("/readme.txt/inner.txt"), ENOTDIR},
        {"a folder where a file stands", programDir + QStringLiteral("/lib"), EISDIR},
        {"a pipe nobody reads", fifo, ENXIO},
    };
    QProcess *korvane = holdKorvane();
    const QString running = programDir + QStringLiteral("/Korvane");
    WithoutDacOverride asAUser;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture meets what the case names.
        errno = 0;
        const int fd = ::open(QFile::encodeName(c.file).constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        ASSERT_EQ(fd < 0 ? errno : 0, c.error);
        EXPECT_TRUE(ravelin::filesWritable({c.file}));
        EXPECT_EQ(ravelin::busyFile({c.file, running}), running);
    }
    EXPECT_FALSE(QFileInfo::exists(programDir + QStringLiteral("/share/new.txt")));
    ::kill(static_cast<pid_t>(korvane->processId()), SIGTERM);
    ASSERT_TRUE(korvane->waitForFinished(10000));
    EXPECT_EQ(ravelin::busyFile({readOnly, running}), QString());
}

// A busy program that is not the main one is named: the crash reporter,
// say, which outlives the main program by a few seconds.
TEST_F(RavelinWindowTest, TheWaitNamesWhatIsBusy)
{
    const QString fenwell = programDir + QStringLiteral("/Fenwell");
    holdProgram(QStringLiteral("Fenwell"));

    Ravelin window;
    EXPECT_FALSE(window.waitFilesWriteable({programDir + QStringLiteral("/readme.txt"), fenwell}, 300));
    EXPECT_EQ(window.progressLabel()->text(),
              QStringLiteral("程序文件被占用（崩溃报告程序 Fenwell），等待它退出或手动关闭"));

    // The main program keeps its own words.
    holdKorvane();
    EXPECT_FALSE(window.waitFilesWriteable({programDir + QStringLiteral("/Korvane"), fenwell}, 300));
    EXPECT_EQ(window.progressLabel()->text(), QStringLiteral("程序文件被占用，等待主程序退出或手动关闭"));
}
