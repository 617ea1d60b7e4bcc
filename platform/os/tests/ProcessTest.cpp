// A program run and waited for: its exit decides, a deadline or the caller's
// abort kills it, and the environment it gets is ours plus defaults that do
// not override what we set. A program started detached: spawned without a
// fork of this process, in a session of its own, collected when it ends.
#include "os/Process.h"

#include <gtest/gtest.h>

#include "WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

platform::ProgramRun sh(const QByteArray &script, int timeoutMs = 20000,
                        const std::shared_ptr<std::atomic<bool>> &abort = nullptr,
                        const QList<QPair<QByteArray, QByteArray>> &defaults = {})
{
    return platform::runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(script)},
                                timeoutMs, abort, defaults);
}

TEST(RunProgram, TheExitDecidesAndIsReportedAsAStartAndWaitCallWould)
{
    struct Case
    {
        const char *name;
        QByteArray script;
        bool succeeded;
        int exitCode;
    };
    const Case cases[] = {
        {"exit 0", "exit 0", true, 0},
        {"exit 3", "exit 3", false, 3},
        {"killed by a signal", "kill -9 $$", false, -1},
        {"reads nothing from its input", "read line; exit $?", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const platform::ProgramRun run = sh(c.script);
        EXPECT_TRUE(run.started);
        EXPECT_EQ(run.succeeded(), c.succeeded);
        EXPECT_EQ(run.exitCode(), c.exitCode);
        EXPECT_FALSE(run.timedOut);
        EXPECT_FALSE(run.aborted);
    }
    const platform::ProgramRun missing = platform::runProgram(QStringLiteral("/nonexistent/program"), {}, 1000);
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.succeeded());
    EXPECT_EQ(missing.exitCode(), -2);
    EXPECT_FALSE(missing.error.isEmpty());
}

TEST(RunProgram, AProgramPastItsDeadlineIsKilled)
{
    QElapsedTimer clock;
    clock.start();
    const platform::ProgramRun run = sh("exec sleep 60", 300);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(run.timedOut);
    EXPECT_FALSE(run.succeeded());
    EXPECT_EQ(run.exitCode(), -1);
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_LT(clock.elapsed(), 20000);
}

TEST(RunProgram, TheCallerGivingUpKillsTheRunAndPreventsTheNext)
{
    auto abort = std::make_shared<std::atomic<bool>>(false);
    std::thread giveUp([abort] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abort->store(true);
    });
    QElapsedTimer clock;
    clock.start();
    const platform::ProgramRun run = sh("exec sleep 60", 0, abort); // no deadline of its own
    giveUp.join();
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.aborted);
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.succeeded());
    EXPECT_LT(clock.elapsed(), 20000);

    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const platform::ProgramRun next = sh("touch '" + marker.toUtf8() + "'", 1000, abort);
    EXPECT_FALSE(next.started);
    EXPECT_TRUE(next.aborted);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(RunProgram, EnvironmentDefaultsFillOnlyWhatOurEnvironmentLeavesEmpty)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("env"));
    const QByteArray script = "printf '%s|%s' \"$TALLMARK_PROCESS_TEST_A\" \"$TALLMARK_PROCESS_TEST_B\" > '"
                              + out.toUtf8() + "'";
    struct Case
    {
        const char *name;
        const char *ours; // nullptr: unset
        const char *seen;
    };
    const Case cases[] = {
        {"unset: the default", nullptr, "default-a|default-b"},
        {"empty: the default", "", "default-a|default-b"},
        {"set: ours", "ours", "ours|default-b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ours)
            qputenv("TALLMARK_PROCESS_TEST_A", c.ours);
        else
            qunsetenv("TALLMARK_PROCESS_TEST_A");
        qunsetenv("TALLMARK_PROCESS_TEST_B");
        EXPECT_TRUE(sh(script, 5000, nullptr,
                       {{"TALLMARK_PROCESS_TEST_A", "default-a"}, {"TALLMARK_PROCESS_TEST_B", "default-b"}})
                        .succeeded());
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray(c.seen));
    }
    qunsetenv("TALLMARK_PROCESS_TEST_A");
}

std::atomic<int> g_detachedStartForks{0};

// A forked copy of this many-threaded process may find a lock another thread
// held at the fork taken for good; a detached start must not fork. What the
// program then sees: its arguments, its folder, a session of its own, input
// from /dev/null; and once it ends it is collected, not left a zombie.
TEST(StartDetached, SpawnsWithoutAForkAndCollectsTheProgramWhenItEnds)
{
    static const bool registered = [] {
        return ::pthread_atfork([] { ++g_detachedStartForks; }, nullptr, nullptr) == 0;
    }();
    ASSERT_TRUE(registered);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("work")));
    const QString work = dir.filePath(QStringLiteral("work"));
    // Written under another name and renamed, so that a whole file is seen.
    const QByteArray script =
        "{ echo \"$1\"; pwd; echo $$; cut -d' ' -f6 /proc/$$/stat; readlink /proc/$$/fd/0; } > seen.part"
        " && mv seen.part seen";
    const int forksBefore = g_detachedStartForks;
    ASSERT_TRUE(platform::startDetached(QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), QString::fromUtf8(script), QStringLiteral("sh"),
                                         QStringLiteral("an argument; with spaces")},
                                        work));
    EXPECT_EQ(g_detachedStartForks, forksBefore) << "the start forked this process";
    const QString seenPath = QDir(work).filePath(QStringLiteral("seen"));
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return QFile::exists(seenPath); }, 20000));
    QFile seen(seenPath);
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = seen.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5) << seen.fileName().toStdString();
    EXPECT_EQ(lines[0], "an argument; with spaces");
    EXPECT_EQ(lines[1], QFile::encodeName(QDir(work).canonicalPath()));
    EXPECT_NE(lines[3].toLong(), long(::getsid(0))) << "the program is in this process's session";
    EXPECT_EQ(lines[4], "/dev/null");
    const pid_t pid = pid_t(lines[2].toInt());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return ::kill(pid, 0) != 0; }, 20000))
        << "the ended program is still there (a zombie)";

    EXPECT_FALSE(platform::startDetached(dir.filePath(QStringLiteral("no-such-program")), {}));
}

} // namespace
