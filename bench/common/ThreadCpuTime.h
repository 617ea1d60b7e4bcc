#pragma once

// Thread CPU time, the measure of the benchmarks: it leaves out the time the
// thread waits while other programs share the machine.

#include <algorithm>
#include <ctime>
#include <vector>

namespace tallmark::bench {

inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Median thread CPU time of `reps` runs, in milliseconds.
template <typename F>
double medianMs(int reps, F &&run)
{
    std::vector<double> ms;
    for (int i = 0; i < reps; ++i) {
        const double t0 = threadCpuMs();
        run();
        ms.push_back(threadCpuMs() - t0);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace tallmark::bench
