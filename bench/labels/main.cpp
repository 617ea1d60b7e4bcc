// bench_labels [big]
// 1. encodeCode128: CPU time per call over typical student numbers.
// 2. drawBarcodeLabel: per label on a recording (what the previews do) and
//    on a PDF printer (what printing and the export do).
// 3. An A4 page of 70 labels (40 x 20 mm, no margins: 5 x 14), on a
//    recording, on a PDF printer, and replayed on a 96-dpi image; the page
//    is painted inside one event-loop turn, so it should stay well under
//    100 ms.
// 4. The PDF export dialog writing 50, 500 and 2,000 label-paper pages, and
//    50 and 500 A4 pages of 70 labels (2,000 with "big"): pages per second
//    and file size.
// Thread CPU time is what a busy shared machine does not inflate.
#include "BarcodeLabel.h"
#include "Code128.h"
#include "ExportBarcodePdf.h"
#include "ThreadCpuTime.h"
#include "ToolArguments.h"

#include "DQLaunchContext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QPicture>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using tallmark::test::medianThreadCpuMs;
using tallmark::test::threadCpuMs;

namespace {

// Pads the number with zeros to six digits after 2024, so each code is ten digits long: 7 gives
// 2024000007. The remainder keeps that length for larger numbers, and 1234567 becomes 2024234567,
// so codes repeat after a million.
QString code(int i) { return QStringLiteral("2024%1").arg(i % 1000000, 6, 10, QLatin1Char('0')); }

// Takes the resolution from the painter's device, so the same layout works on a recording and on a
// printer; the painter must already be active. Codes run along each row: with first at 70, row 2,
// column 3 carries number 70 + 10 + 3 = 83.
void paintA4(QPainter &painter, int first)
{
    const int dpiX = painter.device()->logicalDpiX();
    const int dpiY = painter.device()->logicalDpiY();
    for (int r = 0; r < 14; ++r) {
        for (int c = 0; c < 5; ++c) {
            painter.save();
            // Each offset is worked out from the sheet's corner, so rounding does not add up from
            // label to label. That relies on the save and restore around it, without which every
            // translation would build on the one before. The last label starts at 160 mm across
            // and 260 mm down.
            painter.translate(mmToPixels(float(40 * c), dpiX), mmToPixels(float(20 * r), dpiY));
            // The clip is in the label's own coordinates and so has to follow the translation. It
            // keeps a label from painting over its neighbours.
            painter.setClipRect(QRectF(0, 0, mmToPixels(40, dpiX), mmToPixels(20, dpiY)));
            drawBarcodeLabel(painter, 0, code(first + r * 5 + c), QStringLiteral("高一(3)班"), QStringLiteral("王小明"));
            painter.restore();
        }
    }
}

// Stays at zeros and not ok when the dialog closes before the poll in runExport has seen it
// finish.
struct ExportFigures
{
    double seconds = 0;
    double cpuMs = 0;
    qint64 bytes = 0;
    bool ok = false;
};

// Drives the real dialog without a user: exec() blocks here while a timer watches the buttons and
// closes the dialog at the end. The lambdas can hold references to locals because they run while
// this function is still waiting.
ExportFigures runExport(QWidget &window, const QString &file, int pages, bool a4)
{
    ExportFigures f;
    // Fuzzy matching lets Qt settle on a standard paper within its tolerance, so 210 x 297 mm is
    // taken as A4.
    const QPageSize size = a4 ? QPageSize(QSizeF(210, 297), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch)
                              : QPageSize(labelSizeMm(0), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    ExportBarcodePdf dialog(size, pages, file, &window);
    // Pages count from 1 here, codes on a sheet from 0: page 1 carries numbers 0 to 69 and page 2
    // carries 70 to 139. On label paper the page number is the code's number.
    QObject::connect(&dialog, &ExportBarcodePdf::requestPaint, [a4](QPainter *painter, int page) {
        if (a4)
            paintA4(*painter, (page - 1) * 70);
        else
            drawBarcodeLabel(*painter, 0, code(page), QStringLiteral("高一(3)班"), QStringLiteral("王小明"));
    });
    QElapsedTimer clock;
    double cpu0 = 0;
    // Fires once events are processed in exec(), so building the dialog is left out of both
    // clocks.
    QTimer::singleShot(0, [&] {
        clock.start();
        cpu0 = threadCpuMs();
    });
    // The buttons are looked up by object name. A rename in the dialog has to be followed here, as
    // the poll uses both pointers.
    auto *complete = dialog.findChild<QPushButton *>(QStringLiteral("btnComplete"));
    auto *retry = dialog.findChild<QPushButton *>(QStringLiteral("btnRetry"));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Either button showing means the export has ended, and only the complete button counts as
        // success. isVisibleTo asks about the button's state within the dialog, whether or not the
        // dialog itself is on screen.
        if (complete->isVisibleTo(&dialog) || retry->isVisibleTo(&dialog)) {
            f.seconds = clock.elapsed() / 1000.0 - 0.1; // less the dialog's 100 ms start
            f.cpuMs = threadCpuMs() - cpu0;
            f.ok = complete->isVisibleTo(&dialog);
            dialog.close();
        }
    });
    // The timer shares the dialog's thread, so it gets its turn only when the dialog lets events
    // through, and its own small cost is part of cpuMs.
    poll.start(1);
    dialog.exec();
    f.bytes = QFileInfo(file).size();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] = "usage: bench_labels [big]\n";
    bool big = false;
    {
        const tallmark::tool::Arguments args = tallmark::tool::readArguments(argc, argv);
        // A negative answer means carry on; zero or more is the exit code to return at once.
        int answered = tallmark::tool::answerHelpOrUnknown(args, "bench_labels", usage);
        if (answered < 0)
            answered = tallmark::tool::readNumbers(args, 1, {}, "bench_labels", usage);
        if (answered < 0 && !args.positions.empty()) {
            if (args.positions[0] == "big")
                big = true;
            else
                answered = tallmark::tool::refuseArguments(
                    "bench_labels", "\"" + args.positions[0] + "\" is not \"big\"", usage);
        }
        if (answered >= 0)
            return answered;
    }
    // Qt picks its platform while QApplication is constructed, so this has to be set before. A
    // platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application and so destroyed after it; the directory and the files left
    // in it go away at the end.
    QTemporaryDir scratch;
    qputenv("TALLMARK_PROGRAM_DIR", scratch.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", scratch.path().toUtf8());
    QApplication app(argc, argv);
    DQLaunchContext::GetInstance()->InitializeLanuchContext();

    {
        std::vector<QByteArray> codes;
        // The step shares no factor with a million, so the 1000 codes all differ: the last, 999 *
        // 7919 = 7911081, wraps to 2024911081.
        for (int i = 0; i < 1000; ++i)
            codes.push_back(code(i * 7919).toUtf8());
        codes.push_back("AB1234");
        codes.push_back("S2024-0017/a");
        char out[kCode128BufferSize];
        // Writing every result to a volatile keeps the compiler from dropping the calls.
        volatile int sink = 0;
        const double ms = medianThreadCpuMs(9, [&] {
            for (int r = 0; r < 100; ++r)
                for (const QByteArray &c : codes)
                    sink = sink + encodeCode128(out, c.constData(), 4, true);
        });
        // One run makes 100 * 1002 = 100,200 calls, so a run of 10.02 ms gives 100 ns per call.
        std::printf("encodeCode128: %.0f ns per call\n", ms * 1e6 / (100.0 * double(codes.size())));
    }

    {
        const double picture = medianThreadCpuMs(9, [] {
            QPicture pic;
            QPainter painter(&pic);
            for (int i = 0; i < 200; ++i)
                drawBarcodeLabel(painter, 0, code(i), QStringLiteral("高一(3)班"), QStringLiteral("王小明"));
        });
        std::printf("drawBarcodeLabel on a recording: %.3f ms per label\n", picture / 200);
        const double pdf = medianThreadCpuMs(5, [&] {
            // Printer and painter are made anew in each run. The painter is destroyed first, which
            // finishes the document, so that work is timed as well.
            QPrinter printer(QPrinter::ScreenResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(scratch.filePath(QStringLiteral("one.pdf")));
            printer.setPageSize(QPageSize(labelSizeMm(0), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch));
            printer.setFullPage(true);
            QPainter painter(&printer);
            for (int i = 0; i < 200; ++i) {
                // The painter opens the first page itself; a new page before label 0 would leave a
                // blank one in front.
                if (i)
                    printer.newPage();
                drawBarcodeLabel(painter, 0, code(i), QStringLiteral("高一(3)班"), QStringLiteral("王小明"));
            }
        });
        std::printf("drawBarcodeLabel in a PDF (a page each, file written): %.3f ms per label\n", pdf / 200);
    }

    {
        QPicture page;
        // The recording is complete only after end(), so the copy comes last. The copy of the
        // final run is what the replay below draws.
        const double record = medianThreadCpuMs(9, [&] {
            QPicture pic;
            QPainter painter(&pic);
            paintA4(painter, 0);
            painter.end();
            page = pic;
        });
        const double pdf = medianThreadCpuMs(5, [&] {
            QPrinter printer(QPrinter::ScreenResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(scratch.filePath(QStringLiteral("a4.pdf")));
            printer.setPageSize(QPageSize(QSizeF(210, 297), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch));
            printer.setFullPage(true);
            QPainter painter(&printer);
            paintA4(painter, 0);
        });
        QImage screen(794, 1123, QImage::Format_RGB32);
        const double replay = medianThreadCpuMs(9, [&] {
            // A new QImage holds undefined pixels, and later runs would paint over the previous
            // page.
            screen.fill(Qt::white);
            QPainter painter(&screen);
            // Shrinks 827 x 1169 units of the recording onto the 794 x 1123 pixels of the image, a
            // factor of about 0.96 each way.
            painter.scale(794.0 / 827.0, 1123.0 / 1169.0);
            painter.drawPicture(0, 0, page);
        });
        std::printf("A4 page of 70 labels: recorded %.1f ms, in a PDF %.1f ms, replayed on screen %.1f ms "
                    "(goal: well under 100 ms)\n",
                    record, pdf, replay);
    }

    QWidget window;
    window.resize(1036, 712);
    window.show();
    std::printf("PDF export (dialog, events processed after every page):\n");
    std::printf("  %-12s %7s %10s %10s %12s %10s\n", "paper", "pages", "pages/s", "CPU ms/pg", "file", "KB/page");
    // Each pair is the paper (true for A4) and the page count; 500 A4 pages make 35,000 labels.
    QList<QPair<bool, int>> runs = {{false, 50}, {false, 500}, {false, 2000}, {true, 50}, {true, 500}};
    if (big)
        runs.append({true, 2000});
    for (const auto &run : runs) {
        const QString file = scratch.filePath(QStringLiteral("export-%1-%2.pdf").arg(run.first).arg(run.second));
        const ExportFigures f = runExport(window, file, run.second, run.first);
        // The lower bound on the seconds avoids dividing by zero after a run that never finished,
        // or by a negative time when less than 100 ms had passed.
        std::printf("  %-12s %7d %10.1f %10.2f %9.1f MB %10.1f%s\n", run.first ? "A4 (70/page)" : "label",
                    run.second, run.second / qMax(f.seconds, 1e-3), f.cpuMs / run.second, f.bytes / 1048576.0,
                    f.bytes / 1024.0 / run.second, f.ok ? "" : "  (export failed)");
        // Removed after each run so that the large files do not pile up in the scratch directory.
        QFile::remove(file);
    }
    return 0;
}
