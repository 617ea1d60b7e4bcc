#include "ClientHttpServer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex g_trickleMutex;
std::condition_variable g_trickleWake;

// Picks free loopback ports for the endpoint's list.
QList<quint16> freePorts(int count)
{
    QList<quint16> ports;
    QList<QTcpServer *> holders;
    for (int i = 0; i < count; ++i) {
        auto *s = new QTcpServer;
        s->listen(QHostAddress::LocalHost, 0);
        ports << s->serverPort();
        holders << s;
    }
    qDeleteAll(holders);
    return ports;
}

QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer;
}

class ScopedPorts
{
public:
    explicit ScopedPorts(const QList<quint16> &ports)
    {
        QStringList list;
        for (quint16 p : ports)
            list << QString::number(p);
        qputenv("TALLMARK_HTTP_PORTS", list.join(QLatin1Char(',')).toLatin1());
    }
    ~ScopedPorts() { qunsetenv("TALLMARK_HTTP_PORTS"); }
};

const QByteArray kCors = "Access-Control-Allow-Origin:*\r\n"
                         "Access-Control-Allow-Headers:x-requested-with,content-type\r\n"
                         "Access-Control-Allow-Methods:GET,POST,PUT,POST";
const QByteArray kJson = R"({"success":true,"msg":"success","result":{"product_name":"zaruzuzozadozu","version":"1.2.3"}})";

// Exactly Content-Length bytes follow the blank line, nothing more.
QByteArray successReply()
{
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + kCors + "\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(kJson.size()) + "\r\n\r\n" + kJson;
}

// A whole reply without a body.
QByteArray emptyReply(const QByteArray &statusLine, const QByteArray &headers = QByteArray())
{
    return statusLine + "\r\nConnection: close\r\nAccess-Control-Allow-Origin:*\r\n" + headers
        + "Content-Length: 0\r\n\r\n";
}

} // namespace

TEST(ClientHttpServer, TakesTheNextPortWhenOneIsHeld)
{
    const QList<quint16> ports = freePorts(3);
    QTcpServer held;
    ASSERT_TRUE(held.listen(QHostAddress::LocalHost, ports[0]));
    ScopedPorts env(ports);
    ClientHttpServer server;
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.port(), ports[1]);
    EXPECT_FALSE(server.start()) << "a second start while running";
    EXPECT_EQ(exchange(ports[1], "GET /korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n"), successReply());
}

TEST(ClientHttpServer, FailsWhenEveryPortIsHeld)
{
    const QList<quint16> ports = freePorts(2);
    QTcpServer a, b;
    ASSERT_TRUE(a.listen(QHostAddress::LocalHost, ports[0]));
    ASSERT_TRUE(b.listen(QHostAddress::LocalHost, ports[1]));
    ScopedPorts env(ports);
    ClientHttpServer server;
    EXPECT_FALSE(server.start());
    EXPECT_EQ(server.port(), 0u);
}

TEST(ClientHttpServer, ExactBytes)
{
    const QList<quint16> ports = freePorts(1);
    ScopedPorts env(ports);
    ClientHttpServer server;
    ASSERT_TRUE(server.start());
    const quint16 port = ports[0];
    struct Case
    {
        const char *name;
        QByteArray request;
        QByteArray expected;
    };
    const QByteArray notFound = emptyReply("HTTP/1.1 404 handler not found");
    const QByteArray notAllowed = emptyReply("HTTP/1.1 405 Method Not Allowed", "Allow: GET, POST, OPTIONS\r\n");
    const QList<Case> cases = {
        {"GET", "GET /korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n", successReply()},
        {"query", "GET /korvane/client_info?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", successReply()},
        {"POST with body", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", successReply()},
        {"POST without body", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", successReply()},
        {"trailing slash", "GET /korvane/client_info/ HTTP/1.1\r\nHost: x\r\n\r\n", notFound},
        {"other case", "GET /Korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n", notFound},
        {"unknown", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", notFound},
        {"PUT", "PUT /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", notAllowed},
        {"DELETE", "DELETE /korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n", notAllowed},
        {"PATCH", "PATCH /korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n", notAllowed},
        {"DELETE elsewhere", "DELETE /nothing HTTP/1.1\r\nHost: x\r\n\r\n", notFound},
        {"body above the limit, declared", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n",
         emptyReply("HTTP/1.1 413 Payload Too Large")},
        {"body above the limit, sent", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\n\r\n"
                                           + QByteArray(20000, 'b'),
         emptyReply("HTTP/1.1 413 Payload Too Large")},
        {"body at the limit", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 16384\r\n\r\n"
                                  + QByteArray(16384, 'b'),
         successReply()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(exchange(port, c.request), c.expected) << c.name;

    // A method in lower case is no OPTIONS request.
    EXPECT_FALSE(exchange(port, "options /anything HTTP/1.1\r\nHost: x\r\n\r\n").startsWith("HTTP/1.1 200 OK\r\nContent-Length: 0"));

    for (const char *path : {"/korvane/client_info", "/anything/else"}) {
        const QByteArray answer = exchange(port, QByteArray("OPTIONS ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << path;
        EXPECT_TRUE(answer.contains(kCors + "\r\n")) << path;
        EXPECT_TRUE(answer.contains("Content-Length: 0\r\n")) << path;
        EXPECT_TRUE(answer.endsWith("\r\n\r\n")) << "empty body";
    }
}

TEST(ClientHttpServer, ListensOnLoopbackOnly)
{
    const QList<quint16> ports = freePorts(1);
    ScopedPorts env(ports);
    ClientHttpServer server;
    ASSERT_TRUE(server.start());
    // Another address of this machine may bind the same port: nothing else holds it.
    QTcpServer other;
    const bool anyFree = other.listen(QHostAddress(QStringLiteral("127.0.0.2")), ports[0]);
    EXPECT_TRUE(anyFree) << "the endpoint holds 127.0.0.1 only";
}

namespace {

// A raw connection to the endpoint, for peers that send slowly or not at all.
int rawConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the server closed the connection before the deadline.
bool closedByServer(int fd, int deadlineMs)
{
    pollfd p{fd, POLLIN, 0};
    char b[64];
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < deadlineMs) {
        if (::poll(&p, 1, int(deadlineMs - t.elapsed())) <= 0)
            return false;
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

} // namespace

// Forty peers trickle their headers a byte at a time and two stay silent:
// the endpoint still answers a whole request at once, and drops the silent
// ones after its short time-out.
TEST(ClientHttpServer, AnswersWithinASecondWhileSlowAndSilentPeersHoldConnections)
{
    const QList<quint16> ports = freePorts(1);
    ScopedPorts env(ports);
    ClientHttpServer server;
    ASSERT_TRUE(server.start());
    const quint16 port = ports[0];

    std::vector<int> slow, silent;
    for (int i = 0; i < 40; ++i)
        slow.push_back(rawConnect(port));
    for (int i = 0; i < 2; ++i)
        silent.push_back(rawConnect(port));
    for (int fd : slow)
        ASSERT_GE(fd, 0);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const char line[] = "GET /korvane/client_info HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
        for (size_t at = 0; at < sizeof line - 1 && !done; ++at) {
            for (int fd : slow)
                ::send(fd, line + at, 1, MSG_NOSIGNAL);
            std::unique_lock<std::mutex> lock(g_trickleMutex);
            g_trickleWake.wait_for(lock, std::chrono::milliseconds(50), [&] { return done.load(); });
        }
    });

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write("GET /korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (!answer.endsWith(kJson) && clock.elapsed() < 1000 && socket.waitForReadyRead(int(1000 - clock.elapsed())))
        answer += socket.readAll();
    EXPECT_EQ(answer, successReply()) << "no whole answer within a second";

    // The silent peers are dropped after the endpoint's request time-out.
    for (int fd : silent)
        EXPECT_TRUE(closedByServer(fd, BasicHttp::kRequestTimeoutMs + 3000));
    {
        std::lock_guard<std::mutex> lock(g_trickleMutex);
        done = true;
    }
    g_trickleWake.notify_all();
    trickle.join();
    for (int fd : slow)
        ::close(fd);
    for (int fd : silent)
        ::close(fd);
}
