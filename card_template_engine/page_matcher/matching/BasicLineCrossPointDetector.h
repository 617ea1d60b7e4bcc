#pragma once

// A line-crossing detector from morphology: the printed horizontal and
// vertical strokes of the binary image at least `minLineLength` pixels long
// (an opening with a line-shaped element), and one crossing per place where a
// horizontal and a vertical stroke meet. A meeting buried in a blot of ink is
// no crossing. It serves where no other detector is installed.

#include "page_matcher/matching/LineCrossPointDetector.h"

namespace marlet {

class BasicLineCrossPointDetector : public LineCrossPointDetector
{
public:
    void detect(const cv::Mat& grey, const cv::Mat& binary, const cv::Mat& mask,
                std::vector<LineCrossPoint>& points) override;

    int minLineLength = 21;  // shortest stroke that counts as a line
    int armDistance = 5;     // how far from the crossing an arm is looked for
    double maxInkShare = 0.85; // ink share of the 9 x 9 neighbourhood above which it is a blot
};

} // namespace marlet
