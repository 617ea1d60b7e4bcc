#include "UploadTestSupport.h"

#include "DQLaunchContext.h"
#include "LogCapture.h"
#include "WaitUntil.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "upload/ImgUploadTask.h"
#include "upload/UploadEngine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>

namespace {

using standin::PostedResult;
using tallmark::test::waitUntil;
using namespace uploadtest;

// One upload engine on the test's thread, without the manager.
class EngineRun : public UploadFixture
{
protected:
    // The students of every post the server got, in order of their numbers.
    static QStringList postedStudents()
    {
        QStringList posted;
        for (const PostedResult &p : results->posted())
            posted << p.examinationNum();
        posted.sort();
        return posted;
    }
    // The two page images of paper `paper` as batch `batch` of subject S1
    // stores them on the server, as the student endpoint lists them.
    static QList<standin::StudentSurface> imagesOf(int paper, int batch)
    {
        const auto name = [&](int side) {
            return QStringLiteral("exam/E1/S1/b%1/%2.png").arg(batch).arg(paper * 10 + side, 6, 10, QLatin1Char('0'));
        };
        return {{1, 1, name(1), QString()}, {1, 2, name(2), QString()}};
    }
    void SetUp() override
    {
        UploadFixture::SetUp();
        openWorkspace();
        dao = addExam(QStringLiteral("E1"), QStringLiteral("S1"));
        pool = QSharedPointer<QThreadPool>::create();
        pool->setMaxThreadCount(8);
    }
    void TearDown() override
    {
        upload.reset();
        if (pool)
            pool->waitForDone();
        UploadFixture::TearDown();
    }

    // On the workspace root as the test's root spells it, or as given.
    template <typename Kind = pm::NorvelUploadEngine>
    void makeEngine(int commit = 1, const QString &workspaceRoot = QString())
    {
        upload = QSharedPointer<Kind>::create(QStringLiteral("E1_S1_%1").arg(commit), commit, dao, nullptr, pool);
        upload->setWorkspace(workspaceRoot.isEmpty() ? root : workspaceRoot, QString());
        upload->setTask(QStringLiteral("E1"), QStringLiteral("S1"), engine->examEngine(QStringLiteral("E1_S1")));
        QObject::connect(upload.data(), &pm::UploadEngine::completed, [this](const QString &) { events << "completed"; });
        QObject::connect(upload.data(), &pm::Service::stoped, [this] { events << "stoped"; });
        QObject::connect(upload.data(), &pm::UploadEngine::progressChanged,
                         [this](const QString &, int total, int count) { progress << qMakePair(total, count); });
        QObject::connect(upload.data(), &pm::UploadEngine::requestPause, [this] { ++pauseRequests; });
    }

    // Runs the engine until it stops (deadline in ms).
    bool runToStop(int deadlineMs = 20000)
    {
        events.clear();
        upload->start();
        return waitUntil([this] { return events.contains(QStringLiteral("stoped")); }, deadlineMs);
    }

    int count(const QString &where)
    {
        return examScalar(dao, QStringLiteral("select count(*) from student_surface where ") + where).toInt();
    }

    QSharedPointer<pm::ExamDao> dao;
    QSharedPointer<QThreadPool> pool;
    QSharedPointer<pm::UploadEngine> upload;
    QStringList events;
    QList<QPair<int, int>> progress;
    int pauseRequests = 0;
};

TEST_F(EngineRun, UploadsEveryImageThenEachPaperOnce)
{
    // Paper 1: a student identified by user code; paper 2: one surface absent.
    addStudents(dao, {{QStringLiteral("S1"), 2, QStringLiteral("N1"), QStringLiteral("U1"), QStringLiteral("C1")},
                      {QStringLiteral("S2"), 1, QStringLiteral("N2"), QStringLiteral("U2"), QStringLiteral("C2")}});
    addSurfaces(dao, QStringLiteral("E1"), QStringLiteral("S1"),
                {{11, 1, QStringLiteral("S1")}, {12, 1, QStringLiteral("S1")},
                 {21, 2, QStringLiteral("S2")}, {22, 2, QStringLiteral("S2"), 1, 1, 0x100041}});
    makeEngine();
    ASSERT_TRUE(runToStop());

    EXPECT_EQ(events, (QStringList{QStringLiteral("completed"), QStringLiteral("stoped")}));
    EXPECT_EQ(count(QStringLiteral("image_upload_status=2 and paper_upload_status=2")), 4);
    for (int id : {11, 12, 21, 22})
        EXPECT_EQ(storedObject(QStringLiteral("exam/E1/S1/b1/%1.png").arg(id, 6, 10, QLatin1Char('0'))),
                  QByteArray("page ") + QByteArray::number(id));
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student where uploadStatus=1 and uploadNorvelID='teacher01'")).toInt(), 2);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), qMakePair(2, 0));
    EXPECT_EQ(progress.last(), qMakePair(2, 2));

    const QList<PostedResult> posted = results->posted();
    ASSERT_EQ(posted.size(), 2);
    QMap<QString, PostedResult> byKey;
    for (const PostedResult &p : posted)
        byKey.insert(p.examinationNum(), p);
    ASSERT_TRUE(byKey.contains(QStringLiteral("U1")));
    ASSERT_TRUE(byKey.contains(QStringLiteral("C2")));
    const PostedResult first = byKey.value(QStringLiteral("U1"));
    EXPECT_EQ(first.value(QStringLiteral("norvelID")), QStringLiteral("teacher01"));
    EXPECT_EQ(first.value(QStringLiteral("platform")), QStringLiteral("PC"));
    EXPECT_EQ(first.value(QStringLiteral("examSubjectID")), QStringLiteral("S1"));
    EXPECT_EQ(first.value(QStringLiteral("schema_version")), QStringLiteral("v7"));
    EXPECT_EQ(first.value(QStringLiteral("studentIDType")), QStringLiteral("0"));
    // "&", "+" and "%" of the recognised text arrive intact and signed.
    const QJsonObject paper = QJsonDocument::fromJson(first.value(QStringLiteral("json")).toUtf8())
                                  .object().value(QStringLiteral("ParseResultList")).toArray().at(0).toObject();
    EXPECT_EQ(paper.value(QStringLiteral("absent")).toString(), QStringLiteral("0"));
    const QJsonArray questions = paper.value(QStringLiteral("recognitionResult")).toArray();
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions.at(0).toObject().value(QStringLiteral("recognitionItem")).toString(), QStringLiteral("A&B+C 100%"));
    EXPECT_EQ(questions.at(0).toObject().value(QStringLiteral("questionNum")).toInt(), 11);
    const QJsonObject second = QJsonDocument::fromJson(byKey.value(QStringLiteral("C2")).value(QStringLiteral("json")).toUtf8())
                                   .object().value(QStringLiteral("ParseResultList")).toArray().at(0).toObject();
    EXPECT_EQ(second.value(QStringLiteral("absent")).toString(), QStringLiteral("1"));
}

TEST_F(EngineRun, UploaderFailureLeavesImagesFailedAndIsRetried)
{
    DQLaunchContext::GetInstance()->SetUploaderTimeoutMs(1500);
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    makeEngine();
    for (const char *mode : {"fail", "crash", "hang"}) {
        SCOPED_TRACE(mode);
        qputenv("FERRANDEL_FAKE_MODE", mode);
        ASSERT_TRUE(runToStop());
        EXPECT_EQ(events, (QStringList{QStringLiteral("completed"), QStringLiteral("stoped")}));
        EXPECT_EQ(count(QStringLiteral("image_upload_status=3")), 4);
        EXPECT_EQ(count(QStringLiteral("paper_upload_status=0")), 4);
        EXPECT_EQ(results->postCount(), 0);
    }
    qunsetenv("FERRANDEL_FAKE_MODE");
    // The short limit was for the hanging uploader; a working one on a busy
    // machine may well need longer.
    DQLaunchContext::GetInstance()->SetUploaderTimeoutMs(DQLaunchContext::kDefaultUploaderTimeoutMs);
    ASSERT_TRUE(runToStop());
    EXPECT_EQ(count(QStringLiteral("image_upload_status=2 and paper_upload_status=2")), 4);
    EXPECT_EQ(results->postCount(), 2);
}

TEST_F(EngineRun, RefusedResultsFailThePaperAndAreRetried)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    makeEngine();
    int staleChecks = 0;
    QObject::connect(engine->examEngine(QStringLiteral("E1_S1")).data(), &pm::ExamEngine::detectExpiresRequested,
                     [&staleChecks] { ++staleChecks; });
    struct Case
    {
        PostedResult::Answer answer;
        int staleChecks;
    };
    const Case cases[] = {{PostedResult::Refused, 0},    {PostedResult::Stale, 2},   {PostedResult::StatusAsText, 0},
                          {PostedResult::NotJson, 0},    {PostedResult::ServerError, 0}, {PostedResult::Empty, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(standin::ResultEndpoint::answerName(c.answer).toStdString());
        results->clear();
        results->setAnswer(c.answer);
        staleChecks = 0;
        ASSERT_TRUE(runToStop());
        EXPECT_EQ(results->postCount(), 2);
        EXPECT_EQ(count(QStringLiteral("paper_upload_status=3")), 4);
        EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student where uploadStatus=1")).toInt(), 0);
        waitUntil([&] { return staleChecks >= c.staleChecks; }, 2000);
        EXPECT_EQ(staleChecks, c.staleChecks);
    }
    results->setAnswer(PostedResult::Accepted);
    ASSERT_TRUE(runToStop());
    EXPECT_EQ(count(QStringLiteral("paper_upload_status=2")), 4);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 1);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N2")), 1);
}

// A post whose answer does not come within its 10 s is no refusal: the
// paper stays on its way, to be asked about at the next start.
TEST_F(EngineRun, ServerTimeOutLeavesThePaperOnItsWay)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1, 1);
    results->setAnswer(PostedResult::Accepted, 10800); // past the 10 s of the request
    makeEngine();
    ASSERT_TRUE(runToStop(30000));
    EXPECT_EQ(count(QStringLiteral("paper_upload_status=1")), 2);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select uploadStatus from student where examineeID='S1'")).toInt(), 0);
}

TEST_F(EngineRun, PaperWithoutStudentRowEndsTheRunUnfinished)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    examExec(dao, QStringLiteral("delete from student where examineeID='S2'"));
    tallmark::test::LogCapture log;
    makeEngine();
    QStringList told;
    QObject::connect(upload.data(), &pm::UploadEngine::resultWithoutStudent,
                     [&told](const QString &task, int paperId, const QString &examineeID) {
                         told << QStringLiteral("%1 %2 %3").arg(task).arg(paperId).arg(examineeID);
                     });
    ASSERT_TRUE(runToStop());
    EXPECT_EQ(told, QStringList{QStringLiteral("E1_S1_1 2 S2")}) << "told, so that nobody waits for it";
    EXPECT_EQ(events, (QStringList{QStringLiteral("completed"), QStringLiteral("stoped")}));
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_id=2 and paper_upload_status=3")).toInt(), 2);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_id=1 and paper_upload_status=2")).toInt(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("no student row for examineeID:S2")));
    int total = 0, uploaded = 0;
    ASSERT_TRUE(upload->countProgress(total, uploaded));
    EXPECT_EQ(total, 2);
    EXPECT_EQ(uploaded, 1);
}

TEST_F(EngineRun, AcceptedReplyArrivingAfterStopIsRecordedAndNotPostedAgain)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    results->setAnswer(PostedResult::Accepted, 1000);
    makeEngine();
    events.clear();
    upload->start();
    ASSERT_TRUE(waitUntil([] { return results->postCount() >= 1; }, 20000));
    upload->stop();
    ASSERT_TRUE(waitUntil([this] { return events.contains(QStringLiteral("stoped")); }, 20000));
    EXPECT_FALSE(events.contains(QStringLiteral("completed")));
    const int postedBeforeStop = results->postCount();
    EXPECT_EQ(count(QStringLiteral("paper_upload_status=2")), 2 * postedBeforeStop);
    EXPECT_EQ(count(QStringLiteral("paper_upload_status=1")), 0);

    results->setAnswer(PostedResult::Accepted);
    ASSERT_TRUE(runToStop());
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 1);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N2")), 1);
}

TEST_F(EngineRun, DeletedAndBlankSurfacesAreNotUploaded)
{
    addStudents(dao, {{QStringLiteral("S1"), 0, QStringLiteral("N1"), {}, {}}});
    addSurfaces(dao, QStringLiteral("E1"), QStringLiteral("S1"),
                {{11, 1, QStringLiteral("S1")},
                 {12, 1, QStringLiteral("S1"), 1, 1, 0x100101},
                 {13, 1, QStringLiteral("S1"), 1, 1, 0x100003}});
    makeEngine();
    ASSERT_TRUE(runToStop());
    EXPECT_FALSE(storedObject(QStringLiteral("exam/E1/S1/b1/000011.png")).isEmpty());
    EXPECT_TRUE(storedObject(QStringLiteral("exam/E1/S1/b1/000012.png")).isEmpty());
    EXPECT_TRUE(storedObject(QStringLiteral("exam/E1/S1/b1/000013.png")).isEmpty());
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 1);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select image_upload_status from student_surface where surface_id=12")).toInt(), 0);
}

// What the user submitted is what is sent: pages that keep the commit id of
// a submission taken back (a submitted paper given to another student, as
// an earlier version left it: not marked submitted, its commit kept) are
// neither uploaded nor posted, and neither is a paper of which a page is
// not marked submitted under the commit.
TEST_F(EngineRun, OnlyPagesMarkedSubmittedAreSent)
{
    addStudents(dao, {{QStringLiteral("S1"), 0, QStringLiteral("N1"), {}, {}},
                      {QStringLiteral("S2"), 0, QStringLiteral("N2"), {}, {}},
                      {QStringLiteral("S3"), 0, QStringLiteral("N3"), {}, {}}});
    addSurfaces(dao, QStringLiteral("E1"), QStringLiteral("S1"),
                {{11, 1, QStringLiteral("S1")},
                 {12, 1, QStringLiteral("S1")},
                 // taken back and given to S2; submitted once
                 {21, 2, QStringLiteral("S2"), 1, 1, 0x200201},
                 {22, 2, QStringLiteral("S2"), 1, 1, 0x200001},
                 // one page marked submitted, one not
                 {31, 3, QStringLiteral("S3"), 1, 1, 0x300201},
                 {32, 3, QStringLiteral("S3"), 1, 1, 0x200001}});
    makeEngine();
    ASSERT_TRUE(runToStop());
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 1);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N2")), 0) << "a paper the user did not submit is not posted";
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N3")), 0) << "nor one whose pages are not all submitted";
    EXPECT_EQ(results->postCount(), 1);
    for (int id : {21, 22, 32})
        EXPECT_TRUE(storedObject(QStringLiteral("exam/E1/S1/b1/%1.png").arg(id, 6, 10, QLatin1Char('0'))).isEmpty())
            << id;
    EXPECT_EQ(count(QStringLiteral("surface_id in (21,22,31,32) and paper_upload_status<>0")), 0);
}

TEST_F(EngineRun, OtherLayoutSurfacesGoInSurfaceOrder)
{
    addStudents(dao, {{QStringLiteral("S1"), 0, QStringLiteral("N1"), {}, {}}});
    const QString r = QStringLiteral(R"({"surface_num":%1,"imgpath":"","virtual_mcsn_results":[],"surface_cut_info":{}})");
    // Inserted out of order.
    addSurfaces(dao, QStringLiteral("E1"), QStringLiteral("S1"),
                {{13, 1, QStringLiteral("S1"), 1, 1, 0x100001, r.arg(3)},
                 {11, 1, QStringLiteral("S1"), 1, 1, 0x100001, r.arg(1)},
                 {12, 1, QStringLiteral("S1"), 1, 1, 0x100001, r.arg(2)}});
    makeEngine<pm::ThirdCardUploadEngine>();
    ASSERT_TRUE(runToStop());
    ASSERT_EQ(results->postCount(), 1);
    const QJsonArray surfaces = QJsonDocument::fromJson(results->posted().at(0).value(QStringLiteral("json")).toUtf8())
                                    .object().value(QStringLiteral("ParseResultList")).toArray().at(0).toObject()
                                    .value(QStringLiteral("surfaces")).toArray();
    ASSERT_EQ(surfaces.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(surfaces.at(i).toObject().value(QStringLiteral("surfaceNum")).toInt(), i + 1);
}

TEST_F(EngineRun, EleventhRefusalInARowRequestsAPause)
{
    QList<Student> students;
    QList<Surface> surfaces;
    for (int p = 1; p <= 12; ++p) {
        students.append({QStringLiteral("S%1").arg(p), 0, QStringLiteral("N%1").arg(p), {}, {}});
        surfaces.append({p * 10 + 1, p, QStringLiteral("S%1").arg(p)});
    }
    addStudents(dao, students);
    addSurfaces(dao, QStringLiteral("E1"), QStringLiteral("S1"), surfaces);
    results->setAnswer(PostedResult::Refused);
    makeEngine();
    ASSERT_TRUE(runToStop());
    EXPECT_EQ(results->postCount(), 12);
    EXPECT_EQ(pauseRequests, 2); // the 11th and the 12th
}

TEST_F(EngineRun, CommitWithoutSurfacesCompletesAtOnce)
{
    makeEngine(9);
    ASSERT_TRUE(runToStop(5000));
    EXPECT_EQ(events, (QStringList{QStringLiteral("completed"), QStringLiteral("stoped")}));
}

// Papers whose result was on its way when the program died (in flight at
// the start): the server is asked which images it holds for each student.
// Paper 1's are its own: it is recorded as accepted and not posted again.
// Paper 2's student holds an earlier paper's images and paper 3's none: both
// are posted. While the server cannot be asked a paper is neither posted nor
// given up; it is asked about again at the next start.
TEST_F(EngineRun, AResultOnItsWayWhenTheProgramDiedIsPostedAgainOnlyWhenTheServerDoesNotHoldIt)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1, 3);
    examExec(dao, QStringLiteral("update student_surface set image_upload_status=2, paper_upload_status=1"));
    standin::StudentSurfaceMap held;
    held[QStringLiteral("S1")][QStringLiteral("N1")] = imagesOf(1, 1);
    held[QStringLiteral("S1")][QStringLiteral("N2")] = imagesOf(2, 9);
    students->setData(held);
    const auto asked = [] {
        int n = 0;
        for (const standin::Request &r : server->requests())
            n += r.path == standin::StudentRoutes::path();
        return n;
    };
    server->clearRequests();
    makeEngine();
    ASSERT_TRUE(runToStop());
    EXPECT_EQ(events, (QStringList{QStringLiteral("completed"), QStringLiteral("stoped")}));
    EXPECT_EQ(postedStudents(), (QStringList{QStringLiteral("N2"), QStringLiteral("N3")}));
    EXPECT_EQ(asked(), 3);
    EXPECT_EQ(count(QStringLiteral("paper_upload_status=2")), 6);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student where uploadStatus=1 and "
                                             "uploadNorvelID='teacher01'")).toInt(), 3);

    // The server cannot be asked: the paper waits, the run ends unfinished.
    results->clear();
    examExec(dao, QStringLiteral("update student_surface set paper_upload_status=1 where paper_id=1"));
    students->script(standin::ExamRoutes::Script(standin::ExamRoutes::Answer::NotJson));
    ASSERT_TRUE(runToStop());
    EXPECT_EQ(results->postCount(), 0);
    EXPECT_EQ(count(QStringLiteral("paper_id=1 and paper_upload_status=1")), 2);
    int total = 0, uploaded = 0;
    ASSERT_TRUE(upload->countProgress(total, uploaded));
    EXPECT_EQ(uploaded, 2);
    EXPECT_EQ(total, 3);
    // Answered at the next start: held, so still not posted.
    students->resetScript();
    ASSERT_TRUE(runToStop());
    EXPECT_EQ(results->postCount(), 0);
    EXPECT_EQ(count(QStringLiteral("paper_upload_status=2")), 6);
}

// Papers whose result was sent and not taken at the last run, each of
// whose student the server lists the paper's images for: posted before
// without an answer (on its way), or refused (the server answered, and did
// not take it: a corrected result of a student whose earlier result was
// accepted, say), with or without an earlier submission of its pages
// (taken back since). Only a result whose images no other result can have
// named is settled as posted, and only once the server was asked; a refused
// one is never counted as posted, and neither is one the images cannot
// tell from an earlier result of its pages: both are posted again.
TEST_F(EngineRun, OnlyAResultTheImagesTellApartIsSettledAsPostedARefusedOneIsPostedAgain)
{
    struct Case
    {
        int paper;
        int sent; // paper_upload_status at the start: 1 no answer came, 3 refused
        bool submittedBefore;
        bool postedAgain;
    };
    const Case cases[] = {{1, 1, false, false}, {2, 3, false, true}, {3, 1, true, true}, {4, 3, true, true}};
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1, 4);
    examExec(dao, QStringLiteral("update student_surface set image_upload_status=2"));
    standin::StudentSurfaceMap held;
    std::vector<pm::SURFACE_SUBMISSION> earlier;
    for (const Case &c : cases) {
        examExec(dao, QStringLiteral("update student_surface set paper_upload_status=%1 where paper_id=%2")
                          .arg(c.sent)
                          .arg(c.paper));
        held[QStringLiteral("S1")][QStringLiteral("N%1").arg(c.paper)] = imagesOf(c.paper, 1);
        if (c.submittedBefore)
            for (int side : {1, 2})
                earlier.push_back({c.paper * 10 + side, 0, c.paper, QStringLiteral("S%1").arg(c.paper), true});
    }
    students->setData(held);
    {
        PM_DB_HELPER(helper, dao);
        ASSERT_TRUE(dao->recordSubmissions(helper.database(), earlier));
    }
    server->clearRequests();
    makeEngine();
    ASSERT_TRUE(runToStop());
    EXPECT_EQ(events, (QStringList{QStringLiteral("completed"), QStringLiteral("stoped")}));
    int asked = 0;
    for (const standin::Request &r : server->requests())
        asked += r.path == standin::StudentRoutes::path();
    EXPECT_EQ(asked, 1) << "only about the result its images tell apart";
    QStringList postedAgain;
    for (const Case &c : cases)
        if (c.postedAgain)
            postedAgain << QStringLiteral("N%1").arg(c.paper);
    EXPECT_EQ(postedStudents(), postedAgain);
    EXPECT_EQ(count(QStringLiteral("paper_upload_status=2")), 8);
}

// A paper posted before without an answer whose question the server does
// not answer (it answers 500, or nothing within the question's 10 s) is
// neither posted nor settled: it waits, still on its way, and each such
// paper is told with what the question met. After a question that got no
// answer at all the server is not asked about the others in that run.
TEST_F(EngineRun, APaperTheServerDoesNotAnswerAboutIsToldAndWaits)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1, 3);
    struct Case
    {
        const char *what;
        standin::ExamRoutes::Script script;
        int asked;
        QString why;
    };
    const Case cases[] = {
        {"500", standin::ExamRoutes::Script(standin::ExamRoutes::Answer::ServerError), 3,
         QStringLiteral("the server %1 answered HTTP 500").arg(server->baseUrl())},
        {"no answer within 10 s", standin::ExamRoutes::Script(standin::ExamRoutes::Answer::Stall, 12000), 1,
         QStringLiteral("the server %1 did not answer (").arg(server->baseUrl())}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        examExec(dao, QStringLiteral("update student_surface set image_upload_status=2, paper_upload_status=1"));
        students->script(c.script);
        server->clearRequests();
        makeEngine();
        QMap<int, QString> told;
        QObject::connect(upload.data(), &pm::UploadEngine::resultHeldUnknown,
                         [&told](const QString &task, int paperId, const QString &, const QString &why) {
                             EXPECT_EQ(task, QStringLiteral("E1_S1_1"));
                             told.insert(paperId, why);
                         });
        ASSERT_TRUE(runToStop(60000));
        int asked = 0;
        for (const standin::Request &r : server->requests())
            asked += r.path == standin::StudentRoutes::path();
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(told.keys(), (QList<int>{1, 2, 3}));
        for (const QString &why : told)
            EXPECT_TRUE(why.startsWith(c.why)) << why.toStdString();
        EXPECT_EQ(results->postCount(), 0);
        EXPECT_EQ(count(QStringLiteral("paper_upload_status=1")), 6);
        students->resetScript();
    }
}

// A paper's stored results name its page image and its clips with the root
// as the start that scanned spelled it. Whichever way the workspace is
// reached when the paper is posted (the other side of a link, or the folder
// moved, so that those paths lead nowhere), every image the posted result
// names is named as its upload stored it (the clips by their place in the
// workspace), never with "..". A post of it on its way when the program died
// is known by those names: held by the platform, it is not posted again.
TEST_F(EngineRun, PostedImagesAreNamedAsTheirUploadsHoweverTheWorkspaceIsReached)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString link = elsewhere.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(root, link));
    const QString gone = elsewhere.filePath(QStringLiteral("moved-away/ws"));
    struct Case
    {
        const char *what;
        QString scannedAs;
        QString postedAs;
    };
    const Case cases[] = {
        {"scanned through a link, posted through the real path", link, root},
        {"scanned through the real path, posted through a link", root, link},
        {"scanned in a folder since moved", gone, root},
    };
    static const QRegularExpression reference(QStringLiteral("norvel-cp@([^\"]*)"));
    int commit = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int paper = ++commit;
        const QString examinee = QStringLiteral("S%1").arg(paper);
        const QString norvelId = QStringLiteral("N%1").arg(paper);
        addStudents(dao, {{examinee, 0, norvelId, QString(), QString()}});
        QList<Surface> surfaces;
        QMap<QString, QByteArray> pages; // object name -> what its upload stored
        QSet<QString> clips;
        for (int side : {1, 2}) {
            const int id = paper * 10 + side;
            const QString page = QStringLiteral("E1/S1/b%1/%2.png").arg(commit).arg(id, 6, 10, QLatin1Char('0'));
            const QString clip = QStringLiteral("E1/S1/b%1/%2/1_%3/q%3.jpg").arg(commit).arg(id).arg(side);
            pages.insert(QStringLiteral("exam/") + page, QByteArray("page ") + QByteArray::number(id));
            clips << QStringLiteral("exam/") + clip;
            const QString pagePath = c.scannedAs + QLatin1Char('/') + page;
            const QString clipPath = c.scannedAs + QLatin1Char('/') + clip;
            const QJsonObject result{
                {"correctedImgInfo", QJsonObject{{"orgImageURL", pagePath}}},
                {"pageList",
                 QJsonArray{QJsonObject{
                     {"onePageImage", QJsonArray{QJsonObject{{"pageNum", side},
                                                             {"imageURL", clipPath},
                                                             {"orgImageURL", pagePath},
                                                             {"isParseSuccess", 1}}}},
                     {"onePageCutInfo", QJsonObject{{"imgURL", clipPath}, {"blockInfos", QJsonArray()}}},
                     {"recognitionResult",
                      QJsonArray{QJsonObject{{"questionNum", side}, {"isObjective", 1}, {"recognitionItem", "A"},
                                             {"imageURL", clipPath}}}}}}}};
            surfaces.append({id, paper, examinee, commit, commit, 0x100001,
                             QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact))});
        }
        addSurfaces(dao, QStringLiteral("E1"), QStringLiteral("S1"), surfaces);
        results->clear();
        makeEngine(commit, c.postedAs);
        ASSERT_TRUE(runToStop());

        const QList<PostedResult> posted = results->posted();
        ASSERT_EQ(posted.size(), 1);
        const QString body = posted.first().value(QStringLiteral("json"));
        QSet<QString> named;
        for (QRegularExpressionMatchIterator it = reference.globalMatch(body); it.hasNext();)
            named << it.next().captured(1);
        EXPECT_EQ(named, QSet<QString>(pages.keyBegin(), pages.keyEnd()) + clips) << body.toStdString();
        for (auto it = pages.cbegin(); it != pages.cend(); ++it)
            EXPECT_EQ(storedObject(it.key()), it.value()) << it.key().toStdString();

        // The post was on its way when the program died; the platform holds
        // the page images it named.
        standin::StudentSurfaceMap held;
        for (const QJsonValue &v : QJsonDocument::fromJson(body.toUtf8())
                                       .object().value(QStringLiteral("ParseResultList")).toArray().at(0).toObject()
                                       .value(QStringLiteral("onePageImage")).toArray()) {
            const QJsonObject image = v.toObject();
            const QString object = image.value(QStringLiteral("orgImageURL")).toString().remove(
                QRegularExpression(QStringLiteral("^norvel-cp@")));
            EXPECT_TRUE(pages.contains(object)) << object.toStdString();
            held[QStringLiteral("S1")][norvelId].append(
                {1, image.value(QStringLiteral("pageNum")).toInt(), object, QString()});
        }
        students->setData(held);
        examExec(dao, QStringLiteral("update student_surface set paper_upload_status=1 where commit_id=%1").arg(commit));
        results->clear();
        ASSERT_TRUE(runToStop());
        EXPECT_EQ(results->postCount(), 0) << "held by the platform: not posted again";
        EXPECT_EQ(count(QStringLiteral("paper_upload_status=2 and commit_id=%1").arg(commit)), 2);
        upload.reset();
    }
}

// A stored image path that leads out of the workspace (a damaged row) names
// no object: even an uploader that would take any name is not run for it,
// the image is failed as one the uploader refused and its paper waits, while
// the other paper goes.
TEST_F(EngineRun, AnImagePathLeadingOutOfTheWorkspaceIsNotUploaded)
{
    const QString takesAnything = QStandardPaths::findExecutable(QStringLiteral("true"));
    ASSERT_FALSE(takesAnything.isEmpty());
    pm::ImgUploadTask::setUploaderProgramForTesting(takesAnything);
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    examExec(dao, QStringLiteral("update student_surface set remote_path='E1/../../outside/000011.png' where surface_id=11"));
    makeEngine();
    ASSERT_TRUE(runToStop());
    pm::ImgUploadTask::setUploaderProgramForTesting(QString());
    EXPECT_EQ(events, (QStringList{QStringLiteral("completed"), QStringLiteral("stoped")}));
    EXPECT_EQ(count(QStringLiteral("surface_id=11 and image_upload_status=3")), 1);
    EXPECT_EQ(count(QStringLiteral("image_upload_status=2")), 3);
    EXPECT_EQ(postedStudents(), QStringList{QStringLiteral("N2")});
}

} // namespace
