// The whole road of a crash of the desktop program: Korvane, started as a
// user starts it (offscreen, against the stand-in server), starts its crash
// server; a SIGSEGV at the login dialog leads to the dump in object storage
// and a new Korvane, whose log uploader then takes the crashed run's log. A
// worker thread of Korvane whose stack runs out is dumped and reported too:
// its handler runs on the thread's own signal stack, which only a program
// that links and exports the wrapper of pthread_create gives its threads.
#include "ChildPrograms.h"
#include "FenwellHarness.h"
#include "ServerProcess.h"
#include "Sanitizers.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

using tallmark::test::fileBytes;
using tallmark::test::freePort;
using tallmark::test::lockHolder;
using tallmark::test::processesRunningFrom;
using tallmark::test::waitUntil;

namespace {

// The worker threads of a process: every thread but its first, with its name.
QList<QPair<pid_t, QString>> workerThreadsOf(pid_t pid)
{
    QList<QPair<pid_t, QString>> threads;
    for (const QString &entry : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const pid_t tid = static_cast<pid_t>(entry.toInt());
        if (tid > 0 && tid != pid)
            threads.append({tid, QString::fromUtf8(fileBytes(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(tid))).trimmed()});
    }
    return threads;
}

#if defined(__x86_64__)
// Leaves a thread as a stack overflow leaves it: its stack pointer in the
// guard page below its stack, where the next push faults and where the
// frame of a signal handler run on that stack cannot be written. The thread
// is stopped (ptrace) for the change and goes on at once. Returns why it
// could not be done; empty when done.
std::string exhaustTheStackOf(pid_t pid, pid_t tid)
{
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0)
        return std::string("no ptrace here: ") + std::strerror(errno);
    std::string failure;
    int status = 0;
    user_regs_struct regs{};
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 || ::waitpid(tid, &status, __WALL) != tid
        || ::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) {
        failure = std::string("the thread could not be stopped: ") + std::strerror(errno);
    } else {
        // The thread's stack: the mapping that holds its stack pointer, with
        // the inaccessible guard page right below it.
        unsigned long long start = 0, guardStart = 0, previousEnd = 0;
        bool previousNone = false;
        for (const QByteArray &line : fileBytes(QStringLiteral("/proc/%1/maps").arg(pid)).split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            const QList<QByteArray> range = fields.value(0).split('-');
            if (range.size() != 2)
                continue;
            const unsigned long long from = range[0].toULongLong(nullptr, 16), to = range[1].toULongLong(nullptr, 16);
            if (regs.rsp >= from && regs.rsp < to) {
                start = from;
                if (previousNone && previousEnd == from)
                    guardStart = previousEnd;
                break;
            }
            previousNone = fields.value(1).startsWith("---");
            previousEnd = to;
        }
        if (start == 0 || guardStart == 0) {
            failure = "the thread's stack has no guard page below it";
        } else {
            regs.rsp = start - 16;
            if (::ptrace(PTRACE_SETREGS, tid, nullptr, &regs) != 0)
                failure = std::string("the stack pointer could not be set: ") + std::strerror(errno);
        }
    }
    ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return failure;
}
#endif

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

    QString consolePath() const { return scratch.path() + QStringLiteral("/console"); }
    int versionChecksSoFar() const
    {
        return fileBytes(standIn->dataDir() + QStringLiteral("/requests.log")).count("GET /korvane-api/korvane/version");
    }

    // Starts the stand-in server and Korvane, as a user starts it, from a
    // scratch program folder beside its crash server, uploader and log
    // uploader; returns once Korvane is at its login dialog (its version
    // check reached the server) and its crash server counts it as a client.
    // extra: more of the environment.
    void startAtTheLogin(const QProcessEnvironment &extra = QProcessEnvironment())
    {
        ASSERT_TRUE(scratch.isValid());
        standIn = std::make_unique<tallmark::test::ServerProcess>();
        ASSERT_TRUE(standIn->start());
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
            ini.setValue(QStringLiteral("App/NorVelServer"), standIn->baseUrl());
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
        env.insert(QStringLiteral("FERRANDEL_STORAGE_URL"), standIn->baseUrl() + QStringLiteral("/storage/"));
        env.insert(QStringLiteral("TARROW_UPLOAD_DIR"), root + QStringLiteral("/uploads"));
        env.insert(extra);
        korvane.setProcessEnvironment(env);
        // Korvane's console is also its crash server's (and the restarted
        // Korvane's): one file the test reads.
        const QString console = consolePath();
        korvane.setStandardOutputFile(console);
        korvane.setStandardErrorFile(root + QStringLiteral("/errors"));
        korvane.start(QStringLiteral(TALLMARK_BIN_DIR "/Korvane"), QStringList());
        ASSERT_TRUE(korvane.waitForStarted(10000));
        const pid_t pid = static_cast<pid_t>(korvane.processId());

        // At the login dialog: its version check reached the server, and the
        // crash server counts Korvane as its client.
        ASSERT_TRUE(waitUntil([&] { return versionChecksSoFar() >= 1; }, 30000))
            << fileBytes(root + QStringLiteral("/errors")).constData();
        ASSERT_TRUE(waitUntil([&] { return fileBytes(console).contains("Client connected:\t\t" + QByteArray::number(pid) + "\n"); }, 10000))
            << fileBytes(console).constData();
    }

    // Short names: Korvane's crash socket below it must fit a socket address.
    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/kc-XXXXXX")};
    std::unique_ptr<tallmark::test::ServerProcess> standIn;
    QProcess korvane;
    pid_t restartedPid = 0;
};

} // namespace

TEST_F(KorvaneCrashRoad, SegvAtTheLoginDialogIsDumpedUploadedAndRestarted)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    ASSERT_NO_FATAL_FAILURE(startAtTheLogin());
    const QString root = scratch.path();
    const QString console = consolePath();
    tallmark::test::ServerProcess &server = *standIn;
    const pid_t crashedPid = static_cast<pid_t>(korvane.processId());
    const auto versionChecks = [&] { return versionChecksSoFar(); };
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
    // Whole: the size and digest of the dump as the crash server read it.
    const QRegularExpressionMatch handed =
        QRegularExpression(QStringLiteral("^\"[^\"]+/Ferrandel\" \"([^\"]+\\.dmp)\" \"korvane/"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(fileBytes(console)));
    ASSERT_TRUE(handed.hasMatch()) << fileBytes(console).constData();
    EXPECT_TRUE(fenwelltest::storedWhole(object, fileBytes(console), handed.captured(1)));
    EXPECT_TRUE(QDir(root + QStringLiteral("/tmp")).entryList({QStringLiteral("korvane_*.dmp")}, QDir::Files).isEmpty());

    // A new Korvane: it holds the single-instance lock and is at its login.
    const QString lock = dataFolder + QStringLiteral("/Korvane.lock");
    ASSERT_TRUE(waitUntil(
        [&] {
            const pid_t pid = lockHolder(lock);
            if (pid == 0 || pid == crashedPid)
                return false;
            restartedPid = pid;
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

// A worker thread of Korvane runs out of stack at the login dialog: the crash
// handler runs on the thread's own signal stack, writes the dump, and the
// crash server stores it whole and tells the user (the box is left open, so
// nothing is restarted). Without a signal stack of its own the thread could
// not run the handler, and the program would die without a dump.
TEST_F(KorvaneCrashRoad, AWorkerThreadsStackOverflowIsDumpedAndReported)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
#if !defined(__x86_64__)
    GTEST_SKIP() << "the stack pointer of a thread is set on x86-64 only";
#else
    QProcessEnvironment boxLeftOpen;
    boxLeftOpen.insert(QStringLiteral("TALLMARK_BOX_ANSWER_FILE"), scratch.path() + QStringLiteral("/never-answered"));
    ASSERT_NO_FATAL_FAILURE(startAtTheLogin(boxLeftOpen));
    const QString console = consolePath();
    const pid_t pid = static_cast<pid_t>(korvane.processId());

    // One of the threads Qt starts for the program (a QThread of ours or of
    // Qt's own), started through pthread_create as every thread is.
    const QList<QPair<pid_t, QString>> workers = workerThreadsOf(pid);
    ASSERT_FALSE(workers.isEmpty());
    pid_t worker = workers.first().first;
    for (const auto &thread : workers) {
        if (thread.second.startsWith(QLatin1String("QThread")) || thread.second.startsWith(QLatin1String("Thread"))) {
            worker = thread.first;
            break;
        }
    }
    const std::string refused = exhaustTheStackOf(pid, worker);
    if (refused.rfind("no ptrace here", 0) == 0)
        GTEST_SKIP() << refused;
    ASSERT_TRUE(refused.empty()) << refused;
    // A thread blocked in a call goes on waiting: the fault comes to it.
    ::syscall(SYS_tgkill, pid, worker, SIGSEGV);

    ASSERT_TRUE(korvane.waitForFinished(20000));
    EXPECT_EQ(korvane.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(korvane.exitCode(), SIGSEGV);
    const QByteArray requested = "Client requested dump:\t" + QByteArray::number(pid) + "\n";
    ASSERT_TRUE(waitUntil([&] { return fileBytes(console).contains(requested); }, 10000))
        << "no dump: " << fileBytes(console).constData() << fileBytes(scratch.path() + QStringLiteral("/errors")).constData();
    ASSERT_TRUE(waitUntil([&] { return fileBytes(console).contains("MSGBOX 错误提示|程序崩溃,点击确定重新打开程序\n"); }, 20000))
        << fileBytes(console).constData();
    const QString text = QString::fromUtf8(fileBytes(console));
    EXPECT_TRUE(text.contains(QStringLiteral("\nupload success\n"))) << text.toStdString();
    const QRegularExpressionMatch handed =
        QRegularExpression(QStringLiteral("^\"[^\"]+/Ferrandel\" \"([^\"]+\\.dmp)\" \"(korvane/[^\"]+\\.dmp)\"$"),
                           QRegularExpression::MultilineOption)
            .match(text);
    ASSERT_TRUE(handed.hasMatch()) << text.toStdString();
    const QString object = standIn->dataDir() + QStringLiteral("/storage/") + handed.captured(2);
    EXPECT_TRUE(fileBytes(object).startsWith("prod KorvaneApp\nver 1.0\npid " + QByteArray::number(pid) + "\nsignal 11\n"))
        << fileBytes(object).left(200).constData();
    EXPECT_TRUE(fenwelltest::storedWhole(object, text.toUtf8(), handed.captured(1)));
#endif
}
