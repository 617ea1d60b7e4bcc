#include "MyNetWorkMgr.h"

#include "Corriden.h"

#include <QByteArray>
#include <QDebug>
#include <QMessageLogger>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>

namespace {

std::atomic<int> g_live{0};

// Counts the request objects that are alive, for the leak checks.
struct LiveToken
{
    LiveToken() { ++g_live; }
    ~LiveToken() { --g_live; }
    LiveToken(const LiveToken &) = delete;
    LiveToken &operator=(const LiveToken &) = delete;
};

enum class Method { Get, Post, Delete };

// Messages without a source location, as the rest of the network library.
QDebug netLog()
{
    return QMessageLogger(nullptr, 0, nullptr).debug();
}

QString shown(const QString &text)
{
    return Corriden::MaskSecrets(text);
}

int accessibility(QNetworkAccessManager &nam)
{
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    return static_cast<int>(nam.networkAccessible());
QT_WARNING_POP
}

// Context object of one call's handlers, so they run on the calling thread.
class TaskExcutor : public QObject
{
public:
    TaskExcutor() = default;

private:
    LiveToken m_token;
};

// Where a 302 points. Qt's parsed Location header accepts only absolute
// addresses, so the raw header is read and a relative reference ("/next?x=1",
// "../a", "//host/p") is resolved against the address that answered. An absent
// or unparsable Location gives an empty address, whose request then fails
// without an HTTP status.
QUrl redirectTarget(const QNetworkReply &reply)
{
    const QByteArray raw = reply.rawHeader("Location").trimmed();
    if (raw.isEmpty())
        return QUrl();
    const QUrl location(QString::fromUtf8(raw), QUrl::TolerantMode);
    if (!location.isValid())
        return QUrl();
    return location.isRelative() ? reply.url().resolved(location) : location;
}

int runRequest(TaskExcutor *ctx, Method method, const QString &url, const QString &data,
               QString &result, int budget, int timeout, QEventLoop::ProcessEventsFlags flags,
               const std::atomic<bool> *abort, QString *noAnswer)
{
    if (abort && abort->load()) {
        netLog() << shown(url) << "[###]请求已放弃";
        return -2;
    }
    int code = 0;
    {
        QNetworkAccessManager nam;
        LiveToken namToken;
        QEventLoop loop;

        QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        QNetworkReply *reply = nullptr;
        switch (method) {
        case Method::Get:
            reply = nam.get(request);
            break;
        case Method::Post: {
            const QByteArray body = data.toUtf8();
            request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
            reply = nam.post(request, body);
            break;
        }
        case Method::Delete:
            reply = nam.deleteResource(request);
            break;
        }
        LiveToken replyToken;

        netLog() << shown(url) << "[networkAccessible1]:" << accessibility(nam);

        QTimer timer;
        LiveToken timerToken;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        bool timedOut = false;
        bool givenUp = false;
        QByteArray received; // body read before an abort, which drops the buffer

        QObject::connect(reply, &QNetworkReply::finished, ctx, [&]() {
            timer.stop();
            int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            netLog() << shown(url) << "[networkAccessible2]:" << accessibility(nam) << "[httpCode]:" << status;
            // No status at all: the network's own word on why (refused,
            // reset, not found); a time-out or an abort says its own below.
            if (status == 0 && !timedOut && !givenUp)
                *noAnswer = reply->errorString();
            if (status == 200) {
                received += reply->readAll();
                result = QString::fromUtf8(received);
            } else if (status == 302 && !timedOut && !givenUp) {
                // A cancelled request has nowhere left to go; only a live
                // reply's redirect is followed.
                if (budget > 0) {
                    const QUrl location = redirectTarget(*reply);
                    status = runRequest(ctx, method, location.toString(QUrl::FullyEncoded), data, result,
                                        budget - 1, -1, QEventLoop::AllEvents, abort, noAnswer);
                } else {
                    netLog() << shown(url) << "[redirect_time]:重定向次数过多";
                }
            }
            netLog() << shown(url) << "[result]:" << shown(result);
            loop.exit(status);
        });
        const int waitMs = timeout > 0 ? timeout : 10000;
        QObject::connect(&timer, &QTimer::timeout, ctx, [&]() {
            netLog() << shown(url) << "[###]请求超时!";
            timedOut = true;
            *noAnswer = waitMs % 1000 == 0 ? QStringLiteral("timed out after %1 s").arg(waitMs / 1000)
                                           : QStringLiteral("timed out after %1 ms").arg(waitMs);
            received = reply->readAll();
            reply->abort(); // runs the completion handler at once
            reply->close();
            loop.exit(-1); // this later exit code wins
        });

        // The abort flag is looked at now and then while the call waits:
        // a set flag ends the call as a time-out does, with its own code.
        QTimer abortCheck;
        LiveToken abortCheckToken;
        if (abort) {
            abortCheck.setInterval(MyNetWorkMgr::kAbortCheckMs);
            QObject::connect(&abortCheck, &QTimer::timeout, ctx, [&]() {
                if (!abort->load())
                    return;
                netLog() << shown(url) << "[###]请求已放弃";
                givenUp = true;
                timer.stop();
                abortCheck.stop();
                reply->abort(); // runs the completion handler at once
                reply->close();
                loop.exit(-2); // this later exit code wins
            });
            abortCheck.start();
        }

        timer.start(waitMs);
        code = loop.exec(flags);
        abortCheck.stop();

        // Let anything the handlers queued run now, while the objects live.
        QEventLoop drain;
        drain.processEvents(flags);
        QObject::disconnect(reply, nullptr, ctx, nullptr);
        QObject::disconnect(&timer, nullptr, ctx, nullptr);
        QObject::disconnect(&abortCheck, nullptr, ctx, nullptr);
        delete reply;
    }
    return code;
}

int run(Method method, const QString &url, const QString &data, QString &result, int timeout,
        QEventLoop::ProcessEventsFlags flags, const std::atomic<bool> *abort, QString *noAnswerOut)
{
    QString noAnswer;
    // The context is freed as soon as the call ends rather than through
    // deleteLater: pool threads that never run an event loop would otherwise
    // keep every context until the thread ends.
    auto ctx = std::make_unique<TaskExcutor>();
    const int code = runRequest(ctx.get(), method, url, data, result, 5, timeout, flags, abort, &noAnswer);
    // A status came, or the call was given up: nothing to tell.
    if (noAnswerOut)
        *noAnswerOut = code == 0 || code == -1 ? noAnswer : QString();
    return code;
}

} // namespace

MyNetWorkMgr *MyNetWorkMgr::GetInstance()
{
    static MyNetWorkMgr *instance = new MyNetWorkMgr;
    return instance;
}

int MyNetWorkMgr::GetData(QString url, QString &result, int timeout, QEventLoop::ProcessEventsFlags flags,
                          QString *noAnswer)
{
    return run(Method::Get, url, QString(), result, timeout, flags, m_abort.get(), noAnswer);
}

int MyNetWorkMgr::PostData(const QString &url, const QString &data, QString &result, int timeout,
                           QEventLoop::ProcessEventsFlags flags, QString *noAnswer)
{
    return run(Method::Post, url, data, result, timeout, flags, m_abort.get(), noAnswer);
}

int MyNetWorkMgr::DeleteData(const QString &url, QString &result, int timeout, QEventLoop::ProcessEventsFlags flags,
                             QString *noAnswer)
{
    return run(Method::Delete, url, QString(), result, timeout, flags, m_abort.get(), noAnswer);
}

int MyNetWorkMgr::liveRequestObjects()
{
    return g_live.load();
}
