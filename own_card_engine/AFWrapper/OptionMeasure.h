#pragma once

// Measures of one option cell on a located page: how much ink a rectangle
// holds, how dark that ink and the paper around it are, and its grey
// histogram. Pure functions of the grey page (0 black .. 255 white), the
// binary page (ink 255, paper 0) and a rectangle; the decisions built on them
// live in the readers.

#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <vector>

namespace afw {

struct OptionMeasure {
    int histogram[256] = {};
    float inkCount = 0.0f;
    float fillRatio = 0.0f;
    float unionFillRatio = 0.0f;
    float meanGrey = 0.0f;
    float inkGrey = 0.0f;
    float marginInkCount = 0.0f;
    float marginFillRatio = 0.0f;
    float marginUnionFillRatio = 0.0f;
    float marginMeanGrey = 0.0f;
    float marginInkGrey = 0.0f;
    float area = 0.0f;
    float unionArea = 0.0f;
    float surroundGrey = 0.0f;
    int markScore = 0;
};

// Where the template places its rectangles on a page: template position of
// locating mark 1 (markX, markY), the page position of the located mark
// (originX, originY) and the template-to-page scales.
struct PageFrame {
    int markX = 0;
    int markY = 0;
    float originX = 0.0f;
    float originY = 0.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
};

// Template rectangle -> page rectangle, truncated toward zero, not clamped.
QUILLON_EXPORT cv::Rect mapRegion(const cv::Rect& templateRect, const PageFrame& frame);

// Negative x or y becomes 0; a rectangle reaching the right or bottom edge is
// shortened to end 2 pixels inside the image (it may end with no width).
QUILLON_EXPORT cv::Rect clampRegion(cv::Rect r, int cols, int rows);

// The part of r inside a cols x rows image; the empty rectangle when nothing
// of it is inside.
QUILLON_EXPORT cv::Rect insideImage(const cv::Rect& r, int cols, int rows);

// Every field but markScore, for a rectangle grown by margin m on every side.
QUILLON_EXPORT OptionMeasure measureOption(const cv::Rect& r, const cv::Mat& grey, const cv::Mat& binary,
                                           float expectedArea, int margin);

// The lighter measure of exam-number bubbles: fills marginFillRatio,
// marginMeanGrey, marginInkGrey, area and surroundGrey only. Regions are
// clamped, then cut to the image, so nothing outside the page is read.
QUILLON_EXPORT void measureOptionCell(const cv::Rect& r, const cv::Mat& grey, const cv::Mat& binary,
                                      float expectedArea, int margin, OptionMeasure& out);

struct ColumnStatistics {
    float largest = 0.0f;
    float smallest = 999.0f;
    float baseLevel = 0.25f;
};

// Over the marginFillRatio of each measure.
QUILLON_EXPORT ColumnStatistics columnStatistics(const std::vector<OptionMeasure>& measures);

struct SingleMark {
    bool marked = false;
    float fillRatio = 0.0f;
    float meanGrey = 0.0f;
};

// The test of one stand-alone mark (absent mark, choice boxes): grey and
// binary patch of the same rectangle.
QUILLON_EXPORT SingleMark singleMarkTest(const cv::Mat& greyPatch, const cv::Mat& binaryPatch, float expectedArea);

}  // namespace afw
