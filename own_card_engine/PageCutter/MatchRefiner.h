#pragma once

// Refines the map of a surface that a user laid over the scan by hand. The
// hand-laid map is close (a few millimetres, a degree, a little scale) but
// rarely close enough for the readers; the card's printed boxes (exam-number
// digits, objective options) are then searched for around it, and the map
// that puts the template's boxes on dark box shapes of the scan wins.

#include "PageCutter/PageMatcher.h"
#include "QuillonExport.h"

#include <opencv2/core.hpp>

struct QLNFMarkCardStruct;

namespace identify {

struct RefineLimits {
    double shiftMm = 5.0;       // each direction
    double turnDegrees = 1.2;   // each way
    double scaleShare = 0.02;   // each way
};

struct RefineOutcome {
    bool moved = false;
    double shiftX = 0.0;        // image px the map's centre moved by
    double shiftY = 0.0;
    double turnDegrees = 0.0;
    double scale = 1.0;
    int boxes = 0;              // boxes of the template that were weighed
};

// Moves match (transform, inverse, point pairs, scale, direction) to the
// best map near it; leaves it as it is when the scan shows no printed boxes
// near the template's (a blank page, another card), or when nothing nearby
// fits the boxes better.
QUILLON_EXPORT RefineOutcome refineMatchByPrintedBoxes(const cv::Mat& grey, const QLNFMarkCardStruct& card,
                                                       analysis::MATCH_REUSLT& match,
                                                       const RefineLimits& limits = RefineLimits());

}  // namespace identify
