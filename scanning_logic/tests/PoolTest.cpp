// The workspace engine, its pool of exam databases and the exam and batch
// engines' database operations.
#include "DbTestSupport.h"

#include "LogCapture.h"
#include "WaitUntil.h"

#include "batch/BatchEngine.h"
#include "batch/BatchExam.h"
#include "batch/FolderFeeder.h"
#include "result/IdAllocator.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "db/ExamDbPoolManager.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "template/SchemaLoader.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

using namespace pmtest;
using tallmark::test::LogCapture;
using tallmark::test::waitUntil;

namespace {

// Runs an engine over a temporary workspace and checks what depends on it: the pool of exam daos,
// the exam engines, batch numbering, and the deletion of batches and papers. The fixture registers
// two exams in the workspace database and makes their folders; an exam's own database is opened
// only when a test asks for it. Tests change data while PM_DB_HELPER holds a dao's database and
// let go of it before waiting for item models, whose refresh has to read the same database.
class PoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = QSharedPointer<pm::Engine>::create();
        engine->setSelf(engine);
        ASSERT_TRUE(engine->setWorkspace(dir.path(), QString()));
        ASSERT_TRUE(engine->engineDao());
        ASSERT_TRUE(QFile::exists(dir.filePath("all.db")));
        addScanExam("E1", "C1");
        addScanExam("E2", "C2");
    }

    // The upload manager holds its workspace engine: released as the program
    // releases it when it closes the workspace, so no thread outlives the test.
    void TearDown() override
    {
        if (engine)
            engine->release();
    }

    // The exam's id joins both parts with an underscore, as in E1_C1, and its folder is E1/C1
    // below the workspace. The folder is made here because the pool opens exam.db inside it.
    void addScanExam(const QString &exam, const QString &course)
    {
        auto dao = engine->engineDao();
        PM_DB_HELPER(h, dao);
        ASSERT_TRUE(dao->insertScanExam(h.database(), exam + "_" + course, exam, "考试" + exam, course, "科目" + course,
                                        exam + QDir::separator() + course));
        QDir(dir.path()).mkpath(exam + "/" + course);
    }

    // Stores an own-card template of two pages in the exam's database and
    // waits until the exam's loader holds it: a batch is deleted only with
    // its exam's template at hand.
    void giveTemplate(const QSharedPointer<pm::ExamEngine> &exam)
    {
        auto dao = exam->examDao();
        {
            PM_DB_HELPER(h, dao);
            // Removes an earlier template first, so that only the one inserted next is there to be
            // loaded.
            execOrFail(h.database(), "delete from baseinfo where b_key='markCardInfo'");
            // The two entries of oneSurfaceInfo are what the wait below sees as a pageCount of 2.
            ASSERT_TRUE(dao->insertBaseInfo(h.database(), QStringLiteral("markCardInfo"),
                                            QStringLiteral("{\"oneSurfaceInfo\":[{},{}]}")));
        }
        const QSharedPointer<pm::DefaultSchemaLoader> loader =
            exam->getSchemaLoader().dynamicCast<pm::DefaultSchemaLoader>();
        ASSERT_TRUE(loader);
        // Comes after the scope that held the database, so the loader can read it. The schema may
        // arrive later, hence the wait.
        loader->reload();
        ASSERT_TRUE(waitUntil([&] {
            // Fetched once, so that the null check and the page count concern the same schema.
            const auto schema = loader->schema();
            return schema && schema->pageCount == 2;
        }, 10000));
    }

    QTemporaryDir dir;
    QSharedPointer<pm::Engine> engine;
};

} // namespace

TEST_F(PoolTest, OneDaoPerExamOpenedInTheExamFolder)
{
    auto pool = engine->examDbPoolManager();
    auto a = pool->getExamDao("E1_C1");
    ASSERT_TRUE(a);
    EXPECT_EQ(pool->getExamDao("E1_C1"), a);
    auto b = pool->getExamDao("E2_C2");
    ASSERT_TRUE(b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->name(), QDir::toNativeSeparators(dir.filePath("E1/C1/exam.db")));
    // The dao's name, the native path of its file, is also the name of its connection. Qt keys
    // connections by name, so two exams never share one as long as their paths differ.
    EXPECT_EQ(a->database().connectionName(), a->name());
    EXPECT_NE(a->database().connectionName(), b->database().connectionName());
    EXPECT_EQ(engine->examWorkspace("E2_C2"), "E2/C2");
}

TEST_F(PoolTest, ExamWithoutScanExamRowIsRefused)
{
    LogCapture log;
    EXPECT_FALSE(engine->examDbPoolManager()->getExamDao("NOPE_1"));
    EXPECT_TRUE(engine->examWorkspace("NOPE_1").isEmpty());
    // An unknown exam has an empty folder path. Appended to the workspace unchecked, it would lead
    // to an exam.db in the workspace itself.
    EXPECT_FALSE(QFile::exists(dir.filePath("exam.db")));
    EXPECT_FALSE(engine->examEngine("NOPE_1"));
    EXPECT_TRUE(log.contains("NOPE_1"));
}

TEST_F(PoolTest, FailedOpenIsRetriedAtTheNextRequest)
{
    const QString path = dir.filePath("E1/C1/exam.db");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // These bytes lack the header of an SQLite database, so the file exists but can't be used
        // as one.
        f.write(QByteArray(4096, 'x'));
    }
    auto pool = engine->examDbPoolManager();
    EXPECT_FALSE(pool->getExamDao("E1_C1"));
    ASSERT_TRUE(QFile::remove(path));
    // Succeeds only if the pool didn't keep the failed attempt. With the bad file gone, a new
    // database is created.
    auto dao = pool->getExamDao("E1_C1");
    ASSERT_TRUE(dao);
    PM_DB_HELPER(h, dao);
    QSqlDatabase db = h.database();
    EXPECT_EQ(dao->databaseCurrentVersion(db), 103);
}

TEST_F(PoolTest, ConcurrentFirstRequestsShareOneDao)
{
    LogCapture log;
    constexpr int kThreads = 8;
    std::atomic_int ready{0};
    std::atomic_bool go{false};
    // Sized before the threads start, so each one writes only its own slot and nothing is
    // reallocated under them.
    QVector<QSharedPointer<pm::ExamDao>> got(kThreads);
    QList<QThread *> threads;
    auto pool = engine->examDbPoolManager();
    for (int i = 0; i < kThreads; ++i) {
        threads << QThread::create([&, i] {
            ++ready;
            // The threads spin until all eight are ready, so that their first requests come as
            // close together as possible.
            while (!go)
                QThread::yieldCurrentThread();
            got[i] = pool->getExamDao("E2_C2");
        });
        threads.last()->start();
    }
    ASSERT_TRUE(waitUntil([&] { return ready == kThreads; }, 5000));
    go = true;
    for (QThread *t : threads) {
        ASSERT_TRUE(t->wait(10000));
        delete t;
    }
    ASSERT_TRUE(got[0]);
    for (const auto &dao : got)
        EXPECT_EQ(dao, got[0]);
    // Qt warns when a connection name is added twice. The log would thus show a second open even
    // if all threads had been given the same dao in the end.
    EXPECT_FALSE(log.contains("duplicate connection name"));
    PM_DB_HELPER(h, got[0]);
    EXPECT_TRUE(h.database().isOpen());
}

TEST_F(PoolTest, ExamEngineIsMadeOnceWithItsBaseInformation)
{
    auto exam = engine->examEngine("E1_C1");
    ASSERT_TRUE(exam);
    EXPECT_EQ(engine->examEngine("E1_C1"), exam);
    EXPECT_EQ(exam->examname(), "考试E1");
    EXPECT_EQ(exam->coursename(), "科目C1");
    EXPECT_EQ(exam->engine(), engine);
    // The exam engine works through the pool's dao instead of opening the file again.
    EXPECT_EQ(exam->examDao(), engine->examDbPoolManager()->getExamDao("E1_C1"));
    EXPECT_EQ(exam->thread(), engine->thread());
}

TEST_F(PoolTest, NewBatchesAreNumberedUpwardWithTheirFolder)
{
    auto exam = engine->examEngine("E1_C1");
    ASSERT_TRUE(exam);
    int no = 0;
    QString folder;
    // Both arguments are filled in by the call: the new batch number and its folder relative to
    // the workspace.
    ASSERT_TRUE(exam->insertNewBatchToDb(no, folder));
    EXPECT_EQ(no, 1);
    // Eight digits, the batch number and 32 hexadecimal digits, joined by underscores, below the
    // exam's folder.
    EXPECT_TRUE(QRegularExpression("^E1/C1/\\d{8}_1_[0-9a-f]{32}$").match(folder).hasMatch()) << folder.toStdString();
    ASSERT_TRUE(exam->insertNewBatchToDb(no, folder));
    EXPECT_EQ(no, 2);

    auto dao = exam->examDao();
    std::unique_ptr<pm::BATCH> batch;
    {
        PM_DB_HELPER(h, dao);
        ASSERT_TRUE(dao->findBatchById(h.database(), 2, batch));
    }
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->batch_status, 1);
    EXPECT_EQ(batch->batch_workspace, folder);

    pm::BatchEngine be;
    be.setBatchNo(2);
    be.setExamDbPool(dao);
    EXPECT_EQ(be.nextSurfaceNo(), 1);
    {
        PM_DB_HELPER(h, dao);
        auto cols = surfaceColumns({{41, 2, 1, "", 0}});
        ASSERT_TRUE(dao->insertStudentSurface(h.database(), cols));
    }
    EXPECT_EQ(be.nextSurfaceNo(), 41);
    // A run over an empty folder: started, then stopped by itself.
    QTemporaryDir work;
    be.setWorkspace(work.path(), QStringLiteral("b2"));
    auto feeder = QSharedPointer<pm::FolderFeeder>::create();
    // Names a folder that was never made, so the feeder has nothing to deliver and the run can end
    // without any surface.
    feeder->setRootDir(work.path() + QStringLiteral("/none"));
    be.setFeeder(feeder);
    int stopped = 0;
    QObject::connect(&be, &pm::Service::stoped, [&] { ++stopped; });
    be.start();
    EXPECT_TRUE(be.isRunning());
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return stopped == 1; }, 10000));
    EXPECT_FALSE(be.isRunning());
    // Taken only after the run has stopped, because the run needs the database itself to move the
    // batch's status from 1 to 2.
    PM_DB_HELPER(h, dao);
    EXPECT_EQ(scalar(h.database(), "select batch_status from batch where batch_id=2").toInt(), 2);
}

TEST_F(PoolTest, DeletingABatchIsAllOrNothing)
{
    auto exam = engine->examEngine("E1_C1");
    auto dao = exam->examDao();
    giveTemplate(exam);
    {
        PM_DB_HELPER(h, dao);
        ASSERT_TRUE(dao->insertBatch(h.database(), 3, 0, 0, 0, "b3"));
        auto cols = surfaceColumns({{1, 3, 1, "S1", 0x100021}, {2, 3, 1, "S1", 0x1}});
        ASSERT_TRUE(dao->insertStudentSurface(h.database(), cols));
        // Makes each update of a surface fail, which breaks the deletion after the batch's own
        // status has been changed.
        execOrFail(h.database(),
                   "CREATE TRIGGER refuse BEFORE UPDATE ON student_surface BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    EXPECT_FALSE(exam->delete_batch(3)); // the second step fails
    {
        PM_DB_HELPER(h, dao);
        // Still 1, so the change to 4 made before the failing step was rolled back with it.
        EXPECT_EQ(scalar(h.database(), "select batch_status from batch where batch_id=3").toInt(), 1);
        // The trigger has to go, or the second deletion would be refused as well.
        execOrFail(h.database(), "DROP TRIGGER refuse");
    }
    // Both models are fetched before the deletion that succeeds, so the waits at the end see them
    // being refreshed rather than loaded for the first time.
    auto batches = exam->examBatchModel();
    auto surfaces = exam->exameSurfaceModel();
    ASSERT_EQ(surfaces->rowCount(), 2);
    EXPECT_TRUE(exam->delete_batch(3));
    PM_DB_HELPER(h, dao);
    EXPECT_EQ(scalar(h.database(), "select batch_status from batch where batch_id=3").toInt(), 4);
    // 0x100021 becomes 0x120, which is 288: 0x100 is set, 0x20 is kept, and 0x1 and 0x100000 are
    // cleared. 0x1 becomes 0x100, which is 256.
    EXPECT_EQ(scalar(h.database(), "select group_concat(surface_status) from (select surface_status from student_surface order by surface_id)").toString(), "288,256");
    // The refresh needs the database too. Holding it during the waits below could keep the rows
    // from ever arriving.
    h.unlock();
    ASSERT_TRUE(waitUntil([&] { return surfaces->index(0, 13).data().toInt() == 0x120; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return batches->index(0, 6).data().toInt() == 4; }, 5000));
}

TEST_F(PoolTest, DeletedStudentCleanUpRunsInOrderAndRecountsTheBatches)
{
    auto exam = engine->examEngine("E2_C2");
    auto dao = exam->examDao();
    {
        PM_DB_HELPER(h, dao);
        const QSqlDatabase db = h.database();
        auto students = studentColumns({"S1"});
        ASSERT_TRUE(dao->insertStudent(db, students));
        // The counts start at 9, which fits neither batch, so the right numbers can only come from
        // a fresh count and not from subtracting the deleted papers.
        for (int b : {1, 2})
            ASSERT_TRUE(dao->insertBatch(db, b, 9, 9, 9, "w"));
        // Each batch holds one surface of the stored student S1 and one of GONE, who isn't stored.
        // Surfaces 2 and 3 are therefore the ones to be deleted.
        auto cols = surfaceColumns({{1, 1, 10, "S1", 0x1 | 0x100000},
                                    {2, 1, 11, "GONE", 0x1 | 0x1000},
                                    {3, 2, 12, "GONE", 0x4 | 0x1000},
                                    {4, 2, 13, "S1", 0x1 | 0x8000}});
        ASSERT_TRUE(dao->insertStudentSurface(db, cols));
        // The submitted paper has its commit.
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("update student_surface set commit_id=10001 where surface_id=1")));
        QVector<QList<QVariant>> results = {{1, 2, 3}, {"t", "t", "t"}, {"i", "i", "i"}, {"a", "b", "c"},
                                            {"", "", ""}, {"", "", ""}, {0, 0, 0}};
        ASSERT_TRUE(dao->insertStudentSurfaceResult(db, results));
    }
    auto surfaces = exam->exameSurfaceModel();
    auto batches = exam->examBatchModel();
    ASSERT_EQ(surfaces->rowCount(), 4);

    QSqlDatabase db = dao->database();
    StatementTrace trace(db);
    ASSERT_TRUE(exam->DeleteAllDeletedStudentPaperData());
    QStringList order;
    for (const QString &s : trace.statements()) {
        // Statements are recognised by how they begin, so the prefixes must match the text
        // exactly, down to the double space after delete. The space that ends the student_surface
        // prefix keeps it from matching student_surface_result.
        if (s.startsWith("select distinct ss.batch_no"))
            order << "batches";
        else if (s.startsWith("select ss.surface_id"))
            order << "surfaces";
        else if (s.startsWith("delete  from student_surface_result"))
            order << "results";
        else if (s.startsWith("delete  from student_surface "))
            order << "papers";
        else if (s.startsWith("select ss.batch_no,count"))
            order << "count";
        else if (s.startsWith("update batch"))
            order << "update";
        else if (s.startsWith("BEGIN") || s.startsWith("COMMIT"))
            order << s.left(s.indexOf(' ') < 0 ? s.size() : s.indexOf(' '));
    }
    // Keeps the first occurrence of each name, so a step repeated for every batch counts once and
    // the comparison is about the order in which the steps first appear.
    order.removeDuplicates();
    // The batches and surfaces concerned are looked up first, since they couldn't be found once
    // the papers are gone. The count follows the deletion so that it covers only what is left.
    EXPECT_EQ(order, (QStringList{"BEGIN", "batches", "surfaces", "results", "papers", "count", "update", "COMMIT"}));

    PM_DB_HELPER(h, dao);
    EXPECT_EQ(scalar(h.database(), "select group_concat(surface_id) from student_surface").toString(), "1,4");
    EXPECT_EQ(scalar(h.database(), "select group_concat(surface_id) from student_surface_result").toString(), "1");
    // Batch 1 keeps the submitted surface 1, giving total 1, commit 1 and exception 0. Batch 2
    // keeps surface 4 with status bit 0x8000, giving 1, 0 and 1.
    EXPECT_EQ(scalar(h.database(), "select group_concat(batch_id||':'||total_count||':'||commit_count||':'||exception_count) from batch")
                  .toString(),
              "1:1:1:0,2:1:0:1");
    h.unlock();
    ASSERT_TRUE(waitUntil([&] { return surfaces->rowCount() == 2; }, 5000));
    // Row 1 is batch 2, whose total in column 1 drops from 9 to 1.
    ASSERT_TRUE(waitUntil([&] { return batches->index(1, 1).data().toInt() == 1; }, 5000));
}

TEST_F(PoolTest, ABatchAsksItsExamThroughTheExamEngine)
{
    auto exam = engine->examEngine("E1_C1");
    ASSERT_TRUE(exam);
    pm::BatchEngine be;
    be.setExamEngine(exam);
    EXPECT_EQ(be.examEngine(), exam);
    const QSharedPointer<pm::BatchExam> asked = be.batchExam();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->scanExamId1(), "E1_C1");
    EXPECT_EQ(asked->getSchemaLoader(), exam->getSchemaLoader());
    // The batch is given the very models the exam engine holds, so what it refreshes is what users
    // of the exam engine see.
    EXPECT_EQ(asked->examBatchModel(), exam->examBatchModel());
    EXPECT_EQ(asked->exameSurfaceModel(), exam->exameSurfaceModel());
    EXPECT_TRUE(asked->getParserFactory());
    EXPECT_EQ(asked->getParserFactory(), asked->getParserFactory()); // one per exam
    ASSERT_TRUE(asked->GetPaperIdGenerator());
    EXPECT_GT(asked->GetPaperIdGenerator()->next(), 1000);
    // No template in the exam database: once the exam engine's load from the
    // server has ended (there is no server here), the base information is
    // not there.
    EXPECT_TRUE(waitUntil([&] { return asked->SchemaInfoLastRefreshStatus() == pm::BatchExam::Failed; }, 20000))
        << asked->SchemaInfoLastRefreshStatus();
    EXPECT_EQ(asked->baseInfoLastRefreshStatus(), pm::BatchExam::Failed);
    const int first = asked->nextCommitId();
    EXPECT_GE(first, 10001);
    // Each call uses up a number, so two commits don't get the same id.
    EXPECT_GT(asked->nextCommitId(), first);
    // Taking the exam engine away must also end the batch's access to the exam, so batchExam gives
    // null afterwards.
    be.setExamEngine(nullptr);
    EXPECT_FALSE(be.batchExam());
}
