// The demo's update road as the README walks it: `TALLMARK_RUN_UPDATE=1
// bash scripts/run` on the build as it is. The stand-in offers 1.0.1 from
// the start; the desktop program, run from the run folder's program folder,
// takes the offer at its login (as "立即更新" does) and ends; the updater it
// starts fetches and checks the package the run command signed, installs it
// and starts the program again, now 1.0.1 and up to date. The run command
// lives on while the updater works and ends once the new program has.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "ChildPrograms.h"
#include "WaitUntil.h"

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

class RunCommandUpdate : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Whatever of the run is left: its programs (in its program folder),
        // its server (its command line names the run folder), the run command.
        killProcessesOf(state());
        if (run.state() != QProcess::NotRunning) {
            run.kill();
            run.waitForFinished(5000);
        }
    }

    QString state() const { return scratch.path() + QStringLiteral("/r"); }
    QString installedVersion() const
    {
        return QSettings(state() + QStringLiteral("/program/Application.ini"), QSettings::IniFormat)
            .value(QStringLiteral("App/Version"))
            .toString();
    }

    // Short: the program's crash socket below it must fit a socket address.
    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/ru-XXXXXX")};
    QProcess run;
};

} // namespace

TEST_F(RunCommandUpdate, TheProgramTakesTheOfferAndComesBackUpdated)
{
    ASSERT_TRUE(scratch.isValid());
    QProcessEnvironment env = runCommandEnvironment(state());
    env.insert(QStringLiteral("TALLMARK_RUN_UPDATE"), QStringLiteral("1"));
    const QString console = scratch.path() + QStringLiteral("/console");
    startRunCommand(run, env, console);
    ASSERT_TRUE(run.waitForStarted(10000));

    // The program at its login takes the offer and ends; the updater it
    // started installs 1.0.1 and starts it again.
    const QString lock = state() + QStringLiteral("/data/Korvane/Korvane.lock");
    pid_t first = 0;
    ASSERT_TRUE(waitUntil([&] { return (first = lockHolder(lock)) != 0; }, 180000)) << fileBytes(console).constData();
    ASSERT_TRUE(waitUntil([&] { return fileBytes(console).contains("发现新版本: 1.0.1 (立即更新)\n"); }, 60000))
        << fileBytes(console).constData();
    ASSERT_TRUE(waitUntil([&] { return fileBytes(console).contains("MSGBOX 信息|下载完成，系统将要重启。\n"); }, 120000))
        << fileBytes(console).constData();
    pid_t updated = 0;
    ASSERT_TRUE(waitUntil([&] { updated = lockHolder(lock); return updated != 0 && updated != first; }, 60000))
        << fileBytes(console).constData();
    EXPECT_EQ(run.state(), QProcess::Running) << "the run command lives on while the updater works";
    EXPECT_EQ(::kill(first, 0), -1) << "the program that took the offer ended";

    // The program folder holds 1.0.1, and the new program runs from it.
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.1"));
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(updated)).symLinkTarget(),
              QFileInfo(state() + QStringLiteral("/program/Korvane")).canonicalFilePath());
    EXPECT_FALSE(QFileInfo::exists(state() + QStringLiteral("/program/.ravelin-update")));

    // Its own version check finds it up to date: no second offer.
    const QString requests = state() + QStringLiteral("/server/requests.log");
    EXPECT_TRUE(waitUntil([&] { return fileBytes(requests).contains("version=1.0.1"); }, 60000)) << fileBytes(requests).constData();
    const QByteArray text = fileBytes(console);
    EXPECT_EQ(text.count("发现新版本"), 1) << text.constData();
    EXPECT_TRUE(text.contains("MSGBOX 信息|下载完成，系统将要重启。\n")) << text.constData();

    // The new program ends: the run command ends, with its server.
    ::kill(updated, SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return run.state() == QProcess::NotRunning; }, 60000)) << fileBytes(console).constData();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
}
