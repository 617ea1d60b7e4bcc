#pragma once

#include "StandInServer.h"

#include <QJsonArray>
#include <QMap>
#include <QString>

#include <memory>

namespace standin {

// What the label endpoints serve.
struct LabelDataSet
{
    // "code/exam": [{examName, subjectListInfo: [{subjectName, examSubjectID}]}]
    QJsonArray exams;
    // "units" by examSubjectID: [{unitName, unitID}]
    QMap<QString, QJsonArray> units;
    // "units/classInfo" by examSubjectID + "/" + unitID:
    // [{classID, className, classNum, studentNum, students: [{sortStr, stus: [...]}]}]
    QMap<QString, QJsonArray> classes;
};

// The endpoints of the barcode label wizard:
//   GET /korvane-api/korvane/code/exam
//   GET /korvane-api/korvane/units?examSubjectID=
//   GET /korvane-api/korvane/units/classInfo?examSubjectID=&unitID=
// An unknown subject or school gets an empty "result". Each endpoint's answer
// can be scripted ("exams", "units", "classes"): an empty result, "status"
// false, a body that is not JSON, or a delay.
class LabelRoutes
{
public:
    enum class Answer { Normal, Empty, Refused, NotJson };
    struct Script
    {
        Answer answer = Answer::Normal;
        int delayMs = 0;
        int times = -1; // how many requests get it (-1: all until reset)
    };

    explicit LabelRoutes(StandInServer &server);
    ~LabelRoutes();

    void setData(const LabelDataSet &data);
    LabelDataSet data() const;
    void script(const QString &endpoint, Script script);
    void resetScripts();
    // Requests that reached an endpoint, oldest first.
    QList<Request> asked(const QString &endpoint) const;
    // GET /test/label-answer?endpoint=<exams|units|classes>&answer=<normal|empty|refused|not-json>&ms=&times=
    void installControlRoutes(StandInServer &server);

    static QString pathOf(const QString &endpoint);

private:
    struct State;
    std::shared_ptr<State> d;
    StandInServer &m_server;
};

namespace demo {

// The demo exam's labels (the run command's): its subjects, its schools,
// classes and students as the scan demo has them.
LabelDataSet makeLabelDemoData(const QJsonArray &subjectExams);

// The label wizard's test data: two exams (one with a single subject, one
// with three), two schools of three classes of two groups of four students.
// In the first school one student has no NORVEL number (first class), one no
// exam code (second class) and one an exam code that is not ASCII (third
// class); in the second school, the second class's "studentNum" (10) is more
// than its listed students (8).
LabelDataSet makeLabelTestData();

inline const char kLabelSingleSubjectId[] = "880101";
inline const char kLabelSingleExamName[] = "2024学年高一期末考试";
inline const char kLabelSchoolName[] = "第一实验中学";
inline const char kLabelOtherSchoolName[] = "育才中学";

} // namespace demo

} // namespace standin
