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
#include <cstring>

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
        if (updater.state() != QProcess::NotRunning) {
            updater.kill();
            updater.waitForFinished(5000);
        }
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
    QProcess updater;
};

} // namespace

TEST_F(RunCommandUpdateKill, AnUpdateKilledAfterItsJournalIsSettledBeforeTheNextRunWritesItsSettings)
{
    ASSERT_TRUE(scratch.isValid());
    const QString firstConsole = scratch.path() + QStringLiteral("/first");
    startRun(first, true, firstConsole);
    ASSERT_TRUE(first.waitForStarted(10000));

    // The program at its login dialog, offered the update by this run's server.
    pid_t korvane = 0;
    ASSERT_TRUE(waitUntil([&] { return (korvane = lockHolder(lock())) != 0 && versionChecks() >= 1; }, 180000))
        << fileBytes(firstConsole).constData();
    const QByteArray firstPort = fileBytes(state() + QStringLiteral("/server/port"));
    ASSERT_FALSE(firstPort.isEmpty());
    ASSERT_TRUE(fileBytes(program() + QStringLiteral("/Application.ini"))
                    .contains("NorVelServer=http://127.0.0.1:" + firstPort + "\n"));

    // The offer accepted: the program starts the updater from its folder with
    // the package's address and version, and ends. The updater here is the
    // test build, which kills itself (SIGKILL) at the third step of its
    // replace phase, once its journal is written and synced.
    const QString ravelin = program() + QStringLiteral("/Ravelin");
    QFile::remove(ravelin);
    ASSERT_TRUE(QFile::copy(QStringLiteral(TALLMARK_BIN_DIR "/ravelin_fault_test"), ravelin));
    QProcessEnvironment env = runEnvironment(true);
    for (const char *sub : {"config", "data", "cache", "runtime"})
        env.insert(QStringLiteral("XDG_%1_%2").arg(QString::fromLatin1(sub).toUpper(),
                                                  QLatin1String(std::strcmp(sub, "runtime") == 0 ? "DIR" : "HOME")),
                   state() + QLatin1Char('/') + QString::fromLatin1(sub));
    env.insert(QStringLiteral("TMPDIR"), state() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), program());
    env.insert(QStringLiteral("RAVELIN_FAULT_STEP"), QStringLiteral("3"));
    updater.setProcessEnvironment(env);
    updater.setWorkingDirectory(program());
    updater.setProcessChannelMode(QProcess::MergedChannels);
    updater.start(ravelin, {QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(firstPort) + QStringLiteral("/storage/")
                                + standin::AccountRoutes::packageObject(QStringLiteral("1.0.1")),
                            QStringLiteral("1.0.1")});
    ASSERT_TRUE(updater.waitForStarted(10000));
    QByteArray updaterOut;
    ASSERT_TRUE(waitUntil(
        [&] {
            updaterOut += updater.readAll();
            // Downloaded and checked, it waits for the program's files
            // (the crash reporter's or the program's own) to be free.
            return updaterOut.contains("LABEL 程序文件被占用");
        },
        120000))
        << updaterOut.constData();
    ::kill(korvane, SIGTERM);

    ASSERT_TRUE(updater.waitForFinished(120000)) << updaterOut.constData();
    updaterOut += updater.readAll();
    ASSERT_EQ(updater.exitStatus(), QProcess::CrashExit) << updaterOut.constData();
    ASSERT_TRUE(QFileInfo::exists(program() + QStringLiteral("/.ravelin-update/journal.json")));
    // Nothing of the run is left, so the run ends (and its server with it).
    ASSERT_TRUE(waitUntil([&] { return first.state() == QProcess::NotRunning; }, 60000))
        << fileBytes(firstConsole).constData();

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
    EXPECT_TRUE(console.contains("an update left unfinished in " + QFileInfo(program()).canonicalFilePath().toUtf8()
                                 + " was settled"))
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
