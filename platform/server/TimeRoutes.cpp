/*
 * Serves a clock reading over HTTP that tests can shift, freeze, delay or garble. The constructor
 * registers two handlers that share one mutex-guarded state block: one turns the current settings
 * into a reply, the other changes them from query items. The in-process setters write the same
 * block, so a change made either way shows in the next clock request. Both handlers hold the block
 * by shared pointer and can therefore outlive the object that registered them.
 */
#include "TimeRoutes.h"

#include <QDateTime>
#include <QJsonObject>

#include <mutex>

namespace standin {

struct TimeRoutes::State
{
    // Guards the four fields below, which handlers and setters may touch from different threads.
    std::mutex mutex;
    qint64 offset = 0;
    // Zero means no fixed time, so the epoch itself cannot be served as one.
    qint64 fixed = 0;
    int delay = 0;
    Answer answer = Answer::Normal;
};

namespace {

// Returns the first match when a name is repeated. A missing item and an empty one both give an
// empty string, so "offset=" leaves the offset as it was.
QString itemOf(const Request &r, const char *name)
{
    for (const auto &item : r.query)
        if (item.first == QLatin1String(name))
            return item.second;
    return QString();
}

} // namespace

TimeRoutes::TimeRoutes(StandInServer &server) : d(std::make_shared<State>())
{
    std::shared_ptr<State> state = d;
    server.route(QStringLiteral("GET"), QStringLiteral("/timestamp"), [state](const Request &) {
        qint64 offset = 0;
        qint64 fixed = 0;
        int delay = 0;
        Answer answer = Answer::Normal;
        {
            // Copies all four settings under one lock, so a reply never mixes old and new ones,
            // and releases it before the reply is built.
            std::lock_guard<std::mutex> lock(state->mutex);
            offset = state->offset;
            fixed = state->fixed;
            delay = state->delay;
            answer = state->answer;
        }
        // A fixed time overrides the offset: with fixed=1000 and offset=5000 the answer is 1000,
        // not 6000.
        const qint64 t = fixed != 0 ? fixed : QDateTime::currentMSecsSinceEpoch() + offset;
        Reply reply;
        switch (answer) {
        case Answer::Number:
            // JSON numbers are doubles here, exact for integers up to 2^53, far above present-day
            // millisecond times.
            reply = Reply::json({{QStringLiteral("data"), QJsonObject{{QStringLiteral("t"), double(t)}}}});
            break;
        case Answer::BadJson:
            reply = Reply::text(200, "{\"data\":{\"t\":");
            break;
        case Answer::Empty:
            reply = Reply::text(200, QByteArray());
            break;
        case Answer::Normal:
            reply = Reply::json({{QStringLiteral("data"), QJsonObject{{QStringLiteral("t"), QString::number(t)}}}});
            break;
        }
        reply.stallBeforeMs = delay;
        return reply;
    });
    server.route(QStringLiteral("GET"), QStringLiteral("/test/time"), [state](const Request &r) {
        const QString offsetText = itemOf(r, "offset");
        const QString fixedText = itemOf(r, "fixed");
        const QString delayText = itemOf(r, "delay");
        const QString answerText = itemOf(r, "answer");
        bool ok = true;
        bool fixedOk = true;
        bool delayOk = true;
        const int delay = delayText.isEmpty() ? 0 : delayText.toInt(&delayOk);
        const qint64 offset = offsetText.isEmpty() ? 0 : offsetText.toLongLong(&ok);
        const qint64 fixed = fixedText.isEmpty() ? 0 : fixedText.toLongLong(&fixedOk);
        Answer answer = Answer::Normal;
        // Everything is parsed and checked before the state is touched, so one bad item rejects
        // the request with 400 and changes nothing.
        if (!ok || !fixedOk || !delayOk || delay < 0 || (!answerText.isEmpty() && !answerFromName(answerText, answer)))
            return Reply::text(400, "bad offset or answer");
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!offsetText.isEmpty())
            state->offset = offset;
        if (!fixedText.isEmpty())
            state->fixed = fixed;
        if (!delayText.isEmpty())
            state->delay = delay;
        if (!answerText.isEmpty())
            state->answer = answer;
        return Reply::text(200, "ok");
    });
}

void TimeRoutes::setOffsetMs(qint64 offset)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->offset = offset;
}

void TimeRoutes::setFixedTimeMs(qint64 t)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->fixed = t;
}

void TimeRoutes::setDelayMs(int ms)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->delay = ms;
}

void TimeRoutes::setAnswer(Answer answer)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->answer = answer;
}

// Matches case-sensitively and leaves the output argument untouched when the name is unknown.
bool TimeRoutes::answerFromName(const QString &name, Answer &answer)
{
    static const QList<QPair<QString, Answer>> names = {{QStringLiteral("normal"), Answer::Normal},
                                                        {QStringLiteral("number"), Answer::Number},
                                                        {QStringLiteral("badjson"), Answer::BadJson},
                                                        {QStringLiteral("empty"), Answer::Empty}};
    for (const auto &entry : names) {
        if (entry.first == name) {
            answer = entry.second;
            return true;
        }
    }
    return false;
}

void installTimeRoutes(StandInServer &server)
{
    // The routes keep their state alive through their handlers.
    TimeRoutes routes(server);
}

} // namespace standin
