// Own-card page location and cutting: sheets per second for A4 and A3 cards at
// 200 and 300 dpi, upright and turned, on one thread and on all threads, beside
// the floor of the same image (JPEG decode plus one adaptive threshold).
//
// Usage: quillon_location_bench [repetitions [sheet-type [dpi]]]   (default 7,
// every case). One-thread figures are medians of the thread's CPU time per
// run; the all-threads figure is wall-clock throughput.

#include "ThreadCpuTime.h"
#include "PageCutter/PageCutter.h"
#include "os/ImageMemory.h"
#include "owncard/OwnCardSheets.h"
#include "ToolArguments.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace oc = tallmark::test::owncard;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}


// Median CPU time of the calling thread per run: steady under a loaded machine.
template <typename F>
double medianMs(int reps, F&& run)
{
    return tallmark::test::medianThreadCpuMs(reps, run);
}

struct Case {
    const char* sheetType;
    int dpi;
    int direction;
};

// One case: the floor and one-thread figures (medians of thread CPU time), the
// all-threads throughput, one printed row. Returns the runs that did not locate.
int runCase(const Case& c, int reps, unsigned threads)
{
    int failures = 0;
    const QLNFMarkCardStruct card = oc::makeCard(c.sheetType, 2);
    oc::SheetRequest request;
    request.dpi = c.dpi;
    request.direction = c.direction;
    request.distortion.rotationDeg = 0.8;
    request.distortion.shiftXmm = 2;
    request.distortion.noiseSigma = 5;
    request.distortion.seed = 11;
    const oc::Sheet sheet = oc::renderSheet(card, request);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", sheet.image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});

    // Floor: decode the file's bytes and threshold the image once.
    const double floorMs = medianMs(reps, [&] {
        const cv::Mat grey = cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
        cv::Mat ink;
        cv::adaptiveThreshold(grey, ink, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 111, 35);
    });

    const cv::Mat grey = cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
    const double locateMs = medianMs(reps, [&] {
        identify::CutResult result;
        if (identify::CPageCutter().cutSurface(grey, card, result) != 0 || result.direction != c.direction)
            ++failures;
    });

    std::atomic<int> next{0};
    std::atomic<int> threadFailures{0};
    const int total = reps * int(threads);
    const auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k) {
        // cv::setNumThreads is process-wide and not safe to call while other
        // threads run OpenCV code: main has set it once.
        pool.emplace_back([&] {
            while (next.fetch_add(1) < total) {
                identify::CutResult result;
                if (identify::CPageCutter().cutSurface(grey, card, result) != 0)
                    ++threadFailures;
            }
        });
    }
    for (auto& t : pool)
        t.join();
    const auto t1 = Clock::now();
    const double allPerSecond = total / seconds(t0, t1);
    failures += threadFailures.load();

    std::printf("%-5s %4d %4d | %9.1f %9.1f | %9.2f %9.2f | %6.2f\n", c.sheetType, c.dpi, c.direction, floorMs,
                locateMs, 1000.0 / locateMs, allPerSecond, locateMs / floorMs);
    return failures;
}

}  // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(1);
    static const char usage[] = "usage: quillon_location_bench [repetitions [sheet-type [dpi]]]   (default 7 and every "
                                "case; sheet-type A4 or A3-3, dpi 200 or 300)\n";
    const char* const tool = "quillon_location_bench";
    int reps = 7;
    std::string onlySheetType; // every sheet type when empty
    int onlyDpi = 0;           // every dpi when 0
    {
        const tallmark::tool::Arguments args = tallmark::tool::readArguments(argc, argv);
        int answered = tallmark::tool::readRepetitionsFirst(args, &reps, tool, usage);
        if (answered < 0 && args.positions.size() > 1) {
            onlySheetType = args.positions[1];
            if (onlySheetType != "A4" && onlySheetType != "A3-3")
                answered = tallmark::tool::refuseArguments(
                    tool, "\"" + onlySheetType + "\" is no sheet type (A4 or A3-3)", usage);
            else
                answered = tallmark::tool::readNumbers(args, 2, {{"dpi", 1, &onlyDpi}}, tool, usage);
            if (answered < 0 && onlyDpi != 0 && onlyDpi != 200 && onlyDpi != 300)
                answered = tallmark::tool::refuseArguments(
                    tool, "dpi is 200 or 300, not \"" + std::to_string(onlyDpi) + "\"", usage);
        }
        if (answered >= 0)
            return answered;
    }
    const char* onlySheet = onlySheetType.empty() ? nullptr : onlySheetType.c_str();
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::printf("own-card location and cutting, %d repetitions, %u threads\n", reps, threads);

    const Case cases[] = {
        {"A4", 200, 1},   {"A4", 200, 2},   {"A4", 300, 1},   {"A4", 300, 2},
        {"A3-3", 200, 1}, {"A3-3", 200, 2}, {"A3-3", 300, 1}, {"A3-3", 300, 2},
    };
    int failures = 0;
    for (int mode = 0; mode < 2; ++mode) {
        if (mode == 1) {
            // What a program that reads pages sets at start.
            platform::keepFreedImageMemory();
            std::printf("\nwith freed memory kept in the heap (platform::keepFreedImageMemory)\n");
        } else {
            std::printf("\nwith the allocator's defaults\n");
        }
        std::printf("%-5s %4s %4s | %9s %9s | %9s %9s | %6s\n", "sheet", "dpi", "dir", "floor ms", "locate ms",
                    "1 thr/s", "all thr/s", "ratio");
        for (const Case& c : cases) {
            if ((onlySheet && std::strcmp(onlySheet, c.sheetType) != 0) || (onlyDpi && onlyDpi != c.dpi))
                continue;
            failures += runCase(c, reps, threads);
        }
    }
    std::printf("goal: upright A4 at 300 dpi, ratio at most 4 on one thread\n");
    if (failures)
        std::printf("%d runs did not locate\n", failures);
    return failures ? 1 : 0;
}
