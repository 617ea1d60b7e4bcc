#pragma once

// Cutting a page out of a scan: a perspective warp of an 8-bit grey image
// with bilinear interpolation and a constant border. The output is byte for
// byte what cv::warpPerspective(src, dst, M, size, cv::INTER_LINEAR,
// cv::BORDER_CONSTANT, border) gives: the same inverse map, the same
// coordinate arithmetic (1/32-pixel fixed point, computed in rows of 64-pixel
// runs) and the same 15-bit interpolation weights, in one pass without the
// intermediate coordinate tables.

#include "QuillonExport.h"

#include <opencv2/core.hpp>

namespace identify {

// src must be CV_8UC1; forward is the 3 x 3 map from src to dst (CV_32F or
// CV_64F). Other image types go to cv::warpPerspective itself.
QUILLON_EXPORT void warpPageLinear(const cv::Mat& src, cv::Mat& dst, const cv::Mat& forward, cv::Size size,
                                   uchar border);

}  // namespace identify
