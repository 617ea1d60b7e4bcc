// Grid-line crossings on small synthetic images.

#include "AFWrapper/LineCrossPointDetector.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

std::vector<CrossPointInfo> detect(const cv::Mat& binary)
{
    std::vector<CrossPointInfo> out;
    NewLineCrossPointDetector().detect(binary, binary, out);
    return out;
}

cv::Mat canvas(int w = 80, int h = 80)
{
    return cv::Mat::zeros(h, w, CV_8U);
}

void hline(cv::Mat& m, int y, int x0, int x1)
{
    cv::rectangle(m, cv::Point(x0, y - 1), cv::Point(x1, y + 1), cv::Scalar(255), cv::FILLED);
}

void vline(cv::Mat& m, int x, int y0, int y1)
{
    cv::rectangle(m, cv::Point(x - 1, y0), cv::Point(x + 1, y1), cv::Scalar(255), cv::FILLED);
}

}  // namespace

TEST(LineCrossPoints, PlusGivesOneCrossingWithFourArms)
{
    cv::Mat m = canvas();
    hline(m, 40, 10, 70);
    vline(m, 40, 10, 70);
    const auto found = detect(m);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].arms, 15);
    EXPECT_EQ(found[0].x, 40);
    EXPECT_EQ(found[0].y, 40);
    EXPECT_EQ(found[0].reserved, 0);
}

TEST(LineCrossPoints, CornerHasTwoArms)
{
    cv::Mat m = canvas();
    hline(m, 20, 20, 70);
    vline(m, 20, 20, 70);
    const auto found = detect(m);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].arms, 2 + 8);
    EXPECT_NEAR(found[0].x, 20, 1);
    EXPECT_NEAR(found[0].y, 20, 1);
}

TEST(LineCrossPoints, ShortArmFailsTheArmTest)
{
    // The vertical line ends 13 rows below the top row of the horizontal one:
    // seen from any pixel of the crossing the arm covers at most the
    // distances 3 to 13, 11 of 13.
    cv::Mat m = canvas();
    hline(m, 20, 10, 70);
    vline(m, 40, 20, 32);
    EXPECT_TRUE(detect(m).empty());
    // Two more rows make 13 distances.
    vline(m, 40, 20, 34);
    EXPECT_EQ(detect(m).size(), 1u);
}

TEST(LineCrossPoints, NothingWithoutMeetingLines)
{
    EXPECT_TRUE(detect(canvas()).empty());
    cv::Mat m = canvas();
    hline(m, 20, 5, 75);
    hline(m, 60, 5, 75);
    EXPECT_TRUE(detect(m).empty());
}

TEST(LineCrossPoints, CrossingsNearTheBorderAndInAGrid)
{
    cv::Mat m = canvas(60, 40);
    hline(m, 3, 0, 59);
    vline(m, 30, 0, 39);
    const auto found = detect(m);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].arms, 2 + 4 + 8);
    EXPECT_NEAR(found[0].y, 3, 1);

    // A 3 x 2 grid with a pitch of 28: 4 x 3 crossings, each reported once.
    cv::Mat g = canvas(120, 90);
    for (int y = 10; y <= 66; y += 28)
        hline(g, y, 10, 94);
    for (int x = 10; x <= 94; x += 28)
        vline(g, x, 10, 66);
    EXPECT_EQ(detect(g).size(), 12u);
}
