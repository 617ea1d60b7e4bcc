#pragma once

// Process-wide figures for benchmarks and memory bounds in tests: CPU time
// of all threads and the peak resident set.

#include <QFile>

#include <ctime>
#include <optional>

namespace tallmark::test {

// CPU time of the whole process (all threads), in milliseconds.
inline double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// A figure of /proc/self/status given in kB ("VmHWM", "VmRSS"); 0 when
// unknown.
inline long statusKb(const QByteArray &key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = key + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The peak resident set so far (VmHWM), in KiB; 0 when unknown.
inline long peakRssKb() { return statusKb("VmHWM"); }

// The resident set now (VmRSS), in KiB; 0 when unknown.
inline long currentRssKb() { return statusKb("VmRSS"); }

// Starts the peak resident set afresh from the resident set now, so that
// peakRssKb() tells the peak of what follows. False where the system does
// not allow it (the peak then stays that of the whole run).
inline bool resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// The peak resident set of a piece of work above the resident set before it,
// in KiB; std::nullopt when the peak cannot be started afresh. A work that
// grows nothing can read a little below zero (the kernel counts each
// thread's pages in batches, and memory handed back is no longer resident):
// assert a bound on it, not its sign.
template <class Work>
std::optional<long> peakGrowthKb(Work &&work)
{
    if (!resetPeakRss())
        return std::nullopt;
    const long before = currentRssKb();
    work();
    return peakRssKb() - before;
}

} // namespace tallmark::test
