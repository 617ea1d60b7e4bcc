#include "StallMonitor.h"

#include "ThreadCpuTime.h"

namespace tallmark::test {

StallMonitor::StallMonitor(int intervalMs) : m_interval(intervalMs)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

void StallMonitor::start()
{
    m_longest = 0;
    m_samples = 0;
    m_clock.start();
    m_last = 0;
    m_longestCpu = 0;
    m_longestCpuBegin = m_longestCpuEnd = 0;
    m_lastCpu = threadCpuMs();
    m_timer.start();
}

void StallMonitor::stop()
{
    tick();
    m_timer.stop();
}

void StallMonitor::tick()
{
    const qint64 now = m_clock.elapsed();
    const qint64 stall = now - m_last - m_interval;
    if (stall > m_longest)
        m_longest = stall;
    const double cpu = threadCpuMs();
    if (cpu - m_lastCpu > m_longestCpu) {
        m_longestCpu = cpu - m_lastCpu;
        m_longestCpuBegin = m_clock.msecsSinceReference() + m_last;
        m_longestCpuEnd = m_clock.msecsSinceReference() + now;
    }
    m_last = now;
    m_lastCpu = cpu;
    ++m_samples;
}

} // namespace tallmark::test
