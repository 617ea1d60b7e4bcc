#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace tallmark::test {

// Spins the event loop until the predicate holds or the deadline passes.
// Returns the predicate's last answer.
inline bool waitUntil(const std::function<bool()> &predicate, int deadlineMs = 5000)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::yieldCurrentThread();
    }
    return true;
}

} // namespace tallmark::test
