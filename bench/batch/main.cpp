// Batch throughput: own-card sheets per second through a whole scan batch
// (the worker copies each image into the batch folder, recognises it on its
// pool and the result handler stores it in the exam database) beside the
// own-card parser alone on the same images with a pool of the same size,
// measured in the same run at one thread and at all threads.
//
// Images are delivered by a feeder that announces every file at once, as a
// fast scanner would; the folder feeder's 100 ms tick would otherwise be the
// whole story.
//
// Figures per configuration: wall-clock sheets per second, the process's CPU
// time per sheet (all threads; steady on a machine shared with other work)
// and the growth of the peak resident set (VmHWM) over the run. The process
// keeps freed image memory for the next page (platform::keepFreedImageMemory),
// as the program that reads pages does.
//
// Usage: bench_batch [sheets (default 64)] [threads for the "all" runs (default: all)]

#include "BatchTestSupport.h"
#include "batch/BatchEngine.h"
#include "batch/BatchExam.h"
#include "batch/BatchWorker.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "os/ImageMemory.h"
#include "result/Parsers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

long peakRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Announces every file at once, then stops.
class BurstFeeder : public pm::IFeeder
{
public:
    QStringList files;
    bool running = false;
    bool isRunning() override { return running; }
    void start() override
    {
        running = true;
        int sheet = 0;
        for (const QString &f : files)
            emit imgReady(++sheet, f);
        running = false;
        emit stoped();
    }
    void stop() override {}
    void setWorkDir(QString) override {}
    int type() override { return 2; }
};

struct Figures
{
    double wallS = 0;
    double cpuMsPerSheet = 0;
    long peakGrowthKb = 0;
};

Figures engineOnly(const QStringList &images, const QSharedPointer<const pm::SchemaBase> &schema, int threads,
                   const QString &outRoot)
{
    pm::NorvelParserFactory factory;
    factory.setSchema(schema.staticCast<const pm::NorvelSchema>());
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    const long peak0 = peakRssKb();
    const double cpu0 = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    int id = 0;
    for (const QString &path : images) {
        const int surfaceId = ++id;
        QSharedPointer<pm::IParser> parser = factory.create();
        pool.start([parser, path, surfaceId, outRoot] {
            auto request = QSharedPointer<pm::AutoParseRequest>::create();
            request->imagePath = path;
            request->surfaceId = surfaceId;
            request->batchNo = 1;
            request->batchSheetNo = surfaceId;
            request->batchSurfaceNo = surfaceId;
            request->surfaceStem = outRoot + QLatin1Char('/') + QString::number(surfaceId);
            QSharedPointer<pm::ParseOutcome> out;
            parser->parse(request, &out);
        });
    }
    pool.waitForDone();
    Figures f;
    f.wallS = wall.elapsed() / 1000.0;
    f.cpuMsPerSheet = (processCpuMs() - cpu0) / images.size();
    f.peakGrowthKb = peakRssKb() - peak0;
    return f;
}

Figures wholeBatch(const QStringList &images, const QSharedPointer<const pm::SchemaBase> &schema, int threads,
                   const QStringList &students)
{
    QTemporaryDir dir;
    auto dao = QSharedPointer<pm::ExamDao>::create();
    dao->open(dir.filePath("exam.db"));
    {
        PM_DB_HELPER(h, dao);
        h.beginTransction();
        QVector<QList<QVariant>> columns(24);
        for (const QString &s : students)
            for (int c = 0; c < 24; ++c)
                columns[c] << (c == 0 || c == 18 ? QVariant(s) : c == 15 ? QVariant(0) : QVariant(QString()));
        dao->insertStudent(h.database(), columns);
        dao->insertBatch(h.database(), 1, 0, 0, 0, QStringLiteral("b1"));
        h.commit();
    }
    auto exam = QSharedPointer<btest::TestExam>::create(dao, schema);
    pm::BatchEngine batch;
    batch.setBatchExam(exam);
    batch.setBatchNo(1);
    batch.setExamDbPool(dao);
    batch.setWorkspace(dir.path(), QStringLiteral("b1"));
    auto feeder = QSharedPointer<BurstFeeder>::create();
    feeder->files = images;
    batch.setFeeder(feeder);

    const long peak0 = peakRssKb();
    const double cpu0 = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QObject::connect(&batch, &pm::Service::stoped, &loop, &QEventLoop::quit);
    batch.start();
    batch.worker()->threadPool()->setMaxThreadCount(threads);
    loop.exec();
    Figures f;
    f.wallS = wall.elapsed() / 1000.0;
    f.cpuMsPerSheet = (processCpuMs() - cpu0) / images.size();
    f.peakGrowthKb = peakRssKb() - peak0;
    int stored = 0;
    {
        PM_DB_HELPER(h, dao);
        dao->countSurfaceCountByBatchNo(h.database(), 1, stored);
    }
    if (stored != images.size())
        std::printf("whole batch stored %d of %d surfaces\n", stored, int(images.size()));
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    const bool kept = platform::keepFreedImageMemory();
    QCoreApplication app(argc, argv);
    const int sheets = argc > 1 ? std::max(2, atoi(argv[1])) : 64;
    const int all = argc > 2 ? std::max(1, atoi(argv[2])) : QThread::idealThreadCount();
    qSetMessagePattern(QString()); // keep the per-page debug lines out of the figures
    qputenv("QT_LOGGING_RULES", "*.debug=false");

    const btest::OwnCardKit kit;
    const QSharedPointer<const pm::SchemaBase> schema = kit.schema();
    QTemporaryDir source;
    QStringList images, students;
    for (int i = 0; i < sheets; ++i) {
        const int side = i % kit.sides();
        const QString student = QStringLiteral("2026%1").arg(i / 2, 4, 10, QLatin1Char('0'));
        if (side == 0)
            students << student;
        const QString path = source.filePath(QStringLiteral("%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        kit.writeSide(path, student.toStdString(), side, (i / 2) % 4 + 1);
        images << path;
    }

    std::printf("bench_batch: %d own-card images (150 dpi, two-sided, four turns); freed memory kept: %s\n",
                sheets, kept ? "yes" : "no");
    std::printf("%-8s %-12s %10s %12s %14s %16s\n", "threads", "run", "wall s", "sheets/s", "CPU ms/sheet",
                "peak +MB");
    const long baselineKb = peakRssKb();
    std::vector<std::pair<int, std::pair<Figures, Figures>>> results;
    for (int threads : {1, all}) {
        QTemporaryDir out;
        const Figures e = engineOnly(images, schema, threads, out.path());
        const Figures b = wholeBatch(images, schema, threads, students);
        results.push_back({threads, {e, b}});
        for (const auto &[name, f] : {std::pair<const char *, Figures>{"engine only", e}, {"whole batch", b}})
            std::printf("%-8d %-12s %10.2f %12.2f %14.1f %16.1f\n", threads, name, f.wallS, sheets / f.wallS,
                        f.cpuMsPerSheet, f.peakGrowthKb / 1024.0);
        std::printf("%-8d batch/engine: wall %.2fx, CPU per sheet %.2fx\n", threads, b.wallS / e.wallS,
                    b.cpuMsPerSheet / e.cpuMsPerSheet);
    }
    if (results.size() == 2 && all > 1) {
        const Figures &b1 = results[0].second.second, &bn = results[1].second.second;
        const Figures &e1 = results[0].second.first, &en = results[1].second.first;
        std::printf("speed-up 1 -> %d threads (wall): whole batch %.2fx, engine only %.2fx\n", all, b1.wallS / bn.wallS,
                    e1.wallS / en.wallS);
        std::printf("peak memory: %.1f MB before the runs, %.1f MB after; per worker thread at %d threads: %.1f MB\n",
                    baselineKb / 1024.0, peakRssKb() / 1024.0, all, (peakRssKb() - baselineKb) / 1024.0 / all);
    }
    return 0;
}
