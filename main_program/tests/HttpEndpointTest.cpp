#include "ClientHttpServer.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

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

QByteArray successReply()
{
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + kCors + "\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(kJson.size()) + "\r\n\r\n" + kJson + "\r\n";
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
    const QByteArray notFound = "HTTP/1.1 404 handler not found\r\n";
    const QList<Case> cases = {
        {"GET", "GET /korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n", successReply()},
        {"query", "GET /korvane/client_info?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", successReply()},
        {"POST with body", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", successReply()},
        {"POST without body", "POST /korvane/client_info HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", successReply()},
        {"trailing slash", "GET /korvane/client_info/ HTTP/1.1\r\nHost: x\r\n\r\n", notFound},
        {"other case", "GET /Korvane/client_info HTTP/1.1\r\nHost: x\r\n\r\n", notFound},
        {"unknown", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", notFound},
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
