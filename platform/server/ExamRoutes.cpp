/*
 * Serves exams, templates, versions and submissions from one data set in memory, and lets a script
 * replace, spoil or delay what an endpoint answers. A request first takes its endpoint's script;
 * the normal reply is then built from the data set where the scripted answer needs it, and altered
 * as the script says. Template saves and deletes change that same data set, so later reads show
 * them. One mutex guards the data, the scripts and the set of storage routes. The handlers hold
 * this state by shared pointer and do not need the ExamRoutes object.
 */
#include "ExamRoutes.h"

#include "ObjectStorage.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <functional>

#include <mutex>

namespace standin {

namespace {

const char kApi[] = "/korvane-api/korvane/";

// The names the control route accepts. An Answer without a row here cannot be chosen over HTTP.
const struct
{
    ExamRoutes::Answer answer;
    const char *name;
} kExamAnswerNames[] = {
    {ExamRoutes::Answer::Normal, "normal"},         {ExamRoutes::Answer::Refused, "refused"},
    {ExamRoutes::Answer::StatusText, "status-text"}, {ExamRoutes::Answer::NotJson, "not-json"},
    {ExamRoutes::Answer::ServerError, "500"},       {ExamRoutes::Answer::NotFound, "404"},
    {ExamRoutes::Answer::Truncated, "truncated"},   {ExamRoutes::Answer::Stall, "stall"},
    {ExamRoutes::Answer::NoStatus, "no-status"},
};

QString examItemValue(const QueryItems &items, const QString &name)
{
    // The first item of that name wins. An absent name gives a null string, which isEmpty() does
    // not tell from an empty value.
    for (const auto &item : items)
        if (item.first == name)
            return item.second;
    return QString();
}

QString examQueryValue(const Request &r, const QString &name)
{
    return examItemValue(r.query, name);
}

// The other-layout template a save must carry: a JSON object of that kind.
bool isThirdCardTemplate(const QString &text)
{
    // Text that does not parse gives a null document, which is no object, so it is turned down
    // just as a JSON array is.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() && doc.object().value(QLatin1String("schema_type")).toString() == QLatin1String("thirdcardschema");
}

// A new "schema_version" for a subject whose template changed.
QString nextSchemaVersion(const QString &current)
{
    bool number = false;
    const qlonglong n = current.toLongLong(&number);
    // "7" becomes "8"; an empty or non-numeric version starts again at "1".
    return QString::number(number ? n + 1 : 1);
}

} // namespace

struct ExamRoutes::State
{
    // Guards the three members below. It is not recursive, and take() locks it itself, so take()
    // must be called without it held.
    mutable std::mutex mutex;
    ExamDataSet data;
    // By endpoint name, one script each: a new one replaces the old with whatever count it had
    // left.
    QMap<QString, Script> scripts;
    // The "storage:" endpoints that already have a route. Entries stay when scripts are cleared,
    // because the routes stay too.
    QSet<QString> storageRoutes;

    // The script for one request of an endpoint (counts it down).
    Script take(const QString &endpoint)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = scripts.find(endpoint);
        if (it == scripts.end())
            return Script{};
        // Copied first, since the erase below invalidates the iterator.
        Script s = it.value();
        // With times 2, the first request leaves 1, the second reaches 0 and erases the script,
        // and the third finds none. Zero or a negative count is never lowered, so such a script
        // lasts until it is replaced or cleared.
        if (it->times > 0 && --it->times == 0)
            scripts.erase(it);
        return s;
    }
};

ExamRoutes::ExamRoutes(StandInServer &server) : d(std::make_shared<State>()), m_server(server)
{
    std::shared_ptr<State> state = d;
    // Wraps the normal reply of an endpoint in its scripted answer.
    auto serve = [state](const QString &endpoint, std::function<Reply()> normal) {
        // Taken before normal() runs: both lock the same mutex, so neither may be called inside
        // the other. The count therefore goes down even when normal() then refuses the request.
        const Script s = state->take(endpoint);
        Reply reply;
        switch (s.answer) {
        case Answer::Normal:
            reply = normal();
            break;
        // Refused, NotJson, ServerError and NotFound do not call normal(), so a save or delete
        // scripted this way leaves the data set unchanged. The other answers do call it, so the
        // change is made although the client gets a spoiled or late reply.
        case Answer::Refused:
            reply = Reply::envelope(false, QJsonValue(), s.errmsg.isEmpty() ? QStringLiteral("请求被拒绝") : s.errmsg,
                                    s.errcode.isEmpty() ? QStringLiteral("SCAN-10009") : s.errcode);
            break;
        case Answer::NoStatus: {
            Reply inner = normal();
            QJsonObject o = QJsonDocument::fromJson(inner.body).object();
            o.remove(QStringLiteral("status"));
            reply = Reply::json(o);
            break;
        }
        // The string "true" replaces whatever status normal() gave, so a reply that was a refusal
        // carries it as well.
        case Answer::StatusText: {
            Reply inner = normal();
            QJsonObject o = QJsonDocument::fromJson(inner.body).object();
            o.insert(QStringLiteral("status"), QStringLiteral("true"));
            reply = Reply::json(o);
            break;
        }
        case Answer::NotJson:
            reply = Reply::text(200, "<html>gateway</html>");
            break;
        case Answer::ServerError:
            reply = Reply::envelope(false, QJsonValue(), QStringLiteral("internal error"));
            reply.status = 500;
            break;
        case Answer::NotFound:
            reply = Reply::text(404, "not found");
            break;
        case Answer::Truncated: {
            reply = normal();
            // The length is taken before the cut: a body of 101 bytes is announced as 101 and sent
            // as 50.
            reply.declaredLength = reply.body.size();
            reply.body.truncate(reply.body.size() / 2);
            break;
        }
        case Answer::Stall:
            reply = normal();
            // Set even when ms is 0, and returned past the common delay below.
            reply.stallBeforeMs = s.ms;
            return reply;
        }
        // A delay can go with the other answers as well; zero or less leaves the reply's own
        // setting alone.
        if (s.ms > 0)
            reply.stallBeforeMs = s.ms;
        return reply;
    };

    const QString api = QString::fromLatin1(kApi);
    server.route(QStringLiteral("GET"), api + QStringLiteral("subject"), [state, serve](const Request &r) {
        return serve(QStringLiteral("subject"), [state, r] {
            const QString paperId = examQueryValue(r, QStringLiteral("paperID"));
            std::lock_guard<std::mutex> lock(state->mutex);
            if (paperId.isEmpty())
                return Reply::envelope(true, state->data.exams);
            // Checked before the lookup, so a denied paper gets this code whether or not its
            // subject is known.
            if (state->data.deniedPapers.contains(paperId))
                return Reply::envelope(false, QJsonValue(), QStringLiteral("对不起,您没有权限对该次考试进行扫描!"),
                                       QStringLiteral("SCAN-10008"));
            // The exam of one own-card paper, with only its subject.
            const QString subjectId = state->data.paperSubjects.value(paperId);
            // Each exam is copied before its subject list is narrowed, which keeps the data set
            // whole. The empty-id test matters for an unknown paper: without it, a subject lacking
            // examSubjectID would compare equal to the empty id. The first exam with a match is
            // the answer.
            for (const QJsonValue &e : qAsConst(state->data.exams)) {
                QJsonObject exam = e.toObject();
                QJsonArray subjects;
                for (const QJsonValue &s : exam.value(QLatin1String("subjectListInfo")).toArray())
                    if (!subjectId.isEmpty() && s.toObject().value(QLatin1String("examSubjectID")).toString() == subjectId)
                        subjects.append(s);
                if (!subjects.isEmpty()) {
                    exam.insert(QStringLiteral("subjectListInfo"), subjects);
                    return Reply::envelope(true, QJsonArray{exam});
                }
            }
            // Reached both for a paper with no subject on record and for one whose subject is in
            // no exam.
            return Reply::envelope(false, QJsonValue(), QStringLiteral("该账号中无此试卷"), QStringLiteral("SCAN-10009"));
        });
    });
    // Endpoints answering one exam subject's entry of a map of the data set.
    auto perSubject = [&](const QString &endpoint, QMap<QString, QJsonObject> ExamDataSet::*member,
                          const QString &missingCode) {
        // The handler captures by copy because it outlives the constructor, whose locals would be
        // gone by the first request. The enclosing lambda may capture by reference, as it is only
        // called below.
        server.route(QStringLiteral("GET"), api + endpoint, [=](const Request &r) {
            return serve(endpoint, [=] {
                const QString id = examQueryValue(r, QStringLiteral("examSubjectID"));
                std::lock_guard<std::mutex> lock(state->mutex);
                const auto &map = state->data.*member;
                // Asked first because value() would give an empty object for an unknown id, and
                // that would pass for a success.
                if (!map.contains(id))
                    return Reply::envelope(false, QJsonValue(), QStringLiteral("没有该考试科目"), missingCode);
                return Reply::envelope(true, map.value(id));
            });
        });
    };
    perSubject(QStringLiteral("examSubjectInfo"), &ExamDataSet::subjectInfo, QStringLiteral("scan-999"));
    perSubject(QStringLiteral("examStudentInfo"), &ExamDataSet::studentInfo, QStringLiteral("SCAN-10009"));
    perSubject(QStringLiteral("submited"), &ExamDataSet::submitted, QStringLiteral("SCAN-10009"));

    server.routePrefix(QStringLiteral("GET"), api + QStringLiteral("version/"), [state, serve, api](const Request &r) {
        return serve(QStringLiteral("version"), [state, r, api] {
            // 8 is the length of "version/", so a path ending in version/42 leaves "42". The
            // number must change with the route's text, as must the 6 for "paper/" below.
            const QString id = r.path.mid(api.size() + 8);
            std::lock_guard<std::mutex> lock(state->mutex);
            // An unknown subject is no refusal here: it gets a success with both versions empty.
            if (!state->data.versions.contains(id))
                return Reply::envelope(true, QJsonObject{{"schema_version", ""}, {"studentVersion", ""}});
            return Reply::envelope(true, state->data.versions.value(id));
        });
    });
    server.routePrefix(QStringLiteral("GET"), api + QStringLiteral("paper/"), [state, serve, api](const Request &r) {
        return serve(QStringLiteral("paper"), [state, r, api] {
            const QString id = r.path.mid(api.size() + 6);
            std::lock_guard<std::mutex> lock(state->mutex);
            if (!state->data.paperStructs.contains(id))
                return Reply::envelope(false, QJsonValue(), QStringLiteral("没有该考试科目的试题结构"),
                                       QStringLiteral("TEMPLATE-10003"));
            return Reply::envelope(true, state->data.paperStructs.value(id));
        });
    });
    const QString templatePath = QStringLiteral("/korvane-api/template/");
    server.routePrefix(QStringLiteral("GET"), templatePath, [state, serve, templatePath](const Request &r) {
        return serve(QStringLiteral("template"), [state, r, templatePath] {
            const QString id = r.path.mid(templatePath.size());
            std::lock_guard<std::mutex> lock(state->mutex);
            if (!state->data.templates.contains(id))
                return Reply::envelope(false, QJsonValue(), QStringLiteral("没有模板"), QStringLiteral("TEMPLATE-10001"));
            return Reply::envelope(true, QJsonObject{{"clientJson", state->data.templates.value(id)}});
        });
    });
    server.routePrefix(QStringLiteral("POST"), templatePath, [state, serve, templatePath](const Request &r) {
        // Saving, deleting and reading share one path but have script names of their own, so a
        // script for one leaves the others alone.
        return serve(QStringLiteral("template-save"), [state, r, templatePath] {
            const QString id = r.path.mid(templatePath.size());
            // The values as the platform's form decoder reads them.
            const QueryItems form = standardFormItems(r.body);
            const QString clientJson = examItemValue(form, QStringLiteral("clientJson"));
            const QString structMd5 = examItemValue(form, QStringLiteral("struct_md5"));
            std::lock_guard<std::mutex> lock(state->mutex);
            // All three checks come before the first write, so a refused save changes nothing.
            // Their order decides the code when several fail: unknown subject, then format, then
            // question structure.
            if (!state->data.paperStructs.contains(id))
                return Reply::envelope(false, QJsonValue(), QStringLiteral("没有该考试科目"), QStringLiteral("TEMPLATE-10001"));
            if (!isThirdCardTemplate(clientJson))
                return Reply::envelope(false, QJsonValue(), QStringLiteral("模板数据格式错误"), QStringLiteral("TEMPLATE-10002"));
            const QString current = state->data.paperStructs.value(id).value(QLatin1String("struct_md5")).toString();
            // The client must send back the struct_md5 held now, which stops a template made for
            // an earlier question structure from being stored.
            if (structMd5 != current)
                return Reply::envelope(false, QJsonValue(), QStringLiteral("试题结构已变更，请重新导入题卡模板"),
                                       QStringLiteral("TEMPLATE-10004"));
            state->data.templates.insert(id, clientJson);
            // Called with the mutex held. A page count that is absent or no number is passed as 0.
            recordTemplateSave(state->data, id, examItemValue(form, QStringLiteral("pagecount")).toInt(),
                               QDateTime::currentMSecsSinceEpoch());
            // Counted up from the versions map and written to both places below, so the two
            // endpoints agree. From "3" a save gives "4"; a delete empties it, and the next save
            // gives "1".
            QString version = state->data.versions.value(id).value(QLatin1String("schema_version")).toString();
            version = nextSchemaVersion(version);
            // The test keeps operator[] from adding an entry, which would make examSubjectInfo
            // answer for a subject it does not have. The versions entry below, by contrast, is
            // meant to be created.
            if (state->data.subjectInfo.contains(id)) {
                QJsonObject &info = state->data.subjectInfo[id];
                info.insert(QStringLiteral("markCardInfo"), clientJson);
                info.insert(QStringLiteral("schema_version"), version);
            }
            QJsonObject &versions = state->data.versions[id];
            versions.insert(QStringLiteral("schema_version"), version);
            // Gives a new entry both keys, as the reply for an unknown subject has; an existing
            // student version is kept.
            if (!versions.contains(QLatin1String("studentVersion")))
                versions.insert(QStringLiteral("studentVersion"), QString());
            return Reply::envelope(true);
        });
    });
    server.routePrefix(QStringLiteral("DELETE"), templatePath, [state, serve, templatePath](const Request &r) {
        return serve(QStringLiteral("template-delete"), [state, r, templatePath] {
            const QString id = r.path.mid(templatePath.size());
            std::lock_guard<std::mutex> lock(state->mutex);
            // A second delete of the same template is therefore refused.
            if (!state->data.templates.contains(id))
                return Reply::envelope(false, QJsonValue(), QStringLiteral("没有模板"), QStringLiteral("TEMPLATE-10001"));
            state->data.templates.remove(id);
            // The template list no longer names it.
            QList<TemplateRecord> &list = state->data.templateList;
            // Ids are compared as text, so "042" does not match a record numbered 42. Every record
            // of the subject goes.
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&id](const TemplateRecord &t) { return QString::number(t.examSubjectID) == id; }),
                       list.end());
            if (state->data.subjectInfo.contains(id)) {
                QJsonObject &info = state->data.subjectInfo[id];
                // Emptied, not removed, so the reply keeps its keys.
                info.insert(QStringLiteral("markCardInfo"), QString());
                info.insert(QStringLiteral("schema_version"), QString());
            }
            if (state->data.versions.contains(id))
                state->data.versions[id].insert(QStringLiteral("schema_version"), QString());
            return Reply::envelope(true);
        });
    });
    // The list gets serve so that it can be scripted like the rest, and a function that locks for
    // itself and hands over a copy.
    installTemplateList(server, serve, [state] {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The status is raised only in this copy; the stored record keeps its 0. Values other than
        // 0 pass unchanged.
        QList<TemplateRecord> records = state->data.templateList;
        // Papers of a subject were scanned once its results came in.
        for (TemplateRecord &r : records)
            if (r.scanStatus == 0 && state->data.scannedSubjects.contains(QString::number(r.examSubjectID)))
                r.scanStatus = 1;
        return records;
    });
}

ExamRoutes::~ExamRoutes() = default;

void ExamRoutes::setData(const ExamDataSet &data)
{
    // Replaces everything at once, including submissions and scanned subjects recorded so far;
    // scripts stay in force.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->data = data;
}

ExamDataSet ExamRoutes::data() const
{
    // The caller gets a copy, so changing it has no effect on what is served until it goes back
    // through setData.
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->data;
}

void ExamRoutes::markSubmitted(const QString &examSubjectId, const QString &norvelID, const QString &creator)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Creates the entry when there is none, after which the "submited" endpoint answers for this
    // subject with a success.
    QJsonObject &submitted = d->data.submitted[examSubjectId];
    // The list is rebuilt without the student's former entry and the new one goes last: with A and
    // B listed, marking A again gives B, A. A student thus appears once, with the latest creator.
    QJsonArray list;
    for (const QJsonValue &v : submitted.value(QLatin1String("studentList")).toArray())
        if (v.toObject().value(QLatin1String("norvelID")).toString() != norvelID)
            list.append(v);
    list.append(QJsonObject{{"norvelID", norvelID}, {"creator", creator}});
    submitted.insert(QStringLiteral("studentList"), list);
    submitted.insert(QStringLiteral("currentTime"), double(QDateTime::currentMSecsSinceEpoch()));
}

void ExamRoutes::recordScanned(const QString &examSubjectId)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // A set, so repeated calls change nothing. The template list reads it when it is asked for, so
    // the order of this call and a template save does not matter.
    d->data.scannedSubjects.insert(examSubjectId);
}

QString ExamRoutes::pathOf(const QString &endpoint)
{
    // 8 is the length of "storage:"; what follows is the object's name.
    if (endpoint.startsWith(QLatin1String("storage:")))
        return QStringLiteral("/storage/") + endpoint.mid(8);
    // Must come before the "template" prefix test, which this name would also pass.
    if (endpoint == QLatin1String("templateList"))
        return QStringLiteral("/korvane-api/template");
    if (endpoint.startsWith(QLatin1String("template")))
        return QStringLiteral("/korvane-api/template/");
    // These two are prefix routes with the id at the end of the path, hence the slash: "version"
    // gives /korvane-api/korvane/version/, while "subject" gets none.
    const bool prefix = endpoint == QLatin1String("version") || endpoint == QLatin1String("paper");
    return QString::fromLatin1(kApi) + endpoint + (prefix ? QStringLiteral("/") : QString());
}

QString ExamRoutes::methodOf(const QString &endpoint)
{
    // The method is what tells the template endpoints apart where their path is the same.
    if (endpoint == QLatin1String("template-save"))
        return QStringLiteral("POST");
    if (endpoint == QLatin1String("template-delete"))
        return QStringLiteral("DELETE");
    return QStringLiteral("GET");
}

QueryItems ExamRoutes::standardFormItems(const QByteArray &body)
{
    QByteArray plus = body;
    // In form encoding a plain plus is a space. This is done on the raw body, where a real plus is
    // still written %2B and so is not touched; after decoding the two would look alike.
    plus.replace('+', ' ');
    return parseQuery(plus);
}

void ExamRoutes::script(const QString &endpoint, Script script)
{
    scriptOn(d, m_server, endpoint, script);
}

// Works from the state and the server alone, so the control route can call it without an
// ExamRoutes object.
void ExamRoutes::scriptOn(const std::shared_ptr<State> &state, StandInServer &server, const QString &endpoint,
                          Script script)
{
    {
        // Testing and adding the endpoint under one lock keeps two callers from both registering a
        // route. The lock ends with this block, before the server is called.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->scripts.insert(endpoint, script);
        // Other endpoints look their script up in the handlers the constructor installed, so
        // storing it is enough.
        if (!endpoint.startsWith(QLatin1String("storage:")) || state->storageRoutes.contains(endpoint))
            return;
        state->storageRoutes.insert(endpoint);
    }
    // A scripted object gets its own route; its normal answer is the stored object.
    const QString dataDir = server.options().dataDir;
    const QString objectName = endpoint.mid(8);
    server.route(QStringLiteral("GET"), pathOf(endpoint), [state, endpoint, dataDir, objectName](const Request &) {
        // Looked up at each request: the route outlives its script, and once that is used up or
        // cleared the stored object is served as it is.
        const Script s = state->take(endpoint);
        QFile in(ObjectStorage::filePath(dataDir, objectName));
        // An object that cannot be opened is a 404 whatever the script says.
        if (s.answer == Answer::NotFound || !in.open(QIODevice::ReadOnly))
            return Reply::text(404, "no such object");
        Reply reply = Reply::text(200, in.readAll());
        reply.contentType = "application/octet-stream";
        switch (s.answer) {
        case Answer::Truncated:
            // Announced in full, half sent, then the connection closes.
            reply.declaredLength = reply.body.size();
            reply.body.truncate(reply.body.size() / 2);
            break;
        case Answer::Stall:
            reply.stallBeforeMs = s.ms;
            break;
        case Answer::ServerError:
            reply.status = 500;
            break;
        // An object has no envelope to alter, so these three all send the same HTML, with status
        // 200.
        case Answer::NotJson:
        case Answer::StatusText:
        case Answer::Refused:
            reply.body = "<html>gateway</html>";
            break;
        // Normal and NoStatus both come here and send the object unchanged. Besides Stall, only
        // this branch heeds ms.
        default:
            if (s.ms > 0)
                reply.stallBeforeMs = s.ms;
            break;
        }
        return reply;
    });
}

void ExamRoutes::resetScripts()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // The storage routes and their set are kept, so scripting such an object again reuses its
    // route.
    d->scripts.clear();
}

QList<Request> ExamRoutes::asked(const QString &endpoint) const
{
    const QString path = pathOf(endpoint);
    const QString method = methodOf(endpoint);
    const bool prefix = endpoint == QLatin1String("version") || endpoint == QLatin1String("paper")
                        || endpoint.startsWith(QLatin1String("template"));
    QList<Request> out;
    // Reads the server's own record of requests, so those given a scripted failure are included.
    // The method keeps template reads, saves and deletes apart.
    for (const Request &r : m_server.requests())
        if ((prefix ? r.path.startsWith(path) : r.path == path) && r.method == method)
            out.append(r);
    return out;
}

bool ExamRoutes::answerFromName(const QString &name, Answer &answer)
{
    // On an unknown name the caller's answer is left untouched.
    for (const auto &entry : kExamAnswerNames)
        if (name == QLatin1String(entry.name)) {
            answer = entry.answer;
            return true;
        }
    return false;
}

void ExamRoutes::installControlRoutes(StandInServer &server)
{
    // Holds the shared state, not this object: the route may outlive it.
    std::shared_ptr<State> state = d;
    // scriptOn needs the server to add a route when the endpoint is a storage object, so the
    // handler keeps its address.
    StandInServer *target = &server;
    server.route(QStringLiteral("GET"), QStringLiteral("/test/exam-answer"), [state, target](const Request &r) {
        Script s;
        if (!answerFromName(examQueryValue(r, QStringLiteral("answer")), s.answer))
            return Reply::text(400, "unknown answer");
        s.ms = examQueryValue(r, QStringLiteral("ms")).toInt();
        const QString times = examQueryValue(r, QStringLiteral("times"));
        // Without times the script has no limit. An absent ms reads as 0, which adds no delay.
        s.times = times.isEmpty() ? -1 : times.toInt();
        s.errcode = examQueryValue(r, QStringLiteral("errcode"));
        const QString endpoint = examQueryValue(r, QStringLiteral("endpoint"));
        // Refused before anything is stored. A name that no handler uses is accepted, but its
        // script is then never taken.
        if (endpoint.isEmpty())
            return Reply::text(400, "no endpoint");
        scriptOn(state, *target, endpoint, s);
        return Reply::text(200, "ok");
    });
}

} // namespace standin
