#include "UploadTestSupport.h"

#include "StudentRoutes.h"

#include "DQLaunchContext.h"
#include "LogCapture.h"
#include "WaitUntil.h"
#include "WriteFailures.h"
#include "db/ExamDao.h"
#include "db/ExamDbPoolManager.h"
#include "db/StoreFull.h"
#include "engine/Engine.h"
#include "batch/BatchEngine.h"
#include "engine/ExamEngine.h"
#include "result/ResultTotals.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QProcess>
#include <QStandardItemModel>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace {

using standin::PostedResult;
using tallmark::test::waitUntil;
using namespace uploadtest;

class ManagerRun : public UploadFixture
{
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        openWorkspace();
        dao = addExam(QStringLiteral("E1"), QStringLiteral("S1"));
    }

    // Rebuilds the tasks and lets the scheduler look at once (instead of at
    // its next 3 s turn); both run on the worker's thread, in this order.
    void recountAndSchedule()
    {
        manager()->recount(QStringLiteral("E1_S1"));
        QMetaObject::invokeMethod(manager()->worker(), "startNextTask", Qt::QueuedConnection);
    }

    bool waitTask(const QString &task, int status, int deadlineMs = 20000)
    {
        return waitUntil([&] { return taskStatus(task) == status; }, deadlineMs);
    }

    QSharedPointer<pm::ExamDao> dao;
};

TEST_F(ManagerRun, TwoCommitsAreUploadedAndFinished)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 2, 3);
    // Images wait until the test has seen them in flight.
    results->setAnswer(PostedResult::Accepted, 200);
    recountAndSchedule();
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 1) || taskStatus(QStringLiteral("E1_S1_1")) == 4);
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 4));
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_2"), 4));
    EXPECT_EQ(workspaceScalar(QStringLiteral("select count(*) from upload_task where total_count=2 and upload_count=2")).toInt(), 2);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where image_upload_status=2 and paper_upload_status=2")).toInt(), 8);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student where uploadStatus=1 and uploadNorvelID='teacher01'")).toInt(), 4);
    for (const char *key : {"N1", "N2", "N3", "N4"})
        EXPECT_EQ(results->acceptedCount(QLatin1String(key)), 1) << key;
    // The task model shows both tasks.
    EXPECT_TRUE(waitUntil([this] { return manager()->uploadTaskModel()->rowCount() == 2; }, 5000));
    EXPECT_EQ(manager()->uploadTaskModel()->columnCount(), 13);
}

// Papers committed just before the program died, before their upload task
// was counted: the next start of the uploads counts them and uploads them.
TEST_F(ManagerRun, CommittedPapersWithoutATaskAreUploadedAfterARestart)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    closeWorkspace();
    workspaceExec(QStringLiteral("delete from upload_task"));
    openWorkspace();
    dao = engine->examDbPoolManager()->getExamDao(QStringLiteral("E1_S1"));
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 4, 30000));
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_upload_status=2")).toInt(), 4);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 1);
}

// A submit stores its upload task first and its papers after it: a program
// that died between the two leaves a task whose papers were never marked
// submitted. At the next start of the uploads that task goes before any is
// picked, nothing is sent, and the papers wait to be submitted.
TEST_F(ManagerRun, ATaskWhoseSubmitWasNotStoredGoesAtTheNextStart)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 0, 1);
    examExec(dao, QStringLiteral("update student_surface set commit_id=null, surface_status=1"));
    closeWorkspace();
    workspaceExec(QStringLiteral("insert into upload_task(upload_task_id,scanexam_id,batch_id,commit_id,status,"
                                 "upload_count,total_count) values('E1_S1_10001','E1_S1',1,10001,0,0,2)"));
    openWorkspace();
    dao = engine->examDbPoolManager()->getExamDao(QStringLiteral("E1_S1"));
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_10001"), -1, 20000)) << taskStatus(QStringLiteral("E1_S1_10001"));
    EXPECT_EQ(workspaceScalar(QStringLiteral("select count(*) from upload_task")).toInt(), 0);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where commit_id is not null or "
                                             "(surface_status&1048576)!=0 or image_upload_status!=0"))
                  .toInt(),
              0);
    EXPECT_EQ(results->postCount(), 0);
}

// A workspace an earlier version left: a paper marked submitted whose third
// page joined it after the submission, without a commit, and an upload task
// of that commit-less group, which has nothing to send. At the next start
// of the uploads the task goes at once and the paper's submission is taken
// back, whole (to be submitted again with every page); the rest of its
// commit is uploaded and finished. No task is left to wait on.
TEST_F(ManagerRun, APaperMarkedSubmittedWithoutACommitIsTakenBackAndNoTaskWaitsOnIt)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 10001, 1);
    examExec(dao, QStringLiteral("update student_surface set surface_status=surface_status|2097152")); // submitted once
    addSurfaces(dao, QStringLiteral("E1"), QStringLiteral("S1"), {{13, 1, QStringLiteral("S1"), 1, 0, 0x300001}});
    closeWorkspace();
    workspaceExec(QStringLiteral("insert into upload_task(upload_task_id,scanexam_id,batch_id,commit_id,status,"
                                 "upload_count,total_count) values('E1_S1_0','E1_S1',1,0,0,0,1)"));
    openWorkspace();
    dao = engine->examDbPoolManager()->getExamDao(QStringLiteral("E1_S1"));
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_10001"), 4, 30000));
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_0")), -1);
    EXPECT_EQ(workspaceScalar(QStringLiteral("select count(*) from upload_task where commit_id<=0 or commit_id is null")).toInt(), 0);
    // Paper 1 waits to be submitted again: no page of it is committed, each
    // keeps "submitted once"; paper 2 is on the server.
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_id=1 and commit_id is "
                                             "null and (surface_status&1048576)=0 and (surface_status&2097152)!=0 and "
                                             "paper_upload_status=0"))
                  .toInt(),
              3);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 0);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N2")), 1);
    // What the upload page shows: the one task there is, finished.
    ASSERT_TRUE(waitUntil([this] { return manager()->uploadTaskModel()->rowCount() == 1; }, 5000));
    EXPECT_EQ(manager()->uploadTaskModel()->index(0, 0).data().toString(), QStringLiteral("E1_S1_10001"));
}

// A workspace an earlier version left: S1's submitted and posted paper was
// given to S2, whose submitted and posted paper is in the same batch; the
// two became one paper of four pages (every page twice), still marked
// submitted under the one commit, half of it posted and half not, so no
// upload would ever send it while the task said it was finished. At the
// next start of the uploads its submission is taken back, whole: the paper
// is a duplicate for the user to resolve, and nothing is posted for it.
TEST_F(ManagerRun, APaperChangedAfterItsResultWasPostedIsTakenBackAsADuplicate)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 10001, 1, 3);
    examExec(dao, QStringLiteral("update student_surface set surface_status=surface_status|2097152, "
                                 "image_upload_status=2, paper_upload_status=2, surface_num=surface_id%10"));
    examExec(dao, QStringLiteral("update student_surface set student_id='S2', paper_id=2, paper_upload_status=0 "
                                 "where paper_id=1"));
    closeWorkspace();
    openWorkspace();
    dao = engine->examDbPoolManager()->getExamDao(QStringLiteral("E1_S1"));
    ASSERT_TRUE(waitUntil(
        [this] {
            return examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_id=2 and "
                                                  "commit_id is null and (surface_status&1048576)=0 and "
                                                  "(surface_status&4096)!=0 and paper_upload_status=0"))
                       .toInt() == 4;
        },
        30000))
        << "the paper of every page twice is taken back and is a duplicate";
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_10001"), 4, 30000));
    EXPECT_EQ(workspaceScalar(QStringLiteral("select total_count from upload_task where upload_task_id='E1_S1_10001'"))
                  .toInt(),
              1)
        << "the task holds what is still submitted: S3's paper";
    EXPECT_EQ(results->postCount(), 0);
}

TEST_F(ManagerRun, TheTemplateKindChoosesTheResultBody)
{
    const QSharedPointer<pm::ExamDao> other = addExam(QStringLiteral("E2"), QStringLiteral("S2"), 1);
    addStudents(other, {{QStringLiteral("T1"), 0, QStringLiteral("M1"), {}, {}}});
    addSurfaces(other, QStringLiteral("E2"), QStringLiteral("S2"),
                {{1, 1, QStringLiteral("T1"), 1, 1, 0x100001,
                  QStringLiteral(R"({"surface_num":1,"imgpath":"","virtual_mcsn_results":[],"surface_cut_info":{}})")}});
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1, 1);
    manager()->recount(QStringLiteral("E2_S2"));
    recountAndSchedule();
    ASSERT_TRUE(waitTask(QStringLiteral("E2_S2_1"), 4));
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 4));
    ASSERT_EQ(results->postCount(), 2);
    for (const PostedResult &p : results->posted()) {
        const bool otherLayout = p.value(QStringLiteral("json")).contains(QLatin1String("\"markcardType\":\"third_part\""));
        EXPECT_EQ(otherLayout, p.examinationNum() == QLatin1String("M1")) << p.examinationNum().toStdString();
        EXPECT_EQ(p.value(QStringLiteral("examSubjectID")), otherLayout ? QStringLiteral("S2") : QStringLiteral("S1"));
    }
}

TEST_F(ManagerRun, FourTasksRunAndTheFifthWaits)
{
    for (int c = 1; c <= 5; ++c)
        addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, c, c * 10, 1);
    results->setAnswer(PostedResult::Accepted, 1500);
    recountAndSchedule();
    ASSERT_TRUE(waitUntil([this] {
        return workspaceScalar(QStringLiteral("select count(*) from upload_task where status=1")).toInt() == 4;
    }));
    EXPECT_EQ(workspaceScalar(QStringLiteral("select count(*) from upload_task where status=0")).toInt(), 1);
    ASSERT_TRUE(waitUntil([this] {
        return workspaceScalar(QStringLiteral("select count(*) from upload_task where status=4")).toInt() == 5;
    }, 30000));
    EXPECT_EQ(results->postCount(), 5);
}

TEST_F(ManagerRun, FailedUploadsLeaveTheTaskUnfinishedForThirtySeconds)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    qputenv("FERRANDEL_FAKE_MODE", "fail");
    recountAndSchedule();
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 8));
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where image_upload_status=3")).toInt(), 4);
    EXPECT_EQ(results->postCount(), 0);

    // Not picked again within 30 s of its stop.
    qunsetenv("FERRANDEL_FAKE_MODE");
    QMetaObject::invokeMethod(manager()->worker(), "startNextTask", Qt::QueuedConnection);
    manager()->resume(QStringLiteral("none")); // blocking: the turn above has run
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 8);

    workspaceExec(QStringLiteral("update upload_task set task_last_run_time=datetime('now','localtime','-31 seconds')"));
    QMetaObject::invokeMethod(manager()->worker(), "startNextTask", Qt::QueuedConnection);
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 4));
    EXPECT_EQ(results->postCount(), 2);
}

TEST(UploadQuota, SharesThePoolBetweenTheRunningEngines)
{
    const int expected[] = {4, 5, 3, 2, 2};
    for (int n = 0; n <= 4; ++n)
        EXPECT_EQ(pm::UploadManagerWorker::quotaFor(n), expected[n]) << n << " engines";
}

TEST_F(ManagerRun, EnginesKeepNoMoreImagesInFlightThanTheirQuota)
{
    DQLaunchContext::GetInstance()->SetUploaderTimeoutMs(60000);
    QList<Student> students;
    QList<Surface> surfaces;
    for (int p = 1; p <= 8; ++p) {
        students.append({QStringLiteral("S%1").arg(p), 0, QStringLiteral("N%1").arg(p), {}, {}});
        surfaces.append({p * 10 + 1, p, QStringLiteral("S%1").arg(p), 1, p <= 4 ? 1 : 2});
    }
    addStudents(dao, students);
    addSurfaces(dao, QStringLiteral("E1"), QStringLiteral("S1"), surfaces);
    qputenv("FERRANDEL_FAKE_MODE", "hang");
    auto inFlight = [this](int commit) {
        return examScalar(dao, QStringLiteral("select count(*) from student_surface where image_upload_status=1 and commit_id=%1").arg(commit)).toInt();
    };
    // Two engines: three each at most (four surfaces each are waiting).
    recountAndSchedule();
    ASSERT_TRUE(waitUntil([&] { return inFlight(1) == 3 && inFlight(2) == 3; }, 20000));
    EXPECT_FALSE(waitUntil([&] { return inFlight(1) > 3 || inFlight(2) > 3; }, 1500));
}

TEST_F(ManagerRun, PauseResumeCancelAndRemove)
{
    DQLaunchContext::GetInstance()->SetUploaderTimeoutMs(60000);
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);  // paused, resumed
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 2, 3);  // cancelled, partly uploaded
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 3, 5);  // cancelled, partly uploaded
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 4, 7);  // removed
    // One image of the second paper of every commit hangs in the uploader.
    qputenv("FERRANDEL_FAKE_MODE", "hang");
    qputenv("FERRANDEL_FAKE_MATCH", "000021,000041,000061,000081");
    recountAndSchedule();
    ASSERT_TRUE(waitUntil([this] {
        return examScalar(dao, QStringLiteral("select count(distinct paper_id) from student_surface where paper_upload_status=2")).toInt() == 4;
    }, 30000));
    ASSERT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 1);

    manager()->pause(QStringLiteral("E1_S1_1"));
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 2);
    manager()->cancel(QStringLiteral("E1_S1_2"));
    manager()->cancel(QStringLiteral("E1_S1_3"));
    manager()->remove(QStringLiteral("E1_S1_4"));
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_2")), 16);
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_3")), 16);
    EXPECT_EQ(workspaceScalar(QStringLiteral("select total_count=upload_count from upload_task where upload_task_id='E1_S1_3'")).toInt(), 1);
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_4")), 32);
    // The withdrawn papers left their commit.
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_id=6 and commit_id is null and (surface_status&1048576)=0")).toInt(), 2);

    qunsetenv("FERRANDEL_FAKE_MODE");
    // Paused stays paused while its engine winds down (the hung uploads are
    // killed when the engine is released).
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 2);
    manager()->resume(QStringLiteral("E1_S1_1"));
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 0);
}

TEST_F(ManagerRun, CancelWithNothingUploadedEndsRemoved)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    // Paused right after the recount made it (both queued on the worker), so
    // nothing of it is uploaded.
    manager()->recount(QStringLiteral("E1_S1"));
    manager()->pause(QStringLiteral("E1_S1_1"));
    ASSERT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 2);
    manager()->cancel(QStringLiteral("E1_S1_1"));
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 32);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where commit_id is null")).toInt(), 4);
}

// A task removed while its results are on their way (the platform has taken
// them, its answers are slow): those papers stay submitted and are recorded
// as posted once the answers come, never posted again; only the paper that
// was not sent is taken back, and the window is told which.
TEST_F(ManagerRun, ARemovedTaskKeepsWhatThePlatformTookAndTakesBackOnlyWhatWasNotSent)
{
    DQLaunchContext::GetInstance()->SetUploaderTimeoutMs(60000);
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1, 3);
    // The third paper's first image hangs in the uploader: it is never posted.
    qputenv("FERRANDEL_FAKE_MODE", "hang");
    qputenv("FERRANDEL_FAKE_MATCH", "000031");
    results->setAnswer(PostedResult::Accepted, 3000);
    QObject receiver;
    QList<QVector<pm::WithdrawnPaper>> told;
    QObject::connect(manager().data(), &pm::UploadManager::submissionsTakenBack, &receiver,
                     [&](const QString &exam, const QVector<pm::WithdrawnPaper> &papers) {
                         EXPECT_EQ(exam, QStringLiteral("E1_S1"));
                         told.append(papers);
                     });
    recountAndSchedule();
    ASSERT_TRUE(waitUntil([] { return results->postCount() == 2; }, 30000));
    ASSERT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_upload_status=1")).toInt(),
              4)
        << "both posts are on their way";

    manager()->remove(QStringLiteral("E1_S1_1"));
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 32);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_id=3 and commit_id is "
                                             "null and (surface_status&1048576)=0"))
                  .toInt(),
              2)
        << "the paper not sent is taken back";
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_id in (1,2) and "
                                             "commit_id=1 and (surface_status&1048576)!=0"))
                  .toInt(),
              4)
        << "the papers on their way stay submitted";
    ASSERT_TRUE(waitUntil([&] { return told.size() == 1; }));
    ASSERT_EQ(told.first().size(), 1);
    EXPECT_EQ(told.first().first().paperId, 3);
    EXPECT_EQ(told.first().first().student, QStringLiteral("S3"));

    // The answers come: both are recorded as posted, still submitted.
    ASSERT_TRUE(waitUntil(
        [this] {
            return examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_upload_status=2"))
                       .toInt() == 4;
        },
        30000));
    qunsetenv("FERRANDEL_FAKE_MODE");
    qunsetenv("FERRANDEL_FAKE_MATCH");
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_id in (1,2) and "
                                             "commit_id=1 and (surface_status&1048576)!=0"))
                  .toInt(),
              4);
    EXPECT_EQ(results->postCount(), 2) << "nothing is posted twice";
    EXPECT_EQ(told.size(), 1) << "told once";
}

// A task removed while no engine runs, with results sent by a run that
// died on its way or got no answer in time (1), and one the platform
// refused (3): the platform is asked about the first kind, as at a start. A
// paper it holds stays submitted and is recorded as posted; the one it does
// not hold is taken back, and so is the refused one, though its student
// holds its images (from an earlier result): a refused result is never
// counted as posted. Nothing is posted.
TEST_F(ManagerRun, ARemovedTaskAsksThePlatformAboutTheResultsItSent)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1, 3);
    examExec(dao, QStringLiteral("update student_surface set image_upload_status=2, paper_upload_status=1"));
    examExec(dao, QStringLiteral("update student_surface set paper_upload_status=3 where paper_id=3"));
    standin::StudentSurfaceMap held;
    held[QStringLiteral("S1")][QStringLiteral("N1")] = {{1, 1, QStringLiteral("exam/E1/S1/b1/000011.png"), QString()},
                                                      {1, 2, QStringLiteral("exam/E1/S1/b1/000012.png"), QString()}};
    held[QStringLiteral("S1")][QStringLiteral("N3")] = {{1, 1, QStringLiteral("exam/E1/S1/b1/000031.png"), QString()},
                                                      {1, 2, QStringLiteral("exam/E1/S1/b1/000032.png"), QString()}};
    students->setData(held);
    QObject receiver;
    QList<QVector<pm::WithdrawnPaper>> told;
    QObject::connect(manager().data(), &pm::UploadManager::submissionsTakenBack, &receiver,
                     [&](const QString &, const QVector<pm::WithdrawnPaper> &papers) { told.append(papers); });
    manager()->recount(QStringLiteral("E1_S1"));
    manager()->pause(QStringLiteral("E1_S1_1"));
    ASSERT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 2);

    manager()->remove(QStringLiteral("E1_S1_1"));
    ASSERT_TRUE(waitUntil([&] { return told.size() == 1; }, 20000));
    QList<int> takenBack;
    for (const pm::WithdrawnPaper &p : told.first())
        takenBack << p.paperId;
    std::sort(takenBack.begin(), takenBack.end());
    EXPECT_EQ(takenBack, (QList<int>{2, 3}));
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_id=1 and commit_id=1 and "
                                             "(surface_status&1048576)!=0 and paper_upload_status=2"))
                  .toInt(),
              2)
        << "the platform holds it, so it is submitted and posted";
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_id in (2,3) and commit_id "
                                             "is null and paper_upload_status=0"))
                  .toInt(),
              4);
    EXPECT_EQ(results->postCount(), 0);
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 32);
}

TEST_F(ManagerRun, RecountWritesNothingWhenACountFails)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    manager()->recount(QStringLiteral("E1_S1"));
    manager()->pause(QStringLiteral("E1_S1_1"));
    ASSERT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 2);
    examExec(dao, QStringLiteral("alter table student_surface rename to student_surface_away"));
    manager()->recount(QStringLiteral("E1_S1"));
    manager()->resume(QStringLiteral("E1_S1_1")); // blocking: the recount above has run
    EXPECT_EQ(workspaceScalar(QStringLiteral("select count(*) from upload_task")).toInt(), 1);
    examExec(dao, QStringLiteral("alter table student_surface_away rename to student_surface"));
    manager()->pause(QStringLiteral("E1_S1_1"));
    manager()->recount(QStringLiteral("E1_S1"));
    manager()->resume(QStringLiteral("E1_S1_1"));
    EXPECT_EQ(workspaceScalar(QStringLiteral("select count(*) from upload_task")).toInt(), 1);
}

TEST_F(ManagerRun, TaskWithoutExamIsPutBackAndOthersGoOn)
{
    workspaceExec(QStringLiteral("insert into upload_task(upload_task_id,scanexam_id,batch_id,commit_id,status,upload_count,total_count) "
                                 "values('X_Y_1','X_Y',1,1,0,0,1)"));
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    recountAndSchedule();
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 4));
    EXPECT_EQ(taskStatus(QStringLiteral("X_Y_1")), 8);
}

TEST_F(ManagerRun, StopWithNoEngineRunningEndsAndTheManagerGoesAwayWhileUploading)
{
    pm::UploadManagerWorker *worker = manager()->worker();
    bool stopped = false;
    QObject::connect(worker, &pm::Service::stoped, engine.data(), [&stopped] { stopped = true; });
    QMetaObject::invokeMethod(worker, "stop", Qt::QueuedConnection);
    EXPECT_TRUE(waitUntil([&] { return stopped; }, 5000));

    // A new workspace with uploads in flight: releasing it returns.
    closeWorkspace();
    openWorkspace();
    dao = engine->examDbPoolManager()->getExamDao(QStringLiteral("E1_S1"));
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    qputenv("FERRANDEL_FAKE_MODE", "hang");
    recountAndSchedule();
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 1));
    ASSERT_TRUE(waitUntil([this] {
        return examScalar(dao, QStringLiteral("select count(*) from student_surface where image_upload_status=1")).toInt() > 0;
    }));
    closeWorkspace();
    SUCCEED();
}

TEST_F(ManagerRun, KilledProcessRestartsWithoutPostingAPaperTwice)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    // Make the task here but upload nothing: the scheduler may pick the task
    // up before the pause lands, so no upload of this process may complete.
    qputenv("FERRANDEL_FAKE_MODE", "hang");
    manager()->recount(QStringLiteral("E1_S1"));
    manager()->pause(QStringLiteral("E1_S1_1")); // blocking, runs after the recount
    ASSERT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 2);
    closeWorkspace();
    qunsetenv("FERRANDEL_FAKE_MODE");
    ASSERT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where image_upload_status=2")).toInt(), 0);
    workspaceExec(QStringLiteral("update upload_task set status=0"));

    // The child uploads paper 1 and hangs on an image of paper 2.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FERRANDEL_FAKE_MODE"), QStringLiteral("hang"));
    env.insert(QStringLiteral("FERRANDEL_FAKE_MATCH"), QStringLiteral("000022"));
    const QString callLog = programDir.filePath(QStringLiteral("calls.log"));
    env.insert(QStringLiteral("FERRANDEL_CALL_LOG"), callLog);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(UPLOAD_CHILD), {root, server->baseUrl(), QStringLiteral("teacher01")});
    ASSERT_TRUE(child.waitForStarted(10000));
    // Paper 1 accepted and recorded, an image of paper 2 hanging in the
    // uploader (whose call line tells that it dies with the child).
    ASSERT_TRUE(waitUntil([&] {
        QFile calls(callLog);
        const bool hanging = calls.open(QIODevice::ReadOnly) && calls.readAll().contains("000022.png\t");
        return hanging &&
               examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_id=1 and paper_upload_status=2")).toInt() == 2;
    }, 30000));
    ASSERT_EQ(child.state(), QProcess::Running);
    ASSERT_EQ(workspaceScalar(QStringLiteral("select status from upload_task")).toInt(), 1);
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));

    openWorkspace();
    dao = engine->examDbPoolManager()->getExamDao(QStringLiteral("E1_S1"));
    // The restart turned the task left running back to waiting, then ran it.
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 4, 30000));
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 1);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N2")), 1);
    EXPECT_EQ(results->postCount(), 2);
}

// An exam engine whose last holder is an upload goes on its own thread
// once the upload ended, never on the upload's thread while this one may be
// delivering its signals and its models' updates.
TEST_F(ManagerRun, AnExamEngineLastHeldByAnUploadGoesOnItsOwnThread)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    results->setAnswer(PostedResult::Accepted, 3000);
    recountAndSchedule();
    ASSERT_TRUE(waitUntil([&] { return results->postCount() == 1; }, 30000)) << "the post reached the server";
    QSharedPointer<pm::ExamEngine> exam = engine->examEngine(QStringLiteral("E1_S1"));
    ASSERT_TRUE(exam);
    std::atomic<QThread *> goneOn{nullptr};
    QObject::connect(exam.data(), &QObject::destroyed, [&goneOn] { goneOn = QThread::currentThread(); });
    exam.reset();
    EXPECT_EQ(goneOn.load(), nullptr) << "the upload still holds the engine";
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 4, 30000));
    ASSERT_TRUE(waitUntil([&] { return goneOn.load() != nullptr; }, 20000));
    EXPECT_EQ(goneOn.load(), QThread::currentThread());
}

// A program that ends while a result post waits for the server's answer
// ends at once: the post is given up and the paper stays marked as on its
// way (asked about at the next start). Its end never waits for the post
// after the application object is gone, when no event is delivered any
// more and the post's own time-out could never strike: such a program
// never ended.
TEST_F(ManagerRun, AProgramEndingWhileAResultIsOnItsWayEndsAtOnce)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1, 1);
    closeWorkspace();
    // The server keeps its answer far longer than the program waits for it.
    results->setAnswer(PostedResult::Accepted, 60000);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(UPLOAD_CHILD),
                {root, server->baseUrl(), QStringLiteral("teacher01"), QStringLiteral("--end-on-input")});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return results->postCount() == 1; }, 30000)) << "the post reached the server";
    ASSERT_EQ(child.state(), QProcess::Running);

    QElapsedTimer ending;
    ending.start();
    child.write("end\n");
    const bool ended = child.waitForFinished(30000);
    if (!ended) {
        child.kill();
        child.waitForFinished(10000);
    }
    ASSERT_TRUE(ended) << "the program did not end while its post was on its way";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_LT(ending.elapsed(), 10000) << "the post was given up, not waited for until its time-out";
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_upload_status=1")).toInt(),
              2)
        << "the paper is left on its way, to be asked about at the next start";
    EXPECT_EQ(results->postCount(), 1);
}

} // namespace

namespace {

// The workspace's disk full under the uploads (SQLite's writes to the
// workspace's databases fail as on a full disk).
class ManagerOnAFullDisk : public ManagerRun
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tallmark::test::SqliteDiskFull::install());
        ManagerRun::SetUp();
        storedBefore = storageRequests();
    }
    void TearDown() override
    {
        tallmark::test::SqliteDiskFull::free();
        ManagerRun::TearDown();
    }
    // The engines the worker runs, asked on its thread.
    int runningEngines()
    {
        int n = -1;
        QMetaObject::invokeMethod(
            manager()->worker(), [&] { n = manager()->worker()->runningEngines(); }, Qt::BlockingQueuedConnection);
        return n;
    }
    static int storageRequests()
    {
        int n = 0;
        for (const standin::Request &r : server->requests())
            if (r.path.startsWith(QLatin1String("/storage")))
                ++n;
        return n;
    }
    // Images sent to the object storage and results posted in this test.
    int sent() const { return storageRequests() - storedBefore + results->postCount(); }
    int storedBefore = 0;
};

// A task waits while the workspace database takes no write: the scheduler
// makes no engine for a task it could not mark running and does not pick it
// again at once, but at its next turns; nothing is sent meanwhile; the full
// disk is logged once per database, never at every write that tries, and
// told once. Once the disk has room the uploads go on by themselves and
// every paper is posted once.
TEST_F(ManagerOnAFullDisk, ATaskThatCannotBeMarkedRunningWaitsWithoutSpinningAndIsToldOnce)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    closeWorkspace();
    workspaceExec(QStringLiteral("insert into upload_task(upload_task_id,scanexam_id,batch_id,commit_id,status,"
                                 "upload_count,total_count) values('E1_S1_1','E1_S1',1,1,0,0,1)"));
    tallmark::test::LogCapture log;
    QSignalSpy told(pm::StoreFull::instance(), &pm::StoreFull::full);
    QSignalSpy roomAgain(pm::StoreFull::instance(), &pm::StoreFull::writable);
    tallmark::test::SqliteDiskFull::fill(root);
    const int refusedBefore = tallmark::test::SqliteDiskFull::refusedWrites();
    openWorkspace();
    // The scheduler tries at its turns (3 s apart): three tries at least.
    ASSERT_TRUE(waitUntil([&] { return tallmark::test::SqliteDiskFull::refusedWrites() - refusedBefore >= 4; },
                          30000));
    EXPECT_EQ(runningEngines(), 0) << "no engine for a task that is not marked running";
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 0);
    EXPECT_EQ(sent(), 0) << "nothing is sent that could not be recorded";
    const QString workspaceDb = QDir::toNativeSeparators(QDir(root).filePath(QStringLiteral("all.db")));
    EXPECT_EQ(log.count(QStringLiteral("Unable to commit transaction")), 0) << log.texts().join('\n').toStdString();
    EXPECT_EQ(log.count(workspaceDb + QStringLiteral(" 无法写入（磁盘已满）")), 1) << log.texts().join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return told.count() >= 1; }, 5000));
    EXPECT_EQ(told.count(), 1);
    EXPECT_TRUE(pm::StoreFull::instance()->isFull());

    tallmark::test::SqliteDiskFull::free();
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 4, 30000));
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 1);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N2")), 1);
    EXPECT_TRUE(waitUntil([&] { return roomAgain.count() == 1; }, 5000));
    EXPECT_FALSE(pm::StoreFull::instance()->isFull());
    EXPECT_EQ(told.count(), 1);
}

// The exam database takes no write: an engine that cannot record the start
// of an upload makes none and comes to rest (it would otherwise send the
// same images again and again, their states never moving); the task is left
// unfinished, and goes on once the disk has room.
TEST_F(ManagerOnAFullDisk, AnEngineThatCannotRecordItsUploadsSendsNothingAndStops)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    tallmark::test::SqliteDiskFull::fill(QDir(root).filePath(QStringLiteral("E1")));
    recountAndSchedule();
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 8, 30000)) << "state " << taskStatus(QStringLiteral("E1_S1_1"));
    EXPECT_EQ(runningEngines(), 0);
    EXPECT_EQ(sent(), 0);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where image_upload_status=0 and "
                                             "paper_upload_status=0"))
                  .toInt(),
              4);

    tallmark::test::SqliteDiskFull::free();
    // Picked again at once rather than 30 s after its engine stopped.
    workspaceExec(QStringLiteral("update upload_task set status=0, task_last_run_time=null"));
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 4, 30000));
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 1);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N2")), 1);
}

// The exam database takes no write while the workspace database does: the
// task whose engine could not record its uploads is left unfinished, and
// the scheduler's turns start no engine for it again (none tries a write)
// until its 30 s have passed; then one run tries, and it waits again.
TEST_F(ManagerOnAFullDisk, ATaskThatCannotRecordItsUploadsIsNotStartedAgainAtEachTurn)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    tallmark::test::SqliteDiskFull::fill(QDir(root).filePath(QStringLiteral("E1")));
    recountAndSchedule();
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 8, 30000)) << "state " << taskStatus(QStringLiteral("E1_S1_1"));
    ASSERT_TRUE(waitUntil([&] { return runningEngines() == 0; }, 5000));
    const auto turns = [this](int n) {
        for (int i = 0; i < n; ++i) {
            QMetaObject::invokeMethod(manager()->worker(), "startNextTask", Qt::QueuedConnection);
            manager()->resume(QStringLiteral("none")); // blocking: the turn above has run
        }
    };
    const int refused = tallmark::test::SqliteDiskFull::refusedWrites();
    turns(5);
    EXPECT_EQ(tallmark::test::SqliteDiskFull::refusedWrites(), refused) << "no engine tried to write";
    EXPECT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 8);
    EXPECT_EQ(runningEngines(), 0);

    // Its 30 s passed: one run tries and the task waits again.
    workspaceExec(QStringLiteral("update upload_task set task_last_run_time=datetime('now','localtime','-31 seconds')"));
    turns(1);
    ASSERT_TRUE(waitUntil([&] { return tallmark::test::SqliteDiskFull::refusedWrites() > refused; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return runningEngines() == 0 && taskStatus(QStringLiteral("E1_S1_1")) == 8; }, 20000));
    const int afterRetry = tallmark::test::SqliteDiskFull::refusedWrites();
    turns(5);
    EXPECT_EQ(tallmark::test::SqliteDiskFull::refusedWrites(), afterRetry);
    EXPECT_EQ(sent(), 0);

    tallmark::test::SqliteDiskFull::free();
    workspaceExec(QStringLiteral("update upload_task set task_last_run_time=datetime('now','localtime','-31 seconds')"));
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 4, 30000));
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 1);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N2")), 1);
}

// A task removed while the exam database takes no write: its take-back is
// not stored, so the papers stay submitted and nobody is told they were
// taken back; the window is told, once, that they were not. The take-back
// is tried again at the scheduler's turns and, once the disk has room, is
// stored and told.
TEST_F(ManagerOnAFullDisk, ATakeBackThatCannotBeStoredIsNotToldAsDone)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    manager()->recount(QStringLiteral("E1_S1"));
    manager()->pause(QStringLiteral("E1_S1_1"));
    ASSERT_EQ(taskStatus(QStringLiteral("E1_S1_1")), 2);
    QObject receiver;
    QList<QVector<pm::WithdrawnPaper>> takenBack;
    QStringList notTakenBack;
    QObject::connect(manager().data(), &pm::UploadManager::submissionsTakenBack, &receiver,
                     [&](const QString &, const QVector<pm::WithdrawnPaper> &papers) { takenBack.append(papers); });
    QObject::connect(manager().data(), &pm::UploadManager::submissionsNotTakenBack, &receiver,
                     [&](const QString &exam, const QString &database, const QString &error) {
                         EXPECT_EQ(exam, QStringLiteral("E1_S1"));
                         notTakenBack << database + QLatin1Char('|') + error;
                     });
    const QString committed = QStringLiteral("select count(*) from student_surface where commit_id=1 and "
                                             "(surface_status&1048576)!=0");
    tallmark::test::SqliteDiskFull::fill(QDir(root).filePath(QStringLiteral("E1")));
    const int refused = tallmark::test::SqliteDiskFull::refusedWrites();

    manager()->remove(QStringLiteral("E1_S1_1"));
    ASSERT_TRUE(waitUntil([&] { return !notTakenBack.isEmpty() || !takenBack.isEmpty(); }, 5000));
    EXPECT_TRUE(takenBack.isEmpty()) << "nothing is said to be taken back";
    ASSERT_EQ(notTakenBack.size(), 1);
    EXPECT_TRUE(notTakenBack.first().endsWith(QStringLiteral("|database or disk is full")))
        << notTakenBack.first().toStdString();
    EXPECT_TRUE(notTakenBack.first().contains(QStringLiteral("E1"))) << "the exam's database is named";
    EXPECT_EQ(examScalar(dao, committed).toInt(), 4) << "still submitted";
    // Tried again at the scheduler's turns, told no more.
    const int firstTry = tallmark::test::SqliteDiskFull::refusedWrites();
    EXPECT_GT(firstTry, refused);
    for (int i = 0; i < 2; ++i) {
        QMetaObject::invokeMethod(manager()->worker(), "startNextTask", Qt::QueuedConnection);
        manager()->resume(QStringLiteral("none")); // blocking: the turn above has run
    }
    EXPECT_GE(tallmark::test::SqliteDiskFull::refusedWrites(), firstTry + 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(takenBack.isEmpty());
    EXPECT_EQ(notTakenBack.size(), 1);
    EXPECT_EQ(examScalar(dao, committed).toInt(), 4);

    tallmark::test::SqliteDiskFull::free();
    ASSERT_TRUE(waitUntil([&] { return takenBack.size() == 1; }, 20000));
    EXPECT_EQ(takenBack.first().size(), 2);
    EXPECT_EQ(examScalar(dao, committed).toInt(), 0);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where commit_id is null"))
                  .toInt(),
              4);
    EXPECT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 32));
    EXPECT_EQ(sent(), 0);
}

// Papers submitted while the workspace database took no write, and whose
// task list therefore was not stored: their task is made as soon as the
// database takes writes again, not only at the next start, and they are
// uploaded.
TEST_F(ManagerOnAFullDisk, TheTaskOfSubmittedPapersIsMadeOnceTheWorkspaceDatabaseTakesWrites)
{
    manager()->resume(QStringLiteral("none")); // blocking: the start's recount has ended
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 10001, 1);
    tallmark::test::SqliteDiskFull::fillDatabase(QDir(root).filePath(QStringLiteral("all.db")));
    const int refused = tallmark::test::SqliteDiskFull::refusedWrites();
    manager()->recount(QStringLiteral("E1_S1"));
    ASSERT_TRUE(waitUntil([&] { return tallmark::test::SqliteDiskFull::refusedWrites() > refused; }, 20000));
    manager()->resume(QStringLiteral("none")); // blocking: the recount above has ended
    EXPECT_EQ(workspaceScalar(QStringLiteral("select count(*) from upload_task")).toInt(), 0);

    tallmark::test::SqliteDiskFull::free();
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_10001"), 4, 30000)) << taskStatus(QStringLiteral("E1_S1_10001"));
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 1);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N2")), 1);
}

// A submit whose papers and upload task go to two databases, one of which
// takes no write.
struct SubmitOnAFullDisk
{
    const char *name;
    const char *full; // the database file, or the folder, that takes no write, under the workspace
    bool folder;
};

void PrintTo(const SubmitOnAFullDisk &c, std::ostream *os) { *os << c.name; }

class SubmitWithItsTask : public ManagerOnAFullDisk, public ::testing::WithParamInterface<SubmitOnAFullDisk>
{
};

// A submit is stored with its upload task, or neither is: whichever of the
// two databases takes no write, no paper is marked submitted, no task is
// left, the exam's counts are those of what is stored, and the batch engine
// names the full disk. Once there is room the same submit stores both in
// one go (its task is there when it returns) and the papers are uploaded.
TEST_P(SubmitWithItsTask, IsStoredWholeOrNotAtAll)
{
    // Two recognised papers of two pages in batch 1, not submitted.
    {
        PM_DB_HELPER(helper, dao);
        ASSERT_TRUE(dao->insertBatch(helper.database(), 1, 2, 0, 0, QStringLiteral("E1/S1/b1")));
    }
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 0, 1);
    examExec(dao, QStringLiteral("update student_surface set commit_id=null, surface_num=surface_id % 10, "
                                 "surface_status=%1 + (surface_id % 10 = 1) * %2")
                      .arg(0x1)
                      .arg(0x200));
    const QSharedPointer<pm::ExamEngine> exam = engine->examEngine(QStringLiteral("E1_S1"));
    ASSERT_TRUE(exam);
    const QSharedPointer<pm::BatchEngine> batch = exam->batch_engine(1);
    ASSERT_TRUE(batch);
    const QString marked = QStringLiteral("select count(*) from student_surface where commit_id is not null or "
                                          "(surface_status&1048576)!=0");
    const QString counts = QStringLiteral("select total_count || '/' || commit_count from scanexam");
    const int batchStatus = examScalar(dao, QStringLiteral("select batch_status from batch")).toInt();
    {
        // The exam's counts as they are.
        PM_DB_HELPER(helper, dao);
        ASSERT_TRUE(pm::updateExamTotals(dao, engine, QStringLiteral("E1_S1"), helper.database()));
    }
    ASSERT_TRUE(waitUntil([&] { return workspaceScalar(counts).toString() == QStringLiteral("2/0"); }, 20000))
        << workspaceScalar(counts).toString().toStdString();

    const QString full = QDir(root).filePath(QString::fromLatin1(GetParam().full));
    if (GetParam().folder)
        tallmark::test::SqliteDiskFull::fill(full);
    else
        tallmark::test::SqliteDiskFull::fillDatabase(full);
    EXPECT_EQ(batch->submitPapers({1, 2}), -1);
    EXPECT_EQ(batch->lastOperationError(), pm::BatchEngine::notStoredOnFullDiskText());
    EXPECT_EQ(examScalar(dao, marked).toInt(), 0);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select batch_status from batch")).toInt(), batchStatus);
    EXPECT_EQ(workspaceScalar(QStringLiteral("select count(*) from upload_task")).toInt(), 0);
    // No counts of the submit that was not stored reach the engine (they
    // would be stored by now where the workspace database takes writes).
    QCoreApplication::processEvents();
    EXPECT_EQ(workspaceScalar(counts).toString(), QStringLiteral("2/0"));

    tallmark::test::SqliteDiskFull::free();
    EXPECT_EQ(batch->submitPapers({1, 2}), 2);
    const int commit = examScalar(dao, QStringLiteral("select max(commit_id) from student_surface")).toInt();
    const QString task = QStringLiteral("E1_S1_%1").arg(commit);
    EXPECT_EQ(examScalar(dao, marked).toInt(), 4);
    EXPECT_EQ(workspaceScalar(QStringLiteral("select upload_task_id || ' ' || status || ' ' || total_count from "
                                             "upload_task"))
                  .toString(),
              task + QStringLiteral(" 0 2"));
    QMetaObject::invokeMethod(manager()->worker(), "startNextTask", Qt::QueuedConnection);
    ASSERT_TRUE(waitTask(task, 4, 30000)) << taskStatus(task);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 1);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N2")), 1);
    EXPECT_EQ(workspaceScalar(QStringLiteral("select count(*) from upload_task")).toInt(), 1);
    EXPECT_TRUE(waitUntil([&] { return workspaceScalar(counts).toString() == QStringLiteral("2/2"); }, 20000))
        << workspaceScalar(counts).toString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Databases, SubmitWithItsTask,
    ::testing::Values(
        // The exam database has room in its log, the workspace's has none:
        // the task is refused, so the papers are not submitted.
        SubmitOnAFullDisk{"workspace_database_full", "all.db", false},
        // The task is stored first, then the papers are refused: the task
        // goes again.
        SubmitOnAFullDisk{"exam_database_full", "E1", true}),
    [](const ::testing::TestParamInfo<SubmitOnAFullDisk> &info) { return std::string(info.param.name); });

// A result the server refuses is told with the server's errcode and
// message, once for each post.
TEST_F(ManagerRun, ARefusedResultIsToldWithTheServersReason)
{
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1);
    results->setAnswer(PostedResult::Refused);
    QSignalSpy refused(manager()->worker(), &pm::UploadManagerWorker::resultRefused);
    recountAndSchedule();
    ASSERT_TRUE(waitTask(QStringLiteral("E1_S1_1"), 8, 30000));
    ASSERT_TRUE(waitUntil([&] { return refused.count() == 2; }, 5000)) << refused.count();
    QSet<int> papers;
    for (const QList<QVariant> &args : refused) {
        EXPECT_EQ(args.at(0).toString(), QStringLiteral("E1_S1_1"));
        papers.insert(args.at(1).toInt());
        EXPECT_EQ(args.at(3).toString(), QStringLiteral("KS-10"));
        EXPECT_EQ(args.at(4).toString(), QStringLiteral("上传失败"));
    }
    EXPECT_EQ(papers, (QSet<int>{1, 2}));
    EXPECT_EQ(results->postCount(), 2);
}

} // namespace
