// Result saving at scale: the cost of one drain of the result handler (six
// own-card surfaces: rows, result rows, regrouping of the batch, the
// exam-wide duplicate rule, the hidden paper and the totals, one
// transaction) in an exam already holding 1k, 10k and 50k surfaces.
//
//   bench_results [drains=30] [sizes=1000,10000,50000]
//
// Measured with the thread's CPU time (CLOCK_THREAD_CPUTIME_ID), so other
// programs on the machine do not count; the median drain is printed with the
// cost per surface. Debug log lines are off while measuring.
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "result/IdAllocator.h"
#include "result/NorvelResultHandler.h"
#include "result/SurfaceStatus.h"
#include "results/OwnCardSurfaces.h"
#include "ToolArguments.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace pm;

namespace {

// CPU milliseconds of the calling thread only; work handed to another thread would not show in the
// figures.
double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Stored surfaces of earlier batches: duplex sheets of 1000 surfaces per
// batch, a student per sheet, a few exceptions, submitted papers and a
// result JSON of a realistic size.
void fill(const QSharedPointer<ExamDao> &dao, int surfaces)
{
    // One transaction spans all the inserts, down to the commit at the end, which spares a
    // separate commit for each row.
    PM_DB_HELPER(h, dao);
    h.beginTransction();
    QSqlQuery q(h.database());
    // Creates 100 students more than there are full sheets. The drains in main choose their
    // students modulo the same number, so each one they name exists: 1000 surfaces give S0 to
    // S599.
    for (int i = 0; i < surfaces / 2 + 100; ++i)
        q.exec(QStringLiteral("insert or ignore into student(examineeID, uploadStatus) values('S%1', 0)").arg(i));
    // All rows share this one string, since QString copies its data only on change; 50,000 rows do
    // not hold 50,000 copies in memory.
    const QString json = QString(1500, QLatin1Char('j'));
    // The data is laid out by column: one list per column, each with one entry per row. All lists
    // of a set must therefore grow together.
    QVector<QList<QVariant>> rows(16), results(7);
    for (int id = 1; id <= surfaces; ++id) {
        // Ids 1 to 1000 fall in batch 1 and 1001 starts batch 2. Ids 1 and 2 are the front and
        // back of sheet 1, and as 1000 is even, no sheet is split between batches.
        const int batch = 1 + (id - 1) / 1000;
        const int sheet = (id + 1) / 2;
        const int page = id % 2 == 1 ? 1 : 2;
        const int paper = 1000 + sheet;
        int status = (page == 1 ? (MARKED | ID_PAGE) : AUTO_MARK);
        // Both tests use the sheet number, so the two pages of a sheet get the same extra bits.
        // One sheet in 10 is submitted and one in 37 has the exception; sheet 370 has both.
        if (sheet % 10 == 0)
            status |= SUBMIT_BITS;
        if (sheet % 37 == 0)
            status |= PAPER_SURFACE_MISS;
        // The order must match the columns that insertStudentSurface expects, as nothing here
        // names them. The sixth value is a null integer, not 0.
        const QVariant values[16] = {id, batch, sheet, id, page, QVariant(QVariant::Int), QStringLiteral("/l/%1.jpg").arg(id),
                                     QStringLiteral("b/%1.jpg").arg(id), QStringLiteral("S%1").arg(sheet), paper,
                                     status, json, 0, 0, QStringLiteral("v1"), 1};
        for (int c = 0; c < 16; ++c)
            rows[c] << values[c];
        for (int r = 0; r < 2; ++r) {
            results[0] << id;
            results[1] << QStringLiteral("question_result");
            results[2] << QString::number(r + 1);
            results[3] << QStringLiteral("A");
            results[4] << QString();
            results[5] << QString();
            results[6] << 0;
        }
    }
    dao->insertStudentSurface(h.database(), rows);
    dao->insertStudentSurfaceResult(h.database(), results);
    // The extra batch covers a remainder: 1500 surfaces need batches 1 and 2. With 10000 surfaces,
    // batch 11 is created but stays empty.
    for (int b = 1; b <= surfaces / 1000 + 1; ++b)
        q.exec(QStringLiteral("insert or ignore into batch(batch_id, batch_status) values(%1, 1)").arg(b));
    h.commit();
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] =
        "usage: bench_results [drains [sizes]]   (default 30 drains (at least 3), sizes 1000,10000,50000)\n";
    int drains = 30;
    std::vector<int> sizes = {1000, 10000, 50000};
    {
        const tallmark::tool::Arguments args = tallmark::tool::readArguments(argc, argv);
        // Holds at most the first argument, so that the list of sizes is not read as a number when
        // drains is checked.
        tallmark::tool::Arguments first = args;
        first.positions.resize(std::min<std::size_t>(args.positions.size(), 1));
        int answered = tallmark::tool::answerHelpOrUnknown(args, "bench_results", usage);
        if (answered < 0)
            answered = tallmark::tool::readNumbers(first, 0, {{"drains", 3, &drains}}, "bench_results", usage);
        // No numbers are accepted from the third argument on, so a surplus argument is refused
        // here.
        if (answered < 0)
            answered = tallmark::tool::readNumbers(args, 2, {}, "bench_results", usage);
        if (answered < 0 && args.positions.size() > 1) {
            // A given list replaces the default sizes instead of adding to them.
            sizes.clear();
            for (const QString &s : QString::fromLocal8Bit(args.positions[1].c_str()).split(QLatin1Char(','))) {
                int size = 0;
                if (!tallmark::tool::readWholeNumber(s.toStdString(), 0, &size)) {
                    const std::string why = "sizes are whole numbers separated by commas (1000,10000,50000), not \""
                        + args.positions[1] + "\"";
                    answered = tallmark::tool::refuseArguments("bench_results", why, usage);
                    break;
                }
                sizes.push_back(size);
            }
        }
        if (answered >= 0)
            return answered;
    }
    QCoreApplication app(argc, argv);
    std::printf("one drain = 6 own-card surfaces (3 duplex sheets), thread CPU time, median of %d drains\n", drains);
    std::printf("%10s %12s %14s %12s\n", "surfaces", "ms/drain", "ms/surface", "vs first");
    double first = 0;
    for (int size : sizes) {
        // Each size gets a database of its own, so drains of one size do not enlarge the next. The
        // folder is declared first and thus removed last, after the objects that use the database
        // in it.
        QTemporaryDir dir;
        auto dao = QSharedPointer<ExamDao>::create();
        if (!dao->open(dir.filePath("exam.db")))
            return 1;
        fill(dao, size);
        // The first batch number that fill has not created: 12 for 10000 surfaces.
        const int batch = size / 1000 + 2;
        {
            PM_DB_HELPER(h, dao);
            QSqlQuery(h.database()).exec(QStringLiteral("insert into batch(batch_id, batch_status) values(%1, 1)").arg(batch));
        }
        auto schema = QSharedPointer<NorvelSchema>::create();
        schema->pageCount = 2;
        NorvelResultHandler handler(dao);
        handler.setSchema(schema);
        handler.setScanExam(QStringLiteral("exam"), batch);
        handler.setPaperIdGenerator(QSharedPointer<DefaultPaperIdGenerator>::create(dao));
        if (!qEnvironmentVariableIsSet("BENCH_RESULTS_LOG"))
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        std::vector<double> ms;
        // Surface ids continue after the stored ones, while sheet numbers start again at 1 for the
        // new batch. Both run on across drains, so 30 drains and the two warm-up ones add 192
        // surfaces to the exam.
        int id = size + 1, sheet = 0;
        for (int d = 0; d < drains + 2; ++d) {
            SurfaceQueue queue;
            for (int k = 0; k < 3; ++k) {
                ++sheet;
                // Scatters the sheets over the stored students. With 1000 surfaces, sheet 1 gives
                // 7919 % 600 = 119, and S119 already has a stored paper, so the duplicate rule has
                // work to do; sheet 5 gives S595, who has none yet.
                const QString student = QStringLiteral("S%1").arg((sheet * 7919) % (size / 2 + 100));
                queue << tallmark::test::ownCardSurface(id, batch, sheet, 1, student, 20);
                ++id;
                queue << tallmark::test::ownCardSurface(id, batch, sheet, 2, QString(), 20);
                ++id;
            }
            // The queue is complete before the clock is read, so building the surfaces is not part
            // of the cost.
            const double t0 = threadMs();
            handler.handle(queue, false);
            if (d >= 2) // the first drains warm the caches
                ms.push_back(threadMs() - t0);
        }
        QLoggingCategory::setFilterRules(QString());
        std::sort(ms.begin(), ms.end());
        // There are at least 3 drains, so the list is not empty. For an even number this takes the
        // upper of the two middle values, the 16th of 30.
        const double median = ms[ms.size() / 2];
        // The first size sets the cost per surface that later rows are compared with: 12 ms per
        // drain is 2 ms per surface, and a later median of 18 ms prints 1.50. A ratio near 1 means
        // the cost does not grow with the exam.
        if (first == 0)
            first = median / 6;
        std::printf("%10d %12.2f %14.3f %12.2f\n", size, median, median / 6, (median / 6) / first);
    }
    return 0;
}
