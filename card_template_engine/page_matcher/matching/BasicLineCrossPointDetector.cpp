/*
 * Finds crossings by opening the binary image with a long flat and a long tall element, which
 * leaves only strokes of sufficient length. Each connected overlap of the two results yields one
 * candidate at its centroid. Candidates that pass the ink test are appended to points; earlier
 * entries stay.
 */
#include "page_matcher/matching/BasicLineCrossPointDetector.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace marlet {

void BasicLineCrossPointDetector::detect(const cv::Mat&, const cv::Mat& binary, const cv::Mat& mask,
                                         std::vector<LineCrossPoint>& points)
{
    if (binary.empty())
        return;
    cv::Mat horizontal, vertical;
    cv::morphologyEx(binary, horizontal, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(minLineLength, 1)));
    cv::morphologyEx(binary, vertical, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, minLineLength)));
    const cv::Mat grow = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::Mat h, v;
    // Growing by a pixel lets strokes that stop just short of each other still overlap.
    cv::dilate(horizontal, h, grow);
    cv::dilate(vertical, v, grow);
    cv::Mat both = h & v;
    if (!mask.empty() && mask.total() > 0)
        both &= mask;

    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(both, labels, stats, centroids, 8, CV_32S);
    const cv::Rect image(0, 0, binary.cols, binary.rows);
    auto inkAt = [&](const cv::Mat& m, int x, int y) {
        return image.contains(cv::Point(x, y)) && m.at<uchar>(y, x) != 0;
    };
    // Label 0 is the background.
    for (int i = 1; i < count; ++i) {
        const cv::Point c(static_cast<int>(std::lround(centroids.at<double>(i, 0))),
                          static_cast<int>(std::lround(centroids.at<double>(i, 1))));
        const cv::Rect around = cv::Rect(c.x - 4, c.y - 4, 9, 9) & image;
        if (around.empty())
            continue;
        // The window is clipped at the image edge, hence the real area. In a full window of 81
        // pixels, 69 inked ones (0.852) exceed the default limit and 68 do not.
        const double ink = static_cast<double>(cv::countNonZero(binary(around))) / around.area();
        if (ink > maxInkShare)
            continue;
        LineCrossPoint p;
        p.point = c;
        const int d = armDistance;
        // Bits are up 1, down 2, left 4, right 8: a full cross gives 15, a top left corner 10.
        p.armMask = (inkAt(v, c.x, c.y - d) ? 1 : 0) | (inkAt(v, c.x, c.y + d) ? 2 : 0) |
                    (inkAt(h, c.x - d, c.y) ? 4 : 0) | (inkAt(h, c.x + d, c.y) ? 8 : 0);
        points.push_back(p);
    }
}

} // namespace marlet
