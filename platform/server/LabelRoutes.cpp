/*
 * Answers three GET routes for label printing data (the exam list, the schools of a subject, the
 * classes of a school) from a data set held in memory. The constructor registers the handlers,
 * which share one mutex-guarded State with the object. A request first takes the script set for
 * its endpoint, if there is one, and the data set is read only when the normal answer is due.
 * Scripts are set by a direct call or through a control route, and asked() reads back from the
 * server's record what each route received. The data built at the end is a fixed set with a few
 * deliberately irregular students and classes.
 */
#include "LabelRoutes.h"

#include <QJsonObject>

#include <mutex>

namespace standin {

namespace {

const char kApi[] = "/korvane-api/korvane/";

// The first item of that name wins; a missing one reads the same as an empty one.
QString labelQueryValue(const Request &r, const QString &name)
{
    for (const auto &item : r.query)
        if (item.first == name)
            return item.second;
    return QString();
}

// An unknown name returns false and leaves `answer` as it was.
bool answerFromName(const QString &name, LabelRoutes::Answer &answer)
{
    static const QMap<QString, LabelRoutes::Answer> names = {
        {QStringLiteral("normal"), LabelRoutes::Answer::Normal},
        {QStringLiteral("empty"), LabelRoutes::Answer::Empty},
        {QStringLiteral("refused"), LabelRoutes::Answer::Refused},
        {QStringLiteral("not-json"), LabelRoutes::Answer::NotJson},
    };
    if (!names.contains(name))
        return false;
    answer = names.value(name);
    return true;
}

} // namespace

// Shared by the object and the route handlers. The mutex guards both the data and the scripts, and
// it isn't recursive: code that holds it must not call take().
struct LabelRoutes::State
{
    mutable std::mutex mutex;
    LabelDataSet data;
    QMap<QString, Script> scripts;

    // Returns the script for one request and counts it off. With times at 2, the first call leaves
    // 1, the second removes the entry, and the third gets a default Script.
    Script take(const QString &endpoint)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = scripts.find(endpoint);
        if (it == scripts.end())
            return Script{};
        Script s = it.value();
        // Only a positive count is lowered, so a script with -1 stays until it is replaced or
        // reset. `s` was copied beforehand because erase() invalidates the iterator.
        if (it->times > 0 && --it->times == 0)
            scripts.erase(it);
        return s;
    }
};

// Used both to register the routes and to search the request record, which keeps the two in step.
// Any name other than "exams" and "units" gives the class path.
QString LabelRoutes::pathOf(const QString &endpoint)
{
    if (endpoint == QLatin1String("exams"))
        return QString::fromLatin1(kApi) + QStringLiteral("code/exam");
    if (endpoint == QLatin1String("units"))
        return QString::fromLatin1(kApi) + QStringLiteral("units");
    return QString::fromLatin1(kApi) + QStringLiteral("units/classInfo");
}

LabelRoutes::LabelRoutes(StandInServer &server) : d(std::make_shared<State>()), m_server(server)
{
    // The handlers capture this pointer rather than `this`, so a request that comes after the
    // object is gone still finds its State.
    std::shared_ptr<State> state = d;
    // `result` is a callback so that the data is read for the normal answer alone. It locks the
    // mutex itself, which works because take() has released it by the time it returns.
    auto serve = [state](const QString &endpoint, const std::function<QJsonArray()> &result) {
        const Script s = state->take(endpoint);
        Reply reply;
        switch (s.answer) {
        case Answer::Normal:
            reply = Reply::envelope(true, result());
            break;
        case Answer::Empty:
            reply = Reply::envelope(true, QJsonArray());
            break;
        case Answer::Refused:
            reply = Reply::envelope(false, QJsonValue(), QStringLiteral("考试已结束，无法获取考生数据"));
            break;
        case Answer::NotJson:
            reply = Reply::text(200, "<html>gateway</html>");
            break;
        }
        // Set after the switch, so the delay applies to whichever answer was chosen, the normal
        // one included.
        reply.stallBeforeMs = s.delayMs;
        return reply;
    };
    server.route(QStringLiteral("GET"), pathOf(QStringLiteral("exams")), [state, serve](const Request &) {
        return serve(QStringLiteral("exams"), [state] {
            // The returned array is copied out before the lock is released, so a setData() running
            // at the same time can't change it midway.
            std::lock_guard<std::mutex> lock(state->mutex);
            return state->data.exams;
        });
    });
    server.route(QStringLiteral("GET"), pathOf(QStringLiteral("units")), [state, serve](const Request &r) {
        return serve(QStringLiteral("units"), [state, r] {
            std::lock_guard<std::mutex> lock(state->mutex);
            // An unknown or missing subject finds no entry and gives an empty array in a
            // successful reply, not a refusal.
            return state->data.units.value(labelQueryValue(r, QStringLiteral("examSubjectID")));
        });
    });
    server.route(QStringLiteral("GET"), pathOf(QStringLiteral("classes")), [state, serve](const Request &r) {
        return serve(QStringLiteral("classes"), [state, r] {
            std::lock_guard<std::mutex> lock(state->mutex);
            // The key is "examSubjectID/unitID", for example "880201/502", and has to be put
            // together just as the data builders do it. An unknown pair gives an empty array.
            return state->data.classes.value(labelQueryValue(r, QStringLiteral("examSubjectID")) + QLatin1Char('/') +
                                             labelQueryValue(r, QStringLiteral("unitID")));
        });
    });
}

LabelRoutes::~LabelRoutes() = default;

void LabelRoutes::setData(const LabelDataSet &data)
{
    // The whole set is swapped under one lock, so a request sees either the old data or the new.
    // Scripts are left in force.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->data = data;
}

LabelDataSet LabelRoutes::data() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->data;
}

void LabelRoutes::script(const QString &endpoint, Script script)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Replaces a script already set for the endpoint, along with what was left of its count.
    d->scripts.insert(endpoint, script);
}

void LabelRoutes::resetScripts()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // The data set is kept; the endpoints go back to a default Script.
    d->scripts.clear();
}

QList<Request> LabelRoutes::asked(const QString &endpoint) const
{
    QList<Request> list;
    const QString path = pathOf(endpoint);
    // Paths are compared whole, since the path for "units" is also the beginning of the one for
    // "classes". The query plays no part, so requests for all subjects are returned together, in
    // the order of the server's record.
    for (const Request &r : m_server.requests())
        if (r.path == path)
            list.append(r);
    return list;
}

// Lets a client set over HTTP what script() sets in code, for example
// endpoint=units&answer=empty&times=2 to have the next two school requests answered with an empty
// list.
void LabelRoutes::installControlRoutes(StandInServer &server)
{
    std::shared_ptr<State> state = d;
    server.route(QStringLiteral("GET"), QStringLiteral("/test/label-answer"), [state](const Request &r) {
        const QString endpoint = labelQueryValue(r, QStringLiteral("endpoint"));
        Script s;
        // The second test also fills s.answer as it checks the name. When either test fails the
        // reply is a refusal and the scripts stay as they were.
        if (!QStringList{QStringLiteral("exams"), QStringLiteral("units"), QStringLiteral("classes")}.contains(endpoint) ||
            !answerFromName(labelQueryValue(r, QStringLiteral("answer")), s.answer))
            return Reply::envelope(false, QJsonValue(), QStringLiteral("unknown endpoint or answer"));
        // A missing or unreadable "ms" converts to 0, which means no delay.
        s.delayMs = labelQueryValue(r, QStringLiteral("ms")).toInt();
        const QString times = labelQueryValue(r, QStringLiteral("times"));
        // Without "times" the count is -1, so the script holds until it is replaced or reset.
        s.times = times.isEmpty() ? -1 : times.toInt();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->scripts.insert(endpoint, s);
        return Reply::envelope(true);
    });
}

namespace demo {

namespace {

QJsonObject student(const QString &norvelID, const QString &name, const QString &userCode, const QString &examCode)
{
    return QJsonObject{{"norvelID", norvelID}, {"name", name}, {"studentNameStr", name},
                       {"userCode", userCode},  {"examCode", examCode}};
}

} // namespace

// Two exams with four subjects in all, each subject with the same two schools of three classes,
// two groups per class and four students per group: 48 students per subject. The values are fixed,
// so tests can rely on them.
LabelDataSet makeLabelTestData()
{
    static const char *const kNames[] = {"王小明", "李华", "张伟", "刘洋", "陈静", "杨帆", "赵磊", "黄丽",
                                         "周杰", "吴敏", "徐强", "孙悦", "马超", "朱琳", "胡斌", "郭晓",
                                         "何平", "高远", "林芳", "罗成", "宋佳", "郑浩", "梁爽", "谢婷"};
    LabelDataSet data;
    const QString single = QString::fromLatin1(kLabelSingleSubjectId);
    data.exams = QJsonArray{
        QJsonObject{{"examName", QString::fromUtf8(kLabelSingleExamName)},
                    {"subjectListInfo", QJsonArray{QJsonObject{{"subjectName", QStringLiteral("数学")},
                                                               {"examSubjectID", single}}}}},
        QJsonObject{{"examName", QStringLiteral("2024学年高一月考")},
                    {"subjectListInfo",
                     QJsonArray{QJsonObject{{"subjectName", QStringLiteral("语文")}, {"examSubjectID", "880201"}},
                                QJsonObject{{"subjectName", QStringLiteral("英语")}, {"examSubjectID", "880202"}},
                                QJsonObject{{"subjectName", QStringLiteral("物理")}, {"examSubjectID", "880203"}}}}},
    };
    // These ids must be the ones listed in data.exams above; a subject left out here would be
    // offered but have no schools.
    for (const QString &subject : {single, QStringLiteral("880201"), QStringLiteral("880202"),
                                   QStringLiteral("880203")}) {
        data.units.insert(subject, QJsonArray{QJsonObject{{"unitName", QString::fromUtf8(kLabelSchoolName)}, {"unitID", 501}},
                                              QJsonObject{{"unitName", QString::fromUtf8(kLabelOtherSchoolName)},
                                                          {"unitID", 502}}});
        for (int unit = 0; unit < 2; ++unit) {
            QJsonArray classes;
            for (int c = 0; c < 3; ++c) {
                QJsonArray groups;
                for (int g = 0; g < 2; ++g) {
                    QJsonArray stus;
                    for (int s = 0; s < 4; ++s) {
                        // A running index over both schools: the first covers 0 to 23, the second
                        // 24 to 47. Taken modulo 24 below, it uses each name once per school, so
                        // the same names turn up in both.
                        const int n = ((unit * 3 + c) * 2 + g) * 4 + s;
                        // School, class and a two-digit place in the class: the third student of
                        // the first school's second class is "1203", giving 301203, 20241203 and
                        // U1203. The place counts on through both groups, from 01 to 08.
                        const QString number = QStringLiteral("%1%2%3").arg(unit + 1).arg(c + 1).arg(g * 4 + s + 1, 2, 10,
                                                                                                  QLatin1Char('0'));
                        QString norvel = QStringLiteral("30") + number;
                        QString exam = QStringLiteral("2024") + number;
                        // The irregular students all sit in the first school, one per class: 1108
                        // has no norvelID, 1203 no exam code, and 1305 a code starting with a
                        // Chinese character.
                        if (unit == 0 && c == 0 && g == 1 && s == 3)
                            norvel.clear(); // no NORVEL number
                        if (unit == 0 && c == 1 && g == 0 && s == 2)
                            exam.clear(); // no exam code
                        if (unit == 0 && c == 2 && g == 1 && s == 0)
                            exam = QStringLiteral("考2024") + number; // an exam code that is not ASCII
                        stus.append(student(norvel, QString::fromUtf8(kNames[n % 24]), QStringLiteral("U") + number, exam));
                    }
                    groups.append(QJsonObject{{"sortStr", g == 0 ? QStringLiteral("第一组") : QStringLiteral("第二组")},
                                              {"stus", stus}});
                }
                const int listed = 8;
                // The second class of the second school reports 10 students while 8 are listed, so
                // a reader that trusts the count can be told from one that counts the list.
                const int studentNum = unit == 1 && c == 1 ? 10 : listed;
                // The number in the class name runs on across the schools while "classNum" starts
                // again in each: the second school's second class has id 7012, name number 5 and
                // classNum 2.
                classes.append(QJsonObject{{"classID", 7000 + unit * 10 + c + 1},
                                           {"className", QStringLiteral("高一(%1)班").arg(unit * 3 + c + 1)},
                                           {"classNum", c + 1},
                                           {"studentNum", studentNum},
                                           {"students", groups}});
            }
            // 501 and 502 are the unitIDs given in the school list above; the two places have to
            // change together or the class lookup finds nothing.
            data.classes.insert(subject + QStringLiteral("/%1").arg(501 + unit), classes);
        }
    }
    return data;
}

} // namespace demo

} // namespace standin
