// The own-card sheet generator's truth: every printed mark lies where the
// truth transform puts its template centre.

#include "owncard/OwnCardSheets.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace oc = tallmark::test::owncard;

namespace {

// Ink-weighted centroid (continuous coordinates) of the window around p.
cv::Point2f inkCentroid(const cv::Mat& image, cv::Point2f p, int half)
{
    // Clipped to the image, so near the border only the part of the window that exists is summed.
    const cv::Rect window = cv::Rect(int(p.x) - half, int(p.y) - half, 2 * half + 1, 2 * half + 1)
                            & cv::Rect(0, 0, image.cols, image.rows);
    double sum = 0, sx = 0, sy = 0;
    for (int y = window.y; y < window.br().y; ++y) {
        for (int x = window.x; x < window.br().x; ++x) {
            // Darker pixels weigh more and anything at 200 or brighter counts as paper: gray 50
            // weighs 150, gray 230 weighs 0. Partly covered edge pixels thus move the centroid by
            // fractions of a pixel.
            const double ink = std::max(0, 200 - int(image.at<uchar>(y, x)));
            sum += ink;
            // Pixel x covers x to x + 1, so its centre is x + 0.5. Without the half the result
            // would be off by 0.5 on each axis, more than the test allows.
            sx += ink * (x + 0.5);
            sy += ink * (y + 0.5);
        }
    }
    // A window without ink gives a point off the image, which cannot come within tolerance of a
    // mark on the sheet.
    return sum > 0 ? cv::Point2f(float(sx / sum), float(sy / sum)) : cv::Point2f(-1, -1);
}

}  // namespace

TEST(OwnCardSheets, MarkCentresReprojectWithinHalfAPixel)
{
    struct Case {
        const char* sheetType;
        int surfaces, surface, dpi, direction;
        double rotation, scale, shiftX;
    };
    const Case cases[] = {
        {"A4", 1, 0, 150, 1, 0.0, 1.0, 0.0},     {"A4", 2, 1, 200, 2, 1.2, 0.99, 3.0},
        {"A4", 2, 0, 300, 4, -0.7, 1.01, -2.0},  {"A3-3", 2, 1, 200, 8, 0.5, 1.0, 1.5},
        {"A3-2", 1, 0, 150, 2, -1.0, 0.98, 0.0}, {"8k-3", 2, 1, 150, 4, 0.3, 1.02, -1.0},
        {"8k-2", 1, 0, 200, 8, 0.0, 1.0, 2.5},
    };
    for (const Case& c : cases) {
        const QLNFMarkCardStruct card = oc::makeCard(c.sheetType, c.surfaces);
        oc::SheetRequest request;
        request.surfacePosition = c.surface;
        request.dpi = c.dpi;
        request.direction = c.direction;
        request.filler = false;
        request.distortion.rotationDeg = c.rotation;
        request.distortion.scale = c.scale;
        request.distortion.shiftXmm = c.shiftX;
        const oc::Sheet sheet = oc::renderSheet(card, request);
        // Directions 2 and 8 are quarter turns, which swap the width and height of the scan.
        const bool quarter = c.direction == 2 || c.direction == 8;
        EXPECT_EQ(sheet.image.cols, quarter ? sheet.uprightSize.height : sheet.uprightSize.width);
        EXPECT_EQ(sheet.surfaceNum, c.surface + 1);
        ASSERT_FALSE(sheet.printedMarks.empty());
        // locate marks of every page plus the surface code beside both anchors
        EXPECT_EQ(sheet.printedMarks.size(), card.surfaces[c.surface].pages.size() * 4 + 2);
        // Half the side of a mark of 20 template units, at 115 units per inch, plus 4 px of
        // margin. At 200 dpi 20 * 200 / 115 is 34.8, half of it 17.4, and adding 4 gives 21 after
        // truncation.
        const int half = int(20 * c.dpi / 115.0 * 0.5 + 4);
        for (const cv::Point2f& t : sheet.printedMarks) {
            const cv::Point2f expected = oc::apply(sheet.templateToImage, t);
            const cv::Point2f found = inkCentroid(sheet.image, expected, half);
            EXPECT_LT(cv::norm(found - expected), 0.5)
                << c.sheetType << " dir " << c.direction << " mark " << t << " expected " << expected << " found "
                << found;
        }
    }
}

TEST(OwnCardSheets, TurnsFollowTheOwnCardCodes)
{
    // code 2: the page's top runs along the image's left edge
    const QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    oc::SheetRequest request;
    request.direction = 2;
    const oc::Sheet sheet = oc::renderSheet(card, request);
    const cv::Point2f topLeft = oc::apply(sheet.templateToImage, {0, 0});
    const cv::Point2f topRight = oc::apply(sheet.templateToImage, {950, 0});
    EXPECT_NEAR(topLeft.x, 0, 1);
    EXPECT_NEAR(topRight.x, 0, 1);
    // Image y grows downward, so the page's left corner lies below its right one: code 2 is a
    // quarter turn counterclockwise.
    EXPECT_GT(topLeft.y, topRight.y);
    request.direction = 8;
    const oc::Sheet clockwise = oc::renderSheet(card, request);
    EXPECT_NEAR(oc::apply(clockwise.templateToImage, {0, 0}).x, clockwise.image.cols, 1);
}

TEST(OwnCardSheets, SameSeedSameSheet)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    oc::SheetRequest request;
    request.distortion.noiseSigma = 8;
    request.distortion.seed = 42;
    const cv::Mat a = oc::renderSheet(card, request).image;
    const cv::Mat b = oc::renderSheet(card, request).image;
    // NORM_INF is the largest difference at any pixel, so 0 means that the two images are
    // identical.
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
    // Nothing but the seed changes, so a difference shows that the noise follows it.
    request.distortion.seed = 43;
    EXPECT_GT(cv::norm(a, oc::renderSheet(card, request).image, cv::NORM_INF), 0);
}
