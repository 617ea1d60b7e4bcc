/*
 * Checks the locate point worker, which pairs the blocks printed on a scan with those of a
 * template page, and the helpers for directions, block sizes, turned layouts and windowed ink. The
 * worker tests draw a 150 dpi page with dark squares, build an engine on it, and read the pairs
 * that detectMatch finds in a synthetic scan. A worker keeps the analysis of its first image, so
 * each of these tests makes its own. The ink tests compare with OpenCV's threshold of the whole
 * image.
 */
#include "MatchingFixtures.h"

#include "page_matcher/matching/LocatePointDetectMatchWorker.h"
#include "page_matcher/matching/MatchingGeometry.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using namespace marlet;
using tallmark::test::TemplatePage;

constexpr float kDpi = 150.0f;

int px(double mm)
{
    return tallmark::test::mmToPixels(mm, kDpi);
}

// Draws 5 mm dark squares on a white A4 page and declares the same rectangles as locate blocks, so
// the declared positions and the print agree to the pixel.
TemplatePage pageWithBlocks(const std::vector<cv::Point2d>& centresMm, int pageNumber = 1)
{
    TemplatePage page;
    page.pageNumber = pageNumber;
    page.dpi = kDpi;
    page.image = cv::Mat(px(297), px(210), CV_8UC1, cv::Scalar(255));
    for (const auto& c : centresMm) {
        const cv::Rect r(px(c.x) - px(5) / 2, px(c.y) - px(5) / 2, px(5), px(5));
        cv::rectangle(page.image, r, cv::Scalar(15), cv::FILLED);
        page.locateBlocks.push_back(r);
    }
    return page;
}

// The default 200 dpi against the page's 150 makes the scan 4/3 of the template's size, so the
// worker has to scale positions and block sizes.
cv::Mat scanOf(const TemplatePage& page, int direction, float scanDpi = 200.0f)
{
    tallmark::test::TemplateScanOptions o;
    o.scanDpi = scanDpi;
    o.direction = direction;
    return tallmark::test::scanTemplatePage(page, o).image;
}

TEST(LocatePointWorker, DirectionKeysSwapTheQuarterTurns)
{
    // 2 and 8 change places while 1 and 4 stay. Values outside these four, such as 3, 0 and 16,
    // fall back to 1.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 8}, {4, 4}, {8, 2}, {3, 1}, {0, 1}, {16, 1}};
    for (const auto& [direction, key] : cases)
        EXPECT_EQ(locateDirectionKey(direction), key) << direction;
}

TEST(LocatePointWorker, SizeWindowIsAQuarterWithin4To10Pixels)
{
    struct Case
    {
        float w;
        double scale;
        int minW, maxW;
    };
    // The tolerance is a quarter of the scaled size, but at least 4 and at most 10 pixels: 40 gets
    // 10, 100 would get 25 and is held at 10, and 8 would get 2 and is raised to 4.
    const Case cases[] = {
        {20, 1.0, 15, 25},   // 25 = max(24, min(25, 30)): 31 is outside
        {40, 1.0, 30, 50},   {100, 1.0, 90, 110}, {8, 1.0, 4, 12},
        {30, 2.0, 50, 70},   // W = 60
        {29, 1.334, 29, 49}, // W = int(38.686 + 0.5) = 39
    };
    for (const Case& c : cases) {
        const BlockSizeWindow s = BlockSizeWindow::of(c.w, c.w, c.scale, c.scale);
        EXPECT_EQ(s.minW, c.minW) << c.w << " x " << c.scale;
        EXPECT_EQ(s.maxW, c.maxW) << c.w << " x " << c.scale;
        EXPECT_EQ(s.minH, c.minW);
        EXPECT_EQ(s.maxH, c.maxW);
    }
}

TEST(LocatePointWorker, TurnedLayoutsUseTheKeyAndAFixed150Dpi)
{
    tallmark::test::TemplatePageOptions options;
    options.dpi = 200.0f;
    const auto pages = tallmark::test::makeTemplatePages(1, options);
    auto engine = test::makeMatchingEngine(pages);
    const auto record = engine->context->locateBlockProvider->getMatchInfo(1);
    ASSERT_TRUE(record->valid);
    const int w = record->base->width, h = record->base->height;
    for (int key : {1, 2, 4, 8}) {
        const schema::SchemaPage layout = turnedBlockLayout(*record, key);
        EXPECT_EQ(layout.dpi, 150.0f);
        EXPECT_EQ(layout.index, 0);
        // A quarter turn lays the page on its side, so page sides and block sides change places.
        const bool quarter = key == 2 || key == 8;
        EXPECT_EQ(layout.width, quarter ? h : w);
        EXPECT_EQ(layout.height, quarter ? w : h);
        ASSERT_EQ(layout.locate_points.size(), record->blocks.size());
        for (std::size_t i = 0; i < record->blocks.size(); ++i) {
            const auto& o = layout.locate_points[i];
            EXPECT_EQ(o.type, 20002);
            EXPECT_EQ(o.name, "定位点");
            float x = 0, y = 0;
            rotatePoint(record->blocks[i].center.x, record->blocks[i].center.y, w, h, key, x, y);
            // Compared exactly, not within a tolerance: the layout's centres have to equal what
            // rotatePoint gives.
            EXPECT_EQ(o.center_x, x);
            EXPECT_EQ(o.center_y, y);
            EXPECT_EQ(o.width, static_cast<float>(quarter ? record->blocks[i].height : record->blocks[i].width));
        }
    }
}

TEST(LocatePointWorker, TooFewTemplateBlocksGiveNoAnswerAndNoDetector)
{
    // Three blocks are too few, where the five of the later tests are enough. The null detector
    // shows that the template is judged before the scan is analysed.
    const TemplatePage page = pageWithBlocks({{12, 12}, {198, 12}, {12, 285}});
    auto engine = test::makeMatchingEngine(std::vector<TemplatePage>{page});
    LocatePointDetectMatchWorker worker;
    worker.setContext(engine->context.get());
    FeatureMatchResult result;
    worker.detectMatch(scanOf(page, 1), 1, 1, result);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(worker.detector(), nullptr);
}

TEST(LocatePointWorker, LandscapeScansFitOnlyTheQuarterTurns)
{
    const TemplatePage page = pageWithBlocks({{12, 12}, {198, 12}, {12, 285}, {60, 12}, {12, 80}});
    auto engine = test::makeMatchingEngine(std::vector<TemplatePage>{page});
    // Direction 2 turns the portrait page on its side, which the next line makes sure of; an
    // upright layout then cannot fit.
    const cv::Mat scan = scanOf(page, 2);
    ASSERT_GT(scan.cols, scan.rows);
    LocatePointDetectMatchWorker worker;
    worker.setContext(engine->context.get());
    for (int direction : {1, 2, 4, 8}) {
        FeatureMatchResult result;
        worker.detectMatch(scan, 1, direction, result);
        const bool quarter = direction == 2 || direction == 8;
        EXPECT_EQ(result.success, quarter) << direction;
        // Here 0 is the answer for a layout that fits and 1 for one lying the other way. The
        // direction goes through its key, so 2 asks for layout 8.
        EXPECT_EQ(worker.detector()->checkFit(0, locateDirectionKey(direction)), quarter ? 0 : 1) << direction;
    }
    // Direction 2: the template blocks in order pair with a candidate each,
    // the template key points being the record's own.
    FeatureMatchResult result;
    worker.detectMatch(scan, 1, 2, result);
    const auto record = engine->context->locateBlockProvider->getMatchInfo(1);
    EXPECT_EQ(result.templateKeypoints, record->keypoints);
    ASSERT_EQ(result.matches->size(), 5u);
    for (const cv::DMatch& m : *result.matches) {
        EXPECT_EQ(m.imgIdx, -1);
        EXPECT_EQ(m.distance, 1.0f);
        // The candidate lies where the block lies in the turned scan
        // (200 dpi scan of a 150 dpi page: x' = (H - 1 - y) k, y' = x k).
        const cv::Point2f t = (*record->keypoints)[m.trainIdx].pt;
        const cv::Point2f i = (*result.imageKeypoints)[m.queryIdx].pt;
        const double k = 200.0 / 150.0;
        const cv::Size upright(static_cast<int>(page.image.cols * k + 0.5), static_cast<int>(page.image.rows * k + 0.5));
        // The turn makes the upright height the width. A block 12 mm from the left and top edges
        // ends up about 94 pixels below the top and 94 pixels in from the right edge of a scan
        // about 2339 wide.
        EXPECT_NEAR(i.x, upright.height - 1 - t.y * k, 2.0);
        EXPECT_NEAR(i.y, t.x * k, 2.0);
    }
}

TEST(LocatePointWorker, ACandidateInTwoWindowsPairsWithBothBlocks)
{
    // Blocks at 12 and 40 mm on the top edge lie within each other's 35 mm
    // search box.
    const TemplatePage page = pageWithBlocks({{12, 12}, {40, 12}, {198, 12}, {12, 285}, {198, 200}});
    auto engine = test::makeMatchingEngine(std::vector<TemplatePage>{page});
    LocatePointDetectMatchWorker worker;
    worker.setContext(engine->context.get());
    FeatureMatchResult result;
    worker.detectMatch(scanOf(page, 1), 1, 1, result);
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.imageKeypoints->size(), 5u); // every candidate numbered once
    std::map<int, std::set<int>> byTemplate;
    for (const cv::DMatch& m : *result.matches)
        byTemplate[m.trainIdx].insert(m.queryIdx);
    const auto record = engine->context->locateBlockProvider->getMatchInfo(1);
    int paired = 0;
    for (const auto& [t, images] : byTemplate) {
        const cv::Point2f c = (*record->keypoints)[t].pt;
        // Picks the blocks at 12 and 40 mm on the top edge, 28 mm apart; the other three lie far
        // from every other block and see one candidate.
        if (c.y < px(20) && c.x < px(50)) {
            EXPECT_EQ(images.size(), 2u) << "block at " << c;
            ++paired;
        } else {
            EXPECT_EQ(images.size(), 1u) << "block at " << c;
        }
    }
    EXPECT_EQ(paired, 2);
    // Two blocks with two candidates each and three with one: 2 * 2 + 3 = 7.
    EXPECT_EQ(result.matches->size(), 7u);
}

TEST(LocatePointWorker, AScanWithoutBlocksSucceedsWithNothing)
{
    const TemplatePage page = pageWithBlocks({{12, 12}, {198, 12}, {12, 285}, {60, 12}, {12, 80}});
    auto engine = test::makeMatchingEngine(std::vector<TemplatePage>{page});
    const cv::Mat blank(px(297) * 4 / 3, px(210) * 4 / 3, CV_8UC1, cv::Scalar(240));
    LocatePointDetectMatchWorker worker;
    worker.setContext(engine->context.get());
    for (int direction : {1, 4}) {
        FeatureMatchResult result;
        worker.detectMatch(blank, 1, direction, result);
        // Success tells that the scan could be searched, not that a block was found; a template
        // with too few blocks gives false instead.
        EXPECT_TRUE(result.success);
        EXPECT_TRUE(result.matches->empty());
        EXPECT_TRUE(result.imageKeypoints->empty());
    }
    EXPECT_FALSE(worker.detector()->ready());
}

TEST(LocatePointWorker, TheDetectorIsBuiltOnceOnTheFirstImage)
{
    const TemplatePage page = pageWithBlocks({{12, 12}, {198, 12}, {12, 285}, {60, 12}, {12, 80}});
    auto engine = test::makeMatchingEngine(std::vector<TemplatePage>{page});
    LocatePointDetectMatchWorker worker;
    worker.setContext(engine->context.get());
    const cv::Mat scan = scanOf(page, 1);
    FeatureMatchResult first, second;
    worker.detectMatch(scan, 1, 1, first);
    const LocatePointDetector* detector = worker.detector();
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(detector->candidates().size(), 5u);
    // Another image later in the same parse: the first one's analysis stands.
    worker.detectMatch(cv::Mat(scan.size(), CV_8UC1, cv::Scalar(240)), 1, 1, second);
    // A blank image alone gives no pairs, as the test above shows, so an equal count proves that
    // the first analysis was used. A worker must therefore not be handed a different scan and be
    // expected to look at it.
    EXPECT_EQ(worker.detector(), detector);
    EXPECT_EQ(second.matches->size(), first.matches->size());
}

} // namespace

namespace {

// The whole image's adaptive threshold, kept inside the windows only.
cv::Mat wholeImageInk(const cv::Mat& grey, const std::vector<cv::Rect>& windows, int blockSize, double delta)
{
    // The reference is cut to the windows after thresholding: near a window's edge the local mean
    // still takes in pixels outside the window.
    cv::Mat binary;
    cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, blockSize, delta);
    cv::Mat out = cv::Mat::zeros(grey.size(), CV_8UC1);
    for (const cv::Rect& w : windows) {
        const cv::Rect r = w & cv::Rect(0, 0, grey.cols, grey.rows);
        if (!r.empty())
            binary(r).copyTo(out(r));
    }
    return out;
}

} // namespace

TEST(LocatePointWorker, WindowedInkEqualsTheWholeImageThresholdInsideTheWindows)
{
    // The fixed seed repeats the same images and windows in each run, so a round named in a
    // failure can be reproduced.
    cv::RNG rng(7);
    for (int round = 0; round < 12; ++round) {
        const int cols = 300 + rng.uniform(0, 500), rows = 300 + rng.uniform(0, 500);
        // Paper, print and noise: smooth shading, dark blocks, grain.
        cv::Mat grey(rows, cols, CV_8UC1);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                grey.at<uchar>(y, x) = cv::saturate_cast<uchar>(200 + 40 * std::sin(x * 0.01 + y * 0.02));
        for (int k = 0; k < 40; ++k)
            cv::rectangle(grey, cv::Rect(rng.uniform(0, cols), rng.uniform(0, rows), rng.uniform(2, 60),
                                         rng.uniform(2, 60)),
                          cv::Scalar(rng.uniform(0, 180)), cv::FILLED);
        cv::Mat noise(rows, cols, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
        cv::subtract(grey, noise, grey);

        // Overlapping windows, windows on the edges and beyond them, thin ones.
        std::vector<cv::Rect> windows;
        const int count = rng.uniform(1, 9);
        for (int k = 0; k < count; ++k) {
            const int w = rng.uniform(1, cols / 2), h = rng.uniform(1, rows / 2);
            windows.emplace_back(rng.uniform(-w / 2, cols - w / 2), rng.uniform(-h / 2, rows - h / 2), w, h);
        }
        if (round == 0)
            windows = {cv::Rect(0, 0, cols, rows)};
        // Two windows shifted against each other by 2 and 3 pixels, and a strip 3 rows high that
        // shares rows with both but no columns.
        if (round == 1)
            windows = {cv::Rect(10, 10, 100, 100), cv::Rect(12, 13, 100, 100), cv::Rect(200, 108, 50, 3)};
        // Block 111 is larger than many windows, so the mean needs pixels beyond them. The
        // fractional delta must be rounded as OpenCV does it, and with -2 flat paper itself
        // becomes ink, being below its mean plus 2.
        for (const auto& [block, delta] : {std::pair<int, double>{111, 35}, {51, 18.5}, {5, 0}, {3, -2}}) {
            cv::Mat windowed;
            adaptiveInkInWindows(grey, windows, block, delta, windowed);
            const cv::Mat expected = wholeImageInk(grey, windows, block, delta);
            ASSERT_EQ(cv::countNonZero(windowed != expected), 0)
                << "round " << round << ", block " << block << ", delta " << delta;
            // Two empty masks would also be equal; this makes sure that some ink was compared.
            if (round == 0 && block == 111) {
                EXPECT_GT(cv::countNonZero(windowed), 0);
            }
        }
    }
}

TEST(LocatePointWorker, NoWindowsGiveNoInk)
{
    const cv::Mat grey(50, 60, CV_8UC1, cv::Scalar(0));
    cv::Mat out;
    // One window ends left of and above the image, the other starts at x 70 of an image 60 wide.
    // The output still has to be made in full size and zeroed, not left as the empty Mat passed
    // in.
    adaptiveInkInWindows(grey, {cv::Rect(-20, -20, 10, 10), cv::Rect(70, 0, 5, 5)}, 11, 5, out);
    EXPECT_EQ(out.size(), grey.size());
    EXPECT_EQ(cv::countNonZero(out), 0);
}
