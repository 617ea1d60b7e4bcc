#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct mg_connection;
struct mg_context;

// The thin layer over the embedded web server: one listening port, a
// class-wide table of exact, case-sensitive routes (GET and POST), the
// cross-origin answer to OPTIONS on any path, 404 for unknown paths, 405 for
// other methods and 413 for a body above a few kilobytes, which is never
// read.
class BasicHttp
{
public:
    // Threads that answer connections, and how long one may take to send
    // its request before it is dropped.
    static constexpr int kThreads = 50;
    static constexpr int kRequestTimeoutMs = 2000;
    // The largest request body taken (the route needs none).
    static constexpr long long kMaxBodyBytes = 16 * 1024;

    using Handler = std::function<void(mg_connection *conn, const std::string &query, const std::string &body)>;

    BasicHttp();
    virtual ~BasicHttp();

    void setPort(unsigned port);
    const char *portText() const { return m_portText; }
    // Listens on 127.0.0.1 at the port. False when the port cannot be bound.
    bool start();
    void stop();
    // Waits up to the time (the server's own threads answer requests).
    void poll(int milliseconds);

    static void addHandler(const std::string &path, Handler handler);
    static void sendResponse(mg_connection *conn, const std::string &body, const char *contentType);

    static const char *corsHeaders();

private:
    static int eventHandler(mg_connection *conn);
    // A whole reply without a body: status line, headers, blank line.
    static void sendStatus(mg_connection *conn, int status, const char *reason, const char *extraHeaders = nullptr);

    char m_portText[11];
    mg_context *m_ctx = nullptr;
};

// The local endpoint by which a web page of the platform learns that the
// client is installed: "/korvane/client_info" on the first free port of the
// list. start() blocks until a port was tried; the destructor stops it.
class ClientHttpServer
{
public:
    static constexpr const char *kRoute = "/korvane/client_info";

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
