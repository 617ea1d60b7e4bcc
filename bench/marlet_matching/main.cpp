// Page matching of the engine for cards of other layouts, on generated
// template pages and their scans:
//  1. steady-state parse per page (template 150 and 200 dpi, scans 300 dpi,
//     upright and turned), with the cost of its stages;
//  2. the first parse of a fresh engine against the template page count
//     (1, 2, 4, 8): the template information and the cross-verification;
//  3. pages per second at 1, 2, 4 and all threads on one shared engine;
//  4. the floor of the same scan: decoding it (JPEG) and one adaptive
//     threshold, and the ratio of a steady-state parse to it.
// The steady state is measured twice: with the allocator's defaults and with
// freed memory kept in the heap (platform::keepFreedImageMemory), which a
// program that reads pages sets at start; the other parts run with the
// latter. Each steady-state line gives the page faults of one parse.
//
// Usage: bench_marlet_matching [repetitions [section]]   (default 5, all
// sections). A section (steady, first, threads) runs only that part, after
// the floor. The section "one" takes a template page count, a template dpi
// and a direction (bench_marlet_matching 5 one 1 150 4) and measures that
// steady-state parse alone, with freed memory kept; its parses run in
// measuredParse and the floor in measuredFloor, so an instruction count can
// be taken of them alone:
//   valgrind --tool=callgrind --toggle-collect='*measuredParse*' ...
// The section "first" takes an optional template page count (first 8); its
// first parses run in measuredParse too. Per-page figures are medians of the thread's CPU time;
// throughput is wall time.

#include "ThreadCpuTime.h"
#include "EngineContext.h"
#include "ParseEngine.h"
#include "ParseEngineAccess.h"
#include "page_matcher/matching/LineCrossMatching.h"
#include "page_matcher/matching/LocatePointDetectMatchWorker.h"
#include "page_matcher/matching/MatchingGeometry.h"
#include "page_matcher/matching/ORBFeatureSurfaceMatcher.h"
#include "page_matcher/matching/SurfaceVerifiers.h"
#include "page_matcher/matching/VerifyAreaInfo.h"
#include "ToolArguments.h"

#include "cards/TemplatePages.h"
#include "os/DebugOutput.h"
#include "os/ImageMemory.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <string_view>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace marlet;

// Counts the parses that the cheap trial (locate points and line crossings)
// settled, from the engine's log lines, and keeps the log off the console.
std::atomic<int> trialHits{0};
bool showLog = false; // BENCH_MARLET_LOG=1: the engine's log on the console
void countTrialHits(std::string_view line)
{
    if (showLog)
        std::fwrite(line.data(), 1, line.size(), stderr);
    if (line.find("只使用定位点定位成功") != std::string_view::npos)
        ++trialHits;
}
using namespace tallmark::test;


long threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

double wallMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

template <typename F>
double medianMs(int reps, F&& run)
{
    return medianThreadCpuMs(reps, run);
}

struct Engine
{
    std::vector<TemplatePage> pages;
    std::shared_ptr<schema::SchemaPages> schema = std::make_shared<schema::SchemaPages>();
    ParseEngine engine;

    Engine(int pageCount, float dpi)
    {
        TemplatePageOptions o;
        o.dpi = dpi;
        pages = makeTemplatePages(pageCount, o);
        for (const auto& p : pages) {
            schema::SchemaPage s;
            s.index = static_cast<int>(schema->size());
            s.width = p.image.cols;
            s.height = p.image.rows;
            s.dpi = dpi;
            s.surface_num = p.pageNumber;
            s.page_image = std::make_shared<schema::SchemaLocateImage>();
            s.page_image->image_data = encodePng(p.image);
            schema->push_back(std::move(s));
        }
        engine.setSchema(schema);
    }

    bool parse(const cv::Mat& image)
    {
        auto param = std::make_shared<ParseParam>();
        param->image = image;
        std::shared_ptr<const result::PageResult> out;
        return engine.parse(param, &out) && out && out->parse_success;
    }
};

TemplateScan scanOf(const TemplatePage& page, int direction)
{
    TemplateScanOptions o;
    o.scanDpi = 300.0f;
    o.direction = direction;
    o.angleDeg = 0.4;
    o.scale = 1.01;
    o.shiftMm = {1.5, -1.0};
    o.noiseSigma = 3.0;
    o.jpegQuality = 75;
    return scanTemplatePage(page, o);
}

// One scan's stages, each on its own: locate points, ORB features and line
// crossings of the scan, and one verification of the right page.
void stageTimes(Engine& e, const cv::Mat& scan, int reps)
{
    EngineContext* context = ParseEngineAccess::context(e.engine);
    const double locate = medianMs(reps, [&] {
        LocatePointDetectMatchWorker w;
        w.setContext(context);
        FeatureMatchResult r;
        w.detectMatch(scan, 1, 1, r);
    });
    const double orb = medianMs(reps, [&] {
        ORBFeatureSurfaceMatcher w;
        w.setContext(context);
        FeatureMatchResult r;
        w.detectMatch(scan, 1, 1, r);
    });
    const double cross = medianMs(reps, [&] {
        LineCrossDetectMatchWorker w;
        w.setContext(context);
        FeatureMatchResult r;
        w.detectMatch(scan, 1, 1, r);
    });
    const double fit = medianMs(reps, [&] {
        auto locateWorker = std::make_shared<LocatePointDetectMatchWorker>();
        auto orbWorker = std::make_shared<ORBFeatureSurfaceMatcher>();
        locateWorker->setContext(context);
        orbWorker->setContext(context);
        MultiTypeFeatureRotatedSurfaceMatcher m;
        m.setContext(context);
        m.addWorker(4, locateWorker);
        m.addWorker(1, orbWorker);
        analysis::RotatedImage2TempalteSurfaceMatchInfo info;
        m.MatchRotatedImage2TempalteSurface(1, scan, 1, info);
    });
    analysis::RotatedImage2TempalteSurfaceMatchInfo info;
    {
        auto locateWorker = std::make_shared<LocatePointDetectMatchWorker>();
        auto orbWorker = std::make_shared<ORBFeatureSurfaceMatcher>();
        locateWorker->setContext(context);
        orbWorker->setContext(context);
        MultiTypeFeatureRotatedSurfaceMatcher m;
        m.setContext(context);
        m.addWorker(4, locateWorker);
        m.addWorker(1, orbWorker);
        m.MatchRotatedImage2TempalteSurface(1, scan, 1, info);
    }
    const double verify = medianMs(reps, [&] {
        analysis::RotatedImage2TempalteSurfaceMatchInfo copy = info;
        AutoVerifyAreaSurfaceVerifier v;
        v.setContext(context);
        v.VerifySurface(1, scan, copy, false);
    });
    std::printf("  stages of one upright scan: locate points %.1f ms, ORB features %.1f ms, line crossings %.1f ms, "
                "one fit with locate points and ORB (detection included) %.1f ms, all verify areas %.1f ms\n",
                locate, orb, cross, fit, verify);
}

// Median parse time of one scan on a warmed engine, its page faults per
// parse and how often the cheap trial settled it, printed as one line.
void reportParse(Engine& e, const cv::Mat& scan, int reps, double floorMs, const char* label)
{
    bool ok = true;
    trialHits = 0;
    const long faults0 = threadPageFaults();
    const double ms = medianMs(reps, [&] { ok = e.parse(scan) && ok; });
    const long faults = (threadPageFaults() - faults0) / reps;
    std::printf("  %s: %7.1f ms per page (%4.1f x floor), %5ld page faults, settled by the trial %d of %d times%s\n",
                label, ms, ms / floorMs, faults, trialHits.load(), reps, ok ? "" : "  [NOT MATCHED]");
}

void steadyState(int reps, double floorMs)
{
    char label[80];
    for (float dpi : {150.0f, 200.0f}) {
        Engine e(2, dpi);
        e.parse(scanOf(e.pages[0], 1).image); // builds the template information
        for (int d : {1, 2, 4, 8}) {
            std::snprintf(label, sizeof label, "template %3.0f dpi, direction %d", dpi, d);
            reportParse(e, scanOf(e.pages[1], d).image, reps, floorMs, label);
        }
        stageTimes(e, scanOf(e.pages[0], 1).image, reps);
        // A one-page template has no other page to tell it from: the trial
        // cannot settle it and is not run; ORB features are always computed.
        Engine single(1, dpi);
        single.parse(scanOf(single.pages[0], 1).image);
        for (int d : {1, 2, 4, 8}) {
            std::snprintf(label, sizeof label, "template %3.0f dpi, 1-page template, direction %d", dpi, d);
            reportParse(single, scanOf(single.pages[0], d).image, reps, floorMs, label);
        }
    }
}

// The calls an instruction count is taken of (see the usage above).
__attribute__((noinline)) bool measuredParse(Engine& e, const cv::Mat& scan)
{
    return e.parse(scan);
}

__attribute__((noinline)) void measuredFloor(const std::vector<uchar>& jpeg, const cv::Mat& scan)
{
    const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
    cv::Mat b;
    cv::adaptiveThreshold(scan, b, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 77, 20);
}

// One configuration's steady-state parse (see the usage above).
void oneConfiguration(int reps, int pages, float dpi, int direction, double floorMs)
{
    platform::keepFreedImageMemory();
    Engine e(pages, dpi);
    const cv::Mat scan = scanOf(e.pages[pages > 1 ? 1 : 0], direction).image;
    e.parse(scan); // builds the template information
    bool ok = true;
    trialHits = 0;
    const double ms = medianMs(reps, [&] { ok = measuredParse(e, scan) && ok; });
    std::printf("%d-page template %3.0f dpi, direction %d: %7.1f ms per page (%4.1f x floor), settled by the trial "
                "%d of %d times%s\n",
                pages, dpi, direction, ms, ms / floorMs, trialHits.load(), reps, ok ? "" : "  [NOT MATCHED]");
}

} // namespace

int main(int argc, char** argv)
{
    static const char usage[] =
        "usage: bench_marlet_matching [repetitions [steady | first [pages] | threads | one [pages [dpi [direction]]]]]"
        "\n"
        "  (default 5 repetitions and every section; one: 1 page, 150 dpi (at least 100), direction 1, 2, 4 or 8)\n";
    const char *const tool = "bench_marlet_matching";
    int reps = 5;
    std::string only;  // every section when empty
    int firstPages = 0; // first: 1, 2, 4 and 8 pages when 0
    int onePages = 1;
    int oneDpi = 150;
    int oneDirection = 1;
    {
        const tallmark::tool::Arguments args = tallmark::tool::readArguments(argc, argv);
        int answered = tallmark::tool::readRepetitionsFirst(args, &reps, tool, usage);
        if (answered < 0 && args.positions.size() > 1) {
            only = args.positions[1];
            if (only == "steady" || only == "threads")
                answered = tallmark::tool::readNumbers(args, 2, {}, tool, usage);
            else if (only == "first")
                answered = tallmark::tool::readNumbers(args, 2, {{"pages", 1, &firstPages}}, tool, usage);
            else if (only == "one")
                answered = tallmark::tool::readNumbers(
                    args, 2, {{"pages", 1, &onePages}, {"dpi", 100, &oneDpi}, {"direction", 1, &oneDirection}}, tool,
                    usage);
            else
                answered = tallmark::tool::refuseArguments(
                    tool, "\"" + only + "\" is no section (steady, first, threads or one)", usage);
            if (answered < 0 && oneDirection != 1 && oneDirection != 2 && oneDirection != 4 && oneDirection != 8)
                answered = tallmark::tool::refuseArguments(
                    tool, "direction is 1, 2, 4 or 8, not \"" + std::to_string(oneDirection) + "\"", usage);
        }
        if (answered >= 0)
            return answered;
    }
    auto wanted = [&](std::string_view section) { return only.empty() || only == section; };
    useSingleThreadedImageLibrary();
    showLog = std::getenv("BENCH_MARLET_LOG") != nullptr;
    platform::setDebugOutputSink(countTrialHits);
    std::printf("page matching, %d repetitions, medians of thread CPU time\n\n", reps);

    // 4. The floor: decode the JPEG scan and one adaptive threshold.
    double floorMs = 0;
    {
        Engine e(1, 150.0f);
        const TemplateScan scan = scanOf(e.pages[0], 1);
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", scan.image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 75});
        measuredFloor(jpeg, scan.image);
        const double decode = medianMs(reps, [&] { cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE); });
        const double threshold = medianMs(reps, [&] {
            cv::Mat b;
            cv::adaptiveThreshold(scan.image, b, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 77, 20);
        });
        floorMs = decode + threshold;
        std::printf("floor, A4 at 300 dpi (%dx%d): decode %.1f ms + adaptive threshold %.1f ms = %.1f ms\n\n",
                    scan.image.cols, scan.image.rows, decode, threshold, floorMs);
    }

    if (only == "one") {
        oneConfiguration(reps, onePages, static_cast<float>(oneDpi), oneDirection, floorMs);
        return 0;
    }

    // 1. Steady state, with the allocator's defaults and then with freed
    // memory kept in the heap, as a program that reads pages runs. The other
    // parts run with the latter.
    if (wanted("steady")) {
        std::printf("steady-state parse, 2-page template, 300-dpi scans, allocator defaults\n");
        steadyState(reps, floorMs);
    }
    const bool kept = platform::keepFreedImageMemory();
    if (wanted("steady")) {
        std::printf("\nsteady-state parse, 2-page template, 300-dpi scans, freed memory kept%s\n",
                    kept ? "" : " (NOT AVAILABLE)");
        steadyState(reps, floorMs);
    }

    // 2. First parse against the page count.
    if (wanted("first")) {
        std::printf("\nfirst parse of a fresh engine (template 150 dpi, scan 300 dpi upright)\n");
        std::vector<int> counts = {1, 2, 4, 8};
        if (firstPages > 0)
            counts = {firstPages};
        for (int n : counts) {
            std::vector<double> ms;
            for (int r = 0; r < std::min(reps, 3); ++r) {
                Engine e(n, 150.0f);
                const TemplateScan scan = scanOf(e.pages[0], 1);
                const double t0 = threadCpuMs();
                measuredParse(e, scan.image);
                ms.push_back(threadCpuMs() - t0);
            }
            std::sort(ms.begin(), ms.end());
            std::printf("  %d template pages: %8.1f ms\n", n, ms[ms.size() / 2]);
        }
    }

    // 3. Throughput on one shared engine.
    if (wanted("threads")) {
        std::printf("\nthroughput on one engine (2-page template 150 dpi, 300-dpi scans, all directions)\n");
        Engine e(2, 150.0f);
        std::vector<cv::Mat> scans;
        for (const auto& p : e.pages)
            for (int d : {1, 2, 4, 8})
                scans.push_back(scanOf(p, d).image);
        e.parse(scans[0]);
        const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        std::vector<int> counts = {1, 2, 4, 8};
        if (std::find(counts.begin(), counts.end(), all) == counts.end())
            counts.push_back(all);
        std::sort(counts.begin(), counts.end());
        double single = 0;
        for (int threads : counts) {
            const int pages = std::max(16, threads * 4);
            std::atomic<int> next{0};
            const double t0 = wallMs();
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&] {
                    for (int i = next++; i < pages; i = next++)
                        e.parse(scans[static_cast<std::size_t>(i) % scans.size()]);
                });
            for (auto& th : pool)
                th.join();
            const double pps = pages * 1000.0 / (wallMs() - t0);
            if (threads == 1)
                single = pps;
            std::printf("  %2d threads: %6.2f pages/s (%.2f x one thread)\n", threads, pps, pps / single);
        }
        std::printf("  (this machine has %d hardware threads)\n", all);
    }
    return 0;
}
