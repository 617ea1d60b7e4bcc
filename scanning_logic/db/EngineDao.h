/*
 * Declares the queries and updates for scan exams and their upload tasks, each taking the
 * connection to work on as its first argument. The class adds no data members, so what one call
 * leaves for the next is in the database alone. Methods return whether their statement ran and
 * hand results out through reference arguments. An upload task is typically inserted, picked by
 * findOneByStatus, moved on with updateTaskStatus and given its progress by updateUploadTask.
 */
#pragma once

#include "PellmorExport.h"
#include "db/BaseDao.h"
#include "db/DbRecords.h"

#include <QList>
#include <QMap>
#include <QVariant>
#include <QVector>

#include <memory>
#include <vector>

namespace pm {

// The workspace database all.db: one scanexam row per exam subject scanned
// in the workspace and the upload tasks.
class PELLMOR_EXPORT EngineDao final : public BaseDao
{
public:
    EngineDao() = default;
    ~EngineDao() override = default;

    bool createTables(QSqlDatabase db) override;
    bool upgrade(QSqlDatabase &db, int from, int to) override;
    int minimumVersion() override { return 103; }
    // Raising this needs matching steps in upgrade(), which converts nothing now.
    int targetVersion() override { return 103; }

    bool countAllExamException(const QSqlDatabase &db, int &count);
    // The exception count stored for each scan exam, by scan-exam id.
    bool findExamExceptionCounts(const QSqlDatabase &db, QMap<QString, int> &counts);
    bool countMaxCommitId(const QSqlDatabase &db, int &id);
    bool findAllScanExamOrderByExamCourse(const QSqlDatabase &db, std::vector<SCAN_EXAM> &rows);
    // row is set only when the id exists; true with a null row means there is no such scan exam.
    bool findOneScanExamById(const QSqlDatabase &db, const QString &scanExamId, std::unique_ptr<SCAN_EXAM> &row);
    bool findLastScanExamNormal(const QSqlDatabase &db, std::unique_ptr<SCAN_EXAM> &row);
    bool findLastScanExamException(const QSqlDatabase &db, std::unique_ptr<SCAN_EXAM> &row);
    bool findLastScanExamUncommit(const QSqlDatabase &db, std::unique_ptr<SCAN_EXAM> &row);
    bool insertScanExam(const QSqlDatabase &db, const QString &scanExamId, const QString &examId,
                        const QString &examName, const QString &courseId, const QString &courseName,
                        const QString &examWorkspace, int unused = 0);
    bool updateScanExamCountById(const QSqlDatabase &db, int total, int commit, int exception,
                                 const QString &scanExamId);
    bool updateScanExamLastTime(const QSqlDatabase &db, const QString &scanExamId);

    // Needs seven lists, one per bound column, each with one entry per task.
    bool insertUploadTask(const QSqlDatabase &db, const QVector<QList<QVariant>> &columns);
    bool deleteUploadTask(const QSqlDatabase &db, const QList<QVariant> &ids);
    bool findExamUploadTasks(const QSqlDatabase &db, const QString &scanExamId, std::vector<UPLOAD_TASK> &tasks);
    bool findUploadTaskByStatus(const QSqlDatabase &db, int status, std::vector<UPLOAD_TASK> &tasks);
    bool findUploadTaskById(const QSqlDatabase &db, const QString &taskId, std::unique_ptr<UPLOAD_TASK> &task);
    bool findOneByStatus(const QSqlDatabase &db, int status, std::unique_ptr<UPLOAD_TASK> &task);
    // Takes effect only while the task is in expectedStatus; true does not tell whether it was.
    bool updateTaskStatus(const QSqlDatabase &db, int status, const QString &taskId, int expectedStatus);
    bool updateUploadTaskStatus(const QSqlDatabase &db, int status, const QString &taskId);
    // Takes the id first, the reverse of updateUploadTaskStatus.
    bool updateOneTaskStatusById(const QSqlDatabase &db, const QString &taskId, int status);
    bool updateTaskStatusById(const QSqlDatabase &db, const QList<QVariant> &statuses, const QList<QVariant> &ids);
    bool updateUploadTask(const QSqlDatabase &db, const QString &taskId, int total, int uploaded);
    bool updateUploadTask(const QSqlDatabase &db, const QString &taskId, int total, int uploaded, int status);
    bool updateUploadTask(const QSqlDatabase &db, const QList<QVariant> &totals, const QList<QVariant> &uploads,
                          const QList<QVariant> &statuses, const QList<QVariant> &ids);
    bool resetTaskLastRunTime(const QSqlDatabase &db);
};

} // namespace pm
