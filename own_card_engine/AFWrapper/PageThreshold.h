#pragma once

// The adaptive mean threshold in two steps, so that one box mean of a page
// serves several thresholds: the page cutter's binary page and the page
// reader's ink image share the 51-pixel mean of the same grey page.
// Results equal cv::adaptiveThreshold with ADAPTIVE_THRESH_MEAN_C.

#include "QuillonExport.h"

#include <opencv2/core.hpp>

namespace afw {

// Mean of the blockSize x blockSize neighbourhood of every pixel of an 8-bit
// grey image (replicated border), rounded to 8 bits.
QUILLON_EXPORT void boxMean(const cv::Mat& grey, int blockSize, cv::Mat& mean);

// 255 where the pixel passes the threshold type (cv::THRESH_BINARY: brighter
// than mean - delta; cv::THRESH_BINARY_INV: the rest), else 0.
QUILLON_EXPORT void thresholdAgainstMean(const cv::Mat& grey, const cv::Mat& mean, int type, double delta,
                                         cv::Mat& out);

// Both steps: what cv::adaptiveThreshold(grey, out, 255,
// ADAPTIVE_THRESH_MEAN_C, type, blockSize, delta) gives, for less work.
// Anything but a non-empty 8-bit grey image goes to that call itself.
QUILLON_EXPORT void adaptiveMeanThreshold(const cv::Mat& grey, int blockSize, int type, double delta, cv::Mat& out);

}  // namespace afw
