/*
 * Answers GET requests under the exam-room path with success, a refusal or an HTML page, whichever
 * was set last, and records the rest of the path of each such request. The answer is set through
 * setAnswer or the control route; both write the same State under its mutex, and a setting holds
 * until the next one replaces it. The handlers share ownership of State with the control object,
 * so they go on working once that object is destroyed.
 */
#include "ExamRoomRoutes.h"

#include <QStringList>

namespace standin {

struct ExamRoomRoutes::State
{
    std::mutex mutex;
    Answer answer = Answer::Ok;
    QString errmsg;
    QStringList asked;
};

ExamRoomRoutes::ExamRoomRoutes(StandInServer &server)
    : d(std::make_shared<State>())
{
    std::shared_ptr<State> state = d;
    const QString path = QString::fromLatin1(kPath);
    server.routePrefix(QStringLiteral("GET"), path, [state, path](const Request &r) {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Recorded before the answer is chosen, so a refused request counts too; a path ending in
        // examroom/42 adds "42".
        state->asked << r.path.mid(path.size());
        switch (state->answer) {
        case Answer::Ok:
            break;
        case Answer::Refused:
            return Reply::envelope(false, QJsonValue(),
                                   state->errmsg.isEmpty() ? QStringLiteral("考场未安排") : state->errmsg,
                                   QStringLiteral("SCAN-10011"));
        case Answer::NotJson:
            return Reply::text(200, "<html>gateway</html>");
        }
        return Reply::envelope(true);
    });
    server.route(QStringLiteral("GET"), QStringLiteral("/test/examroom-answer"), [state](const Request &r) {
        QString name, errmsg;
        for (const auto &item : r.query) {
            if (item.first == QLatin1String("answer"))
                name = item.second;
            else if (item.first == QLatin1String("errmsg"))
                errmsg = item.second;
        }
        // Stays unset until a name matches; a name outside the three returns before the lock, so
        // the earlier setting is kept.
        Answer answer;
        if (name == QLatin1String("ok"))
            answer = Answer::Ok;
        else if (name == QLatin1String("refused"))
            answer = Answer::Refused;
        else if (name == QLatin1String("not-json"))
            answer = Answer::NotJson;
        else
            return Reply::text(400, "unknown answer");
        std::lock_guard<std::mutex> lock(state->mutex);
        state->answer = answer;
        state->errmsg = errmsg;
        return Reply::envelope(true);
    });
}

ExamRoomRoutes::~ExamRoomRoutes() = default;

void ExamRoomRoutes::setAnswer(Answer answer, const QString &errmsg)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->answer = answer;
    d->errmsg = errmsg;
}

QStringList ExamRoomRoutes::asked() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->asked;
}

void installExamRoomRoutes(StandInServer &server)
{
    // The routes hold the state; the control object itself may go.
    ExamRoomRoutes routes(server);
}

} // namespace standin
