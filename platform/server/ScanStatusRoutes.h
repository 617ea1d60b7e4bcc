#pragma once

#include "ExamRoutes.h"
#include "StandInServer.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace standin {

// GET /korvane-api/korvane/export/students: the student list of an exam
// subject as a spreadsheet file. The answer can be scripted per test:
//   File            the file, Content-Disposition with a percent-encoded name
//   JsonError       application/json with a charset, {"status":false,"errmsg":<text>}
//   JsonNoMessage   application/json, {"status":false} (no string errmsg)
//   ServerError     HTTP 500
//   NoContentType   the file without a Content-Type header
//   NoFileName      the file without a Content-Disposition header
//   Never           no answer until the server stops (or `ms` has passed)
// Control: GET /test/export-answer?answer=<name>&ms=<ms>.
class ExportRoutes
{
public:
    enum class Answer { File, JsonError, JsonNoMessage, ServerError, NoContentType, NoFileName, Never };

    explicit ExportRoutes(StandInServer &server);
    ~ExportRoutes();

    void setAnswer(Answer answer, int ms = 600000);
    void installControlRoutes(StandInServer &server);

    // What the File answer sends.
    static QByteArray fileBytes();
    static QString fileName();        // "2024期中考试学生名单.xlsx"
    static QString errorMessage();    // the JsonError answer's errmsg

    static bool answerFromName(const QString &name, Answer &answer);

private:
    struct State;
    std::shared_ptr<State> d;
};

namespace demo {

// The scan status roster: an exam of its own with a subject whose students
// sit by exam room (英语) and one placed by class (物理); schools with the ids
// "1", "12" and "2", the class name "1班" in schools 1 and 12. Students of
// the exam-room subject are already uploaded, some by the demo account and
// some by another one ("submited"), so its template is listed as scanned;
// the class subject has nothing uploaded yet, and its template may still be
// replaced. Both templates are of another layout, framed against the
// subject's question structure, and on the template list.
inline const char kRosterExamId[] = "1004";
inline const char kRosterExamName[] = "2024学年第一学期期末考试";
inline const char kRosterRoomSubjectId[] = "100401";  // 英语, examRoomArrangement 1
inline const char kRosterClassSubjectId[] = "100402"; // 物理, examRoomArrangement 0
inline const char kOtherUploader[] = "teacher02";

struct RosterStudent
{
    QString norvelID;
    QString name;
    QString unitID;
    QString unitName;
    QString classID;
    QString className;
    QString examSiteNo;
    int examSiteNum = 0;
    QString uploadedBy; // empty: not uploaded
};
QList<RosterStudent> rosterStudents(const QString &loginId = QStringLiteral("demo"));

// Adds the roster exam to a data set; the subjects reuse the template of the
// data set's first subject that has one, and that subject's question
// structure, and their templates go on the template list.
void addRosterDemo(ExamDataSet &data, const QString &loginId = QStringLiteral("demo"),
                   QStringList *summaryLines = nullptr);

} // namespace demo

} // namespace standin
