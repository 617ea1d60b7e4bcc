#pragma once

// The stand-in server's demo data: one exam with a subject whose template is
// of another layout and one with the platform's own card, two schools of two
// classes of fifteen students each (every student with an exam code, a
// student number and a platform id), both templates, the other layout's page
// images in object storage, and version numbers. Everything is made by the
// project's card generators.

#include "ExamRoutes.h"
#include "ScanRoutes.h"

#include "cards/EditorTemplateJson.h"
#include "owncard/FilledCard.h"
#include "owncard/OwnCardSheets.h"

#include <QString>
#include <QStringList>

namespace standin::demo {

inline const char kExamId[] = "1001";
inline const char kExamName[] = "2024学年第一学期期中考试";
inline const char kThirdCardSubjectId[] = "100101"; // template of another layout
inline const char kOwnCardSubjectId[] = "100102";   // the platform's own card

struct Summary
{
    QStringList lines; // what the server prints at start-up
    int students = 0;
};

// Makes the data set; writes the template page images into the object
// storage under dataDir. Empty dataDir: no images are written.
ExamDataSet makeDemoData(const QString &dataDir, Summary *summary = nullptr);

// The page of the other-layout subject's template (the reference card with
// the student's written lines at its head, under its three seal areas; with
// its drawn symbol extents and image name) and the truth the own-card
// subject's template was drawn from.
tallmark::test::EditorTemplatePage thirdCardPage();
tallmark::test::owncard::CardTruth ownCardTruth();

// The question structure of the other-layout subject (the "result" of its
// "paper/<id>" reply): the sections and questions its template was framed
// against (objective, subjective and optional questions), under the member
// names of the structure reply, with the template's "struct_md5". With
// `objectiveOnly` only the objective sections are there.
QJsonObject thirdCardPaperStruct(bool objectiveOnly = false);
inline const char kThirdCardStructMd5[] = "0123456789abcdef0123456789abcdef";

// A side of the own card, filled in as truth says, whose locate and code
// marks did not print (or were covered), fed shifted and askew at 150 dpi:
// nothing finds it by itself; laid over by hand, the template reads it. The
// sheet tells where each template pixel lies on the scan.
tallmark::test::owncard::Sheet ownCardSideWithoutMarks(const tallmark::test::owncard::CardTruth &truth,
                                                      int surfacePosition);

// The demo students, in order: platform id, student number, exam code, name.
struct Student
{
    QString norvelID;
    QString userCode;
    QString examCode;
    QString name;
    QString unitID;
    QString classID;
};
QList<Student> demoStudents();

// The account's template list: 45 records, newest first. The first is the
// demo exam's other-layout subject (scanned, so read-only); the others belong
// to eleven further exams of four subjects each, with exam states 1, 2, 7 and
// 8 and scan states 0 and 1, one exam subject id above 2^53 and update
// times with milliseconds. Every record's exam subject gets a template of its
// page count whose pages show the demo card's page image, and the demo
// subject's question structure.
inline const char kBigExamSubjectId[] = "9007199254740993"; // 2^53 + 1
void addTemplateListDemo(ExamDataSet &data);

// The exam data the server serves with --demo (as scripts/run starts it):
// the base demo, the scan status roster, the template list and the scanning
// demo exams. The template page images go into the object storage under
// dataDir (none when it is empty); `scanRoutes`, when given, refuses the
// closed exam. The summary takes the lines the server prints.
ExamDataSet makeServedDemoData(const QString &dataDir, ScanRoutes *scanRoutes = nullptr, Summary *summary = nullptr);

} // namespace standin::demo
