#pragma once

// Timing for benchmarks on a shared machine: the calling thread's CPU time,
// which other processes' load does not inflate, and the median of repeated
// runs.

#include <algorithm>
#include <ctime>
#include <vector>

namespace tallmark::test {

inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Thread CPU times of `reps` runs of `run`, in milliseconds, shortest first.
template <typename F>
std::vector<double> sortedThreadCpuMs(int reps, F&& run)
{
    std::vector<double> ms;
    for (int i = 0; i < reps; ++i) {
        const double t0 = threadCpuMs();
        run();
        ms.push_back(threadCpuMs() - t0);
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

// Median thread CPU time of `reps` runs of `run`, in milliseconds.
template <typename F>
double medianThreadCpuMs(int reps, F&& run)
{
    const std::vector<double> ms = sortedThreadCpuMs(reps, run);
    return ms[ms.size() / 2];
}

} // namespace tallmark::test
