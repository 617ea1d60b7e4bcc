#pragma once

// Keeps the papers of one scan batch consistent with its surfaces: a snapshot
// of the batch at the start of an operation, then, at the flush, the batch's
// surfaces regrouped into papers with their paper ids and paper bits, the
// differences written, duplicates and the hidden last paper recomputed, the
// models refreshed and the totals recounted. Runs inside the caller's
// exam-database transaction and lock.

#include "PellmorExport.h"
#include "db/DbRecords.h"
#include "result/SurfaceStatus.h"
#include "template/SchemaBase.h"

#include <QSharedPointer>
#include <QSqlDatabase>
#include <QString>

#include <set>
#include <string>
#include <vector>

class QStandardItemModel;

namespace pm {

class Engine;
class ExamDao;
class PaperIdGenerator;

// In-memory copy of one student_surface row.
struct PELLMOR_EXPORT OnePaperSurface
{
    int surfaceId = 0;
    int pageNum = 0; // surface_num: 1-based template page; 0 or less when unknown
    int paperId = 0; // 0 for NULL; -1 after regrouping means "write NULL"
    int status = 0;
    int sheetNo = 0;
    int batchNo = 0;
    std::string student; // student_id in the local 8-bit encoding
    int commitId = 0;    // commit_id; 0 for NULL
    int uploadStatus = 0; // paper_upload_status: 2 once the platform took the paper's result

    bool operator==(const OnePaperSurface &o) const
    {
        return surfaceId == o.surfaceId && pageNum == o.pageNum && paperId == o.paperId && status == o.status &&
               sheetNo == o.sheetNo && batchNo == o.batchNo && student == o.student && commitId == o.commitId &&
               uploadStatus == o.uploadStatus;
    }
};

class PELLMOR_EXPORT CStudentPaperStatusHelperV2
{
public:
    CStudentPaperStatusHelperV2(QSharedPointer<Engine> engine, QSharedPointer<PaperIdGenerator> paperIds,
                                QSharedPointer<ExamDao> dao, const QSqlDatabase &db, const QString &scanExamId,
                                const int &batchNo, QSharedPointer<const SchemaBase> schema,
                                QSharedPointer<QStandardItemModel> surfaceModel,
                                QSharedPointer<QStandardItemModel> batchModel, bool begin);
    ~CStudentPaperStatusHelperV2();

    CStudentPaperStatusHelperV2(const CStudentPaperStatusHelperV2 &) = delete;
    CStudentPaperStatusHelperV2 &operator=(const CStudentPaperStatusHelperV2 &) = delete;

    // Takes the snapshot. With force false a pending helper keeps its
    // snapshot; with force true pending work is flushed first.
    void begin(bool force);
    void addChangedSurface(int surfaceId);
    // Regroups the batch and brings the database and models in line.
    void flush();

    // Drops the pending work without writing (the caller rolls back).
    void discard()
    {
        m_changed = false;
        m_flushed = true;
    }

    bool isPending() const { return m_changed && !m_flushed; }
    bool isFlushed() const { return m_flushed; }
    // False when a write of the last flush failed (the caller should not
    // commit what it changed).
    bool flushSucceeded() const { return m_flushOk; }
    // The submitted papers whose submission the flushes took back: their
    // pages changed after they were submitted (a page joined or left, the
    // student changed; see withdrawChangedSubmissions), or a page was marked
    // submitted without a commit. Such a paper goes back to the papers to
    // submit, whole: once submitted again it is uploaded with every page.
    // The caller tells the user and has the uploads recounted.
    const std::vector<WithdrawnPaper> &withdrawnPapers() const { return m_withdrawn; }

    // What stays marked submitted (PAPER_COMMIT) after a change is exactly
    // what was submitted. after is now (the batch's surfaces as the change
    // left them) regrouped, before the snapshot taken ahead of the change. A
    // paper of after marked submitted keeps its submission only when every
    // active surface of it is marked submitted in now under one commit and,
    // unless it was submitted by this change, its active surfaces and its
    // student are those of one paper submitted in before. Otherwise its
    // submission is taken back, whole: its active surfaces lose the
    // submitted bit and their commit (each keeps "submitted once" if it had
    // it). An active surface left with a commit while not marked submitted
    // loses that commit too. Returns the papers (of after) whose submission
    // this took back, including those whose submitted pages the change
    // itself unmarked (update_paper).
    static std::set<int> withdrawChangedSubmissions(const std::vector<OnePaperSurface> &before,
                                                    const std::vector<OnePaperSurface> &now,
                                                    std::vector<OnePaperSurface> &after);

    // What a take-back leaves to keep and to tell, from the same three
    // lists once withdrawChangedSubmissions has run on after: each surface
    // whose commit it took, with the submission it belonged to (the commit
    // and the paper and student of before, where it was submitted then), and
    // each paper so taken back, as it was submitted. A paper of withdrawn
    // whose surfaces lost no commit (marked submitted without one) is named
    // as it is in after.
    static void describeTakeBack(const std::vector<OnePaperSurface> &before, const std::vector<OnePaperSurface> &now,
                                 const std::vector<OnePaperSurface> &after, const std::set<int> &withdrawn,
                                 std::vector<SURFACE_SUBMISSION> &records, std::vector<WithdrawnPaper> &papers);

    // 0: re-hide the last paper only if the batch had a hidden surface at the
    // snapshot; 1: always re-evaluate it; 2 (or other): leave nothing hidden.
    int hideLastPaperMode = 0;

    bool loadBatchSurfaces(std::vector<OnePaperSurface> &out);

    // The surfaces in input order (ascending surface id) with status, paper
    // id and student recomputed.
    static std::vector<OnePaperSurface> regroupPapers(const std::vector<OnePaperSurface> &surfaces, int pageCount,
                                                      PaperIdGenerator *paperIds);

    bool UpdateExceptionAndUploadStatus(const int &batchNo, const std::vector<OnePaperSurface> &before,
                                        std::vector<OnePaperSurface> &after);

    // Writes the records of after that differ from before (or are new) with
    // one batch update; false when that update failed.
    static bool writeChangedSurfaces(QSharedPointer<ExamDao> dao, const QSqlDatabase &db,
                                     const std::vector<OnePaperSurface> &before,
                                     const std::vector<OnePaperSurface> &after, std::vector<int> &newIds,
                                     std::vector<int> &changedIds);

    // The hidden-paper rule applied to after (the batch's regrouped
    // surfaces), before they are written.
    void updateHiddenLastPaper(const std::vector<OnePaperSurface> &snapshot, std::vector<OnePaperSurface> &after,
                               int batchNo) const;

private:
    bool reloadChangedSurfaces(const std::vector<int> &changedIds, const std::vector<int> &newIds,
                               std::set<int> &batches);

    QSqlDatabase m_db;
    int m_batchNo = 0;
    QString m_scanExamId;
    bool m_changed = false;
    bool m_flushed = false;
    bool m_flushOk = true;
    std::vector<OnePaperSurface> m_snapshot;
    std::vector<int> m_changedSurfaceIds;
    std::vector<WithdrawnPaper> m_withdrawn;
    QSharedPointer<const SchemaBase> m_schema;
    QSharedPointer<QStandardItemModel> m_surfaceModel;
    QSharedPointer<QStandardItemModel> m_batchModel;
    QSharedPointer<PaperIdGenerator> m_paperIds;
    QSharedPointer<ExamDao> m_dao;
    QSharedPointer<Engine> m_engine;
};

} // namespace pm
