#include "recognition/BlankPage.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace {

using recognition::blankPageMargin;
using recognition::countBlankPageInk;
using recognition::isBlankPage;

cv::Mat whitePage(int cols, int rows)
{
    return cv::Mat(rows, cols, CV_8UC1, cv::Scalar(250));
}

// Single black pixels on a grid inside the protected rectangle: each is one
// ink pixel after thresholding, and none touches another.
void putSpecks(cv::Mat& page, int count, int x0, int y0, int x1, int y1, int step = 20)
{
    int placed = 0;
    for (int y = y0; y < y1 && placed < count; y += step)
        for (int x = x0; x < x1 && placed < count; x += step, ++placed)
            page.at<uchar>(y, x) = 0;
    ASSERT_EQ(placed, count) << "page too small for the specks";
}

TEST(BlankPage, MarginsAreTenPercentClampedTo30To50)
{
    const std::pair<int, int> cases[] = {{2480, 50}, {3508, 50}, {500, 50}, {505, 50}, {494, 49},
                                         {400, 40}, {300, 30},  {295, 30}, {200, 30},  {50, 30}};
    for (const auto& [side, margin] : cases)
        EXPECT_EQ(blankPageMargin(side), margin) << side;
    // 0.1 x 445 = 44.5 rounds away from zero.
    EXPECT_EQ(blankPageMargin(445), 45);
}

TEST(BlankPage, InkLimitIsThreeTimesTheLongerSideOnA4At300Dpi)
{
    // 2480 x 3508: 3 x 3508 = 10524 ink pixels is still blank, 10525 is not.
    for (const auto& [specks, blank] : {std::pair{10524, true}, std::pair{10525, false}}) {
        cv::Mat page = whitePage(2480, 3508);
        putSpecks(page, specks, 60, 60, 2420, 3450);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_DOUBLE_EQ(countBlankPageInk(page), specks);
        EXPECT_EQ(isBlankPage(page), blank) << specks;
    }
}

TEST(BlankPage, AreaLimitDecidesOnWidePages)
{
    // 400 x 300 page: the side limit is 1200, the area limit 7200.
    cv::Mat page = whitePage(400, 300);
    putSpecks(page, 1200, 45, 35, 355, 265, 6);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(isBlankPage(page));
    page.at<uchar>(260, 350) = 0; // one more, inside the protected rectangle
    EXPECT_FALSE(isBlankPage(page));
}

TEST(BlankPage, BorderInkIsRemovedFirst)
{
    struct Case
    {
        const char* name;
        int cols, rows;
        cv::Rect ink;   // black rectangle drawn on a white page
        double counted; // ink pixels left for the decision
    };
    const Case cases[] = {
        // A frame touching every edge is erased whole. (A frame thicker than
        // about 34 pixels is not all ink after the mean threshold, whose
        // window then sees mostly black, so its inner rim would survive.)
        {"scanner frame", 600, 800, cv::Rect(0, 0, 600, 800), 0.0},
        // A bar from the left edge into the page: only its part inside the
        // protected rectangle (x >= mx = 50) stays.
        {"bar across the margin", 600, 800, cv::Rect(0, 400, 250, 10), 200.0 * 10},
        // Inside the protected rectangle nothing is erased.
        {"mark inside", 600, 800, cv::Rect(100, 100, 30, 20), 600.0},
        // Right margin is mx + 2: a bar ending in the last protected column
        // keeps its protected part only.
        {"bar from the right edge", 400, 300, cv::Rect(300, 150, 100, 8), (358 - 300) * 8.0},
        // 50 x 50: nothing is protected; a centre mark that does not touch the
        // frame stays, inside the 15-pixel bands.
        {"tiny page, free mark", 50, 50, cv::Rect(20, 20, 10, 10), 100.0},
        {"tiny page, edge mark", 50, 50, cv::Rect(0, 20, 30, 10), 0.0},
    };
    for (const Case& c : cases) {
        cv::Mat page = whitePage(c.cols, c.rows);
        if (std::string(c.name) == "scanner frame") {
            page.setTo(0);
            page(cv::Rect(25, 25, c.cols - 50, c.rows - 50)).setTo(250);
        } else {
            page(c.ink).setTo(0);
        }
        EXPECT_DOUBLE_EQ(countBlankPageInk(page), c.counted) << c.name;
    }
}

TEST(BlankPage, FramedEmptyPageIsBlankAndTextIsNot)
{
    cv::Mat page = whitePage(1240, 1754);
    cv::RNG rng(3);
    cv::Mat noise(page.size(), CV_8UC1);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 10);
    page -= noise;
    page(cv::Rect(0, 0, 1240, 25)).setTo(0);
    page(cv::Rect(0, 0, 25, 1754)).setTo(0);
    page(cv::Rect(1215, 0, 25, 1754)).setTo(0);
    EXPECT_TRUE(isBlankPage(page));

    cv::putText(page, "Name: ____________  Class: ______", cv::Point(200, 800), cv::FONT_HERSHEY_SIMPLEX, 1.5,
                cv::Scalar(0), 3);
    EXPECT_FALSE(isBlankPage(page));
}

TEST(BlankPage, HandsTheThresholdedPageToTheImageLog)
{
    cv::Mat page = whitePage(300, 200);
    page(cv::Rect(0, 0, 10, 10)).setTo(0);
    cv::Mat seen;
    isBlankPage(page, [&](const cv::Mat& m) { seen = m.clone(); });
    ASSERT_EQ(seen.size(), page.size());
    EXPECT_EQ(cv::countNonZero(seen(cv::Rect(0, 0, 10, 10))), 100); // before the border ink is erased
}

TEST(BlankPage, RejectsColourImages)
{
    const cv::Mat colour(100, 100, CV_8UC3, cv::Scalar(255, 255, 255));
    EXPECT_THROW(isBlankPage(colour), cv::Exception);
}

} // namespace
