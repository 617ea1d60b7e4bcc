// The crash server with real crashing programs: each kind of crash gives a
// dump, a record and an answer, and only records that name a proper dump of
// the connected process are taken.
#include "crash/CrashServer.h"

#include "Sanitizers.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>

#include <grp.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::CrashClient;
using platform::CrashClientInfo;
using platform::CrashRecord;
using platform::CrashServer;
using tallmark::test::waitUntil;

namespace {

const QString kCrasher = QStringLiteral(TALLMARK_BIN_DIR "/crasher");

// What the server's callbacks saw, in order.
struct Events
{
    std::mutex mutex;
    QStringList order; // "connect <pid>", "dump <pid>", "exit <pid>"
    std::vector<std::pair<CrashClientInfo, std::string>> dumps;
    std::vector<CrashClientInfo> connects;
    QStringList logs;

    QStringList orderNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
    bool has(const QString &event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return order.contains(event);
    }
    int dumpCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(dumps.size());
    }
    QStringList logsNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return logs;
    }
};

QString uniquePipe()
{
    return QStringLiteral("\\\\.\\pipe\\korvane_") + QUuid::createUuid().toString(QUuid::Id128);
}

class CrashServerTest : public ::testing::Test
{
protected:
    // Each test has a runtime folder of its own for the sockets.
    void SetUp() override
    {
        ASSERT_TRUE(dumpDir.isValid());
        ASSERT_TRUE(runtimeDir.isValid());
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toUtf8());
    }
    void TearDown() override
    {
        // The server's threads report into events: they end first.
        server.reset();
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }

    std::unique_ptr<CrashServer> makeServer(const QString &pipe)
    {
        auto server = std::make_unique<CrashServer>(
            pipe.toStdString(),
            [this](const CrashClientInfo &info) {
                std::lock_guard<std::mutex> lock(events.mutex);
                events.order << QStringLiteral("connect %1").arg(info.pid);
                events.connects.push_back(info);
            },
            [this](const CrashClientInfo &info, const std::string &path) {
                std::lock_guard<std::mutex> lock(events.mutex);
                events.order << QStringLiteral("dump %1").arg(info.pid);
                events.dumps.emplace_back(info, path);
            },
            [this](const CrashClientInfo &info) {
                std::lock_guard<std::mutex> lock(events.mutex);
                events.order << QStringLiteral("exit %1").arg(info.pid);
            },
            QFile::encodeName(dumpDir.path()).toStdString());
        server->setLogger([this](const std::string &line) {
            std::lock_guard<std::mutex> lock(events.mutex);
            events.logs << QString::fromStdString(line);
        });
        return server;
    }

    // Starts a server of this test's events on a pipe of its own.
    bool serve(const CrashServer::Limits &limits = CrashServer::Limits())
    {
        pipe = uniquePipe();
        server = makeServer(pipe);
        server->setLimits(limits);
        const bool started = server->start();
        if (!started)
            ADD_FAILURE() << server->errorString();
        return started;
    }

    // Starts the crasher with its dumps in the test's dump folder.
    void startCrasher(QProcess &process, const QString &kind, const QString &pipe)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), dumpDir.path());
        process.setProcessEnvironment(env);
        process.start(kCrasher, {kind, pipe});
        ASSERT_TRUE(process.waitForStarted());
    }

    QStringList dumpFiles() const
    {
        return QDir(dumpDir.path()).entryList({QStringLiteral("korvane_*.dmp")}, QDir::Files | QDir::System);
    }

    QString pipe;
    QTemporaryDir dumpDir;
    // Short: the sockets below it must fit a socket address (108 bytes).
    QTemporaryDir runtimeDir{QDir::tempPath() + QStringLiteral("/rt-XXXXXX")};
    QByteArray savedRuntime;
    Events events;
    std::unique_ptr<CrashServer> server; // after events: it goes first
};

QByteArray readAll(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct CrashKind
{
    const char *kind;
    int signal;
};

} // namespace

// Every kind of crash: the dump is written and taken, the server answers
// within the client's wait, and the program ends by its own signal.
TEST_F(CrashServerTest, EveryKindOfCrashIsDumpedReportedAndAnswered)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    const CrashKind kinds[] = {
        {"null", SIGSEGV},  {"abort", SIGABRT},        {"fpe", SIGFPE},
        {"stack", SIGSEGV}, {"thread-stack", SIGSEGV}, {"early-thread-stack", SIGSEGV},
        {"bus", SIGBUS},
    };
    ASSERT_TRUE(serve());
    int expectedDumps = 0;
    for (const CrashKind &c : kinds) {
        SCOPED_TRACE(c.kind);
        QProcess crasher;
        startCrasher(crasher, QString::fromLatin1(c.kind), pipe);
        const qint64 pid = crasher.processId();
        ASSERT_TRUE(crasher.waitForFinished(30000));
        EXPECT_EQ(crasher.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(crasher.exitCode(), c.signal) << "ended by its original signal";
        const QByteArray out = crasher.readAllStandardOutput();
        const QByteArray err = crasher.readAllStandardError();
        EXPECT_TRUE(out.startsWith("connected\n")) << out.constData();
        EXPECT_TRUE(err.contains("the crash server took it")) << err.constData();

        ++expectedDumps;
        ASSERT_TRUE(waitUntil([&] { return events.has(QStringLiteral("exit %1").arg(pid)); }, 10000));
        EXPECT_EQ(events.orderNow().mid(events.orderNow().size() - 3),
                  (QStringList{QStringLiteral("connect %1").arg(pid), QStringLiteral("dump %1").arg(pid),
                               QStringLiteral("exit %1").arg(pid)}));
        ASSERT_EQ(events.dumpCount(), expectedDumps);
        CrashClientInfo info;
        std::string path;
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            info = events.dumps.back().first;
            path = events.dumps.back().second;
        }
        EXPECT_EQ(info.pid, pid);
        EXPECT_EQ(QString::fromStdString(info.executable), QFileInfo(kCrasher).canonicalFilePath());
        ASSERT_EQ(info.entries.size(), 3u);
        EXPECT_EQ(info.entries[0], (std::pair<std::string, std::string>("prod", "KorvaneApp")));
        EXPECT_EQ(info.entries[1], (std::pair<std::string, std::string>("ver", "1.0")));
        EXPECT_EQ(info.entries[2].first, "uptime");
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+$")).match(QString::fromStdString(info.entries[2].second)).hasMatch());

        // The dump: private, in the dump folder, under the name printed at start.
        EXPECT_TRUE(out.contains("dump " + QByteArray::fromStdString(path) + "\n")) << out.constData();
        EXPECT_EQ(QFileInfo(QString::fromStdString(path)).absolutePath(), dumpDir.path());
        struct stat st{};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const QByteArray dump = readAll(path);
        EXPECT_TRUE(dump.contains("\nsignal " + QByteArray::number(c.signal) + "\n")) << dump.left(400).constData();
        EXPECT_TRUE(dump.contains("\nstack\n"));
        const int stackAt = dump.indexOf("\nstack\n"), mapsAt = dump.indexOf("\nmaps\n");
        EXPECT_TRUE(dump.mid(stackAt, mapsAt - stackAt).contains("/crasher(")) << "a stack line in the crasher";
        if (std::strcmp(c.kind, "null") == 0) {
            EXPECT_TRUE(dump.contains("\naddress 0x0\n"));
        }
        if (std::strcmp(c.kind, "bus") == 0) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("bus-address (0x[0-9a-f]+)")).match(QString::fromLatin1(out));
            ASSERT_TRUE(m.hasMatch()) << out.constData();
            EXPECT_TRUE(dump.contains("\naddress " + m.captured(1).toLatin1() + "\n")) << dump.left(400).constData();
        }
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\naddress 0x[0-9a-f]+\n")).match(QString::fromLatin1(dump)).hasMatch());
    }
}

// The end of the stream is the client's exit, also for a kill -9.
TEST_F(CrashServerTest, KilledClientExitsWithoutADump)
{
    ASSERT_TRUE(serve());
    QProcess crasher;
    startCrasher(crasher, QStringLiteral("stay"), pipe);
    const qint64 pid = crasher.processId();
    ASSERT_TRUE(waitUntil([&] { return events.has(QStringLiteral("connect %1").arg(pid)); }, 10000));
    EXPECT_FALSE(events.has(QStringLiteral("exit %1").arg(pid)));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(crasher.waitForFinished(10000));
    EXPECT_TRUE(waitUntil([&] { return events.has(QStringLiteral("exit %1").arg(pid)); }, 10000));
    EXPECT_EQ(events.dumpCount(), 0);
}

// Two threads that fault together: one writes and sends, the other waits,
// so there is one dump, written once.
TEST_F(CrashServerTest, TwoFaultingThreadsGiveOneDump)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    ASSERT_TRUE(serve());
    QProcess crasher;
    startCrasher(crasher, QStringLiteral("threads"), pipe);
    const qint64 pid = crasher.processId();
    ASSERT_TRUE(crasher.waitForFinished(30000));
    EXPECT_EQ(crasher.exitCode(), SIGSEGV);
    ASSERT_TRUE(waitUntil([&] { return events.has(QStringLiteral("exit %1").arg(pid)); }, 10000));
    EXPECT_EQ(events.dumpCount(), 1);
    ASSERT_EQ(dumpFiles().size(), 1) << dumpFiles().join(QLatin1Char(' ')).toStdString();
    const QByteArray dump = readAll((dumpDir.path() + QLatin1Char('/') + dumpFiles().first()).toStdString());
    EXPECT_EQ(dump.count("prod KorvaneApp\n"), 1) << "the dump is written once";
    EXPECT_EQ(dump.count("\nmaps\n"), 1);
    EXPECT_EQ(crasher.readAllStandardError().count("crash: signal"), 1);
}

// A link planted at the dump's name is neither followed nor replaced; the
// dump goes to another new file.
TEST_F(CrashServerTest, PlantedLinkAtTheDumpNameIsNotWrittenThrough)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    ASSERT_TRUE(serve());
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.path() + QStringLiteral("/victim");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    QProcess crasher;
    startCrasher(crasher, QStringLiteral("wait:null"), pipe);
    const qint64 pid = crasher.processId();
    QByteArray out;
    ASSERT_TRUE(waitUntil([&] {
        out += crasher.readAllStandardOutput();
        return out.contains("\n") && out.count('\n') >= 2;
    }, 10000));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("dump (\\S+)")).match(QString::fromUtf8(out));
    ASSERT_TRUE(m.hasMatch()) << out.constData();
    const QString planned = m.captured(1);
    EXPECT_TRUE(CrashClient::isDumpFileName(QFileInfo(planned).fileName().toStdString()));
    ASSERT_TRUE(QFile::link(victim, planned));

    crasher.write("go\n");
    ASSERT_TRUE(crasher.waitForFinished(30000));
    EXPECT_EQ(crasher.exitCode(), SIGSEGV);
    ASSERT_TRUE(waitUntil([&] { return events.has(QStringLiteral("exit %1").arg(pid)); }, 10000));

    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("precious"));
    EXPECT_TRUE(QFileInfo(planned).isSymLink());
    ASSERT_EQ(events.dumpCount(), 1);
    std::string taken;
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        taken = events.dumps.front().second;
    }
    EXPECT_NE(QString::fromStdString(taken), planned);
    EXPECT_FALSE(QFileInfo(QString::fromStdString(taken)).isSymLink());
    EXPECT_TRUE(readAll(taken).contains("\nsignal 11\n"));
}

namespace {

// A client of our own that sends one record and reads the answer.
class RawClient
{
public:
    explicit RawClient(const std::string &socketPath)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    // The answer byte; 0 when the server closed without one.
    char send(const CrashRecord &record)
    {
        if (!sendBytes(&record, sizeof record))
            return 0;
        char answer = 0;
        return ::recv(m_fd, &answer, 1, 0) == 1 ? answer : 0;
    }
    bool sendBytes(const void *bytes, size_t size)
    {
        return ::send(m_fd, bytes, size, MSG_NOSIGNAL) == ssize_t(size);
    }
    // The answer byte to a record sent before; 0 when none came in time.
    char answer(int deadlineMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        char byte = 0;
        return ::poll(&p, 1, deadlineMs) == 1 && ::recv(m_fd, &byte, 1, 0) == 1 ? byte : 0;
    }
    // Whether the server closes the connection within the deadline.
    bool closedWithin(int deadlineMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, deadlineMs) != 1)
            return false;
        char byte = 0;
        return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) == 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

CrashRecord recordFor(const QString &dumpPath, int pid = ::getpid())
{
    CrashRecord record{};
    std::memcpy(record.magic, "KVCR", 4);
    record.version = 1;
    record.pid = pid;
    record.signal = SIGSEGV;
    std::strcpy(record.prod, "KorvaneApp");
    std::strcpy(record.ver, "1.0");
    std::strncpy(record.dumpPath, QFile::encodeName(dumpPath).constData(), sizeof record.dumpPath - 1);
    return record;
}

bool writeFile(const QString &path, const QByteArray &bytes = "prod KorvaneApp\n")
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// Only a record from the connected process naming a plain file of its own,
// named like a dump, directly in the dump folder, is taken.
TEST_F(CrashServerTest, RecordsNotNamingAProperDumpAreRefused)
{
    ASSERT_TRUE(serve());
    QTemporaryDir outside;
    const QString dir = dumpDir.path();
    const QString good = dir + QStringLiteral("/korvane_123_0123456789abcdef.dmp");
    ASSERT_TRUE(writeFile(good));
    ASSERT_TRUE(writeFile(outside.path() + QStringLiteral("/korvane_123_00000000000000aa.dmp")));
    ASSERT_TRUE(writeFile(outside.path() + QStringLiteral("/secret")));
    ASSERT_TRUE(QFile::link(outside.path() + QStringLiteral("/secret"), dir + QStringLiteral("/korvane_123_00000000000000bb.dmp")));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/notes.txt")));
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/sub/korvane_123_00000000000000cc.dmp")));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/korvane_123_00000000000000dd.dmp")));
    ASSERT_EQ(::link(QFile::encodeName(dir + QStringLiteral("/korvane_123_00000000000000dd.dmp")).constData(),
                     QFile::encodeName(outside.path() + QStringLiteral("/hard")).constData()), 0);
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("korvane_123_00000000000000ee.dmp")));

    struct Case
    {
        const char *what;
        CrashRecord record;
        char answer;
    };
    CrashRecord badMagic = recordFor(good);
    std::memcpy(badMagic.magic, "XXXX", 4);
    CrashRecord unterminated = recordFor(good);
    std::memset(unterminated.dumpPath, 'a', sizeof unterminated.dumpPath);
    const Case cases[] = {
        {"a link named like a dump", recordFor(dir + QStringLiteral("/korvane_123_00000000000000bb.dmp")), CrashServer::kRefused},
        {"a dump outside the dump folder", recordFor(outside.path() + QStringLiteral("/korvane_123_00000000000000aa.dmp")), CrashServer::kRefused},
        {"the folder above, reached through ..", recordFor(dir + QStringLiteral("/sub/../../") + QFileInfo(outside.path()).fileName() + QStringLiteral("/korvane_123_00000000000000aa.dmp")), CrashServer::kRefused},
        {"a file not named like a dump", recordFor(dir + QStringLiteral("/notes.txt")), CrashServer::kRefused},
        {"a dump in a sub-folder", recordFor(dir + QStringLiteral("/sub/korvane_123_00000000000000cc.dmp")), CrashServer::kRefused},
        {"a file with a second name", recordFor(dir + QStringLiteral("/korvane_123_00000000000000dd.dmp")), CrashServer::kRefused},
        {"a folder named like a dump", recordFor(dir + QStringLiteral("/korvane_123_00000000000000ee.dmp")), CrashServer::kRefused},
        {"a missing file", recordFor(dir + QStringLiteral("/korvane_123_00000000000000ff.dmp")), CrashServer::kRefused},
        {"a relative path", recordFor(QStringLiteral("korvane_123_0123456789abcdef.dmp")), CrashServer::kRefused},
        {"another process's pid", recordFor(good, ::getpid() + 1), CrashServer::kRefused},
        {"not a crash record", badMagic, CrashServer::kRefused},
        {"an unterminated path", unterminated, CrashServer::kRefused},
        {"a proper dump", recordFor(good), CrashServer::kTaken},
    };
    int refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(server->socketPath());
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.send(c.record), c.answer);
        if (c.answer == CrashServer::kRefused)
            ++refused;
    }
    // A dump that belongs to another user (only root can give a file away).
    const QString foreign = dir + QStringLiteral("/korvane_123_0000000000000011.dmp");
    ASSERT_TRUE(writeFile(foreign));
    if (::geteuid() == 0 && ::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0) {
        SCOPED_TRACE("a dump of another user");
        RawClient client(server->socketPath());
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.send(recordFor(foreign)), CrashServer::kRefused);
        ++refused;
        EXPECT_TRUE(waitUntil([&] { return !events.logsNow().filter(QStringLiteral("belongs to another user")).isEmpty(); }, 5000));
    }
    ASSERT_TRUE(waitUntil([&] { return events.dumpCount() == 1; }, 5000));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(QString::fromStdString(events.dumps.front().second), good);
    }
    EXPECT_EQ(events.logsNow().filter(QStringLiteral("refused the dump of client %1").arg(::getpid())).size(), refused)
        << events.logsNow().join(QLatin1Char('\n')).toStdString();
    QFile secret(outside.path() + QStringLiteral("/secret"));
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), QByteArray("prod KorvaneApp\n"));
}

// A process of another user that reaches the socket is closed at once:
// no callback, no answer.
TEST_F(CrashServerTest, PeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the test drops a child to another user";
    // A runtime folder the other user can pass through (the test's own
    // scratch folders are private).
    QTemporaryDir reachable(QStringLiteral("/tmp/crash-peer-XXXXXX"));
    ASSERT_TRUE(reachable.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(reachable.path()).constData(), 0711), 0);
    qputenv("XDG_RUNTIME_DIR", reachable.path().toUtf8());
    ASSERT_TRUE(serve());
    const std::string socketPath = server->socketPath();
    const std::string folder = socketPath.substr(0, socketPath.rfind('/'));
    // Let the other user reach the socket, as if the folder were not private.
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socketPath.c_str(), 0666), 0);
    const QString good = dumpDir.path() + QStringLiteral("/korvane_1_0123456789abcdef.dmp");
    ASSERT_TRUE(writeFile(good));
    const uid_t nobody = 65534;

    CrashRecord record = recordFor(good);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            ::_exit(11);
        record.pid = ::getpid();
        (void)!::send(fd, &record, sizeof record, MSG_NOSIGNAL);
        char answer = 0;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        ::_exit(n == 1 ? 12 : 0); // 0: closed (or reset) without an answer
    }
    int status = 0;
    ASSERT_TRUE(waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop to another user, 11: could not connect, 12: answered";
    EXPECT_TRUE(waitUntil([&] { return !events.logsNow().filter(QStringLiteral("another user")).isEmpty(); }, 5000));
    EXPECT_TRUE(events.orderNow().isEmpty()) << events.orderNow().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(events.dumpCount(), 0);
}

// The server refuses a socket folder that others may enter or that belongs
// to another user, a name that maps to no socket, and a socket another
// server answers on; a socket file left by a dead server is replaced.
TEST_F(CrashServerTest, StartRefusesUnsafeOrTakenSockets)
{
    const QString folder = runtimeDir.path() + QStringLiteral("/korvane");
    const auto fresh = [&](mode_t mode) {
        QDir(folder).removeRecursively();
        return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0
            && ::chmod(QFile::encodeName(folder).constData(), mode) == 0;
    };
    struct Case
    {
        const char *what;
        QString pipe;
        std::function<bool()> prepare;
        const char *error; // empty: starts
    };
    const Case cases[] = {
        {"a new folder", uniquePipe(), [&] { return QDir(folder).removeRecursively(); }, ""},
        {"a private folder", uniquePipe(), [&] { return fresh(0700); }, ""},
        {"a folder open to others", uniquePipe(), [&] { return fresh(0755); }, "open to others"},
        {"a folder others may write", uniquePipe(), [&] { return fresh(0733); }, "open to others"},
        {"a link in place of the folder", uniquePipe(),
         [&] {
             QDir(folder).removeRecursively();
             QDir(runtimeDir.path()).mkdir(QStringLiteral("real"));
             return QFile::link(runtimeDir.path() + QStringLiteral("/real"), folder);
         },
         "is not a folder"},
        {"an empty name", QStringLiteral("\\\\.\\pipe\\"), [&] { QFile::remove(folder); return fresh(0700); }, "names no socket"},
        {"a name too long for a socket", QStringLiteral("korvane_") + QString(120, QLatin1Char('a')), [&] { return fresh(0700); },
         "too long"},
        {"a file in the way", QStringLiteral("korvane_file"),
         [&] { return fresh(0700) && writeFile(folder + QStringLiteral("/korvane_file")); }, "no socket"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.prepare());
        auto candidate = makeServer(c.pipe);
        const bool started = candidate->start();
        if (*c.error == '\0') {
            EXPECT_TRUE(started) << candidate->errorString();
            struct stat st{};
            ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        } else {
            EXPECT_FALSE(started);
            EXPECT_NE(candidate->errorString().find(c.error), std::string::npos) << candidate->errorString();
        }
    }

    if (::geteuid() == 0) {
        ASSERT_TRUE(fresh(0700));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        auto candidate = makeServer(uniquePipe());
        EXPECT_FALSE(candidate->start());
        EXPECT_NE(candidate->errorString().find("belongs to another user"), std::string::npos) << candidate->errorString();
    }

    // A live server keeps its socket; a dead one's socket file is replaced.
    ASSERT_TRUE(fresh(0700));
    const QString shared = uniquePipe();
    {
        auto first = makeServer(shared);
        ASSERT_TRUE(first->start()) << first->errorString();
        auto second = makeServer(shared);
        EXPECT_FALSE(second->start());
        EXPECT_NE(second->errorString().find("another crash server"), std::string::npos) << second->errorString();
        EXPECT_TRUE(RawClient(first->socketPath()).connected());
    }
    {
        const std::string stale = CrashClient::socketPathForPipe(shared.toStdString());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::close(fd); // bound, never listening: what a killed server leaves
        auto candidate = makeServer(shared);
        EXPECT_TRUE(candidate->start()) << candidate->errorString();
        EXPECT_TRUE(RawClient(candidate->socketPath()).connected());
    }
}

// The program of a client, also after its file was replaced while it ran.
TEST_F(CrashServerTest, ExecutableOfAProcessWhoseFileWasReplaced)
{
    const QString copy = dumpDir.path() + QStringLiteral("/crasher-copy");
    ASSERT_TRUE(QFile::copy(kCrasher, copy));
    QProcess process;
    process.start(copy, {QStringLiteral("stay")});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return process.canReadLine() || process.bytesAvailable() > 0; }, 10000));
    const pid_t pid = static_cast<pid_t>(process.processId());
    EXPECT_EQ(QString::fromStdString(CrashServer::executableOf(pid)), QFileInfo(copy).canonicalFilePath());
    ASSERT_TRUE(QFile::remove(copy));
    EXPECT_EQ(QString::fromStdString(CrashServer::executableOf(pid)), QFileInfo(dumpDir.path()).canonicalFilePath() + QStringLiteral("/crasher-copy"));
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(CrashServer::executableOf(pid), std::string()) << "a process that has ended has no program";
}

// Dump names: the client's pattern, with a random part that differs per run.
TEST(CrashDumpNames, RandomPartDiffersAndNamesAreRecognised)
{
    struct Case
    {
        const char *name;
        bool dump;
    };
    const Case cases[] = {
        {"korvane_123_0123456789abcdef.dmp", true},
        {"korvane_1_ffffffffffffffff.dmp", true},
        {"korvane_123_0123456789ABCDEF.dmp", false},
        {"korvane_123_0123456789abcde.dmp", false},
        {"korvane__0123456789abcdef.dmp", false},
        {"korvane_12a_0123456789abcdef.dmp", false},
        {"korvane_123_0123456789abcdef.dmp.txt", false},
        {"korvane_123_0123456789abcdef", false},
        {"other_123_0123456789abcdef.dmp", false},
        {"korvane_123_012345678/abcdef.dmp", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CrashClient::isDumpFileName(c.name), c.dump) << c.name;

    QStringList names;
    for (int i = 0; i < 2; ++i) {
        QProcess crasher;
        crasher.start(kCrasher, {QStringLiteral("stay")});
        ASSERT_TRUE(crasher.waitForStarted());
        QByteArray out;
        ASSERT_TRUE(waitUntil([&] { out += crasher.readAllStandardOutput(); return out.count('\n') >= 2; }, 10000));
        crasher.closeWriteChannel();
        ASSERT_TRUE(crasher.waitForFinished(10000));
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("dump (\\S+)")).match(QString::fromUtf8(out));
        ASSERT_TRUE(m.hasMatch()) << out.constData();
        const QString name = QFileInfo(m.captured(1)).fileName();
        EXPECT_TRUE(CrashClient::isDumpFileName(name.toStdString())) << name.toStdString();
        names << name.section(QLatin1Char('_'), 2);
        EXPECT_FALSE(QFile::exists(m.captured(1))) << "nothing is written before a crash";
    }
    EXPECT_NE(names[0], names[1]);
}

namespace {

// The CPU time used by a thread of this process, found by its name. Its
// figures are read again and again from one open file (no descriptor is
// needed once the table is full).
class ThreadCpu
{
public:
    explicit ThreadCpu(const QByteArray &name)
    {
        for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
                m_stat.setFileName(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
                m_stat.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
                return;
            }
        }
    }
    bool found() const { return m_stat.isOpen(); }
    // Milliseconds; -1 when they cannot be read.
    double ms()
    {
        if (!m_stat.isOpen() || !m_stat.seek(0))
            return -1;
        const QByteArray text = m_stat.readAll();
        // Fields after the command's closing parenthesis: utime is the 12th, stime the 13th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return -1;
        return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
    }

private:
    QFile m_stat;
};

// Fills this process's descriptor table up to a lowered limit, and gives
// descriptors back one at a time.
class DescriptorFiller
{
public:
    DescriptorFiller()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit low = m_saved;
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            m_fds.push_back(fd);
        }
    }
    ~DescriptorFiller()
    {
        releaseAll();
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    bool full()
    {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            m_fds.push_back(fd);
        return fd < 0 && errno == EMFILE && !m_fds.empty();
    }
    void releaseOne()
    {
        ::close(m_fds.back());
        m_fds.pop_back();
    }
    void releaseAll()
    {
        for (int fd : m_fds)
            ::close(fd);
        m_fds.clear();
    }

private:
    rlimit m_saved{};
    std::vector<int> m_fds;
};

} // namespace

// With no descriptor left the server does not spin on its readable socket:
// the descriptor it holds in reserve takes one more client, then it waits
// longer each time before it tries again, and once descriptors are free it
// takes the waiting client, whose record gets in.
TEST_F(CrashServerTest, NoDescriptorLeftBacksOffAndTheWaitingRecordGetsIn)
{
    CrashServer::Limits limits;
    limits.recordWaitMs = 60000; // the client in the reserve stays
    limits.firstBackoffMs = 50;
    limits.maxBackoffMs = 800;
    ASSERT_TRUE(serve(limits));
    const QString good = dumpDir.path() + QStringLiteral("/korvane_1_0123456789abcdef.dmp");
    ASSERT_TRUE(writeFile(good));
    const auto logsWith = [&](const char *text) {
        return !events.logsNow().filter(QString::fromLatin1(text)).isEmpty();
    };
    const auto connects = [&] {
        std::lock_guard<std::mutex> lock(events.mutex);
        return events.connects.size();
    };

    std::unique_ptr<ThreadCpu> acceptCpu;
    ASSERT_TRUE(waitUntil([&] { acceptCpu = std::make_unique<ThreadCpu>("crash-accept"); return acceptCpu->found(); }, 5000));
    // The sanitizer build checks an object's type the first time a call
    // meets that type, through a pipe, which a full table refuses: it then
    // reports the object as having an invalid vptr. The CPU reading and a
    // client's thread (on a server of their own, gone before the table fills)
    // meet their types here.
    ASSERT_GE(acceptCpu->ms(), 0.0);
    {
        const std::unique_ptr<CrashServer> other = makeServer(uniquePipe());
        ASSERT_TRUE(other->start()) << other->errorString();
        RawClient warm(other->socketPath());
        ASSERT_TRUE(warm.connected());
        ASSERT_TRUE(waitUntil([&] { return connects() == 1; }, 10000));
    }
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        events.order.clear();
        events.connects.clear();
        events.logs.clear();
    }
    std::unique_ptr<RawClient> first, second;
    {
        DescriptorFiller filler;
        ASSERT_TRUE(filler.full());
        // The first client comes in with the reserve.
        filler.releaseOne();
        first = std::make_unique<RawClient>(server->socketPath());
        ASSERT_TRUE(first->connected());
        ASSERT_TRUE(waitUntil([&] { return connects() == 1; }, 10000)) << events.logsNow().join(QLatin1Char('\n')).toStdString();
        // The second finds none: the server backs off, up to its longest pause.
        filler.releaseOne();
        second = std::make_unique<RawClient>(server->socketPath());
        ASSERT_TRUE(second->connected());
        const CrashRecord record = recordFor(good);
        ASSERT_TRUE(second->sendBytes(&record, sizeof record));
        ASSERT_TRUE(waitUntil([&] { return logsWith("cannot accept a client (Too many open files); it tries again in 50 ms"); }, 10000))
            << events.logsNow().join(QLatin1Char('\n')).toStdString();
        const double cpuAtFirst = acceptCpu->ms();
        ASSERT_GE(cpuAtFirst, 0.0);
        ASSERT_TRUE(waitUntil([&] { return logsWith("still cannot accept a client (Too many open files); it tries again every 800 ms"); }, 10000))
            << events.logsNow().join(QLatin1Char('\n')).toStdString();
        // Five tries in about 750 ms: no spinning.
        EXPECT_LT(acceptCpu->ms() - cpuAtFirst, 200.0);
        EXPECT_EQ(connects(), 1u);
    }
    // Descriptors free again: the waiting client and its record are taken.
    ASSERT_TRUE(waitUntil([&] { return events.dumpCount() == 1; }, 10000)) << events.logsNow().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logsWith("accepts clients again"));
    EXPECT_EQ(second->answer(10000), CrashServer::kTaken);
    EXPECT_EQ(connects(), 2u);
}

// The server holds at most its number of connections; the last one is kept
// for a crashing client: a connection there that sends no record in time is
// closed, one that sends its record at once is served, and beyond it
// connections are closed at once. A record begun must come whole in time.
TEST_F(CrashServerTest, ConnectionsAreCappedWithASlotKeptForACrashingClient)
{
    CrashServer::Limits limits;
    limits.maxClients = 3;
    limits.recordWaitMs = 300;
    ASSERT_TRUE(serve(limits));
    const QString good = dumpDir.path() + QStringLiteral("/korvane_1_0123456789abcdef.dmp");
    ASSERT_TRUE(writeFile(good));
    const auto connects = [&] {
        std::lock_guard<std::mutex> lock(events.mutex);
        return int(events.connects.size());
    };

    // Two held without a time limit.
    RawClient a(server->socketPath()), b(server->socketPath());
    ASSERT_TRUE(a.connected() && b.connected());
    ASSERT_TRUE(waitUntil([&] { return connects() == 2; }, 10000));
    // The kept slot: an idle connection there is closed.
    {
        RawClient idle(server->socketPath());
        ASSERT_TRUE(idle.connected());
        EXPECT_TRUE(idle.closedWithin(10000));
        EXPECT_TRUE(waitUntil([&] { return !events.logsNow().filter(QStringLiteral("no whole record within 300 ms")).isEmpty(); }, 5000));
    }
    EXPECT_FALSE(a.closedWithin(0));
    // The kept slot again: a crashing client's record is taken.
    {
        RawClient crashing(server->socketPath());
        ASSERT_TRUE(crashing.connected());
        EXPECT_EQ(crashing.send(recordFor(good)), CrashServer::kTaken);
        // While it holds the slot, another connection is closed at once.
        ASSERT_TRUE(waitUntil([&] { return connects() == 4; }, 10000));
        RawClient beyond(server->socketPath());
        EXPECT_TRUE(beyond.closedWithin(10000));
        EXPECT_TRUE(waitUntil([&] { return !events.logsNow().filter(QStringLiteral("all 3 connections are taken")).isEmpty(); }, 5000));
    }
    ASSERT_TRUE(waitUntil([&] { return events.dumpCount() == 1; }, 5000));
    // A held client that stops half-way through a record is closed.
    const CrashRecord record = recordFor(good);
    ASSERT_TRUE(a.sendBytes(&record, sizeof record / 2));
    EXPECT_TRUE(a.closedWithin(10000));
    EXPECT_FALSE(b.closedWithin(0));
    EXPECT_EQ(events.dumpCount(), 1);
}

// A crashing client whose connection was closed (here: it idled in the kept
// slot) connects again as it crashes, and its dump is taken.
TEST_F(CrashServerTest, CrashingClientWhoseConnectionWasClosedConnectsAgain)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    CrashServer::Limits limits;
    limits.maxClients = 2;
    limits.recordWaitMs = 300;
    ASSERT_TRUE(serve(limits));
    RawClient held(server->socketPath());
    ASSERT_TRUE(held.connected());
    ASSERT_TRUE(waitUntil([&] { return events.orderNow().size() == 1; }, 10000));

    QProcess crasher;
    startCrasher(crasher, QStringLiteral("wait:null"), pipe);
    const qint64 pid = crasher.processId();
    // Its first connection lands in the kept slot and is closed.
    ASSERT_TRUE(waitUntil([&] { return events.has(QStringLiteral("exit %1").arg(pid)); }, 10000));
    crasher.write("go\n");
    ASSERT_TRUE(crasher.waitForFinished(30000));
    EXPECT_EQ(crasher.exitCode(), SIGSEGV);
    EXPECT_TRUE(crasher.readAllStandardError().contains("the crash server took it"));
    ASSERT_TRUE(waitUntil([&] { return events.dumpCount() == 1; }, 10000));
    const QStringList order = events.orderNow();
    EXPECT_EQ(order.mid(1, 4), (QStringList{QStringLiteral("connect %1").arg(pid), QStringLiteral("exit %1").arg(pid),
                                         QStringLiteral("connect %1").arg(pid), QStringLiteral("dump %1").arg(pid)}))
        << order.join(QLatin1Char(',')).toStdString();
}

// When no thread can be started for a client, that client is closed and the
// server goes on serving (its socket stays).
TEST_F(CrashServerTest, ClientWithoutAThreadIsRefusedAndTheServerGoesOn)
{
    ASSERT_TRUE(serve());
    const QString good = dumpDir.path() + QStringLiteral("/korvane_1_0123456789abcdef.dmp");
    ASSERT_TRUE(writeFile(good));
    pthread_attr_t saved;
    ASSERT_EQ(::pthread_getattr_default_np(&saved), 0);
    size_t savedStack = 0;
    ASSERT_EQ(::pthread_attr_getstacksize(&saved, &savedStack), 0);
    {
        // Stacks larger than any address space: no thread can start.
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        ::pthread_attr_setstacksize(&huge, size_t(1) << 46);
        ASSERT_EQ(::pthread_setattr_default_np(&huge), 0);
        ::pthread_attr_destroy(&huge);
        RawClient refused(server->socketPath());
        ASSERT_TRUE(refused.connected());
        const bool closed = refused.closedWithin(10000);
        const bool logged = waitUntil([&] { return !events.logsNow().filter(QStringLiteral("no thread could be started")).isEmpty(); }, 5000);
        ::pthread_setattr_default_np(&saved);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(logged) << events.logsNow().join(QLatin1Char('\n')).toStdString();
    }
    ::pthread_attr_destroy(&saved);
    EXPECT_TRUE(events.orderNow().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(server->socketPath())));
    RawClient served(server->socketPath());
    ASSERT_TRUE(served.connected());
    EXPECT_EQ(served.send(recordFor(good)), CrashServer::kTaken);
    EXPECT_TRUE(waitUntil([&] { return events.dumpCount() == 1; }, 5000));
}
