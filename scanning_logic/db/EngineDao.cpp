/*
 * Runs the SQL of the workspace database on its two tables, scanexam and upload_task, and turns
 * result rows into the records of DbRecords.h. Writes go through engineWrite for one set of values
 * or engineBatch for parallel column lists; reads copy the selected columns by name or position.
 * The connection comes in with each call and no transaction is begun here, so writes that belong
 * together need one begun by the caller. The result tells whether the statement ran: a search that
 * finds nothing still returns true and leaves the row pointer as it was, and lists are appended
 * to, not cleared.
 */
#include "db/EngineDao.h"

#include "db/SqlOps.h"

#include <QSqlRecord>

namespace pm {

using sql::prepareExec;

namespace {

// Copies the current row by column name, so the statement has to select all these columns, as
// select * does. exception_count and total_count are not read here and stay 0; findOneScanExamById
// adds them itself.
SCAN_EXAM readScanExam(const QSqlQuery &q)
{
    SCAN_EXAM r;
    r.scanexam_id = q.value(QStringLiteral("scanexam_id")).toString();
    r.exam_id = q.value(QStringLiteral("exam_id")).toString();
    r.exam_name = q.value(QStringLiteral("exam_name")).toString();
    r.course_id = q.value(QStringLiteral("course_id")).toString();
    r.course_name = q.value(QStringLiteral("course_name")).toString();
    r.course_code = q.value(QStringLiteral("course_code")).toString();
    r.exam_workspace = q.value(QStringLiteral("exam_workspace")).toString();
    r.scanexam_status = q.value(QStringLiteral("scanexam_status")).toInt();
    r.commit_count = q.value(QStringLiteral("commit_count")).toInt();
    r.last_time = q.value(QStringLiteral("last_time")).toDateTime();
    r.create_time = q.value(QStringLiteral("create_time")).toDateTime();
    return r;
}

// Shared by the three searches for the latest scan exam, whose statements differ only in their
// filter. Only scanexam_id is filled in; the full row can be fetched with that id through
// findOneScanExamById. With no matching row the pointer keeps its old value, so it has to be null
// on entry for the caller to notice.
bool findLastScanExam(const QSqlDatabase &db, const QString &statement, std::unique_ptr<SCAN_EXAM> &row)
{
    QSqlQuery q(db);
    if (!q.exec(statement))
        PM_SQL_FAIL(q);
    if (q.next()) {
        auto r = std::make_unique<SCAN_EXAM>();
        r->scanexam_id = q.value(QStringLiteral("scanexam_id")).toString();
        row = std::move(r);
    }
    return true;
}

// columns holds one list per placeholder, in the statement's order, and the entries at the same
// position of all lists belong to one row. With statuses {1, 2} and ids {a, b} the update runs
// once with 1 and a, and once with 2 and b. count is the number of placeholders.
bool engineBatch(const QSqlDatabase &db, const QString &statement, const QVector<QVariantList> &columns, int count)
{
    PM_CHECK_COLUMNS(columns, count);
    QSqlQuery q(db);
    if (!sql::prepareExecBatch(q, statement, columns, count))
        PM_SQL_FAIL(q);
    return true;
}

// binds fill the placeholders from left to right. True means that the statement ran, also when its
// where clause matched no row.
bool engineWrite(const QSqlDatabase &db, const QString &statement, const QVariantList &binds)
{
    QSqlQuery q(db);
    if (!prepareExec(q, statement, binds))
        PM_SQL_FAIL(q);
    return true;
}

} // namespace

// Runs one statement at a time and stops at the first failure; a table that exists already is such
// a failure, as the statements have no "if not exists". upload_task declares no primary key, so
// keeping upload_task_id unique is up to whoever inserts.
bool EngineDao::createTables(QSqlDatabase db)
{
    const QStringList statements = {
        QStringLiteral("CREATE TABLE scanexam ( scanexam_id VARCHAR PRIMARY KEY, exam_id VARCHAR, exam_name VARCHAR, "
                       "course_id VARCHAR, course_name VARCHAR, course_code VARCHAR, exam_workspace VARCHAR, "
                       "scanexam_status INTEGER, commit_count INTEGER, exception_count INTEGER,total_count INTEGER, "
                       "last_time DATETIME, create_time DATETIME )"),
        QStringLiteral("CREATE TABLE upload_task ( upload_task_id VARCHAR, scanexam_id VARCHAR, batch_id INTEGER, "
                       "commit_id INTEGER, status INTEGER, upload_count INTEGER, total_count INTEGER,"
                       "task_last_run_time DATETIME,commit_time DATETIME )"),
    };
    for (const QString &s : statements) {
        const QSqlQuery q = db.exec(s);
        if (q.lastError().type() != QSqlError::NoError)
            return false;
    }
    return true;
}

// Nothing to convert, because minimumVersion() and targetVersion() are both 103. A higher target
// version needs its conversion steps here.
bool EngineDao::upgrade(QSqlDatabase &, int, int) { return true; }

// Adds up the stored counts of all scan exams. sum() over an empty table still gives one row,
// holding NULL, which toInt() turns into 0.
bool EngineDao::countAllExamException(const QSqlDatabase &db, int &count)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select sum(exception_count) exception_count from scanexam")))
        PM_SQL_FAIL(q);
    count = q.next() ? q.value(QStringLiteral("exception_count")).toInt() : 0;
    return true;
}

bool EngineDao::findExamExceptionCounts(const QSqlDatabase &db, QMap<QString, int> &counts)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select scanexam_id, exception_count from scanexam")))
        PM_SQL_FAIL(q);
    // Read by position: column 0 is the id and column 1 the count, so the select list and these
    // indexes must change together. An id already in the map gets the new count.
    while (q.next())
        counts.insert(q.value(0).toString(), q.value(1).toInt());
    return true;
}

// Highest commit id found in upload_task, or 0 for an empty table, where max() is NULL. Only rows
// still present count, so deleting the newest tasks with deleteUploadTask lowers the result.
bool EngineDao::countMaxCommitId(const QSqlDatabase &db, int &id)
{
    id = 0;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select max(commit_id) from upload_task")))
        PM_SQL_FAIL(q);
    if (q.next())
        id = q.value(0).toInt();
    return true;
}

// Newest first by create_time. The records come from readScanExam, so their exception_count and
// total_count stay 0; findExamExceptionCounts gives the exception counts by id.
bool EngineDao::findAllScanExamOrderByExamCourse(const QSqlDatabase &db, std::vector<SCAN_EXAM> &rows)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select * from scanexam order by create_time desc")))
        PM_SQL_FAIL(q);
    while (q.next())
        rows.push_back(readScanExam(q));
    return true;
}

bool EngineDao::findOneScanExamById(const QSqlDatabase &db, const QString &scanExamId,
                                    std::unique_ptr<SCAN_EXAM> &row)
{
    QSqlQuery q(db);
    if (!prepareExec(q, QStringLiteral("select * from scanexam where scanexam_id=?"), {scanExamId}))
        PM_SQL_FAIL(q);
    if (q.next()) {
        auto r = std::make_unique<SCAN_EXAM>(readScanExam(q));
        // readScanExam leaves these two counts out; select * has them on the same row.
        r->exception_count = q.value(QStringLiteral("exception_count")).toInt();
        r->total_count = q.value(QStringLiteral("total_count")).toInt();
        row = std::move(r);
    }
    return true;
}

// The scan exam with the latest last_time, which insertScanExam sets and updateScanExamLastTime
// renews.
bool EngineDao::findLastScanExamNormal(const QSqlDatabase &db, std::unique_ptr<SCAN_EXAM> &row)
{
    return findLastScanExam(db, QStringLiteral("select * from scanexam order by last_time desc limit 1"), row);
}

// Same search among scan exams whose stored exception_count is above 0. That number is the one
// last written by updateScanExamCountById; nothing is counted afresh.
bool EngineDao::findLastScanExamException(const QSqlDatabase &db, std::unique_ptr<SCAN_EXAM> &row)
{
    return findLastScanExam(
        db, QStringLiteral("select * from scanexam where exception_count>0 order by last_time desc limit 1"), row);
}

// A scan exam matches while its stored total is above its stored commit count: 40 and 38 match, 40
// and 40 do not, and neither does a new row with 0 and 0.
bool EngineDao::findLastScanExamUncommit(const QSqlDatabase &db, std::unique_ptr<SCAN_EXAM> &row)
{
    return findLastScanExam(
        db, QStringLiteral("select * from scanexam where total_count>commit_count order by last_time desc limit 1"),
        row);
}

// course_code is bound as NULL, and the status and all three counts start at 0. The database sets
// both times in local time, the same form updateScanExamLastTime writes, so ordering by last_time
// compares like with like. The last argument is ignored. An id that is already present makes the
// insert fail on the primary key.
bool EngineDao::insertScanExam(const QSqlDatabase &db, const QString &scanExamId, const QString &examId,
                               const QString &examName, const QString &courseId, const QString &courseName,
                               const QString &examWorkspace, int)
{
    return engineWrite(db,
                    QStringLiteral("insert into scanexam ( scanexam_id , exam_id , exam_name , course_id , "
                                   "course_name , course_code , exam_workspace , scanexam_status , commit_count , "
                                   "last_time , create_time,total_count,exception_count )values( ?, ?, ?, ?, ?, ?, "
                                   "?, ?, ?, datetime('now','localtime'), datetime('now','localtime'),0,0)"),
                    {scanExamId, examId, examName, courseId, courseName, QVariant(), examWorkspace, 0, 0});
}

// Replaces all three counts with the given values; nothing is added to the old ones.
bool EngineDao::updateScanExamCountById(const QSqlDatabase &db, int total, int commit, int exception,
                                        const QString &scanExamId)
{
    return engineWrite(
        db, QStringLiteral("update scanexam set total_count=?,commit_count=?,exception_count=? where scanexam_id=?"),
        {total, commit, exception, scanExamId});
}

// Moves the scan exam to the front of the searches ordered by last_time. The stored time has whole
// seconds, so two scan exams touched within the same second rank as equal.
bool EngineDao::updateScanExamLastTime(const QSqlDatabase &db, const QString &scanExamId)
{
    return engineWrite(db,
                    QStringLiteral("update scanexam set last_time=datetime('now','localtime') where scanexam_id=?"),
                    {scanExamId});
}

// Takes seven lists in the order upload_task_id, scanexam_id, batch_id, commit_id, status,
// upload_count, total_count. Here upload_count comes before total_count, while the
// updateUploadTask statements take total_count first. commit_time is set by the database;
// task_last_run_time stays NULL, so findOneByStatus treats a new task as due at once.
bool EngineDao::insertUploadTask(const QSqlDatabase &db, const QVector<QList<QVariant>> &columns)
{
    return engineBatch(db,
                    QStringLiteral("insert into upload_task( upload_task_id , scanexam_id ,batch_id, commit_id , "
                                   "status , upload_count , total_count ,commit_time )values( ?, ?,?, ?, ?, ?, "
                                   "?,datetime('now','localtime'))"),
                    columns, 7);
}

// One delete per id; an id without a row is no error. ids is wrapped because engineBatch expects a
// list of columns, here a single one.
bool EngineDao::deleteUploadTask(const QSqlDatabase &db, const QList<QVariant> &ids)
{
    return engineBatch(db, QStringLiteral("delete from upload_task where upload_task_id=?"), {ids}, 1);
}

// scanexam_id, exam_id, course_id and commit_time are not selected and keep their initial values
// in the records.
bool EngineDao::findExamUploadTasks(const QSqlDatabase &db, const QString &scanExamId,
                                    std::vector<UPLOAD_TASK> &tasks)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select ut.upload_task_id,ut.batch_id,ut.commit_id,ut.total_count,"
                                    "ut.upload_count,ut.status from upload_task ut where ut.scanexam_id=? "),
                     {scanExamId}))
        PM_SQL_FAIL(q);
    while (q.next()) {
        UPLOAD_TASK t;
        t.upload_task_id = q.value(QStringLiteral("upload_task_id")).toString();
        t.batch_id = q.value(QStringLiteral("batch_id")).toInt();
        t.commit_id = q.value(QStringLiteral("commit_id")).toInt();
        t.total_count = q.value(QStringLiteral("total_count")).toInt();
        t.upload_count = q.value(QStringLiteral("upload_count")).toInt();
        t.status = q.value(QStringLiteral("status")).toInt();
        tasks.push_back(t);
    }
    return true;
}

// Lists the tasks in this status whatever their last run time, unlike findOneByStatus. Only the
// id, the status and the two counts are filled in.
bool EngineDao::findUploadTaskByStatus(const QSqlDatabase &db, int status, std::vector<UPLOAD_TASK> &tasks)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select upload_task_id,status,total_count,upload_count from upload_task where "
                                    "status = ? "),
                     {status}))
        PM_SQL_FAIL(q);
    while (q.next()) {
        UPLOAD_TASK t;
        t.upload_task_id = q.value(QStringLiteral("upload_task_id")).toString();
        t.status = q.value(QStringLiteral("status")).toInt();
        t.total_count = q.value(QStringLiteral("total_count")).toInt();
        t.upload_count = q.value(QStringLiteral("upload_count")).toInt();
        tasks.push_back(t);
    }
    return true;
}

// The left join keeps a task whose scan exam row does not exist; exam_id and course_id are then
// empty. upload_task_id, the two counts and commit_time are not copied into the record.
bool EngineDao::findUploadTaskById(const QSqlDatabase &db, const QString &taskId, std::unique_ptr<UPLOAD_TASK> &task)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select * from  upload_task ut left join scanexam s on ut.scanexam_id= "
                                    "s.scanexam_id where upload_task_id=?"),
                     {taskId}))
        PM_SQL_FAIL(q);
    if (q.next()) {
        auto t = std::make_unique<UPLOAD_TASK>();
        // Both tables have scanexam_id; the first (the task's) is taken.
        t->commit_id = q.value(QStringLiteral("commit_id")).toInt();
        t->exam_id = q.value(QStringLiteral("exam_id")).toString();
        t->batch_id = q.value(QStringLiteral("batch_id")).toInt();
        t->course_id = q.value(QStringLiteral("course_id")).toString();
        t->scanexam_id = q.value(QStringLiteral("scanexam_id")).toString();
        t->status = q.value(QStringLiteral("status")).toInt();
        task = std::move(t);
    }
    return true;
}

// Picks one task of this status that is due: never run, last run more than 30 seconds ago, or
// stamped more than 30 seconds ahead, as after the clock was set back. At 12:00:00 a stamp of
// 11:59:20 or 12:00:40 qualifies, one of 11:59:45 does not. The stamps are text from year down to
// second, which sorts in time order. With several due tasks it is not fixed which one comes, as
// there is no order clause.
bool EngineDao::findOneByStatus(const QSqlDatabase &db, int status, std::unique_ptr<UPLOAD_TASK> &task)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select ut.scanexam_id,ut.upload_task_id,ut.commit_id,e.exam_id,e.course_id "
                                    "from upload_task ut left join scanexam e on e.scanexam_id=ut.scanexam_id "
                                    "where ut.status=? and (task_last_run_time is null or "
                                    "task_last_run_time<datetime('now','localtime','-30.0 seconds') or "
                                    "task_last_run_time>datetime('now','localtime','+30.0 seconds')) limit 1"),
                     {status}))
        PM_SQL_FAIL(q);
    if (q.next()) {
        auto t = std::make_unique<UPLOAD_TASK>();
        t->scanexam_id = q.value(QStringLiteral("scanexam_id")).toString();
        t->upload_task_id = q.value(QStringLiteral("upload_task_id")).toString();
        t->exam_id = q.value(QStringLiteral("exam_id")).toString();
        t->course_id = q.value(QStringLiteral("course_id")).toString();
        t->commit_id = q.value(QStringLiteral("commit_id")).toInt();
        task = std::move(t);
    }
    return true;
}

// Changes the row only while its status still is expectedStatus, so when two callers try to move
// the same task on, only the first one changes it. The new task_last_run_time keeps
// findOneByStatus from returning the task for the next 30 seconds. The result is also true when
// the status had changed before and no row was updated.
bool EngineDao::updateTaskStatus(const QSqlDatabase &db, int status, const QString &taskId, int expectedStatus)
{
    return engineWrite(db,
                    QStringLiteral("update upload_task set status=?,task_last_run_time=datetime('now','localtime') "
                                   "where upload_task_id=? and status=?"),
                    {status, taskId, expectedStatus});
}

// Sets the status whatever it was and leaves task_last_run_time alone, so the waiting time in
// findOneByStatus keeps running from the last stamp.
bool EngineDao::updateUploadTaskStatus(const QSqlDatabase &db, int status, const QString &taskId)
{
    return engineWrite(db, QStringLiteral("update upload_task set status=? where upload_task_id=?"), {status, taskId});
}

// Same effect as updateUploadTaskStatus, but with the id before the status in the arguments.
bool EngineDao::updateOneTaskStatusById(const QSqlDatabase &db, const QString &taskId, int status)
{
    return engineWrite(db, QStringLiteral("update upload_task set status=? where upload_task_id=? "), {status, taskId});
}

// The status at one position goes to the id at the same position, so both lists need the same
// length and order.
bool EngineDao::updateTaskStatusById(const QSqlDatabase &db, const QList<QVariant> &statuses,
                                     const QList<QVariant> &ids)
{
    return engineBatch(db, QStringLiteral("update upload_task set status=? where upload_task_id =? "), {statuses, ids},
                    2);
}

// Stores the progress only; status and last run time stay as they are.
bool EngineDao::updateUploadTask(const QSqlDatabase &db, const QString &taskId, int total, int uploaded)
{
    return engineWrite(db, QStringLiteral("update upload_task set total_count=?,upload_count=? where upload_task_id=?"),
                    {total, uploaded, taskId});
}

// Writes counts and status in one statement, so no reader can see the new counts together with the
// old status.
bool EngineDao::updateUploadTask(const QSqlDatabase &db, const QString &taskId, int total, int uploaded, int status)
{
    return engineWrite(
        db, QStringLiteral("update upload_task set total_count=?,upload_count=?,status=? where upload_task_id=?"),
        {total, uploaded, status, taskId});
}

// Batch form of the overload above; the id list comes last because the where clause holds the last
// placeholder.
bool EngineDao::updateUploadTask(const QSqlDatabase &db, const QList<QVariant> &totals,
                                 const QList<QVariant> &uploads, const QList<QVariant> &statuses,
                                 const QList<QVariant> &ids)
{
    return engineBatch(
        db, QStringLiteral("update upload_task set total_count=?,upload_count=?,status=? where upload_task_id=?"),
        {totals, uploads, statuses, ids}, 4);
}

// Pulls stamps that lie in the future back to now. A stamp 20 seconds ahead would keep its task
// from findOneByStatus for those 20 seconds and 30 more; after the reset it waits 30.
bool EngineDao::resetTaskLastRunTime(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("update upload_task  set task_last_run_time =datetime('now','localtime') where "
                                 "task_last_run_time > datetime('now','localtime')"));
}

} // namespace pm
