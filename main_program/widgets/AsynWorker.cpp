#include "AsynWorker.h"

#include "WaitingMaskWidget.h"

#include <QEventLoop>
#include <QPointer>

#include <exception>

AsynWorker::AsynWorker(std::function<void()> job)
    : QThread(nullptr)
    , m_job(std::move(job))
{
}

AsynWorker::~AsynWorker()
{
    wait();
}

void AsynWorker::run()
{
    if (!m_job) {
        m_failed = true;
        m_error = QStringLiteral("no job");
        qWarning("background job: started without a job");
        return;
    }
    try {
        m_job();
    } catch (const std::exception &e) {
        m_failed = true;
        m_error = QString::fromLocal8Bit(e.what());
        qCritical("background job failed with an exception: %s", e.what());
    } catch (...) {
        m_failed = true;
        m_error = QStringLiteral("unknown exception");
        qCritical("background job failed with an unknown exception");
    }
}

bool AsynWorker::runAndWait(std::function<void()> job) { return runBehindOverlay(nullptr, QString(), std::move(job)); }

bool AsynWorker::runBehindOverlay(QWidget *caller, const QString &message, std::function<void()> job,
                                  const std::function<void()> &beforeEndWait)
{
    // The overlay is a child of the caller's window: if that window is closed
    // and deleted while the job runs, Qt deletes the overlay with it.
    QPointer<WaitingMaskWidget> overlay;
    if (caller) {
        overlay = new WaitingMaskWidget(caller->window());
        overlay->startWait(message);
    }
    bool ok = false;
    {
        QEventLoop loop;
        AsynWorker worker(std::move(job));
        // finished is emitted on the worker thread, so the quit arrives as a
        // queued call once the loop runs, even for a job that returns at once.
        QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
        worker.start(QThread::InheritPriority);
        loop.exec();
        ok = !worker.failed();
        if (beforeEndWait)
            beforeEndWait();
        if (overlay) {
            overlay->endWait();
            delete overlay.data();
        }
    }
    return ok;
}
