#pragma once

// Small steps of page geometry shared by the page cutter and the page reader:
// one definition each, for the engine's sources meet in batches when built.

#include "QLNFMarkCardStruct.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace identify {

// v to the nearest integer, halves away from zero.
inline int roundAway(double v)
{
    return int(std::lround(v));
}

// A template position as a rectangle (template pixels).
inline cv::Rect toRect(const QLNFPosInfo& p)
{
    return cv::Rect(p.x, p.y, p.width, p.height);
}

// p carried by the 2 x 3 affine map m (CV_64F).
inline cv::Point2f affinePoint(const cv::Mat& m, const cv::Point2f& p)
{
    const double* a = m.ptr<double>(0);
    const double* d = m.ptr<double>(1);
    return cv::Point2f(float(a[0] * p.x + a[1] * p.y + a[2]), float(d[0] * p.x + d[1] * p.y + d[2]));
}

}  // namespace identify
