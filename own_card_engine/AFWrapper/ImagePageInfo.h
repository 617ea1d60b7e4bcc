#pragma once

// One cut page of a scanned own-card surface, as the page cutter hands it to
// the page reader.

#include <opencv2/core.hpp>

#include <vector>

struct PageMark {
    cv::Point2d center;
    std::vector<cv::Point> points;  // empty when made by the cutter
    cv::Rect rect;
};

struct ImagePageInfo {
    cv::Mat image;        // page at 200 dpi, channels of the scan
    cv::Mat binaryImage;  // adaptive threshold of image (ink 0)
    cv::Mat pageMean;     // 51-pixel box mean of the grey page, which both thresholds of the page use
    std::vector<std::vector<PageMark>> topMarks;     // marks 1 and 2, by centre x
    std::vector<std::vector<PageMark>> bottomMarks;  // marks 3 and 4, by centre x
    int markState = 0;                               // not set by the cutter
    cv::Rect pageRect;                               // in the upright surface frame
    cv::Matx33d surfaceToPage = cv::Matx33d::eye();
    cv::Matx33d uprightImageToPage = cv::Matx33d::eye();
    cv::Matx33d templateToPage = cv::Matx33d::eye();
    cv::Matx33d pageToSurface = cv::Matx33d::eye();
    int layoutWidth = 0;
    int layoutHeight = 0;
    int pageNum = 0;  // over the whole card
};
