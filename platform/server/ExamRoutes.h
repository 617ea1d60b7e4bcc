#pragma once

#include "StandInServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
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
    QMap<QString, QJsonObject> paperStructs; // "paper/<id>" result {struct_md5, structs}
    QMap<QString, QString> paperSubjects;    // own-card paper id -> examSubjectID ("subject" asked with paperID)
    QStringList deniedPapers;                // own-card paper ids this account may not scan ("SCAN-10008")
    QList<TemplateRecord> templateList;      // the template list, in the server's order (newest first)
    QSet<QString> scannedSubjects;           // subjects with results accepted: listed with scanStatus 1
};

// The exam endpoints of the stand-in server:
//   GET /korvane-api/korvane/subject
//   GET /korvane-api/korvane/examSubjectInfo?examSubjectID=
//   GET /korvane-api/korvane/examStudentInfo?examSubjectID=
//   GET /korvane-api/korvane/version/<examSubjectID>
//   GET /korvane-api/korvane/submited?examSubjectID=
//   GET /korvane-api/korvane/paper/<examSubjectID>    (question structure)
//   GET /korvane-api/template?page=&pageSize=[&examName=] (the template list)
//   GET /korvane-api/template/<examSubjectID>         (the saved template)
//   POST /korvane-api/template/<examSubjectID>        (save: a signed form)
//   DELETE /korvane-api/template/<examSubjectID>
// and, for scripted objects, GET /storage/<object name>. An unknown exam
// subject is refused ("status" false; "scan-999" for examSubjectInfo).
// A saved template is kept as a standard form decoder reads the body ("+" is
// a blank there, while the signature check keeps it), served back by the
// GET, handed out as the subject's "markCardInfo" and gives the subject a new
// "schema_version" and puts the template at the top of the template list
// with the time of the save; a delete empties both and takes the template off
// the template list. A subject whose results were accepted (recordScanned)
// is listed as scanned. A save whose "struct_md5" is not
// the subject's current structure's is refused with "TEMPLATE-10004".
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
        NoStatus,    // the normal reply without its "status" member
    };
    struct Script
    {
        Script(Answer a = Answer::Normal, int delayMs = 0, int count = -1, QString code = QString(),
               QString message = QString())
            : answer(a), ms(delayMs), times(count), errcode(std::move(code)), errmsg(std::move(message))
        {
        }
        Answer answer = Answer::Normal;
        int ms = 0;       // Stall: how long; other answers: delay before answering
        int times = -1;   // how many requests get it before Normal returns (-1: all)
        QString errcode;  // Refused: the "errcode" (a default one when empty)
        QString errmsg;   // Refused: the "errmsg" (a default one when empty)
    };

    explicit ExamRoutes(StandInServer &server);
    ~ExamRoutes();

    void setData(const ExamDataSet &data);
    ExamDataSet data() const;
    // "submited" lists the student (platform id) of the exam subject as
    // uploaded by creator from now on.
    void markSubmitted(const QString &examSubjectId, const QString &norvelID, const QString &creator);
    // A result of the exam subject was accepted: it has scanned papers, and
    // the template list reports its template so (a "scanStatus" of 1 where
    // it was 0), its first save included.
    void recordScanned(const QString &examSubjectId);

    // endpoint: "subject", "examSubjectInfo", "examStudentInfo", "version",
    // "submited", "paper", "template" (GET), "template-save" (POST),
    // "template-delete" (DELETE), "templateList", or "storage:<object name>".
    void script(const QString &endpoint, Script script);
    void resetScripts();

    // Requests that reached an endpoint (names as for script), oldest first.
    QList<Request> asked(const QString &endpoint) const;

    // GET /test/exam-answer?endpoint=<name>&answer=<name>&ms=<ms>&times=<n>[&errcode=<code>]
    void installControlRoutes(StandInServer &server);

    static bool answerFromName(const QString &name, Answer &answer);
    static QString pathOf(const QString &endpoint);
    static QString methodOf(const QString &endpoint);

    // The items of a form body as a standard form decoder reads them: "+" is
    // a blank, then percent escapes are decoded as UTF-8.
    static QueryItems standardFormItems(const QByteArray &body);

    // The body of a template-list reply: one page of records and the number
    // of all records that matched.
    static QByteArray templateListBody(const QList<TemplateRecord> &page, int totalCounts);
    // The template list after a save of an exam subject's template: its
    // record (a new one, named from the exam list, for a first save) moves to
    // the top, newest first, with the save's time and page count.
    static void recordTemplateSave(ExamDataSet &data, const QString &examSubjectId, int pagecount, qint64 savedMs);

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
