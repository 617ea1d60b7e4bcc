// The paper and surface operations of a batch: each changes student_surface
// rows in one transaction of the exam database and lets the batch's
// paper-status helper regroup and recount what it touched.
#include "batch/BatchEngine.h"

#include "batch/BatchExam.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "result/IdAllocator.h"
#include "result/Parsers.h"
#include "result/StudentPaperStatusHelperV2.h"
#include "result/SurfaceStatus.h"
#include "template/SchemaLoader.h"
#include "upload/UploadManager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSet>
#include <QSqlQuery>
#include <QStandardItemModel>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <set>

namespace pm {

namespace {

constexpr int kKeptOnRelease = 0x2e0;  // not recognised, absent, subject, identifying page
constexpr int kDeleted = 0x100;
constexpr int kReleased = 0x2;
constexpr int kReleasedOrDeleted = 0x102;
constexpr int kStudentKind = 0x405;
constexpr int kClearedOnAssign = 0x1c7;
constexpr int kClearedOnPaperAssign = 0x1005c6;
constexpr int kAbsent = 0x40;
constexpr int kSetByHand = 0x400;
constexpr int kIdentifyingPage = 0x200;
constexpr int kSubmitted = 0x300000;
constexpr int kSubmittedOnce = 0x200000;
constexpr int kSubject = 0x80;
constexpr int kSubmitChunk = 100;

QVariant nullInt() { return QVariant(QVariant::Int); }
QVariant nullText() { return QVariant(QVariant::String); }

} // namespace

struct BatchEngine::OpContext
{
    QSqlDatabase db;
    CStudentPaperStatusHelperV2 *helper = nullptr;
    QSharedPointer<PaperIdGenerator> paperIds;
};

// Runs one operation: change() makes its writes on the open transaction and
// returns whether they all ran; the helper then regroups and recounts, and
// the whole is committed only when every step succeeded (otherwise rolled
// back, so nothing is half stored).
//
// An operation that also writes the workspace database (alsoInWorkspace)
// stores both parts or neither, though they are two SQLite files: the
// workspace's part is written after the exam's changes, both transactions
// open, and committed first; the exam's changes are committed only once it
// is stored, and it is taken out again when they cannot be. A program that
// dies between the two commits leaves the workspace's part without the
// exam's: what the workspace holds for changes the exam never stored is
// dropped at the next start (the uploads' recount of every exam). The
// workspace database's lock is taken first and held to the end, as wherever
// both are held (the workspace database is never waited for with an exam
// database held): nobody reads the workspace's part before the exam's
// changes are stored.
template <class Fn>
bool BatchEngine::runPaperOperation(const char *name, bool recount, Fn &&change,
                                    const WorkspaceWrite *alsoInWorkspace)
{
    try {
        if (!m_dao) {
            qWarning() << "BatchEngine:" << name << "without an exam database";
            return false;
        }
        const QSharedPointer<PaperIdGenerator> paperIds = m_exam ? m_exam->GetPaperIdGenerator() : nullptr;
        // The papers are regrouped by the template's page count: without a
        // template nothing is changed. Loaded before the transaction, since
        // loading may fetch page images.
        const QSharedPointer<SchemaLoader> loader = m_exam ? m_exam->getSchemaLoader() : nullptr;
        const QSharedPointer<const SchemaBase> schema = loader ? loader->schema() : nullptr;
        const QString problem = templateProblem(schema, loader.data());
        if (!problem.isEmpty()) {
            setOperationError(QStringLiteral("试卷未作修改：") + problem);
            qWarning().noquote() << "BatchEngine:" << name << "refused:" << problem;
            return false;
        }
        setOperationError(QStringLiteral("保存失败，请稍后再试"));
        bool stored = false;
        QString scanExamId;
        std::vector<WithdrawnPaper> withdrawn;
        std::unique_ptr<DBHelper> workspace;
        bool workspaceLeft = false;
        if (alsoInWorkspace && alsoInWorkspace->dao)
            workspace = std::make_unique<DBHelper>(alsoInWorkspace->dao, __FILE__, __LINE__);
        {
            PM_DB_HELPER(scope, m_dao);
            const QSqlDatabase db = scope.database();
            if (!scope.beginTransction()) {
                noteNotStored();
                return false;
            }
            const QSharedPointer<QStandardItemModel> batchModel = m_exam ? m_exam->examBatchModel() : nullptr;
            const QSharedPointer<QStandardItemModel> surfaceModel = m_exam ? m_exam->exameSurfaceModel() : nullptr;
            scanExamId = m_exam ? m_exam->scanExamId1() : QString();
            CStudentPaperStatusHelperV2 helper(engine(), paperIds, m_dao, db, scanExamId, m_batchNo, schema,
                                               surfaceModel, batchModel, true);
            OpContext ctx{db, &helper, paperIds};
            const bool changed = change(ctx);
            if (!changed) {
                helper.discard();
                scope.rollback();
                qWarning() << "BatchEngine:" << name << "was not stored (a database step failed)";
                noteNotStored();
                return false;
            }
            helper.flush();
            if (!helper.flushSucceeded()) {
                scope.rollback();
                qWarning() << "BatchEngine:" << name << "was not stored (the paper recount failed)";
                noteNotStored();
                return false;
            }
            // alsoInWorkspace is tested again so that the compiler sees no
            // workspace step where none is given.
            if (alsoInWorkspace && workspace) {
                const bool written = workspace->beginTransction()
                                     && alsoInWorkspace->write(workspace->database(), db) && workspace->commit();
                if (!written) {
                    workspace->rollback();
                    scope.rollback();
                    qWarning().noquote() << QStringLiteral("BatchEngine: %1 was not stored (%2 took no write)")
                                                .arg(QLatin1String(name), alsoInWorkspace->dao->name());
                    if (!alsoInWorkspace->notWritten.isEmpty())
                        setOperationError(alsoInWorkspace->notWritten);
                    noteNotStored();
                    return false;
                }
            }
            stored = scope.commit();
            if (!stored && alsoInWorkspace && workspace) {
                const bool undone = workspace->beginTransction()
                                    && alsoInWorkspace->undo(workspace->database()) && workspace->commit();
                // Left where it is, the next recount of the uploads drops
                // it: nothing in the exam goes with it.
                workspaceLeft = !undone;
                if (!undone)
                    qWarning().noquote()
                        << QStringLiteral("BatchEngine: %1 was not stored, and what it wrote into %2 stays there "
                                          "until the uploads count the exam again")
                               .arg(QLatin1String(name), alsoInWorkspace->dao->name());
            }
            withdrawn = helper.withdrawnPapers();
        }
        workspace.reset();
        if (!stored)
            noteNotStored();
        if (stored) {
            setOperationError(QString());
            noteWithdrawn(QVector<WithdrawnPaper>(withdrawn.begin(), withdrawn.end()));
        }
        // Papers whose submission the regrouping took back left their
        // commit: the uploads are counted again (and so is an exam whose
        // workspace part stayed without its changes).
        if ((stored && (recount || !withdrawn.empty())) || workspaceLeft) {
            const QSharedPointer<Engine> owner = engine();
            const QSharedPointer<UploadManager> uploads = owner ? owner->uploadManager() : nullptr;
            if (uploads) {
                UploadManager *target = uploads.data();
                QMetaObject::invokeMethod(target, [target, scanExamId] { target->recount(scanExamId); },
                                          Qt::QueuedConnection);
            }
        }
        return stored;
    } catch (const std::exception &e) {
        qCritical() << "BatchEngine:" << name << "failed:" << e.what();
    } catch (...) {
        qCritical() << "BatchEngine:" << name << "failed";
    }
    return false;
}

bool BatchEngine::delete_surface(int surface_id)
{
    return runPaperOperation("delete_surface", false, [&](OpContext &ctx) {
        std::unique_ptr<STUDENT_SURFACE> s;
        if (!m_dao->findOneSurfaceById(ctx.db, surface_id, s))
            return false;
        if (!s)
            return true;
        std::vector<STUDENT_SURFACE> sheet;
        if (!m_dao->findSurfacesByBatchSheetNo(ctx.db, m_batchNo, s->batch_sheet_no, sheet))
            return false;
        for (const STUDENT_SURFACE &side : sheet) {
            if (side.surface_status & kReleased)
                continue;
            ctx.helper->addChangedSurface(side.surface_id);
            if (!m_dao->updateSurfaceById(ctx.db, side.surface_id,
                                          (side.surface_status & kKeptOnRelease) | kDeleted))
                return false;
        }
        return true;
    });
}

// Takes the surfaces from their students and papers, keeping their marks
// and setting mark; false when the write failed.
template <class Ctx>
static bool releaseSurfaces(ExamDao &dao, Ctx &ctx, const std::vector<STUDENT_SURFACE> &surfaces, int mark)
{
    QList<QVariant> students, papers, statuses, ids;
    for (const STUDENT_SURFACE &s : surfaces) {
        students << nullText();
        papers << nullInt();
        statuses << ((s.surface_status & kKeptOnRelease) | mark);
        ids << s.surface_id;
        ctx.helper->addChangedSurface(s.surface_id);
    }
    return ids.isEmpty() || dao.updateSurfaces(ctx.db, students, papers, statuses, ids);
}

// The same for every surface of the papers; false when a read failed too.
template <class Ctx>
static bool releasePapers(ExamDao &dao, Ctx &ctx, const QVector<int> &paperIds, int mark)
{
    std::vector<STUDENT_SURFACE> all;
    for (int paperId : paperIds) {
        std::vector<STUDENT_SURFACE> surfaces;
        if (!dao.findSurfaceByPaperId(ctx.db, paperId, surfaces))
            return false;
        all.insert(all.end(), surfaces.begin(), surfaces.end());
    }
    return releaseSurfaces(dao, ctx, all, mark);
}

bool BatchEngine::delete_paper(int paper_id)
{
    return runPaperOperation("delete_paper", true,
                             [&](OpContext &ctx) { return releasePapers(*m_dao, ctx, {paper_id}, kReleased); });
}

bool BatchEngine::delete_papers(QVector<int> paper_ids)
{
    return runPaperOperation("delete_papers", true, [&](OpContext &ctx) {
        return releasePapers(*m_dao, ctx, paper_ids, kDeleted) && deleteBatchIfEmptied(ctx);
    });
}

bool BatchEngine::deleteBatchIfEmptied(OpContext &ctx)
{
    // A run that goes on brings more pages into it.
    if (m_running)
        return true;
    QSqlQuery q(ctx.db);
    if (!q.exec(QStringLiteral("select surface_id, local_path, surface_status from student_surface where batch_no=%1")
                    .arg(m_batchNo)))
        return false;
    QSet<QString> stored;
    // Pages of no paper (a blank sheet, a page taken from its paper): the
    // result page shows none of them, so they keep nothing in the batch.
    QList<QPair<int, int>> paperless;
    while (q.next()) {
        const int status = q.value(2).toInt();
        if ((status & (kDeleted | kReleased)) == 0)
            return true; // a page of a paper left in it
        stored.insert(QFileInfo(q.value(1).toString()).fileName());
        if ((status & kDeleted) == 0)
            paperless.append({q.value(0).toInt(), status});
    }
    if (stored.isEmpty())
        return true;
    // Nor is one that keeps images for a re-run, or may.
    const Kept kept = keptImagesOf(fullDir(), m_batchNo, nullptr);
    if (kept.isUnknown())
        return true;
    for (const QString &image : kept.images)
        if (!stored.contains(QFileInfo(image).fileName()))
            return true;
    // Every paper deleted: a delete of the batch, as "扫描错了，删除本批次"
    // does (its pages were deleted with their papers, and the pages of no
    // paper go with it as they go there), judged as such by every reader: it
    // holds nothing, and an import of its folder is a new one, never one
    // that goes on in it.
    for (const auto &page : qAsConst(paperless)) {
        ctx.helper->addChangedSurface(page.first);
        if (!m_dao->updateSurfaceById(ctx.db, page.first, (page.second & kKeptOnRelease) | kDeleted))
            return false;
    }
    return m_dao->updateBatchStatusById(ctx.db, m_batchNo, 4);
}

namespace {

// Whether giving these surfaces to the student (absent or not) would change
// anything of them: another student, another absent mark, a page of another
// subject confirmed, a released or deleted page taken in again.
bool assignmentChanges(const std::vector<STUDENT_SURFACE> &surfaces, const QString &examineeID, bool absent)
{
    return std::any_of(surfaces.begin(), surfaces.end(), [&](const STUDENT_SURFACE &s) {
        return s.student_id != examineeID || bool(s.surface_status & kAbsent) != absent ||
               (s.surface_status & (kSubject | kReleasedOrDeleted)) != 0;
    });
}

// The surfaces as update_paper gives them to the student under paperId.
template <class Ctx>
bool assignSurfaces(ExamDao &dao, Ctx &ctx, const std::vector<STUDENT_SURFACE> &surfaces, int paperId,
                    const QString &examineeID, bool absent)
{
    QList<QVariant> students, papers, statuses, uploads, ids;
    for (const STUDENT_SURFACE &s : surfaces) {
        students << examineeID;
        papers << paperId;
        statuses << ((s.surface_status & ~kClearedOnPaperAssign) | 0x1 | (absent ? kAbsent : 0));
        uploads << 0;
        ids << s.surface_id;
        ctx.helper->addChangedSurface(s.surface_id);
    }
    return ids.isEmpty() || dao.updateSurfaceById3(ctx.db, students, papers, statuses, uploads, ids);
}

} // namespace

bool BatchEngine::update_paper(int paper_id, QString examineeID, bool absent)
{
    // A save that changes nothing (the student a submitted paper has,
    // confirmed) changes nothing: its submission stays.
    if (m_dao) {
        std::vector<STUDENT_SURFACE> surfaces;
        PM_DB_HELPER(scope, m_dao);
        if (m_dao->findSurfacesByPaperId(scope.database(), paper_id, surfaces) && !surfaces.empty() &&
            !assignmentChanges(surfaces, examineeID, absent)) {
            setOperationError(QString());
            return true;
        }
    }
    return runPaperOperation("update_paper", true, [&](OpContext &ctx) {
        std::vector<STUDENT_SURFACE> surfaces;
        if (!m_dao->findSurfacesByPaperId(ctx.db, paper_id, surfaces))
            return false;
        return assignSurfaces(*m_dao, ctx, surfaces, paper_id, examineeID, absent);
    });
}

bool BatchEngine::submissionOf(const QSqlDatabase &db, int surface_id, std::vector<STUDENT_SURFACE> &together,
                               std::vector<STUDENT_SURFACE> &others, int &paperId)
{
    together.clear();
    others.clear();
    paperId = 0;
    std::unique_ptr<STUDENT_SURFACE> shown;
    if (!m_dao->findOneSurfaceById(db, surface_id, shown))
        return false;
    if (!shown || shown->paper_id <= 0)
        return true;
    paperId = shown->paper_id;
    std::vector<STUDENT_SURFACE> paper;
    if (!m_dao->findSurfacesByPaperId(db, paperId, paper))
        return false;
    std::vector<int> ids;
    for (const STUDENT_SURFACE &s : paper)
        ids.push_back(s.surface_id);
    std::vector<SURFACE_SUBMISSION> records;
    if (!m_dao->findSubmissions(db, ids, records))
        return false;
    std::map<int, std::pair<int, int>> recorded;
    for (const SURFACE_SUBMISSION &r : records)
        recorded[r.surface_id] = {r.commit_id, r.paper_id};
    // A page's submission: the one it is in (its commit, its paper), else the
    // one it was taken back from, else none known (an earlier version kept
    // none: its pages "submitted once" then go together).
    const auto submissionOfPage = [&](const STUDENT_SURFACE &s) -> std::pair<int, int> {
        if (s.commit_id > 0 && (s.surface_status & ExamDao::kCommitted))
            return {s.commit_id, s.paper_id};
        const auto r = recorded.find(s.surface_id);
        return r == recorded.end() ? std::pair<int, int>{0, 0} : r->second;
    };
    std::pair<int, int> mine{0, 0};
    for (const STUDENT_SURFACE &s : paper)
        if (s.surface_id == surface_id)
            mine = submissionOfPage(s);
    for (const STUDENT_SURFACE &s : paper) {
        if (s.surface_status & kReleasedOrDeleted)
            continue;
        const bool sameSubmission = s.surface_id == surface_id ||
                                    ((s.surface_status & kSubmittedOnce) && submissionOfPage(s) == mine);
        (sameSubmission ? together : others).push_back(s);
    }
    return true;
}

template <class Fn>
bool BatchEngine::runSubmissionOperation(const char *name, int surface_id, Fn &&change)
{
    return runPaperOperation(name, true, [&](OpContext &ctx) {
        std::vector<STUDENT_SURFACE> together, others;
        int paperId = 0;
        if (!submissionOf(ctx.db, surface_id, together, others, paperId))
            return false;
        return together.empty() || change(ctx, together, paperId, !others.empty());
    });
}

bool BatchEngine::update_submission(int surface_id, QString examineeID, bool absent)
{
    if (m_dao) {
        std::vector<STUDENT_SURFACE> together, others;
        int paperId = 0;
        PM_DB_HELPER(scope, m_dao);
        if (submissionOf(scope.database(), surface_id, together, others, paperId) &&
            (paperId <= 0 || !assignmentChanges(together, examineeID, absent))) {
            setOperationError(QString());
            return true;
        }
    }
    return runSubmissionOperation("update_submission", surface_id, [&](OpContext &ctx,
                                                                      const std::vector<STUDENT_SURFACE> &together,
                                                                      int paperId, bool othersStay) {
        // The rest of the paper stays as it is, under its paper id; the
        // submission goes under a paper of its own.
        int target = paperId;
        if (othersStay) {
            target = ctx.paperIds ? ctx.paperIds->next() : -1;
            if (target <= 0)
                return false;
        }
        return assignSurfaces(*m_dao, ctx, together, target, examineeID, absent);
    });
}

bool BatchEngine::delete_submission(int surface_id)
{
    return runSubmissionOperation("delete_submission", surface_id,
                                  [&](OpContext &ctx, const std::vector<STUDENT_SURFACE> &together, int, bool) {
                                      return releaseSurfaces(*m_dao, ctx, together, kReleased);
                                  });
}


bool BatchEngine::update_surface(int surface_id, QString examineeID, bool absent)
{
    return update_surface(surface_id, examineeID, absent, true);
}

bool BatchEngine::update_surface2(int surface_id, QString examineeID)
{
    return update_surface(surface_id, examineeID, false, false);
}

bool BatchEngine::update_surface(int surface_id, QString examineeID, bool absent, bool update_absent)
{
    return runPaperOperation("update_surface", false, [&](OpContext &ctx) {
        std::unique_ptr<STUDENT_SURFACE> s;
        if (!m_dao->findOneSurfaceById(ctx.db, surface_id, s))
            return false;
        if (!s)
            return true;
        const auto assigned = [&](int status) {
            return (status & ~kClearedOnAssign) | kSetByHand | (update_absent && absent ? kAbsent : 0);
        };

        // A: a surface of nobody, or of this very student: its whole sheet
        // goes to the student under the paper it has.
        if (!(s->surface_status & kStudentKind) || s->student_id == examineeID) {
            std::vector<STUDENT_SURFACE> sheet;
            if (!m_dao->findSurfacesByBatchSheetNo(ctx.db, m_batchNo, s->batch_sheet_no, sheet))
                return false;
            for (const STUDENT_SURFACE &side : sheet) {
                if (side.surface_status & kReleasedOrDeleted)
                    continue;
                ctx.helper->addChangedSurface(side.surface_id);
                if (!m_dao->updateSurfaceById2(ctx.db, side.surface_id, examineeID, s->paper_id, 0,
                                               assigned(side.surface_status)))
                    return false;
            }
            return true;
        }

        // B: a surface of another student's paper. Its sheet moves, and with
        // an identifying page on it the sheets that follow up to the next
        // sheet with one; the rest of the paper stays.
        std::vector<STUDENT_SURFACE> all;
        if (!m_dao->findSurfacesByPaperId(ctx.db, s->paper_id, all))
            return false;
        std::vector<STUDENT_SURFACE> paper;
        for (const STUDENT_SURFACE &x : all)
            if (!(x.surface_status & kReleasedOrDeleted))
                paper.push_back(x);
        const int sheetNo = s->batch_sheet_no;
        bool sameSheetId = false, otherSheetId = false;
        int nextIdSheet = -1;
        for (const STUDENT_SURFACE &x : paper) {
            if (!(x.surface_status & kIdentifyingPage))
                continue;
            if (x.batch_sheet_no == sheetNo)
                sameSheetId = true;
            else
                otherSheetId = true;
            if (x.batch_sheet_no > sheetNo && nextIdSheet < 0)
                nextIdSheet = x.batch_sheet_no;
        }
        std::vector<STUDENT_SURFACE> moving, staying;
        for (const STUDENT_SURFACE &x : paper) {
            const bool moves =
                (x.batch_sheet_no == sheetNo && !sameSheetId) ||
                (sameSheetId && (!otherSheetId || (x.batch_sheet_no >= sheetNo &&
                                                   (nextIdSheet < 0 || x.batch_sheet_no < nextIdSheet))));
            (moves ? moving : staying).push_back(x);
        }
        if (!moving.empty()) {
            int paperId = moving.front().paper_id;
            if (!staying.empty()) {
                paperId = ctx.paperIds ? ctx.paperIds->next() : -1;
                if (paperId <= 0)
                    return false; // no paper id: the moving sheets would share the old paper
            }
            for (const STUDENT_SURFACE &x : moving) {
                ctx.helper->addChangedSurface(x.surface_id);
                const int status = x.batch_sheet_no == sheetNo ? assigned(x.surface_status) : x.surface_status;
                if (!m_dao->updateSurfaceById2(ctx.db, x.surface_id, examineeID, paperId, 0, status))
                    return false;
            }
        }
        if (!staying.empty()) {
            const int paperId = staying.front().paper_id;
            for (const STUDENT_SURFACE &x : staying) {
                ctx.helper->addChangedSurface(x.surface_id);
                if (!m_dao->updateSurfaceById2(ctx.db, x.surface_id, x.student_id, paperId, 0, x.surface_status))
                    return false;
            }
        }
        return true;
    });
}

bool BatchEngine::submit_papers(QVector<int> paper_ids) { return submitPapers(paper_ids) >= 0; }

int BatchEngine::submitPapers(const QVector<int> &paper_ids, QVector<int> *heldBack)
{
    if (heldBack)
        heldBack->clear();
    if (paper_ids.isEmpty())
        return 0;
    const int commitId = m_exam ? m_exam->nextCommitId() : -1;
    if (commitId < 10001) {
        qWarning() << "BatchEngine: no commit id; papers of batch" << m_batchNo << "not submitted";
        return -1;
    }
    // The submitted papers' upload tasks are stored with them, or neither:
    // submitted papers without a task would be uploaded by nothing (until
    // the next start made it), and a task whose papers were not submitted
    // has nothing to send.
    WorkspaceWrite tasks;
    QList<QVariant> made;
    const QSharedPointer<Engine> owner = engine();
    if (owner && owner->isEnabled() && m_exam) {
        tasks.dao = owner->engineDao();
        const QString scanExamId = m_exam->scanExamId1();
        tasks.write = [&made, &tasks, this, scanExamId, commitId](const QSqlDatabase &workspace,
                                                                  const QSqlDatabase &exam) {
            made.clear();
            return UploadManager::makeTasksOfCommit(*tasks.dao, workspace, *m_dao, exam, scanExamId, commitId, &made);
        };
        tasks.undo = [&made, &tasks](const QSqlDatabase &workspace) {
            return made.isEmpty() || tasks.dao->deleteUploadTask(workspace, made);
        };
        tasks.notWritten = QStringLiteral("本批次的试卷没有提交：上传任务没有保存，请稍后再试");
    }
    int submitted = 0;
    QVector<int> held;
    const bool stored = runPaperOperation("submit_papers", true, [&](OpContext &ctx) {
        submitted = 0;
        held.clear();
        for (int from = 0; from < paper_ids.size(); from += kSubmitChunk) {
            const std::vector<int> chunk(paper_ids.begin() + from,
                                         paper_ids.begin() + std::min(from + kSubmitChunk, paper_ids.size()));
            std::vector<STUDENT_SURFACE> surfaces;
            if (!m_dao->findSurfaceByPaperId2(ctx.db, chunk, surfaces))
                return false;
            // The bits as they are now decide, not as the caller saw them: a
            // paper that became an exception (a duplicate found meanwhile in
            // another batch), is still incomplete or was submitted already is
            // held back.
            std::set<int> blocked;
            for (const STUDENT_SURFACE &s : surfaces)
                if (s.surface_status & (EXCEPTION_MASK | PAPER_HIDE_UNCOUNT | PAPER_COMMIT))
                    blocked.insert(s.paper_id);
            QList<QVariant> commits, statuses, ids;
            std::set<int> committed;
            for (const STUDENT_SURFACE &s : surfaces) {
                if (blocked.count(s.paper_id))
                    continue;
                commits << commitId;
                statuses << (s.surface_status | kSubmitted);
                ids << s.surface_id;
                committed.insert(s.paper_id);
            }
            for (int id : chunk)
                if (!committed.count(id))
                    held << id;
            submitted += int(committed.size());
            if (!ids.isEmpty() && !m_dao->updateSurfacesByIds(ctx.db, commits, statuses, ids))
                return false;
        }
        return submitted == 0 || updateBatchStatus(3);
    }, tasks.dao ? &tasks : nullptr);
    if (!held.isEmpty()) {
        QStringList names;
        for (int id : held)
            names << QString::number(id);
        qWarning().noquote() << QStringLiteral("BatchEngine: papers of batch %1 not submitted (an exception, incomplete, "
                                               "already submitted or gone): %2")
                                    .arg(m_batchNo)
                                    .arg(names.join(QLatin1Char(',')));
    }
    if (heldBack)
        *heldBack = held;
    return stored ? submitted : -1;
}

// ---- re-recognition ----

namespace {

void fillRequest(ParseRequest &r, const STUDENT_SURFACE &s, const QString &outDir)
{
    r.imagePath = s.local_path;
    r.surfaceId = s.surface_id;
    r.batchNo = s.batch_no;
    r.batchSheetNo = s.batch_sheet_no;
    r.batchSurfaceNo = s.batch_surface_no;
    r.surfaceStem = outDir;
}

QSharedPointer<SurfaceData> surfaceFor(const STUDENT_SURFACE &s, QSharedPointer<ParseRequest> request)
{
    auto data = QSharedPointer<SurfaceData>::create();
    data->localPath = s.local_path;
    data->relativePath = s.remote_path;
    data->paperId = s.paper_id;
    data->request = std::move(request);
    return data;
}

} // namespace

bool BatchEngine::reCon(int surface_id, int surfaceNum, const QVector<QPair<QPoint, QPoint>> &points)
{
    setOperationError(QString());
    try {
        if (!m_dao || !m_exam)
            return false;
        PM_DB_HELPER(scope, m_dao);
        std::unique_ptr<STUDENT_SURFACE> s;
        if (!m_dao->findOneSurfaceById(scope.database(), surface_id, s) || !s)
            return false;
        auto request = QSharedPointer<MarkerParseRequest>::create();
        fillRequest(*request, *s, filePath(QString::number(surface_id)));
        for (const auto &pair : points) {
            request->templatePoints << pair.first;
            request->imagePoints << pair.second;
        }
        request->surfaceNum = surfaceNum;
        QSharedPointer<SurfaceData> data = surfaceFor(*s, request);
        const QSharedPointer<ParserFactory> factory = m_exam->getParserFactory();
        const QSharedPointer<IParser> parser = factory ? factory->create() : nullptr;
        if (!parser || !parser->parseWithMarkers(request, &data->outcome))
            return false;
        data->state = SurfaceData::Parsed;
        const QSharedPointer<IResultHandler> handler = getResultHandler();
        if (!handler)
            return false;
        handler->handleReparsed(data);
        noteWithdrawn(data->withdrawn);
        return storedReading(*data);
    } catch (const std::exception &e) {
        qCritical() << "BatchEngine: re-recognition of surface" << surface_id << "failed:" << e.what();
    } catch (...) {
        qCritical() << "BatchEngine: re-recognition of surface" << surface_id << "failed";
    }
    return false;
}

bool BatchEngine::storedReading(const SurfaceData &data)
{
    if (data.state == SurfaceData::Stored)
        return true;
    // Read, but the reading was not stored (a full disk names itself): no
    // success is told.
    setOperationError(QStringLiteral("识别结果没有保存，请稍后再试"));
    noteNotStored();
    return false;
}

bool BatchEngine::reCon(int surface_id, QString examineeID, int surfaceNum)
{
    setOperationError(QString());
    try {
        if (!m_dao || !m_exam)
            return false;
        std::unique_ptr<STUDENT_SURFACE> s;
        {
            PM_DB_HELPER(scope, m_dao);
            if (!m_dao->findOneSurfaceById(scope.database(), surface_id, s) || !s)
                return false;
        }
        auto request = QSharedPointer<SurfaceParseRequest>::create();
        fillRequest(*request, *s, filePath(QString::number(surface_id)));
        request->surfaceNum = surfaceNum;
        QSharedPointer<SurfaceData> data = surfaceFor(*s, request);
        data->examNumber = examineeID;
        const QSharedPointer<ParserFactory> factory = m_exam->getParserFactory();
        const QSharedPointer<IParser> parser = factory ? factory->create() : nullptr;
        if (!parser || !parser->parseWithSurface(request, &data->outcome))
            return false;
        data->state = SurfaceData::Parsed;
        const QSharedPointer<IResultHandler> handler = getResultHandler();
        if (!handler)
            return false;
        if (!update_surface(surface_id, examineeID, false, false))
            return false;
        handler->handleReparsed(data);
        noteWithdrawn(data->withdrawn);
        return storedReading(*data);
    } catch (const std::exception &e) {
        qCritical() << "BatchEngine: re-recognition of surface" << surface_id << "failed:" << e.what();
    } catch (...) {
        qCritical() << "BatchEngine: re-recognition of surface" << surface_id << "failed";
    }
    return false;
}

} // namespace pm
