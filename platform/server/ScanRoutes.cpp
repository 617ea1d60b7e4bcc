/*
 * Answers whether a subject may be scanned now, and fills a data set with demo exams to try that
 * on. Each request takes the current scripted answer from a mutex-guarded state; the normal and
 * slow answers then consult the refusals stored by subject, while the others ignore them. The demo
 * part copies one existing subject's data under four further ids and registers a refusal for one
 * of them, so that subject must be in the data set beforehand.
 */
#include "ScanRoutes.h"

#include <functional>
#include <iterator>

#include <QJsonArray>
#include <QJsonObject>

#include <mutex>

namespace standin {

struct ScanRoutes::State
{
    std::mutex mutex;
    QMap<QString, QString> refused;
    Answer answer = Answer::Normal;
    int ms = 0;
    int times = -1;

    // Hands out the current answer and uses up one of its turns. With times = 2 the first request
    // leaves 1, the second leaves 0 and sets the answer back to normal, and the third gets normal.
    // A count of -1 or 0 never runs out. The values are copied before the count changes, so the
    // last turn still gets the scripted answer.
    void take(Answer &a, int &wait)
    {
        std::lock_guard<std::mutex> lock(mutex);
        a = answer;
        wait = ms;
        if (answer != Answer::Normal && times > 0 && --times == 0)
            answer = Answer::Normal;
    }
};

ScanRoutes::ScanRoutes(StandInServer &server) : d(std::make_shared<State>())
{
    std::shared_ptr<State> state = d;
    server.routePrefix(QStringLiteral("GET"), examRoomPath(), [state](const Request &r) {
        const QString subjectId = r.path.mid(examRoomPath().size());
        Answer answer;
        int ms = 0;
        state->take(answer, ms);
        QString reason;
        {
            // A second, separate lock: take() has released its own, and calling it inside this
            // block would deadlock. A subject without a refusal gives an empty reason.
            std::lock_guard<std::mutex> lock(state->mutex);
            reason = state->refused.value(subjectId);
        }
        Reply reply;
        switch (answer) {
        // Allows even a subject with a registered refusal, or a request without a subject id.
        case Answer::Allow:
            reply = Reply::json(QJsonObject{{"status", true}, {"result", QJsonObject{{"examSubjectID", subjectId}}}});
            break;
        case Answer::Refuse:
            reply = Reply::envelope(false, QJsonValue(), QStringLiteral("该学科当前不允许扫描"), QStringLiteral("SCAN-20001"));
            break;
        case Answer::StatusText:
            // The status is the text "true" and not a boolean, for clients that must tell the two
            // apart.
            reply = Reply::json(QJsonObject{{"status", "true"}});
            break;
        case Answer::NotJson:
            reply = Reply::text(200, QByteArrayLiteral("<html>busy</html>"));
            break;
        case Answer::Normal:
        case Answer::Slow:
            // The missing id is tested first, so it gets its own error code whatever refusals are
            // registered.
            if (subjectId.isEmpty())
                reply = Reply::envelope(false, QJsonValue(), QStringLiteral("缺少考试学科"), QStringLiteral("SCAN-20002"));
            else if (!reason.isEmpty())
                reply = Reply::envelope(false, QJsonValue(), reason, QStringLiteral("SCAN-20001"));
            else
                reply = Reply::json(QJsonObject{{"status", true}, {"result", QJsonObject{{"examSubjectID", subjectId}}}});
            // Only this answer uses the delay; zero or a negative value means 12 seconds. What is
            // delayed is the normal answer, so a refused subject is refused slowly.
            if (answer == Answer::Slow)
                reply.stallBeforeMs = ms > 0 ? ms : 12000;
            break;
        }
        return reply;
    });
}

ScanRoutes::~ScanRoutes() = default;

// A second call for the same subject replaces the reason. An empty reason does not refuse, because
// the route takes it as no refusal.
void ScanRoutes::refuse(const QString &examSubjectId, const QString &errmsg)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->refused.insert(examSubjectId, errmsg);
}

// Sets all three together under one lock, so no request sees a new answer with an old count. Turns
// left over from an earlier script are dropped.
void ScanRoutes::script(Answer answer, int ms, int times)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->answer = answer;
    d->ms = ms;
    d->times = times;
}

void ScanRoutes::installControlRoutes(StandInServer &server)
{
    std::shared_ptr<State> state = d;
    server.route(QStringLiteral("GET"), QStringLiteral("/test/examroom-answer"), [state](const Request &r) {
        static const QMap<QString, Answer> names = {
            {QStringLiteral("normal"), Answer::Normal},        {QStringLiteral("allow"), Answer::Allow},
            {QStringLiteral("refuse"), Answer::Refuse},        {QStringLiteral("status-text"), Answer::StatusText},
            {QStringLiteral("slow"), Answer::Slow},            {QStringLiteral("not-json"), Answer::NotJson},
        };
        QString name;
        int ms = 0;
        int times = -1;
        for (const auto &item : r.query) {
            if (item.first == QLatin1String("answer"))
                name = item.second;
            else if (item.first == QLatin1String("ms"))
                ms = item.second.toInt();
            else if (item.first == QLatin1String("times"))
                times = item.second.toInt();
        }
        // Checked before the state is locked, so a mistyped name leaves the running script alone.
        // A "times" that is not a number reads as 0, which lasts until the next script, like the
        // default -1.
        if (!names.contains(name))
            return Reply::text(400, "unknown answer");
        std::lock_guard<std::mutex> lock(state->mutex);
        state->answer = names.value(name);
        state->ms = ms;
        state->times = times;
        return Reply::envelope(true);
    });
}

namespace demo {

namespace {

QJsonObject subject(const QString &name, const QString &id, const QString &typeName)
{
    return QJsonObject{{"subjectName", name}, {"examSubjectID", id}, {"examSubjectTypeName", typeName},
                       {"courseName", name}};
}

// The roster tree with every student identified by the given id type.
QJsonObject withStudentIdType(QJsonObject tree, int idType)
{
    // The nested arrays from the outside in; the position in this list is the level used by the
    // walk below.
    static const char *const kLevels[] = {"provinceInfo", "cityInfo", "districtInfo", "unitInfo", "classInfo",
                                          "studentInfo"};
    // Takes an array and returns a changed copy. Elements read from a QJsonArray are copies, so
    // each level has to write its item back or the change deeper down would be lost. It is a
    // std::function because a lambda held in auto cannot call itself by name.
    std::function<QJsonArray(QJsonArray, int)> walk = [&](QJsonArray items, int level) {
        for (int i = 0; i < items.size(); ++i) {
            QJsonObject item = items.at(i).toObject();
            // Items at level 0 are provinces and hold "cityInfo"; items at level 5 are students,
            // where 5 + 1 is no longer below 6, so they get the id type. An item without its child
            // array ends up with an empty one.
            if (level + 1 < int(std::size(kLevels)))
                item.insert(QLatin1String(kLevels[level + 1]),
                            walk(item.value(QLatin1String(kLevels[level + 1])).toArray(), level + 1));
            else
                item.insert(QStringLiteral("studentIDType"), idType);
            items[i] = item;
        }
        return items;
    };
    tree.insert(QLatin1String(kLevels[0]), walk(tree.value(QLatin1String(kLevels[0])).toArray(), 0));
    return tree;
}

} // namespace

// Expects the own-card subject's data to be in the set already, since whatever is missing there is
// copied as a default value. Both pointers may be null. Calling it twice lists the exams twice.
void addScanDemoExams(ExamDataSet &data, const QString &ownCardSubjectId, ScanRoutes *routes, QStringList *summaryLines)
{
    const QString byClass = QString::fromLatin1(kTermSubjectByClass);
    const QString byRoom = QString::fromLatin1(kTermSubjectByRoom);
    const QString numeric = QString::fromLatin1(kNumericSubjectId);
    const QString closed = QString::fromLatin1(kClosedSubjectId);
    data.exams.append(QJsonObject{{"examName", QStringLiteral("2024学年第一学期月考")},
                                  {"examID", QString::fromLatin1(kTermExamId)},
                                  {"type", 2},
                                  {"createDate", "2024-10-08"},
                                  {"subjectListInfo", QJsonArray{subject(QStringLiteral("英语"), byClass, QStringLiteral("自建题卡")),
                                                                 subject(QStringLiteral("物理"), byRoom, QStringLiteral("自建题卡"))}}});
    // This examID goes in as a number while the other two exams have text, so a client meets both
    // forms in one list.
    data.exams.append(QJsonObject{{"examName", QStringLiteral("九年级期末联考")},
                                  {"examID", kNumericExamId},
                                  {"type", 1},
                                  {"createDate", "2025-01-10"},
                                  {"subjectListInfo", QJsonArray{subject(QStringLiteral("化学"), numeric, QStringLiteral("自建题卡"))}}});
    data.exams.append(QJsonObject{{"examName", QStringLiteral("八年级补考")},
                                  {"examID", QString::fromLatin1(kClosedExamId)},
                                  {"type", 1},
                                  {"createDate", "2024-07-01"},
                                  {"subjectListInfo", QJsonArray{subject(QStringLiteral("历史"), closed, QStringLiteral("自建题卡"))}}});
    // Template and roster: the own-card subject's, with the arrangement of each.
    for (const QString &id : {byClass, byRoom, numeric, closed}) {
        // Only the physics subject is arranged by exam room (1). The value goes into the subject
        // info and the roster alike, so the two agree.
        const int arrangement = id == byRoom ? 1 : 0;
        // A copy, so the changes below leave the own-card subject as it was.
        QJsonObject info = data.subjectInfo.value(ownCardSubjectId);
        info.insert(QStringLiteral("examRoomArrangement"), arrangement);
        // The demo scan sheets carry student numbers in the exam-number grid.
        info.insert(QStringLiteral("studentIDType"), 2);
        data.subjectInfo.insert(id, info);
        // ... so each student is identified by the student number too (the
        // student's own id type chooses the examinee id the sheets are
        // matched to).
        QJsonObject students = withStudentIdType(data.studentInfo.value(ownCardSubjectId), 2);
        students.insert(QStringLiteral("examRoomArrangement"), arrangement);
        data.studentInfo.insert(id, students);
        data.versions.insert(id, data.versions.value(ownCardSubjectId));
        data.submitted.insert(id, data.submitted.value(ownCardSubjectId));
        // Copied only if present: inserting a default would make a subject without a template look
        // as if it had one.
        if (data.templates.contains(ownCardSubjectId))
            data.templates.insert(id, data.templates.value(ownCardSubjectId));
    }
    // The refusal lives in the routes and not in the data set, so without routes the closed exam
    // is listed like the others.
    if (routes)
        routes->refuse(closed, QString::fromUtf8(kClosedReason));
    // The numeric id has an arg() call of its own because the form with several arguments takes
    // only strings. It fills %1, and the next call fills %2 to %4.
    if (summaryLines)
        *summaryLines << QStringLiteral("scan demo exams: 2024学年第一学期月考 (examID %1: 英语 %2 by class, 物理 %3 by exam room),")
                             .arg(QString::fromLatin1(kTermExamId), byClass, byRoom)
                      << QStringLiteral("  九年级期末联考 (numeric examID %1: 化学 %2), 八年级补考 (examID %3: 历史 %4, the exam-room check refuses it)")
                             .arg(kNumericExamId)
                             .arg(numeric, QString::fromLatin1(kClosedExamId), closed);
}

} // namespace demo

} // namespace standin
