// The account's template list: GET /korvane-api/template with page,
// pageSize and an optional examName (a part of the exam's name).

#include "ExamRoutes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>

namespace standin {

namespace {

// The first item of that name wins. A missing name and an empty value both return an empty string,
// so a caller that has to tell them apart passes `present`: "examName=" sets it to true, no
// examName at all sets it to false.
QString queryValue(const Request &r, const QString &name, bool *present = nullptr)
{
    for (const auto &item : r.query)
        if (item.first == name) {
            if (present)
                *present = true;
            return item.second;
        }
    if (present)
        *present = false;
    return QString();
}

// A JSON string literal of the text (quotes and escapes included).
QByteArray jsonString(const QString &text)
{
    // QJsonDocument takes an array or an object at its top level, not a bare string, so the text
    // goes in as a one-element array and the outer brackets are cut off: ["a\"b"] becomes "a\"b",
    // with its quotes kept.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Built as text rather than through QJsonObject so that ids go out digit for digit:
// 9007199254740993 held as a double would come out as 9007199254740992. The two names are the only
// free text here and must pass through jsonString, or a quote in a name would break the body.
QByteArray recordJson(const TemplateRecord &r)
{
    auto number = [](qint64 v) { return QByteArray::number(v); };
    return "{\"examID\":" + number(r.examID) + ",\"examName\":" + jsonString(r.examName)
           + ",\"examSubjectID\":" + number(r.examSubjectID) + ",\"subjectID\":" + number(r.subjectID)
           + ",\"subjectName\":" + jsonString(r.subjectName) + ",\"examStatus\":" + number(r.examStatus)
           + ",\"scanStatus\":" + number(r.scanStatus) + ",\"pagecount\":" + number(r.pagecount)
           + ",\"modifyDate\":" + number(r.modifyDate) + "}";
}

} // namespace

// The count is passed in because it covers the matches of other pages too and can exceed
// page.size(). An empty page still gives a well-formed "result":[].
QByteArray ExamRoutes::templateListBody(const QList<TemplateRecord> &page, int totalCounts)
{
    QByteArray body = "{\"status\":true,\"errmsg\":\"\",\"totalCounts\":" + QByteArray::number(totalCounts)
                      + ",\"result\":[";
    for (int i = 0; i < page.size(); ++i) {
        if (i > 0)
            body += ',';
        body += recordJson(page.at(i));
    }
    return body + "]}";
}

// Changes the data set in place and takes no lock itself. The old record is removed before the new
// one goes in front, so a subject stays listed once: saving C in [A, B, C] gives [C, A, B].
void ExamRoutes::recordTemplateSave(ExamDataSet &data, const QString &examSubjectId, int pagecount, qint64 savedMs)
{
    QList<TemplateRecord> &list = data.templateList;
    TemplateRecord record;
    bool known = false;
    for (int i = 0; i < list.size(); ++i) {
        if (QString::number(list.at(i).examSubjectID) == examSubjectId) {
            // The record found keeps its names, ids and both statuses; only page count and time
            // are replaced below. Taking it out shifts the later entries, so the loop has to stop
            // here.
            record = list.takeAt(i);
            known = true;
            break;
        }
    }
    if (!known) {
        // A first template of the subject: named as the exam list names it,
        // its exam open and nothing scanned yet.
        record.examSubjectID = examSubjectId.toLongLong();
        record.examStatus = 2;
        for (const QJsonValue &e : data.exams) {
            const QJsonObject exam = e.toObject();
            for (const QJsonValue &sv : exam.value(QLatin1String("subjectListInfo")).toArray()) {
                const QJsonObject subject = sv.toObject();
                // Going through QVariant lets an id match whether the exam list holds it as a
                // string or as a number. If no subject matches, the record is still added, with an
                // empty name and an examID of 0.
                if (subject.value(QLatin1String("examSubjectID")).toVariant().toString() != examSubjectId)
                    continue;
                record.examID = exam.value(QLatin1String("examID")).toVariant().toLongLong();
                record.examName = exam.value(QLatin1String("examName")).toString();
                record.subjectName = subject.value(QLatin1String("subjectName")).toString();
            }
        }
    }
    record.pagecount = pagecount;
    record.modifyDate = savedMs;
    list.prepend(record);
}

// `records` is called inside the handler, so each request filters and pages the list as it is at
// that moment. The work is handed to `serve` as a callback, which leaves it to `serve` whether the
// normal reply is built at all.
void ExamRoutes::installTemplateList(StandInServer &server, const Serve &serve,
                                     std::function<QList<TemplateRecord>()> records)
{
    server.route(QStringLiteral("GET"), pathOf(QStringLiteral("templateList")), [serve, records](const Request &r) {
        return serve(QStringLiteral("templateList"), [r, records] {
            bool searching = false;
            const QString search = queryValue(r, QStringLiteral("examName"), &searching);
            bool pageOk = false, sizeOk = false;
            int page = queryValue(r, QStringLiteral("page")).toInt(&pageOk);
            int pageSize = queryValue(r, QStringLiteral("pageSize")).toInt(&sizeOk);
            // A missing page or pageSize is refused like a malformed one, since toInt fails on an
            // empty string. Past this check both are at least 1, so `first` below can't be
            // negative.
            if (!pageOk || !sizeOk || page < 1 || pageSize < 1)
                return Reply::envelope(false, QJsonValue(), QStringLiteral("分页参数错误"), QStringLiteral("TEMPLATE-10002"));
            QList<TemplateRecord> matched;
            for (const TemplateRecord &t : records())
                if (!searching || t.examName.contains(search))
                    matched.append(t);
            // Pages count from 1: with 45 matches and a pageSize of 20, page 3 starts at 40 and
            // shows 5 records, while page 4 starts at 60 and shows none. The product is taken in
            // 64 bits because two large int values would overflow; the cast back to int is sound
            // since `first` is below the list size by then.
            const qint64 first = qint64(page - 1) * pageSize;
            const QList<TemplateRecord> shown = first < matched.size() ? matched.mid(int(first), pageSize)
                                                                       : QList<TemplateRecord>();
            Reply reply = Reply::text(200, templateListBody(shown, matched.size()));
            reply.contentType = "application/json; charset=utf-8";
            return reply;
        });
    });
}

} // namespace standin
