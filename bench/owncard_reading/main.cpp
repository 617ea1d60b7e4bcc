// Own-card reading throughput: whole sheets per second through the engine's
// public call (reading the file, locating, cutting, reading every region and
// storing the crops) at 200 and 300 dpi, on one thread and on all threads,
// beside the cost of decoding and thresholding the same image file.
//
// Usage: bench_owncard_reading [sheets per run (default 12)] [threads (default: all)]
//
// Every figure is measured twice: with the allocator's defaults (large
// images come from fresh mappings and page faults on every call) and with
// freed memory kept in the heap (platform::keepFreedImageMemory), as a
// program that reads pages sets at start.

#include "AFWrapper/AFComponent.h"
#include "AFWrapper/CropWriter.h"
#include "AFWrapper/ImageFile.h"
#include "PageCutter/PageCutter.h"
#include "MarkingCardAnalyzeEngine.h"
#include "owncard/FilledCard.h"
#include "os/ImageMemory.h"
#include "owncard/OwnCardSheets.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace tallmark::test::owncard;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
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
    const int sheets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    const int allThreads = argc > 2 ? std::max(1, std::atoi(argv[2]))
                                    : int(std::max(1u, std::thread::hardware_concurrency()));
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const CardTruth truth = randomTruth(2024, 60);
    const QLNFMarkCardStruct card = makeFilledCard(truth);

    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            // What a program that reads pages sets at start.
            platform::keepFreedImageMemory();
            std::printf("\nwith freed memory kept in the heap (platform::keepFreedImageMemory)\n");
        }
        std::printf("own-card sheets, A4, 60 objective questions, %d sheets per run, JPEG scans\n", sheets);
        std::printf("%-5s %-8s %14s %14s %8s\n", "dpi", "threads", "decode+thr/s", "sheets/s", "ratio");
        for (int dpi : {200, 300}) {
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

            // Check once that the sheet reads; a benchmark of failures measures nothing.
            QDir().mkpath(dir.filePath("check"));
            QLNSurfaceParseResult check;
            MarkingCardAnalyzeEngine().Analyze(QString::fromStdString(path), 1, card, dir.filePath("check"), 0, check);
            if (check.pages.size() != 1 || check.pages[0].onePageImage[0].isParseSuccess != 1
                || check.pages[0].norvelID.toStdString() != truth.expectedExamNumber) {
                std::fprintf(stderr, "the %d dpi sheet did not read\n", dpi);
                return 1;
            }

            // Where one thread's time goes, per sheet.
            {
                double decode = 0, cut = 0, read = 0, store = 0;
                for (int i = 0; i < sheets; ++i) {
                    const auto t0 = Clock::now();
                    const cv::Mat grey = readImageFile(path, 0);
                    const auto t1 = Clock::now();
                    identify::CutResult pages;
                    identify::CPageCutter().cutSurface(grey, card, pages);
                    const auto t2 = Clock::now();
                    std::vector<QLNFOnePageResult> results;
                    for (const ImagePageInfo& page : pages.pages) {
                        AFComponent reader;
                        const std::string folder = dir.filePath(QString("split%1_%2").arg(dpi).arg(i)).toStdString();
                        QDir().mkpath(QString::fromStdString(folder));
                        reader.AnalyzeMarkCard(page, card, path, folder);
                        results.emplace_back();
                        reader.GetPageResult(results.back());
                    }
                    const auto t3 = Clock::now();
                    for (size_t p = 0; p < results.size(); ++p)
                        afw::writePageCrops(results[p], pages.pages[p].image);
                    const auto t4 = Clock::now();
                    decode += seconds(t0, t1);
                    cut += seconds(t1, t2);
                    read += seconds(t2, t3);
                    store += seconds(t3, t4);
                }
                std::printf("%-5d ms per sheet: decode %.1f, locate and cut %.1f, read regions %.1f, store crops %.1f\n", dpi,
                            1000 * decode / sheets, 1000 * cut / sheets, 1000 * read / sheets, 1000 * store / sheets);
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
