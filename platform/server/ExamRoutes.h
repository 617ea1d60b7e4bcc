#pragma once

#include "StandInServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <functional>
#include <memory>

namespace standin {

// One record of the account's template list: the exam subject whose template
// the server keeps, with its exam's state. Ids are 64-bit and written into
// replies exactly (a JSON double would round those above 2^53).
struct TemplateRecord
{
    qint64 examID = 0;
    QString examName;
    qint64 examSubjectID = 0;
    qint64 subjectID = 0;
    QString subjectName;
    int examStatus = 0;
    int scanStatus = 0;
    int pagecount = 0;
    qint64 modifyDate = 0; // ms since the epoch
};

// What the exam endpoints serve: one entry per exam subject, keyed by its
// examSubjectID (decimal text).
struct ExamDataSet
{
    QJsonArray exams;                        // "subject": [{examName, examID, ..., subjectListInfo}]
    QMap<QString, QJsonObject> subjectInfo;  // "examSubjectInfo" result
    QMap<QString, QJsonObject> studentInfo;  // "examStudentInfo" result
    QMap<QString, QJsonObject> versions;     // "version/<id>" result {schema_version, studentVersion}
    QMap<QString, QJsonObject> submitted;    // "submited" result {currentTime, studentList}
    QMap<QString, QString> templates;        // "template/<id>" clientJson
    QMap<QString, QString> paperSubjects;    // own-card paper id -> examSubjectID ("subject" asked with paperID)
    QStringList deniedPapers;                // own-card paper ids this account may not scan ("SCAN-10008")
    QList<TemplateRecord> templateList;      // the template list, in the server's order (newest first)
};

// The exam endpoints of the stand-in server:
//   GET /korvane-api/korvane/subject
//   GET /korvane-api/korvane/examSubjectInfo?examSubjectID=
//   GET /korvane-api/korvane/examStudentInfo?examSubjectID=
//   GET /korvane-api/korvane/version/<examSubjectID>
//   GET /korvane-api/korvane/submited?examSubjectID=
//   GET /korvane-api/template/<examSubjectID>
//   GET /korvane-api/template?page=&pageSize=[&examName=] (the template list)
// and, for scripted objects, GET /storage/<object name>. An unknown exam
// subject is refused ("status" false; "scan-999" for examSubjectInfo).
// "subject" asked with a paperID lists only the exam and subject of that
// paper, and refuses an unknown paper ("SCAN-10009").
// Each endpoint's answer can be scripted; what each was asked is on the
// server's request record (asked()).
class ExamRoutes
{
public:
    enum class Answer {
        Normal,      // the data set's reply
        Refused,     // {"status": false, "errmsg", "errcode"}
        StatusText,  // {"status": "true", "result": ...}
        NotJson,     // a 200 body that is not JSON
        ServerError, // HTTP 500 with a JSON body
        NotFound,    // HTTP 404
        Truncated,   // the normal body cut in half (announced in full, then the connection closes)
        Stall,       // no status line for `ms`
    };
    struct Script
    {
        Answer answer = Answer::Normal;
        int ms = 0;       // Stall: how long; other answers: delay before answering
        int times = -1;   // how many requests get it before Normal returns (-1: all)
    };

    explicit ExamRoutes(StandInServer &server);
    ~ExamRoutes();

    void setData(const ExamDataSet &data);
    ExamDataSet data() const;

    // endpoint: "subject", "examSubjectInfo", "examStudentInfo", "version",
    // "submited", "template", "templateList", or "storage:<object name>".
    void script(const QString &endpoint, Script script);
    void resetScripts();

    // Requests that reached an endpoint (names as for script), oldest first.
    QList<Request> asked(const QString &endpoint) const;

    // GET /test/exam-answer?endpoint=<name>&answer=<name>&ms=<ms>&times=<n>
    void installControlRoutes(StandInServer &server);

    static bool answerFromName(const QString &name, Answer &answer);
    static QString pathOf(const QString &endpoint);

    // The body of a template-list reply: one page of records and the number
    // of all records that matched.
    static QByteArray templateListBody(const QList<TemplateRecord> &page, int totalCounts);

private:
    struct State;
    using Serve = std::function<Reply(const QString &endpoint, std::function<Reply()> normal)>;
    // The list route over the records `records` hands out at each request.
    static void installTemplateList(StandInServer &server, const Serve &serve,
                                    std::function<QList<TemplateRecord>()> records);
    static void scriptOn(const std::shared_ptr<State> &state, StandInServer &server, const QString &endpoint,
                         Script script);
    std::shared_ptr<State> d;
    StandInServer &m_server;
};

} // namespace standin
