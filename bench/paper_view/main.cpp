// bench_paper_view
//
// 1. Zoom: a 4000 x 3000 (12-Mpx) scan in the paper image view, zoomed from
//    its fitted scale step by step to 400 % with the toolbar and back. Per
//    step: the GUI thread's CPU time (CLOCK_THREAD_CPUTIME_ID, so other
//    processes' load does not count) of the click and a full repaint of the
//    view, and the wall time until the reduced copy made off the GUI thread
//    has arrived. Memory: the peak resident size during the zooming
//    (VmHWM, reset after loading) above the resident size of the shown view
//    before the image was loaded, against the decoded image's size.
// 2. Stall: the student paper viewer in server mode against the stand-in
//    server, paging through 20 remote surfaces (10 students, 2 surfaces
//    each, 200-dpi sheets); the event loop's longest stall (StallMonitor).
#include "LocalPaperView.h"
#include "PaperImageLabel.h"
#include "PaperImageView.h"
#include "ToolArguments.h"

#include "DemoData.h"
#include "ObjectStorage.h"
#include "StandInServer.h"
#include "StudentRoutes.h"

#include "DQLaunchContext.h"
#include "SettingsFile.h"
#include "StallMonitor.h"
#include "ThreadCpuTime.h"
#include "WaitUntil.h"

#include "engine/ExamEngine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>

using tallmark::test::threadCpuMs;
using tallmark::test::waitUntil;

namespace {

// Returns one kB figure of this process from /proc/self/status, or -1 when the file or the field
// is missing. The field name must include its colon, because the number is read from what follows
// it: "VmRSS:   51200 kB" gives 51200.
qint64 statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Writing 5 to clear_refs makes the kernel set VmHWM back to the current resident size, so a later
// statusKb("VmHWM:") reports the peak since this call. If the file cannot be opened, nothing is
// reset and the peak still covers the whole run.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

int zoomBench(const QString &dir)
{
    QImage scan(4000, 3000, QImage::Format_RGB32);
    scan.fill(Qt::white);
    {
        QPainter p(&scan);
        p.setPen(QPen(Qt::black, 4));
        for (int y = 100; y < 3000; y += 60)
            p.drawLine(100, y, 3900, y);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 48));
        for (int y = 200; y < 3000; y += 300)
            p.drawText(200, y, QStringLiteral("Question %1  A  B  C  D").arg(y / 300 + 1));
    }
    const QString path = QDir(dir).filePath(QStringLiteral("scan.png"));
    scan.save(path, "PNG");
    // Drops the drawn image, 4000 x 3000 x 4 bytes or 45.8 MB, so that the bench does not keep a
    // second copy beside the one the view loads from the file.
    scan = QImage();

    QStandardItemModel model(0, 15);
    QList<QStandardItem *> row;
    for (int c = 0; c < 15; ++c)
        row.append(new QStandardItem);
    row[0]->setData(1, Qt::DisplayRole);
    row[7]->setData(1, Qt::DisplayRole);
    row[8]->setData(path, Qt::DisplayRole);
    model.appendRow(row);
    PaperImageView view;
    view.resize(1280, 900);
    view.setModel(&model);
    view.show();
    // The view itself (widgets, fonts, backing store) is there before the image.
    waitUntil([] { return false; }, 200);
    // The baseline includes the shown window but not the image, so the figure at the end counts
    // the decoded image itself and whatever zooming adds to it.
    const qint64 rssBefore = statusKb("VmRSS:");
    view.showSurface(1);
    if (!waitUntil([&] { return !view.isLoading(); }, 60000) || view.image().isNull()) {
        std::fprintf(stderr, "bench_paper_view: the scan did not load\n");
        return 1;
    }
    // The reduced copy for the fitted scale has to arrive first, or its work would run into the
    // first zoom step.
    waitUntil([&] { return view.imageLabel()->reducedCopyReady(); }, 60000);
    QCoreApplication::processEvents();
    const double decodedMb = double(view.image().sizeInBytes()) / (1024 * 1024);
    // Must come after loading and before the first click: decoding may need more memory for a
    // moment than zooming does, and that peak would hide the one being measured.
    resetPeak();

    auto *zoomOut = view.findChild<QToolButton *>(QStringLiteral("btnZoomout"));
    auto *zoomIn = view.findChild<QToolButton *>(QStringLiteral("btnZoomin"));
    auto *scaleLabel = view.findChild<QLabel *>(QStringLiteral("labelScale"));
    std::printf("zoom: 4000 x 3000 scan, decoded %.1f MB, view 1280 x 900, fitted %s\n", decodedMb,
                qPrintable(scaleLabel->text()));
    std::printf("%-8s %-8s %14s %18s\n", "from", "to", "GUI CPU ms", "reduced copy ms");
    double worst = 0;
    // One click on a zoom button, printed as one row. The CPU figure is the sum of two intervals,
    // the click with its immediate repaints and the repaint once the reduced copy is there; CPU
    // time spent while waiting between them is left out. Returns false when the click did not
    // change the scale text, which means the end of the range is reached.
    auto step = [&](QToolButton *button) {
        const QString from = scaleLabel->text();
        const double t0 = threadCpuMs();
        QTest::mouseClick(button, Qt::LeftButton);
        // repaint() paints at once, where update() would only queue the work and let it fall
        // outside the measured interval.
        view.repaint();
        view.scrollArea()->viewport()->repaint();
        const double cpu = threadCpuMs() - t0;
        QElapsedTimer wall;
        wall.start();
        waitUntil([&] { return view.imageLabel()->reducedCopyReady(); }, 60000);
        const double t1 = threadCpuMs();
        view.scrollArea()->viewport()->repaint();
        const double total = cpu + threadCpuMs() - t1;
        worst = std::max(worst, total);
        std::printf("%-8s %-8s %14.1f %18lld\n", qPrintable(from), qPrintable(scaleLabel->text()), total,
                    static_cast<long long>(wall.elapsed()));
        return from != scaleLabel->text();
    };
    // Goes down to the smallest scale first, so that the second loop passes through every step up
    // to the largest. The click that ends each loop also prints a row, with the same scale on both
    // sides, and counts towards the worst step.
    while (step(zoomOut)) {
    }
    while (step(zoomIn)) {
    }
    const qint64 peakKb = statusKb("VmHWM:");
    const double heldMb = double(peakKb - rssBefore) / 1024.0;
    std::printf("zoom: worst step %.1f ms GUI CPU (goal <= 50)\n", worst);
    std::printf("zoom: peak resident above the start %.1f MB = %.2f x the decoded image (goal <= 2)\n", heldMb,
                heldMb / decodedMb);
    // 400 % is four times the width and four times the height, hence 16 times the pixels: 45.8 MB
    // would become about 732 MB.
    std::printf("zoom: (the whole image at 400 %% would be %.0f MB)\n", decodedMb * 16);
    return 0;
}

// Returns 0 only when all 20 surfaces were shown. The stall length is printed beside its goal but
// does not affect the result.
int stallBench(const QString &dir)
{
    standin::StandInServer server({QString::fromLatin1(DQLaunchContext::defaultSignKey()), dir});
    standin::ObjectStorage::install(server);
    standin::StudentRoutes students(server);
    students.setData(standin::demo::makeUploadedStudents(dir, nullptr, 10, 200.0f));
    if (!server.start(0)) {
        std::fprintf(stderr, "bench_paper_view: the stand-in server did not start\n");
        return 1;
    }
    {
        // The server's address is known only once it has started, so the settings are written
        // here, and they must be on disk before the launch context below is initialized. The
        // folder is the one main names in TALLMARK_PROGRAM_DIR.
        auto ini = dunmore::openIni(dir + QStringLiteral("/program/Application.ini"));
        ini->setValue(QStringLiteral("App/NorVelServer"), server.baseUrl());
        ini->setValue(QStringLiteral("App/Version"), QStringLiteral("1.0.0"));
        ini->sync();
    }
    // Discards an instance that may exist from earlier in the process, so that the context starts
    // afresh with the settings just written.
    DQLaunchContext::DeleteInstance();
    DQLaunchContext::GetInstance()->InitializeLanuchContext();

    auto exam = QSharedPointer<pm::ExamEngine>::create();
    exam->setBaseInfo(QStringLiteral("1001_100101"), QStringLiteral("1001"), QStringLiteral("exam"),
                      QString::fromLatin1(standin::demo::kThirdCardSubjectId), QStringLiteral("math"));
    standin::demo::appendStudentRows(*exam->studentModel(), 10, 10);
    QWidget window;
    window.resize(1200, 900);
    window.show();
    LocalPaperView viewer(&window);
    viewer.show();
    tallmark::test::StallMonitor monitor;
    QElapsedTimer wall;
    wall.start();
    // Starts before the exam is opened, so the first load counts towards the longest stall as
    // well.
    monitor.start();
    viewer.showRemoteExam(exam, QString());
    auto *nextSurface = viewer.imageView()->findChild<QToolButton *>(QStringLiteral("btnNext"));
    int shown = 0;
    // A surface counts as shown when neither the remote list nor the image view is loading and an
    // image is present. The image check matters at the start, when nothing may be loading yet.
    // Gives up after 30 seconds.
    auto settled = [&] {
        return waitUntil([&] { return !viewer.remoteSurfaces()->isLoading() && !viewer.imageView()->isLoading()
                                      && !viewer.imageView()->image().isNull(); },
                         30000);
    };
    // Each round shows two surfaces of one student and then moves on, so ten rounds give 20. A
    // timeout ends the loop early: if the second surface of the third student never settles, the
    // count stays at 5 and the bench fails.
    for (int s = 0; s < 10; ++s) {
        if (!settled())
            break;
        ++shown;
        QTest::mouseClick(nextSurface, Qt::LeftButton);
        if (!settled())
            break;
        ++shown;
        QTest::mouseClick(viewer.nextStudentButton(), Qt::LeftButton);
    }
    // Stopped before the server, so that shutting the server down is not measured as a stall.
    monitor.stop();
    server.stop();
    std::printf("stall: %d remote surfaces shown in %lld ms, longest event-loop stall %lld ms (goal <= 100)\n", shown,
                static_cast<long long>(wall.elapsed()), static_cast<long long>(monitor.longestStallMs()));
    return shown == 20 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] = "usage: bench_paper_view   (no arguments)\n";
    const int answered = tallmark::tool::readNumberArguments(argc, argv, {}, "bench_paper_view", usage);
    // A negative answer means the arguments were accepted; other values are the exit code.
    if (answered >= 0)
        return answered;
    // Runs without a display unless the caller chose a platform. The variable has to be set before
    // QApplication is constructed, which is when Qt reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    QDir(scratch.path()).mkpath(QStringLiteral("program"));
    // Program settings and user configuration both go to the scratch folder, so a run neither
    // reads nor changes those of the person running it.
    qputenv("TALLMARK_PROGRAM_DIR", (scratch.path() + QStringLiteral("/program")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (scratch.path() + QStringLiteral("/config")).toUtf8());
    QApplication app(argc, argv);
    const int zoom = zoomBench(scratch.path());
    const int stall = stallBench(scratch.path());
    // Both benches run even if the first fails, and the exit code is 1 if either did.
    return zoom || stall;
}
