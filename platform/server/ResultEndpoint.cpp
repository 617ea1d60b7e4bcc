/*
 * Receives posted paper results, answers each one as a script dictates and keeps them in memory
 * and, if asked, in a record file. A post is judged under the mutex as a repeat or a scripted
 * case, recorded, and then, with the mutex released, handed to the listeners before its reply is
 * built. A record file read at start goes through the same bookkeeping, so keys accepted in an
 * earlier run still mark repeats. Listeners are copied when a post or a record file is processed,
 * so one that must see the earlier results has to be added before the record file is opened.
 */
#include "ResultEndpoint.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <memory>
#include <mutex>

namespace standin {

// What the endpoint and its routes share. The mutex guards every field, including the file
// position, and a method that holds it must not call another one that locks it, since std::mutex
// is not recursive.
struct ResultEndpoint::State
{
    mutable std::mutex mutex;
    Scripter scripter;
    QList<PostedResult> posted;
    QList<Listener> listeners;
    QSet<QString> acceptedKeys;
    std::unique_ptr<QFile> recordFile; // appended to under the mutex

    // Takes a post into the record (called with the mutex held).
    void take(const PostedResult &post)
    {
        // Only an accepted post claims its key. If key "k1" is refused first, the next "k1" is
        // judged by the script again; once accepted, a third "k1" is a repeat. Posts without a key
        // are never repeats.
        const QString key = post.value(QStringLiteral("resultKey"));
        if (post.answer == PostedResult::Accepted && !post.repeat && !key.isEmpty())
            acceptedKeys.insert(key);
        posted.append(post);
    }
};

namespace {

// Read in both directions, for the control route and for the record file. Renaming an entry makes
// record lines that hold the old name unreadable, and they are then passed over.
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
        // The envelope is built as a success, so the HTTP status is what marks this answer as a
        // failure.
        r.status = 500;
        return r;
    }
    case PostedResult::Empty:
        return Reply::text(200, QByteArray());
    }
    return Reply::text(500, QByteArray());
}

// One line of the record file: the post as it came and how it was answered.
QByteArray recordLine(const PostedResult &post)
{
    // Pairs in an array, not an object, keep the order of the form items and any name that occurs
    // twice.
    QJsonArray items;
    for (const auto &item : post.items)
        items.append(QJsonArray{item.first, item.second});
    const QJsonObject o{{QStringLiteral("answer"), ResultEndpoint::answerName(post.answer)},
                        {QStringLiteral("repeat"), post.repeat},
                        {QStringLiteral("delayMs"), post.delayMs},
                        {QStringLiteral("items"), items},
                        {QStringLiteral("body"), QString::fromLatin1(post.body.toBase64())}};
    // Compact JSON holds no line breaks, which is what lets a reader take one line as one post.
    // The body is in base64 so that bytes that are not valid text survive.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

bool fromRecordLine(const QByteArray &line, PostedResult &post)
{
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
    // The answer is filled in by the lookup itself. A line whose JSON is broken or whose answer
    // name is unknown is rejected before any other field is set.
    if (error.error != QJsonParseError::NoError || !ResultEndpoint::answerFromName(o.value(QStringLiteral("answer")).toString(), post.answer))
        return false;
    post.repeat = o.value(QStringLiteral("repeat")).toBool();
    post.delayMs = o.value(QStringLiteral("delayMs")).toInt();
    post.body = QByteArray::fromBase64(o.value(QStringLiteral("body")).toString().toLatin1());
    for (const QJsonValue &v : o.value(QStringLiteral("items")).toArray()) {
        const QJsonArray pair = v.toArray();
        post.items.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    return true;
}

} // namespace

// The first item of that name wins; a missing name gives a null string, which callers test with
// isEmpty().
QString PostedResult::value(const QString &name) const
{
    for (const auto &item : items)
        if (item.first == name)
            return item.second;
    return QString();
}

QString PostedResult::examinationNum() const
{
    // No step needs a check of its own: broken JSON, a missing list or an empty one all turn into
    // empty values down the chain. Only the first entry of the list is looked at, and a number
    // written without quotes also gives an empty string.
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
    // The route holds the state and not the endpoint object, so a request served after the
    // endpoint is destroyed still finds valid data.
    std::shared_ptr<State> state = d;
    server.route(QStringLiteral("POST"), QString::fromLatin1(kPath), [state](const Request &r) {
        PostedResult post;
        post.body = r.body;
        post.items = r.form;
        QList<Listener> listeners;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            const QString key = post.value(QStringLiteral("resultKey"));
            // Tested before the script, so a repeat is accepted without delay even while the
            // script refuses everything, and the scripter is not called for it.
            if (!key.isEmpty() && state->acceptedKeys.contains(key)) {
                post.repeat = true;
                post.answer = PostedResult::Accepted;
            } else {
                Script script;
                // The scripter runs with the mutex held and would deadlock if it called a method
                // such as postCount(). The index is the number of posts so far, repeats included:
                // after one result and its repeat the next post gets 2.
                if (state->scripter)
                    script = state->scripter(post, static_cast<int>(state->posted.size()));
                post.answer = script.answer;
                post.delayMs = script.delayMs;
            }
            state->take(post);
            // Kept before it is answered: a server killed while the answer is
            // on its way still holds what it accepted.
            if (state->recordFile) {
                state->recordFile->write(recordLine(post));
                state->recordFile->flush();
            }
            // The copy lets the listeners run without the mutex, so they may query this endpoint
            // or add further listeners.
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

QList<PostedResult> ResultEndpoint::readRecordFile(const QString &file)
{
    QList<PostedResult> out;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return out;
    // A file that cannot be opened gave an empty list above, just like an empty file, so a first
    // run needs no special case. Lines without their closing line break are dropped here.
    while (!in.atEnd()) {
        PostedResult post;
        const QByteArray line = in.readLine();
        if (line.endsWith('\n') && fromRecordLine(line, post))
            out.append(post);
    }
    return out;
}

bool ResultEndpoint::keepRecordIn(const QString &file)
{
    auto out = std::make_unique<QFile>(file);
    QList<PostedResult> accepted;
    QList<Listener> listeners;
    {
        // Held from reading the old posts until the new file is in place, so a post that arrives
        // meanwhile waits and lands behind them, in memory and on disk.
        std::lock_guard<std::mutex> lock(d->mutex);
        for (const PostedResult &post : readRecordFile(file)) {
            d->take(post);
            if (post.answer == PostedResult::Accepted && !post.repeat)
                accepted.append(post);
        }
        // A line a kill cut short is closed, so the next post starts a line of its own.
        if (!out->open(QIODevice::ReadWrite | QIODevice::Append))
            return false;
        // A file ending in {"ans would otherwise have the next post glued to that fragment, and
        // both would be lost. The seek affects only the read, because append mode writes at the
        // end.
        if (out->size() > 0 && out->seek(out->size() - 1) && out->read(1) != "\n")
            out->write("\n");
        out->flush();
        d->recordFile = std::move(out);
        listeners = d->listeners;
    }
    // Called outside the mutex, as in the route, and in the order of the file.
    for (const PostedResult &post : qAsConst(accepted))
        for (const Listener &listener : qAsConst(listeners))
            listener(post);
    return true;
}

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
    // The JSON is parsed last, and only for accepted posts that are not repeats. The same paper
    // accepted under two different keys counts twice, while one key sent twice counts once.
    for (const PostedResult &p : d->posted)
        if (p.answer == PostedResult::Accepted && !p.repeat && p.examinationNum() == examinationNum)
            ++n;
    return n;
}

void ResultEndpoint::clear()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // With its key forgotten, a result accepted earlier counts as new and reaches the listeners
    // again. The script and the listeners stay, and the scripter's index starts again from 0.
    d->posted.clear();
    d->acceptedKeys.clear();
    if (d->recordFile)
        d->recordFile->resize(0);
}

// The match is exact and case-sensitive; on false the caller's answer is left untouched.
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
        // A missing or unknown name is turned away before the current script is touched. An "ms"
        // that is not a number reads as 0, so there is no delay.
        if (!answerFromName(name, answer))
            return Reply::text(400, "unknown answer");
        std::lock_guard<std::mutex> lock(state->mutex);
        // Replaces whatever script was set inside the process. The state is written directly
        // because the route holds no endpoint object.
        state->scripter = [answer, delayMs](const PostedResult &, int) { return Script{answer, delayMs}; };
        return Reply::text(200, "ok");
    });
    server.route(QStringLiteral("GET"), QStringLiteral("/test/results"), [state](const Request &) {
        QJsonArray arr;
        std::lock_guard<std::mutex> lock(state->mutex);
        // Lists repeats too, with their flag, so a caller that counts results has to skip them.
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
