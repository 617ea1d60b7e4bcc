#pragma once

// What the region detectors share: the check of the image and the framed
// rectangle, grey conversion of a window, the paper-format table behind the
// resolution estimate, the size limits per resolution and the removal of
// ruled lines.

#include "OptionGridSearch.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace trevance {

// The image is usable (data, 1 or 3 channels) and the rectangle, of positive
// size, lies inside it.
bool imageAndRectUsable(const cv::Mat& image, int x, int y, int width, int height);

// The window's pixels in grey: a 3-channel crop converted, a 1-channel crop
// shared as it is (only ever read).
cv::Mat greyWindow(const cv::Mat& image, const cv::Rect& window);

struct PageFormat
{
    std::string name;
    int widthPx = 0;
    int heightPx = 0;
    int dpi = 0;
};

// A4, A3 and 8K, portrait and landscape, at 150, 200 and 250 dpi.
std::vector<PageFormat> pageFormats();

// The dpi of the format nearest in pixel size (first of equals); 200 when
// the table is empty.
int nearestPageFormatDpi(const std::vector<PageFormat>& formats, int imageWidth, int imageHeight);

// Limits of the option-matrix detector and of the optional-question row
// detector (whose row-gap limits stay 0: it has no rows to space).
SizeLimits matrixLimits(int dpi);
SizeLimits optionRowLimits(int dpi);

// Clears table rules, underlines and tall vertical strokes from the binary
// view `b` in place. `b` stays a view into its window so that morphology sees
// the context around it.
void removeRuledLines(cv::Mat& b, const SizeLimits& limits);

} // namespace trevance
