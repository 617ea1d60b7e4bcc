// Option measurement on small drawn crops.

#include "page_matcher/readers/OptionFillJudge.h"
#include "page_matcher/readers/OptionItemPropertyCollector.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

using namespace marlet;

// The far corners are the last pixels inside the box, hence the minus one: Rect(3, 4, 10, 6) gives
// x from 3 to 12 and y from 4 to 9. The tests count pixels from these inclusive corners, so
// without it every area below would come out too large.
std::vector<cv::Point> corners(const cv::Rect& r)
{
    return {{r.x, r.y}, {r.x + r.width - 1, r.y}, {r.x + r.width - 1, r.y + r.height - 1}, {r.x, r.y + r.height - 1}};
}

// Moves each side out by m, so the size grows by 2 * m: a 20 x 10 box with m = 3 becomes 26 x 16.
std::vector<cv::Point> grown(const cv::Rect& r, int m)
{
    return corners(cv::Rect(r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m));
}

TEST(UprightRect, CornersOfTheirBoundingBox)
{
    EXPECT_TRUE(is_upright_rect(corners(cv::Rect(3, 4, 10, 6))));
    // A repeated corner does no harm as long as all four are present.
    EXPECT_TRUE(is_upright_rect({{0, 0}, {5, 0}, {5, 5}, {0, 5}, {5, 0}}));
    // The corner (0, 5) is missing.
    EXPECT_FALSE(is_upright_rect({{0, 0}, {5, 0}, {5, 5}}));
    // Four points alone are not enough: the bounding box runs from (0, 0) to (6, 6), and none of
    // these points is one of its corners.
    EXPECT_FALSE(is_upright_rect({{0, 1}, {5, 0}, {6, 5}, {1, 6}}));
}

TEST(ItemInfo, WhitePaperAndAnEmptyBox)
{
    const cv::Mat page(100, 100, CV_8UC1, cv::Scalar(255));
    const cv::Rect box(40, 40, 20, 10);
    OptionItemInfo info;
    caculate_item_info_from_img(page, corners(box), grown(box, 3), info);
    EXPECT_FLOAT_EQ(info.paper_gray, 255.0f);
    EXPECT_FLOAT_EQ(info.binary_threshold, 220.0f);
    EXPECT_FLOAT_EQ(info.item_black_count, 0.0f);
    EXPECT_FLOAT_EQ(info.item_fill_ratio, 0.0f);
    // No pixel is dark here, so the means over dark pixels have nothing to average and must still
    // read as white.
    EXPECT_FLOAT_EQ(info.item_black_gray_mean, 255.0f);
    EXPECT_FLOAT_EQ(info.extern_black_gray_mean, 255.0f);
    EXPECT_FLOAT_EQ(info.item_area, 200.0f);
    EXPECT_FLOAT_EQ(info.item_gray_mean, 255.0f);
    // With no dark blob to widen it, the union is the inner box itself, 20 * 10.
    EXPECT_FLOAT_EQ(info.union_area, 200.0f);
    // The outer histogram includes the inner box; it is not just the ring around it.
    EXPECT_EQ(info.extern_hist[255], 26 * 16);
}

TEST(ItemInfo, GreyPaperGivesTheFloorOf200)
{
    const cv::Mat page(100, 100, CV_8UC1, cv::Scalar(150));
    const cv::Rect box(40, 40, 20, 10);
    OptionItemInfo info;
    caculate_item_info_from_img(page, corners(box), grown(box, 3), info);
    EXPECT_FLOAT_EQ(info.paper_gray, 200.0f);
    // The threshold follows the floored paper value, not the real 150: it lies 35 below 200, as
    // 220 lies 35 below 255 on white paper.
    EXPECT_FLOAT_EQ(info.binary_threshold, 165.0f);
    EXPECT_FLOAT_EQ(info.item_black_count, 200.0f); // 150 <= 165: every pixel is dark
    EXPECT_FLOAT_EQ(info.item_black_gray_mean, 150.0f);
}

TEST(ItemInfo, PaperGreyIsTheBrightestFifthWidenedByTenLevels)
{
    // Around the box: 30 % at 240, 10 % at 236, the rest 100 (crop 70 x 60).
    cv::Mat page(60, 70, CV_8UC1, cv::Scalar(100));
    // 18 rows of 70 make 1260 pixels and the next 6 rows make 420, out of 4200; a fifth is 840.
    // The expected mean is therefore 401520 / 1680 = 239.
    page(cv::Rect(0, 0, 70, 18)).setTo(240);
    page(cv::Rect(0, 18, 70, 6)).setTo(236);
    const cv::Rect box(25, 25, 20, 10);
    OptionItemInfo info;
    caculate_item_info_from_img(page, corners(box), grown(box, 3), info);
    // Reached at 240 (1260 >= 840); levels 239..230 add the 420 at 236.
    EXPECT_NEAR(info.paper_gray, (240.0 * 1260 + 236.0 * 420) / 1680.0, 1e-3);
}

TEST(ItemInfo, FilledBoxOverflowingItsOutline)
{
    cv::Mat page(100, 100, CV_8UC1, cv::Scalar(250));
    const cv::Rect box(40, 40, 20, 10);
    // The fill passes the box by 2 pixels on each side and stays inside the 3-pixel margin, so the
    // outer measurement sees all of it.
    cv::rectangle(page, cv::Rect(38, 38, 24, 14), cv::Scalar(20), cv::FILLED);
    OptionItemInfo info;
    caculate_item_info_from_img(page, corners(box), grown(box, 3), info);
    EXPECT_FLOAT_EQ(info.item_black_count, 200.0f);
    EXPECT_FLOAT_EQ(info.item_fill_ratio, 1.0f);
    EXPECT_FLOAT_EQ(info.extern_black_count, 24.0f * 14.0f);
    EXPECT_GT(info.extern_fill_ratio, 1.0f); // more dark pixels than the inner area
    // The union grows to the rectangle holding both the box and the blob, here the blob's own 24 x
    // 14.
    EXPECT_FLOAT_EQ(info.union_area, 24.0f * 14.0f);
    EXPECT_FLOAT_EQ(info.item_black_gray_mean, 20.0f);
}

TEST(ItemInfo, SinglePixelsDoNotWidenTheUnion)
{
    cv::Mat page(100, 100, CV_8UC1, cv::Scalar(250));
    const cv::Rect box(40, 40, 20, 10);
    page.at<uchar>(37, 37) = 0; // one pixel in the outer margin
    OptionItemInfo single;
    caculate_item_info_from_img(page, corners(box), grown(box, 3), single);
    EXPECT_FLOAT_EQ(single.union_area, 200.0f);
    EXPECT_FLOAT_EQ(single.extern_black_count, 1.0f);

    // at() takes row, then column, so this is x = 38, right beside the first pixel. The union then
    // spans x 37 to 59 and y 37 to 49, which is 23 x 13.
    page.at<uchar>(37, 38) = 0; // now a blob of two
    OptionItemInfo pair;
    caculate_item_info_from_img(page, corners(box), grown(box, 3), pair);
    EXPECT_FLOAT_EQ(pair.union_area, 23.0f * 13.0f);
}

TEST(ItemInfo, RotatedBoxIsMeasuredThroughItsMask)
{
    const cv::Mat page(100, 100, CV_8UC1, cv::Scalar(255));
    // Half-diagonals of 20 give a geometric area of 800, while the bounding box holds 41 * 41 =
    // 1681 pixels. The upper limit below, about 1008, fails if the mask is ignored.
    const std::vector<cv::Point> diamond = {{50, 30}, {70, 50}, {50, 70}, {30, 50}};
    const std::vector<cv::Point> outer = {{50, 25}, {75, 50}, {50, 75}, {25, 50}};
    OptionItemInfo info;
    caculate_item_info_from_img(page, diamond, outer, info);
    EXPECT_GT(info.item_area, 700.0f);
    EXPECT_LT(info.item_area, 41.0f * 41.0f * 0.6f);
    // Pixels outside the mask must stay out of the mean; counting them as zeros would pull it
    // below 255.
    EXPECT_FLOAT_EQ(info.item_gray_mean, 255.0f);
}

TEST(ItemInfo, BoxAtThePageEdgeIsMeasuredOnItsPart)
{
    cv::Mat page(100, 100, CV_8UC1, cv::Scalar(250));
    const cv::Rect box(-10, 40, 20, 10);
    // Darkens exactly the half of the box that lies on the page, x 0 to 9.
    page(cv::Rect(0, 40, 10, 10)).setTo(10);
    OptionItemInfo info;
    caculate_item_info_from_img(page, corners(box), grown(box, 3), info);
    EXPECT_FLOAT_EQ(info.item_area, 100.0f);
    // The ratio is taken over the 100 pixels on the page; over the full 200 it would be 0.5.
    EXPECT_FLOAT_EQ(info.item_fill_ratio, 1.0f);
    EXPECT_FLOAT_EQ(info.union_area, 200.0f); // starts from the unclipped box
}

TEST(ItemInfo, BoxWhollyOffThePageIsEmptyNotNaN)
{
    const cv::Mat page(100, 100, CV_8UC1, cv::Scalar(250));
    // One box lies past the right edge, the other above and left of the page with negative
    // coordinates; both stay outside even when grown by 3.
    for (const cv::Rect& box : {cv::Rect(200, 40, 20, 10), cv::Rect(-40, -40, 20, 10)}) {
        OptionItemInfo info;
        info.fill_score = 100;
        caculate_item_info_from_img(page, corners(box), grown(box, 3), info);
        EXPECT_FLOAT_EQ(info.item_area, 0.0f);
        EXPECT_FLOAT_EQ(info.item_fill_ratio, 0.0f);
        EXPECT_FLOAT_EQ(info.extern_fill_ratio, 0.0f);
        // With no pixels to sample, the paper grey is the floor of 200, not the page's 250.
        EXPECT_FLOAT_EQ(info.paper_gray, 200.0f);
        EXPECT_FALSE(std::isnan(info.item_gray_mean));
        EXPECT_FALSE(std::isnan(info.extern_union_ratio));
    }
    // Measured through a transform and judged: not filled.
    std::vector<OptionGroupInfo> groups;
    // The first group pairs a box off the page with one on it; the second holds a box of zero
    // size, which must also come through as an item with area 0.
    collect_group_infos({{cv::Rect(500, 500, 20, 10), cv::Rect(10, 10, 20, 10)}, {cv::Rect(0, 0, 0, 0)}},
                        cv::Mat::eye(3, 3, CV_64F), page, 3, groups);
    ASSERT_EQ(groups.size(), 2u);
    // Judging works on the collected measurements, so it has to follow collect_group_infos.
    judge_option_groups(groups);
    EXPECT_EQ(groups[0].items[0].fill_score, 0);
    EXPECT_EQ(groups[1].items[0].fill_score, 0);
    EXPECT_FLOAT_EQ(groups[1].items[0].item_area, 0.0f);
}

TEST(ItemInfo, MeasuredOnTheScanThroughTheTransform)
{
    // The scan is the corrected page moved by (10, 20): the box at (100, 100)
    // of the corrected page is the dark block at (110, 120) of the scan.
    cv::Mat scan(300, 300, CV_8UC1, cv::Scalar(245));
    scan(cv::Rect(110, 120, 30, 20)).setTo(30);
    const cv::Mat correctedToScan = (cv::Mat_<double>(3, 3) << 1, 0, 10, 0, 1, 20, 0, 0, 1);
    OptionItemInfo info;
    collect_item_info(cv::Rect(100, 100, 30, 20), correctedToScan, scan, 3, info);
    EXPECT_FLOAT_EQ(info.item_fill_ratio, 1.0f);
    // 30 * 20 dark pixels: the margin adds only paper to the outer box.
    EXPECT_FLOAT_EQ(info.extern_black_count, 600.0f);
    // The outer margin is added before the mapping: a scale of 2 doubles it.
    const cv::Mat doubled = (cv::Mat_<double>(3, 3) << 2, 0, 0, 0, 2, 0, 0, 0, 1);
    // The same info is passed again, so the earlier counts must be replaced, not added to. Inner
    // corners 10 and 14 map to 20 and 28, 9 pixels inclusive; outer corners 7 and 17 map to 14 and
    // 34, 21 pixels. A margin added after the mapping would give only 15.
    collect_item_info(cv::Rect(10, 10, 5, 5), doubled, scan, 3, info);
    EXPECT_FLOAT_EQ(info.item_area, 9.0f * 9.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(info.extern_hist[245]), 21.0f * 21.0f);
}

} // namespace
