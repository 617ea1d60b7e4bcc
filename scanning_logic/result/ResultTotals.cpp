#include "result/ResultTotals.h"

#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"

#include <QMetaObject>

#include <map>
#include <set>
#include <utility>

namespace pm {

bool updateDuplicateFlags(QSharedPointer<ExamDao> dao, const QSqlDatabase &db, std::vector<int> &changed)
{
    if (!dao)
        return false;
    std::vector<STUDENT_SURFACE> flagged, candidates;
    dao->findSurfaceConflict(db, flagged);
    const bool ok = dao->findSurfaceConflictStill(db, candidates);

    // A student with a submitted paper conflicts with every other paper of
    // theirs; otherwise papers conflict inside one batch (more than one paper
    // of the student there), or a paper holds one page number twice.
    std::set<QString> submitted;
    // (student, batch) -> paper id -> surfaces in query order
    std::map<std::pair<QString, int>, std::map<int, std::vector<const STUDENT_SURFACE *>>> groups;
    for (const STUDENT_SURFACE &s : candidates) {
        if (s.surface_status & ExamDao::kCommitted)
            submitted.insert(s.student_id);
        else
            groups[{s.student_id, s.batch_no}][s.paper_id].push_back(&s);
    }
    std::map<int, int> wanted; // surface id -> status with the flag
    for (const auto &group : groups) {
        const bool groupConflict = submitted.count(group.first.first) || group.second.size() > 1;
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
        return ok;
    QList<QVariant> statuses, ids;
    for (const auto &entry : newStatus) {
        ids.append(entry.first);
        statuses.append(entry.second);
    }
    if (!dao->updateSurfaceStatus(db, statuses, ids))
        return false;
    for (const auto &entry : newStatus)
        changed.push_back(entry.first);
    return ok;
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

bool updateExamTotals(QSharedPointer<ExamDao> dao, QSharedPointer<Engine> engine, const QString &scanExamId,
                      const QSqlDatabase &db)
{
    if (!dao)
        return false;
    int total = 0, commit = 0, exception = 0;
    if (!dao->countExamTotalInfo(db, total, commit, exception))
        return false;
    if (!engine)
        return true;
    // Written by the workspace engine's thread, never under the exam lock held here.
    QWeakPointer<Engine> weak = engine;
    QMetaObject::invokeMethod(
        engine.data(),
        [weak, scanExamId, total, commit, exception] {
            const QSharedPointer<Engine> e = weak.toStrongRef();
            if (!e || !e->engineDao())
                return;
            PM_DB_HELPER(helper, e->engineDao());
            helper.beginTransction();
            e->engineDao()->updateScanExamCountById(helper.database(), total, commit, exception, scanExamId);
            helper.commit();
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace pm
