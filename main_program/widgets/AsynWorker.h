#pragma once

#include <QString>
#include <QThread>

#include <functional>

class QWidget;

// A one-shot worker thread that runs one job. Callers wait for it in a local
// event loop (see runAndWait) behind a wait overlay, so the GUI keeps painting
// and delivering queued model updates while the job runs.
//
// An exception thrown by the job is caught on the worker thread, logged and
// reported through failed() and error(); it never takes the program down.
class AsynWorker : public QThread
{
public:
    explicit AsynWorker(std::function<void()> job);
    // Waits for the thread to have fully stopped: finished() is emitted a
    // moment before the thread ends, and a running thread must not be destroyed.
    ~AsynWorker() override;

    // Whether the job ended with an exception; valid once finished.
    bool failed() const { return m_failed; }
    QString error() const { return m_error; }

    // Runs job on a fresh worker while the calling thread waits in a local
    // event loop; returns true when the job returned normally, false when it
    // threw (the exception is logged).
    static bool runAndWait(std::function<void()> job);
    // The same behind a wait overlay with a message over the caller's window:
    // the overlay is shown before the job starts and removed once it has
    // ended; beforeEndWait, when given, runs while the overlay still shows.
    // Without a caller there is no overlay.
    static bool runBehindOverlay(QWidget *caller, const QString &message, std::function<void()> job,
                                 const std::function<void()> &beforeEndWait = {});

protected:
    void run() override;

private:
    std::function<void()> m_job;
    bool m_failed = false;
    QString m_error;
};
