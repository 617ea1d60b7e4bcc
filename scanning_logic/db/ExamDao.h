#pragma once

#include "PellmorExport.h"
#include "db/BaseDao.h"
#include "db/DbRecords.h"

#include <QList>
#include <QVariant>
#include <QVector>

#include <memory>
#include <vector>

namespace pm {

// The exam database exam.db of one exam subject: base info, batches,
// students, scanned surfaces and their recognised items. Every operation runs
// one statement (one per chunk of ids for findSurfacesByIds) on the caller's
// connection, taken from a DBHelper on this object; it never locks, begins a
// transaction or retries. Batch writes take their rows column by column: one
// value list per placeholder, one element per row.
class PELLMOR_EXPORT ExamDao final : public BaseDao
{
public:
    // Surface-status masks bound by the queries.
    static constexpr int kStudentMask = 0x405;      // matched to a student
    static constexpr int kCommitted = 0x100000;
    static constexpr int kExceptionMask = 0xbb000;
    static constexpr int kUncountedMask = 0x400102; // blank, deleted or hidden
    static constexpr int kNotUploadedMask = 0x102;  // blank or deleted
    static constexpr int kDuplicate = 0x1000;
    static constexpr int kHidden = 0x400000;
    static constexpr int kAbsent = 0x40000;
    // At most this many ids go into one statement of findSurfacesByIds.
    static constexpr int kIdChunk = 200;

    // Conditions on a student_surface row aliased "ss", each binding
    // kStudentMask once. A page of a student the roster no longer names
    // (dropped): matched to a student whose id is none of the ids the
    // roster holds of any student (examinee id, exam number, student number,
    // platform id), so that a roster that keys its examinees by another of
    // their ids than when the page was read drops no one; an empty roster
    // names no one and drops no one either (it is no roster read whole).
    static QString droppedStudentCondition();
    // A page of a student the roster names by another id than the page
    // does (the roster re-keyed its examinees): matched to a student whose
    // id is no examinee id of the roster but another id of one of its
    // students.
    static QString rekeyedStudentCondition();

    ExamDao() = default;
    ~ExamDao() override = default;

    bool createTables(QSqlDatabase db) override;
    bool upgrade(QSqlDatabase &db, int from, int to) override;
    int minimumVersion() override { return 103; }
    int targetVersion() override { return 103; }

    // Statements that createTables runs, in order (tables, then the view).
    static QStringList createStatements();

    // --- writes ---
    bool insertBaseInfo(const QSqlDatabase &db, const QString &key, const QString &value);
    bool updateBaseInfo(const QSqlDatabase &db, const QString &key, const QString &value);
    bool insertBatch(const QSqlDatabase &db, int batch_id, int total_count, int commit_count, int exception_count,
                     const QString &batch_workspace);
    bool updateBatchStatusById(const QSqlDatabase &db, int batch_id, int batch_status);
    bool updateSurfaceById(const QSqlDatabase &db, int surface_id, int surface_status);
    bool updateSurfaceById2(const QSqlDatabase &db, int surface_id, const QString &student_id, int paper_id,
                            int paper_upload_status, int surface_status);
    bool updateSurfaceStatusToDeleteByBatch(const QSqlDatabase &db, int batch_no);
    bool updateSurfaceImgUploadStatus(const QSqlDatabase &db, int commit_id, int surface_id, int old_status,
                                      int new_status);
    bool updatePaperUploadStatus(const QSqlDatabase &db, int commit_id, int paper_id, int old_status, int new_status);
    bool updateCommitSurfaceImgUploadStatus(const QSqlDatabase &db, int commit_id, int kept_status, int new_status);
    bool updateCommitSurfacePaperUploadStatus(const QSqlDatabase &db, int commit_id, int kept_status,
                                              int new_status);
    bool updateStudentUploadStatus(const QSqlDatabase &db, const QString &norvelID, const QString &uploadNorvelID,
                                   int uploadStatus);
    bool updateStudentUploadStatusByExamineeID(const QSqlDatabase &db, const QString &examineeID,
                                               const QString &uploadNorvelID, int uploadStatus);

    bool insertStudent(const QSqlDatabase &db, QVector<QList<QVariant>> &columns);
    bool insertStudentSurface(const QSqlDatabase &db, QVector<QList<QVariant>> &columns);
    bool insertStudentSurfaceResult(const QSqlDatabase &db, QVector<QList<QVariant>> &columns);
    bool updateStudentSurface(const QSqlDatabase &db, QVector<QList<QVariant>> &columns);
    bool updateBatchTotalInfo(const QSqlDatabase &db, const QList<QVariant> &total_count,
                              const QList<QVariant> &commit_count, const QList<QVariant> &exception_count,
                              const QList<QVariant> &batch_id);
    bool updateSurfaceStatus(const QSqlDatabase &db, const QList<QVariant> &surface_status,
                             const QList<QVariant> &surface_id);
    bool updateSurfaceStatus(const QSqlDatabase &db, const QVector<QList<QVariant>> &columns);
    bool updateSurfaces(const QSqlDatabase &db, QList<QVariant> &student_id, QList<QVariant> &paper_id,
                        QList<QVariant> &surface_status, QList<QVariant> &surface_id);
    bool updateSurfaceById3(const QSqlDatabase &db, QList<QVariant> &student_id, QList<QVariant> &paper_id,
                            QList<QVariant> &surface_status, QList<QVariant> &paper_upload_status,
                            QList<QVariant> &surface_id);
    bool updateSurfacesByIds(const QSqlDatabase &db, QList<QVariant> &commit_id, QList<QVariant> &surface_status,
                             QList<QVariant> &surface_id);

    // --- deletions ---
    bool DeleteAllBatch(const QSqlDatabase &db);
    bool DeleteAllStudentSurface(const QSqlDatabase &db);
    bool DeleteAllStudentSurfaceResult(const QSqlDatabase &db);
    bool deleteAllStudent(const QSqlDatabase &db);
    bool deleteBaseInfo(QSqlDatabase &db, const QString &key);
    bool deleteBatchById(const QSqlDatabase &db, const int batch_id);
    bool deleteDeletedStudentPaper(const QSqlDatabase &db);
    bool deleteDeletedStudentPaperResult(const QSqlDatabase &db);

    // --- counts ---
    bool countAlreadyUploadCount(const QSqlDatabase &db, const int batch_no, int &count);
    bool countBatchTotalInfo(const QSqlDatabase &db, const int batch_no, int &total, int &commit, int &exception);
    // The batch's papers as the database holds them, committed ones and a
    // paper hidden while the batch scanned included (blank and deleted
    // pages are none): all of them, those with an exception, and those
    // absent without one.
    bool countBatchPapers(const QSqlDatabase &db, int batch_no, int &total, int &exceptions, int &absent);
    bool countExamTotalInfo(const QSqlDatabase &db, int &total, int &commit, int &exception);
    bool countCommitTotalInfo(const QSqlDatabase &db, const int commit_id, int &total, int &upload);
    bool countExamUploadInfo(const QSqlDatabase &db, std::vector<UPLOAD_TASK> &tasks);
    bool countExamUploadInfo(const QSqlDatabase &db, const int commit_id, const int batch_no,
                             std::unique_ptr<UPLOAD_TASK> &task);
    bool countDiffStudentMatchTypePaper(const QSqlDatabase &db, int matchType, int &count);
    bool countDiffVersionSchemaPaper(const QSqlDatabase &db, const QString &schemaVersion, int &count);
    // Pages of dropped students (droppedStudentCondition).
    bool countStudentDeletedPaper(const QSqlDatabase &db, int &count);
    // Pages of students the roster re-keyed (rekeyedStudentCondition).
    bool countRekeyedStudentPaper(const QSqlDatabase &db, int &count);
    // Pages matched to a student, whether the roster names him or not.
    bool countStudentPaper(const QSqlDatabase &db, int &count);
    bool countMaxSurfaceId(const QSqlDatabase &db, int &max);
    bool countStudentCount(QSqlDatabase &db, int &count);
    bool countSurfaceCountByBatchNo(const QSqlDatabase &db, const int batch_no, int &count);
    bool findMaxBatchId(const QSqlDatabase &db, int &max);
    bool findMaxPaperId(const QSqlDatabase &db, int &max);

    // --- single-row finds ---
    bool findBaseInfoByKey(const QSqlDatabase &db, const QString &key, QString &value);
    bool findBatchById(const QSqlDatabase &db, const int batch_id, std::unique_ptr<BATCH> &batch);
    bool findOneSurfaceById(const QSqlDatabase &db, const int surface_id, std::unique_ptr<STUDENT_SURFACE> &surface);
    bool findLastSurfaceByBatch(const QSqlDatabase &db, const int batch_no,
                                std::unique_ptr<STUDENT_SURFACE> &surface);
    bool findNextUploadImgSurfaceInfo(const QSqlDatabase &db, const int commit_id,
                                      std::unique_ptr<STUDENT_SURFACE> &surface);
    bool find_next_upload_paper(const QSqlDatabase &db, const int commit_id,
                                std::unique_ptr<STUDENT_SURFACE> &surface);
    std::unique_ptr<STUDENT> findStudentInfoByStudentId(const QSqlDatabase &db, const QString &examineeID);
    bool findStudentByExamineeID(const QSqlDatabase &db, QString examineeID);
    bool findStudentCommitedOtherBatch(const QSqlDatabase &db, const int batch_no, const QString &student_id,
                                       bool &found);
    // Whether the student has a surface in another batch, submitted or not.
    bool findStudentPaperOtherBatch(const QSqlDatabase &db, const int batch_no, const QString &student_id,
                                    bool &found);

    // --- list finds (append to the caller's list) ---
    bool findAllStudent(const QSqlDatabase &db, std::vector<STUDENT> &students);
    bool findSurfaceByBatch(const QSqlDatabase &db, const int batch_no, std::vector<STUDENT_SURFACE> &surfaces);
    // The local image paths of a batch's surfaces (any status).
    bool findLocalPathsByBatch(const QSqlDatabase &db, const int batch_no, QStringList &paths);
    bool findSurfacesByBatchSheetNo(const QSqlDatabase &db, const int batch_no, const int batch_sheet_no,
                                    std::vector<STUDENT_SURFACE> &surfaces);
    bool findSurfacesByPaperId(const QSqlDatabase &db, const int paper_id, std::vector<STUDENT_SURFACE> &surfaces);
    bool findSurfaceByPaperId(const QSqlDatabase &db, const int paper_id, std::vector<STUDENT_SURFACE> &surfaces);
    bool findSurfaceByPaperId2(const QSqlDatabase &db, const std::vector<int> &paper_ids,
                               std::vector<STUDENT_SURFACE> &surfaces);
    bool findSurfacesByIds(const QSqlDatabase &db, std::vector<int> &surface_ids,
                           std::vector<STUDENT_SURFACE> &surfaces);
    bool findPaperSufaceListByPaperId(const QSqlDatabase &db, const int paper_id,
                                      std::vector<STUDENT_SURFACE> &surfaces);
    bool findSurfaceConflict(const QSqlDatabase &db, std::vector<STUDENT_SURFACE> &surfaces);
    bool findSurfaceConflictStill(const QSqlDatabase &db, std::vector<STUDENT_SURFACE> &surfaces);
    bool findSurfaceHideByBatch(const QSqlDatabase &db, const int batch_no, std::vector<STUDENT_SURFACE> &surfaces);
    bool findUnuploadSurfaces(const QSqlDatabase &db, const int commit_id, std::vector<STUDENT_SURFACE> &surfaces);
    // The pages of dropped students and their batches (droppedStudentCondition).
    bool findDeletedStudentSurfaces(const QSqlDatabase &db, QList<QVariant> &ids);
    bool findDeletedStudentPaperBatchs(const QSqlDatabase &db, QVector<int> &batches);

    // --- submissions taken back ---
    // Keeps the submission each surface belonged to when its submission was
    // taken back (one row per surface; a later take-back replaces it). The
    // table is made with the first record, so a database without one is the
    // same file it always was.
    bool recordSubmissions(const QSqlDatabase &db, const std::vector<SURFACE_SUBMISSION> &records);
    // The records of these surfaces, those that have one.
    bool findSubmissions(const QSqlDatabase &db, const std::vector<int> &surface_ids,
                         std::vector<SURFACE_SUBMISSION> &records);
    static QString submissionTableName() { return QStringLiteral("surface_submission"); }
};

} // namespace pm
