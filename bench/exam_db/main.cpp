// Exam database benchmark: inserts surfaces with their recognised items the
// way the result handler stores them (one transaction per batch of sheets,
// column-wise batch writes), then times the exam-wide and batch counts at
// growing sizes.
//
//   bench_exam_db [surfaces-per-transaction=100] [results-per-surface=5]
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "ToolArguments.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Must be at least 1: insertRange steps its start id by this value, and a step of 0 would never
// end the loop.
int g_perTx = 100;
// With 0, the seven result columns stay empty and a surface counts as one row.
int g_results = 5;

// Running totals that insertRange adds to, so one object can span several calls. Time spent
// between the calls is not in ns.
struct Inserted
{
    qint64 surfaces = 0;
    qint64 rows = 0;
    qint64 ns = 0;
};

// Surfaces [from, to) in transactions of g_perTx, each with g_results items.
bool insertRange(const QSharedPointer<pm::ExamDao> &dao, int from, int to, Inserted &stats)
{
    const QString json = QString(600, QLatin1Char('j'));
    QElapsedTimer timer;
    timer.start();
    // The last transaction of a range may be shorter: ids 1 to 1000 at 300 per transaction give
    // 300, 300, 300 and 100.
    for (int start = from; start < to; start += g_perTx) {
        const int end = std::min(to, start + g_perTx);
        // The outer index is the column, not the row. Every column must receive one value per
        // surface, or the values at one position would no longer belong to the same row.
        QVector<QList<QVariant>> surfaces(16);
        QVector<QList<QVariant>> results(7);
        for (int id = start; id < end; ++id) {
            const int batch = 1 + id / 1000;
            // Two neighbouring ids share a paper: 2 and 3 are sides 1 and 2 of paper 1. Id 1 has
            // paper 0 to itself.
            const int paper = id / 2;
            // A mix of statuses: committed, exception, hidden, deleted, plain.
            static const int statuses[] = {0x1, 0x1 | 0x100000, 0x4 | 0x1000, 0x2, 0x1 | 0x400000, 0x100, 0x4 | 0x8000};
            // Picked by paper rather than by id, so both surfaces of a paper carry the same
            // status. Paper 8 takes entry 1, 0x100001.
            const int status = statuses[paper % 7];
            // The sixth value is the batch number only for statuses with bit 0x100000, and a null
            // QVariant for the others. Its order must match the sixteen columns the DAO writes.
            const QList<QVariant> row = {id, batch, id, id % 1000, 1 + id % 2, (status & 0x100000) ? QVariant(batch) : QVariant(),
                                         QStringLiteral("local/%1.png").arg(id), QStringLiteral("e/s/%1.norvel.png").arg(id),
                                         QStringLiteral("S%1").arg(paper % 5000), paper, status, json, 0, 0,
                                         QStringLiteral("v1"), 1};
            for (int c = 0; c < 16; ++c)
                surfaces[c] << row[c];
            for (int r = 0; r < g_results; ++r) {
                const QList<QVariant> item = {id, QStringLiteral("obj"), QString::number(r + 1), QStringLiteral("A"),
                                              QVariant(), QString(), 0};
                for (int c = 0; c < 7; ++c)
                    results[c] << item[c];
            }
        }
        PM_DB_HELPER(helper, dao);
        const QSqlDatabase db = helper.database();
        // The chain stops at the first failure, so commit runs only once both inserts have
        // succeeded. Transactions committed earlier in the range stay counted in stats, but the
        // time of a failed range is not added.
        if (!helper.beginTransction() || !dao->insertStudentSurface(db, surfaces)
            || !dao->insertStudentSurfaceResult(db, results) || !helper.commit())
            return false;
        stats.surfaces += end - start;
        // One row for the surface plus one for each result: 100 surfaces with 5 results make 600
        // rows.
        stats.rows += (end - start) * (1 + g_results);
    }
    // Covers building the rows in memory as well as writing them, for all transactions of the
    // range.
    stats.ns += timer.nsecsElapsed();
    return true;
}

// Median time (ms) of repeated calls.
template <typename F>
double medianMs(F &&call, int repeats)
{
    // Wall time, so waiting for the disk counts too. Needs at least one repeat, since the middle
    // element is read without a check; 7 repeats give the fourth smallest time.
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer t;
        t.start();
        call();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The size is only printed as a label and must match what has been inserted so far. The printed
// counts are those left by the last of the seven calls.
void reportCounts(const QSharedPointer<pm::ExamDao> &dao, int size)
{
    int total = 0, commit = 0, exception = 0;
    PM_DB_HELPER(helper, dao);
    const QSqlDatabase db = helper.database();
    const double exam = medianMs([&] { dao->countExamTotalInfo(db, total, commit, exception); }, 7);
    int bt = 0, bc = 0, be = 0;
    const double batch = medianMs([&] { dao->countBatchTotalInfo(db, 1, bt, bc, be); }, 7);
    std::vector<pm::UPLOAD_TASK> tasks;
    // Cleared before each call so that groups from an earlier repeat cannot add to the number
    // printed.
    const double upload = medianMs([&] { tasks.clear(); dao->countExamUploadInfo(db, tasks); }, 7);
    std::printf("%8d surfaces | exam counts %8.2f ms (papers %d, committed %d, exceptions %d) | batch counts "
                "%7.2f ms | upload groups %7.2f ms (%zu)\n",
                size, exam, total, commit, exception, batch, upload, tasks.size());
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] =
        "usage: bench_exam_db [surfaces-per-transaction [results-per-surface]]"
        "   (default 100 and 5)\n";
    const int answered = tallmark::tool::readNumberArguments(
        argc, argv,
        {{"surfaces-per-transaction", 1, &g_perTx}, {"results-per-surface", 0, &g_results}},
        "bench_exam_db", usage);
    // A value of 0 or more is the exit code to return; a negative one means the benchmark should
    // run.
    if (answered >= 0)
        return answered;
    QCoreApplication app(argc, argv);

    // Declared before the DAO, so on return the local DAO pointer is released before the directory
    // is removed.
    QTemporaryDir dir;
    auto dao = QSharedPointer<pm::ExamDao>::create();
    if (!dir.isValid() || !dao->open(dir.filePath("exam.db"))) {
        std::fprintf(stderr, "cannot create the exam database\n");
        return 1;
    }
    std::printf("exam database benchmark: %d surfaces per transaction, %d results per surface, %d cores\n", g_perTx,
                g_results, QThread::idealThreadCount());

    // Insert 10,000 surfaces with their results, then read the counts back.
    Inserted first;
    // The upper bound is exclusive: this inserts ids 1 to 1000. The next call continues at 1001,
    // so no id is used twice.
    if (!insertRange(dao, 1, 1001, first))
        return 1;
    reportCounts(dao, 1000);
    // Adds to the same totals, so the rates printed below cover all 10,000 surfaces, without the
    // counts timed in between.
    if (!insertRange(dao, 1001, 10001, first))
        return 1;
    std::printf("inserted %lld surfaces (%lld rows) in %.1f ms: %.0f surfaces/s, %.0f rows/s\n",
                static_cast<long long>(first.surfaces), static_cast<long long>(first.rows), first.ns / 1e6,
                first.surfaces / (first.ns / 1e9), first.rows / (first.ns / 1e9));
    reportCounts(dao, 10000);

    // Fresh totals, so the speed of inserting into an already filled database is not averaged with
    // the first 10,000.
    Inserted more;
    if (!insertRange(dao, 10001, 50001, more))
        return 1;
    std::printf("inserted %lld further surfaces in %.1f ms: %.0f surfaces/s, %.0f rows/s\n",
                static_cast<long long>(more.surfaces), more.ns / 1e6, more.surfaces / (more.ns / 1e9),
                more.rows / (more.ns / 1e9));
    reportCounts(dao, 50000);
    return 0;
}
