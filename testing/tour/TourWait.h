#pragma once

// Waiting in the tour: the pages load, reply and paint through the event
// loop, which turns while the tour waits.

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace tour {

// Turns the event loop for ms milliseconds.
inline void pump(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Turns the event loop until done holds or ms milliseconds have passed;
// gives done's last answer.
inline bool waitFor(const std::function<bool()> &done, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace tour
