#pragma once

// The blank-page test shared by both recognition engines: a scanned page is
// blank when, after ink touching the page border (scanner edges, black
// frames, punch-hole shadows) and a 15-pixel band along every edge are
// removed, it holds no more ink than 6 % of its area and no more than three
// times its longer side in pixels.

#include <opencv2/core.hpp>

#include <functional>

namespace recognition {

// Fixed numbers of the test.
struct BlankPageRule
{
    static constexpr double kMarginFactor = 0.1;
    static constexpr int kMinMargin = 30;
    static constexpr int kMaxMargin = 50;
    static constexpr int kBlockSize = 101;
    static constexpr double kOffset = 40.0;
    static constexpr int kEdgeBand = 15;
    static constexpr double kAreaInkLimit = 0.06;
    static constexpr double kSideInkLimit = 3.0;
};

// Margins of the protected inner rectangle for a page of cols x rows pixels:
// round(side x 0.1) (halves away from zero) clamped to 30..50.
int blankPageMargin(int side);

// The number of ink pixels that count for the test.
double countBlankPageInk(const cv::Mat& grey,
                         const std::function<void(const cv::Mat&)>& onThresholded = {});

// True when the page is blank. grey: 8-bit single-channel page; other types
// raise the image library's exception. onThresholded, when set, receives the
// thresholded page (ink 255) before border ink is removed, for the debug image
// log.
bool isBlankPage(const cv::Mat& grey, const std::function<void(const cv::Mat&)>& onThresholded = {});

} // namespace recognition
