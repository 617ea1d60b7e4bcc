// The workspace database: scan exams and upload tasks.
#include "DbTestSupport.h"

#include "LogCapture.h"

#include "db/DBHelper.h"
#include "db/EngineDao.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pmtest;

namespace {

// Opens a new workspace database in its own temporary directory for each test, so rows and ids
// cannot leak between tests. A failed open in SetUp is fatal and keeps the test body from running.
class EngineDaoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dao = QSharedPointer<pm::EngineDao>::create();
        ASSERT_TRUE(dao->open(dir.filePath("all.db")));
    }

    // Stores three scan exams and four upload tasks, one of which names a scan exam, GONE, that
    // does not exist. It takes its own helper and releases it on return. A failed ASSERT in here
    // leaves seed() but not the test that called it, so the later checks still run.
    void seed()
    {
        PM_DB_HELPER(h, dao);
        const QSqlDatabase db = h.database();
        ASSERT_TRUE(dao->insertScanExam(db, "E1_C1", "E1", "期中", "C1", "语文", "E1/C1"));
        ASSERT_TRUE(dao->insertScanExam(db, "E2_C2", "E2", "期末", "C2", "数学", "E2/C2"));
        ASSERT_TRUE(dao->insertScanExam(db, "E3_C3", "E3", "月考", "C3", "英语", "E3/C3"));
        // The numbers are total, committed and exception counts. E1_C1 has 5, 3 and 2; E2_C2 is
        // fully committed with no exceptions; E3_C3 has 1, 0 and 1.
        ASSERT_TRUE(dao->updateScanExamCountById(db, 5, 3, 2, "E1_C1"));
        ASSERT_TRUE(dao->updateScanExamCountById(db, 4, 4, 0, "E2_C2"));
        ASSERT_TRUE(dao->updateScanExamCountById(db, 1, 0, 1, "E3_C3"));
        // Fixed times replace those of the insert, so the order is known. By creation the newest
        // is E2_C2, then E3_C3, then E1_C1; by last use E1_C1 is the newest and E2_C2 the oldest.
        execOrFail(db, "update scanexam set create_time='2026-01-01 08:00:00', last_time='2026-03-01 08:00:00' where scanexam_id='E1_C1'");
        execOrFail(db, "update scanexam set create_time='2026-02-01 08:00:00', last_time='2026-01-01 08:00:00' where scanexam_id='E2_C2'");
        execOrFail(db, "update scanexam set create_time='2026-01-15 08:00:00', last_time='2026-02-01 08:00:00' where scanexam_id='E3_C3'");
        QVector<QList<QVariant>> cols(7);
        // Fields in order: task id, scan exam id, batch, commit id, status, upload count, total
        // count.
        const QList<QList<QVariant>> tasks = {
            {"E1_C1_1", "E1_C1", 1, 1, 0, 0, 3},
            {"E1_C1_2", "E1_C1", 2, 2, 8, 1, 4},
            {"E2_C2_7", "E2_C2", 1, 7, 4, 4, 4},
            {"GONE_9", "GONE", 3, 9, 16, 0, 2},
        };
        // The batch write takes one list per column, so the rows are transposed: cols[0] ends up
        // with the four task ids and cols[3] with 1, 2, 7 and 9.
        for (const auto &t : tasks)
            for (int i = 0; i < 7; ++i)
                cols[i] << t[i];
        ASSERT_TRUE(dao->insertUploadTask(db, cols));
    }

    QVariant taskValue(const QString &id, const QString &column)
    {
        PM_DB_HELPER(h, dao);
        return scalar(h.database(), QString("select %1 from upload_task where upload_task_id='%2'").arg(column, id));
    }

    // Declared before dao, so it is destroyed after it: the fixture lets go of the DAO before the
    // directory and its database file are deleted.
    QTemporaryDir dir;
    QSharedPointer<pm::EngineDao> dao;
};

} // namespace

TEST_F(EngineDaoTest, EmptyWorkspaceGivesZerosAndLeavesOutputsAlone)
{
    PM_DB_HELPER(h, dao);
    const QSqlDatabase db = h.database();
    // Starting from -1 shows that the methods really write the 0.
    int count = -1, id = -1;
    EXPECT_TRUE(dao->countAllExamException(db, count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(dao->countMaxCommitId(db, id));
    EXPECT_EQ(id, 0);
    std::unique_ptr<pm::SCAN_EXAM> row;
    // Success means that the query ran, not that a row was found. Callers have to test the
    // pointer, which stays null here.
    EXPECT_TRUE(dao->findOneScanExamById(db, "x", row));
    EXPECT_TRUE(dao->findLastScanExamNormal(db, row));
    EXPECT_FALSE(row);
    std::vector<pm::UPLOAD_TASK> tasks;
    EXPECT_TRUE(dao->findUploadTaskByStatus(db, 0, tasks));
    EXPECT_TRUE(tasks.empty());
}

TEST_F(EngineDaoTest, ScanExamQueries)
{
    seed();
    PM_DB_HELPER(h, dao);
    const QSqlDatabase db = h.database();
    int count = 0;
    EXPECT_TRUE(dao->countAllExamException(db, count));
    EXPECT_EQ(count, 3);
    int maxCommit = 0;
    EXPECT_TRUE(dao->countMaxCommitId(db, maxCommit));
    // The 9 belongs to GONE_9, so a task counts towards the maximum even when its scan exam is
    // missing.
    EXPECT_EQ(maxCommit, 9);

    std::vector<pm::SCAN_EXAM> all;
    EXPECT_TRUE(dao->findAllScanExamOrderByExamCourse(db, all));
    ASSERT_EQ(all.size(), 3u);
    // The expected order is newest created first: 1 February, 15 January, 1 January.
    EXPECT_EQ(all[0].scanexam_id, "E2_C2");
    EXPECT_EQ(all[1].scanexam_id, "E3_C3");
    EXPECT_EQ(all[2].scanexam_id, "E1_C1");
    EXPECT_EQ(all[0].total_count, 0) << "not filled by this query";
    EXPECT_EQ(all[0].commit_count, 4);

    std::unique_ptr<pm::SCAN_EXAM> one;
    EXPECT_TRUE(dao->findOneScanExamById(db, "E1_C1", one));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->exam_name, "期中");
    EXPECT_EQ(one->course_name, "语文");
    EXPECT_EQ(one->exam_workspace, "E1/C1");
    EXPECT_TRUE(one->course_code.isEmpty());
    EXPECT_EQ(one->total_count, 5);
    EXPECT_EQ(one->exception_count, 2);
    EXPECT_EQ(one->create_time, QDateTime(QDate(2026, 1, 1), QTime(8, 0)));

    // The three finders share one signature, so a table of member pointers runs the same checks on
    // them. E1_C1 is expected each time: it has the latest last_time, 2 exceptions and 2 of its 5
    // not committed.
    struct LastCase
    {
        bool (pm::EngineDao::*op)(const QSqlDatabase &, std::unique_ptr<pm::SCAN_EXAM> &);
        const char *expected;
    } cases[] = {
        {&pm::EngineDao::findLastScanExamNormal, "E1_C1"},
        {&pm::EngineDao::findLastScanExamException, "E1_C1"},
        {&pm::EngineDao::findLastScanExamUncommit, "E1_C1"},
    };
    for (const auto &c : cases) {
        std::unique_ptr<pm::SCAN_EXAM> row;
        // QSharedPointer has no ->* operator, hence the raw pointer from data().
        EXPECT_TRUE((dao.data()->*c.op)(db, row));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->scanexam_id, c.expected);
        // These finders leave exam_id empty although the row has one, so callers cannot rely on
        // it.
        EXPECT_TRUE(row->exam_id.isEmpty());
    }
    // Moves E3_C3 ahead of E1_C1. With 0 of 1 committed it also qualifies for the uncommitted
    // finder.
    ASSERT_TRUE(dao->updateScanExamLastTime(db, "E3_C3"));
    std::unique_ptr<pm::SCAN_EXAM> last;
    EXPECT_TRUE(dao->findLastScanExamNormal(db, last));
    EXPECT_EQ(last->scanexam_id, "E3_C3");
    // Without the reset, a finder that left its output untouched would pass on the previous
    // result.
    last.reset();
    EXPECT_TRUE(dao->findLastScanExamUncommit(db, last));
    EXPECT_EQ(last->scanexam_id, "E3_C3");
}

// A repeated scan exam id breaks a unique constraint. The DAO reports it twice over: false to the
// caller, and a critical log line that carries SQLite's own error text and names the DAO's source
// file.
TEST_F(EngineDaoTest, SecondInsertOfAScanExamFailsAndIsLogged)
{
    tallmark::test::LogCapture log;
    PM_DB_HELPER(h, dao);
    EXPECT_TRUE(dao->insertScanExam(h.database(), "E_C", "E", "n", "C", "c", "E/C"));
    EXPECT_FALSE(dao->insertScanExam(h.database(), "E_C", "E", "n", "C", "c", "E/C"));
    ASSERT_FALSE(log.lines().isEmpty());
    EXPECT_EQ(log.lines().last().type, QtCriticalMsg);
    EXPECT_TRUE(log.lines().last().text.contains("UNIQUE")) << log.lines().last().text.toStdString();
    EXPECT_TRUE(log.lines().last().file.endsWith("EngineDao.cpp"));
}

// The steps build on one another: the later expected strings contain the results of the earlier
// updates, so moving or adding an update means working them out again.
TEST_F(EngineDaoTest, TaskQueriesAndUpdates)
{
    seed();
    PM_DB_HELPER(h, dao);
    const QSqlDatabase db = h.database();

    std::vector<pm::UPLOAD_TASK> tasks;
    EXPECT_TRUE(dao->findExamUploadTasks(db, "E1_C1", tasks));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[1].upload_task_id, "E1_C1_2");
    EXPECT_EQ(tasks[1].batch_id, 2);
    EXPECT_EQ(tasks[1].commit_id, 2);
    EXPECT_EQ(tasks[1].status, 8);
    EXPECT_EQ(tasks[1].upload_count, 1);
    EXPECT_EQ(tasks[1].total_count, 4);

    // Emptied first so that the size check counts just the rows of the second query.
    tasks.clear();
    EXPECT_TRUE(dao->findUploadTaskByStatus(db, 16, tasks));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].upload_task_id, "GONE_9");

    // The task's own scanexam_id wins over the joined (missing) scan exam.
    std::unique_ptr<pm::UPLOAD_TASK> task;
    EXPECT_TRUE(dao->findUploadTaskById(db, "GONE_9", task));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->scanexam_id, "GONE");
    // There is no scan exam to supply exam_id, so it stays empty. upload_task_id is expected empty
    // too, although the row was looked up by it, so callers have to keep the id they passed.
    EXPECT_TRUE(task->exam_id.isEmpty());
    EXPECT_TRUE(task->upload_task_id.isEmpty());
    EXPECT_EQ(task->commit_id, 9);
    task.reset();
    EXPECT_TRUE(dao->findUploadTaskById(db, "E1_C1_2", task));
    EXPECT_EQ(task->exam_id, "E1");
    EXPECT_EQ(task->course_id, "C1");
    EXPECT_EQ(task->batch_id, 2);

    // Guarded status change: no match changes nothing and still succeeds.
    EXPECT_TRUE(dao->updateTaskStatus(db, 1, "E1_C1_1", 2));
    EXPECT_EQ(scalar(db, "select status from upload_task where upload_task_id='E1_C1_1'").toInt(), 0);
    EXPECT_TRUE(scalar(db, "select task_last_run_time from upload_task where upload_task_id='E1_C1_1'").isNull());
    // The arguments are the new status, the task id and the status the task must have now. The
    // task was seeded with 0, so the guard of 2 above missed and this one matches. The run time is
    // set only along with a change that takes effect.
    EXPECT_TRUE(dao->updateTaskStatus(db, 1, "E1_C1_1", 0));
    EXPECT_EQ(scalar(db, "select status from upload_task where upload_task_id='E1_C1_1'").toInt(), 1);
    EXPECT_FALSE(scalar(db, "select task_last_run_time from upload_task where upload_task_id='E1_C1_1'").isNull());

    EXPECT_TRUE(dao->updateUploadTaskStatus(db, 2, "E1_C1_1"));
    EXPECT_TRUE(dao->updateOneTaskStatusById(db, "E1_C1_2", 4));
    // The lists are paired by position: 32 goes to E2_C2_7 and 64 to GONE_9.
    EXPECT_TRUE(dao->updateTaskStatusById(db, {32, 64}, {"E2_C2_7", "GONE_9"}));
    // The total comes before the upload count, so this reads back as 3/10. The status 2 set above
    // is kept.
    EXPECT_TRUE(dao->updateUploadTask(db, "E1_C1_1", 10, 3));
    EXPECT_TRUE(dao->updateUploadTask(db, "E1_C1_2", 11, 11, 4));
    // The ordered subquery feeds group_concat its rows by task id, so one string comparison covers
    // the whole table.
    EXPECT_EQ(scalar(db, "select group_concat(upload_task_id||':'||status||':'||upload_count||'/'||total_count, ' ') "
                         "from (select * from upload_task order by upload_task_id)")
                  .toString(),
              "E1_C1_1:2:3/10 E1_C1_2:4:11/11 E2_C2_7:32:4/4 GONE_9:64:0/2");
    // Four parallel lists: totals, upload counts, statuses, ids. The second entry of each gives
    // E1_C1_2 total 2, count 1 and status 8, read back as "8:1/2".
    EXPECT_TRUE(dao->updateUploadTask(db, {1, 2}, {0, 1}, {0, 8}, {"E1_C1_1", "E1_C1_2"}));
    EXPECT_EQ(scalar(db, "select status||':'||upload_count||'/'||total_count from upload_task where "
                         "upload_task_id='E1_C1_2'")
                  .toString(),
              "8:1/2");

    // An id without a row is no error. Two of the four seeded tasks are removed, which leaves 2.
    EXPECT_TRUE(dao->deleteUploadTask(db, {"E2_C2_7", "GONE_9", "NONE"}));
    EXPECT_EQ(scalar(db, "select count(0) from upload_task").toInt(), 2);
}

// The batch write requires exactly seven lists of equal length. The first call breaks the length
// rule and the second the count, with 3 lists. Each is refused with a log line, and no part of the
// first batch is stored.
TEST_F(EngineDaoTest, MismatchedColumnListsAreRefused)
{
    tallmark::test::LogCapture log;
    PM_DB_HELPER(h, dao);
    QVector<QList<QVariant>> cols(7);
    for (int i = 0; i < 7; ++i)
        cols[i] << QVariant(i);
    cols[6] << 1; // one list longer than the others
    EXPECT_FALSE(dao->insertUploadTask(h.database(), cols));
    EXPECT_FALSE(dao->insertUploadTask(h.database(), QVector<QList<QVariant>>(3)));
    EXPECT_EQ(scalar(h.database(), "select count(0) from upload_task").toInt(), 0);
    EXPECT_EQ(log.count("batch write needs"), 2);
}

// One case: when the task last ran, and whether the search should offer it now.
struct RunTimeCase
{
    const char *name;
    const char *runTime; // SQL expression, or nullptr for NULL
    bool found;
};

// A task is held back while its last run lies within 30 seconds of now, in either direction. Delay
// between insert and search makes past times older but brings future ones nearer, so the case 40
// seconds ahead has 10 seconds to spare before it would fall inside the window.
TEST_F(EngineDaoTest, NextTaskSkipsTasksRunWithinThirtySeconds)
{
    const RunTimeCase cases[] = {
        {"never run", nullptr, true},
        {"10 s ago", "datetime('now','localtime','-10 seconds')", false},
        {"31 s ago", "datetime('now','localtime','-31 seconds')", true},
        {"25 s ahead", "datetime('now','localtime','+25 seconds')", false},
        {"40 s ahead", "datetime('now','localtime','+40 seconds')", true},
    };
    PM_DB_HELPER(h, dao);
    const QSqlDatabase db = h.database();
    // The exam_id and course_id checked below come from this scan exam, not from the task row.
    ASSERT_TRUE(dao->insertScanExam(db, "E_C", "E", "n", "C", "c", "E/C"));
    for (const RunTimeCase &c : cases) {
        // Clears the previous case's row, so the search can find just the one under test.
        execOrFail(db, "delete from upload_task");
        // The run time is pasted in as SQL so that SQLite evaluates datetime() at the insert; as a
        // bound value it would be stored as plain text.
        execOrFail(db, QString("insert into upload_task(upload_task_id,scanexam_id,commit_id,status,task_last_run_time) "
                               "values('E_C_1','E_C',1,0,%1)")
                           .arg(c.runTime ? c.runTime : "NULL"));
        std::unique_ptr<pm::UPLOAD_TASK> task;
        // A task that is held back is no failure: the call returns true and leaves the pointer
        // null.
        EXPECT_TRUE(dao->findOneByStatus(db, 0, task)) << c.name;
        EXPECT_EQ(bool(task), c.found) << c.name;
        if (task) {
            EXPECT_EQ(task->upload_task_id, "E_C_1");
            EXPECT_EQ(task->exam_id, "E");
            EXPECT_EQ(task->course_id, "C");
            EXPECT_EQ(task->commit_id, 1);
        }
        // The same row must not turn up under another status, whatever its run time.
        std::unique_ptr<pm::UPLOAD_TASK> other;
        EXPECT_TRUE(dao->findOneByStatus(db, 1, other));
        EXPECT_FALSE(other) << c.name;
    }
    // A run time in the future (clock set back) is brought to the present
    // and then keeps the task back.
    EXPECT_TRUE(dao->resetTaskLastRunTime(db));
    // The row left over from the loop is the one 40 seconds ahead, which the search did find.
    // After the reset its run time is about now, inside the 30 second window, so the same search
    // finds nothing.
    std::unique_ptr<pm::UPLOAD_TASK> task;
    EXPECT_TRUE(dao->findOneByStatus(db, 0, task));
    EXPECT_FALSE(task);
}
