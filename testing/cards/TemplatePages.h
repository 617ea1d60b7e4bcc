#pragma once

// Synthetic template pages of answer cards of other layouts, and scans of
// them, for the page-matching tests. A template page is an A4 portrait page at
// the template's resolution with:
//  - solid locate blocks near the outline (three corners and two edge blocks
//    whose places depend on the page number, so no two pages and no half turn
//    of a page share the same block layout); they cover three quadrants;
//  - a ruled header table and a ruled footer table in the 60 mm border band;
//  - header and footer text lines that differ per page, and short labels
//    along the left and right margins (texture for ORB features);
//  - outlined answer boxes in the body.
// A scan is the page at the scanner's resolution, moved by a small rotation,
// scale and shift, turned by a direction code of the engine for cards of other
// layouts (code 2: the page lies turned clockwise, its top along the image's
// right edge; 4: upside down; 8: turned counter-clockwise), then noise, blur
// and JPEG coding. The exact template-to-scan mapping comes back with it.

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tallmark::test {

struct TemplatePage
{
    int pageNumber = 1;        // 1-based, also its surface number
    float dpi = 150.0f;
    cv::Mat image;             // 8-bit grey, white background
    std::vector<cv::Rect> locateBlocks; // template pixels, drawing order
    std::vector<cv::Rect> tableBoxes;   // outer rectangles of the ruled tables
    std::vector<cv::Rect> textLines;    // extents of the drawn text lines
};

struct TemplatePageOptions
{
    float dpi = 150.0f;     // template resolution (150 or 200 in the tests)
    double widthMm = 210.0;
    double heightMm = 297.0;
    double blockMm = 5.0;   // side of a locate block
    int blockGrey = 20;
    int lineGrey = 40;
    int textGrey = 30;
};

// mm -> pixels at dpi, truncated (the engine's own rule).
int mmToPixels(double mm, float dpi);

// Pages 1..pageCount of one template.
std::vector<TemplatePage> makeTemplatePages(int pageCount, const TemplatePageOptions& options = {});

// PNG bytes of a grey page (the form the template record carries).
std::vector<unsigned char> encodePng(const cv::Mat& image);

struct TemplateScanOptions
{
    float scanDpi = 200.0f;
    int direction = 1;          // 1, 2, 4, 8
    double angleDeg = 0.0;      // about the page centre, counter-clockwise positive
    double scale = 1.0;         // on top of scanDpi / page dpi
    cv::Point2d shiftMm{0, 0};  // in the upright page
    double noiseSigma = 0.0;
    int blurKernel = 0;         // odd Gaussian kernel, 0 = none
    int jpegQuality = 0;        // 0 = none
    std::uint64_t seed = 1;
};

struct TemplateScan
{
    cv::Mat image;                 // 8-bit grey scan as the engine gets it
    int pageNumber = 1;
    int direction = 1;
    cv::Matx33d templateToImage;   // template pixels -> scanned-image pixels
    cv::Matx33d templateToUpright; // template pixels -> upright scan pixels
    cv::Size uprightSize;
};

TemplateScan scanTemplatePage(const TemplatePage& page, const TemplateScanOptions& options);

// Upright-scan pixels -> scanned-image pixels for a direction code of the
// engine for cards of other layouts.
cv::Matx33d uprightToTurned(int direction, cv::Size uprightSize);

// A point mapped by a 3x3 perspective matrix.
cv::Point2d mapPoint(const cv::Matx33d& m, cv::Point2d p);

// The largest distance between the images of the page corners (0, 0),
// (w, 0), (0, h), (w, h) under two mappings.
double cornerError(const cv::Matx33d& a, const cv::Matx33d& b, cv::Size pageSize);

} // namespace tallmark::test
