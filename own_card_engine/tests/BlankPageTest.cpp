// The blank-page test of the own-card engine.

#include "IsBlankPage.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

// A white page with `dots` isolated black pixels inside the protected area.
cv::Mat pageWithDots(int cols, int rows, int dots)
{
    cv::Mat page(rows, cols, CV_8U, cv::Scalar(250));
    int placed = 0;
    for (int y = 60; y < rows - 60 && placed < dots; y += 3)
        for (int x = 60; x < cols - 60 && placed < dots; x += 3, ++placed)
            page.at<uchar>(y, x) = 0;
    EXPECT_EQ(placed, dots);
    return page;
}

}  // namespace

TEST(OwnCardBlankPage, InkLimitIsThreeTimesTheLongerSide)
{
    struct Case {
        int cols, rows, dots;
        bool blank;
    };
    for (const Case c : {Case{2480, 3508, 10524, true}, Case{2480, 3508, 10525, false}, Case{400, 300, 1200, true},
                         Case{400, 300, 1201, false}, Case{1654, 2339, 0, true}})
        EXPECT_EQ(IsBlankPage(pageWithDots(c.cols, c.rows, c.dots)), c.blank) << c.cols << "x" << c.rows << " "
                                                                              << c.dots;
}

TEST(OwnCardBlankPage, BorderInkIsNotCounted)
{
    cv::Mat page(2339, 1654, CV_8U, cv::Scalar(245));
    cv::rectangle(page, cv::Rect(0, 0, 1654, 2339), cv::Scalar(0), 40);  // scanner border all round
    cv::rectangle(page, cv::Rect(0, 900, 45, 300), cv::Scalar(10), cv::FILLED);  // hole shadow at the edge
    EXPECT_TRUE(IsBlankPage(page));
    cv::putText(page, "Name: Zhang San   Class 3   Seat 12", cv::Point(300, 1000), cv::FONT_HERSHEY_SIMPLEX, 2.0,
                cv::Scalar(20), 4);
    EXPECT_FALSE(IsBlankPage(page));
}

TEST(OwnCardBlankPage, TinyPagesProtectNothing)
{
    // 50 x 50: no protected area, so ink joined to the border is erased
    cv::Mat touching(50, 50, CV_8U, cv::Scalar(250));
    cv::rectangle(touching, cv::Rect(0, 18, 30, 14), cv::Scalar(0), cv::FILLED);
    EXPECT_TRUE(IsBlankPage(touching));
    cv::Mat island(50, 50, CV_8U, cv::Scalar(250));
    cv::rectangle(island, cv::Rect(18, 18, 14, 14), cv::Scalar(0), cv::FILLED);
    EXPECT_FALSE(IsBlankPage(island));  // 196 ink pixels > 3 x 50
}

TEST(OwnCardBlankPage, MarkAcrossTheProtectedEdgeCountsInsideOnly)
{
    // 400 x 300: margins 40 and 30; a bar from the left edge into the page
    cv::Mat page(300, 400, CV_8U, cv::Scalar(250));
    cv::rectangle(page, cv::Rect(0, 140, 60, 4), cv::Scalar(0), cv::FILLED);  // 20 x 4 inside: 80 px
    EXPECT_TRUE(IsBlankPage(page));
    cv::rectangle(page, cv::Rect(0, 100, 400 - 41, 4), cv::Scalar(0), cv::FILLED);  // about 1270 px inside
    EXPECT_FALSE(IsBlankPage(page));
}
