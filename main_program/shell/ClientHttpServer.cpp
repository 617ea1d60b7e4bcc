#include "ClientHttpServer.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

std::mutex g_routesMutex;
std::map<std::string, BasicHttp::Handler> &routes()
{
    static std::map<std::string, BasicHttp::Handler> table;
    return table;
}

std::once_flag g_libraryOnce;

int quietLog(const mg_connection *, const char *) { return 1; }

void writeAll(mg_connection *conn, const std::string &text) { mg_write(conn, text.data(), text.size()); }

// The server's accept loop notices a stop only between its waits; a
// connection attempt wakes it.
void wake(unsigned port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::close(fd);
}

} // namespace

BasicHttp::BasicHttp() { std::memset(m_portText, 0, sizeof m_portText); }

BasicHttp::~BasicHttp() { stop(); }

void BasicHttp::setPort(unsigned port)
{
    std::memset(m_portText, 0, sizeof m_portText);
    std::snprintf(m_portText, sizeof m_portText, "%u", port);
}

bool BasicHttp::start()
{
    std::call_once(g_libraryOnce, [] { mg_init_library(0); });
    const std::string listen = std::string("127.0.0.1:") + m_portText;
    const std::string threads = std::to_string(kThreads);
    const std::string timeout = std::to_string(kRequestTimeoutMs);
    // Each connection holds a thread of its own until its request is read:
    // enough threads that idle or slow peers do not shut others out, and a
    // short limit on reading a request (headers and body) and on a silent
    // connection.
    const char *options[] = {"listening_ports", listen.c_str(),   "num_threads",        threads.c_str(),
                             "enable_keep_alive", "no",           "request_timeout_ms", timeout.c_str(),
                             "linger_timeout_ms", "0",            nullptr};
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.begin_request = &BasicHttp::eventHandler;
    callbacks.log_message = &quietLog;
    m_ctx = mg_start(&callbacks, this, options);
    return m_ctx != nullptr;
}

void BasicHttp::stop()
{
    if (!m_ctx)
        return;
    const unsigned port = static_cast<unsigned>(std::strtoul(m_portText, nullptr, 10));
    std::atomic<bool> stopped{false};
    std::thread waker([&stopped, port] {
        while (!stopped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            wake(port);
        }
    });
    mg_stop(m_ctx);
    stopped = true;
    waker.join();
    m_ctx = nullptr;
}

void BasicHttp::poll(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void BasicHttp::addHandler(const std::string &path, Handler handler)
{
    std::lock_guard<std::mutex> lock(g_routesMutex);
    routes().emplace(path, std::move(handler));
}

const char *BasicHttp::corsHeaders()
{
    return "Access-Control-Allow-Origin:*\r\n"
           "Access-Control-Allow-Headers:x-requested-with,content-type\r\n"
           "Access-Control-Allow-Methods:GET,POST,PUT,POST";
}

void BasicHttp::sendStatus(mg_connection *conn, int status, const char *reason, const char *extraHeaders)
{
    char head[512];
    std::snprintf(head, sizeof head,
                  "HTTP/1.1 %d %s\r\nConnection: close\r\nAccess-Control-Allow-Origin:*\r\n%sContent-Length: 0\r\n\r\n",
                  status, reason, extraHeaders ? extraHeaders : "");
    writeAll(conn, head);
}

int BasicHttp::eventHandler(mg_connection *conn)
{
    const mg_request_info *info = mg_get_request_info(conn);
    const std::string method = info->request_method ? info->request_method : "";
    const std::string path = info->local_uri_raw ? info->local_uri_raw : (info->local_uri ? info->local_uri : "");
    const std::string query = info->query_string ? info->query_string : "";

    // A declared body above the limit is refused before any of it is read;
    // one without a declared length is read up to the limit only.
    if (info->content_length > kMaxBodyBytes) {
        sendStatus(conn, 413, "Payload Too Large");
        return 413;
    }
    std::string body;
    char buf[4096];
    for (int n; (n = mg_read(conn, buf, sizeof buf)) > 0;) {
        body.append(buf, static_cast<size_t>(n));
        if (body.size() > static_cast<size_t>(kMaxBodyBytes)) {
            sendStatus(conn, 413, "Payload Too Large");
            return 413;
        }
    }

    if (method == "OPTIONS") {
        writeAll(conn, std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n") + corsHeaders()
                           + "\r\nConnection: close\r\n\r\n");
        return 200;
    }
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(g_routesMutex);
        const auto it = routes().find(path);
        if (it != routes().end())
            handler = it->second;
    }
    if (!handler) {
        sendStatus(conn, 404, "handler not found");
        return 404;
    }
    if (method != "GET" && method != "POST") {
        sendStatus(conn, 405, "Method Not Allowed", "Allow: GET, POST, OPTIONS\r\n");
        return 405;
    }
    handler(conn, query, body);
    return 200;
}

void BasicHttp::sendResponse(mg_connection *conn, const std::string &body, const char *contentType)
{
    std::ostringstream out;
    out << "HTTP/1.1 200 OK\r\n"
        << "Connection: close\r\n"
        << "Access-Control-Allow-Origin:*\r\n"
        << "Access-Control-Allow-Headers:x-requested-with,content-type\r\n"
        << "Access-Control-Allow-Methods:GET,POST,PUT,POST\r\n"
        << "Content-Type: " << contentType << "\r\n"
        << "Content-Length: " << body.size() << "\r\n"
        << "\r\n"
        << body;
    writeAll(conn, out.str());
}

ClientHttpServer::ClientHttpServer() : m_http(new BasicHttp) {}

ClientHttpServer::~ClientHttpServer()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_running) {
            m_stopRequested = true;
            m_condition.notify_all();
            m_condition.wait(lock, [this] { return !m_running; });
        }
    }
    delete m_http;
}

std::vector<unsigned> ClientHttpServer::portList()
{
    std::vector<unsigned> ports;
    if (const char *env = std::getenv("TALLMARK_HTTP_PORTS"); env && *env) {
        std::stringstream list(env);
        std::string item;
        while (std::getline(list, item, ','))
            if (const unsigned long p = std::strtoul(item.c_str(), nullptr, 10); p > 0 && p < 65536)
                ports.push_back(static_cast<unsigned>(p));
    }
    if (ports.empty())
        ports = {8980, 2380, 3280, 2480, 4280};
    return ports;
}

std::string ClientHttpServer::clientInfoJson()
{
    return R"({"success":true,"msg":"success","result":{"product_name":"zaruzuzozadozu","version":"1.2.3"}})";
}

bool ClientHttpServer::start()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_running)
        return false;
    m_bound = false;
    m_started = false;
    m_stopRequested = false;
    m_running = true;
    std::thread([this] { run(); }).detach();
    m_condition.wait(lock, [this] { return m_started; });
    return m_bound;
}

unsigned ClientHttpServer::port() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bound ? m_port : 0;
}

void ClientHttpServer::run()
{
    bool bound = false;
    unsigned port = 0;
    for (unsigned candidate : portList()) {
        m_http->setPort(candidate);
        if (m_http->start()) {
            BasicHttp::addHandler(kRoute, [](mg_connection *conn, const std::string &, const std::string &) {
                BasicHttp::sendResponse(conn, clientInfoJson(), "application/json");
            });
            bound = true;
            port = candidate;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bound = bound;
        m_port = port;
        m_started = true;
    }
    m_condition.notify_all();
    if (bound) {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_condition.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopRequested; }))
                    break;
            }
        }
        m_http->stop();
    }
    // Notified under the lock: the owner may be destroyed right after.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_condition.notify_all();
}
