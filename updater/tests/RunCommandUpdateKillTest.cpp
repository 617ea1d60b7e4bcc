// The update road as a user of the run command meets it when the updater is
// killed: scripts/run, on the build as it is, with the update offered; the
// updater that the program starts for it is killed in its replace phase,
// after its journal is written; the next run of the command settles that
// installation before it writes its settings, so its program reaches its
// own server (not the killed run's) and may log in.
#include "AccountRoutes.h"
#include "ChildPrograms.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

using tallmark::test::fileBytes;
using tallmark::test::killProcessesOf;
using tallmark::test::lockHolder;
using tallmark::test::runCommandEnvironment;
using tallmark::test::startRunCommand;
using tallmark::test::waitUntil;

namespace {

class RunCommandUpdateKill : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Whatever of the runs is left: the programs and the servers (their
        // command lines name the run folder), the updater, the run commands.
        killProcessesOf(state());
        for (QProcess *run : {&first, &second}) {
            if (run->state() != QProcess::NotRunning) {
                run->kill();
                run->waitForFinished(5000);
            }
        }
    }

    QString state() const { return scratch.path() + QStringLiteral("/r"); }
    QString program() const { return state() + QStringLiteral("/program"); }
    QString lock() const { return state() + QStringLiteral("/data/Korvane/Korvane.lock"); }
    int versionChecks() const
    {
        return fileBytes(state() + QStringLiteral("/server/requests.log")).count("GET /korvane-api/korvane/version");
    }

    // The environment of the run command, as a user starts it (offscreen,
    // start-up boxes answered on the console).
    QProcessEnvironment runEnvironment(bool offerUpdate) const
    {
        QProcessEnvironment env = runCommandEnvironment(state());
        if (offerUpdate)
            env.insert(QStringLiteral("TALLMARK_RUN_UPDATE"), QStringLiteral("1"));
        return env;
    }

    void startRun(QProcess &run, bool offerUpdate, const QString &console)
    {
        startRunCommand(run, runEnvironment(offerUpdate), console);
    }

    // Short: the program's crash socket below it must fit a socket address.
    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/ru-XXXXXX")};
    QProcess first;
    QProcess second;
};

} // namespace

TEST_F(RunCommandUpdateKill, AnUpdateKilledAfterItsJournalIsSettledBeforeTheNextRunWritesItsSettings)
{
    ASSERT_TRUE(scratch.isValid());
    // The first run's build is the build as it is but for its updater: the
    // test build, which kills itself (SIGKILL) at the third step of its
    // replace phase, once its journal is written and synced.
    const QString bin = QStringLiteral(TALLMARK_BIN_DIR);
    const QString faultBuild = scratch.path() + QStringLiteral("/build");
    ASSERT_TRUE(QDir().mkpath(faultBuild + QStringLiteral("/bin")));
    for (const QFileInfo &entry : QDir(bin).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = entry.fileName() == QLatin1String("Ravelin") ? bin + QStringLiteral("/ravelin_fault_test")
                                                                            : entry.absoluteFilePath();
        ASSERT_TRUE(QFile::link(target, faultBuild + QStringLiteral("/bin/") + entry.fileName())) << qPrintable(target);
    }
    QProcessEnvironment env = runEnvironment(true);
    env.insert(QStringLiteral("TALLMARK_BUILD_DIR"), faultBuild);
    env.insert(QStringLiteral("RAVELIN_FAULT_STEP"), QStringLiteral("3"));
    const QString firstConsole = scratch.path() + QStringLiteral("/first");
    startRunCommand(first, env, firstConsole);
    ASSERT_TRUE(first.waitForStarted(10000));

    // The program checks its version with this run's server, is offered the
    // update and takes it ("立即更新", answered on the console): it starts
    // the updater from its folder with the package's address and version,
    // and ends; the updater is killed after writing its journal, and with
    // nothing of the run left, the run ends (and its server with it).
    ASSERT_TRUE(waitUntil([&] { return versionChecks() >= 1; }, 180000)) << fileBytes(firstConsole).constData();
    const QByteArray firstPort = fileBytes(state() + QStringLiteral("/server/port"));
    ASSERT_FALSE(firstPort.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return first.state() == QProcess::NotRunning; }, 240000))
        << fileBytes(firstConsole).constData();
    const QByteArray firstRun = fileBytes(firstConsole);
    ASSERT_TRUE(firstRun.contains("发现新版本: 1.0.1 (立即更新)")) << firstRun.constData();
    ASSERT_TRUE(QFileInfo::exists(program() + QStringLiteral("/.ravelin-update/journal.json"))) << firstRun.constData();
    EXPECT_EQ(lockHolder(lock()), 0) << "a program of the first run is still running";

    // The next run, as a user starts it again: the interrupted update is
    // settled first, then the run's settings are written, and its program
    // checks its version with this run's server.
    const int checksBefore = versionChecks();
    // An empty folder that a killed stand-in server of an earlier build left
    // in the run's temporary folder goes at the start; one with anything in
    // it stays.
    const QString emptyLeftover = state() + QStringLiteral("/tmp/tallmark-server-AbC123");
    const QString keptLeftover = state() + QStringLiteral("/tmp/tallmark-server-XyZ789");
    ASSERT_TRUE(QDir().mkpath(emptyLeftover));
    ASSERT_TRUE(QDir().mkpath(keptLeftover + QStringLiteral("/something")));
    const QString secondConsole = scratch.path() + QStringLiteral("/second");
    startRun(second, false, secondConsole);
    ASSERT_TRUE(second.waitForStarted(10000));
    pid_t restarted = 0;
    ASSERT_TRUE(waitUntil([&] { return (restarted = lockHolder(lock())) != 0 && versionChecks() > checksBefore; },
                          180000))
        << fileBytes(secondConsole).constData();
    const QByteArray secondPort = fileBytes(state() + QStringLiteral("/server/port"));
    EXPECT_NE(secondPort, firstPort);
    const QByteArray console = fileBytes(secondConsole);
    // Killed before its commit: rolled back, and the run says what stays.
    EXPECT_TRUE(console.contains("an update left unfinished in " + QFileInfo(program()).canonicalFilePath().toUtf8()
                                 + " was settled (rolled back: version 1.0.0 kept)\n"))
        << console.constData();
    EXPECT_FALSE(QFileInfo::exists(program() + QStringLiteral("/.ravelin-update")));
    const QByteArray settings = fileBytes(program() + QStringLiteral("/Application.ini"));
    EXPECT_TRUE(settings.contains("NorVelServer=http://127.0.0.1:" + secondPort + "\n")) << settings.constData();
    EXPECT_FALSE(settings.contains(":" + firstPort + "\n")) << settings.constData();
    EXPECT_FALSE(QFileInfo::exists(emptyLeftover));
    EXPECT_TRUE(QFileInfo::exists(keptLeftover + QStringLiteral("/something")));

    ::kill(restarted, SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 60000))
        << fileBytes(secondConsole).constData();
}
