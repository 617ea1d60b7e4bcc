#pragma once

#include "ExamRoutes.h"
#include "ResultEndpoint.h"
#include "StandInServer.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>

class QStandardItemModel;

namespace standin {

// One uploaded surface of a student, as the student endpoint lists it. The
// image is an object of the server's storage; its address is made from the
// host the request was sent to, so it is valid for the port in use.
struct StudentSurface
{
    qint64 createDate = 0; // ms since the epoch
    int surfaceNum = 0;
    QString objectName;    // under /storage/
    QString url;           // used as it stands when not empty
};

// examSubjectID -> norvelID -> surfaces
using StudentSurfaceMap = QMap<QString, QMap<QString, QList<StudentSurface>>>;

// GET /korvane-api/korvane/student?examSubjectID=&norvelID=: a student's
// uploaded surfaces. An unknown exam subject or student gets an empty list.
// The answer can be scripted as the exam endpoints' are (endpoint "student");
// images are scripted through ExamRoutes::script("storage:<name>").
class StudentRoutes
{
public:
    explicit StudentRoutes(StandInServer &server);
    ~StudentRoutes();

    void setData(const StudentSurfaceMap &data);
    // A paper result the platform accepted: its student (by the key the
    // result carries: platform id, exam code or student number, looked up in
    // the subject's roster) now has the posted surfaces, with the page images
    // the result names in object storage. False when the result names no
    // known student or no image. student, when given, receives the student's
    // platform id.
    bool recordUpload(const PostedResult &post, const ExamDataSet &roster, QString *student = nullptr);
    // What the platform does with an accepted result: its student has the
    // posted surfaces (recordUpload, with the exam endpoints' roster) and is
    // listed by "submited" as uploaded by the account that posted it; the
    // subject's template is listed as scanned (ExamRoutes::recordScanned).
    void recordAccepted(const PostedResult &post, ExamRoutes &exams);
    StudentSurfaceMap data() const;
    void script(ExamRoutes::Script script);
    void resetScript();
    QList<Request> asked() const;
    // GET /test/student-answer?answer=<name>&ms=<ms>&times=<n>, names as
    // for the exam endpoints' control route.
    void installControlRoutes(StandInServer &server);

    static QString path();

private:
    struct State;
    std::shared_ptr<State> d;
    StandInServer &m_server;
};

namespace demo {

// The demo's uploaded students: the first `students` students of the
// other-layout subject, two surfaces each (generated sheets at `dpi`, written
// into the storage under dataDir). Also lists them as uploaded in the data
// set's "submited" answer for that subject.
StudentSurfaceMap makeUploadedStudents(const QString &dataDir, ExamDataSet *data, int students = 6, float dpi = 200.0f);

// The first `count` demo students as rows of the desktop program's student
// list (24 columns: 0 examineeID, 8 unitName, 11 className, 12 examineeName,
// 15 norvelID, 19 examSiteNo, 22 uploadStatus), the first `uploaded` of them
// uploaded.
void appendStudentRows(QStandardItemModel &model, int count, int uploaded);

} // namespace demo

} // namespace standin
