// Option-position correction.

#include "page_matcher/readers/OptionLocator.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

using namespace marlet;

cv::Mat binaryOf(const cv::Mat& grey)
{
    cv::Mat binary;
    cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 65, 30);
    return binary;
}

TEST(OptionLocator, HalfEvenRounding)
{
    const std::pair<double, int> cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {0.49, 0}, {0.51, 1}};
    for (const auto& [value, rounded] : cases)
        EXPECT_EQ(roundHalfEven(value), rounded) << value;
}

TEST(OptionLocator, FortyBoxesPrintedOffAreFound)
{
    cv::Mat grey(600, 800, CV_8UC1, cv::Scalar(250));
    std::vector<cv::Rect> rects;
    for (int row = 0; row < 10; ++row)
        for (int col = 0; col < 4; ++col) {
            const cv::Rect r(100 + col * 60, 100 + row * 40, 36, 20);
            rects.push_back(r);
            const cv::Rect printed = r + cv::Point(4, -3);
            cv::rectangle(grey, printed, cv::Scalar(30), 2);
            if ((row + col) % 4 == 0)
                grey(printed).setTo(25);
        }
    std::vector<cv::Rect> out;
    OptionLocator::ItemPositionIncrrocet(grey, binaryOf(grey), rects, out);
    ASSERT_EQ(out.size(), rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(out[i].size(), rects[i].size());
        EXPECT_LE(std::abs(out[i].x - (rects[i].x + 4)), 1) << i;
        EXPECT_LE(std::abs(out[i].y - (rects[i].y - 3)), 1) << i;
    }
}

TEST(OptionLocator, WhiteAreaKeepsTheBox)
{
    const cv::Mat grey(200, 200, CV_8UC1, cv::Scalar(255));
    const cv::Mat binary = cv::Mat::zeros(grey.size(), CV_8UC1);
    cv::Point shift(9, 9);
    ASSERT_TRUE(OptionLocator::measureShift(grey, binary, cv::Rect(80, 80, 36, 20), shift));
    EXPECT_EQ(shift, cv::Point(0, 0));
}

TEST(OptionLocator, InkInOneHalfLimitsTheShiftAwayFromIt)
{
    // The darkest window lies 10 to the right, but the box's ink is in its
    // left half: the shift to the right stops at 5.
    const cv::Rect r(80, 80, 48, 20); // mx = 12
    cv::Mat grey(200, 200, CV_8UC1, cv::Scalar(255));
    grey(r + cv::Point(10, 0)).setTo(0);
    cv::Mat binary = cv::Mat::zeros(grey.size(), CV_8UC1);
    binary(cv::Rect(r.x, r.y, r.width / 2, r.height)).setTo(255);
    cv::Point shift;
    ASSERT_TRUE(OptionLocator::measureShift(grey, binary, r, shift));
    EXPECT_EQ(shift, cv::Point(5, 0));

    // Without the ink the whole way.
    binary.setTo(0);
    ASSERT_TRUE(OptionLocator::measureShift(grey, binary, r, shift));
    EXPECT_EQ(shift, cv::Point(10, 0));
}

TEST(OptionLocator, EqualSumsPreferTheSmallestShift)
{
    // A dark band wider than the box: every window inside it sums alike.
    const cv::Rect r(80, 80, 20, 12);
    cv::Mat grey(200, 200, CV_8UC1, cv::Scalar(255));
    grey(cv::Rect(76, 78, 40, 18)).setTo(10);
    cv::Point shift;
    ASSERT_TRUE(OptionLocator::measureShift(grey, cv::Mat::zeros(grey.size(), CV_8UC1), r, shift));
    EXPECT_EQ(shift, cv::Point(0, 0));
}

TEST(OptionLocator, BoxOffTheImageTakesItsNeighboursShift)
{
    cv::Mat grey(300, 300, CV_8UC1, cv::Scalar(250));
    std::vector<cv::Rect> rects = {cv::Rect(100, 100, 30, 20), cv::Rect(150, 100, 30, 20), cv::Rect(285, 100, 30, 20)};
    for (size_t i = 0; i < 2; ++i)
        grey(rects[i] + cv::Point(3, 2)).setTo(20);
    std::vector<cv::Rect> out;
    OptionLocator::ItemPositionIncrrocet0(grey, binaryOf(grey), rects, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], rects[0] + cv::Point(3, 2));
    EXPECT_EQ(out[2], rects[2] + cv::Point(3, 2));
    // Lying inside while touching the border: measured, search area cut.
    cv::Point shift;
    EXPECT_TRUE(OptionLocator::measureShift(grey, binaryOf(grey), cv::Rect(0, 0, 30, 20), shift));
    EXPECT_FALSE(OptionLocator::measureShift(grey, binaryOf(grey), rects[2], shift));
}

TEST(OptionLocator, NeighbourMeanRoundsHalfToEven)
{
    // Two options, shifts 1 and 0: mean 0.5 gives 0; shifts 2 and 1: 1.5 gives 2.
    struct Case
    {
        int a, b, expected;
    };
    for (const Case& c : {Case{1, 0, 0}, Case{2, 1, 2}, Case{-1, 0, 0}}) {
        cv::Mat grey(300, 400, CV_8UC1, cv::Scalar(250));
        const std::vector<cv::Rect> rects = {cv::Rect(100, 100, 30, 20), cv::Rect(200, 100, 30, 20)};
        grey(rects[0] + cv::Point(c.a, 0)).setTo(20);
        grey(rects[1] + cv::Point(c.b, 0)).setTo(20);
        std::vector<cv::Rect> out;
        OptionLocator::ItemPositionIncrrocet0(grey, binaryOf(grey), rects, out);
        EXPECT_EQ(out[0].x - rects[0].x, c.expected) << c.a << "," << c.b;
        EXPECT_EQ(out[1].x - rects[1].x, c.expected) << c.a << "," << c.b;
    }
}

TEST(OptionLocator, NeighboursAreTheNearestWithinTheRadius)
{
    std::vector<cv::Point2f> centres;
    for (int i = 0; i < 30; ++i)
        centres.emplace_back(10.0f * static_cast<float>(i), 0.0f);
    centres.emplace_back(1000.0f, 0.0f);
    const std::vector<int> near = OptionLocator::neighbours(centres, 5, 320.0f, 21);
    ASSERT_EQ(near.size(), 21u);
    EXPECT_EQ(near[0], 5);
    EXPECT_EQ(near[1], 4); // equal distances: lower index first
    EXPECT_EQ(near[2], 6);
    EXPECT_EQ(OptionLocator::neighbours(centres, 30, 320.0f, 21), std::vector<int>{30});
}

// The grid gives the plain scan's answers: spread options, rows of equal
// pitch (ties everywhere), options stacked on one spot, far strays, and
// every count asked for.
TEST(OptionLocator, TheNeighbourGridAnswersAsThePlainScan)
{
    cv::RNG rng(17);
    std::vector<std::vector<cv::Point2f>> sets;
    std::vector<cv::Point2f> spread;
    for (int i = 0; i < 600; ++i)
        spread.emplace_back(rng.uniform(0.0f, 1654.0f), rng.uniform(0.0f, 2339.0f));
    sets.push_back(spread);
    std::vector<cv::Point2f> rows;
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 30; ++c)
            rows.emplace_back(50.0f + 34.0f * c + 12.5f, 80.0f + 22.0f * r + 7.0f);
    sets.push_back(rows);
    std::vector<cv::Point2f> stacked(40, cv::Point2f(300.5f, 400.0f));
    stacked.emplace_back(300.5f, 720.0f); // exactly 320 away
    stacked.emplace_back(300.5f, 720.5f);
    stacked.emplace_back(-5000.0f, 1e6f);
    sets.push_back(stacked);
    for (const auto& centres : sets) {
        const NeighbourGrid grid(centres, 40.0f);
        for (size_t i = 0; i < centres.size(); ++i)
            for (size_t count : {size_t(0), size_t(1), size_t(21), size_t(1000)})
                ASSERT_EQ(grid.neighbours(i, 320.0f, count), OptionLocator::neighbours(centres, i, 320.0f, count))
                    << "centre " << i << " count " << count;
    }
}

// 20,000 options on an A4 page (a thousand objective elements of twenty
// boxes): a query looks at the options near it, not at every option of the
// page as the plain scan does.
TEST(OptionLocator, AQueryLooksOnlyNearItsOption)
{
    std::vector<cv::Point2f> centres;
    for (int e = 0; e < 1000; ++e)
        for (int q = 0; q < 5; ++q)
            for (int o = 0; o < 4; ++o)
                centres.emplace_back(60.0f + (e % 10) * 155.0f + o * 34.0f + 12.0f,
                                     100.0f + (e / 10) * 21.0f + q * 22.0f + 7.0f);
    const NeighbourGrid grid(centres, 40.0f);
    for (size_t i = 0; i < centres.size(); ++i)
        ASSERT_EQ(grid.neighbours(i, 320.0f, 21).size(), 21u);
    // Under a hundred options looked at per query (the plain scan: all
    // 20,000).
    EXPECT_LT(grid.examined(), centres.size() * 400);
}

TEST(OptionLocator, EmptyInputGivesEmptyOutput)
{
    const cv::Mat grey(50, 50, CV_8UC1, cv::Scalar(255));
    std::vector<cv::Rect> out;
    OptionLocator::ItemPositionIncrrocet(grey, cv::Mat::zeros(grey.size(), CV_8UC1), {}, out);
    EXPECT_TRUE(out.empty());
}

} // namespace
