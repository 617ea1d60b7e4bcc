#include "PageCutter/PageWarp.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace {

cv::Mat randomImage(cv::RNG& rng, int cols, int rows)
{
    cv::Mat image(rows, cols, CV_8UC1);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

cv::Mat libraryWarp(const cv::Mat& src, const cv::Mat& m, cv::Size size, uchar border)
{
    cv::Mat out;
    cv::warpPerspective(src, out, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(border));
    return out;
}

// A map from four source corners, each moved by up to `jitter` pixels, to a
// destination rectangle: near-affine page cuts, turns, strong perspective.
cv::Mat pageMap(cv::RNG& rng, cv::Size src, cv::Size dst, double jitter, int turn)
{
    cv::Point2f from[4] = {{0, 0}, {float(src.width - 1), 0}, {float(src.width - 1), float(src.height - 1)},
                           {0, float(src.height - 1)}};
    for (cv::Point2f& p : from)
        p += cv::Point2f(float(rng.uniform(-jitter, jitter)), float(rng.uniform(-jitter, jitter)));
    const cv::Point2f corners[4] = {{0, 0}, {float(dst.width), 0}, {float(dst.width), float(dst.height)},
                                    {0, float(dst.height)}};
    cv::Point2f to[4];
    for (int k = 0; k < 4; ++k)
        to[k] = corners[(k + turn) % 4];
    return cv::getPerspectiveTransform(from, to);
}

TEST(PageWarp, EqualsTheLibraryWarpByteForByte)
{
    cv::RNG rng(2025);
    for (int round = 0; round < 40; ++round) {
        const cv::Size srcSize(rng.uniform(2, 400), rng.uniform(2, 400));
        const cv::Size dstSize(rng.uniform(1, 300), rng.uniform(1, 300));
        const cv::Mat src = randomImage(rng, srcSize.width, srcSize.height);
        const double jitter = round % 4 == 0 ? 0.0 : rng.uniform(0.0, round % 3 == 0 ? 80.0 : 8.0);
        cv::Mat m = pageMap(rng, srcSize, dstSize, jitter, round % 4);
        if (round % 5 == 1)
            m.convertTo(m, CV_32F);
        const uchar border = uchar(rng.uniform(0, 256));
        cv::Mat ours;
        identify::warpPageLinear(src, ours, m, dstSize, border);
        const cv::Mat expected = libraryWarp(src, m, dstSize, border);
        ASSERT_EQ(ours.size(), expected.size());
        ASSERT_EQ(cv::countNonZero(ours != expected), 0) << "round " << round;
    }
}

TEST(PageWarp, EqualsTheLibraryWarpOnAPageSizedCutWithMarginsOffThePage)
{
    // A 200-dpi A4 cut from a slightly turned, shifted scan: rows wider than
    // many coordinate runs, every fraction of a pixel, edges outside the scan.
    cv::RNG rng(11);
    cv::Mat scan = randomImage(rng, 1700, 2400);
    cv::GaussianBlur(scan, scan, cv::Size(5, 5), 1.5);
    const cv::Point2f from[4] = {{-12.5f, 8.25f}, {1690.75f, -3.5f}, {1710.25f, 2395.5f}, {3.0f, 2410.0f}};
    const cv::Point2f to[4] = {{0, 0}, {1653, 0}, {1653, 2338}, {0, 2338}};
    const cv::Mat m = cv::getPerspectiveTransform(from, to);
    cv::Mat ours;
    identify::warpPageLinear(scan, ours, m, cv::Size(1653, 2338), 255);
    EXPECT_EQ(cv::countNonZero(ours != libraryWarp(scan, m, cv::Size(1653, 2338), 255)), 0);
}

TEST(PageWarp, IdentityCopiesTheImageAndWritingOverTheSourceIsSafe)
{
    cv::RNG rng(3);
    cv::Mat image = randomImage(rng, 97, 61);
    const cv::Mat original = image.clone();
    identify::warpPageLinear(image, image, cv::Mat::eye(3, 3, CV_64F), image.size(), 0);
    EXPECT_EQ(cv::countNonZero(image != original), 0);
}

TEST(PageWarp, ColourImagesGoThroughTheLibrary)
{
    cv::RNG rng(5);
    cv::Mat colour(40, 50, CV_8UC3);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat m = pageMap(rng, colour.size(), cv::Size(30, 35), 4.0, 1);
    cv::Mat ours;
    identify::warpPageLinear(colour, ours, m, cv::Size(30, 35), 255);
    cv::Mat expected;
    cv::warpPerspective(colour, expected, m, cv::Size(30, 35), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar::all(255));
    ASSERT_EQ(ours.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0);
}

}  // namespace
