#pragma once

// Detection of the crossings of printed horizontal and vertical lines
// (corners, T-junctions, crosses). Page matching provides the detector; the
// score-grid reader reaches it only through this interface and a factory, so
// that the reader does not depend on how crossings are found.

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace marlet {

struct LineCrossPoint
{
    int armMask = 0;  // bits 1 up, 2 down, 4 left, 8 right
    cv::Point point;  // pixel coordinates of the given images
};

class LineCrossPointDetector
{
public:
    virtual ~LineCrossPointDetector() = default;
    // binary: ink non-zero; mask: empty (every ink pixel is a candidate) or
    // of binary's size. Appends one record per crossing; an area without
    // lines gives none.
    virtual void detect(const cv::Mat& grey, const cv::Mat& binary, const cv::Mat& mask,
                        std::vector<LineCrossPoint>& points) = 0;
};

using LineCrossPointDetectorFactory = std::function<std::unique_ptr<LineCrossPointDetector>()>;

// A fresh detector with its default parameters, made by the installed
// factory, or a BasicLineCrossPointDetector while none is installed.
std::unique_ptr<LineCrossPointDetector> makeLineCrossPointDetector();

// Installs the factory (process-wide; an empty one restores the basic
// detector); returns the one it replaces.
LineCrossPointDetectorFactory setLineCrossPointDetectorFactory(LineCrossPointDetectorFactory factory);

} // namespace marlet
