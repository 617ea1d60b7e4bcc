// The whole road of a crash of the desktop program: Korvane, started as a
// user starts it (offscreen, against the stand-in server), starts its crash
// server; a SIGSEGV at the login dialog leads to the dump in object storage
// and a new Korvane, whose log uploader then takes the crashed run's log.
#include "FenwellHarness.h"
#include "ServerProcess.h"
#include "Sanitizers.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

using fenwelltest::fileBytes;
using fenwelltest::freePort;
using tallmark::test::waitUntil;

namespace {

// Processes whose program lies in folder (the copies of this test's scratch
// program folder).
QList<pid_t> processesRunningFrom(const QString &folder)
{
    QList<pid_t> found;
    // A folder not made (the test ended before it) names no process: an
    // empty path would make every program's path match.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty())
        return found;
    const QString canonical = canonicalFolder + QLatin1Char('/');
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (exe.startsWith(canonical))
            found << pid;
    }
    return found;
}

class KorvaneCrashRoad : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The Korvane that Fenwell started, then the crash servers and log
        // uploaders of both runs (copies in the scratch program folder).
        if (restartedPid > 0)
            ::kill(restartedPid, SIGKILL);
        for (pid_t pid : processesRunningFrom(scratch.path() + QStringLiteral("/program")))
            ::kill(pid, SIGKILL);
        if (korvane.state() != QProcess::NotRunning) {
            korvane.kill();
            korvane.waitForFinished(5000);
        }
    }

    // Short names: Korvane's crash socket below it must fit a socket address.
    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/kc-XXXXXX")};
    QProcess korvane;
    pid_t restartedPid = 0;
};

} // namespace

TEST_F(KorvaneCrashRoad, SegvAtTheLoginDialogIsDumpedUploadedAndRestarted)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    ASSERT_TRUE(scratch.isValid());
    tallmark::test::ServerProcess server;
    ASSERT_TRUE(server.start());
    const QString root = scratch.path();
    for (const char *sub : {"program", "config", "data", "cache", "rt", "tmp", "uploads"})
        ASSERT_TRUE(QDir(root).mkpath(QString::fromLatin1(sub)));
    QFile::setPermissions(root + QStringLiteral("/rt"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString program = root + QStringLiteral("/program");
    for (const char *helper : {"Fenwell", "Ferrandel", "Tarrow"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(TALLMARK_BIN_DIR "/") + QString::fromLatin1(helper),
                                program + QLatin1Char('/') + QString::fromLatin1(helper)));
    {
        QSettings ini(program + QStringLiteral("/Application.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("App/NorVelServer"), server.baseUrl());
        ini.setValue(QStringLiteral("App/Version"), QStringLiteral("1.0.0"));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), program);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/rt"));
    env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TALLMARK_ANSWER_STARTUP_BOXES"), QStringLiteral("1"));
    env.insert(QStringLiteral("TALLMARK_HTTP_PORTS"), QStringLiteral("%1,%2").arg(freePort()).arg(freePort()));
    env.insert(QStringLiteral("FERRANDEL_STORAGE_URL"), server.baseUrl() + QStringLiteral("/storage/"));
    env.insert(QStringLiteral("TARROW_UPLOAD_DIR"), root + QStringLiteral("/uploads"));
    korvane.setProcessEnvironment(env);
    // Korvane's console is also its crash server's (and the restarted
    // Korvane's): one file the test reads.
    const QString console = root + QStringLiteral("/console");
    korvane.setStandardOutputFile(console);
    korvane.setStandardErrorFile(root + QStringLiteral("/errors"));
    korvane.start(QStringLiteral(TALLMARK_BIN_DIR "/Korvane"), QStringList());
    ASSERT_TRUE(korvane.waitForStarted(10000));
    const pid_t crashedPid = static_cast<pid_t>(korvane.processId());

    // At the login dialog: its version check reached the server, and the
    // crash server counts Korvane as its client.
    const QString requests = server.dataDir() + QStringLiteral("/requests.log");
    const auto versionChecks = [&] { return fileBytes(requests).count("GET /korvane-api/korvane/version"); };
    ASSERT_TRUE(waitUntil([&] { return versionChecks() >= 1; }, 30000)) << fileBytes(root + QStringLiteral("/errors")).constData();
    ASSERT_TRUE(waitUntil([&] { return fileBytes(console).contains("Client connected:\t\t" + QByteArray::number(crashedPid) + "\n"); }, 10000))
        << fileBytes(console).constData();
    const QString dataFolder = root + QStringLiteral("/data/Korvane");
    const QStringList crashedLogs = QDir(dataFolder).entryList({QStringLiteral("korvanelog_*.log")});
    ASSERT_EQ(crashedLogs.size(), 1);

    ::kill(crashedPid, SIGSEGV);
    ASSERT_TRUE(korvane.waitForFinished(20000));
    EXPECT_EQ(korvane.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(korvane.exitCode(), SIGSEGV);

    // The dump, in object storage under its object name; stored, it leaves
    // the temp folder.
    QString object;
    ASSERT_TRUE(waitUntil(
        [&] {
            QDirIterator it(server.dataDir() + QStringLiteral("/storage/korvane"), QDir::Files, QDirIterator::Subdirectories);
            if (!it.hasNext())
                return false;
            object = it.next();
            return true;
        },
        20000))
        << fileBytes(console).constData();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/storage/korvane/\\d{8}/crash/\\d{8}_\\d{6}.*\\.dmp$")).match(object).hasMatch())
        << object.toStdString();
    ASSERT_TRUE(waitUntil([&] { return fileBytes(console).contains("upload success\n"); }, 20000)) << fileBytes(console).constData();
    EXPECT_TRUE(fileBytes(object).startsWith("prod KorvaneApp\nver 1.0\npid " + QByteArray::number(crashedPid) + "\nsignal 11\n"));
    EXPECT_TRUE(QDir(root + QStringLiteral("/tmp")).entryList({QStringLiteral("korvane_*.dmp")}, QDir::Files).isEmpty());

    // A new Korvane: it holds the single-instance lock and is at its login.
    QLockFile lock(dataFolder + QStringLiteral("/Korvane.lock"));
    ASSERT_TRUE(waitUntil(
        [&] {
            qint64 pid = 0;
            QString host, app;
            if (!lock.getLockInfo(&pid, &host, &app) || pid == crashedPid || ::kill(static_cast<pid_t>(pid), 0) != 0)
                return false;
            restartedPid = static_cast<pid_t>(pid);
            return true;
        },
        30000))
        << fileBytes(console).constData();
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(restartedPid)).symLinkTarget(),
              QFileInfo(QStringLiteral(TALLMARK_BIN_DIR "/Korvane")).canonicalFilePath());
    EXPECT_TRUE(waitUntil([&] { return versionChecks() >= 2; }, 30000));

    // The crashed run's log went up with the new run's log uploader.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(root + QStringLiteral("/uploads/") + crashedLogs.first()); }, 20000))
        << QDir(root + QStringLiteral("/uploads")).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
    const QByteArray text = fileBytes(console);
    EXPECT_TRUE(text.contains("Client requested dump:\t" + QByteArray::number(crashedPid) + "\n")) << text.constData();
    EXPECT_TRUE(text.contains("upload success\n")) << text.constData();
    EXPECT_TRUE(text.contains("MSGBOX 错误提示|程序崩溃,点击确定重新打开程序\n")) << text.constData();
}
