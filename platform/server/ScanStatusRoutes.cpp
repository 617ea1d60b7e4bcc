/*
 * Serves the student list export as a spreadsheet reply whose shape a test can switch while the
 * server runs, and builds a demo exam with a partly uploaded roster. The export handler, setAnswer
 * and the control route share one State under a mutex, so a change applies from the next request
 * on. The demo part first makes a flat list of students, then folds it into a nested region,
 * school and class tree. That tree, the uploads and the templates go into the data set, which must
 * already hold a subject with a template if the roster is to get one.
 */
#include "ScanStatusRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QJsonObject>
#include <QUrl>

#include <mutex>

namespace standin {

// The scripted answer, held by shared_ptr because the route handlers and the ExportRoutes object
// use it from different threads.
struct ExportRoutes::State
{
    // Guards answer and ms as a pair, so a request can't combine a new answer with an old delay.
    std::mutex mutex;
    Answer answer = Answer::File;
    int ms = 600000;
};

namespace {

// Maps the names taken by the control route to answers. A new enum value needs a row here before
// it can be chosen over HTTP, and a case in the handler's switch.
const struct
{
    const char *name;
    ExportRoutes::Answer answer;
} kAnswers[] = {{"file", ExportRoutes::Answer::File},
                {"json-error", ExportRoutes::Answer::JsonError},
                {"json-no-message", ExportRoutes::Answer::JsonNoMessage},
                {"server-error", ExportRoutes::Answer::ServerError},
                {"no-content-type", ExportRoutes::Answer::NoContentType},
                {"no-file-name", ExportRoutes::Answer::NoFileName},
                {"never", ExportRoutes::Answer::Never}};

// Returns the first item with the name. The fallback applies to a missing item, not to an empty
// one: "ms=" yields an empty string.
QString item(const QueryItems &items, const QString &name, const QString &fallback = QString())
{
    for (const auto &i : items) {
        if (i.first == name)
            return i.second;
    }
    return fallback;
}

// Builds the file reply with either header left out on request. An empty contentType makes
// StandInServer::handle omit the Content-Type header instead of sending it blank.
Reply fileReply(bool withType, bool withName)
{
    Reply r;
    r.body = ExportRoutes::fileBytes();
    r.contentType = withType ? QByteArray("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet") : QByteArray();
    // Percent-encoding keeps the header ASCII although the name isn't: it starts "2024%E6%9C%9F".
    if (withName)
        r.headers.append({"Content-Disposition",
                          "attachment;filename=" + QUrl::toPercentEncoding(ExportRoutes::fileName())});
    return r;
}

} // namespace

ExportRoutes::ExportRoutes(StandInServer &server) : d(std::make_shared<State>())
{
    // The handler captures its own share of the state, not this, so the route stays usable after
    // the ExportRoutes object is gone.
    const std::shared_ptr<State> state = d;
    server.route(QStringLiteral("GET"), QStringLiteral("/korvane-api/korvane/export/students"), [state](const Request &) {
        Answer answer;
        int ms;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            answer = state->answer;
            ms = state->ms;
        }
        switch (answer) {
        case Answer::File:
            return fileReply(true, true);
        case Answer::JsonError: {
            Reply r = Reply::json(QJsonObject{{"status", false}, {"errmsg", errorMessage()}, {"errcode", "EXPORT-1"}});
            r.contentType = "application/json;charset=UTF-8";
            return r;
        }
        case Answer::JsonNoMessage: {
            Reply r = Reply::json(QJsonObject{{"status", false}, {"errcode", "EXPORT-2"}});
            r.contentType = "application/json";
            return r;
        }
        case Answer::ServerError:
            return Reply::text(500, "internal error");
        case Answer::NoContentType:
            return fileReply(false, true);
        case Answer::NoFileName:
            return fileReply(true, false);
        case Answer::Never: {
            // The handler returns at once with a complete file reply; the wait happens in
            // StandInServer::handle, which cuts it short when the server stops.
            Reply r = fileReply(true, true);
            r.stallBeforeMs = ms;
            return r;
        }
        }
        return Reply::text(500, "");
    });
}

ExportRoutes::~ExportRoutes() = default;

void ExportRoutes::setAnswer(Answer answer, int ms)
{
    // A request already waiting keeps the ms it copied; the new pair applies to later ones.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->answer = answer;
    d->ms = ms;
}

void ExportRoutes::installControlRoutes(StandInServer &server)
{
    const std::shared_ptr<State> state = d;
    // The path lies outside /korvane-api/, so dispatch asks for no signature.
    server.route(QStringLiteral("GET"), QStringLiteral("/test/export-answer"), [state](const Request &r) {
        Answer answer;
        // An unknown or missing name is refused before the state is touched, so the previous
        // script stays in force.
        if (!answerFromName(item(r.query, QStringLiteral("answer")), answer))
            return Reply::text(400, "unknown answer");
        std::lock_guard<std::mutex> lock(state->mutex);
        state->answer = answer;
        // Leaving out ms restores ten minutes, whatever was set before; text that is not a number
        // becomes 0, which means no wait.
        state->ms = item(r.query, QStringLiteral("ms"), QStringLiteral("600000")).toInt();
        return Reply::text(200, "ok");
    });
}

// Looks for an exact, case-sensitive match. On false the caller's answer is left unassigned.
bool ExportRoutes::answerFromName(const QString &name, Answer &answer)
{
    for (const auto &a : kAnswers) {
        if (name == QLatin1String(a.name)) {
            answer = a.answer;
            return true;
        }
    }
    return false;
}

QByteArray ExportRoutes::fileBytes()
{
    // The opening of a zip container, then bytes of every value.
    QByteArray bytes("PK\x03\x04", 4);
    // 31 is odd, so i * 31 + 7 modulo 256 visits all 256 values before repeating: 7, 38, 69 and so
    // on. 4096 steps make 16 rounds, and with its opening the file is 4100 bytes long.
    for (int i = 0; i < 4096; ++i)
        bytes.append(char((i * 31 + 7) & 0xff));
    return bytes;
}

QString ExportRoutes::fileName() { return QStringLiteral("2024期中考试学生名单.xlsx"); }

QString ExportRoutes::errorMessage() { return QStringLiteral("该科目暂无考生，无法导出"); }

namespace demo {

// Builds 30 students, six in each of five classes, with the same result for the same loginId. The
// running number n spans the classes and drives the ids, rooms and uploads.
QList<RosterStudent> rosterStudents(const QString &loginId)
{
    static const QString names[] = {QStringLiteral("林晓"), QStringLiteral("郑凯"), QStringLiteral("何琳"),
                                    QStringLiteral("罗佳"), QStringLiteral("梁晨"), QStringLiteral("宋雨")};
    // School id "1" is a prefix of "12" and one class name occurs in two schools, so a lookup by
    // id prefix or by class name alone would mix students.
    const struct
    {
        const char *unitID;
        const char *unitName;
        const char *classID;
        const char *className;
    } classes[] = {{"1", "第一中学", "101", "1班"},
                   {"1", "第一中学", "102", "2班"},
                   {"12", "第十二中学", "1201", "1班"},
                   {"12", "第十二中学", "1203", "3班"},
                   {"2", "实验中学", "201", "初三1班"}};
    QList<RosterStudent> list;
    int n = 0;
    for (const auto &c : classes) {
        for (int s = 0; s < 6; ++s, ++n) {
            RosterStudent st;
            st.norvelID = QString::number(4000001 + n);
            st.name = names[s] + QString::number(n + 1);
            st.unitID = QString::fromUtf8(c.unitID);
            st.unitName = QString::fromUtf8(c.unitName);
            st.classID = QString::fromUtf8(c.classID);
            st.className = QString::fromUtf8(c.className);
            // Ten students to a room, counted across classes: n 9 is in room 1 and n 10 in room 2,
            // so class 102 (n 6 to 11) is split between them.
            st.examSiteNum = n / 10 + 1;
            st.examSiteNo = QStringLiteral("第%1考场").arg(st.examSiteNum);
            // Every third student is uploaded, alternately by the demo
            // account and by another one.
            if (n % 3 == 0)
                st.uploadedBy = (n / 3) % 2 == 0 ? loginId : QString::fromLatin1(kOtherUploader);
            list.append(st);
        }
    }
    return list;
}

// Call it once per data set: the maps are keyed by subject id and overwritten, but the exam is
// appended to a list.
void addRosterDemo(ExamDataSet &data, const QString &loginId, QStringList *summaryLines)
{
    const QList<RosterStudent> students = rosterStudents(loginId);
    QJsonArray units;
    QJsonArray submitted;
    QMap<QString, QJsonObject> unitsById;
    // QMap iterates in key order, so the order lists keep schools and classes as they first appear
    // among the students.
    QStringList unitOrder;
    QMap<QString, QJsonArray> classesByUnit;
    QMap<QString, QJsonArray> studentsByClass;
    QMap<QString, QPair<QString, QString>> classOf; // class id -> unit id, class name
    QStringList classOrder;
    for (const RosterStudent &st : students) {
        if (!unitsById.contains(st.unitID)) {
            unitsById.insert(st.unitID, QJsonObject{{"unitID", st.unitID}, {"unitName", st.unitName}, {"unitNameStr", st.unitName}});
            unitOrder << st.unitID;
        }
        if (!classOf.contains(st.classID)) {
            classOf.insert(st.classID, {st.unitID, st.className});
            classOrder << st.classID;
        }
        studentsByClass[st.classID].append(QJsonObject{{"name", st.name},
                                                       {"nameStr", st.name},
                                                       {"studentIDType", 3},
                                                       {"norvelID", st.norvelID},
                                                       {"userCode", QStringLiteral("U") + st.norvelID},
                                                       {"examCode", QStringLiteral("E") + st.norvelID},
                                                       {"examSiteNo", st.examSiteNo},
                                                       {"examSiteNum", st.examSiteNum}});
        if (!st.uploadedBy.isEmpty())
            submitted.append(QJsonObject{{"norvelID", st.norvelID}, {"creator", st.uploadedBy}});
    }
    // The tree is built from the inside out, because a QJsonArray is copied on insertion: classes
    // must be complete before they go into a unit, and units before the district.
    for (const QString &classId : qAsConst(classOrder)) {
        const auto owner = classOf.value(classId);
        classesByUnit[owner.first].append(
            QJsonObject{{"classID", classId}, {"className", owner.second}, {"studentInfo", studentsByClass.value(classId)}});
    }
    for (const QString &unitId : qAsConst(unitOrder)) {
        QJsonObject unit = unitsById.value(unitId);
        unit.insert(QStringLiteral("classInfo"), classesByUnit.value(unitId));
        units.append(unit);
    }
    const QJsonObject district{{"districtCode", "330106"}, {"districtName", QStringLiteral("西湖区")}, {"unitInfo", units}};
    const QJsonObject city{{"cityCode", "330100"}, {"cityName", QStringLiteral("杭州市")}, {"districtInfo", QJsonArray{district}}};
    const QJsonArray tree{QJsonObject{{"provinceCode", "330000"}, {"provinceName", QStringLiteral("浙江省")}, {"cityInfo", QJsonArray{city}}}};

    QString markCard;
    QString markCardSubject;
    // Finds a subject whose template can be reused. It runs before the roster subjects are
    // inserted below, so it doesn't see the entries made there. With none found markCard stays
    // empty and no template is inserted.
    for (auto it = data.subjectInfo.cbegin(); it != data.subjectInfo.cend(); ++it) {
        markCard = it.value().value(QStringLiteral("markCardInfo")).toString();
        markCardSubject = it.key();
        if (!markCard.isEmpty())
            break;
    }
    const QString roomId = QString::fromLatin1(kRosterRoomSubjectId);
    const QString classId = QString::fromLatin1(kRosterClassSubjectId);
    QJsonArray subjects;
    // Only the exam-room subject has students uploaded.
    QSet<QString> scanned{roomId};
    for (const auto &s : {qMakePair(roomId, 1), qMakePair(classId, 0)}) {
        const QString name = s.second == 1 ? QStringLiteral("英语") : QStringLiteral("物理");
        subjects.append(QJsonObject{{"subjectName", name}, {"examSubjectID", s.first},
                                    {"examSubjectTypeName", QStringLiteral("三方题卡")}, {"courseName", name}});
        data.subjectInfo.insert(s.first, QJsonObject{{"studentIDType", 3},
                                                     {"examRoomArrangement", s.second},
                                                     {"schema_version", "1"},
                                                     {"classSubjectCode", "0303"},
                                                     {"markCardInfo", markCard},
                                                     {"provinceInfo", tree}});
        data.studentInfo.insert(s.first, QJsonObject{{"provinceInfo", tree}, {"examRoomArrangement", s.second}, {"studentVersion", "1"}});
        // These versions repeat the ones in subjectInfo and studentInfo above; change them
        // together.
        data.versions.insert(s.first, QJsonObject{{"schema_version", "1"}, {"studentVersion", "1"}});
        // currentTime is written as a double because the value exceeds a 32-bit int; a double
        // holds it exactly.
        data.submitted.insert(s.first, QJsonObject{{"currentTime", 1717300000000.0},
                                                   {"studentList", scanned.contains(s.first) ? submitted : QJsonArray()}});
        if (!markCard.isEmpty())
            data.templates.insert(s.first, markCard);
        // The template was framed against that subject's questions: the
        // editor opens it against the same structure, and can save it.
        if (data.paperStructs.contains(markCardSubject))
            data.paperStructs.insert(s.first, data.paperStructs.value(markCardSubject));
    }
    data.exams.append(QJsonObject{{"examName", QString::fromUtf8(kRosterExamName)},
                                  {"examID", QString::fromLatin1(kRosterExamId)},
                                  {"type", 1},
                                  {"createDate", "2024-12-20"},
                                  {"subjectListInfo", subjects}});
    // The templates on the template list, newest first (the class subject's
    // saved last), the exam open; a subject with students uploaded has
    // scanned papers.
    qint64 savedMs = 1734485400000; // 2024-12-18 01:30:00 UTC
    for (const QString &id : {roomId, classId}) {
        if (!data.templates.contains(id))
            continue;
        // The page count comes from the template's surfaces array; text that isn't a JSON object
        // counts as 0 pages.
        const QJsonArray pages =
            QJsonDocument::fromJson(data.templates.value(id).toUtf8()).object().value(QStringLiteral("surfaces")).toArray();
        ExamRoutes::recordTemplateSave(data, id, pages.size(), savedMs);
        savedMs += 15 * 60 * 1000;
        // Relies on recordTemplateSave having put the new record at the front of the list.
        TemplateRecord &record = data.templateList.first();
        record.subjectID = id == roomId ? 3 : 4;
        record.scanStatus = scanned.contains(id) ? 1 : 0;
    }
    if (summaryLines)
        *summaryLines << QStringLiteral("scan status roster: %1 (examID %2: 英语 %3 by exam room, its students partly "
                                        "uploaded, so its template is listed as scanned; 物理 %4 by class, nothing "
                                        "uploaded yet; templates of another layout with their question structures)")
                             .arg(QString::fromUtf8(kRosterExamName), QString::fromLatin1(kRosterExamId), roomId, classId);
}

} // namespace demo

} // namespace standin
