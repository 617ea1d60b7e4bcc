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
// Each configuration runs engine-only and whole batch alternately, repeats
// times, and the figures are medians (the machine may be shared).
// The whole batch's time is also split into stages: recognition CPU on the
// pool, the batch thread's CPU, the hand-overs to the result handler, and the
// tail from the last recognised page to the batch's end.
//
// Usage: bench_batch [sheets (default 64)] [threads for the "all" runs (default: all)]
//                    [repeats (default 3)] [OpenCV threads per recognition (default: OpenCV's)]

#include "BatchTestSupport.h"
#include "ProcessStats.h"
#include "batch/BatchEngine.h"
#include "batch/BatchExam.h"
#include "batch/BatchWorker.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "os/ImageMemory.h"
#include "result/Parsers.h"
#include "ToolArguments.h"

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

#include <pthread.h>

#include <atomic>
#include <mutex>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using tallmark::test::peakRssKb;
using tallmark::test::processCpuMs;

double threadCpuMs(clockid_t clock = CLOCK_THREAD_CPUTIME_ID)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

void addTo(std::atomic<double> &sum, double value)
{
    double seen = sum.load();
    while (!sum.compare_exchange_weak(seen, seen + value)) {
    }
}

// Where the time of a whole-batch run goes, taken from the run's own debug
// lines (hand-overs and their length, the end) and from a parser wrapper
// (recognition CPU per page, when the last page was done), on one clock.
struct Stages
{
    QElapsedTimer clock;
    std::mutex lock;
    int flushes = 0;
    double handleMs = 0;     // wall time inside the result handler
    double lastFlushAt = -1; // start of the last hand-over
    double lastHandleMs = 0;
    double endAt = -1;       // the worker's end-of-run line
    std::atomic<double> parseCpuMs{0};
    double lastParsedAt = -1;
    double batchThreadCpuMs = 0;
    double now() const { return clock.nsecsElapsed() / 1e6; }
    void reset()
    {
        std::lock_guard<std::mutex> l(lock);
        clock.start();
        flushes = 0;
        handleMs = lastFlushAt = lastHandleMs = 0;
        lastFlushAt = endAt = lastParsedAt = -1;
        parseCpuMs = 0;
        batchThreadCpuMs = 0;
    }
};
Stages *g_stages = nullptr;

void stageMessages(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (!g_stages || !g_stages->clock.isValid())
        return;
    Stages &s = *g_stages;
    const double t = s.now();
    std::lock_guard<std::mutex> l(s.lock);
    if (text.startsWith(QStringLiteral("开始处理识别结果"))) {
        ++s.flushes;
        s.lastFlushAt = t;
    } else if (text.startsWith(QStringLiteral("保存识别结果耗时："))) {
        const double ms = text.mid(9).section(QLatin1Char(' '), 0, 0).toDouble();
        s.handleMs += ms;
        s.lastHandleMs = ms;
    } else if (text.startsWith(QStringLiteral("本次扫描共扫描"))) {
        s.endAt = t;
    }
}

class TimingParser : public pm::IParser
{
public:
    explicit TimingParser(QSharedPointer<pm::IParser> inner)
        : m_inner(std::move(inner))
    {
    }
    bool parse(QSharedPointer<pm::AutoParseRequest> request, QSharedPointer<pm::ParseOutcome> *out) override
    {
        const double cpu0 = threadCpuMs();
        const bool ok = m_inner->parse(request, out);
        Stages &s = *g_stages;
        addTo(s.parseCpuMs, threadCpuMs() - cpu0);
        const double t = s.now();
        std::lock_guard<std::mutex> l(s.lock);
        s.lastParsedAt = std::max(s.lastParsedAt, t);
        return ok;
    }
    bool parseWithMarkers(QSharedPointer<pm::MarkerParseRequest> r, QSharedPointer<pm::ParseOutcome> *o) override
    {
        return m_inner->parseWithMarkers(r, o);
    }
    bool parseWithSurface(QSharedPointer<pm::SurfaceParseRequest> r, QSharedPointer<pm::ParseOutcome> *o) override
    {
        return m_inner->parseWithSurface(r, o);
    }

private:
    QSharedPointer<pm::IParser> m_inner;
};

class TimingParserFactory : public pm::ParserFactory
{
public:
    explicit TimingParserFactory(QSharedPointer<pm::ParserFactory> inner)
        : m_inner(std::move(inner))
    {
    }
    QSharedPointer<pm::IParser> create() override
    {
        QSharedPointer<pm::IParser> parser = m_inner->create();
        return parser ? QSharedPointer<pm::IParser>(new TimingParser(parser)) : parser;
    }

private:
    QSharedPointer<pm::ParserFactory> m_inner;
};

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
    // Whole batch only: where its time went.
    double recognitionCpuMsPerSheet = 0; // on the pool threads, in the parser
    double batchThreadCpuMsPerSheet = 0; // copies, bookkeeping, hand-overs
    double handOvers = 0;
    double handlerMs = 0;        // wall time in the result handler, all hand-overs
    double tailMs = 0;           // last page recognised -> batch stopped
    double tailWaitMs = 0;       // of it: waiting for the last hand-over
    double tailLastHandOverMs = 0; // the last hand-over
    double tailEndMs = 0;        // from the end of the last hand-over to stopped
};

Figures engineOnly(const QStringList &images, const QSharedPointer<const pm::SchemaBase> &schema, int threads,
                   const QString &outRoot)
{
    pm::NorvelParserFactory factory;
    factory.setSchema(schema.staticCast<const pm::NorvelSchema>());
    // The same work as in the batch: the engine turns a turned page upright
    // in its file and writes its crops into the surface's folder, so it reads
    // copies (the sources stay as they are for the next run) and has the
    // folders. Copying and making folders is the batch's part, not timed here.
    QStringList copies;
    for (int i = 0; i < images.size(); ++i) {
        const QString copy = outRoot + QStringLiteral("/%1.jpg").arg(i + 1);
        QFile::remove(copy);
        QFile::copy(images[i], copy);
        QDir().mkpath(outRoot + QLatin1Char('/') + QString::number(i + 1));
        copies << copy;
    }
    std::atomic<double> recognitionCpuMs{0};
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    const long peak0 = peakRssKb();
    const double cpu0 = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    int id = 0;
    for (const QString &path : copies) {
        const int surfaceId = ++id;
        QSharedPointer<pm::IParser> parser = factory.create();
        pool.start([parser, path, surfaceId, outRoot, &recognitionCpuMs] {
            const double cpu0 = threadCpuMs();
            auto request = QSharedPointer<pm::AutoParseRequest>::create();
            request->imagePath = path;
            request->surfaceId = surfaceId;
            request->batchNo = 1;
            request->batchSheetNo = surfaceId;
            request->batchSurfaceNo = surfaceId;
            request->surfaceStem = outRoot + QLatin1Char('/') + QString::number(surfaceId);
            QSharedPointer<pm::ParseOutcome> out;
            parser->parse(request, &out);
            addTo(recognitionCpuMs, threadCpuMs() - cpu0);
        });
    }
    pool.waitForDone();
    Figures f;
    f.wallS = wall.elapsed() / 1000.0;
    f.cpuMsPerSheet = (processCpuMs() - cpu0) / images.size();
    f.peakGrowthKb = peakRssKb() - peak0;
    f.recognitionCpuMsPerSheet = recognitionCpuMs.load() / images.size();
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
    exam->parsers = QSharedPointer<TimingParserFactory>::create(exam->parsers);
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
    clockid_t batchThreadClock{};
    QObject::connect(&batch, &pm::Service::stoped, &loop, [&] {
        g_stages->batchThreadCpuMs = threadCpuMs(batchThreadClock);
        loop.quit();
    });
    g_stages->reset();
    batch.start();
    batch.worker()->threadPool()->setMaxThreadCount(threads);
    QMetaObject::invokeMethod(
        batch.worker(), [&] { pthread_getcpuclockid(pthread_self(), &batchThreadClock); },
        Qt::BlockingQueuedConnection);
    loop.exec();
    const double stoppedAt = g_stages->now();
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
    const Stages &s = *g_stages;
    f.recognitionCpuMsPerSheet = s.parseCpuMs.load() / images.size();
    f.batchThreadCpuMsPerSheet = s.batchThreadCpuMs / images.size();
    f.handOvers = s.flushes;
    f.handlerMs = s.handleMs;
    f.tailMs = stoppedAt - s.lastParsedAt;
    f.tailWaitMs = s.lastFlushAt - s.lastParsedAt;
    f.tailLastHandOverMs = s.lastHandleMs;
    f.tailEndMs = stoppedAt - (s.lastFlushAt + s.lastHandleMs);
    return f;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median of one figure over the repeats.
template <class Get>
double medianOf(const std::vector<Figures> &runs, Get get)
{
    std::vector<double> v;
    for (const Figures &f : runs)
        v.push_back(double(get(f)));
    return median(v);
}

} // namespace

int main(int argc, char **argv)
{
    const bool kept = platform::keepFreedImageMemory();
    int sheets = 64;
    int all = QThread::idealThreadCount();
    int repeats = 3;
    int openCvThreads = 0; // OpenCV's own default
    static const char usage[] =
        "usage: bench_batch [sheets [threads [repeats [opencv-threads]]]]"
        "   (default 64 (at least 2), all cores, 3, OpenCV's own)\n";
    const int answered = tallmark::tool::readNumberArguments(
        argc, argv,
        {{"sheets", 2, &sheets}, {"threads", 1, &all}, {"repeats", 1, &repeats}, {"opencv-threads", 1, &openCvThreads}},
        "bench_batch", usage);
    if (answered >= 0)
        return answered;
    QCoreApplication app(argc, argv);
    // OpenCV's own threads inside one recognition: its default (all cores)
    // unless a number is given; 1 makes "1 thread" one thread.
    if (openCvThreads > 0)
        cv::setNumThreads(openCvThreads);
    // The run's debug lines are read for the stage figures, never printed.
    Stages stages;
    g_stages = &stages;
    qInstallMessageHandler(stageMessages);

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

    std::printf("bench_batch: %d own-card images (150 dpi, two-sided, four turns); freed memory kept: %s; "
                "OpenCV threads per recognition: %d; medians of %d alternating repeats\n",
                sheets, kept ? "yes" : "no", cv::getNumThreads(), repeats);
    std::printf("%-8s %-12s %10s %12s %14s %16s\n", "threads", "run", "wall s", "sheets/s", "CPU ms/sheet",
                "peak +MB");
    const long baselineKb = peakRssKb();
    std::vector<std::pair<double, double>> walls; // median engine, batch wall per thread count
    for (int threads : {1, all}) {
        if (threads == all && all == 1 && !walls.empty())
            break;
        std::vector<Figures> engine, batch;
        {
            // Unmeasured: the first run at a thread count grows the heap
            // (page faults on fresh memory) and would weigh on whichever
            // run came first.
            QTemporaryDir out;
            engineOnly(images, schema, threads, out.path());
        }
        for (int r = 0; r < repeats; ++r) {
            QTemporaryDir out;
            engine.push_back(engineOnly(images, schema, threads, out.path()));
            batch.push_back(wholeBatch(images, schema, threads, students));
        }
        const double ew = medianOf(engine, [](const Figures &f) { return f.wallS; });
        const double bw = medianOf(batch, [](const Figures &f) { return f.wallS; });
        walls.push_back({ew, bw});
        for (const auto &[name, runs] :
             {std::pair<const char *, const std::vector<Figures> *>{"engine only", &engine}, {"whole batch", &batch}}) {
            const double wall = medianOf(*runs, [](const Figures &f) { return f.wallS; });
            std::printf("%-8d %-12s %10.2f %12.2f %14.1f %16.1f\n", threads, name, wall, sheets / wall,
                        medianOf(*runs, [](const Figures &f) { return f.cpuMsPerSheet; }),
                        medianOf(*runs, [](const Figures &f) { return f.peakGrowthKb; }) / 1024.0);
        }
        std::vector<double> ratios;
        for (int r = 0; r < repeats; ++r)
            ratios.push_back(batch[size_t(r)].wallS / engine[size_t(r)].wallS);
        std::printf("%-8d batch/engine: wall %.2fx (median of the pairs; %.2fx to %.2fx), CPU per sheet %.2fx\n",
                    threads, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()),
                    medianOf(batch, [](const Figures &f) { return f.cpuMsPerSheet; }) /
                        medianOf(engine, [](const Figures &f) { return f.cpuMsPerSheet; }));
        const auto m = [&](double Figures::*field) { return medianOf(batch, [field](const Figures &f) { return f.*field; }); };
        std::printf("         whole batch stages: recognition CPU %.1f ms/sheet (engine only %.1f), batch thread CPU "
                    "%.1f ms/sheet, "
                    "%.0f hand-overs taking %.0f ms\n"
                    "         tail from the last recognised page to stopped: %.0f ms = %.0f waiting for the last "
                    "hand-over + %.0f in it + %.0f to the end\n",
                    m(&Figures::recognitionCpuMsPerSheet),
                    medianOf(engine, [](const Figures &f) { return f.recognitionCpuMsPerSheet; }),
                    m(&Figures::batchThreadCpuMsPerSheet), m(&Figures::handOvers),
                    m(&Figures::handlerMs), m(&Figures::tailMs), m(&Figures::tailWaitMs),
                    m(&Figures::tailLastHandOverMs), m(&Figures::tailEndMs));
    }
    if (walls.size() == 2) {
        std::printf("speed-up 1 -> %d threads (median wall): whole batch %.2fx, engine only %.2fx\n", all,
                    walls[0].second / walls[1].second, walls[0].first / walls[1].first);
        std::printf("peak memory: %.1f MB before the runs, %.1f MB after; per worker thread at %d threads: %.1f MB\n",
                    baselineKb / 1024.0, peakRssKb() / 1024.0, all, (peakRssKb() - baselineKb) / 1024.0 / all);
    }
    return 0;
}
