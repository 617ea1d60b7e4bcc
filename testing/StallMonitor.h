#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace tallmark::test {

// Measures how long the event loop of the calling thread goes without turning:
// a fast timer ticks while the monitor runs, and the longest gap between two
// ticks (less the timer's own interval) is the longest stall. Work done in a
// nested event loop does not count as a stall; work done without one does.
class StallMonitor : public QObject
{
public:
    explicit StallMonitor(int intervalMs = 5);

    void start();
    void stop();
    qint64 longestStallMs() const { return m_longest; }
    // The most CPU time the thread spent between two ticks: the longest
    // stall's own work, which other processes' load on a shared machine
    // does not stretch as it does the wall-clock figure.
    double longestStallCpuMs() const { return m_longestCpu; }
    // Where that gap lay, in milliseconds of the monotonic clock (to match
    // a profile's samples to it).
    qint64 longestStallCpuBeginMs() const { return m_longestCpuBegin; }
    qint64 longestStallCpuEndMs() const { return m_longestCpuEnd; }
    int samples() const { return m_samples; }

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    double m_lastCpu = 0;
    double m_longestCpu = 0;
    qint64 m_longestCpuBegin = 0;
    qint64 m_longestCpuEnd = 0;
    int m_interval;
    int m_samples = 0;
};

} // namespace tallmark::test
