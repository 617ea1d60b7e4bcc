/*
 * Runs a small HTTP server on the loopback address on top of civetweb. A civetweb worker thread
 * enters through beginRequest; handle reads and decodes the request, records it, asks dispatch for
 * a Reply and writes that out with its scripted delays. dispatch checks the signature of
 * /korvane-api/ paths and picks the handler. Routes, kept requests and counts are shared between
 * the workers and the caller's thread under m_mutex, while m_stopping ends waits early. start must
 * succeed before baseUrl names a usable address.
 */
#include "StandInServer.h"

#include <QFile>
#include <QJsonArray>
#include <QStringList>
#include <QJsonDocument>
#include <QUrl>

#include <civetweb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace standin {

namespace {

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// A non-zero return tells civetweb the message has been dealt with, so it writes no log of its
// own.
int silentLog(const mg_connection *, const char *) { return 1; }

// civetweb is initialised once per process, however many servers are started.
std::once_flag g_initOnce;

} // namespace

Reply Reply::json(const QJsonObject &object, int status)
{
    Reply r;
    r.status = status;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

Reply Reply::text(int status, const QByteArray &body)
{
    Reply r;
    r.status = status;
    r.body = body;
    r.contentType = "text/plain; charset=utf-8";
    return r;
}

// Leaves out a null or undefined result and an empty errcode, but writes status and errmsg in
// either case. The 404 reply of dispatch thus holds just these two.
Reply Reply::envelope(bool ok, const QJsonValue &result, const QString &errmsg, const QString &errcode)
{
    QJsonObject o;
    o.insert(QStringLiteral("status"), ok);
    if (!result.isUndefined() && !result.isNull())
        o.insert(QStringLiteral("result"), result);
    o.insert(QStringLiteral("errmsg"), errmsg);
    if (!errcode.isEmpty())
        o.insert(QStringLiteral("errcode"), errcode);
    return json(o);
}

// One line per request in <data folder>/requests.log, secrets masked.
void StandInServer::appendRequestLog(const Request &request) const
{
    if (m_options.dataDir.isEmpty())
        return;
    QStringList items;
    for (const auto &item : request.query + request.form) {
        const bool secret = item.first == QLatin1String("password") || item.first == QLatin1String("sign");
        items << item.first + QLatin1Char('=') + (secret ? QStringLiteral("***") : item.second);
    }
    QFile log(m_options.dataDir + QStringLiteral("/requests.log"));
    // record calls this with m_mutex held, so lines from parallel requests can't interleave. If
    // the file can't be opened, the line is dropped and the request goes on.
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write((request.method + QLatin1Char(' ') + request.path + QLatin1Char(' ') + items.join(QLatin1Char('&'))
                   + QLatin1Char('\n')).toUtf8());
}

StandInServer::StandInServer(Options options) : m_options(std::move(options)) {}

StandInServer::~StandInServer() { stop(); }

// Returns true once the server listens. Port 0 lets the system choose a free port, which is read
// back into m_port.
bool StandInServer::start(quint16 port)
{
    std::call_once(g_initOnce, [] { mg_init_library(0); });
    const QByteArray listen = "127.0.0.1:" + QByteArray::number(port);
    // Paths are decoded here, not by civetweb, whose decoded C string would
    // end at an encoded NUL ("a%00b" would name "a").
    const char *opts[] = {"listening_ports", listen.constData(),
                          "num_threads", "24",
                          "enable_keep_alive", "no",
                          "request_timeout_ms", "60000",
                          "decode_url", "no",
                          nullptr};
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.begin_request = &StandInServer::beginRequest;
    callbacks.log_message = &silentLog;
    // Reset before mg_start, whose workers may read it at once; a server that was stopped can be
    // started again.
    m_stopping = false;
    m_ctx = mg_start(&callbacks, this, opts);
    if (!m_ctx)
        return false;
    mg_server_port ports[4];
    std::memset(ports, 0, sizeof ports);
    const int n = mg_get_server_ports(m_ctx, 4, ports);
    m_port = n > 0 ? static_cast<quint16>(ports[0].port) : 0;
    return m_port != 0;
}

// Does nothing if the server isn't running, so the destructor may follow an explicit stop.
void StandInServer::stop()
{
    if (!m_ctx)
        return;
    // Set first: mg_stop waits for the workers, and a handler in a ten-minute stall would hold it
    // up without this flag.
    m_stopping = true;
    // civetweb's accept loop polls in 2-second slices and looks at its stop
    // flag only between them; a connection attempt wakes it at once.
    std::atomic<bool> stopped{false};
    const quint16 port = m_port;
    // Connects every 20 ms or so until mg_stop has returned, as a single attempt could come before
    // civetweb's stop flag is set.
    std::thread waker([&stopped, port] {
        while (!stopped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                continue;
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            ::close(fd);
        }
    });
    mg_stop(m_ctx);
    stopped = true;
    // The thread refers to the local stopped, so it must be joined before this function returns.
    waker.join();
    m_ctx = nullptr;
}

QString StandInServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

// Adds an exact path; an empty method matches any. If two exact routes fit, the one registered
// first answers.
void StandInServer::route(const QString &method, const QString &path, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.append({method, path, false, std::move(handler)});
}

void StandInServer::routePrefix(const QString &method, const QString &prefix, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.append({method, prefix, true, std::move(handler)});
}

QList<Request> StandInServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return QList<Request>(m_requests.cbegin(), m_requests.cend());
}

// Counts since the last clearRequests, including requests that are no longer kept; an uncounted
// path gives 0.
int StandInServer::countRequests(const QString &path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts.value(path);
}

void StandInServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
    m_counts.clear();
}

// Takes effect at the next request; record treats values below 1 as 1.
void StandInServer::setKeptRequests(int n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keptRequests = n;
}

int StandInServer::keptRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keptRequests;
}

// Takes its own copy, so dropping the body here leaves the one the handler gets intact.
void StandInServer::record(Request request)
{
    // What is kept of a request: a small body whole, a larger one only by
    // its size; the newest requests, and a count per path.
    request.bodyBytes = request.body.size();
    // form is parsed from the body and would hold its content a second time, so both go; bodyBytes
    // keeps the real size. Such a request is logged without its form items.
    if (request.body.size() > kKeptBodyBytes) {
        request.body.clear();
        request.form.clear();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    appendRequestLog(request);
    // Caps the number of distinct paths, not the counts: a path already in the map goes on
    // counting when the map is full.
    if (m_counts.contains(request.path) || m_counts.size() < kCountedPaths)
        ++m_counts[request.path];
    m_requests.push_back(std::move(request));
    // A loop, since setKeptRequests may have lowered the limit by more than one: from 100 kept
    // down to 10, this removes 91 entries after the push.
    while (m_requests.size() > size_t(std::max(1, m_keptRequests)))
        m_requests.pop_front();
}

int StandInServer::beginRequest(mg_connection *conn)
{
    auto *self = static_cast<StandInServer *>(mg_get_user_data(mg_get_context(conn)));
    return self->handle(conn);
}

// Waits in 10 ms slices so that stop is noticed soon. Zero or a negative ms returns at once.
void StandInServer::sleepInterruptible(int ms) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int StandInServer::handle(mg_connection *conn)
{
    const mg_request_info *info = mg_get_request_info(conn);
    Request req;
    req.method = QString::fromLatin1(info->request_method);
    {
        // Sized: a NUL inside stays in the path (and the path is refused).
        const QByteArray path =
            QByteArray::fromPercentEncoding(QByteArray(info->local_uri_raw ? info->local_uri_raw : info->local_uri));
        req.path = QString::fromUtf8(path.constData(), path.size());
    }
    req.rawQuery = info->query_string ? QByteArray(info->query_string) : QByteArray();
    for (int i = 0; i < info->num_headers; ++i)
        req.headers.insert(QString::fromLatin1(info->http_headers[i].name).toLower(),
                           QString::fromUtf8(info->http_headers[i].value));
    // POST and PUT are read even without a positive content length, as a chunked body announces
    // none.
    if (info->content_length > 0 || req.method == QLatin1String("POST") || req.method == QLatin1String("PUT")) {
        char buf[16384];
        for (;;) {
            const int n = mg_read(conn, buf, sizeof buf);
            // 0 is the end of the body and a negative value an error; what was read so far is
            // kept.
            if (n <= 0)
                break;
            req.body.append(buf, n);
        }
    }
    req.query = parseQuery(req.rawQuery);
    // A prefix match, so a charset parameter after the type is accepted. Other bodies leave form
    // empty.
    if (req.headers.value(QStringLiteral("content-type")).startsWith(QLatin1String("application/x-www-form-urlencoded")))
        req.form = parseQuery(req.body);

    // Recorded before dispatch, so a request shows up in requests() while its reply is still held
    // back, and also when it is refused.
    record(req);

    const Reply reply = dispatch(req);

    if (reply.stallBeforeMs > 0)
        sleepInterruptible(reply.stallBeforeMs);
    // A declared length may differ from the body: /test/stallbody announces 100 bytes and sends 8,
    // leaving the client waiting for 92.
    const qsizetype length = reply.declaredLength >= 0 ? reply.declaredLength : reply.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty()) // an empty type: no Content-Type header at all
        head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto &h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "Connection: close\r\n\r\n";
    mg_write(conn, head.constData(), head.size());
    // A HEAD reply keeps the Content-Length but sends no body.
    if (!reply.body.isEmpty() && req.method != QLatin1String("HEAD"))
        mg_write(conn, reply.body.constData(), reply.body.size());
    if (reply.stallAfterMs > 0)
        sleepInterruptible(reply.stallAfterMs);
    // A non-zero value tells civetweb that the request has been answered.
    return reply.status;
}

Reply StandInServer::dispatch(const Request &request)
{
    // No name holds a NUL; it would cut the name short wherever it is used.
    if (request.path.contains(QChar(0)))
        return Reply::text(400, "bad path");
    // Checked before the route lookup, so an unsigned request to an unknown path here gets 403 and
    // not 404.
    if (request.path.startsWith(QLatin1String("/korvane-api/"))) {
        // A POST is judged by its form items; with another content type form is empty and the
        // check fails.
        const QueryItems &signedItems = request.method == QLatin1String("POST") ? request.form : request.query;
        if (!verifySignature(signedItems, m_options.signKey)) {
            QJsonObject o;
            o.insert(QStringLiteral("status"), false);
            o.insert(QStringLiteral("errmsg"), QStringLiteral("签名错误"));
            o.insert(QStringLiteral("errcode"), QStringLiteral("SIGN-403"));
            return Reply::json(o, 403);
        }
    }

    // The handler is copied out and run after the lock is released. Held during the call, m_mutex
    // would make other requests wait, and a handler calling route or requests would deadlock on
    // it.
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int best = -1;
        for (int i = 0; i < m_routes.size(); ++i) {
            const RouteEntry &r = m_routes[i];
            if (!r.method.isEmpty() && r.method != request.method)
                continue;
            const bool match = r.prefix ? request.path.startsWith(r.path) : request.path == r.path;
            if (!match)
                continue;
            // An exact match ends the search. Among prefixes the longest wins: for /a/b/c, /a/b/
            // beats /a/. Of equally long ones the first registered stays.
            if (!r.prefix) {
                best = i;
                break;
            }
            if (best < 0 || m_routes[best].path.size() < r.path.size())
                best = i;
        }
        if (best >= 0)
            handler = m_routes[best].handler;
    }
    if (!handler) {
        Reply r = Reply::envelope(false, QJsonValue(), QStringLiteral("not found"));
        r.status = 404;
        return r;
    }
    return handler(request);
}

static QString serverQueryValue(const Request &r, const char *name, const QString &fallback = QString())
{
    for (const auto &item : r.query)
        if (item.first == QLatin1String(name))
            return item.second;
    return fallback;
}

static QString relativeFlag(const Request &r)
{
    return serverQueryValue(r, "rel") == QLatin1String("1") ? QStringLiteral("&rel=1") : QString();
}

// An absolute address on this server, or the path itself when the request
// asked for relative Locations.
static QByteArray locationFor(const StandInServer *srv, const Request &r, const QString &path)
{
    if (serverQueryValue(r, "rel") == QLatin1String("1"))
        return path.toUtf8();
    return (srv->baseUrl() + path).toUtf8();
}

void installTransportTestRoutes(StandInServer &server)
{
    StandInServer *srv = &server;
    server.route({}, QStringLiteral("/test/status"), [srv](const Request &r) {
        Reply reply = Reply::text(serverQueryValue(r, "code", QStringLiteral("200")).toInt(),
                                  serverQueryValue(r, "body").toUtf8());
        const QString location = serverQueryValue(r, "location");
        if (!location.isEmpty())
            reply.headers.append({"Location", locationFor(srv, r, location)});
        return reply;
    });
    // With "rel=1" the redirect routes answer with a Location relative to the
    // server ("/test/..."), as servers behind a proxy often do; the flag is
    // carried along the chain.
    server.route({}, QStringLiteral("/test/redirect"), [srv](const Request &r) {
        // n counts the redirects still to come: n=3 leads to n=2, n=1 and then to the target,
        // three 302 replies in all.
        const int n = serverQueryValue(r, "n", QStringLiteral("1")).toInt();
        const QString to = serverQueryValue(r, "to", QStringLiteral("/test/status"));
        Reply reply = Reply::text(302, QByteArray());
        QString next;
        // The target is percent-encoded so that its own & and = stay inside one value. It shares
        // one arg call with the flag, because a further arg call would take the "%2" of an encoded
        // "%2F" for a place marker.
        if (n <= 1)
            next = to;
        else
            next = QStringLiteral("/test/redirect?n=%1&to=%2%3")
                       .arg(n - 1)
                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(to)), relativeFlag(r));
        reply.headers.append({"Location", locationFor(srv, r, next)});
        return reply;
    });
    // Leads back to itself without end; x=1 is constant, so the address repeats.
    server.route({}, QStringLiteral("/test/loop"), [srv](const Request &r) {
        Reply reply = Reply::text(302, QByteArray());
        reply.headers.append(
            {"Location", locationFor(srv, r, QStringLiteral("/test/loop?x=1") + relativeFlag(r))});
        return reply;
    });
    server.route({}, QStringLiteral("/test/nolocation"), [](const Request &) {
        return Reply::text(302, QByteArray());
    });
    // A Location that no URL parser accepts.
    server.route({}, QStringLiteral("/test/badlocation"), [](const Request &) {
        Reply reply = Reply::text(302, QByteArray());
        reply.headers.append({QByteArray("Location"), QByteArray("http://[not an address/x")});
        return reply;
    });
    server.route({}, QStringLiteral("/test/stall"), [](const Request &r) {
        Reply reply = Reply::text(200, "late");
        // Holds back the whole reply, status line included, unlike /test/stallbody.
        reply.stallBeforeMs = serverQueryValue(r, "ms", QStringLiteral("15000")).toInt();
        return reply;
    });
    server.route({}, QStringLiteral("/test/stallbody"), [](const Request &r) {
        Reply reply = Reply::text(200, "partial-");
        reply.declaredLength = 100;
        reply.stallAfterMs = serverQueryValue(r, "ms", QStringLiteral("15000")).toInt();
        return reply;
    });
    server.route({}, QStringLiteral("/test/empty"), [](const Request &) { return Reply::text(200, QByteArray()); });
    server.route({}, QStringLiteral("/test/badjson"), [](const Request &) {
        return Reply::text(200, "{\"status\": tru");
    });
    server.route({}, QStringLiteral("/test/echo"), [](const Request &r) {
        QJsonObject o;
        o.insert(QStringLiteral("method"), r.method);
        o.insert(QStringLiteral("body"), QString::fromUtf8(r.body));
        o.insert(QStringLiteral("bodyBytes"), r.body.size());
        o.insert(QStringLiteral("contentLength"), r.headers.value(QStringLiteral("content-length")));
        o.insert(QStringLiteral("contentType"), r.headers.value(QStringLiteral("content-type")));
        o.insert(QStringLiteral("query"), QString::fromUtf8(r.rawQuery));
        return Reply::json(o);
    });
    // A signed route that hands back what it decoded, so clients can check
    // that every value arrives as it was signed.
    server.route({}, QStringLiteral("/korvane-api/test/echo"), [](const Request &r) {
        const QueryItems &items = r.method == QLatin1String("POST") ? r.form : r.query;
        // An array of pairs, since a JSON object would lose the order and repeated names.
        QJsonArray arr;
        for (const auto &item : items)
            arr.append(QJsonArray{item.first, item.second});
        return Reply::envelope(true, arr);
    });
}

} // namespace standin
