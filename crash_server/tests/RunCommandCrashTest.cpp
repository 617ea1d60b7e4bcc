// The crash road as a user of the run command meets it: scripts/run, on the
// build as it is, starts the stand-in server and the program with the run
// folder's own program folder, settings and storage address. A crash at the
// login dialog leaves its dump in the run folder, the dump is stored in the
// stand-in's object storage and removed, and the crash box is left open a
// while: the run command and its server live on, the restarted program
// reaches the server, and only when the program and its crash server have
// ended does the run command end and stop the server.
#include "ChildPrograms.h"
#include "FenwellHarness.h"
#include "Sanitizers.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

using tallmark::test::fileBytes;
using tallmark::test::killProcessesOf;
using tallmark::test::lockHolder;
using tallmark::test::processesWhoseCommandNames;
using tallmark::test::runCommandEnvironment;
using tallmark::test::startRunCommand;
using tallmark::test::waitUntil;

namespace {

class RunCommandCrash : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Whatever of the run is left: the programs, the server (its command
        // line names the run folder) and the run command.
        for (pid_t pid : korvanes)
            ::kill(pid, SIGKILL);
        killProcessesOf(state());
        if (run.state() != QProcess::NotRunning) {
            run.kill();
            run.waitForFinished(5000);
        }
    }

    QString state() const { return scratch.path() + QStringLiteral("/r"); }

    // Short: the program's crash socket below it must fit a socket address.
    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/rc-XXXXXX")};
    QProcess run;
    QList<pid_t> korvanes;
};

} // namespace

TEST_F(RunCommandCrash, CrashWithTheBoxLeftOpenIsStoredAndTheRunLivesOnUntilTheRestartEnds)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    ASSERT_TRUE(scratch.isValid());
    const QString answer = scratch.path() + QStringLiteral("/ok");
    QProcessEnvironment env = runCommandEnvironment(state());
    env.insert(QStringLiteral("TALLMARK_BOX_ANSWER_FILE"), answer);
    const QString console = scratch.path() + QStringLiteral("/console");
    startRunCommand(run, env, console);
    ASSERT_TRUE(run.waitForStarted(10000));

    // The program at its login dialog: it holds the lock, its version check
    // reached the server, its crash server counts it.
    const QString lock = state() + QStringLiteral("/data/Korvane/Korvane.lock");
    const QString requests = state() + QStringLiteral("/server/requests.log");
    const auto versionChecks = [&] { return fileBytes(requests).count("GET /korvane-api/korvane/version"); };
    pid_t crashed = 0;
    ASSERT_TRUE(waitUntil([&] { return (crashed = lockHolder(lock)) != 0 && versionChecks() >= 1; }, 180000))
        << fileBytes(console).constData();
    korvanes << crashed;
    ASSERT_TRUE(waitUntil([&] { return fileBytes(console).contains("Client connected:\t\t" + QByteArray::number(crashed) + "\n"); }, 20000))
        << fileBytes(console).constData();

    ::kill(crashed, SIGSEGV);
    const QByteArray box = "MSGBOX 错误提示|程序崩溃,点击确定重新打开程序\n";
    ASSERT_TRUE(waitUntil([&] { return fileBytes(console).contains(box); }, 30000)) << fileBytes(console).constData();

    // The dump was written in the run folder, stored through the run's own
    // settings, and removed.
    const QString text = QString::fromUtf8(fileBytes(console));
    EXPECT_TRUE(text.contains(QStringLiteral("\nupload success\n"))) << text.toStdString();
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(
        "\n\"(.+)/Ferrandel\" \"(.+\\.dmp)\" \"(korvane/\\d{8}/crash/\\d{8}_\\d{6}.*\\.dmp)\"\n")).match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    const QString runFolder = QFileInfo(state()).canonicalFilePath();
    EXPECT_EQ(m.captured(1), runFolder + QStringLiteral("/program"));
    EXPECT_EQ(QFileInfo(m.captured(2)).absolutePath(), runFolder + QStringLiteral("/tmp"));
    EXPECT_FALSE(QFile::exists(m.captured(2)));
    EXPECT_TRUE(fileBytes(state() + QStringLiteral("/server/storage/") + m.captured(3))
                    .startsWith("prod KorvaneApp\nver 1.0\npid " + QByteArray::number(crashed) + "\nsignal 11\n"));
    EXPECT_TRUE(fenwelltest::storedWhole(state() + QStringLiteral("/server/storage/") + m.captured(3), text.toUtf8(), m.captured(2)));
    EXPECT_TRUE(QDir::temp().entryList({QStringLiteral("korvane_%1_*.dmp").arg(crashed)}, QDir::Files).isEmpty())
        << "nothing of the run outside its folder";

    // The box stays open well beyond the 5 s the run command gives a new
    // program to take the lock (its checks take longer on a loaded machine):
    // the run command, and its server, go on.
    EXPECT_FALSE(waitUntil([&] { return run.state() == QProcess::NotRunning; }, 15000)) << fileBytes(console).constData();

    // OK: the program runs again and reaches the server.
    {
        QFile ok(answer);
        ASSERT_TRUE(ok.open(QIODevice::WriteOnly));
    }
    pid_t restarted = 0;
    ASSERT_TRUE(waitUntil([&] { restarted = lockHolder(lock); return restarted != 0 && restarted != crashed; }, 30000))
        << fileBytes(console).constData();
    korvanes << restarted;
    EXPECT_TRUE(waitUntil([&] { return versionChecks() >= 2; }, 30000)) << fileBytes(console).constData();

    // The uploader in the run's program folder finds the storage address by
    // itself too (its settings module beside it).
    {
        const QString file = scratch.path() + QStringLiteral("/by-hand");
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("by hand");
        out.close();
        QProcess uploader;
        QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
        plain.remove(QStringLiteral("FERRANDEL_STORAGE_URL"));
        plain.remove(QStringLiteral("TALLMARK_PROGRAM_DIR"));
        uploader.setProcessEnvironment(plain);
        uploader.start(state() + QStringLiteral("/program/Ferrandel"), {file, QStringLiteral("checks/by-hand")});
        ASSERT_TRUE(uploader.waitForFinished(30000));
        EXPECT_EQ(uploader.exitCode(), 0) << uploader.readAllStandardError().constData();
        EXPECT_EQ(fileBytes(state() + QStringLiteral("/server/storage/checks/by-hand")), QByteArray("by hand"));
    }

    // The program ends: once its crash server has ended too, the run command
    // ends and stops the server.
    const QByteArray serverData = (runFolder + QStringLiteral("/server")).toUtf8();
    ASSERT_FALSE(processesWhoseCommandNames(serverData).isEmpty());
    ::kill(restarted, SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return run.state() == QProcess::NotRunning; }, 60000)) << fileBytes(console).constData();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return processesWhoseCommandNames(serverData).isEmpty(); }, 10000))
        << "the server stops with the run";
}
