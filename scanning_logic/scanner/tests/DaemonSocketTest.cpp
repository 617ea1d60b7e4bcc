// Our scan daemon (Tolvrith) on its two sockets, met by raw peers: any
// method id a request carries is answered and ends nothing, and a storm of
// connections on the first socket that never speak does not keep the real
// client out.
#include "FakeDaemon.h"
#include "WaitUntil.h"

#include "os/PipeWire.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <climits>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace wire = platform::pipewire;
using tallmark::test::waitUntil;

// Connects to a socket, trying again while its queue is full, until the
// deadline; -1 when it did not get through.
int connectWithin(const std::string &path, int deadlineMs)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < deadlineMs) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        ::close(fd);
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 1); // the queue is full: a moment, then again
    }
    return -1;
}

constexpr int32_t kClientReg = 1;
constexpr int32_t kGetCurrentState = 13;

// The daemon in a process of its own, with a folder as its scanner.
class DaemonProcess
{
public:
    DaemonProcess()
    {
        name_ = pm::test::newConnectionName();
        QJsonObject config{{"source", dir_.path()}, {"idleExitMs", 20000}};
        const QString configPath = dir_.filePath(QStringLiteral("tolvrith.json"));
        QFile f(configPath);
        if (f.open(QIODevice::WriteOnly))
            f.write(QJsonDocument(config).toJson());
        f.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVRITH_CONFIG"), configPath);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QStringLiteral(TALLMARK_BIN_DIR "/Tolvrith"), {name_});
    }
    ~DaemonProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    std::string path(const char *which) const
    {
        return wire::pipePath(("//./pipe/" + name_ + QLatin1String(which)).toStdString());
    }
    // Waits until both sockets are there.
    bool ready()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            if (::access(path("client_server").c_str(), F_OK) == 0 && ::access(path("server_client").c_str(), F_OK) == 0)
                return true;
            if (process_.state() == QProcess::NotRunning || process_.waitForFinished(20))
                return false;
        }
        return false;
    }
    bool running() const { return process_.state() == QProcess::Running; }

private:
    QTemporaryDir dir_;
    QString name_;
    QProcess process_;
};

// The client's end: the request socket, then the answer socket.
struct Client
{
    int out = -1, in = -1;
    ~Client()
    {
        for (int fd : {out, in})
            if (fd >= 0)
                ::close(fd);
    }
    bool connect(const DaemonProcess &d, int deadlineMs = 5000)
    {
        out = connectWithin(d.path("client_server"), deadlineMs);
        in = connectWithin(d.path("server_client"), deadlineMs);
        return out >= 0 && in >= 0;
    }
    bool send(int32_t id, int32_t method, const unsigned char *payload = nullptr)
    {
        wire::Record r = pm::test::FakeDaemon::record(id, method);
        if (payload)
            std::copy(payload, payload + wire::kPayloadSize, r.payload());
        return wire::writeMessage(out, wire::kRequest, r);
    }
    // The response to request id within the deadline; the daemon's own
    // notices on the way are passed over.
    bool answer(int32_t id, wire::Record *r, int deadlineMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            pollfd p{in, POLLIN, 0};
            const int left = int(deadlineMs - t.elapsed());
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                return false;
            unsigned char word[4];
            if (!wire::readExact(in, word, 4) || !wire::readExact(in, r->bytes.data(), r->bytes.size()))
                return false;
            if (wire::getInt32(word) == wire::kResponse && r->requestId() == id)
                return true;
        }
    }
};

TEST(DaemonSockets, AnyMethodIdIsAnsweredAndEndsNothing)
{
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ready());
    Client client;
    ASSERT_TRUE(client.connect(daemon));
    ASSERT_TRUE(client.send(1, kClientReg));
    wire::Record r;
    ASSERT_TRUE(client.answer(1, &r));

    // Ids no fault script names, -1 among them, and random payloads: each
    // gets its empty answer, and the daemon stays. (Methods that change the
    // daemon's state, start a scan or open its settings are not sent.)
    const std::vector<int32_t> edges = {-1, 0, INT_MIN, INT_MAX, -2, 2, 7, 12, 14, 17, 99, 1000};
    std::mt19937 random(38);
    int32_t id = 1;
    for (int i = 0; i < 2000; ++i) {
        int32_t method = i < int(edges.size()) ? edges[size_t(i)] : int32_t(random());
        if (method >= 1 && method <= 16 && method != kGetCurrentState && method != 6 && method != 8)
            method = -method;
        unsigned char payload[wire::kPayloadSize];
        for (unsigned char &b : payload)
            b = static_cast<unsigned char>(random());
        ++id;
        ASSERT_TRUE(client.send(id, method, i % 2 ? payload : nullptr)) << "method " << method;
        ASSERT_TRUE(client.answer(id, &r)) << "no answer to method " << method;
        EXPECT_EQ(r.methodId(), method);
    }
    EXPECT_TRUE(daemon.running());
    ASSERT_TRUE(client.send(++id, kGetCurrentState));
    ASSERT_TRUE(client.answer(id, &r));
    EXPECT_EQ(r.methodId(), kGetCurrentState);
}

// Connections on one socket that never send a byte, opened as fast as the
// daemon takes them and held; the oldest go when too many are open here.
class Storm
{
public:
    explicit Storm(std::string path)
        : thread_([this, path] {
            std::vector<int> held;
            while (!stop_) {
                const int fd = connectWithin(path, 100);
                if (fd >= 0) {
                    held.push_back(fd);
                    ++opened_;
                }
                if (held.size() > 200) {
                    ::close(held.front());
                    held.erase(held.begin());
                }
            }
            for (int fd : held)
                ::close(fd);
        })
    {
    }
    ~Storm() { end(); }
    int opened() const { return opened_; }
    void end()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    std::thread thread_;
};

// The client's registration while a storm goes on, the client waiting after
// connecting until the storm has opened `lateBy` more connections: true when
// it is answered within 3 s.
void registerInAStorm(int lateBy)
{
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ready());
    Storm storm(daemon.path("client_server"));
    ASSERT_TRUE(waitUntil([&] { return storm.opened() >= 40; }, 20000))
        << "only " << storm.opened() << " connections got through";

    Client client;
    QElapsedTimer t;
    t.start();
    bool connected = client.connect(daemon, 3000);
    if (connected && lateBy > 0) {
        const int from = storm.opened();
        connected = waitUntil([&] { return storm.opened() >= from + lateBy; }, 20000);
    }
    connected = connected && client.send(1, kClientReg);
    wire::Record r;
    const bool answered = connected && client.answer(1, &r, 3000);
    const qint64 took = t.elapsed();
    storm.end();
    EXPECT_TRUE(answered) << "the client was not served within 3 s (" << took << " ms)";
    if (answered) {
        EXPECT_EQ(r.methodId(), kClientReg);
        ASSERT_TRUE(client.send(2, kGetCurrentState));
        EXPECT_TRUE(client.answer(2, &r));
    }
}

TEST(DaemonSockets, AStormOfSilentConnectionsOnTheFirstSocketDoesNotKeepTheClientOut)
{
    registerInAStorm(0);
}

// Between connecting and its first request the client may be held up (a
// busy machine) while the storm goes on: many more silent connections than
// the daemon keeps waiting come after its own, and still it is served.
TEST(DaemonSockets, AClientHeldUpBetweenConnectingAndSpeakingInAStormIsServed)
{
    registerInAStorm(300);
}

} // namespace
