// Own-card reading throughput: whole sheets per second through the engine's
// public call (reading the file, locating, cutting, reading every region and
// storing the crops) at 200 and 300 dpi, on one thread and on all threads,
// beside the cost of decoding and thresholding the same image file.
// The stage line of each resolution gives medians of the thread's CPU time
// per sheet (steady on a machine shared with other work) and the whole call
// against decoding and thresholding; the table below it is wall-clock
// throughput.
//
// Usage: bench_owncard_reading [sheets per run (default 12)] [threads (default: all)]
//        bench_owncard_reading once <dpi>   one whole call on one sheet, then
//        the floor (decode and threshold) once, for valgrind --tool=callgrind
//        (instruction counts per stage)
//
// Every figure is measured twice: with the allocator's defaults (large
// images come from fresh mappings and page faults on every call) and with
// freed memory kept in the heap (platform::keepFreedImageMemory), as a
// program that reads pages sets at start.

#include "AFWrapper/AFComponent.h"
#include "AFWrapper/CropWriter.h"
#include "AFWrapper/ImageFile.h"
#include "PageCutter/PageCutter.h"
#include "PageCutter/SheetLayout.h"
#include "MarkingCardAnalyzeEngine.h"
#include "owncard/FilledCard.h"
#include "os/ImageMemory.h"
#include "owncard/OwnCardSheets.h"
#include "ToolArguments.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using namespace tallmark::test::owncard;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs `work(i)` for i in [0, total) on `threads` threads; returns items per second.
template <typename Work>
double throughput(int total, int threads, const Work& work)
{
    std::atomic<int> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = next++; i < total; i = next++)
                work(i, t);
        });
    for (std::thread& th : pool)
        th.join();
    return total / seconds(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(1);
    static const char usage[] = "usage: bench_owncard_reading [sheets [threads]]   (default 12 and all cores)\n"
                                "       bench_owncard_reading once DPI   (DPI at least 100)\n";
    const char* const tool = "bench_owncard_reading";
    int sheets = 12;
    int allThreads = int(std::max(1u, std::thread::hardware_concurrency()));
    int onceDpi = 0; // "once" when given
    {
        const tallmark::tool::Arguments args = tallmark::tool::readArguments(argc, argv);
        int answered = tallmark::tool::answerHelpOrUnknown(args, tool, usage);
        if (answered < 0 && !args.positions.empty() && args.positions[0] == "once") {
            answered = tallmark::tool::readNumbers(args, 1, {{"DPI", 100, &onceDpi}}, tool, usage);
            if (answered < 0 && onceDpi == 0)
                answered = tallmark::tool::refuseArguments(tool, "once takes the DPI of its sheet", usage);
        } else if (answered < 0) {
            answered = tallmark::tool::readNumbers(args, 0, {{"sheets", 1, &sheets}, {"threads", 1, &allThreads}}, tool,
                                                   usage);
        }
        if (answered >= 0)
            return answered;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const CardTruth truth = randomTruth(2024, 60);
    const QLNFMarkCardStruct card = makeFilledCard(truth);
    const auto sheetFile = [&](int dpi) {
        SheetRequest request;
        request.dpi = dpi;
        request.filler = false;
        request.distortion.rotationDeg = 0.2;
        request.distortion.noiseSigma = 2.0;
        request.distortion.blurSigma = 0.5;
        request.draw = [&](cv::Mat& upright, double s0) { drawFilledSurface(card, truth, 0, upright, s0); };
        const Sheet sheet = renderSheet(card, request);
        const std::string path = dir.filePath(QString("sheet%1.jpg").arg(dpi)).toStdString();
        cv::imwrite(path, sheet.image, {cv::IMWRITE_JPEG_QUALITY, 90});
        return path;
    };

    if (onceDpi > 0) {
        platform::keepFreedImageMemory();
        const std::string path = sheetFile(onceDpi);
        QDir().mkpath(dir.filePath("once"));
        QLNSurfaceParseResult result;
        MarkingCardAnalyzeEngine().Analyze(QString::fromStdString(path), 1, card, dir.filePath("once"), 0, result);
        // The floor, once, for the instruction counts beside the call.
        {
            const cv::Mat grey = readImageFile(path, 0);
            cv::Mat binary;
            cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 51, 25);
        }
        const bool read = result.pages.size() == 1 && result.pages[0].norvelID.toStdString() == truth.expectedExamNumber;
        std::printf("one %d dpi sheet: %s\n", onceDpi, read ? "read" : "NOT read");
        return read ? 0 : 1;
    }

    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            // What a program that reads pages sets at start.
            platform::keepFreedImageMemory();
            std::printf("\nwith freed memory kept in the heap (platform::keepFreedImageMemory)\n");
        }
        std::printf("own-card sheets, A4, 60 objective questions, %d sheets per run, JPEG scans\n", sheets);
        std::printf("%-5s %-8s %14s %14s %8s\n", "dpi", "threads", "decode+thr/s", "sheets/s", "ratio");
        for (int dpi : {200, 300}) {
            const std::string path = sheetFile(dpi);

            // Check once that the sheet reads; a benchmark of failures measures nothing.
            QDir().mkpath(dir.filePath("check"));
            QLNSurfaceParseResult check;
            MarkingCardAnalyzeEngine().Analyze(QString::fromStdString(path), 1, card, dir.filePath("check"), 0, check);
            if (check.pages.size() != 1 || check.pages[0].onePageImage[0].isParseSuccess != 1
                || check.pages[0].norvelID.toStdString() != truth.expectedExamNumber) {
                std::fprintf(stderr, "the %d dpi sheet did not read\n", dpi);
                return 1;
            }

            // Where one thread's time goes, per sheet: medians of the thread's
            // CPU time, steady on a machine shared with other work.
            {
                std::vector<double> decode, floorThr, locate, cut, read, store, whole;
                const std::vector<identify::SurfaceMarkLayout> layouts = [&] {
                    std::vector<identify::SurfaceMarkLayout> l;
                    identify::buildExpectedMarkLayout(card, l);
                    return l;
                }();
                for (int i = 0; i < sheets; ++i) {
                    const double t0 = threadCpuMs();
                    const cv::Mat grey = readImageFile(path, 0);
                    const double t1 = threadCpuMs();
                    {
                        cv::Mat binary;
                        cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 51,
                                              25);
                    }
                    const double t2 = threadCpuMs();
                    identify::CPageMatcher matcher;
                    matcher.layouts = &layouts;
                    identify::analysis::MATCH_REUSLT match;
                    matcher.identify(grey, match, -1);
                    const double t3 = threadCpuMs();
                    identify::CutResult pages;
                    identify::CPageCutter().cutSurface2Page(grey, card, match, pages, -1);
                    const double t4 = threadCpuMs();
                    std::vector<QLNFOnePageResult> results;
                    for (const ImagePageInfo& page : pages.pages) {
                        AFComponent reader;
                        const std::string folder = dir.filePath(QString("split%1_%2").arg(dpi).arg(i)).toStdString();
                        QDir().mkpath(QString::fromStdString(folder));
                        reader.AnalyzeMarkCard(page, card, path, folder);
                        results.emplace_back();
                        reader.GetPageResult(results.back());
                    }
                    const double t5 = threadCpuMs();
                    for (size_t p = 0; p < results.size(); ++p)
                        afw::writePageCrops(results[p], pages.pages[p].image);
                    const double t6 = threadCpuMs();
                    const QString out = dir.filePath(QString("whole%1_%2").arg(dpi).arg(i));
                    QDir().mkpath(out);
                    QLNSurfaceParseResult result;
                    MarkingCardAnalyzeEngine().Analyze(QString::fromStdString(path), i, card, out, 0, result);
                    const double t7 = threadCpuMs();
                    decode.push_back(t1 - t0);
                    floorThr.push_back(t2 - t1);
                    locate.push_back(t3 - t2);
                    cut.push_back(t4 - t3);
                    read.push_back(t5 - t4);
                    store.push_back(t6 - t5);
                    whole.push_back(t7 - t6);
                }
                const double floorMs = median(decode) + median(floorThr);
                std::printf("%-5d thread CPU ms per sheet (medians): decode %.1f, threshold %.1f | locate %.1f, "
                            "cut %.1f, read regions %.1f, store crops %.1f | whole call %.1f = %.2f x decode+threshold\n",
                            dpi, median(decode), median(floorThr), median(locate), median(cut), median(read),
                            median(store), median(whole), median(whole) / floorMs);
            }
            for (int threads : {1, allThreads}) {
                if (threads == allThreads && threads == 1 && dpi == 0)
                    continue;
                const double baseline = throughput(sheets * 2, threads, [&](int, int) {
                    const cv::Mat grey = readImageFile(path, 0);
                    cv::Mat binary;
                    cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 51, 25);
                });
                const double full = throughput(sheets, threads, [&](int i, int t) {
                    const QString out = dir.filePath(QString("out%1_%2_%3").arg(dpi).arg(t).arg(i));
                    QDir().mkpath(out);
                    QLNSurfaceParseResult result;
                    MarkingCardAnalyzeEngine().Analyze(QString::fromStdString(path), i, card, out, 0, result);
                });
                std::printf("%-5d %-8d %14.2f %14.2f %8.2f\n", dpi, threads, baseline, full, baseline / full);
                if (threads == allThreads && allThreads == 1)
                    break;
            }
        }
    }
    std::printf("ratio: decode-and-threshold rate over sheet rate (goal: at most 6 on one thread)\n");
    return 0;
}
