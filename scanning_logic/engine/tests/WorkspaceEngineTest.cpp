/*
 * Tests workspace folder objects first, then the engine that is built on a workspace: commit ids,
 * shared exam engines, the exam list, the single scanning batch, stored counts, failure to open
 * and shutdown. The engine tests share a fixture that supplies the root folder, opened engines and
 * scan exam records. Effects that arrive later, through the event loop or another thread, are
 * polled with waitUntil, while immediate ones are compared straight away. Several tests read or
 * change the workspace database through the engine's DAO, to see what was really stored and not
 * just what the engine remembers.
 */
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "WaitUntil.h"
#include "WriteFailures.h"
#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "engine/WorkspaceObj.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using tallmark::test::waitUntil;

namespace {

// Expected paths are built with the platform's separator, because the joined paths under test use
// it and not a fixed slash.
const QString sep = QDir::separator();

// A folder object that records its hook and can refuse its folder.
class Folder : public pm::WorkspaceObj
{
public:
    // Returned by check(); switching it to false after a successful setWorkspace lets a test
    // refuse the next folder on the same object.
    bool accept = true;
    // Counts accepted folders: a refused or failed setWorkspace must leave it as it was.
    int hooks = 0;

protected:
    bool check() override { return accept; }
    void afterSetWorkspace() override { ++hooks; }
};

TEST(WorkspaceObjTest, JoinPathStopsAtTheFirstEmptyPart)
{
    // An empty first part does not stop the join: "" and "b" give a separator followed by b. The
    // first empty part after it does, so "", "", "x" gives an empty string and x is dropped, just
    // as c is dropped after a, b and an empty part.
    struct Case
    {
        // Must hold six entries, since the loop reads p[0] to p[5] without a size check; unused
        // places are empty strings.
        QStringList parts;
        QString expected;
    } cases[] = {
        {{"a", "b", "", "c", "", ""}, "a" + sep + "b"},
        {{"", "b", "", "", "", ""}, sep + "b"},
        {{"a", "", "", "", "", ""}, "a"},
        {{"a", "b", "c", "d", "e", "f"}, QStringList{"a", "b", "c", "d", "e", "f"}.join(sep)},
        {{"", "", "x", "", "", ""}, ""},
    };
    for (const Case &c : cases) {
        const QStringList &p = c.parts;
        EXPECT_EQ(pm::WorkspaceObj::joinPath(p[0], p[1], p[2], p[3], p[4], p[5]), c.expected) << p.join('|').toStdString();
    }
}

TEST(WorkspaceObjTest, RelativePathsAndFolders)
{
    QTemporaryDir dir;
    Folder root;
    // With an empty relative directory the workspace itself is the object's folder, so
    // relativeFilePath returns the bare name without a leading separator.
    ASSERT_TRUE(root.setWorkspace(dir.path(), QString()));
    EXPECT_EQ(root.hooks, 1);
    EXPECT_EQ(root.relativeFilePath("x.db"), "x.db");

    Folder child;
    // The child takes over the parent's root and gets the given path as its relative directory.
    // Attaching also creates the missing folders and runs the child's own hook once, as the checks
    // below show.
    EXPECT_TRUE(root.attachChild(&child, pm::WorkspaceObj::joinPath("e1", "s1")));
    EXPECT_EQ(child.rootDir(), root.rootDir());
    EXPECT_EQ(child.relativeDir(), "e1" + sep + "s1");
    EXPECT_EQ(child.relativeFilePath("n"), "e1" + sep + "s1" + sep + "n");
    EXPECT_EQ(child.hooks, 1);
    EXPECT_TRUE(QDir(dir.path() + "/e1/s1").exists());
    // A null child is refused with false and not dereferenced; the cast gives the argument a
    // definite pointer type.
    EXPECT_FALSE(root.attachChild(static_cast<pm::WorkspaceObj *>(nullptr), "x"));

    // makeDir is true only for a folder it made.
    EXPECT_TRUE(root.makeDir("new/deep"));
    EXPECT_TRUE(root.existsDir("new/deep"));
    EXPECT_FALSE(root.makeDir("new/deep"));
}

TEST(WorkspaceObjTest, RefusedOrUnmakableFoldersRunNoHook)
{
    QTemporaryDir dir;
    Folder f;
    ASSERT_TRUE(f.setWorkspace(dir.path(), "a"));
    f.accept = false;
    EXPECT_FALSE(f.setWorkspace(dir.path(), "b"));
    EXPECT_EQ(f.relativeDir(), "a"); // the old strings stay
    EXPECT_EQ(f.hooks, 1);

    f.accept = true;
    // A plain file stands where a directory is needed, so "file/sub" cannot be created. Unlike a
    // refusal by check(), this failure comes after the new strings are stored: relativeDir()
    // changes although setWorkspace returns false. A false result therefore does not mean that the
    // object is unchanged.
    QFile blocker(dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(f.setWorkspace(dir.path(), "file/sub"));
    EXPECT_EQ(f.relativeDir(), "file/sub"); // the new strings stay
    EXPECT_EQ(f.hooks, 1);
}

TEST(WorkspaceObjTest, SelfIsEmptyBeforeSetSelfAndAfterTheLastReference)
{
    pm::Engine plain;
    EXPECT_FALSE(plain.self());
    QSharedPointer<pm::Engine> held(new pm::Engine);
    // The engine gets its own shared pointer but must keep it weakly. A strong copy inside would
    // keep it alive after held.reset(), and the weak pointer below would still resolve.
    held->setSelf(held);
    EXPECT_EQ(held->self(), held);
    QWeakPointer<pm::Engine> weak = held;
    held.reset();
    EXPECT_FALSE(weak.toStrongRef());
}

using EngineTest = enginetest::EngineFixture;

// The first id is one more than the larger of 10000 and the largest recorded commit_id: 10040
// gives 10041, while 500 lies under the floor and gives 10001, as an empty table does.
TEST_F(EngineTest, CommitIdsStartAt10001AndFollowTheLargestRecorded)
{
    struct Case
    {
        int recorded; // 0: none
        int first;
    } cases[] = {{0, 10001}, {10040, 10041}, {500, 10001}};
    for (const Case &c : cases) {
        // A new workspace for each case keeps the id recorded by one from raising the start of the
        // next.
        QTemporaryDir dir;
        QSharedPointer<pm::Engine> engine(new pm::Engine);
        engine->setSelf(engine);
        ASSERT_TRUE(engine->setWorkspace(dir.path(), QString()));
        if (c.recorded) {
            // The row goes in after setWorkspace and still counts, so the stored maximum has to be
            // read no earlier than the first nextCommitId().
            PM_DB_HELPER(h, engine->engineDao());
            QSqlQuery q(h.database());
            ASSERT_TRUE(q.exec(QStringLiteral("insert into upload_task(upload_task_id,scanexam_id,commit_id) "
                                              "values('t','E_S',%1)").arg(c.recorded)));
        }
        EXPECT_EQ(engine->nextCommitId(), c.first) << c.recorded;
        EXPECT_EQ(engine->nextCommitId(), c.first + 1);
        engine->closeUploads();
    }
}

TEST_F(EngineTest, CommitIdsAreNeverHandedOutTwiceAcrossThreads)
{
    auto engine = openEngine();
    // Each thread appends to its own vector, so the lists need no lock and a repeated id can come
    // only from nextCommitId().
    std::vector<int> ids[4];
    std::vector<std::thread> threads;
    for (auto &list : ids)
        threads.emplace_back([&engine, &list] {
            for (int i = 0; i < 200; ++i)
                list.push_back(engine->nextCommitId());
        });
    for (auto &t : threads)
        t.join();
    // The set drops duplicates, so 4 threads with 200 calls each must leave 800 entries. With
    // 10001 as the smallest and 10800 as the largest, that also rules out gaps.
    std::set<int> all;
    for (const auto &list : ids)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 800u);
    EXPECT_EQ(*all.begin(), 10001);
    EXPECT_EQ(*all.rbegin(), 10800);
}

TEST_F(EngineTest, ExamEnginesAreSharedWhileHeldAndMadeAgainAfterwards)
{
    auto engine = openEngine();
    addScanExam(engine, "E1", "S1");
    // An id that was not added gives a null pointer; asking for an exam engine by id does not
    // create the exam.
    EXPECT_FALSE(engine->examEngine(QStringLiteral("E9_S9")));

    QSharedPointer<pm::ExamEngine> first = engine->examEngine(QStringLiteral("E1_S1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(engine->examEngine(QStringLiteral("E1_S1")), first);
    // Scan exam E1_S1 gets two folder levels under the root, E1 and then S1.
    EXPECT_EQ(first->workspaceDir(), root + sep + "E1" + sep + "S1");
    EXPECT_TRUE(first->isBaseInfoEnsured());
    QWeakPointer<pm::ExamEngine> weak = first;
    const pm::ExamEngine *old = first.data();
    first.reset();
    EXPECT_FALSE(weak.toStrongRef()); // the engine keeps no strong reference

    // A missing exam folder is made again for the new engine.
    QDir(root + "/E1").removeRecursively();
    QSharedPointer<pm::ExamEngine> second = engine->examEngine(QStringLiteral("E1_S1"));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isBaseInfoEnsured());
    EXPECT_TRUE(QDir(root + "/E1/S1").exists());
    Q_UNUSED(old)
    engine->closeUploads();
}

TEST_F(EngineTest, ExamJsonRecordsTheExamOnceAndTheListFollows)
{
    auto engine = openEngine();
    addScanExam(engine, "E0", "S0");
    // Fetched before the exams below arrive and checked again after them, so the row counts show
    // that the same model object is updated in place.
    QSharedPointer<QStandardItemModel> model = engine->examModel();
    ASSERT_EQ(model->rowCount(), 1);

    // The scan exam id is not in the JSON; it is put together from examID and examSubjectID, here
    // E1_S1.
    const QJsonObject exam{{"examID", "E1"}, {"examSubjectID", "S1"}, {"examName", "期中"}, {"subjectName", "数学"}};
    auto e1 = engine->examEngine(exam);
    ASSERT_TRUE(e1);
    EXPECT_EQ(e1->scanExamId1(), "E1_S1");
    EXPECT_EQ(engine->examWorkspace("E1_S1"), "E1" + sep + "S1");
    // A second subject of the same exam goes under its exam row.
    auto e2 = engine->examEngine(QJsonObject{{"examID", "E1"}, {"examSubjectID", "S2"}, {"examName", "期中"},
                                             {"subjectName", "语文"}});
    ASSERT_TRUE(e2);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(1, 0).data().toString(), "E1");
    EXPECT_EQ(model->index(1, 1).data().toString(), "期中");
    // A plain QModelIndex holds only while the rows before it stay put. It is used again further
    // down, which works because repeating a recorded exam adds no row.
    const QModelIndex e1Row = model->index(1, 0);
    ASSERT_EQ(model->rowCount(e1Row), 2);
    // Subject rows are children of column 0 of their exam row. Column 2 holds the scan exam id,
    // column 4 the subject name and column 6 the folder relative to the workspace.
    EXPECT_EQ(model->index(0, 2, e1Row).data().toString(), "E1_S1");
    EXPECT_EQ(model->index(1, 4, e1Row).data().toString(), "语文");
    EXPECT_EQ(model->index(1, 6, e1Row).data().toString(), "E1" + sep + "S2");

    // An exam already recorded is not written again.
    {
        PM_DB_HELPER(h, engine->engineDao());
        QSqlQuery q(h.database());
        // The name is changed directly in the table: a second write from the same JSON would
        // replace "kept" with the name in the JSON.
        ASSERT_TRUE(q.exec("update scanexam set exam_name='kept' where scanexam_id='E1_S1'"));
    }
    // Without this the engine would share the live exam engine and not make one that picks up the
    // changed row.
    e1.reset();
    ASSERT_TRUE(engine->examEngine(exam));
    EXPECT_EQ(engine->examEngine(QStringLiteral("E1_S1"))->examname(), "kept");
    EXPECT_EQ(model->rowCount(e1Row), 2);

    // A freshly built list: exams by their newest subject, subjects newest first.
    QSharedPointer<pm::Engine> again = openEngine();
    QSharedPointer<QStandardItemModel> rebuilt = again->examModel();
    EXPECT_EQ(rebuilt->rowCount(), 2);
    engine->closeUploads();
    again->closeUploads();
}

TEST_F(EngineTest, OnlyOneBatchIsRecordedAsScanningUntilItStops)
{
    auto engine = openEngine();
    addScanExam(engine, "E1", "S1");
    QSharedPointer<pm::ExamEngine> exam = engine->examEngine(QStringLiteral("E1_S1"));
    ASSERT_TRUE(exam);
    QSignalSpy changed(engine.data(), &pm::Engine::scanningBatchEngineChanged);
    QSharedPointer<pm::BatchEngine> a = exam->create_batch(), b = exam->create_batch();
    ASSERT_TRUE(a && b);
    engine->setScanningBatchEngine(a);
    ASSERT_EQ(changed.count(), 1);
    // The signal carries the previous batch first and the new one second; nothing was recorded
    // before, so the first is null.
    EXPECT_FALSE(changed.at(0).at(0).value<QSharedPointer<pm::BatchEngine>>());
    EXPECT_EQ(changed.at(0).at(1).value<QSharedPointer<pm::BatchEngine>>(), a);
    // Turned away without a signal, because a is still recorded. The same call succeeds at the end
    // of the test, once a has stopped.
    engine->setScanningBatchEngine(b);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(engine->scanningBatchEngine(), a);

    // A folder import the user stops: the run ends on the batch thread and
    // the end arrives later, announced by stoped.
    QTemporaryDir source;
    QSharedPointer<pm::FolderFeeder> feeder = engine->createFolderFeeder();
    feeder->setRootDir(source.path());
    a->setFeeder(feeder);
    // Connected before start(), so that the end of the run cannot be missed.
    QSignalSpy stopped(a.data(), &pm::Service::stoped);
    a->start();
    ASSERT_TRUE(a->isRunning());
    EXPECT_EQ(engine->scanningBatchEngine(), a); // still recorded while it runs
    a->stop();
    ASSERT_TRUE(waitUntil([&] { return stopped.count() == 1; }));
    EXPECT_FALSE(engine->scanningBatchEngine());
    EXPECT_EQ(engine->lastScanBatchEngine(), a);
    // Clearing the record when the batch stops does not emit scanningBatchEngineChanged; a
    // listener that needs the end has to watch stoped.
    EXPECT_EQ(changed.count(), 1);
    engine->setScanningBatchEngine(b);
    EXPECT_EQ(engine->scanningBatchEngine(), b);
    // Already names b, which has been recorded but not started, so this value does not wait for a
    // batch to finish.
    EXPECT_EQ(engine->lastScanBatchEngine(), b);
    engine->release();
}

TEST_F(EngineTest, LastExamEnginesFollowUseExceptionsAndUncommittedPapers)
{
    auto engine = openEngine();
    EXPECT_FALSE(engine->lastHaveUncommitDataExamEngine());
    addScanExam(engine, "E1", "S1");
    addScanExam(engine, "E2", "S2");
    {
        PM_DB_HELPER(h, engine->engineDao());
        QSqlQuery q(h.database());
        // Both exams get the same old time, so the use recorded by setLastExamEngine below is the
        // only recent one and decides the order.
        ASSERT_TRUE(q.exec("update scanexam set last_time='2020-01-01 00:00:00'"));
    }
    engine->setLastExamEngine("E1_S1");
    EXPECT_EQ(engine->lastExamEngine()->scanExamId1(), "E1_S1");
    EXPECT_FALSE(engine->lastExceptionExamEngine());
    // Every exam fully committed: the most recently used one.
    EXPECT_EQ(engine->lastHaveUncommitDataExamEngine()->scanExamId1(), "E1_S1");

    // The arguments are total, committed and exception counts. Here 5 - 3 leaves two papers
    // uncommitted, which puts E2_S2 ahead of E1_S1 in lastHaveUncommitDataExamEngine() although
    // E1_S1 was used more recently.
    engine->updateScanExamCount("E2_S2", 5, 3, 2);
    EXPECT_EQ(engine->getExceptionCount(), 2) << "counted at once";
    ASSERT_TRUE(waitUntil([&] { return engine->lastExceptionExamEngine(); })) << "stored on the engine's thread";
    EXPECT_EQ(engine->lastExceptionExamEngine()->scanExamId1(), "E2_S2");
    EXPECT_EQ(engine->lastHaveUncommitDataExamEngine()->scanExamId1(), "E2_S2");
    EXPECT_FALSE(engine->lastBatchEngine()); // E1 has no batch
    engine->closeUploads();
}

TEST_F(EngineTest, CountsAreStoredOnTheEngineThreadWhoeverAsks)
{
    auto engine = openEngine();
    addScanExam(engine, "E1", "S1");
    // The calling thread runs no event loop and has ended after the join, so the store cannot
    // depend on it.
    std::thread other([&] { engine->updateScanExamCount("E1_S1", 9, 4, 3); });
    other.join();
    EXPECT_EQ(engine->getExceptionCount(), 3);
    // Takes the database anew for each poll and lets it go in between, so the engine's thread gets
    // its turn to write. A failed query gives an empty string and simply counts as not stored yet.
    auto stored = [&] {
        PM_DB_HELPER(h, engine->engineDao());
        QSqlQuery q(h.database());
        return q.exec("select total_count || '/' || commit_count from scanexam") && q.next() ? q.value(0).toString()
                                                                                            : QString();
    };
    EXPECT_TRUE(waitUntil([&] { return stored() == QStringLiteral("9/4"); })) << stored().toStdString();
    engine->closeUploads();
}

// Counts the workspace database did not take (its disk full) are stored by
// themselves once it takes writes again, not only with the next change; the
// exception count follows them at once all the same.
TEST_F(EngineTest, CountsNotStoredOnAFullDiskAreStoredOnceThereIsRoom)
{
    using tallmark::test::SqliteDiskFull;
    ASSERT_TRUE(SqliteDiskFull::install());
    struct Room
    {
        // Runs on an early return from a failed ASSERT too, so later tests do not inherit the full
        // disk. Being declared before the engine, it is destroyed after it.
        ~Room() { SqliteDiskFull::free(); }
    } room;
    auto engine = openEngine();
    // Nothing but the counts writes into the workspace database here.
    engine->closeUploads();
    addScanExam(engine, "E1", "S1");
    auto stored = [&] {
        PM_DB_HELPER(h, engine->engineDao());
        QSqlQuery q(h.database());
        return q.exec("select total_count || '/' || commit_count || '/' || exception_count from scanexam") && q.next()
                   ? q.value(0).toString()
                   : QString();
    };
    ASSERT_EQ(stored(), QStringLiteral("0/0/0"));

    SqliteDiskFull::fillDatabase(engine->engineDao()->name());
    // Read after filling the database and before the update, so the wait below ends on a new
    // refusal and not on an earlier one.
    const int refused = SqliteDiskFull::refusedWrites();
    engine->updateScanExamCount("E1_S1", 9, 4, 3);
    ASSERT_TRUE(waitUntil([&] { return SqliteDiskFull::refusedWrites() > refused; })) << "the store was tried";
    EXPECT_EQ(stored(), QStringLiteral("0/0/0"));
    EXPECT_EQ(engine->getExceptionCount(), 3);

    SqliteDiskFull::free();
    // No further updateScanExamCount is made, so only the engine's own retry can store the row;
    // the explicit limit leaves time for it.
    EXPECT_TRUE(waitUntil([&] { return stored() == QStringLiteral("9/4/3"); }, 15000)) << stored().toStdString();
    EXPECT_EQ(engine->getExceptionCount(), 3);
}

// While another thread holds the workspace database (a submit storing its
// upload tasks with its papers), the engine's thread (the GUI's) does not
// wait for it to store counts: its events go on, and the counts are stored
// once the database is free.
TEST_F(EngineTest, CountsDoNotHoldUpTheEngineThreadWhileTheWorkspaceDatabaseIsHeld)
{
    auto engine = openEngine();
    engine->closeUploads();
    addScanExam(engine, "E1", "S1");
    // Shared between both threads: holding says that the database is taken, release asks for it
    // back, and released records that the holder is letting go, whether asked or timed out.
    std::atomic_bool holding{false}, release{false}, released{false};
    std::thread holder([&] {
        PM_DB_HELPER(h, engine->engineDao());
        holding = true;
        // Let go when told, or at the latest after a while (an engine
        // thread that waited for it would tell nothing until then).
        QElapsedTimer held;
        held.start();
        while (!release && held.elapsed() < 10000)
            QThread::yieldCurrentThread();
        // Set while h is still in scope, so reading false after holding became true proves that
        // the database was held at that moment.
        released = true;
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    engine->updateScanExamCount("E1_S1", 9, 4, 3);
    bool turned = false;
    // Fires only when this thread's event loop turns. If storing the counts blocked the thread,
    // the timer would come after the holder gave up at 10000 ms: still within the 20000 limit, but
    // with released already true, which the check after the wait catches.
    QTimer::singleShot(300, [&] { turned = true; });
    EXPECT_TRUE(waitUntil([&] { return turned; }, 20000));
    EXPECT_FALSE(released.load()) << "the engine's thread waited for the workspace database";
    release = true;
    holder.join();
    EXPECT_TRUE(waitUntil(
        [&] {
            PM_DB_HELPER(h, engine->engineDao());
            QSqlQuery q(h.database());
            return q.exec("select exception_count from scanexam") && q.next() && q.value(0).toInt() == 3;
        },
        5000));
    EXPECT_EQ(engine->getExceptionCount(), 3);
}

TEST_F(EngineTest, StaleDataNoticesAreRelayedWithTheScanExamId)
{
    auto engine = openEngine();
    addScanExam(engine, "E1", "S1");
    auto exam = engine->examEngine(QStringLiteral("E1_S1"));
    QSignalSpy students(engine.data(), &pm::Engine::DetectedStudentDeletedPaper);
    QSignalSpy versions(engine.data(), &pm::Engine::DetectedDiffVersionSchemaPaper);
    // The exam engine's notices carry no argument; the engine adds the scan exam id, so that a
    // listener can tell which exam is meant.
    emit exam->DetectedStudentDeletedPaper();
    emit exam->DetectedDiffVersionSchemaPaper();
    ASSERT_EQ(students.count(), 1);
    EXPECT_EQ(students.at(0).at(0).toString(), "E1_S1");
    EXPECT_EQ(versions.count(), 1);
    engine->closeUploads();
}

TEST_F(EngineTest, AnUnopenableWorkspaceDatabaseIsReported)
{
    // all.db is a folder: the file cannot be opened.
    ASSERT_TRUE(QDir(root).mkpath("all.db"));
    tallmark::test::LogCapture log;
    QSharedPointer<pm::Engine> engine(new pm::Engine);
    engine->setSelf(engine);
    // Connected before setWorkspace, because the signal is emitted during that call and is counted
    // right after it.
    QSignalSpy failed(engine.data(), &pm::Engine::databaseOpenFailed);
    // The result is still true, since the folder itself was accepted. The failed open shows only
    // in the signal, isEnabled() and isDatabaseOpen().
    EXPECT_TRUE(engine->setWorkspace(root, QString()));
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(engine->isEnabled());
    EXPECT_FALSE(engine->isDatabaseOpen());
    EXPECT_TRUE(log.contains("打开数据库失败"));
    // It goes on without answers rather than failing hard.
    EXPECT_EQ(engine->nextCommitId(), 10001);
    EXPECT_FALSE(engine->lastExamEngine());
    EXPECT_EQ(engine->examModel()->rowCount(), 0);
    engine->closeUploads();
}

TEST_F(EngineTest, ReleaseBreaksTheCyclesSoTheEngineGoes)
{
    QWeakPointer<pm::Engine> weak;
    {
        auto engine = openEngine();
        weak = engine;
        QSharedPointer<pm::BatchEngine> batch(new pm::BatchEngine);
        // The batch refers to the engine and the engine to the batch, a cycle that dropping the
        // local pointers would not undo; release() has to break it.
        batch->setEngine(engine);
        engine->setScanningBatchEngine(batch);
        batch.reset();
        engine->release();
    }
    // Polled, because the last reference may go a little after the block ends. The strong pointer
    // made by a poll is temporary and does not keep the engine alive.
    EXPECT_TRUE(waitUntil([&] { return !weak.toStrongRef(); }));
}

} // namespace
