// Test helper: writes batches of surfaces with their results into an exam
// database, one transaction per batch, until it is killed. Reports "mid N"
// in the middle of transaction N and "commit N" once N is committed.
#include "db/DBHelper.h"
#include "db/ExamDao.h"

#include <QCoreApplication>
#include <QSharedPointer>

#include <cstdio>

// Opens the exam database named by the first argument, creating it if needed, and then loops
// without end, storing one batch of generated rows per turn in a single transaction. Numbering
// goes on from the highest batch id already stored, so a writer started again on the same database
// adds to it. It returns by itself only on missing arguments or when a database call fails.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s exam.db rows-per-transaction\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int rows = std::atoi(argv[2]);
    auto dao = QSharedPointer<pm::ExamDao>::create();
    if (!dao->open(path)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    int batch = 0;
    {
        PM_DB_HELPER(h, dao);
        if (!dao->findMaxBatchId(h.database(), batch))
            return 1;
    }
    const QString result = QString(2000, QLatin1Char('r'));
    for (;;) {
        ++batch;
        PM_DB_HELPER(h, dao);
        const QSqlDatabase db = h.database();
        if (!h.beginTransction())
            return 1;
        QVector<QList<QVariant>> surfaces(16);
        QVector<QList<QVariant>> results(7);
        for (int i = 0; i < rows; ++i) {
            // Ids of different batches don't meet as long as every start uses the same row count:
            // with 150 rows, batch 1 takes 150 to 299 and batch 2 takes 300 to 449.
            const int id = batch * rows + i;
            const QList<QVariant> row = {id, batch, i, i, 1, QVariant(), "l", "r", "S", id, 1, result, 0, 0, "v", 1};
            for (int c = 0; c < 16; ++c)
                surfaces[c] << row[c];
            const QList<QVariant> res = {id, "obj", "q", "A", "B", result, 0};
            for (int c = 0; c < 7; ++c)
                results[c] << res[c];
        }
        if (!dao->insertStudentSurface(db, surfaces))
            return 1;
        std::printf("mid %d\n", batch);
        // Output into a pipe is buffered, so without the flush the reader would learn of this
        // point too late to kill here, with the surfaces written but not their results or the
        // batch row.
        std::fflush(stdout);
        if (!dao->insertStudentSurfaceResult(db, results) || !dao->insertBatch(db, batch, rows, 0, 0, "w"))
            return 1;
        if (!h.commit())
            return 1;
        std::printf("commit %d\n", batch);
        std::fflush(stdout);
    }
}
