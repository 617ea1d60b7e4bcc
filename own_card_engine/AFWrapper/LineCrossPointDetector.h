#pragma once

// Finds the points where printed grid lines meet (crossings, corners and
// T-junctions) in a small binarised image: at an ink pixel with line ink about
// 14 pixels above or below and to the left or right, the arms are sampled, a
// line is fitted to the vertical and to the horizontal arm and their
// intersection is reported. A visited mask keeps one report per crossing.

#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <vector>

struct CrossPointInfo {
    int arms = 0;  // 1 top, 2 bottom, 4 left, 8 right
    int x = 0;
    int y = 0;
    int reserved = 0;
};

class QUILLON_EXPORT LineCrossPointDetector {
public:
    virtual void detect(const cv::Mat& grey, const cv::Mat& binary, std::vector<CrossPointInfo>& out) const = 0;

protected:
    ~LineCrossPointDetector() = default;
};

class QUILLON_EXPORT NewLineCrossPointDetector : public LineCrossPointDetector {
public:
    // Appends the crossings found, in scan order. binary: 8-bit, ink non-zero;
    // grey: same size, bounds the reported coordinates.
    void detect(const cv::Mat& grey, const cv::Mat& binary, std::vector<CrossPointInfo>& out) const override;
};
