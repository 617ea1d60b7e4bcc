#include "EngineTestSupport.h"
#include "WaitUntil.h"
#include "WriteFailures.h"
#include "batch/BatchEngine.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "engine/ExamEngineWorker.h"
#include "result/IdAllocator.h"
#include "result/Parsers.h"
#include "result/ResultTotals.h"
#include "template/SchemaLoader.h"

#include <QDate>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

using tallmark::test::waitUntil;

namespace {

class ExamEngineTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        engine = openEngine();
        addScanExam(engine, "E1", "S1");
        exam = engine->examEngine(QStringLiteral("E1_S1"));
        ASSERT_TRUE(exam);
        dao = exam->examDao();
        ASSERT_TRUE(dao);
    }
    void TearDown() override
    {
        exam.reset();
        if (engine)
            engine->release();
        engine.reset();
    }

    // Lets the engine go with its exam, as a closing program does.
    void releaseEngine()
    {
        exam.reset();
        dao.reset();
        engine->release();
    }
    // Runs sql on the workspace database opened on its own (the engine let go).
    static void execInWorkspace(const QString &root, const char *sql)
    {
        auto workspace = QSharedPointer<pm::EngineDao>::create();
        ASSERT_TRUE(workspace->open(root + "/all.db"));
        PM_DB_HELPER(h, workspace);
        QSqlQuery q(h.database());
        ASSERT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
    }
    // The exam's counts stored in the workspace database, read on its own.
    static std::string countsInWorkspace(const QString &root)
    {
        auto workspace = QSharedPointer<pm::EngineDao>::create();
        if (!workspace->open(root + "/all.db"))
            return "cannot open";
        PM_DB_HELPER(h, workspace);
        QSqlQuery q(h.database());
        if (!q.exec("select total_count||'|'||commit_count||'|'||exception_count from scanexam") || !q.next())
            return "not stored";
        return q.value(0).toString().toStdString();
    }

    // Stores an own-card template of two pages and has the exam's loader
    // read it (a batch is regrouped with it, or not changed at all).
    void loadTemplate()
    {
        exec(dao, "delete from baseinfo where b_key='markCardInfo'");
        exec(dao, "insert into baseinfo(b_key, b_value) values('markCardInfo', '{\"oneSurfaceInfo\":[{},{}]}')");
        const QSharedPointer<pm::DefaultSchemaLoader> loader =
            exam->getSchemaLoader().dynamicCast<pm::DefaultSchemaLoader>();
        ASSERT_TRUE(loader);
        loader->reload();
        ASSERT_TRUE(waitUntil([&] {
            const auto schema = loader->schema();
            return schema && schema->pageCount == 2;
        }, 10000));
    }
    // The exam's scanexam counts in the workspace database, as
    // "total|committed|exceptions".
    // A change of a whole batch, as the window makes it.
    struct WholeBatchChange
    {
        const char *name;
        std::function<bool(pm::ExamEngine &, pm::BatchEngine &)> run;
    };
    // The batch deleted, and its papers deleted.
    static QList<WholeBatchChange> wholeBatchChanges()
    {
        return {
            {"the batch deleted", [](pm::ExamEngine &e, pm::BatchEngine &b) { return e.delete_batch(b.batchNo()); }},
            {"its papers deleted",
             [](pm::ExamEngine &, pm::BatchEngine &b) {
                 QVector<int> papers;
                 for (int p = 1; p <= 3; ++p)
                     papers << b.batchNo() * 100 + 1000 + p;
                 return b.delete_papers(papers);
             }},
        };
    }
    // A new batch of three papers of one page each, all exceptions (student
    // not found), counted.
    void batchOfThreeExceptions(QSharedPointer<pm::BatchEngine> &batch)
    {
        ASSERT_NO_FATAL_FAILURE(loadTemplate());
        batch = exam->create_batch();
        ASSERT_TRUE(batch);
        const int b = batch->batchNo();
        const int first = b * 10;
        addSurfaces(dao, {{first + 1, b, b * 100 + 1001, "", 0x2000},
                          {first + 2, b, b * 100 + 1002, "", 0x2000},
                          {first + 3, b, b * 100 + 1003, "", 0x2000}});
        PM_DB_HELPER(h, dao);
        ASSERT_TRUE(pm::updateBatchTotals(dao, h.database(), {b}));
        ASSERT_TRUE(pm::updateExamTotals(dao, engine, "E1_S1", h.database()));
    }
    static std::string storedCounts(const QSharedPointer<pm::Engine> &workspace, const QString &scanExamId)
    {
        PM_DB_HELPER(h, workspace->engineDao());
        QSqlQuery q(h.database());
        q.prepare("select total_count||'|'||commit_count||'|'||exception_count from scanexam where scanexam_id=?");
        q.addBindValue(scanExamId);
        return q.exec() && q.next() ? q.value(0).toString().toStdString() : std::string("no row");
    }

    QSharedPointer<pm::Engine> engine;
    QSharedPointer<pm::ExamEngine> exam;
    QSharedPointer<pm::ExamDao> dao;
};

TEST_F(ExamEngineTest, BatchesAreNumberedMaxPlusOneInDatedFolders)
{
    auto batches = exam->examBatchModel();
    auto first = exam->create_batch();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->batchNo(), 1);
    const QString sep = QRegularExpression::escape(QDir::separator());
    const QRegularExpression folder("^E1" + sep + "S1" + sep + QDate::currentDate().toString("yyyyMMdd")
                                    + "_1_[0-9a-f]{32}$");
    EXPECT_TRUE(folder.match(first->relativeDir()).hasMatch()) << first->relativeDir().toStdString();
    EXPECT_TRUE(QDir(first->workspaceDir()).exists());
    EXPECT_EQ(first->engine(), engine);
    ASSERT_TRUE(waitUntil([&] { return batches->rowCount() == 1; }));

    // A deleted batch keeps its row, so the next number goes on from it. (A
    // batch is deleted only with its exam's template at hand: an own-card
    // template of two pages is stored and loaded first.)
    loadTemplate();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(exam->delete_batch(1)) << exam->lastOperationError().toStdString();
    auto second = exam->create_batch();
    EXPECT_EQ(second->batchNo(), 2);
    EXPECT_NE(second->relativeDir(), first->relativeDir());
    ASSERT_TRUE(waitUntil([&] { return batches->rowCount() == 2; }));
    EXPECT_EQ(scalar(dao, "select batch_status from batch where batch_id=1").toInt(), 4);

    // create_batch keeps the engine it made: batch_engine gives that one
    // while someone holds it, and once it is gone makes and keeps a new one.
    auto looked = exam->batch_engine(2);
    EXPECT_EQ(looked, second);
    const QString secondDir = second->relativeDir();
    looked.reset();
    second.reset();
    auto again = exam->batch_engine(2);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->batchNo(), 2);
    EXPECT_EQ(again->relativeDir(), secondDir);
    EXPECT_EQ(exam->batch_engine(2), again);

    // The batch row used last; batches used within the same second (the
    // times are stored to the second) give the newer batch, the one a
    // restart must continue.
    exec(dao, "update batch set last_time='2001-01-01 00:00:00' where batch_id=2");
    EXPECT_EQ(exam->lastBatchEngine()->batchNo(), 1);
    exec(dao, "update batch set last_time='2001-01-01 00:00:00'");
    EXPECT_EQ(exam->lastBatchEngine()->batchNo(), 2);
}

TEST_F(ExamEngineTest, DeletingAllScanDataStartsNumberingAgainAndEmptiesTheModels)
{
    auto batches = exam->examBatchModel();
    auto surfaces = exam->exameSurfaceModel();
    exam->create_batch();
    exam->create_batch();
    // One paper submitted, one an exception: what the counts below say, so
    // that a count taken by the workspace at its start agrees with them.
    addSurfaces(dao, {{1, 1, 1001, "S01", 0x100001}, {2, 2, 1002, "S02", 0x2001}});
    exec(dao, "insert into student_surface_result(surface_id,type,identifier,value1) values(1,'t','i','v')");
    engine->updateScanExamCount("E1_S1", 2, 1, 1);
    // Stored (the uploads' start may take the submission without a commit
    // back meanwhile: the exceptions stay).
    auto storedExceptions = [&] {
        const std::string counts = storedCounts(engine, "E1_S1");
        return counts.substr(counts.rfind('|') + 1);
    };
    ASSERT_TRUE(waitUntil([&] { return storedExceptions() == "1"; })) << storedCounts(engine, "E1_S1");
    EXPECT_EQ(engine->getExceptionCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return batches->rowCount() == 2; }));
    exam.reset();
    exam = engine->examEngine(QStringLiteral("E1_S1"));
    surfaces = exam->exameSurfaceModel();
    batches = exam->examBatchModel();
    ASSERT_EQ(surfaces->rowCount(), 2);

    ASSERT_TRUE(exam->DeleteAllScanPaperData());
    EXPECT_EQ(surfaces->rowCount(), 0);
    EXPECT_EQ(batches->rowCount(), 0);
    EXPECT_EQ(scalar(dao, "select count(*) from student_surface_result").toInt(), 0);
    ASSERT_TRUE(waitUntil([&] { return storedCounts(engine, "E1_S1") == "0|0|0"; }));
    EXPECT_EQ(engine->getExceptionCount(), 0);
    PM_DB_HELPER(h, engine->engineDao());
    QSqlQuery q(h.database());
    ASSERT_TRUE(q.exec("select total_count, commit_count, exception_count from scanexam") && q.next());
    EXPECT_EQ(q.value(0).toInt() + q.value(1).toInt() + q.value(2).toInt(), 0);
    h.unlock();
    EXPECT_EQ(exam->create_batch()->batchNo(), 1);
}

TEST_F(ExamEngineTest, PaperIdsStartAboveTheLargestStoredAndAtLeast1001)
{
    struct Case
    {
        int stored; // 0: no surface
        int first;
    } cases[] = {{0, 1001}, {700, 1001}, {2500, 2501}};
    int n = 0;
    for (const Case &c : cases) {
        const QString course = QStringLiteral("P%1").arg(++n);
        addScanExam(engine, "E2", course);
        auto other = engine->examEngine("E2_" + course);
        if (c.stored)
            addSurfaces(other->examDao(), {{1, 1, c.stored, "S01", 0x1}});
        auto ids = other->GetPaperIdGenerator();
        EXPECT_EQ(ids->next(), c.first) << c.stored;
        EXPECT_EQ(ids->next(), c.first + 1);
        EXPECT_EQ(other->GetPaperIdGenerator(), ids);
    }
}

TEST_F(ExamEngineTest, PaperIdsAreUniqueAcrossBatchesAndThreads)
{
    // Two batches of one exam, each numbering from its own thread.
    auto a = exam->GetPaperIdGenerator();
    auto b = QSharedPointer<pm::DefaultPaperIdGenerator>::create(dao);
    std::vector<int> got[2];
    std::thread ta([&] {
        for (int i = 0; i < 300; ++i)
            got[0].push_back(a->next());
    });
    std::thread tb([&] {
        for (int i = 0; i < 300; ++i)
            got[1].push_back(b->next());
    });
    ta.join();
    tb.join();
    std::set<int> all(got[0].begin(), got[0].end());
    all.insert(got[1].begin(), got[1].end());
    EXPECT_EQ(all.size(), 600u);
    // Deleting all data does not reset the counter of a live generator.
    exam->DeleteAllScanPaperData();
    EXPECT_GT(a->next(), *all.rbegin());
}

TEST_F(ExamEngineTest, BaseInformationIsEnsuredOnceWithOneWorker)
{
    QSignalSpy ensured(exam.data(), &pm::ExamEngine::baseInfoEnsured);
    pm::ExamEngineWorker *worker = exam->worker();
    ASSERT_TRUE(worker);
    exam->setBaseInfo("E1_S1", "E1", "考试E1", "S1", "科目S1");
    EXPECT_EQ(ensured.count(), 0); // already ensured when it was made
    EXPECT_EQ(exam->worker(), worker);
    EXPECT_TRUE(exam->isBaseInfoEnsured());
}

TEST_F(ExamEngineTest, ThePaperModelComesWithItsSurfaceModel)
{
    addSurfaces(dao, {{1, 1, 1001, "S01", 0x1}, {2, 1, 1001, "S01", 0x1}, {3, 1, 1002, "S02", 0x100}});
    exam.reset();
    exam = engine->examEngine(QStringLiteral("E1_S1"));
    auto papers = exam->examPaperModel();
    ASSERT_TRUE(papers);
    EXPECT_EQ(papers->rowCount(), 1);
    EXPECT_EQ(exam->exameSurfaceModel()->rowCount(), 3);
    EXPECT_EQ(exam->examPaperModel(), papers);
    EXPECT_EQ(papers->index(0, 0).data().toInt(), 1001);
}

TEST_F(ExamEngineTest, BaseValuesReadAsNumbersOrZero)
{
    EXPECT_EQ(exam->GetStudentIdType(), 0);
    {
        PM_DB_HELPER(h, dao);
        dao->insertBaseInfo(h.database(), "studentIDType", "2");
        dao->insertBaseInfo(h.database(), "surfaceCount", "x4");
        dao->insertBaseInfo(h.database(), "examRoomArrangement", "1");
    }
    EXPECT_EQ(exam->GetStudentIdType(), 2);
    EXPECT_EQ(exam->getSurfaceCount(), 0);
    EXPECT_EQ(exam->GetExamRoomArrangement(), 1);
}

TEST_F(ExamEngineTest, ReleaseStopsTheWorkerAndKeepsThePaperIds)
{
    auto ids = exam->GetPaperIdGenerator();
    const int first = ids->next();
    exam->release();
    EXPECT_FALSE(exam->worker());
    EXPECT_FALSE(exam->examDao());
    EXPECT_EQ(exam->baseInfoLastRefreshStatus(), 0);
    EXPECT_EQ(exam->GetPaperIdGenerator(), ids);
    EXPECT_EQ(ids->next(), first + 1);
    exam->LoadBaseInfoAsyn(); // nothing without a worker
    exam->PauseCheckExpriseData();
}

TEST_F(ExamEngineTest, SurfaceIdsAreUniqueAcrossTwoBatchesOnTwoThreads)
{
    addSurfaces(dao, {{40, 1, 1001, "S01", 0x1}});
    auto first = exam->create_batch();
    auto second = exam->create_batch();
    pm::DefaultSurfaceGenerator a, b;
    a.setBatchEngine(first.data());
    b.setBatchEngine(second.data());
    std::vector<int> got[2];
    std::thread ta([&] {
        for (int i = 0; i < 300; ++i)
            got[0].push_back(a.next());
    });
    std::thread tb([&] {
        for (int i = 0; i < 300; ++i)
            got[1].push_back(b.next());
    });
    ta.join();
    tb.join();
    std::set<int> all(got[0].begin(), got[0].end());
    all.insert(got[1].begin(), got[1].end());
    EXPECT_EQ(all.size(), 600u);
    EXPECT_GT(*all.begin(), 40); // above the stored ones
}

// The counts of a whole-batch change are handed to the workspace engine's
// thread; a program closed right after the change (its event loop gone, the
// workspace released as the application object ends) stores them all the
// same, so the next start shows the counts of after it, not those of before.
TEST_F(ExamEngineTest, AWholeBatchChangeClosedAtOnceLeavesTheCountsOfAfterIt)
{
    const QList<WholeBatchChange> changes = wholeBatchChanges();
    for (const WholeBatchChange &change : changes) {
        SCOPED_TRACE(change.name);
        QSharedPointer<pm::BatchEngine> batch;
        ASSERT_NO_FATAL_FAILURE(batchOfThreeExceptions(batch));
        ASSERT_TRUE(waitUntil([&] { return storedCounts(engine, "E1_S1") == "3|0|3"; }, 60000))
            << storedCounts(engine, "E1_S1");
        ASSERT_EQ(engine->getExceptionCount(), 3);

        // On a worker, as the window runs it; then the program ends at once.
        bool stored = false;
        std::thread worker([&] { stored = change.run(*exam, *batch); });
        worker.join();
        ASSERT_TRUE(stored) << exam->lastOperationError().toStdString();
        releaseEngine();

        // The next start.
        engine = openEngine();
        EXPECT_EQ(storedCounts(engine, "E1_S1"), "0|0|0");
        EXPECT_EQ(engine->getExceptionCount(), 0) << "the exception badge of the scan section";
        exam = engine->examEngine(QStringLiteral("E1_S1"));
        ASSERT_TRUE(exam);
        dao = exam->examDao();
        ASSERT_TRUE(dao);
    }
}

// The same on a workspace whose databases can be made to take no write.
class ExamEngineOnAFullDisk : public ExamEngineTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tallmark::test::SqliteDiskFull::install());
        ExamEngineTest::SetUp();
    }
    void TearDown() override
    {
        tallmark::test::SqliteDiskFull::free();
        ExamEngineTest::TearDown();
    }
};

// A whole-batch change the exam's database refuses (its disk full) leaves
// the stored counts as they were: the counts of the change that was not
// stored are never handed on, so nothing stores them, not even the
// workspace's release, which stores every count still waiting.
TEST_F(ExamEngineOnAFullDisk, AChangeNotStoredLeavesTheCountsOfWhatIsStored)
{
    const QList<WholeBatchChange> changes = wholeBatchChanges();
    for (const WholeBatchChange &change : changes) {
        SCOPED_TRACE(change.name);
        QSharedPointer<pm::BatchEngine> batch;
        ASSERT_NO_FATAL_FAILURE(batchOfThreeExceptions(batch));
        const int b = batch->batchNo();
        const std::string before = std::to_string(3 * b) + "|0|" + std::to_string(3 * b);
        ASSERT_TRUE(waitUntil([&] { return storedCounts(engine, "E1_S1") == before; }, 60000))
            << storedCounts(engine, "E1_S1");

        // On a worker, as the window runs it, with the exam's disk full.
        tallmark::test::SqliteDiskFull::fill(root + "/E1");
        bool stored = true;
        std::thread worker([&] { stored = change.run(*exam, *batch); });
        worker.join();
        tallmark::test::SqliteDiskFull::free();
        EXPECT_FALSE(stored);
        EXPECT_TRUE(exam->lastOperationError().contains(QStringLiteral("磁盘空间已满"))
                    || batch->lastOperationError() == pm::BatchEngine::notStoredOnFullDiskText())
            << exam->lastOperationError().toStdString() << " / " << batch->lastOperationError().toStdString();
        releaseEngine();
        EXPECT_EQ(countsInWorkspace(root), before);
        engine = openEngine();
        exam = engine->examEngine(QStringLiteral("E1_S1"));
        ASSERT_TRUE(exam);
        dao = exam->examDao();
        ASSERT_TRUE(dao);
    }
}

// A program that died right after a change left the counts of before it in
// the workspace database; the exams are counted again when the workspace
// opens, and the exception badge follows.
TEST_F(ExamEngineTest, CountsLeftByAProgramThatDiedAreTakenAgainWhenTheWorkspaceOpens)
{
    // Two papers, one of them an exception.
    addSurfaces(dao, {{1, 1, 1001, "S01", 0x1}, {2, 1, 1002, "", 0x2000}});
    releaseEngine();
    ASSERT_NO_FATAL_FAILURE(execInWorkspace(root, "update scanexam set total_count=127, commit_count=0, "
                                                  "exception_count=127 where scanexam_id='E1_S1'"));

    engine = openEngine();
    EXPECT_TRUE(waitUntil([&] { return engine->getExceptionCount() == 1; }, 60000))
        << "the badge still counts " << engine->getExceptionCount();
    EXPECT_TRUE(waitUntil([&] { return storedCounts(engine, "E1_S1") == "2|0|1"; }, 60000))
        << storedCounts(engine, "E1_S1");
}

// A batch job holds the exam database's lock and then asks the exam engine
// for a model; the exam engine never holds the lock of its models while it
// waits for that database (making a model, or filling the models made before
// its base information). Run in a child program, since two locks taken in
// opposite orders would hold its threads for ever.
TEST(ExamEngineLockOrder, AModelAskedForWithTheExamDatabaseHeldIsGivenWhileAnotherThreadWaitsForIt)
{
    for (const char *kind : {"model", "baseinfo"}) {
        SCOPED_TRACE(kind);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Settings of its own: no server to ask.
        env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), dir.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(PELLMOR_LOCK_ORDER_CHILD), {dir.path() + "/work", QString::fromLatin1(kind)});
        // It waits two seconds for the lock helper's first log line, then
        // ends at once; a minute is far beyond a slow machine.
        const bool ended = child.waitForFinished(60000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        EXPECT_TRUE(ended) << "the threads waited for each other's lock";
        EXPECT_EQ(child.readAllStandardOutput().trimmed(), QByteArray("done"));
        EXPECT_EQ(child.exitCode(), 0);
    }
}

} // namespace
