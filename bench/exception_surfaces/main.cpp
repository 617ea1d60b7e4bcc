// Stalls of the exception page's GUI thread, measured with a 5 ms ticking
// timer (the longest gap between ticks, less the interval), and the time to
// show a surface: wall time from the request until the page is on screen and
// the GUI thread's CPU time spent on it (the decoding runs on a pool thread).
#include "CardTemplateManualMatchWidget.h"
#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "GroupedPaperModel.h"
#include "PaperImageMaskView.h"
#include "PaperModelFixtures.h"
#include "StallMonitor.h"
#include "ThreadCpuTime.h"
#include "ToolArguments.h"

#include "engine/ExamEngine.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

using namespace korvanetest;
using tallmark::test::StallMonitor;
using tallmark::test::threadCpuMs;

namespace {

// Runs the event loop until the condition holds or the time is up. The condition is checked once
// more at the end, so one met in the last turn still returns true. With a condition that is always
// false it simply keeps events running for the given time.
bool spinUntil(const std::function<bool()> &done, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

QString scan(const QTemporaryDir &dir, int n)
{
    QImage page(3500, 5000, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setPen(QPen(Qt::black, 6));
    // Draws 38 rows of 12 boxes. Page n is shifted right by 7 pixels per step, so the three scans
    // differ; even for n = 2 the last box ends near x = 3334, inside the page.
    for (int y = 300; y < 4800; y += 120)
        for (int x = 300; x < 3200; x += 260)
            p.drawRect(x + n * 7, y, 160, 60);
    // Painting has to be finished before the image is saved.
    p.end();
    const QString path = dir.filePath(QStringLiteral("scan-%1.jpg").arg(n));
    page.save(path, "JPG", 85);
    return path;
}

void surfaces()
{
    QTemporaryDir dir;
    // Declared before the window, so it outlives the view that reads from it: the window is
    // destroyed first and deletes the view as its child.
    QStandardItemModel model;
    for (int i = 0; i < 3; ++i)
        appendSurface(model, {i + 1, 7, 1, 1, QString(), i + 1, scan(dir, i), i == 1 ? 0x20 : 0x1});
    QWidget window;
    window.resize(1200, 900);
    auto *view = new PaperImageMaskView(&window);
    view->resize(1200, 900);
    view->setSurfaceModel(&model);
    window.show();
    // Lets the window's first events run before the monitor starts, so they do not count as a
    // stall of the switching.
    QCoreApplication::processEvents();

    StallMonitor stall;
    stall.start();
    double worstWall = 0, worstCpu = 0, sumWall = 0;
    const int switches = 9;
    for (int k = 0; k < switches; ++k) {
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = threadCpuMs();
        // Goes through ids 1, 2, 3, 1 and so on, so each request names a different surface from
        // the one before.
        view->showSurface(k % 3 + 1, true);
        spinUntil([&] { return !view->imageLoading(); });
        // Paints at once instead of waiting for a later event, so drawing the page falls inside
        // both the wall and the CPU time.
        view->repaint();
        const double ms = wall.elapsed();
        const double cpu = threadCpuMs() - cpu0;
        worstWall = std::max(worstWall, ms);
        worstCpu = std::max(worstCpu, cpu);
        sumWall += ms;
    }
    stall.stop();
    std::printf("exception_surfaces: show a 3500x5000 JPEG surface: %.0f ms wall on average, worst %.0f ms wall, "
                "worst %.1f ms GUI-thread CPU; longest event-loop stall while switching %lld ms (%d ticks)\n",
                sumWall / switches, worstWall, worstCpu, static_cast<long long>(stall.longestStallMs()), stall.samples());
}

void bigExam()
{
    auto papers = QSharedPointer<QStandardItemModel>::create();
    // Every third paper gets 0x2000, other multiples of five 0x40000, the rest 0: i = 15 gives
    // 0x2000, i = 10 gives 0x40000, i = 7 gives 0. That makes 2,333 papers with a nonzero status.
    for (int i = 0; i < 5000; ++i)
        appendPaper(*papers, {i + 1, 1 + i / 250, QStringLiteral("S%1").arg(i), QStringLiteral("学生%1").arg(i),
                              i % 3 == 0 ? 0x2000 : (i % 5 == 0 ? 0x40000 : 0)});
    auto exam = QSharedPointer<pm::ExamEngine>::create();
    exam->setBaseInfo(QStringLiteral("scan-big"), QStringLiteral("exam"), QString(), QString(), QString());
    ExHandlePage page;
    page.setExceptionMode(true);
    page.resize(1205, 640);
    page.show();

    StallMonitor stall;
    stall.start();
    const double cpu0 = threadCpuMs();
    page.showPaperModel(exam, {}, papers, -1);
    // Read before the event loop runs again, so it holds the call alone. The two CPU figures
    // further down are read after their 100 ms of event processing and include it.
    const double loadCpu = threadCpuMs() - cpu0;
    // The monitor's timer can only tick while events are processed. Without these turns the tick
    // that ends the gap left by the blocking call would not arrive before the monitor stops.
    spinUntil([] { return false; }, 100);
    stall.stop();
    std::printf("exception_surfaces: load 5,000 papers into the exception page: %.0f ms GUI-thread CPU, "
                "longest stall %lld ms\n", loadCpu, static_cast<long long>(stall.longestStallMs()));

    // a save: the paper's status changes, the editor asks for the next paper
    stall.start();
    const double cpu1 = threadCpuMs();
    // Row 3 was filled with status 0x2000, so this is a real change to 0.
    papers->setData(papers->index(3, 9), 0);
    emit page.editor()->reqShow(4, -1);
    spinUntil([] { return false; }, 100);
    stall.stop();
    std::printf("exception_surfaces: a save's status change at 5,000 papers: %.1f ms GUI-thread CPU, "
                "longest stall %lld ms\n", threadCpuMs() - cpu1, static_cast<long long>(stall.longestStallMs()));

    // recognition streaming results: 50 statuses in one burst
    stall.start();
    const double cpu2 = threadCpuMs();
    // Touches rows 1000, 1007 and so on up to 1343, whose old statuses are a mix of 0, 0x2000 and
    // 0x40000. No events are processed between the changes, so work the page defers to the event
    // loop first runs after all 50.
    for (int i = 0; i < 50; ++i)
        papers->setData(papers->index(1000 + i * 7, 9), 0x20000);
    spinUntil([] { return false; }, 100);
    stall.stop();
    std::printf("exception_surfaces: a burst of 50 status changes at 5,000 papers: %.1f ms GUI-thread CPU, "
                "longest stall %lld ms\n", threadCpuMs() - cpu2, static_cast<long long>(stall.longestStallMs()));
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] = "usage: bench_exception_surfaces   (no arguments)\n";
    const int answered = tallmark::tool::readNumberArguments(argc, argv, {}, "bench_exception_surfaces", usage);
    if (answered >= 0)
        return answered;
    // Must happen before QApplication is constructed, which picks the platform then. A platform
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    surfaces();
    bigExam();
    return 0;
}
