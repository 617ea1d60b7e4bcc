#pragma once

// Starting other programs: always with an argument list, never a hand-built
// command line.

#include "PlatformOsExport.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace platform {

// Starts a program detached from this process: in a session of its own,
// its input from /dev/null, its output and errors on ours, this process's
// environment; it lives on when this process ends. False (and a log line)
// when it did not start.
//
// Spawned, not forked: a forked copy of a many-threaded process may find a
// lock another thread held at the fork (the allocator's, a text codec's)
// taken for good, and a child that allocates before its exec then hangs
// with the caller waiting for it, as QProcess::startDetached's does.
PLATFORM_OS_EXPORT bool startDetached(const QString &program, const QStringList &arguments,
                                      const QString &workingDirectory = QString());

// Starts a program that must be able to write the program folder (the
// updater): a plain detached start when that folder is writable for us,
// else through pkexec when it is installed; otherwise nothing starts and the
// failure is logged. False when it did not start.
PLATFORM_OS_EXPORT bool startElevated(const QString &program, const QStringList &arguments,
                                      const QString &workingDirectory);

// How a run of a program ended.
struct PLATFORM_OS_EXPORT ProgramRun
{
    bool started = false;
    bool finished = false; // ended by itself (not killed by us)
    bool timedOut = false; // killed because the deadline passed
    bool aborted = false;  // killed because the caller gave up
    int waitStatus = 0;
    QString error;         // why it did not start, or why the wait failed

    // Ended by itself with exit code 0.
    bool succeeded() const;
    // As a program start-and-wait call reports it: -2 when it did not
    // start, -1 when it crashed or was killed, else its exit code.
    int exitCode() const;
};

// Runs a program with its input from /dev/null and its output and errors on
// ours, and waits for its end on the calling thread. The program gets this
// process's environment plus `environmentDefaults`, each of which is set only
// where this process's environment leaves it empty. The wait ends early, with
// the program killed, when `timeoutMs` passes (a value below 1 waits without
// limit) or when `abort` becomes true; the abort flag is looked at at least
// every 100 ms.
//
// The program is spawned, not forked: a fork of a large, many-threaded
// process would copy its page tables and make every thread take
// copy-on-write faults while the child starts.
PLATFORM_OS_EXPORT ProgramRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs,
                                         const std::shared_ptr<std::atomic<bool>> &abort = nullptr,
                                         const QList<QPair<QByteArray, QByteArray>> &environmentDefaults = {});

} // namespace platform
