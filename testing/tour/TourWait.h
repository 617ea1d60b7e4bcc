#pragma once

// Waiting in the tour: the pages load, reply and paint through the event
// loop, which turns while the tour waits.

#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

namespace tour {

// Turns the event loop for ms milliseconds.
inline void pump(int ms)
{
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.setInterval(2);
    while (!deadline.hasExpired())
        tallmark::test::turnEventLoop(wake);
}

// Turns the event loop until done holds or ms milliseconds have passed;
// gives done's last answer.
inline bool waitFor(const std::function<bool()> &done, int ms = 30000)
{
    return tallmark::test::waitUntil(done, ms);
}

} // namespace tour
