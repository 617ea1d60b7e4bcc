#pragma once

// Process-wide figures for benchmarks: CPU time of all threads and the peak
// resident set.

#include <QFile>

#include <ctime>

namespace tallmark::test {

// CPU time of the whole process (all threads), in milliseconds.
inline double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The peak resident set so far (VmHWM), in KiB; 0 when unknown.
inline long peakRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

} // namespace tallmark::test
