// bench_korvane_log [records per thread] [threads]
// Logs records through the program's log handler from several threads at
// once and prints records per second of wall time and per second of CPU time
// summed over the logging threads (thread CPU clocks), so a busy shared
// machine shows in the first figure and not in the second.
#include "LogHandler.h"
#include "ToolArguments.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void run(int threads, int perThread)
{
    QTemporaryDir folder;
    korvanelog::setLogFolder(folder.path());
    korvanelog::setStartTime(QDateTime::currentDateTime());
    std::vector<double> cpu(size_t(threads), 0.0);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    const QString payload = QString(80, QLatin1Char('x'));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            const double start = threadCpuSeconds();
            for (int i = 0; i < perThread; ++i)
                qDebug("thread %d record %d %s", t, i, qPrintable(payload));
            cpu[size_t(t)] = threadCpuSeconds() - start;
        });
    }
    while (ready < threads)
        std::this_thread::yield();
    const auto wallStart = std::chrono::steady_clock::now();
    go = true;
    for (auto &w : workers)
        w.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    double cpuSum = 0;
    for (double c : cpu)
        cpuSum += c;
    const int records = threads * perThread;
    const qint64 bytes = QFileInfo(korvanelog::currentLogPath()).size();
    std::printf("%d thread(s) x %d records: %.0f records/s wall, %.0f records per CPU-second, %.1f us CPU per record, "
                "log %lld bytes\n",
                threads, perThread, records / wall, records / cpuSum, cpuSum / records * 1e6, static_cast<long long>(bytes));
}

} // namespace

int main(int argc, char **argv)
{
    int perThread = 2000;
    int threads = 8;
    static const char usage[] = "usage: bench_korvane_log [records-per-thread [threads]]   (default 2000 and 8)\n";
    const int answered = tallmark::tool::readNumberArguments(
        argc, argv,
        {{"records-per-thread", 1, &perThread}, {"threads", 1, &threads}},
        "bench_korvane_log", usage);
    if (answered >= 0)
        return answered;
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(logMessageHandler);
    run(1, perThread);
    run(threads, perThread);
    qInstallMessageHandler(nullptr);
    return 0;
}
