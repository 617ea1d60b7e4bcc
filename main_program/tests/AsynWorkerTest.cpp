/*
 * Runs jobs on a worker thread and checks what the waiting caller can rely on once the wait ends:
 * the job has returned, its results are written, events queued to the caller's thread were
 * delivered, and an exception has become a false return. Jobs write to the test's locals by
 * reference without a lock, so those are read only after the wait. Where something must happen
 * while a job runs, a zero timer queued beforehand fires inside the wait, and a semaphore holds
 * the job until then.
 */
#include "AsynWorker.h"

#include "LogCapture.h"
#include "WaitingMaskWidget.h"

#include <QLabel>
#include <QPointer>

#include <QSemaphore>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>

using tallmark::test::LogCapture;

TEST(AsynWorker, InstantJobStillEndsTheWait)
{
    // Many rounds: the worker is destroyed as soon as the loop has seen
    // finished, while its thread may still be winding down.
    for (int round = 0; round < 200; ++round) {
        // A fresh flag each round, so a true left from an earlier round cannot hide a wait that
        // ended too soon.
        bool ran = false;
        EXPECT_TRUE(AsynWorker::runAndWait([&ran] { ran = true; }));
        EXPECT_TRUE(ran) << "the caller goes on only after the job has returned";
    }
}

TEST(AsynWorker, JobRunsOffTheCallingThreadAndHandsBackItsResult)
{
    QThread *jobThread = nullptr;
    int result = 0;
    EXPECT_TRUE(AsynWorker::runAndWait([&] {
        jobThread = QThread::currentThread();
        result = 42;
    }));
    // A null jobThread would pass this as well; the 42 below shows that the job did run.
    EXPECT_NE(jobThread, QThread::currentThread());
    EXPECT_EQ(result, 42);
}

TEST(AsynWorker, CallingThreadKeepsDeliveringEventsDuringTheWait)
{
    // The job can only go on once a timer of the waiting thread has fired.
    QSemaphore released;
    QTimer::singleShot(0, [&released] { released.release(); });
    bool sawTimer = false;
    // The 10 s limit turns a wait that delivers no events into a failed check instead of a
    // deadlock: tryAcquire gives false and the job still ends.
    EXPECT_TRUE(AsynWorker::runAndWait([&] { sawTimer = released.tryAcquire(1, 10000); }));
    EXPECT_TRUE(sawTimer);
}

TEST(AsynWorker, ModelUpdatesQueuedByTheJobArriveBeforeTheCallerGoesOn)
{
    QStandardItemModel model;
    int rowsSeenDuringWait = -1;
    QObject::connect(&model, &QStandardItemModel::rowsInserted, [&] { rowsSeenDuringWait = model.rowCount(); });
    EXPECT_TRUE(AsynWorker::runAndWait([&model] {
        // Queued, so the rows are appended in the model's own thread, which is the waiting one.
        // Some calls may still be pending when the job returns; the count of 3 holds only if those
        // are delivered too.
        for (int i = 0; i < 3; ++i)
            QMetaObject::invokeMethod(
                &model, [&model, i] { model.appendRow(new QStandardItem(QString::number(i))); }, Qt::QueuedConnection);
    }));
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(rowsSeenDuringWait, 3);
    EXPECT_EQ(model.item(2)->text(), QStringLiteral("2"));
}

TEST(AsynWorker, ThrowingJobIsCaughtLoggedAndReportedAsFailure)
{
    LogCapture log;
    bool result = true;
    EXPECT_FALSE(AsynWorker::runAndWait([&result] {
        result = false;
        throw std::runtime_error("database is locked");
    }));
    EXPECT_TRUE(log.contains(QStringLiteral("database is locked")));

    EXPECT_FALSE(AsynWorker::runAndWait([] { throw std::bad_alloc(); }));
    // An int is no std::exception, so it has no text to log and is reported as unknown.
    EXPECT_FALSE(AsynWorker::runAndWait([] { throw 7; }));
    EXPECT_TRUE(log.contains(QStringLiteral("unknown exception")));

    // A later job runs as usual.
    EXPECT_TRUE(AsynWorker::runAndWait([] {}));
}

TEST(AsynWorker, WorkerReportsTheError)
{
    AsynWorker worker([] { throw std::runtime_error("disk full"); });
    worker.start();
    ASSERT_TRUE(worker.wait(10000));
    EXPECT_TRUE(worker.failed());
    EXPECT_EQ(worker.error(), QStringLiteral("disk full"));
}

TEST(AsynWorker, WaitsBehindAnOverlayOverTheCallersWindow)
{
    QWidget window;
    window.resize(600, 400);
    auto *page = new QWidget(&window);
    page->setGeometry(10, 10, 300, 200);
    window.show();
    QSemaphore release;
    bool shownDuringJob = false;
    QString message;
    // Looks at the window while the job still runs, then lets it end.
    QTimer::singleShot(0, &window, [&] {
        for (auto *overlay : window.findChildren<WaitingMaskWidget *>()) {
            if (overlay->isVisible()) {
                // The page passed in is only 300 by 200 at (10, 10), so this size shows that the
                // overlay was laid over the top-level window.
                shownDuringJob = overlay->geometry() == QRect(0, 0, 600, 400);
                message = overlay->messageLabel()->text();
            }
        }
        // Released even if no overlay was found, so that a missing one fails the checks below
        // rather than hanging the job.
        release.release();
    });
    bool hookSawOverlay = false;
    const bool ok = AsynWorker::runBehindOverlay(
        page, QStringLiteral("删除中..."), [&release] { release.acquire(); },
        [&] {
            for (auto *overlay : window.findChildren<WaitingMaskWidget *>())
                hookSawOverlay = hookSawOverlay || overlay->isVisible();
        });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(shownDuringJob) << "the overlay covers the caller's top-level window";
    EXPECT_EQ(message, QStringLiteral("删除中..."));
    EXPECT_TRUE(hookSawOverlay);
    EXPECT_TRUE(window.findChildren<WaitingMaskWidget *>().isEmpty()) << "removed once the job has ended";
    EXPECT_FALSE(AsynWorker::runBehindOverlay(page, QStringLiteral("重新识别中..."), [] { throw std::runtime_error("x"); }));
}

TEST(AsynWorker, WindowDeletedWhileTheJobRunsTakesTheOverlayWithIt)
{
    auto *window = new QWidget;
    window->resize(400, 300);
    auto *page = new QWidget(window);
    window->show();
    QPointer<QWidget> overlaySeen;
    bool sawOverlay = false;
    QSemaphore release;
    // The window is closed and deleted while the job still runs.
    QTimer::singleShot(0, [&] {
        const auto overlays = window->findChildren<WaitingMaskWidget *>();
        if (!overlays.isEmpty())
            overlaySeen = overlays.first();
        // Read before the delete, because the QPointer turns null as soon as the overlay is
        // destroyed.
        sawOverlay = !overlaySeen.isNull();
        delete window;
        // Only now may the job end, so the call below returns with window and page already gone;
        // neither may be used after it.
        release.release();
    });
    EXPECT_TRUE(AsynWorker::runBehindOverlay(page, QStringLiteral("删除中..."), [&release] { release.acquire(); }));
    EXPECT_TRUE(sawOverlay);
    EXPECT_TRUE(overlaySeen.isNull()) << "the overlay went with its window, and was not deleted a second time";
}
