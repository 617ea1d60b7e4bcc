#pragma once

#include "PellmorExport.h"

#include <QSharedPointer>
#include <QSqlDatabase>
#include <QString>

#include <set>
#include <vector>

namespace pm {

class Engine;
class ExamDao;

// Recomputes the duplicate bit 0x1000 of the exam's surfaces: set where a
// student has more than one paper (or one page twice), cleared where that
// conflict has gone. Appends the id of every surface whose status changed.
// Runs on the caller's connection, inside the caller's transaction.
PELLMOR_EXPORT bool updateDuplicateFlags(QSharedPointer<ExamDao> dao, const QSqlDatabase &db,
                                         std::vector<int> &changed);

// Counts each batch's papers and stores the counts in its batch row.
PELLMOR_EXPORT bool updateBatchTotals(QSharedPointer<ExamDao> dao, const QSqlDatabase &db,
                                      const std::set<int> &batchNos);

// Counts the exam's papers and has the workspace engine store them in the
// exam's scanexam row later, on the engine's own thread. False when the count
// failed.
PELLMOR_EXPORT bool updateExamTotals(QSharedPointer<ExamDao> dao, QSharedPointer<Engine> engine,
                                     const QString &scanExamId, const QSqlDatabase &db);

} // namespace pm
