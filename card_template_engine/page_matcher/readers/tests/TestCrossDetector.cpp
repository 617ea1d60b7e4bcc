/*
 * Finds line crossings by keeping the long horizontal and the long vertical strokes of the binary
 * image and taking the centre of each place where they overlap. Overlaps lying in solid ink are
 * dropped. A scope object swaps the detector factory and restores the former one, so scopes must
 * end in reverse order.
 */
#include "TestCrossDetector.h"

#include <opencv2/imgproc.hpp>

namespace marlet::test {

void TestCrossDetector::detect(const cv::Mat&, const cv::Mat& binary, const cv::Mat&,
                               std::vector<LineCrossPoint>& points)
{
    // Strokes shorter than 21 pixels vanish in the openings.
    const int length = 21;
    cv::Mat horizontal, vertical;
    cv::morphologyEx(binary, horizontal, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {length, 1}));
    cv::morphologyEx(binary, vertical, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {1, length}));
    const cv::Mat grow = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
    // Growing by a pixel lets strokes that just miss each other overlap.
    cv::dilate(horizontal, horizontal, grow);
    cv::dilate(vertical, vertical, grow);
    cv::Mat both = horizontal & vertical;

    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(both, labels, stats, centroids, 8, CV_32S);
    const cv::Rect image(0, 0, binary.cols, binary.rows);
    // Label 0 is the background.
    for (int i = 1; i < count; ++i) {
        const cv::Point c(static_cast<int>(std::lround(centroids.at<double>(i, 0))),
                          static_cast<int>(std::lround(centroids.at<double>(i, 1))));
        // Two 3-pixel lines fill 45 of 81 pixels, about 0.56, and pass.
        const cv::Rect around = cv::Rect(c.x - 4, c.y - 4, 9, 9) & image;
        const double ink = static_cast<double>(cv::countNonZero(binary(around))) / around.area();
        if (ink > 0.85)
            continue; // a blot, not a crossing
        LineCrossPoint p;
        p.armMask = 0;
        p.point = c;
        points.push_back(p);
    }
}

ScopedTestCrossDetector::ScopedTestCrossDetector()
    : previous_(setLineCrossPointDetectorFactory([] { return std::make_unique<TestCrossDetector>(); }))
{
}

ScopedTestCrossDetector::~ScopedTestCrossDetector()
{
    setLineCrossPointDetectorFactory(previous_);
}

} // namespace marlet::test
