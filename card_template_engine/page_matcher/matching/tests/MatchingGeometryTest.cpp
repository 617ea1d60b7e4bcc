/*
 * Pins down the small building blocks of page matching by exact values: direction codes and point
 * turns, page shape checks, transform distortion, neighbour search, the subset shuffle and the
 * blank-page decision. Many cases sit on both sides of a limit, so a change from inclusive to
 * exclusive shows up. Where OpenCV offers an independent answer, such as cv::rotate, cv::norm or
 * cv::RNG, the code is compared with that as well. The last test runs the blank-page decision
 * through a whole ParseEngine.
 */
#include "Directions.h"
#include "MatchingFixtures.h"
#include "ParseEngine.h"
#include "ParseParams.h"
#include "result/PageResult.h"
#include "page_matcher/ParserContext.h"
#include "page_matcher/matching/BlankPaperDecider.h"
#include "page_matcher/matching/ExactNeighbourSearch.h"
#include "page_matcher/matching/MatchingGeometry.h"
#include "page_matcher/matching/RotatedSurfaceMatcher.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

using namespace marlet;

// Codes 2 and 8 are quarter turns and swap width and height; 1 and 4 keep them.
TEST(MatchingGeometry, RotatedSizeSwapsForQuarterTurnsAndRejectsOtherCodes)
{
    struct Case
    {
        int code, w, h, outW, outH;
    };
    for (const Case c : {Case{1, 100, 50, 100, 50}, Case{2, 100, 50, 50, 100}, Case{4, 100, 50, 100, 50},
                         Case{8, 100, 50, 50, 100}}) {
        int w = 0, h = 0;
        rotatedSize(c.code, c.w, c.h, w, h);
        EXPECT_EQ(w, c.outW) << c.code;
        EXPECT_EQ(h, c.outH) << c.code;
    }
    // Valid codes are the single bits 1, 2, 4 and 8. Here 3 and 5 combine bits, 16 is the next bit
    // up, and 0 and -1 are no single bit at all.
    for (int bad : {0, 3, 5, 16, -1}) {
        int w = 7, h = 9;
        try {
            rotatedSize(bad, 100, 50, w, h);
            ADD_FAILURE() << "no exception for code " << bad;
        } catch (const std::exception& e) {
            // The message is compared in full, so rewording it in rotatedSize breaks this test.
            EXPECT_STREQ(e.what(), "未定义的旋转方向");
        }
    }
}

TEST(MatchingGeometry, RotatePointFollowsTheDirectionCodes)
{
    struct Case
    {
        float x, y;
        int w, h, code;
        float outX, outY;
    };
    // With w and h the size of the turned image, code 2 maps (x, y) to (y, w - x - 1): (10, 20) in
    // 100 x 50 becomes (20, 89). Code 8 gives (h - y - 1, x) = (29, 10), and code 4 gives (w - x -
    // 1, h - y - 1), which also holds for fractions: 10.5 becomes 88.5.
    const Case cases[] = {
        {0, 0, 100, 50, 1, 0, 0},   {0, 0, 100, 50, 2, 0, 99},  {0, 0, 100, 50, 8, 49, 0},
        {0, 0, 100, 50, 4, 99, 49}, {10, 20, 100, 50, 2, 20, 89}, {10, 20, 100, 50, 8, 29, 10},
        {10.5f, 20.25f, 100, 50, 4, 88.5f, 28.75f},
    };
    for (const Case& c : cases) {
        float x = -1, y = -1;
        rotatePoint(c.x, c.y, c.w, c.h, c.code, x, y);
        EXPECT_FLOAT_EQ(x, c.outX) << c.code;
        EXPECT_FLOAT_EQ(y, c.outY) << c.code;
    }
    // An unknown code leaves the outputs as they were, unlike rotatedSize, which throws.
    float x = 3, y = 4;
    rotatePoint(0, 0, 100, 50, 3, x, y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
}

TEST(MatchingGeometry, RotatePointUndoesTheScanTurnOfEachCode)
{
    // A point of a 7 x 5 page, turned the way a scan of direction d lies,
    // comes back to where it was in the upright page.
    const cv::Mat upright = (cv::Mat_<int>(5, 7) << 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                             19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34);
    // Each pixel of the page has its own value, so a point that lands in the wrong place cannot
    // match by chance. For code 2 the page's top left pixel lies at (4, 0) in the 5-wide scan, and
    // rotatePoint returns it to (0, 5 - 4 - 1) = (0, 0).
    const std::pair<int, int> turns[] = {{2, cv::ROTATE_90_CLOCKWISE}, {4, cv::ROTATE_180},
                                         {8, cv::ROTATE_90_COUNTERCLOCKWISE}};
    for (const auto& [code, turn] : turns) {
        cv::Mat scan;
        cv::rotate(upright, scan, turn);
        for (int y = 0; y < scan.rows; ++y)
            for (int x = 0; x < scan.cols; ++x) {
                float ux = 0, uy = 0;
                // The size passed is the scan's, not the upright page's; for quarter turns the two
                // differ.
                rotatePoint(static_cast<float>(x), static_cast<float>(y), scan.cols, scan.rows, code, ux, uy);
                ASSERT_EQ(upright.at<int>(static_cast<int>(uy), static_cast<int>(ux)), scan.at<int>(y, x)) << code;
            }
    }
}

TEST(MatchingGeometry, RelativeDirectionTable)
{
    // Entry [r][c] is 1 << ((r - c) mod 4). Equal directions give 1, and row 0, column 1 gives 1
    // << 3 = 8, so swapping the arguments turns a 2 into an 8.
    const int expected[4][4] = {{1, 8, 4, 2}, {2, 1, 8, 4}, {4, 2, 1, 8}, {8, 4, 2, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(relativeDirection(kDirections[r], kDirections[c]), expected[r][c]);
    try {
        // A code that is no direction fails the lookup with std::out_of_range instead of returning
        // a default.
        relativeDirection(3, 1);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
}

TEST(MatchingGeometry, CheckPageShape)
{
    struct Case
    {
        int w, h, tw, th, result;
    };
    // A scan side below 200 gives 12, so 199 fails and 200 passes. A differing aspect ratio gives
    // 13: 1000 x 1000 has ratio 1 against about 1.41. If the ratios agree but one page lies and
    // the other stands, the result is 1, as for 1650 x 1200 against 2480 x 3508.
    const Case cases[] = {
        {199, 1000, 2480, 3508, 12}, {1000, 199, 2480, 3508, 12}, {200, 283, 2480, 3508, 0},
        {1000, 1000, 2480, 3508, 13}, {1650, 1200, 2480, 3508, 1}, {1200, 1650, 2480, 3508, 0},
        {2480, 3508, 2480, 3508, 0},
        // A nearly square template (1.15) never gives 1.
        {1150, 1000, 1000, 1150, 0}, {1000, 1150, 1150, 1000, 0},
        // Just over 1.15: landscape against portrait.
        {1160, 1000, 1000, 1160, 1},
        // Aspect ratios 1.5 against 1.6875 pass, against 1.75 fail.
        {1000, 1500, 1600, 2700, 0}, {1000, 1750, 1000, 1500, 13},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkPageShape(c.w, c.h, c.tw, c.th), c.result) << c.w << "x" << c.h << " vs " << c.tw << "x" << c.th;
}

// Rotation by deg and uniform scaling, followed by the shift (tx, ty), as a 3 x 3 homogeneous
// matrix. Such a map keeps shapes, so it must never count as distorted.
cv::Mat similarity(double deg, double scale, double tx, double ty)
{
    const double r = deg * CV_PI / 180.0;
    return (cv::Mat_<double>(3, 3) << scale * std::cos(r), -scale * std::sin(r), tx, scale * std::sin(r),
            scale * std::cos(r), ty, 0, 0, 1);
}

TEST(MatchingGeometry, DistortedTransform)
{
    EXPECT_FALSE(isDistortedTransform(cv::Mat::eye(3, 3, CV_64F), 1240, 1754, 0.01));
    EXPECT_FALSE(isDistortedTransform(similarity(1.5, 2.0, 30, -12), 1240, 1754, 0.01));
    EXPECT_FALSE(isDistortedTransform(similarity(-90, 0.8, 1500, 0), 1240, 1754, 0.01));
    // The upper two rows alone, a 2 x 3 affine matrix, are accepted as well.
    EXPECT_FALSE(isDistortedTransform(similarity(33, 1.1, 5, 5).rowRange(0, 2), 1240, 1754, 0.01));

    // A perspective map that moves only corner P1 = (w, 0) by 5 pixels.
    const int w = 1000, h = 1400;
    const std::vector<cv::Point2f> src = {{0, 0}, {float(w), 0}, {0, float(h)}, {float(w), float(h)}};
    std::vector<cv::Point2f> dst = src;
    // The shift (3, 4) has length 5, so the limits 4 and 6 below lie on either side of it.
    dst[1] += cv::Point2f(3, 4);
    const cv::Mat moved = cv::getPerspectiveTransform(src, dst);
    EXPECT_TRUE(isDistortedTransform(moved, w, h, 4.0));
    EXPECT_FALSE(isDistortedTransform(moved, w, h, 6.0));

    // Neither 1 x 3 nor 3 x 2 is a 2 x 3 or 3 x 3 transform, so both must be refused by exception
    // rather than judged.
    for (const cv::Mat& bad : {cv::Mat(1, 3, CV_64F, cv::Scalar(0)), cv::Mat(3, 2, CV_64F, cv::Scalar(0))}) {
        try {
            isDistortedTransform(bad, w, h, 4.0);
            ADD_FAILURE();
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "unexpected transform!");
        }
    }
}

TEST(MatchingGeometry, PointKeypointsCarryTheNeutralFields)
{
    const cv::KeyPoint k = pointKeypoint(cv::Point2f(3.5f, 4.25f));
    EXPECT_EQ(k.pt, cv::Point2f(3.5f, 4.25f));
    EXPECT_EQ(k.size, 0.0f);
    EXPECT_EQ(k.angle, -1.0f);
    EXPECT_EQ(k.response, 0.0f);
    EXPECT_EQ(k.octave, 0);
    EXPECT_EQ(k.class_id, -1);
}

TEST(ExactNeighbourSearch, RadiusValueIsASquaredDistanceAndInclusive)
{
    const std::vector<cv::Point2f> points = {{0, 0}, {3, 4}, {10, 0}, {0, 2}, {-3, -4}, {4, 3}};
    // Squared distances from (0, 0): 0, 25, 100, 4, 25, 25.
    EXPECT_EQ(radiusSearchSquared(points, {0, 0}, 25, 50), (std::vector<int>{0, 3, 1, 4, 5}));
    EXPECT_EQ(radiusSearchSquared(points, {0, 0}, 24.9, 50), (std::vector<int>{0, 3}));
    // The last argument caps the count, keeping the nearest: 2 of the six points in range.
    EXPECT_EQ(radiusSearchSquared(points, {0, 0}, 1000, 2), (std::vector<int>{0, 3}));
    EXPECT_TRUE(radiusSearchSquared({}, {0, 0}, 1000, 2).empty());
}

TEST(ExactNeighbourSearch, HammingKnnIsExactAndSorted)
{
    cv::Mat rows(5, 32, CV_8UC1, cv::Scalar(0));
    rows.at<uchar>(1, 0) = 0x01;       // distance 1 from zero
    rows.at<uchar>(2, 31) = 0xFF;      // 8
    rows.at<uchar>(3, 5) = 0x03;       // 2
    rows.row(4).setTo(0xFF);           // 256
    const HammingIndex index(rows);
    const cv::Mat query(1, 32, CV_8UC1, cv::Scalar(0));
    const auto found = index.knnSearch(query, 4);
    ASSERT_EQ(found.size(), 1u);
    // Pairs are (row, distance). With k = 4 the farthest row, all 256 bits away, drops out.
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 1}, {3, 2}, {2, 8}};
    EXPECT_EQ(found[0], expected);
    // Asking for more neighbours than there are rows returns the rows there are, here 5.
    EXPECT_EQ(index.knnSearch(query, 9)[0].size(), 5u);
}

TEST(ExactNeighbourSearch, HammingKnnAgreesWithAFullSortOnRandomDescriptors)
{
    // Descriptors drawn from few values, so equal distances are common; the
    // nearest k come in (distance, row) order, as a full sort gives them.
    cv::RNG random(7);
    cv::Mat rows(300, 32, CV_8UC1), queries(40, 32, CV_8UC1);
    // The upper bound is exclusive, so bytes are 0 to 3 and differ in at most 2 bits. Distances
    // thus lie between 0 and 64, and 300 rows cannot avoid ties.
    random.fill(rows, cv::RNG::UNIFORM, 0, 4);
    random.fill(queries, cv::RNG::UNIFORM, 0, 4);
    const HammingIndex index(rows);
    for (int k : {1, 25, 300}) {
        const auto found = index.knnSearch(queries, k);
        ASSERT_EQ(found.size(), 40u);
        for (int q = 0; q < queries.rows; ++q) {
            std::vector<std::pair<int, int>> all;
            for (int r = 0; r < rows.rows; ++r)
                all.emplace_back(static_cast<int>(cv::norm(queries.row(q), rows.row(r), cv::NORM_HAMMING)), r);
            // The reference sorts (distance, row) so that ties fall to the lower row; the loop
            // below swaps each pair into the index's (row, distance) form.
            std::sort(all.begin(), all.end());
            std::vector<std::pair<int, int>> expected;
            for (int i = 0; i < k; ++i)
                expected.emplace_back(all[i].second, all[i].first);
            EXPECT_EQ(found[q], expected) << "k " << k << " query " << q;
        }
    }
}

TEST(ExactNeighbourSearch, HammingDistancesMatchTheLibraryNormForEveryWidth)
{
    // Full-range bytes, ORB's 32-byte width and others, rows inside a wider
    // image (row step larger than the descriptor).
    cv::RNG random(19);
    // 61 and 3 are not multiples of 8 bytes, so distance code that works in larger words must
    // handle a remainder. At 61 bytes a distance can reach 488, more than one byte holds.
    for (int bytes : {32, 16, 61, 8, 3}) {
        cv::Mat wide(120, bytes + 13, CV_8UC1), queries(9, bytes, CV_8UC1);
        random.fill(wide, cv::RNG::UNIFORM, 0, 256);
        random.fill(queries, cv::RNG::UNIFORM, 0, 256);
        // The rows start 5 bytes into each wide row and are 13 bytes shorter than the step, so
        // they cannot be read as one continuous block.
        const cv::Mat rows = wide.colRange(5, 5 + bytes);
        const HammingIndex index(rows);
        const auto found = index.knnSearch(queries, 120);
        for (int q = 0; q < queries.rows; ++q) {
            ASSERT_EQ(found[q].size(), 120u);
            for (const auto& [row, distance] : found[q])
                EXPECT_EQ(distance, static_cast<int>(cv::norm(queries.row(q), rows.row(row), cv::NORM_HAMMING)))
                    << "width " << bytes << " row " << row;
        }
    }
}

TEST(SubsetShuffle, TwoDrawsPerSwapFromAFreshGenerator)
{
    // The generator starts at 0xFFFFFFFF every time: the same order always.
    EXPECT_EQ(MultiTypeFeatureRotatedSurfaceMatcher::shuffledOrder(10),
              (std::vector<int>{6, 0, 2, 1, 4, 7, 9, 5, 8, 3}));
    EXPECT_EQ(MultiTypeFeatureRotatedSurfaceMatcher::shuffledOrder(1000),
              MultiTypeFeatureRotatedSurfaceMatcher::shuffledOrder(1000));
    // The same generator as cv::RNG() with its default seed.
    cv::RNG rng;
    std::vector<int> byRng(10);
    for (int i = 0; i < 10; ++i)
        byRng[i] = i;
    // Ten rounds for ten entries, each swapping two drawn positions; when a equals b, nothing
    // moves. The draws are separate statements because their order decides the result.
    for (int i = 0; i < 10; ++i) {
        const unsigned a = static_cast<unsigned>(rng) % 10;
        const unsigned b = static_cast<unsigned>(rng) % 10;
        std::swap(byRng[a], byRng[b]);
    }
    EXPECT_EQ(MultiTypeFeatureRotatedSurfaceMatcher::shuffledOrder(10), byRng);
}

// The answer is kept in the ParserContext rather than recomputed, so one decider can serve several
// parses as long as setContext is called with a fresh context for each.
TEST(BlankPaperDecider, AnswersOncePerParse)
{
    ParserContext parser;
    BlankPaperDecider decider;
    decider.setContext(&parser);
    const cv::Mat blank(300, 400, CV_8UC1, cv::Scalar(250));
    cv::Mat written = blank.clone();
    cv::putText(written, "Answer: 42", cv::Point(60, 150), cv::FONT_HERSHEY_SIMPLEX, 2.0, cv::Scalar(0), 4);

    EXPECT_FALSE(decider.decide(written));
    EXPECT_TRUE(parser.blankDecided);
    EXPECT_FALSE(parser.isBlank);
    EXPECT_FALSE(decider.decide(blank)); // the first answer stands for this parse

    ParserContext next;
    decider.setContext(&next);
    EXPECT_TRUE(decider.decide(blank));
    EXPECT_TRUE(next.isBlank);
}

} // namespace

namespace {

// The engine asks the blank-page test when no template page matched.
TEST(BlankPaperDecider, EngineReportsBlankPages)
{
    using namespace marlet;
    ParseEngine engine;
    tallmark::test::TemplatePageOptions options;
    const auto pages = tallmark::test::makeTemplatePages(1, options);
    auto schema = std::make_shared<std::vector<schema::SchemaPage>>();
    schema->push_back(test::schemaPageFromImage(pages[0].image, pages[0].dpi, 1, 0));
    // The schema has to be in place before parse; its single page is the same image that the
    // written case feeds in below.
    engine.setSchema(schema);

    struct Case
    {
        const char* name;
        cv::Mat image;
        bool blank;
    };
    cv::Mat framed(2338, 1653, CV_8UC1, cv::Scalar(245));
    // A stroke of 20 centred on the image edge leaves a dark band of about 10 pixels inside the
    // sheet, which must not be taken for writing.
    cv::rectangle(framed, cv::Rect(0, 0, 1653, 2338), cv::Scalar(10), 20);
    const Case cases[] = {
        {"empty sheet", cv::Mat(2338, 1653, CV_8UC1, cv::Scalar(245)), true},
        {"empty sheet with scanner border", framed, true},
        {"written sheet", pages[0].image, false},
    };
    for (const Case& c : cases) {
        auto param = std::make_shared<ParseParam>();
        param->image = c.image;
        std::shared_ptr<const result::PageResult> out;
        engine.parse(param, &out);
        // The result is checked before it is read, as a failed parse could leave the pointer
        // empty.
        ASSERT_TRUE(out) << c.name;
        EXPECT_EQ(out->blank, c.blank) << c.name;
    }
}

} // namespace
