#pragma once

#include "Signature.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <QHash>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

struct mg_context;
struct mg_connection;

namespace standin {

struct Request
{
    QString method;
    QString path;          // decoded path, without the query
    QByteArray rawQuery;   // as sent, without "?"
    QByteArray body;                // in the records of requests() only when small
    qint64 bodyBytes = 0;           // the body's size as received
    QMap<QString, QString> headers; // names in lower case
    QueryItems query;      // decoded query items
    QueryItems form;       // decoded body items (form posts)
};

struct Reply
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    int stallBeforeMs = 0;   // wait before the status line
    int declaredLength = -1; // Content-Length to announce when larger than the body
    int stallAfterMs = 0;    // wait after the body (with declaredLength: mid-body)

    static Reply json(const QJsonObject &object, int status = 200);
    static Reply text(int status, const QByteArray &body);
    // The common server reply: {"status": ok, "result": ..., "errmsg": ...}.
    static Reply envelope(bool ok, const QJsonValue &result = QJsonValue(),
                          const QString &errmsg = QString(), const QString &errcode = QString());
};

using Handler = std::function<Reply(const Request &)>;

// The stand-in of the platform server: civetweb on 127.0.0.1, one handler per
// exact path (or path prefix). Requests under "/korvane-api/" must carry a
// valid signature; the transport test routes under "/test/" need none.
class StandInServer
{
public:
    static constexpr int kKeptRequests = 5000;
    static constexpr int kKeptBodyBytes = 4096;
    static constexpr int kCountedPaths = 100000;

    struct Options
    {
        QString signKey;
        QString dataDir;
    };

    explicit StandInServer(Options options);
    ~StandInServer();

    // Binds 127.0.0.1:port (0 = any free port). False when the port is taken.
    bool start(quint16 port = 0);
    void stop();
    quint16 port() const { return m_port; }
    QString baseUrl() const;

    void route(const QString &method, const QString &path, Handler handler);
    void routePrefix(const QString &method, const QString &prefix, Handler handler);

    // The newest requests seen (signature failures included), oldest first:
    // at most keptRequests() (kKeptRequests unless set), each with its body only when it has no more
    // than kKeptBodyBytes (bodyBytes tells the size).
    QList<Request> requests() const;
    // Requests to the path since the start or the last clearRequests.
    int countRequests(const QString &path) const;
    void clearRequests();
    void setKeptRequests(int n);
    int keptRequests() const;



    const Options &options() const { return m_options; }

private:
    static int beginRequest(mg_connection *conn);
    int handle(mg_connection *conn);
    void sleepInterruptible(int ms) const;
    Reply dispatch(const Request &request);
    void appendRequestLog(const Request &request) const;
    void record(Request request);

    struct RouteEntry
    {
        QString method;
        QString path;
        bool prefix;
        Handler handler;
    };

    Options m_options;
    mg_context *m_ctx = nullptr;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    QList<RouteEntry> m_routes;
    std::deque<Request> m_requests;
    int m_keptRequests = kKeptRequests;
    QHash<QString, int> m_counts;
};

// Routes that reproduce the transport failures the client must survive.
void installTransportTestRoutes(StandInServer &server);

} // namespace standin
