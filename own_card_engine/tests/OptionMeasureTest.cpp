// Region mapping and clamp, option measures, column statistics, the
// single-mark test and the option position correction.

#include "AFWrapper/OptionMeasure.h"
#include "PageCutter/OptionLocator.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using namespace afw;

TEST(OptionMeasureFrame, MappingTruncatesInSinglePrecision)
{
    PageFrame f{100, 200, 5.0f, 7.0f, 1.5f, 0.5f};
    EXPECT_EQ(mapRegion(cv::Rect(110, 210, 20, 30), f), cv::Rect(20, 12, 30, 15));
    // 14.99 truncates to 14.
    PageFrame g{0, 0, 4.99f, 0.0f, 1.0f, 1.0f};
    EXPECT_EQ(mapRegion(cv::Rect(10, 0, 1, 1), g).x, 14);
    // Negative results truncate toward zero.
    PageFrame h{10, 10, 0.0f, 0.0f, 1.5f, 1.5f};
    EXPECT_EQ(mapRegion(cv::Rect(9, 9, 1, 1), h).x, -1);
}

TEST(OptionMeasureFrame, ClampEndsTwoPixelsInside)
{
    struct Case {
        cv::Rect in, out;
    } cases[] = {
        {{-3, 5, 10, 10}, {0, 5, 10, 10}},
        {{95, 0, 10, 10}, {95, 0, 3, 10}},
        {{99, 0, 10, 10}, {99, 0, -1, 10}},
        {{0, 90, 10, 10}, {0, 90, 10, 8}},
        {{10, 10, 10, 10}, {10, 10, 10, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clampRegion(c.in, 100, 100), c.out) << c.in;
    EXPECT_EQ(insideImage(cv::Rect(99, 0, -1, 10), 100, 100), cv::Rect());
    EXPECT_EQ(insideImage(cv::Rect(95, -5, 10, 10), 100, 100), cv::Rect(95, 0, 5, 5));
}

namespace {

struct Page {
    cv::Mat grey = cv::Mat(100, 100, CV_8U, cv::Scalar(250));
    cv::Mat binary = cv::Mat::zeros(100, 100, CV_8U);
    void ink(const cv::Rect& r, int level = 20)
    {
        grey(r).setTo(level);
        binary(r).setTo(255);
    }
};

}  // namespace

TEST(OptionMeasureCell, FullyInkedCell)
{
    Page p;
    p.ink(cv::Rect(40, 40, 10, 10));
    const OptionMeasure m = measureOption(cv::Rect(40, 40, 10, 10), p.grey, p.binary, 100.0f, 3);
    EXPECT_FLOAT_EQ(m.inkCount, 100);
    EXPECT_FLOAT_EQ(m.fillRatio, 1.0f);
    EXPECT_FLOAT_EQ(m.marginFillRatio, 1.0f);
    EXPECT_FLOAT_EQ(m.inkGrey, 20.0f);
    EXPECT_FLOAT_EQ(m.meanGrey, 20.0f);
    EXPECT_FLOAT_EQ(m.surroundGrey, 250.0f);
    EXPECT_FLOAT_EQ(m.unionArea, 100.0f);
    EXPECT_EQ(m.histogram[20], 100);
    EXPECT_EQ(m.histogram[250], 16 * 16 - 100);

    Page q;
    q.ink(cv::Rect(30, 30, 30, 30));
    const OptionMeasure n = measureOption(cv::Rect(40, 40, 10, 10), q.grey, q.binary, 100.0f, 3);
    EXPECT_FLOAT_EQ(n.marginInkCount, 256);
    EXPECT_FLOAT_EQ(n.surroundGrey, 250.0f);  // 2500 - 900 paper pixels
    // The blob is searched inside the grown rectangle only.
    EXPECT_FLOAT_EQ(n.unionArea, 256.0f);
    EXPECT_FLOAT_EQ(n.unionFillRatio, 100.0f / 256.0f);

    Page dark;
    dark.ink(cv::Rect(0, 0, 100, 100));
    dark.grey(cv::Rect(30, 30, 7, 7)).setTo(250);
    dark.binary(cv::Rect(30, 30, 7, 7)).setTo(0);  // 49 paper pixels only
    EXPECT_FLOAT_EQ(measureOption(cv::Rect(40, 40, 10, 10), dark.grey, dark.binary, 100.0f, 3).surroundGrey, 0.0f);
}

TEST(OptionMeasureCell, EmptyAndOffPageRectanglesHoldNoInk)
{
    Page p;
    p.ink(cv::Rect(0, 0, 100, 100));
    const OptionMeasure m = measureOption(cv::Rect(120, 120, 10, 10), p.grey, p.binary, 100.0f, 3);
    EXPECT_EQ(m.inkCount, 0.0f);
    EXPECT_EQ(m.inkGrey, 255.0f);
    OptionMeasure cell;
    // Grown and clamped to a negative width at the right edge: measured as empty.
    measureOptionCell(cv::Rect(104, 10, 10, 10), p.grey, p.binary, 100.0f, 5, cell);
    EXPECT_EQ(cell.marginFillRatio, 0.0f);
    EXPECT_EQ(cell.marginInkGrey, 255.0f);
}

TEST(OptionMeasureCell, SingleMarkBoundaries)
{
    struct Case {
        int inked;    // of 100 pixels
        int inkGrey;  // the rest is paper at 250
        bool marked;
    } cases[] = {{60, 165, true},   // mean 199: marked at 0.55
                 {60, 177, false},  // mean 205
                 {80, 206, true},   // mean 214.8: marked at 0.8
                 {54, 20, false},   // below 0.55 whatever the grey
                 {0, 0, false}};
    for (const Case& c : cases) {
        cv::Mat grey(10, 10, CV_8U, cv::Scalar(250));
        cv::Mat binary = cv::Mat::zeros(10, 10, CV_8U);
        for (int i = 0; i < c.inked; ++i) {
            grey.at<uchar>(i / 10, i % 10) = uchar(c.inkGrey);
            binary.at<uchar>(i / 10, i % 10) = 255;
        }
        const SingleMark s = singleMarkTest(grey, binary, 100.0f);
        EXPECT_EQ(s.marked, c.marked) << c.inked << " at " << c.inkGrey << " mean " << s.meanGrey;
    }
    EXPECT_FALSE(singleMarkTest(cv::Mat(), cv::Mat(), 100.0f).marked);
}

TEST(OptionMeasureCell, ColumnStatistics)
{
    std::vector<OptionMeasure> v(4);
    const float F[] = {0.9f, 0.1f, 0.12f, 0.1f};
    for (int i = 0; i < 4; ++i)
        v[i].marginFillRatio = F[i];
    const ColumnStatistics s = columnStatistics(v);
    EXPECT_FLOAT_EQ(s.largest, 0.9f);
    EXPECT_FLOAT_EQ(s.smallest, 0.1f);
    EXPECT_FLOAT_EQ(s.baseLevel, 0.25f);
    const ColumnStatistics e = columnStatistics({});
    EXPECT_EQ(e.largest, 0.0f);
    EXPECT_EQ(e.smallest, 999.0f);
    EXPECT_EQ(e.baseLevel, 0.25f);
}

namespace {

// A page of bubbles 38 x 20 on a grid; `inked` bubbles are drawn at
// their place + shift.
cv::Mat bubblePage(const std::vector<cv::Rect>& rects, const std::vector<bool>& inked, cv::Point shift)
{
    cv::Mat binary = cv::Mat::zeros(400, 600, CV_8U);
    for (size_t i = 0; i < rects.size(); ++i)
        if (inked[i])
            cv::rectangle(binary, rects[i] + shift, cv::Scalar(255), cv::FILLED);
    return binary;
}

std::vector<cv::Rect> grid(int cols, int rows)
{
    std::vector<cv::Rect> r;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            r.emplace_back(40 + 60 * x, 40 + 40 * y, 38, 20);
    return r;
}

}  // namespace

TEST(OptionLocatorCorrection, MovesEveryBubbleOntoItsInkAndStops)
{
    const std::vector<cv::Rect> expected = grid(5, 4);
    const cv::Mat binary = bubblePage(expected, std::vector<bool>(expected.size(), true), {4, 0});
    const OptionLocator locator;
    const std::vector<cv::Rect> round1 = locator.correctOnce(binary, expected);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(round1[i], expected[i] + cv::Point(4, 0));
    const std::vector<cv::Rect> round2 = locator.correctOnce(binary, round1);
    EXPECT_EQ(round2, round1);  // nothing left to move: the correction stops here
    std::vector<cv::Rect> out;
    locator.ItemPositionIncrrocet(binary, binary, expected, out);
    EXPECT_EQ(out, round1);
}

TEST(OptionLocatorCorrection, EmptyBubbleFollowsItsNeighbours)
{
    const std::vector<cv::Rect> expected = grid(5, 4);
    std::vector<bool> inked(expected.size(), true);
    inked[7] = false;  // an unmarked bubble with no ink at all
    const cv::Mat binary = bubblePage(expected, inked, {3, 2});
    std::vector<cv::Rect> out;
    OptionLocator().ItemPositionIncrrocet(binary, binary, expected, out);
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_EQ(out[7], expected[7] + cv::Point(3, 2));
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].size(), expected[i].size());
}

TEST(OptionLocatorCorrection, EdgeBubbleWithoutWindowStillMoves)
{
    const std::vector<cv::Rect> expected = {cv::Rect(400, 40, 38, 20), cv::Rect(460, 40, 38, 20),
                                            cv::Rect(520, 40, 38, 20),
                                            cv::Rect(590, 40, 38, 20)};  // reaches beyond the page
    const cv::Mat binary = bubblePage(expected, {true, true, true, false}, {2, 1});
    const std::vector<cv::Rect> out = OptionLocator().correctOnce(binary, expected);
    EXPECT_EQ(out[3], expected[3] + cv::Point(2, 1));
}

TEST(OptionLocatorCorrection, EmptyAndSingleLists)
{
    std::vector<cv::Rect> out = {cv::Rect(1, 1, 1, 1)};
    const cv::Mat binary = cv::Mat::zeros(100, 100, CV_8U);
    OptionLocator().ItemPositionIncrrocet(binary, binary, {}, out);
    EXPECT_TRUE(out.empty());
    cv::Mat one = binary.clone();
    cv::rectangle(one, cv::Rect(36, 42, 20, 10), cv::Scalar(255), cv::FILLED);
    OptionLocator().ItemPositionIncrrocet(one, one, {cv::Rect(40, 40, 20, 10)}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], cv::Rect(36, 42, 20, 10));
}

TEST(OptionLocatorCorrection, DirectionHintLimitsTheSearch)
{
    const cv::Rect expected(60, 40, 38, 20);
    // The right half dominates: placements whose left column lies more than
    // 5 pixels left of the expected centre column are skipped, which for a
    // bubble this wide is every placement of its window: no offset of its own.
    cv::Mat right = cv::Mat::zeros(100, 200, CV_8U);
    cv::rectangle(right, cv::Rect(83, 40, 18, 20), cv::Scalar(255), cv::FILLED);
    EXPECT_EQ(OptionLocator().correctOnce(right, {expected})[0], expected);
    // The top half dominates too: its hint replaces the right one and nothing
    // is skipped; the first placement holding all the ink wins.
    cv::Mat topRight = cv::Mat::zeros(100, 200, CV_8U);
    cv::rectangle(topRight, cv::Rect(83, 40, 18, 10), cv::Scalar(255), cv::FILLED);
    EXPECT_EQ(OptionLocator().correctOnce(topRight, {expected})[0], cv::Rect(63, 33, 38, 20));
    // No hint: the window's richest placement wins.
    cv::Mat plain = cv::Mat::zeros(100, 200, CV_8U);
    cv::rectangle(plain, cv::Rect(64, 40, 38, 20), cv::Scalar(255), cv::FILLED);
    EXPECT_EQ(OptionLocator().correctOnce(plain, {expected})[0], cv::Rect(64, 40, 38, 20));
}
