/*
 * Answers the geometric questions of page matching: how sizes and points change under a direction
 * code, whether a scan's shape can fit a template page, and whether a fitted transform bends the
 * page. These functions work on their arguments alone and do not call one another. The last
 * function is different: it sets process-wide switches of the image library.
 */
#include "page_matcher/matching/MatchingGeometry.h"

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace marlet {

void rotatedSize(int code, int w, int h, int& outW, int& outH)
{
    switch (code) {
    case 1:
    case 4:
        outW = w;
        outH = h;
        return;
    case 2:
    case 8:
        outW = h;
        outH = w;
        return;
    default:
        throw std::logic_error("未定义的旋转方向");
    }
}

// The - 1 keeps whole pixels inside the turned page: for code 2 and w = 100, x = 99 goes to row 0
// and x = 0 to row 99.
void rotatePoint(float x, float y, int w, int h, int code, float& outX, float& outY)
{
    switch (code) {
    case 1:
        outX = x;
        outY = y;
        break;
    case 2:
        outX = y;
        outY = w - x - 1;
        break;
    case 4:
        outX = w - x - 1;
        outY = h - y - 1;
        break;
    case 8:
        outX = h - y - 1;
        outY = x;
        break;
    default:
        break;
    }
}

int checkPageShape(int w, int h, int templateW, int templateH)
{
    if (w < 200 || h < 200)
        return 12;
    // Long side over short side, so a page lying on its side is left to the orientation test
    // below. A 1000 x 1400 template gives 1.4 and a 2000 x 1500 scan 1.33, which is close enough,
    // but landscape against portrait then returns 1.
    const double x = static_cast<double>(std::max(templateW, templateH)) / std::min(templateW, templateH);
    const double y = static_cast<double>(std::max(w, h)) / std::min(w, h);
    if (std::abs(y - x) > 0.2)
        return 13;
    if (std::abs(1 - x) > 0.15 && (w > h) != (templateW > templateH))
        return 1;
    return 0;
}

bool isDistortedTransform(const cv::Mat& transform, int width, int height, double threshold)
{
    const std::vector<cv::Point2f> p = {cv::Point2f(0, 0), cv::Point2f(static_cast<float>(width), 0),
                                        cv::Point2f(0, static_cast<float>(height)),
                                        cv::Point2f(static_cast<float>(width), static_cast<float>(height))};
    std::vector<cv::Point2f> q;
    if (transform.rows == 2 && transform.cols == 3)
        cv::transform(p, q, transform);
    else if (transform.rows == 3 && transform.cols == 3)
        cv::perspectiveTransform(p, q, transform);
    else
        throw std::logic_error("unexpected transform!");

    const cv::Point2f d = p[3] - p[0];
    const cv::Point2f e = q[3] - q[0];
    const double m = std::sqrt(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y);
    const double n = std::sqrt(static_cast<double>(e.x) * e.x + static_cast<double>(e.y) * e.y);
    const double ux = d.x / m, uy = d.y / m;
    const double vx = e.x / n, vy = e.y / n;
    const double k = m / n;
    const double cosA = ux * vx + uy * vy;
    const double sinA = vx * uy - vy * ux;
    const cv::Point2f c(static_cast<float>((q[0].x + q[3].x) / 2.0), static_cast<float>((q[0].y + q[3].y) / 2.0));
    const cv::Point2f cp(static_cast<float>((p[0].x + p[3].x) / 2.0), static_cast<float>((p[0].y + p[3].y) / 2.0));
    // Turns, scales and shifts the moved diagonal back onto the template's own. Corners 0 and 3
    // therefore land on themselves up to rounding, and shear, uneven scale or mirroring shows up
    // at corners 1 and 2, measured in template pixels.
    const cv::Mat s = (cv::Mat_<double>(2, 3) << k * cosA, -k * sinA, cp.x - (c.x * k * cosA - c.y * k * sinA),
                       k * sinA, k * cosA, cp.y - (c.x * k * sinA + c.y * k * cosA));
    std::vector<cv::Point2f> r;
    cv::transform(q, r, s);
    for (int i = 0; i < 4; ++i) {
        const double dx = static_cast<double>(r[i].x) - p[i].x;
        const double dy = static_cast<double>(r[i].y) - p[i].y;
        if (std::sqrt(dx * dx + dy * dy) > threshold)
            return true;
    }
    return false;
}

void useSingleThreadedImageLibrary()
{
    static std::once_flag once;
    // A thread that arrives during the first call waits here until both settings are in place.
    std::call_once(once, [] {
        cv::setNumThreads(1);
        cv::ocl::setUseOpenCL(false);
    });
}

} // namespace marlet
