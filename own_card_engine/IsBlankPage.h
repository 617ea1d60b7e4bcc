#pragma once

// Whether a scanned page carries nothing worth reading: ink that does not
// touch the page border, counted after clearing 15-pixel edge bands, stays at
// most 6 % of the area and at most three times the longer side.

#include "QuillonExport.h"

#include <opencv2/core.hpp>

// image: 8-bit single channel. No cache: every call measures again.
QUILLON_EXPORT bool IsBlankPage(const cv::Mat& image);
