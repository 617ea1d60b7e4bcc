#include "result/ResultTotals.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <map>
#include <set>

namespace pm {

namespace {

// The duplicate rule over the surfaces that carry the flag now and the
// surfaces of the students concerned; writes the differences.
bool applyDuplicateRule(const QSharedPointer<ExamDao> &dao, const QSqlDatabase &db,
                        const std::vector<STUDENT_SURFACE> &flagged, const std::vector<STUDENT_SURFACE> &candidates,
                        std::vector<int> &changed)
{
    // A student with a submitted paper conflicts with every other paper of
    // theirs, and a student with more than one paper not yet submitted, in
    // one batch or in several, conflicts with each of them (so that neither
    // can be submitted before one is resolved); a paper holding one page
    // number twice conflicts too. Paper ids are unique within the exam.
    std::set<QString> submitted;
    // student -> paper id -> surfaces in query order
    std::map<QString, std::map<int, std::vector<const STUDENT_SURFACE *>>> groups;
    for (const STUDENT_SURFACE &s : candidates) {
        if (s.surface_status & ExamDao::kCommitted)
            submitted.insert(s.student_id);
        else
            groups[s.student_id][s.paper_id].push_back(&s);
    }
    std::map<int, int> wanted; // surface id -> status with the flag
    for (const auto &group : groups) {
        const bool groupConflict = submitted.count(group.first) || group.second.size() > 1;
        for (const auto &paper : group.second) {
            bool conflict = groupConflict;
            const auto &surfaces = paper.second;
            for (size_t i = 0; i < surfaces.size() && !conflict; ++i) {
                if (surfaces[i]->surface_num < 1)
                    continue;
                for (size_t j = i + 1; j < surfaces.size(); ++j)
                    if (surfaces[j]->surface_num == surfaces[i]->surface_num) {
                        conflict = true;
                        break;
                    }
            }
            if (conflict)
                for (const STUDENT_SURFACE *s : surfaces)
                    wanted[s->surface_id] = s->surface_status | ExamDao::kDuplicate;
        }
    }

    std::map<int, int> newStatus;
    std::set<int> flaggedNow;
    for (const STUDENT_SURFACE &s : flagged) {
        flaggedNow.insert(s.surface_id);
        if (!wanted.count(s.surface_id))
            newStatus[s.surface_id] = s.surface_status & ~ExamDao::kDuplicate;
    }
    for (const STUDENT_SURFACE &s : candidates)
        if (!(s.surface_status & ExamDao::kDuplicate) && !flaggedNow.count(s.surface_id) &&
            wanted.count(s.surface_id))
            newStatus[s.surface_id] = wanted[s.surface_id];
    if (newStatus.empty())
        return true;
    QList<QVariant> statuses, ids;
    for (const auto &entry : newStatus) {
        ids.append(entry.first);
        statuses.append(entry.second);
    }
    if (!dao->updateSurfaceStatus(db, statuses, ids))
        return false;
    for (const auto &entry : newStatus)
        changed.push_back(entry.first);
    return true;
}


} // namespace

bool updateDuplicateFlags(QSharedPointer<ExamDao> dao, const QSqlDatabase &db, std::vector<int> &changed)
{
    if (!dao)
        return false;
    std::vector<STUDENT_SURFACE> flagged, candidates;
    dao->findSurfaceConflict(db, flagged);
    const bool ok = dao->findSurfaceConflictStill(db, candidates);
    return applyDuplicateRule(dao, db, flagged, candidates, changed) && ok;
}

bool updateDuplicateFlagsOfStudents(QSharedPointer<ExamDao> dao, const QSqlDatabase &db,
                                    const QStringList &students, std::vector<int> &changed)
{
    if (!dao)
        return false;
    // Every surface of the students, read through the student index.
    std::map<QString, std::vector<STUDENT_SURFACE>> byStudent;
    bool ok = true;
    for (int from = 0; from < students.size(); from += ExamDao::kIdChunk) {
        const QStringList chunk = students.mid(from, ExamDao::kIdChunk);
        QStringList marks;
        for (int i = 0; i < chunk.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery q(db);
        q.prepare(QStringLiteral("select surface_id,surface_status,batch_no,student_id,paper_id,surface_num from "
                                 "student_surface where student_id in(") +
                  marks.join(QLatin1Char(',')) + QLatin1Char(')'));
        for (const QString &s : chunk)
            q.addBindValue(s);
        if (!q.exec()) {
            ok = false;
            continue;
        }
        while (q.next()) {
            STUDENT_SURFACE s;
            s.surface_id = q.value(0).toInt();
            s.surface_status = q.value(1).toInt();
            s.batch_no = q.value(2).toInt();
            s.student_id = q.value(3).toString();
            s.paper_id = q.value(4).toInt();
            s.surface_num = q.value(5).toInt();
            byStudent[s.student_id].push_back(s);
        }
    }
    // The students the exam-wide query would pick: more than one paper, or
    // one page number twice, among their surfaces that belong to them.
    std::vector<STUDENT_SURFACE> flagged, candidates;
    for (const auto &entry : byStudent) {
        if (entry.first.isEmpty())
            continue;
        std::set<int> papers;
        std::map<int, int> pages;
        bool concerned = false;
        for (const STUDENT_SURFACE &s : entry.second) {
            if (!(s.surface_status & ExamDao::kStudentMask))
                continue;
            if (s.surface_status & ExamDao::kDuplicate)
                flagged.push_back(s);
            if (s.paper_id != 0) // NULL counts as no paper
                papers.insert(s.paper_id);
            if (++pages[s.surface_num] > 1)
                concerned = true;
        }
        if (concerned || papers.size() > 1)
            candidates.insert(candidates.end(), entry.second.begin(), entry.second.end());
    }
    return applyDuplicateRule(dao, db, flagged, candidates, changed) && ok;
}

void ensureResultIndexes(const QSharedPointer<ExamDao> &dao, const QSqlDatabase &db)
{
    // Looked up every time (a read of the schema is cheap), since a
    // transaction that made them may have been rolled back since.
    if (!dao)
        return;
    static const char *const kIndexes[][2] = {
        {"student_surface_batch_no", "create index if not exists student_surface_batch_no on student_surface(batch_no)"},
        {"student_surface_student_id",
         "create index if not exists student_surface_student_id on student_surface(student_id)"},
        {"student_surface_status_paper",
         "create index if not exists student_surface_status_paper on student_surface(surface_status, paper_id)"}};
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("select count(*) from sqlite_master where type='index' and name in "
                              "('student_surface_batch_no','student_surface_student_id','student_surface_status_paper')")) &&
        q.next() && q.value(0).toInt() == 3)
        return;
    for (const auto &index : kIndexes)
        if (!q.exec(QString::fromLatin1(index[1])))
            qWarning() << "index not made:" << index[0];
}

bool updateBatchTotals(QSharedPointer<ExamDao> dao, const QSqlDatabase &db, const std::set<int> &batchNos)
{
    if (!dao)
        return false;
    QList<QVariant> totals, commits, exceptions, ids;
    for (int batch : batchNos) {
        int total = 0, commit = 0, exception = 0;
        if (!dao->countBatchTotalInfo(db, batch, total, commit, exception))
            return false;
        totals.append(total);
        commits.append(commit);
        exceptions.append(exception);
        ids.append(batch);
    }
    if (ids.isEmpty())
        return true;
    return dao->updateBatchTotalInfo(db, totals, commits, exceptions, ids);
}

namespace {

// Has the workspace engine store the exam's counts later, on its own thread:
// they are counted here under the exam lock, and the workspace database is
// never waited for with an exam lock held. The engine stores what still
// waits when it is released, so a program closed right after a change does
// not leave the counts of before it. Counted inside a transaction, they are
// handed on once it is committed, and never when it is not: a change that
// was not stored leaves the counts of what is.
void postExamTotals(const QSharedPointer<Engine> &engine, const QString &scanExamId, int total, int commit,
                    int exception, const QSqlDatabase &db)
{
    if (!engine)
        return;
    const QWeakPointer<Engine> weak = engine;
    DBHelper::afterCommit(db, [weak, scanExamId, total, commit, exception] {
        if (const QSharedPointer<Engine> owner = weak.toStrongRef())
            owner->updateScanExamCount(scanExamId, total, commit, exception);
    });
}

} // namespace

bool updateExamTotals(QSharedPointer<ExamDao> dao, QSharedPointer<Engine> engine, const QString &scanExamId,
                      const QSqlDatabase &db)
{
    if (!dao)
        return false;
    int total = 0, commit = 0, exception = 0;
    if (!dao->countExamTotalInfo(db, total, commit, exception))
        return false;
    postExamTotals(engine, scanExamId, total, commit, exception, db);
    return true;
}

bool updateExamTotalsFromBatches(QSharedPointer<ExamDao> dao, QSharedPointer<Engine> engine,
                                 const QString &scanExamId, const QSqlDatabase &db)
{
    if (!dao)
        return false;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select sum(total_count), sum(commit_count), sum(exception_count) from batch")) ||
        !q.next()) {
        qCritical().noquote() << q.lastError().text();
        return false;
    }
    postExamTotals(engine, scanExamId, q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(), db);
    return true;
}

} // namespace pm
