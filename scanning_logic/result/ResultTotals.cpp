#include "result/ResultTotals.h"

#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"

#include <QMetaObject>

#include <map>

namespace pm {

bool updateDuplicateFlags(QSharedPointer<ExamDao> dao, const QSqlDatabase &db, std::vector<int> &changed)
{
    if (!dao)
        return false;
    std::vector<STUDENT_SURFACE> flagged, conflicting;
    if (!dao->findSurfaceConflict(db, flagged) || !dao->findSurfaceConflictStill(db, conflicting))
        return false;
    std::map<int, int> newStatus; // surface id -> status
    std::set<int> still;
    for (const STUDENT_SURFACE &s : conflicting) {
        still.insert(s.surface_id);
        if (!(s.surface_status & ExamDao::kDuplicate))
            newStatus[s.surface_id] = s.surface_status | ExamDao::kDuplicate;
    }
    for (const STUDENT_SURFACE &s : flagged)
        if (!still.count(s.surface_id))
            newStatus[s.surface_id] = s.surface_status & ~ExamDao::kDuplicate;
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
