#include "ClientHttpServer.h"

#include "WaitUntil.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using tallmark::test::waitUntil;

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
    const QByteArray notAllowed = emptyReply("HTTP/1.1 405 Method Not Allowed", "Allow: GET, POST, PUT, OPTIONS\r\n");
    const QList<Case> cases = {
        {"GET", "GET /korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n", successReply()},
        {"query", "GET /korvane/client_info?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", successReply()},
        {"POST with body", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", successReply()},
        {"POST without body", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", successReply()},
        {"trailing slash", "GET /korvane/client_info/ HTTP/1.1\r\nHost: x\r\n\r\n", notFound},
        {"other case", "GET /Korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n", notFound},
        {"unknown", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", notFound},
        {"PUT", "PUT /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", successReply()},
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

namespace {

// An endpoint started on a free port of its own.
struct RunningEndpoint
{
    RunningEndpoint() : ports(freePorts(1)), env(ports) { started = server.start(); }
    quint16 port() const { return ports[0]; }
    QList<quint16> ports;
    ScopedPorts env;
    ClientHttpServer server;
    bool started = false;
};

} // namespace

// Every form of request a client may send gets a whole answer with a status:
// "OPTIONS *" and absolute addresses (both valid HTTP/1.1), a path holding an
// escaped NUL (refused, never cut short to the route), chunked bodies, every
// method the cross-origin answer names.
TEST(ClientHttpServer, AnswersEveryFormOfRequestWithAStatus)
{
    RunningEndpoint endpoint;
    ASSERT_TRUE(endpoint.started);
    const quint16 port = endpoint.port();
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    const QByteArray badRequest = emptyReply("HTTP/1.1 400 Bad Request");
    const QByteArray notFound = emptyReply("HTTP/1.1 404 handler not found");
    struct Case
    {
        const char *name;
        QByteArray request;
        QByteArray expected;
    };
    const QList<Case> cases = {
        {"absolute address", "GET http://" + host + "/korvane/client_info HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         successReply()},
        {"absolute address, upper-case scheme, query", "GET HTTP://localhost/korvane/client_info?a=1 HTTP/1.1\r\nHost: x\r\n\r\n",
         successReply()},
        {"absolute address of another path", "GET http://" + host + "/nothing HTTP/1.1\r\nHost: x\r\n\r\n", notFound},
        {"absolute address without a host", "GET http:///korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n", badRequest},
        {"escaped NUL before a suffix", "GET /korvane/client_info%00.html HTTP/1.1\r\nHost: x\r\n\r\n", badRequest},
        {"escaped NUL at the end", "GET /korvane/client_info%00 HTTP/1.1\r\nHost: x\r\n\r\n", badRequest},
        {"broken escape", "GET /korvane/client_info%zz HTTP/1.1\r\nHost: x\r\n\r\n", badRequest},
        {"escaped underscore", "GET /korvane/client%5Finfo HTTP/1.1\r\nHost: x\r\n\r\n", successReply()},
        {"star for GET", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", badRequest},
        {"relative path", "GET korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n", badRequest},
        {"no version", "GET /korvane/client_info\r\nHost: x\r\n\r\n", badRequest},
        {"other version", "GET /korvane/client_info HTTP/2.0\r\nHost: x\r\n\r\n",
         emptyReply("HTTP/1.1 505 HTTP Version Not Supported")},
        {"HTTP/1.0", "GET /korvane/client_info HTTP/1.0\r\n\r\n", successReply()},
        {"bare line ends", "GET /korvane/client_info HTTP/1.1\nHost: x\n\n", successReply()},
        {"folded header", "GET /korvane/client_info HTTP/1.1\r\nHost: x\r\n y\r\n\r\n", badRequest},
        {"chunked body", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "5;ext=1\r\nhello\r\n0\r\n\r\n",
         successReply()},
        {"chunked body above the limit", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "4001\r\n" + QByteArray(0x4001, 'b') + "\r\n0\r\n\r\n",
         emptyReply("HTTP/1.1 413 Payload Too Large")},
        {"bad chunk size", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         badRequest},
        {"length and coding", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         badRequest},
        {"two lengths", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         badRequest},
        {"bad length", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", badRequest},
        {"other coding", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
         emptyReply("HTTP/1.1 501 Not Implemented")},
        {"continue expected", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello",
         "HTTP/1.1 100 Continue\r\n\r\n" + successReply()},
        {"other expectation", "GET /korvane/client_info HTTP/1.1\r\nHost: x\r\nExpect: x\r\n\r\n",
         emptyReply("HTTP/1.1 417 Expectation Failed")},
        {"head too large", "GET /korvane/client_info HTTP/1.1\r\nHost: x\r\nX: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n",
         emptyReply("HTTP/1.1 431 Request Header Fields Too Large")},
        {"empty lines first", "\r\n\r\nGET /korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n", successReply()},
        // Control characters where a reader could take them for the end of
        // a line or a text, and codings a version does not have: refused.
        {"NUL in a field value", "GET /korvane/client_info HTTP/1.1\r\nHost: x" + QByteArray(1, '\0') + "y\r\n\r\n",
         badRequest},
        {"bare CR in a field value", "GET /korvane/client_info HTTP/1.1\r\nHost: x\rContent-Length: 5\r\n\r\n",
         badRequest},
        {"tab in a field value", "GET /korvane/client_info HTTP/1.1\r\nHost: x\r\nX-A: a\tb\r\n\r\n", successReply()},
        {"bare CR in a chunk-size line", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "3\rXX\r\nabc\r\n0\r\n\r\n",
         badRequest},
        {"bare CR in a trailer", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "3\r\nabc\r\n0\r\nX: a\rb\r\n\r\n",
         badRequest},
        {"chunked on HTTP/1.0", "POST /korvane/client_info HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "5\r\nhello\r\n0\r\n\r\n",
         badRequest},
    };
    for (const Case &c : cases)
        EXPECT_EQ(exchange(port, c.request), c.expected) << c.name;

    const QByteArray star = exchange(port, "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(star.startsWith("HTTP/1.1 200 OK\r\n")) << star.constData();
    EXPECT_TRUE(star.contains(kCors + "\r\n")) << star.constData();

    // Each method the cross-origin answer allows is answered.
    const QByteArray allowed = kCors.mid(kCors.indexOf("Methods:") + 8);
    for (const QByteArray &method : allowed.split(','))
        EXPECT_EQ(exchange(port, method + " /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"),
                  successReply())
            << method.constData();
}

namespace {

// A peer that holds a connection: silent, or sending a POST head and then
// its body a byte at a time (under the body limit, above it, or chunked).
// A sending peer goes on sending after the endpoint's answer and end of
// sending, until the endpoint closes the connection.
struct SlowPeer
{
    enum Kind { Idle, Under, Above, Chunked };
    Kind kind = Idle;
    int fd = -1;
    QByteArray answer;
    QElapsedTimer since; // from the connection
    qint64 answeredAfterMs = -1; // the endpoint ended its sending
    qint64 closedAfterMs = -1;   // the endpoint closed the connection
    int sent = 0;

    void open(quint16 port)
    {
        fd = rawConnect(port);
        answer.clear();
        sent = 0;
        answeredAfterMs = closedAfterMs = -1;
        since.start();
        if (fd < 0)
            return;
        QByteArray head;
        if (kind == Under || kind == Above)
            head = "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: "
                + QByteArray(kind == Under ? "10000" : "20000") + "\r\n\r\n";
        else if (kind == Chunked)
            head = "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
        ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
    }
    bool answered() const { return answeredAfterMs >= 0; }
    void close()
    {
        closedAfterMs = since.elapsed();
        ::close(fd);
        fd = -1;
    }
    // The next byte of the body; true when the endpoint has closed the
    // connection.
    bool trickle()
    {
        if (fd < 0 || kind == Idle)
            return false;
        static const char chunk[] = "1\r\nb\r\n";
        const char byte = kind == Chunked ? chunk[sent % (sizeof chunk - 1)] : 'b';
        const ssize_t n = ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == 1)
            ++sent;
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            close();
            return true;
        }
        return false;
    }
    // Reads what came; true when the endpoint has closed the connection (a
    // silent peer takes the end of sending for it).
    bool readClosed()
    {
        char b[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
            if (n > 0) {
                answer.append(b, int(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return false;
            if (n == 0 && kind != Idle && !answered()) {
                answeredAfterMs = since.elapsed();
                return false;
            }
            close();
            return true;
        }
    }
};

// One round over the peers: waits up to roundMs for anything to read (the
// pace of the trickle), reads it, then sends each sending peer its next
// byte. Answers the peers whose connection the endpoint closed in this
// round.
std::vector<SlowPeer *> peerRound(std::vector<SlowPeer> &peers, int roundMs)
{
    std::vector<pollfd> fds;
    std::vector<SlowPeer *> open;
    for (SlowPeer &p : peers)
        if (p.fd >= 0) {
            // After the end of sending only an error or a hang-up is news.
            fds.push_back({p.fd, short(p.answered() ? 0 : POLLIN), 0});
            open.push_back(&p);
        }
    std::vector<SlowPeer *> closed;
    if (::poll(fds.data(), fds.size(), roundMs) > 0)
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            if (open[i]->answered()) {
                open[i]->close();
                closed.push_back(open[i]);
            } else if (open[i]->readClosed()) {
                closed.push_back(open[i]);
            }
        }
    for (SlowPeer *p : open)
        if (p->fd >= 0 && p->trickle())
            closed.push_back(p);
    return closed;
}

// Peers that keep connections open on their own thread: each one the
// endpoint closes is opened again at once, as a peer that keeps trying does.
class SlowPeers
{
public:
    SlowPeers(quint16 port, const std::vector<SlowPeer::Kind> &kinds) : m_port(port)
    {
        for (SlowPeer::Kind kind : kinds) {
            SlowPeer p;
            p.kind = kind;
            m_peers.push_back(p);
        }
        for (SlowPeer &p : m_peers)
            p.open(m_port);
        m_thread = std::thread([this] {
            while (!m_stop)
                for (SlowPeer *p : peerRound(m_peers, 50)) {
                    p->open(m_port);
                    ++m_reopened;
                }
        });
    }
    ~SlowPeers()
    {
        m_stop = true;
        m_thread.join();
        for (SlowPeer &p : m_peers)
            if (p.fd >= 0)
                ::close(p.fd);
    }
    int reopened() const { return m_reopened; }

private:
    quint16 m_port;
    std::vector<SlowPeer> m_peers;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reopened{0};
    std::thread m_thread;
};

// A whole exchange on a raw socket, with the time it took.
QByteArray timedExchange(quint16 port, const QByteArray &request, int deadlineMs, qint64 *tookMs)
{
    QElapsedTimer clock;
    clock.start();
    const int fd = rawConnect(port);
    QByteArray answer;
    if (fd < 0)
        return "no connection";
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char b[4096];
    while (clock.elapsed() < deadlineMs && ::poll(&p, 1, int(deadlineMs - clock.elapsed())) > 0) {
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0)
            break;
        answer.append(b, int(n));
    }
    *tookMs = clock.elapsed();
    ::close(fd);
    return answer;
}

} // namespace

// Peers that send a head and then trickle the body (under the limit, or
// chunked) are answered 408 and let go once their time for the whole
// request is up, however steadily they send; one whose declared body is
// above the limit is answered 413 at once and let go after a short drain.
TEST(ClientHttpServer, BoundsTheWholeRequestAndTheDrainAfterARefusalInTime)
{
    RunningEndpoint endpoint;
    ASSERT_TRUE(endpoint.started);
    std::vector<SlowPeer> peers(3);
    peers[0].kind = SlowPeer::Under;
    peers[1].kind = SlowPeer::Chunked;
    peers[2].kind = SlowPeer::Above;
    for (SlowPeer &p : peers) {
        p.open(endpoint.port());
        ASSERT_GE(p.fd, 0);
    }
    // Generous for a loaded machine; without a bound the peers are held for
    // as long as they send.
    const int boundMs = BasicHttp::kRequestTimeoutMs + BasicHttp::kDrainMs + 5000;
    QElapsedTimer clock;
    clock.start();
    int closed = 0;
    while (closed < 3 && clock.elapsed() < boundMs)
        closed += int(peerRound(peers, 50).size());
    for (SlowPeer &p : peers)
        std::printf("slow peer of kind %d: answered after %lld ms, closed after %lld ms, %d bytes sent\n", int(p.kind),
                    static_cast<long long>(p.answeredAfterMs), static_cast<long long>(p.closedAfterMs), p.sent);
    ASSERT_EQ(closed, 3) << "peers still held after " << boundMs << " ms";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(peers[i].answer, emptyReply("HTTP/1.1 408 Request Timeout")) << i;
        EXPECT_GE(peers[i].answeredAfterMs, BasicHttp::kRequestTimeoutMs - 100) << "not before its time";
        EXPECT_GT(peers[i].sent, 10) << "the peer kept sending";
    }
    EXPECT_EQ(peers[2].answer, emptyReply("HTTP/1.1 413 Payload Too Large"));
    EXPECT_LT(peers[2].answeredAfterMs, BasicHttp::kRequestTimeoutMs) << "refused at once";
    EXPECT_GE(peers[2].closedAfterMs - peers[2].answeredAfterMs, BasicHttp::kDrainMs - 100) << "drained a while";
    EXPECT_GT(peers[2].sent, 5) << "the peer kept sending after the refusal";
}

// Sixty idle peers and fifty-five that trickle request bodies hold
// connections open (each one let go is opened again at once): the route
// still answers every request within a second, also while the held
// connections time out and come back.
TEST(ClientHttpServer, AnswersWithinASecondWhileSixtyIdleAndFiftyFiveTricklingPeersHoldConnections)
{
    RunningEndpoint endpoint;
    ASSERT_TRUE(endpoint.started);
    const quint16 port = endpoint.port();
    std::vector<SlowPeer::Kind> kinds(60, SlowPeer::Idle);
    for (int i = 0; i < 55; ++i)
        kinds.push_back(i % 3 == 0 ? SlowPeer::Under : i % 3 == 1 ? SlowPeer::Above : SlowPeer::Chunked);
    SlowPeers peers(port, kinds);

    std::vector<qint64> times;
    for (int i = 0; i < 12; ++i) {
        // The later requests come while held connections are let go and
        // opened again.
        if (i >= 2) {
            ASSERT_TRUE(waitUntil([&] { return peers.reopened() >= 25 * (i - 1); }, 30000))
                << "the peers' connections are not let go";
        }
        qint64 took = 0;
        const QByteArray answer = timedExchange(port, "GET /korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n", 5000, &took);
        times.push_back(took);
        EXPECT_EQ(answer, successReply()) << "request " << i;
        EXPECT_LT(took, 1000) << "request " << i;
    }
    std::sort(times.begin(), times.end());
    std::printf("client_info under 60 idle and 55 trickling peers (%d reconnections): min %lld ms, median %lld ms, "
                "max %lld ms over %zu requests\n",
                peers.reopened(), static_cast<long long>(times.front()),
                static_cast<long long>(times[times.size() / 2]), static_cast<long long>(times.back()), times.size());
}
