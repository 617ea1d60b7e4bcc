// The synthetic template pages and scans that the matching tests rely on:
// the scan's ground truth maps every locate block onto the block in the scan.

#include "cards/TemplatePages.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace {

using namespace tallmark::test;

// Dark blobs are found as outer contours, and each centre is the first moments divided by the
// area. Contour moments follow the polygon through the border pixels' centres, so a 20 x 20 block
// has m00 = 19 * 19 = 361, not 400. minArea must be above zero: a one-pixel contour has m00 = 0,
// and only the area test keeps it from the division.
std::vector<cv::Point2d> blobCentroids(const cv::Mat& scan, double minArea)
{
    cv::Mat ink;
    cv::threshold(scan, ink, 100, 255, cv::THRESH_BINARY_INV);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(ink, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::vector<cv::Point2d> centres;
    for (const auto& c : contours) {
        const cv::Moments m = cv::moments(c);
        // The rectangle counts whole pixels while m00 does not, so even a perfect square stays
        // below a ratio of 1: 361 / 400 = 0.90 for 20 pixels, but 64 / 81 = 0.79 for 9, which the
        // 0.8 limit drops.
        const cv::Rect r = cv::boundingRect(c);
        // Solid and square: the blocks, not text or lines.
        if (m.m00 >= minArea && std::abs(r.width - r.height) <= 3 && m.m00 >= 0.8 * r.area())
            centres.emplace_back(m.m10 / m.m00, m.m01 / m.m00);
    }
    return centres;
}

TEST(TemplatePages, PagesDifferAndCarryTheirBlocks)
{
    for (float dpi : {150.0f, 200.0f}) {
        TemplatePageOptions options;
        options.dpi = dpi;
        const auto pages = makeTemplatePages(4, options);
        ASSERT_EQ(pages.size(), 4u);
        EXPECT_EQ(pages[0].image.cols, mmToPixels(210, dpi));
        EXPECT_EQ(pages[0].image.rows, mmToPixels(297, dpi));
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pages[i].pageNumber, static_cast<int>(i) + 1);
            EXPECT_EQ(pages[i].locateBlocks.size(), 5u);
            EXPECT_EQ(pages[i].tableBoxes.size(), 2u);
            EXPECT_GE(pages[i].textLines.size(), 10u);
            // The L1 norm is zero only for identical images, so one differing pixel between two
            // pages is enough.
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_GT(cv::norm(pages[i].image, pages[j].image, cv::NORM_L1), 0.0);
        }
    }
}

TEST(TemplatePages, ScanTruthMapsTheBlocks)
{
    TemplatePageOptions options;
    options.dpi = 150.0f;
    // The page is copied out, since the vector it comes from is gone after this statement.
    const TemplatePage page = makeTemplatePages(2, options)[1];
    for (float scanDpi : {200.0f, 300.0f})
        for (int direction : {1, 2, 4, 8}) {
            TemplateScanOptions o;
            o.scanDpi = scanDpi;
            o.direction = direction;
            o.angleDeg = 0.8;
            o.scale = 0.98;
            // At 200 dpi 2 mm are about 16 pixels, far more than the half pixel allowed below, so
            // a truth without the shift would fail.
            o.shiftMm = cv::Point2d(2, -1.5);
            const TemplateScan scan = scanTemplatePage(page, o);
            SCOPED_TRACE(testing::Message() << scanDpi << " dpi, direction " << direction);
            const cv::Size upright = scan.uprightSize;
            const bool quarter = direction == 2 || direction == 8;
            EXPECT_EQ(scan.image.size(), quarter ? cv::Size(upright.height, upright.width) : upright);
            // The right-hand matrix applies first: template to upright scan, then upright to
            // turned.
            EXPECT_LT(cv::norm(cv::Mat(scan.templateToImage),
                               cv::Mat(uprightToTurned(direction, upright) * scan.templateToUpright), cv::NORM_INF),
                      1e-9);

            // Lengths grow by k and areas by k * k: from 150 to 200 dpi that is 1.33 and 1.78.
            // Half the scaled area leaves room for the 0.98 scale and the border lost in m00.
            const double k = scanDpi / page.dpi;
            const auto found = blobCentroids(scan.image, 0.5 * page.locateBlocks[0].area() * k * k);
            ASSERT_EQ(found.size(), page.locateBlocks.size());
            for (const cv::Rect& b : page.locateBlocks) {
                // Pixel centres: a block over pixels x .. x + w - 1 is centred at x + (w - 1) / 2.
                const cv::Point2d expected =
                    mapPoint(scan.templateToImage, cv::Point2d(b.x + (b.width - 1) / 2.0, b.y + (b.height - 1) / 2.0));
                // Contours come in no useful order, so each block looks for its closest blob.
                double nearest = 1e9;
                for (const auto& c : found)
                    nearest = std::min(nearest, cv::norm(c - expected));
                EXPECT_LT(nearest, 0.5);
            }
        }
}

TEST(TemplatePages, CornerErrorMeasuresTheWorstCorner)
{
    const cv::Matx33d a = cv::Matx33d::eye();
    // A pure shift by (3, 4) moves each corner by the same 5 pixels.
    const cv::Matx33d b(1, 0, 3, 0, 1, 4, 0, 0, 1);
    EXPECT_DOUBLE_EQ(cornerError(a, b, cv::Size(100, 50)), 5.0);
    EXPECT_DOUBLE_EQ(cornerError(a, a, cv::Size(100, 50)), 0.0);
}

} // namespace
