#pragma once

// A line-crossing detector for the reader tests: the crossings of long
// horizontal and vertical strokes of the binary image, one point per
// crossing. A crossing buried in a blot of ink is not reported, as a real
// detector loses it.

#include "page_matcher/matching/LineCrossPointDetector.h"

namespace marlet::test {

class TestCrossDetector : public LineCrossPointDetector
{
public:
    void detect(const cv::Mat& grey, const cv::Mat& binary, const cv::Mat& mask,
                std::vector<LineCrossPoint>& points) override;
};

// Installs TestCrossDetector as the engine's detector for the scope.
class ScopedTestCrossDetector
{
public:
    ScopedTestCrossDetector();
    ~ScopedTestCrossDetector();

private:
    LineCrossPointDetectorFactory previous_;
};

} // namespace marlet::test
