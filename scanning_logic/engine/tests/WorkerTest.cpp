#include "EngineTestSupport.h"
#include "WaitUntil.h"
#include "DQLaunchContext.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "engine/ExamEngineWorker.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <atomic>
#include <functional>
#include <QStandardItemModel>

#include <gtest/gtest.h>

using tallmark::test::waitUntil;

namespace {

using enginetest::ServedSubject;
using enginetest::Student;

const QList<Student> kStudents{{"N1", 1, "U1", "X1", "甲"}, {"N2", 2, "U2", "X2", "乙"}, {"N3", 0, "U3", "X3", "丙"}};

class WorkerTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        subject = ServedSubject{"S1", "v1", "s1", kStudents};
        serve(subject);
        engine = openEngine();
        addScanExam(engine, "E1", "S1");
    }
    void TearDown() override
    {
        dropExam();
        engine->release();
        engine.reset();
    }

    // Makes the exam engine (its worker starts a full load at once).
    void makeExam()
    {
        exam = engine->examEngine(QStringLiteral("E1_S1"));
        ASSERT_TRUE(exam);
        dao = exam->examDao();
        loaded = std::make_unique<QSignalSpy>(exam.data(), &pm::ExamEngine::schemaStudentLoaded);
    }
    void dropExam()
    {
        loaded.reset();
        QWeakPointer<pm::ExamEngine> weak = exam;
        exam.reset();
        EXPECT_FALSE(weak.toStrongRef());
    }
    bool runEnded(int base, int schema)
    {
        return waitUntil([&] {
            return exam->baseInfoLastRefreshStatus() == base && exam->SchemaInfoLastRefreshStatus() == schema;
        }, 10000);
    }
    QString baseInfo(const QString &key)
    {
        QString value;
        PM_DB_HELPER(h, dao);
        dao->findBaseInfoByKey(h.database(), key, value);
        return value;
    }
    // Waits until the worker has handled everything asked of it so far,
    // including requests that a handled one queued again.
    void flushWorker()
    {
        std::atomic<bool> done{false};
        pm::ExamEngineWorker *worker = exam->worker();
        QMetaObject::invokeMethod(
            worker,
            [worker, &done] { QMetaObject::invokeMethod(worker, [&done] { done = true; }, Qt::QueuedConnection); },
            Qt::QueuedConnection);
        ASSERT_TRUE(waitUntil([&] { return done.load(); }));
        QCoreApplication::processEvents();
    }
    QVariant student(const QString &norvelID, const QString &column)
    {
        return scalar(dao, QStringLiteral("select %1 from student where norvelID='%2'").arg(column, norvelID));
    }

    ServedSubject subject;
    QSharedPointer<pm::Engine> engine;
    QSharedPointer<pm::ExamEngine> exam;
    QSharedPointer<pm::ExamDao> dao;
    std::unique_ptr<QSignalSpy> loaded;
};

TEST_F(WorkerTest, AFirstStartLoadsTemplateAndStudents)
{
    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    ASSERT_TRUE(waitUntil([&] { return loaded->count() == 1; }));
    EXPECT_FALSE(loaded->at(0).at(0).toBool());
    EXPECT_EQ(baseInfo("schema_version"), "v1");
    EXPECT_EQ(baseInfo("student_version"), "s1");
    EXPECT_EQ(baseInfo("surfaceCount"), "2");
    EXPECT_EQ(baseInfo("studentIDType"), "1");
    EXPECT_EQ(exam->getSurfaceCount(), 2);
    EXPECT_EQ(exam->GetStudentIdType(), 1);
    // The examinee id follows each student's own id type.
    EXPECT_EQ(student("N1", "examineeID").toString(), "X1");
    EXPECT_EQ(student("N2", "examineeID").toString(), "U2");
    EXPECT_EQ(student("N3", "examineeID").toString(), "N3");
    EXPECT_EQ(student("N1", "unitNamePinyin").toString(), "yz");
    auto students = exam->studentModel();
    EXPECT_TRUE(waitUntil([&] { return students->rowCount() == 3; }));

    // Each request carries the subject, the login id and the client.
    const auto versions = exams->asked("version");
    ASSERT_FALSE(versions.isEmpty());
    EXPECT_TRUE(versions.first().path.endsWith("/version/S1"));
    QStringList names;
    for (const auto &item : versions.first().query)
        names << item.first;
    EXPECT_EQ(names, (QStringList{"examSubjectID", "norvelID", "platform", "version", "_t", "sign"}));

    // After the student load the uploaded papers are asked for from the start.
    ASSERT_TRUE(waitUntil([&] { return asked("submited") >= 1; }));
    const auto submitted = exams->asked("submited").first();
    QString key;
    DQLaunchContext::GetInstance()->GetSignKey(key);
    bool uploadDateEmpty = false, bareKey = false;
    for (const auto &item : submitted.query) {
        if (item.first == "uploadDate")
            uploadDateEmpty = item.second.isEmpty();
        if (item.first == key)
            bareKey = true;
    }
    EXPECT_TRUE(uploadDateEmpty);
    EXPECT_TRUE(bareKey);
}

TEST_F(WorkerTest, ARestartWithTheSameVersionsLoadsNothing)
{
    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    dropExam();
    server->clearRequests();

    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    EXPECT_GE(asked("version"), 1);
    EXPECT_EQ(asked("examSubjectInfo"), 0);
    EXPECT_EQ(asked("examStudentInfo"), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded->count(), 0);
}

TEST_F(WorkerTest, ATemplateChangeReloadsStudentsAndKeepsTheirUploadStatus)
{
    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    exec(dao, "update student set uploadStatus=1, uploadNorvelID='t7' where norvelID='N1'");
    const int studentLoads = asked("examStudentInfo");

    subject.schemaVersion = "v2"; // the student version stays
    serve(subject);
    exam->LoadBaseInfoAsyn();
    ASSERT_TRUE(waitUntil([&] { return loaded->count() == 2; }, 10000));
    EXPECT_TRUE(loaded->at(1).at(0).toBool());
    ASSERT_TRUE(runEnded(2, 2));
    EXPECT_EQ(baseInfo("schema_version"), "v2");
    EXPECT_EQ(asked("examStudentInfo"), studentLoads + 1);
    EXPECT_EQ(student("N1", "uploadStatus").toInt(), 1);
    EXPECT_EQ(student("N1", "uploadNorvelID").toString(), "t7");
    EXPECT_EQ(student("N2", "uploadStatus").toInt(), 0);
}

TEST_F(WorkerTest, Scan999ClearsTheStoredTemplate)
{
    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    standin::ExamDataSet data = exams->data();
    data.subjectInfo.remove("S1"); // the server answers "scan-999"
    data.versions["S1"] = QJsonObject{{"schema_version", "v9"}, {"studentVersion", "s1"}};
    exams->setData(data);
    exam->LoadBaseInfoAsyn();
    ASSERT_TRUE(runEnded(4, 4));
    EXPECT_EQ(baseInfo("schema_version"), "");
    EXPECT_EQ(baseInfo("markCardInfo"), "");
    EXPECT_EQ(scalar(dao, "select count(*) from baseinfo where b_key in ('markCardInfo','surfaceCount',"
                          "'schema_version','studentIDType','examRoomArrangement')").toInt(), 0);
}

TEST_F(WorkerTest, AnUnreachableServerFailsTheRun)
{
    exams->script("version", {standin::ExamRoutes::Answer::NotJson, 0, -1});
    makeExam();
    ASSERT_TRUE(runEnded(4, 4));
    EXPECT_EQ(asked("examSubjectInfo"), 0);
}

TEST_F(WorkerTest, StaleChecksEmitOnceAndStaySilentUntilResumed)
{
    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    QSignalSpy version(exam.data(), &pm::ExamEngine::DetectedDiffVersionSchemaPaper);
    QSignalSpy deleted(exam.data(), &pm::ExamEngine::DetectedDeletedSchemaPaper);
    QSignalSpy students(exam.data(), &pm::ExamEngine::DetectedStudentDeletedPaper);
    QSignalSpy relayed(engine.data(), &pm::Engine::DetectedDiffVersionSchemaPaper);

    // Pages of the current template and of known students: nothing to say.
    addSurfaces(dao, {{1, 1, 1001, "X1", 0x1}});
    exam->DetectExpriesPaperDataAsyn();
    // A page of an older template version.
    addSurfaces(dao, {{2, 1, 1002, "U2", 0x1}});
    exec(dao, "update student_surface set schema_version='v0' where surface_id=2");
    exam->DetectExpriesPaperDataAsyn();
    ASSERT_TRUE(waitUntil([&] { return version.count() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return relayed.count() == 1; }));
    EXPECT_EQ(relayed.at(0).at(0).toString(), "E1_S1");

    // Paused after one notice.
    exam->DetectExpriesPaperDataAsyn();
    exam->DetectExpriesPaperDataAsyn();
    flushWorker();
    EXPECT_EQ(version.count(), 1);

    // Resumed: the next check speaks again.
    exam->ResumeCheckExpriseData();
    exam->DetectExpriesPaperDataAsyn();
    ASSERT_TRUE(waitUntil([&] { return version.count() == 2; }));

    // The server drops the template: it is removed here too, and the
    // deleted-template notice wins over the other-version one.
    exam->ResumeCheckExpriseData();
    standin::ExamDataSet data = exams->data();
    data.versions["S1"] = QJsonObject{{"schema_version", ""}, {"studentVersion", "s1"}};
    exams->setData(data);
    exam->LoadBaseInfoAsyn();
    ASSERT_TRUE(runEnded(4, 4));
    ASSERT_TRUE(waitUntil([&] { return deleted.count() == 1; })) << version.count() << " " << baseInfo("schema_version").toStdString();
    EXPECT_EQ(baseInfo("markCardInfo"), "");
    EXPECT_EQ(version.count(), 2);
    EXPECT_EQ(students.count(), 0);
}

TEST_F(WorkerTest, DeletedStudentsAreDetected)
{
    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    // The load's own check may still wait in the worker's queue; it runs
    // before the deleted student's page is stored, and the checks pause.
    flushWorker();
    exam->PauseCheckExpriseData();
    QSignalSpy students(exam.data(), &pm::ExamEngine::DetectedStudentDeletedPaper);
    // A page of a student on the roster beside it: a roster that names
    // none of the students scanned is no drop (below).
    addSurfaces(dao, {{1, 1, 1001, "GONE", 0x1}, {2, 1, 1002, "X1", 0x1}});
    exam->DetectExpriesPaperDataAsyn();
    flushWorker();
    EXPECT_EQ(students.count(), 0);
    exam->ResumeCheckExpriseData();
    exam->DetectExpriesPaperDataAsyn();
    ASSERT_TRUE(waitUntil([&] { return students.count() == 1; }));
}

TEST_F(WorkerTest, AnEmptyStudentListDoesNotWipeTheStoredStudents)
{
    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    // A new student version whose tree holds no student, then one without
    // any province at all.
    subject.studentVersion = "s2";
    subject.students.clear();
    serve(subject);
    exam->LoadBaseInfoAsyn();
    ASSERT_TRUE(waitUntil([&] { return asked("examStudentInfo") >= 2; }, 10000));
    ASSERT_TRUE(runEnded(2, 2));
    EXPECT_EQ(scalar(dao, "select count(*) from student").toInt(), 3);

    standin::ExamDataSet data = exams->data();
    data.studentInfo["S1"] = QJsonObject{{"provinceInfo", QJsonArray()}, {"studentVersion", "s3"}};
    data.versions["S1"] = QJsonObject{{"schema_version", "v1"}, {"studentVersion", "s3"}};
    exams->setData(data);
    exam->LoadBaseInfoAsyn();
    ASSERT_TRUE(waitUntil([&] { return asked("examStudentInfo") >= 3; }, 10000));
    ASSERT_TRUE(runEnded(2, 2));
    EXPECT_EQ(scalar(dao, "select count(*) from student").toInt(), 3);
    EXPECT_EQ(baseInfo("student_version"), "s1");
}

// The version answer comes without a student version while one is stored
// (the platform's answer, empty for a moment): the roster is read, and
// the students it lists stay; the pages of its students are no drop, so
// nothing is noticed or deleted. While the answer stays so, a roster of
// the version stored changes nothing, and one that lists no student keeps
// the students stored.
TEST_F(WorkerTest, AVersionAnswerWithoutAStudentVersionKeepsTheRosterAndItsPapers)
{
    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    flushWorker();
    addSurfaces(dao, {{1, 1, 1001, "X1", 0x1}, {2, 1, 1002, "U2", 0x1}, {3, 1, 1003, "N3", 0x4}});
    QSignalSpy dropped(exam.data(), &pm::ExamEngine::DetectedStudentDeletedPaper);
    const int rosterReads = asked("examStudentInfo");

    standin::ExamDataSet data = exams->data();
    data.versions["S1"] = QJsonObject{{"schema_version", "v1"}, {"studentVersion", ""}};
    exams->setData(data);
    exam->LoadBaseInfoAsyn();
    EXPECT_TRUE(runEnded(2, 2));
    EXPECT_EQ(asked("examStudentInfo"), rosterReads + 1) << "the roster is read";
    EXPECT_EQ(scalar(dao, "select count(*) from student").toInt(), 3);
    EXPECT_EQ(baseInfo("student_version"), "s1");
    exam->DetectExpriesPaperDataAsyn();
    flushWorker();
    EXPECT_EQ(dropped.count(), 0);
    EXPECT_TRUE(exam->DeleteAllDeletedStudentPaperData());
    EXPECT_EQ(scalar(dao, "select count(*) from student_surface").toInt(), 3);

    // Read again, the same roster: no change is told.
    const int told = loaded->count();
    exam->LoadBaseInfoAsyn();
    EXPECT_TRUE(runEnded(2, 2));
    EXPECT_EQ(asked("examStudentInfo"), rosterReads + 2);
    flushWorker();
    EXPECT_EQ(loaded->count(), told);

    // The roster's answer lists no one either.
    data.studentInfo["S1"] = QJsonObject{{"provinceInfo", QJsonArray()}, {"studentVersion", ""}};
    exams->setData(data);
    exam->LoadBaseInfoAsyn();
    EXPECT_TRUE(runEnded(2, 2));
    EXPECT_EQ(asked("examStudentInfo"), rosterReads + 3);
    EXPECT_EQ(scalar(dao, "select count(*) from student").toInt(), 3);
    exam->DetectExpriesPaperDataAsyn();
    flushWorker();
    EXPECT_EQ(dropped.count(), 0);
    EXPECT_TRUE(exam->DeleteAllDeletedStudentPaperData());
    EXPECT_EQ(scalar(dao, "select count(*) from student_surface").toInt(), 3);
}

// A new roster keys its students by other ids than the pages stored name
// them by (their id types changed) and drops one student: only the page of
// the student it no longer names by any id is noticed and deleted; the
// others are on the roster under another key.
TEST_F(WorkerTest, ARosterKeyedByOtherIdsDropsOnlyTheStudentItNoLongerNames)
{
    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    flushWorker();
    addSurfaces(dao, {{1, 1, 1001, "X1", 0x1}, {2, 1, 1002, "U2", 0x1}, {3, 1, 1003, "N3", 0x1}});
    QSignalSpy dropped(exam.data(), &pm::ExamEngine::DetectedStudentDeletedPaper);

    subject.studentVersion = "s2";
    subject.students = {{"N1", 0, "U1", "X1", "甲"}, {"N2", 1, "U2", "X2", "乙"}, {"N4", 1, "U4", "X4", "丁"}};
    serve(subject);
    exam->LoadBaseInfoAsyn();
    ASSERT_TRUE(runEnded(2, 2));
    EXPECT_EQ(student("N1", "examineeID").toString(), "N1");
    EXPECT_EQ(student("N2", "examineeID").toString(), "X2");
    ASSERT_TRUE(waitUntil([&] { return dropped.count() == 1; }));
    // Asked to delete other pages than the dropped student's, it deletes none.
    const QList<QVariant> others{1, 3};
    bool differed = false;
    EXPECT_FALSE(exam->DeleteAllDeletedStudentPaperData(&others, &differed));
    EXPECT_TRUE(differed);
    EXPECT_EQ(scalar(dao, "select count(*) from student_surface").toInt(), 3);
    EXPECT_TRUE(exam->DeleteAllDeletedStudentPaperData());
    EXPECT_EQ(scalar(dao, "select group_concat(student_id) from (select student_id from student_surface order by "
                          "surface_id)").toString(),
              "X1,U2");
}

// A roster that names none of the students of the pages stored (another
// subject's roster, or a student table an earlier version emptied on a
// version answer) is no drop of every one of them: nothing is noticed and
// nothing is deleted.
TEST_F(WorkerTest, ARosterThatNamesNoneOfTheStudentsScannedDeletesNothing)
{
    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    flushWorker();
    addSurfaces(dao, {{1, 1, 1001, "X1", 0x1}, {2, 1, 1002, "U2", 0x1}});
    QSignalSpy dropped(exam.data(), &pm::ExamEngine::DetectedStudentDeletedPaper);
    const std::function<void()> cases[] = {
        [&] {
            subject.studentVersion = "s2";
            subject.students = {{"N7", 1, "U7", "X7", "庚"}};
            serve(subject);
            exam->LoadBaseInfoAsyn();
            ASSERT_TRUE(runEnded(2, 2));
        },
        [&] { exec(dao, "delete from student"); },
    };
    for (const auto &makeRoster : cases) {
        makeRoster();
        exam->DetectExpriesPaperDataAsyn();
        flushWorker();
        EXPECT_EQ(dropped.count(), 0);
        exam->DeleteAllDeletedStudentPaperData();
        EXPECT_EQ(scalar(dao, "select count(*) from student_surface").toInt(), 2);
    }
}

TEST_F(WorkerTest, AFailedTemplateInsertKeepsTheStoredTemplate)
{
    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    const QString card = baseInfo("markCardInfo");
    exec(dao, "CREATE TRIGGER refuse BEFORE INSERT ON baseinfo WHEN NEW.b_key='schema_version' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    subject.schemaVersion = "v2";
    subject.surfaces = 4;
    serve(subject);
    const int templateLoads = asked("examSubjectInfo");
    exam->LoadBaseInfoAsyn();
    ASSERT_TRUE(waitUntil([&] { return asked("examSubjectInfo") > templateLoads; }, 10000));
    ASSERT_TRUE(runEnded(2, 2));
    EXPECT_EQ(baseInfo("schema_version"), "v1");
    EXPECT_EQ(baseInfo("markCardInfo"), card);
    EXPECT_EQ(baseInfo("surfaceCount"), "2");
}

TEST_F(WorkerTest, UploadedPapersMarkTheirStudents)
{
    serveSubmitted("S1", {{"N2", "t9"}}, 1700000123456.0);
    makeExam();
    ASSERT_TRUE(runEnded(2, 2));
    ASSERT_TRUE(waitUntil([&] { return student("N2", "uploadStatus").toInt() == 1; }, 10000));
    EXPECT_EQ(student("N2", "uploadNorvelID").toString(), "t9");
    EXPECT_EQ(student("N1", "uploadStatus").toInt(), 0);
    EXPECT_TRUE(waitUntil([&] { return baseInfo("lastUploadStatusUpdateTime") == "1700000123456"; }));
}

TEST_F(WorkerTest, NoDatabaseScopeIsHeldAcrossAServerCall)
{
    exams->script("examSubjectInfo", {standin::ExamRoutes::Answer::Stall, 3000, 1});
    makeExam();
    ASSERT_TRUE(waitUntil([&] { return asked("examSubjectInfo") == 1; }, 10000));
    // While the worker waits for the template, the exam database is free.
    {
        PM_DB_HELPER(h, dao);
        ASSERT_TRUE(h.beginTransction());
        ASSERT_TRUE(dao->insertBaseInfo(h.database(), "probe", "1"));
        ASSERT_TRUE(h.commit());
    }
    EXPECT_EQ(baseInfo("schema_version"), ""); // the answer has not come yet
    ASSERT_TRUE(runEnded(2, 2));
    EXPECT_EQ(baseInfo("probe"), "1");
}

TEST_F(WorkerTest, ARequestDuringARunHandsOverToOneNewRun)
{
    exams->script("version", {standin::ExamRoutes::Answer::Stall, 1500, 1});
    makeExam();
    ASSERT_TRUE(waitUntil([&] { return asked("version") == 1; }, 10000));
    exam->LoadBaseInfoAsyn();
    EXPECT_EQ(exam->baseInfoLastRefreshStatus(), 1);
    ASSERT_TRUE(runEnded(2, 2));
    // The stalled run gave way at its checkpoint: one template load only.
    EXPECT_EQ(asked("examSubjectInfo"), 1);
    EXPECT_EQ(asked("examStudentInfo"), 1);
    ASSERT_TRUE(waitUntil([&] { return loaded->count() == 1; }));
}

} // namespace
