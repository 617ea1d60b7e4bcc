// The template editor's image assistant: what each call costs on the thread
// that makes it, beside the floor of the same image (decode plus one fixed
// threshold), and how well the matrix detectors do on scanned blank cards.
//
// Usage: bench_trevance_assistant [repetitions]   (default 7). Figures are
// medians of the calling thread's CPU time per run (clock_gettime with
// CLOCK_THREAD_CPUTIME_ID), with OpenCV held to the calling thread, so they
// hold on a loaded machine.

#include "DetectionQuality.h"
#include "ThreadCpuTime.h"
#include "os/ImageMemory.h"
#include "ToolArguments.h"
#include "Trevance.h"
#include "cards/AssistantCards.h"
#include "cards/SyntheticCard.h"
#include "cards/TemplatePages.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace assist = tallmark::test::assist;
using trevance::test::QualityReport;

namespace {

// The figure is CPU time of the calling thread alone, so work that a run hands to other threads
// would be missing from it. main therefore holds OpenCV to one thread before the first
// measurement.
template <typename F>
double medianMs(int reps, F&& run)
{
    return tallmark::test::medianThreadCpuMs(reps, std::forward<F>(run));
}

using Handle = std::unique_ptr<AssitImg, void (*)(AssitImg*)>;

// Ends the process when the bytes cannot be decoded, so callers use the handle without a null
// check. The handle owns the image and releases it with freeImg.
Handle decoded(const std::vector<unsigned char>& bytes)
{
    AssitImg* img = nullptr;
    if (!decode(bytes, &img)) {
        std::fprintf(stderr, "decode failed\n");
        std::exit(1);
    }
    return Handle(img, &freeImg);
}

// The floor for a figure printed beside it: the same bytes decoded to grey and thresholded once.
// Both matrices are created inside the run, so their allocation is part of the floor. The inverse
// threshold turns grey 200 into 0 and grey 70 into 255.
double floorMs(int reps, const std::vector<unsigned char>& bytes)
{
    return medianMs(reps, [&] {
        const cv::Mat m = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
        cv::Mat b;
        cv::threshold(m, b, 180, 255, cv::THRESH_BINARY_INV);
    });
}

// Times the whole chain on a page tilted by 0.7 degrees, so that autoRotate has something to
// level. Tilting and the first JPEG encoding happen once, outside the timed run; releasing the
// images falls inside it.
void roundTrip(int reps, const char* name, const cv::Mat& page)
{
    const std::vector<unsigned char> bytes = assist::encodeJpeg(assist::rotatePage(page, 0.7), 90);
    bool levelled = false;
    const double ms = medianMs(reps, [&] {
        Handle h = decoded(bytes);
        AssitImg* out = nullptr;
        levelled = autoRotate(h.get(), &out);
        // When autoRotate leaves out null, this handle stays empty and its deleter is not called.
        Handle o(out, &freeImg);
        std::vector<unsigned char> jpeg;
        // The input is encoded when nothing was levelled, so every run pays for one encoding
        // whatever autoRotate answers.
        encode(levelled ? out : h.get(), jpeg);
    });
    // levelled is the answer of the last run, and the size is that of the page before it was
    // tilted.
    std::printf("%-44s %8.1f ms   floor %6.1f ms   (%dx%d, levelled %d)\n", name, ms, floorMs(reps, bytes), page.cols,
                page.rows, levelled);
}

// An A3 portrait page at 250 dpi: two A4 cards side by side, cut to size.
cv::Mat a3Page()
{
    cv::Mat page(4133, 2923, CV_8UC1, cv::Scalar(255));
    const cv::Mat a4 = assist::makeAssistantCard(250.0f, 3).page;
    // page(...) is a view of page's own pixels, so copying into it fills the page. The view must
    // have exactly the size of what is copied.
    a4.copyTo(page(cv::Rect(0, 0, a4.cols, a4.rows)));
    cv::Mat turned;
    cv::rotate(assist::makeAssistantCard(250.0f, 4).page, turned, cv::ROTATE_90_CLOCKWISE);
    // The second card, turned a quarter clockwise, goes below the first. Source and target are cut
    // by the same two limits, so their sizes agree: with a first card of 2923 rows, 4133 - 2923 =
    // 1210 rows remain for it.
    turned(cv::Rect(0, 0, std::min(turned.cols, 2923), std::min(turned.rows, 4133 - a4.rows)))
        .copyTo(page(cv::Rect(0, a4.rows, std::min(turned.cols, 2923), std::min(turned.rows, 4133 - a4.rows))));
    return page;
}

// blurKernel 0 shows what the scanner's blur alone costs: it widens every
// printed edge by about a pixel, which the box measuring counts as ink.
void scannedQuality(int blurKernel)
{
    std::printf("scanned blank cards: grey ink 70, scale 0.97-1.03, shift up to 12 px, noise 6, blur %d, JPEG 75\n",
                blurKernel);
    // Three resolutions by two seeds give six cards. Each is judged as scanned, counted in
    // scanned, and again after a turn and a deskew, counted in turned.
    QualityReport scanned;
    QualityReport turned;
    for (float dpi : {150.0f, 200.0f, 250.0f}) {
        for (std::uint64_t seed : {11u, 12u}) {
            const assist::AssistantCard card = assist::makeAssistantCard(dpi, seed);
            // The seed depends only on card and resolution (seed 11 at 150 dpi gives 77 + 150 =
            // 227). Scale and shift are the first draws, so both blur settings see the same ones;
            // a draw added earlier would change all that follow.
            cv::RNG rng(seed * 7 + static_cast<std::uint64_t>(dpi));
            const std::string where = std::to_string(static_cast<int>(dpi)) + "dpi/" + std::to_string(seed);
            // Grey ink, small scale and shift, noise, blur, JPEG 75.
            tallmark::test::ScanDistortion d;
            d.scale = rng.uniform(0.97, 1.03);
            d.shift = cv::Point2d(rng.uniform(-12.0, 12.0), rng.uniform(-12.0, 12.0));
            d.noiseSigma = 6.0;
            d.blurKernel = blurKernel;
            d.jpegQuality = 75;
            d.seed = seed;
            const cv::Mat inked = assist::lightenInk(card.page, 70);
            {
                const tallmark::test::ScannedPage scan = scanCard(inked, d);
                Handle h = decoded(assist::encodePngBytes(scan.image));
                // The upper two rows of the 3x3 template-to-scan matrix, as the 2x3 form that
                // mapped takes. The true grids must be in scan pixels before they are compared
                // with what is found in the scan.
                const cv::Matx23d a(scan.templateToScan(0, 0), scan.templateToScan(0, 1), scan.templateToScan(0, 2),
                                    scan.templateToScan(1, 0), scan.templateToScan(1, 1), scan.templateToScan(1, 2));
                for (const assist::GridTruth& t : card.elements) {
                    const assist::GridTruth m = trevance::test::mapped(t, a);
                    trevance::test::judge(h.get(), m, assist::frameAround(m.extent, scan.image.size(), rng), 2.0f,
                                          false, where, scanned);
                }
            }
            // Turned by 0.3 to 1 degree and deskewed first: rows, columns and
            // box sizes only.
            d.angleDeg = (rng.uniform(0, 2) ? 1 : -1) * rng.uniform(0.3, 1.0);
            // d still holds the scale, shift, noise, blur and seed of the first scan; only the
            // angle is new.
            const tallmark::test::ScannedPage scan = scanCard(inked, d);
            Handle h = decoded(assist::encodePngBytes(scan.image));
            AssitImg* levelled = nullptr;
            // A card that cannot be deskewed is left out of the turned counts altogether, so their
            // percentages may rest on fewer cards than the scanned ones.
            if (!autoRotate(h.get(), &levelled)) {
                std::printf("  %s: no line to deskew by\n", where.c_str());
                continue;
            }
            Handle l(levelled, &freeImg);
            // Undoes the known angle, not the one autoRotate found, so an error in its levelling
            // shows up as an offset between truth and image.
            const cv::Matx23d back = assist::rotationOf(scan.image.size(), -d.angleDeg);
            const cv::Matx33d b3(back(0, 0), back(0, 1), back(0, 2), back(1, 0), back(1, 1), back(1, 2), 0, 0, 1);
            // The right-hand factor acts first: template to scan, then scan to levelled page. The
            // row 0 0 1 was added to the rotation only to allow this product.
            const cv::Matx33d all = b3 * scan.templateToScan;
            const cv::Matx23d a(all(0, 0), all(0, 1), all(0, 2), all(1, 0), all(1, 1), all(1, 2));
            for (const assist::GridTruth& t : card.elements) {
                const assist::GridTruth m = trevance::test::mapped(t, a);
                trevance::test::judge(levelled, m, assist::frameAround(m.extent, scan.image.size(), rng), 2.0f, true,
                                      where, turned);
            }
        }
    }
    auto print = [](const char* name, const trevance::test::QualityCounts& c) {
        std::printf("%-44s recall %5.1f %% (%d of %d)  precision %5.1f %% (%d taken)\n", name, 100.0 * c.recall(),
                    c.hits, c.truths, 100.0 * c.precision(), c.detections);
        // Each miss is listed below its totals, so that a drop in recall can be traced to single
        // cards.
        for (const std::string& m : c.misses)
            std::printf("    miss: %s\n", m.c_str());
    };
    print("scanned cards, matrices", scanned.matrices);
    print("scanned cards, optional rows", scanned.optionRows);
    print("turned and deskewed, matrices", turned.matrices);
    print("turned and deskewed, optional rows", turned.optionRows);
}

// main calls this twice, before and after freed memory is kept, and the images are built anew each
// time. In the second pass "first call" means the first of that pass, not of the process.
void timings(int reps)
{
    roundTrip(reps, "decode + autoRotate + encode, A4 200 dpi", assist::makeAssistantCard(200.0f, 1).page);
    roundTrip(reps, "decode + autoRotate + encode, A3 250 dpi", a3Page());

    tallmark::test::TemplatePageOptions o;
    o.dpi = 300.0f;
    const cv::Mat a4 = tallmark::test::makeTemplatePages(1, o).front().image;
    const std::vector<unsigned char> a4Bytes = assist::encodePngBytes(a4);
    Handle page = decoded(a4Bytes);
    size_t marks = 0;
    // The first call of a process also pays for fresh memory pages of its
    // full-page buffers; later calls reuse freed memory.
    const double firstLocate = medianMs(1, [&] {
        std::vector<IDF::Rect> out;
        detectLocatPoint(page.get(), 0, 0, a4.cols, a4.rows, out);
    });
    std::printf("%-44s %8.1f ms\n", "whole-page detectLocatPoint, first call", firstLocate);
    // The page is already decoded, so this figure is detection alone, while the floor printed
    // beside it includes decoding the same bytes.
    const double locate = medianMs(reps, [&] {
        std::vector<IDF::Rect> out;
        detectLocatPoint(page.get(), 0, 0, a4.cols, a4.rows, out);
        marks = out.size();
    });
    std::printf("%-44s %8.1f ms   floor %6.1f ms   (%dx%d, %zu marks; goal 100 ms)\n",
                "whole-page detectLocatPoint, A4 300 dpi", locate, floorMs(reps, a4Bytes), a4.cols, a4.rows, marks);

    // A 25 x 4 objective block at 200 dpi, and a frame full of text.
    cv::Mat card(2338, 1653, CV_8UC1, cv::Scalar(255));
    assist::GridSpec s;
    s.rows = 25;
    s.cols = 4;
    s.box = {30, 16};
    s.gap = {15, 14};
    s.labels = "ABCD";
    const assist::GridTruth block = assist::drawGrid(card, {200, 300}, s);
    // A margin of 15 px on every side: an extent from 100 to 300 gives a frame from 85 to 315.
    const cv::Rect blockFrame(block.extent.x - 15, block.extent.y - 15, block.extent.width + 30,
                              block.extent.height + 30);
    const cv::Rect textFrame(700, 300, 800, 700);
    // The lines start at y = 300 + 28 = 328 and step by 31, so the last is at 328 + 21 * 31 = 979,
    // still inside the frame that ends at 1000.
    for (int k = 0; k < 22; ++k)
        assist::drawTextLine(card, {textFrame.x + 10, textFrame.y + 28 + 31 * k},
                             "Read the passage and answer " + std::to_string(k + 1) + " of the questions", 0.8, 2);
    Handle cardHandle = decoded(assist::encodePngBytes(card));
    const std::vector<unsigned char> cardBytes = assist::encodePngBytes(card);
    IDF::MATRIX m;
    bool found = false;
    const double matrixMs = medianMs(reps, [&] {
        found = detectMatrix(cardHandle.get(), blockFrame.x, blockFrame.y, blockFrame.width, blockFrame.height, m);
    });
    // Must be printed before the next measurement, which writes to the same found and m.
    std::printf("%-44s %8.1f ms   floor %6.1f ms   (found %d: %dx%d; goal 50 ms)\n", "detectMatrix, 25 x 4 block",
                matrixMs, floorMs(reps, cardBytes), found, m.rows, m.cols);
    const double textMs = medianMs(reps, [&] {
        found = detectMatrix(cardHandle.get(), textFrame.x, textFrame.y, textFrame.width, textFrame.height, m);
    });
    std::printf("%-44s %8.1f ms   (found %d; goal 100 ms)\n\n", "detectMatrix, frame full of text", textMs, found);

}

} // namespace

int main(int argc, char** argv)
{
    int reps = 7;
    static const char usage[] = "usage: bench_trevance_assistant [repetitions]   (default 7)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {{"repetitions", 1, &reps}}, "bench_trevance_assistant", usage);
    // Zero or more is the exit code to leave with: 0 after "--help", 2 after a refused word such
    // as "0", since the least is 1. A negative value lets the benchmark run.
    if (answered >= 0)
        return answered;
    cv::setNumThreads(1);
    std::printf("thread CPU time, median of %d runs\n\n", reps);
    timings(reps);
    // Comes after the first pass on purpose: the setting acts on the process, and the first pass
    // is the one to compare with.
    platform::keepFreedImageMemory();
    std::printf("with freed memory kept in the heap (platform::keepFreedImageMemory)\n");
    timings(reps);

    scannedQuality(3);
    std::printf("\n");
    scannedQuality(0);
    return 0;
}
