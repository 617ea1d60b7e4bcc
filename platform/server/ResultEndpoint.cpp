#include "ResultEndpoint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <mutex>

namespace standin {

struct ResultEndpoint::State
{
    mutable std::mutex mutex;
    Scripter scripter;
    QList<PostedResult> posted;
    QList<Listener> listeners;
    QSet<QString> acceptedKeys;
};

namespace {

const struct
{
    PostedResult::Answer answer;
    const char *name;
} kResultAnswerNames[] = {
    {PostedResult::Accepted, "accepted"},       {PostedResult::Refused, "refused"},
    {PostedResult::Stale, "KS-15"},             {PostedResult::StatusAsText, "status-text"},
    {PostedResult::NotJson, "not-json"},        {PostedResult::ServerError, "500"},
    {PostedResult::Empty, "empty"},
};

Reply replyFor(PostedResult::Answer answer)
{
    switch (answer) {
    case PostedResult::Accepted:
        return Reply::envelope(true, QJsonObject(), QString());
    case PostedResult::Refused:
        return Reply::envelope(false, QJsonValue(), QStringLiteral("上传失败"), QStringLiteral("KS-10"));
    case PostedResult::Stale:
        return Reply::envelope(false, QJsonValue(), QStringLiteral("试卷数据已过期"), QStringLiteral("KS-15"));
    case PostedResult::StatusAsText: {
        QJsonObject o;
        o.insert(QStringLiteral("status"), QStringLiteral("true"));
        return Reply::json(o);
    }
    case PostedResult::NotJson:
        return Reply::text(200, "<html>gateway</html>");
    case PostedResult::ServerError: {
        Reply r = Reply::envelope(true, QJsonValue(), QStringLiteral("internal error"));
        r.status = 500;
        return r;
    }
    case PostedResult::Empty:
        return Reply::text(200, QByteArray());
    }
    return Reply::text(500, QByteArray());
}

} // namespace

QString PostedResult::value(const QString &name) const
{
    for (const auto &item : items)
        if (item.first == name)
            return item.second;
    return QString();
}

QString PostedResult::examinationNum() const
{
    const QJsonObject root = QJsonDocument::fromJson(value(QStringLiteral("json")).toUtf8()).object();
    return root.value(QStringLiteral("ParseResultList"))
        .toArray()
        .at(0)
        .toObject()
        .value(QStringLiteral("examinationNumInfo"))
        .toObject()
        .value(QStringLiteral("examinationNum"))
        .toString();
}

ResultEndpoint::ResultEndpoint(StandInServer &server) : d(std::make_shared<State>())
{
    std::shared_ptr<State> state = d;
    server.route(QStringLiteral("POST"), QString::fromLatin1(kPath), [state](const Request &r) {
        PostedResult post;
        post.body = r.body;
        post.items = r.form;
        QList<Listener> listeners;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            const QString key = post.value(QStringLiteral("resultKey"));
            if (!key.isEmpty() && state->acceptedKeys.contains(key)) {
                post.repeat = true;
                post.answer = PostedResult::Accepted;
            } else {
                Script script;
                if (state->scripter)
                    script = state->scripter(post, static_cast<int>(state->posted.size()));
                post.answer = script.answer;
                post.delayMs = script.delayMs;
                if (post.answer == PostedResult::Accepted && !key.isEmpty())
                    state->acceptedKeys.insert(key);
            }
            state->posted.append(post);
            listeners = state->listeners;
        }
        // A repeat was stored the first time: the platform does nothing again.
        if (post.answer == PostedResult::Accepted && !post.repeat)
            for (const Listener &listener : listeners)
                listener(post);
        Reply reply = replyFor(post.answer);
        reply.stallBeforeMs = post.delayMs;
        return reply;
    });
}

ResultEndpoint::~ResultEndpoint() = default;

void ResultEndpoint::setAnswer(PostedResult::Answer answer, int delayMs)
{
    setScript([answer, delayMs](const PostedResult &, int) { return Script{answer, delayMs}; });
}

void ResultEndpoint::setScript(Scripter scripter)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->scripter = std::move(scripter);
}

void ResultEndpoint::addAcceptedListener(Listener listener)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->listeners.append(std::move(listener));
}

QList<PostedResult> ResultEndpoint::posted() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->posted;
}

int ResultEndpoint::postCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return static_cast<int>(d->posted.size());
}

QList<PostedResult> ResultEndpoint::record() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    QList<PostedResult> out;
    for (const PostedResult &p : d->posted)
        if (!p.repeat)
            out.append(p);
    return out;
}

int ResultEndpoint::repeatCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    int n = 0;
    for (const PostedResult &p : d->posted)
        n += p.repeat ? 1 : 0;
    return n;
}

int ResultEndpoint::acceptedCount(const QString &examinationNum) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    int n = 0;
    for (const PostedResult &p : d->posted)
        if (p.answer == PostedResult::Accepted && !p.repeat && p.examinationNum() == examinationNum)
            ++n;
    return n;
}

void ResultEndpoint::clear()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->posted.clear();
    d->acceptedKeys.clear();
}

bool ResultEndpoint::answerFromName(const QString &name, PostedResult::Answer &answer)
{
    for (const auto &a : kResultAnswerNames)
        if (name == QLatin1String(a.name)) {
            answer = a.answer;
            return true;
        }
    return false;
}

QString ResultEndpoint::answerName(PostedResult::Answer answer)
{
    for (const auto &a : kResultAnswerNames)
        if (a.answer == answer)
            return QString::fromLatin1(a.name);
    return QString();
}

void ResultEndpoint::installControlRoutes(StandInServer &server)
{
    std::shared_ptr<State> state = d;
    server.route(QStringLiteral("GET"), QStringLiteral("/test/result-answer"), [state](const Request &r) {
        QString name;
        int delayMs = 0;
        for (const auto &item : r.query) {
            if (item.first == QLatin1String("answer"))
                name = item.second;
            else if (item.first == QLatin1String("ms"))
                delayMs = item.second.toInt();
        }
        PostedResult::Answer answer;
        if (!answerFromName(name, answer))
            return Reply::text(400, "unknown answer");
        std::lock_guard<std::mutex> lock(state->mutex);
        state->scripter = [answer, delayMs](const PostedResult &, int) { return Script{answer, delayMs}; };
        return Reply::text(200, "ok");
    });
    server.route(QStringLiteral("GET"), QStringLiteral("/test/results"), [state](const Request &) {
        QJsonArray arr;
        std::lock_guard<std::mutex> lock(state->mutex);
        for (const PostedResult &p : state->posted) {
            QJsonObject o;
            o.insert(QStringLiteral("examinationNum"), p.examinationNum());
            o.insert(QStringLiteral("answer"), answerName(p.answer));
            o.insert(QStringLiteral("examSubjectID"), p.value(QStringLiteral("examSubjectID")));
            o.insert(QStringLiteral("repeat"), p.repeat);
            arr.append(o);
        }
        return Reply::envelope(true, arr);
    });
}

} // namespace standin
