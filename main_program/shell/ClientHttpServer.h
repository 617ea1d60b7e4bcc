#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One connection of the endpoint, as a route's handler sees it: something
// to answer with BasicHttp::sendResponse.
struct HttpConnection;

// The thin layer over the endpoint's sockets: one listening port on
// 127.0.0.1, a class-wide table of exact, case-sensitive routes, and the
// answers of the endpoint itself: the cross-origin answer to OPTIONS on any
// path (also "*"), 404 for unknown paths, 405 for methods other than GET,
// POST and PUT, 413 for a body above a few kilobytes (never read), 400 for a
// request that cannot be read (a path holding an escaped NUL among them).
//
// All connections are served by whoever calls poll, one thread: each is a
// state in that loop, never a thread of its own, so idle or slow peers hold
// nothing but their socket. The whole of a request (head and body) must
// arrive within a short time of its connection being accepted; after the
// answer the peer's further bytes are read and dropped for a short while
// only (so that the answer is not lost to a reset), then the connection
// closes. When too many connections are open the oldest one still sending
// its request gives way to a new one.
class BasicHttp
{
public:
    // How long a peer may take to send its whole request, and to take the
    // answer.
    static constexpr int kRequestTimeoutMs = 2000;
    // How long, and how much, of what a peer sends after its answer is read
    // and dropped before the connection closes.
    static constexpr int kDrainMs = 1000;
    static constexpr long long kMaxDrainBytes = 1024 * 1024;
    // The largest request body taken (the route needs none), and the
    // largest request head.
    static constexpr long long kMaxBodyBytes = 16 * 1024;
    static constexpr long long kMaxHeadBytes = 16 * 1024;
    // Connections open at once.
    static constexpr int kMaxConnections = 256;

    using Handler = std::function<void(HttpConnection *conn, const std::string &query, const std::string &body)>;

    BasicHttp();
    virtual ~BasicHttp();

    void setPort(unsigned port);
    const char *portText() const { return m_portText; }
    // Listens on 127.0.0.1 at the port. False when the port cannot be bound.
    bool start();
    // Closes the listener and every connection.
    void stop();
    // Serves the connections for up to the time: accepts, reads, answers
    // and closes what is due, returning once nothing more happened in it
    // (at once when no port is bound).
    void poll(int milliseconds);

    static void addHandler(const std::string &path, Handler handler);
    static void sendResponse(HttpConnection *conn, const std::string &body, const char *contentType);

    static const char *corsHeaders();

private:
    void accept();
    // Reads what the peer sent and answers once its request is complete.
    void receive(HttpConnection &conn);
    // Parses what was read; puts the answer out once there is one.
    void advance(HttpConnection &conn);
    void answerRequest(HttpConnection &conn);
    // The answer is complete: it goes out, then the connection drains.
    static void startWriting(HttpConnection &conn);
    void flush(HttpConnection &conn);
    void drain(HttpConnection &conn);
    // The connection's time is up in its present state.
    void expire(HttpConnection &conn);
    // Makes room for one more connection; false when none is open.
    bool evictOne();
    void closeConnection(HttpConnection &conn);
    // A whole reply without a body: status line, headers, blank line.
    static void sendStatus(HttpConnection &conn, int status, const char *reason, const char *extraHeaders = nullptr);
    static void reply(HttpConnection &conn, int status, const char *reason, const char *extraHeaders = nullptr);

    char m_portText[11];
    int m_listener = -1;
    // Milliseconds of the steady clock until which no connection is
    // accepted (the file-descriptor limit was met).
    long long m_acceptPausedUntil = 0;
    unsigned long long m_accepted = 0;
    int m_open = 0;
    std::vector<std::unique_ptr<HttpConnection>> m_connections;
};

// The local endpoint by which a web page of the platform learns that the
// client is installed: "/korvane/client_info" on the first free port of the
// list. start() blocks until a port was tried; the service thread then
// polls the endpoint until the destructor stops it.
class ClientHttpServer
{
public:
    static constexpr const char *kRoute = "/korvane/client_info";
    // The longest single poll of the endpoint; a stop is seen between polls.
    static constexpr int kPollMs = 100;

    ClientHttpServer();
    ~ClientHttpServer();

    bool start();
    // The bound port, 0 when none.
    unsigned port() const;

    // 8980, 2380, 3280, 2480, 4280, unless TALLMARK_HTTP_PORTS lists others
    // (comma-separated; for tests).
    static std::vector<unsigned> portList();
    static std::string clientInfoJson();

private:
    void run();

    BasicHttp *m_http = nullptr;
    bool m_bound = false;
    bool m_started = false;
    bool m_stopRequested = false;
    bool m_running = false;
    unsigned m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
};
