#pragma once

#include "ExamRoutes.h"
#include "StandInServer.h"

#include <QMap>
#include <QString>

#include <memory>

namespace standin {

// The exam-room check that comes before every scan:
//   GET /korvane-api/korvane/examroom/<examSubjectID>
// answers {"status": true} unless the exam subject is refused (then
// {"status": false, "errmsg": <reason>}) or an answer is scripted:
//   GET /test/examroom-answer?answer=allow|refuse|status-text|slow|not-json&ms=<ms>&times=<n>
// ("slow" holds the reply back for ms, 12000 by default; "normal" clears).
class ScanRoutes
{
public:
    enum class Answer {
        Normal,     // refusals as configured, else allowed
        Allow,      // {"status": true}
        Refuse,     // {"status": false, "errmsg": "该学科当前不允许扫描"}
        StatusText, // {"status": "true"}
        Slow,       // the normal answer after ms
        NotJson,    // a 200 body that is not JSON
    };

    explicit ScanRoutes(StandInServer &server);
    ~ScanRoutes();

    // Subjects the exam-room check refuses, with their errmsg.
    void refuse(const QString &examSubjectId, const QString &errmsg);
    void script(Answer answer, int ms = 0, int times = -1);
    void installControlRoutes(StandInServer &server);

    static QString examRoomPath() { return QStringLiteral("/korvane-api/korvane/examroom/"); }

private:
    struct State;
    std::shared_ptr<State> d;
};

namespace demo {

inline const char kTermExamId[] = "1002";     // string id: subjects of arrangement 0 and 1
inline const char kTermSubjectByClass[] = "100201";
inline const char kTermSubjectByRoom[] = "100202";
inline const int kNumericExamId = 1024;       // numeric "examID", one subject
inline const char kNumericSubjectId[] = "102401";
inline const char kClosedExamId[] = "1003";   // the exam-room check refuses it
inline const char kClosedSubjectId[] = "100301";
inline const char kClosedReason[] = "该考试已结束扫描，请联系管理员";

// Adds the scanning demo exams to a data set that already holds the own-card
// subject of the base demo (their template and roster are copies of it), and
// has the exam-room check refuse the closed exam.
void addScanDemoExams(ExamDataSet &data, const QString &ownCardSubjectId, ScanRoutes *routes,
                      QStringList *summaryLines = nullptr);

} // namespace demo

} // namespace standin
