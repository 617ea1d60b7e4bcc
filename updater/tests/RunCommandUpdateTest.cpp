// The demo's update road as the README walks it: `TALLMARK_RUN_UPDATE=1
// bash scripts/run` on the build as it is. The stand-in offers 1.0.1 from
// the start; the desktop program, run from the run folder's program folder,
// takes the offer at its login (as "立即更新" does) and ends; the updater it
// starts fetches and checks the package the run command signed, installs it
// and starts the program again, now 1.0.1 and up to date. The run command
// lives on while the updater works and ends once the new program has.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

using tallmark::test::waitUntil;

namespace {

QByteArray bytesOfFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The live process that holds the program's single-instance lock; 0 when none.
pid_t programHoldingLock(const QString &lockPath)
{
    qint64 pid = 0;
    QString host, app;
    if (!QLockFile(lockPath).getLockInfo(&pid, &host, &app) || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return 0;
    return static_cast<pid_t>(pid);
}

class RunCommandUpdate : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Whatever of the run is left: its programs (in its program folder),
        // its server (its command line names the run folder), the run command.
        const QString runFolder = QFileInfo(state()).canonicalFilePath();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const int pid = entry.toInt(&number);
            if (!number || pid == ::getpid() || runFolder.isEmpty())
                continue;
            const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            const QByteArray cmdline = bytesOfFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (exe.startsWith(runFolder + QLatin1Char('/')) || cmdline.contains(runFolder.toUtf8()))
                ::kill(pid, SIGKILL);
        }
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
    const QString build = QFileInfo(QStringLiteral(TALLMARK_BIN_DIR)).absolutePath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "FERRANDEL_STORAGE_URL", "TALLMARK_PROGRAM_DIR", "TALLMARK_PORT"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("TALLMARK_RUN_UPDATE"), QStringLiteral("1"));
    env.insert(QStringLiteral("TALLMARK_PREBUILT"), QStringLiteral("1"));
    env.insert(QStringLiteral("TALLMARK_RUN_DIR"), state());
    env.insert(QStringLiteral("TALLMARK_BUILD_DIR"), build);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TALLMARK_ANSWER_STARTUP_BOXES"), QStringLiteral("1"));
    env.insert(QStringLiteral("TALLMARK_HTTP_PORTS"), QStringLiteral("%1,%2").arg(unusedPort()).arg(unusedPort()));
    run.setProcessEnvironment(env);
    const QString console = scratch.path() + QStringLiteral("/console");
    run.setStandardOutputFile(console);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("bash"), {QStringLiteral(TALLMARK_SOURCE_DIR "/scripts/run")});
    ASSERT_TRUE(run.waitForStarted(10000));

    // The program at its login takes the offer and ends; the updater it
    // started installs 1.0.1 and starts it again.
    const QString lock = state() + QStringLiteral("/data/Korvane/Korvane.lock");
    pid_t first = 0;
    ASSERT_TRUE(waitUntil([&] { return (first = programHoldingLock(lock)) != 0; }, 180000)) << bytesOfFile(console).constData();
    ASSERT_TRUE(waitUntil([&] { return bytesOfFile(console).contains("发现新版本: 1.0.1 (立即更新)\n"); }, 60000))
        << bytesOfFile(console).constData();
    ASSERT_TRUE(waitUntil([&] { return bytesOfFile(console).contains("MSGBOX 信息|下载完成，系统将要重启。\n"); }, 120000))
        << bytesOfFile(console).constData();
    pid_t updated = 0;
    ASSERT_TRUE(waitUntil([&] { updated = programHoldingLock(lock); return updated != 0 && updated != first; }, 60000))
        << bytesOfFile(console).constData();
    EXPECT_EQ(run.state(), QProcess::Running) << "the run command lives on while the updater works";
    EXPECT_EQ(::kill(first, 0), -1) << "the program that took the offer ended";

    // The program folder holds 1.0.1, and the new program runs from it.
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.1"));
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(updated)).symLinkTarget(),
              QFileInfo(state() + QStringLiteral("/program/Korvane")).canonicalFilePath());
    EXPECT_FALSE(QFileInfo::exists(state() + QStringLiteral("/program/.ravelin-update")));

    // Its own version check finds it up to date: no second offer.
    const QString requests = state() + QStringLiteral("/server/requests.log");
    EXPECT_TRUE(waitUntil([&] { return bytesOfFile(requests).contains("version=1.0.1"); }, 60000)) << bytesOfFile(requests).constData();
    const QByteArray text = bytesOfFile(console);
    EXPECT_EQ(text.count("发现新版本"), 1) << text.constData();
    EXPECT_TRUE(text.contains("MSGBOX 信息|下载完成，系统将要重启。\n")) << text.constData();

    // The new program ends: the run command ends, with its server.
    ::kill(updated, SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return run.state() == QProcess::NotRunning; }, 60000)) << bytesOfFile(console).constData();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
}
