#pragma once

#include "PellmorExport.h"

#include <QSharedPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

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

// The same rule for the surfaces of the given students only: what a flush
// of one batch needs, since a student's flags depend on that student's
// surfaces alone.
PELLMOR_EXPORT bool updateDuplicateFlagsOfStudents(QSharedPointer<ExamDao> dao, const QSqlDatabase &db,
                                                   const QStringList &students, std::vector<int> &changed);

// Indexes the result queries need on an exam database (made when missing;
// the stored rows are not changed).
PELLMOR_EXPORT void ensureResultIndexes(const QSharedPointer<ExamDao> &dao, const QSqlDatabase &db);

// Counts each batch's papers and stores the counts in its batch row.
PELLMOR_EXPORT bool updateBatchTotals(QSharedPointer<ExamDao> dao, const QSqlDatabase &db,
                                      const std::set<int> &batchNos);

// Counts the exam's papers and has the workspace engine store them in the
// exam's scanexam row later, on the engine's own thread (or at its release,
// whichever comes first). Counted inside a transaction, they are handed to
// the engine once it is committed, and dropped when it is not. False when
// the count failed.
PELLMOR_EXPORT bool updateExamTotals(QSharedPointer<ExamDao> dao, QSharedPointer<Engine> engine,
                                     const QString &scanExamId, const QSqlDatabase &db);

// The same counts as the sum of the batch rows' counts. A paper never spans
// two batches (its surfaces are regrouped within their batch), so when every
// batch changed has just been recounted this equals the exam-wide count,
// without reading every surface of the exam.
PELLMOR_EXPORT bool updateExamTotalsFromBatches(QSharedPointer<ExamDao> dao, QSharedPointer<Engine> engine,
                                                const QString &scanExamId, const QSqlDatabase &db);

} // namespace pm
