// The real program, started as a user starts it, in scratch folders.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>

using tallmark::test::waitUntil;

namespace {

// Gives each test its own folder tree, two port numbers and an environment that points the program
// at them. Tests may change env until they call launch(), which copies it into the new process;
// later changes don't reach a program already started.
class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        for (const char *sub : {"program", "config", "data", "cache", "runtime"})
            QDir(scratch.path()).mkpath(QString::fromLatin1(sub));
        // The XDG rules want the runtime directory open to its owner alone, and Qt checks its
        // permissions.
        QFile::setPermissions(scratch.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        // Port 0 in listen() lets the system pick a free port. The number has to be read before
        // close(), because a closed server reports 0.
        ports << probe.serverPort();
        probe.close();
        QTcpServer probe2;
        probe2.listen(QHostAddress::LocalHost, 0);
        ports << probe2.serverPort();
        probe2.close();
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), scratch.path() + QStringLiteral("/program"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), scratch.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), scratch.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path() + QStringLiteral("/runtime"));
        // Lets the program show its windows without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TALLMARK_ANSWER_STARTUP_BOXES"), QStringLiteral("1"));
        env.insert(QStringLiteral("TALLMARK_HTTP_PORTS"), QStringLiteral("%1,%2").arg(ports[0]).arg(ports[1]));
        // No server answers: the login dialog stays open and waits.
        QFile ini(scratch.path() + QStringLiteral("/program/Application.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[App]\nNorVelServer=http://127.0.0.1:9\nVersion=1.0.0\n");
    }

    // Runs before the scratch member is destroyed, so the programs are stopped before their
    // folders are removed. Killing a process that has already ended does nothing, so finished runs
    // need no special case.
    void TearDown() override
    {
        for (QProcess *p : running) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
    }

    QProcess *launch()
    {
        auto *p = new QProcess;
        p->setProcessEnvironment(env);
        p->setProgram(QStringLiteral(TALLMARK_BIN_DIR "/Korvane"));
        p->start();
        running << p;
        return p;
    }

    // Returns the exit code, or -1000 after a crash. An exit code on this platform lies between 0
    // and 255, so a crash can't pass for an expected code.
    int runToEnd(QByteArray *err = nullptr)
    {
        QProcess *p = launch();
        EXPECT_TRUE(p->waitForFinished(30000));
        if (err)
            *err = p->readAllStandardError();
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1000;
    }

    // Built from the scratch path and not from env, so it doesn't follow a test that points
    // XDG_DATA_HOME elsewhere.
    QString dataFolder() const { return scratch.path() + QStringLiteral("/data/Korvane"); }
    // The tests wait for this file to learn that a launched program has got as far as taking its
    // lock.
    QString runningMark() const { return dataFolder() + QStringLiteral("/Korvane.running"); }

    QTemporaryDir scratch;
    QList<quint16> ports;
    QProcessEnvironment env;
    QList<QProcess *> running;
};

} // namespace

TEST_F(ProgramTest, ExitsWithMinusOneWhenEveryPortIsHeld)
{
    // Both servers stay in scope until the test ends, so the ports are held for the whole run of
    // the program.
    QTcpServer a, b;
    ASSERT_TRUE(a.listen(QHostAddress::LocalHost, ports[0]));
    ASSERT_TRUE(b.listen(QHostAddress::LocalHost, ports[1]));
    QByteArray err;
    // The system keeps the low eight bits of an exit code, so -1 arrives as 255.
    EXPECT_EQ(runToEnd(&err), 255);
    EXPECT_TRUE(err.contains("http服务启动失败")) << err.constData();
}

TEST_F(ProgramTest, ExitsWithOneWithoutAWritableDataFolder)
{
    // A plain file stands where the data home should be. No folder can be created below a file,
    // whatever rights the user running the test has.
    QFile blocker(scratch.path() + QStringLiteral("/blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    env.insert(QStringLiteral("XDG_DATA_HOME"), blocker.fileName());
    QByteArray err;
    EXPECT_EQ(runToEnd(&err), 1);
    EXPECT_TRUE(err.contains("程序运行数据目录不存在，并且无法创建，程序即将退出！")) << err.constData();
}

TEST_F(ProgramTest, SecondCopyExitsAndAKilledRunLeavesNoLockBehind)
{
    QProcess *first = launch();
    // The second copy may start only after the first has its mark; otherwise either of them could
    // win.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(runningMark()); }, 20000)) << first->readAllStandardError().constData();
    QByteArray err;
    EXPECT_EQ(runToEnd(&err), 0);
    EXPECT_TRUE(err.contains("您已经打开了Tallmark")) << err.constData();
    EXPECT_EQ(first->state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    // Waiting until the killed process is gone makes sure that it holds nothing when the third
    // copy starts.
    ASSERT_TRUE(first->waitForFinished(10000));
    // A killed program can't remove its mark. With the old file left in place, the wait below
    // would succeed at once and prove nothing about the third run.
    QFile::remove(runningMark());
    QProcess *third = launch();
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(runningMark()); }, 20000)) << "the lock of the killed run is taken over";
    EXPECT_EQ(third->state(), QProcess::Running);

    // The log of the run names its start time.
    const QStringList logs = QDir(dataFolder()).entryList({QStringLiteral("korvanelog_*.log")});
    EXPECT_FALSE(logs.isEmpty());
}

// The log uploader gets the data folder and the start time, and moves only
// the logs of finished runs.
TEST_F(ProgramTest, LogUploaderMovesOnlyFinishedRunsLogs)
{
    const QString program = scratch.path() + QStringLiteral("/program");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TALLMARK_BIN_DIR "/Tarrow"), program + QStringLiteral("/Tarrow")));
    QDir().mkpath(dataFolder());
    QFile old(dataFolder() + QStringLiteral("/korvanelog_20200101000000_demo01.log"));
    // Written and closed before the launch, so the program finds a complete log whose start time
    // can't be that of its own run.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old run\r\n");
    old.close();
    const QString uploads = scratch.path() + QStringLiteral("/uploads");
    const QString argvLog = scratch.path() + QStringLiteral("/tarrow-argv");
    // These two are meant for the uploader, which the program starts; they go into the program's
    // environment and reach the uploader from there.
    env.insert(QStringLiteral("TARROW_UPLOAD_DIR"), uploads);
    env.insert(QStringLiteral("TARROW_ARGV_LOG"), argvLog);
    QProcess *korvane = launch();
    // Moved: copied to the upload folder, then removed here.
    ASSERT_TRUE(waitUntil(
        [&] {
            return QFile::exists(uploads + QStringLiteral("/korvanelog_20200101000000_demo01.log"))
                && !QFile::exists(old.fileName());
        },
        20000));
    // A wait of its own, since the moved log doesn't show that the argument record has been
    // written too.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(argvLog); }));
    QFile args(argvLog);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The record is one line with tabs between the arguments; trimming drops the line end, which
    // would otherwise count towards the length of the last field.
    const QStringList fields = QString::fromUtf8(args.readAll()).trimmed().split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0], dataFolder());
    // As long as the time in the old log's name, 20200101000000. The same text is then used to
    // find the log of the running program.
    EXPECT_EQ(fields[1].size(), 14);
    // The running program's own log stays where it is.
    const QStringList own = QDir(dataFolder()).entryList({QStringLiteral("korvanelog_%1*.log").arg(fields[1])});
    EXPECT_FALSE(own.isEmpty());
    EXPECT_TRUE(QDir(uploads).entryList({QStringLiteral("korvanelog_%1*").arg(fields[1])}).isEmpty());
    EXPECT_EQ(korvane->state(), QProcess::Running);
}
