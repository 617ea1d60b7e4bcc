#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <functional>

namespace tallmark::test {

// Turns the event loop once: the events that are pending, or, when there are
// none, a wait for the next one of at most a few milliseconds (a timer wakes
// it), so that a waiting test leaves the processor to the threads and
// programs it waits for instead of spinning.
inline void turnEventLoop(QTimer &wake)
{
    if (QAbstractEventDispatcher::instance(QThread::currentThread())) {
        if (!wake.isActive())
            wake.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } else {
        // A thread without an event loop has nothing to turn.
        QThread::msleep(1);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Turns the event loop until the predicate holds or the deadline passes; the
// predicate is asked again at least every few milliseconds (and after every
// event). Returns the predicate's last answer.
inline bool waitUntil(const std::function<bool()> &predicate, int deadlineMs = 5000)
{
    QDeadlineTimer deadline(deadlineMs);
    QTimer wake;
    wake.setInterval(2);
    while (!predicate()) {
        if (deadline.hasExpired())
            return predicate();
        turnEventLoop(wake);
    }
    return true;
}

} // namespace tallmark::test
