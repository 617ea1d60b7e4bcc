/*
 * Turns the page's pixel size into a resolution and the resolution into pixel limits, and prepares
 * grey crops and ink masks for the detectors. nearestPageFormatDpi picks a dpi from the table
 * built by pageFormats, and matrixLimits or optionRowLimits scales millimetre sizes by such a dpi.
 * removeRuledLines then takes its line lengths from those limits. The functions share no state,
 * but imageAndRectUsable has to pass before a rectangle is cropped.
 */
#include "DetectorSupport.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>

namespace trevance {
namespace {

// Whole-millimetre lengths: the integer product dpi * mm over 25.4 in single
// precision, truncated.
int singleLength(int dpi, int mm)
{
    return static_cast<int>(static_cast<float>(dpi * mm) / 25.4f);
}

// Fractional lengths: dpi * mm / 25.4 in double precision, with 25.4 as its
// single-precision value, truncated.
int doubleLength(int dpi, double mm)
{
    return static_cast<int>(static_cast<double>(dpi) * mm / static_cast<double>(25.4f));
}

} // namespace

bool imageAndRectUsable(const cv::Mat& image, int x, int y, int width, int height)
{
    if (image.data == nullptr || image.empty())
        return false;
    if (image.channels() != 1 && image.channels() != 3)
        return false;
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return false;
    // Widened to 64 bits so that a huge x plus width cannot wrap round and pass. A rectangle
    // ending exactly at the image's border is accepted.
    if (static_cast<std::int64_t>(x) + width > image.cols || static_cast<std::int64_t>(y) + height > image.rows)
        return false;
    return true;
}

// The window must lie inside the image. A one-channel image gives a view that shares the page's
// pixels, so writing to the result would change the page; a three-channel one gives a new matrix.
cv::Mat greyWindow(const cv::Mat& image, const cv::Rect& window)
{
    const cv::Mat crop = image(window);
    if (crop.channels() == 3) {
        cv::Mat grey;
        cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
        return grey;
    }
    return crop;
}

std::vector<PageFormat> pageFormats()
{
    struct Paper
    {
        const char* name;
        int widthMm;
        int heightMm;
    };
    static const Paper papers[] = {
        {"A4纵向", 210, 297}, {"A4横向", 297, 210}, {"A3纵向", 297, 420},
        {"A3横向", 420, 297}, {"8K纵向", 270, 390}, {"8K横向", 390, 270},
    };
    static const int dpis[] = {150, 200, 250};
    std::vector<PageFormat> formats;
    for (const Paper& p : papers) {
        for (int dpi : dpis) {
            PageFormat f;
            f.name = p.name;
            // Truncated, not rounded: 210 mm at 200 dpi is 1653.5, kept as 1653.
            f.widthPx = static_cast<int>(static_cast<float>(p.widthMm) * static_cast<float>(dpi) / 25.4f);
            f.heightPx = static_cast<int>(static_cast<float>(p.heightMm) * static_cast<float>(dpi) / 25.4f);
            f.dpi = dpi;
            formats.push_back(f);
        }
    }
    return formats;
}

int nearestPageFormatDpi(const std::vector<PageFormat>& formats, int imageWidth, int imageHeight)
{
    const PageFormat* best = nullptr;
    long long bestDistance = 0;
    for (const PageFormat& f : formats) {
        const long long d = std::llabs(static_cast<long long>(imageHeight) - f.heightPx) +
                            std::llabs(static_cast<long long>(imageWidth) - f.widthPx);
        // Strictly less, so on a tie the earlier format wins and the table's order matters. An
        // image of 1240 x 1754 is 1 away from upright A4 at 150 dpi (1240 x 1753).
        if (!best || d < bestDistance) {
            best = &f;
            bestDistance = d;
        }
    }
    return best ? best->dpi : 200;
}

SizeLimits matrixLimits(int dpi)
{
    SizeLimits l;
    l.maxOptionHeight = singleLength(dpi, 6);
    l.maxOptionWidth = singleLength(dpi, 8);
    l.minOptionHeight = doubleLength(dpi, 1.3);
    l.minOptionWidth = doubleLength(dpi, 2.0);
    l.minColGap = doubleLength(dpi, 1.0);
    l.minRowGap = doubleLength(dpi, 1.0);
    l.maxColGap = singleLength(dpi, 8);
    l.maxRowGap = singleLength(dpi, 7);
    return l;
}

SizeLimits optionRowLimits(int dpi)
{
    SizeLimits l;
    l.maxOptionHeight = singleLength(dpi, 6);
    l.maxOptionWidth = singleLength(dpi, 8);
    l.minOptionHeight = doubleLength(dpi, 1.5);
    l.minOptionWidth = singleLength(dpi, 3);
    l.minColGap = doubleLength(dpi, 1.2);
    l.maxColGap = singleLength(dpi, 10);
    return l;
}

void removeRuledLines(cv::Mat& b, const SizeLimits& limits)
{
    // Makes the kernel 12 or 13 pixels longer than the largest option, so an option's own strokes
    // do not count as lines: at 200 dpi the width limit 62 gives a = 37 and a length of 75.
    const int a = (limits.maxOptionWidth + 10) / 2 + 1;
    const int v = (limits.maxOptionHeight + 10) / 2 + 1;
    const cv::Mat horizontal = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * a + 1, 1));
    const cv::Mat vertical = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 2 * v + 1));
    const cv::Mat block3x5 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 5));
    const cv::Mat block5x5 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));

    cv::Mat h;
    cv::morphologyEx(b, h, cv::MORPH_OPEN, horizontal);
    cv::Mat vlines;
    // Closing bridges small breaks first, so a broken vertical line still reaches the opening's
    // length; the dilation then covers its ragged edges.
    cv::morphologyEx(b, vlines, cv::MORPH_CLOSE, block3x5);
    cv::morphologyEx(vlines, vlines, cv::MORPH_OPEN, vertical);
    cv::dilate(vlines, vlines, block5x5);
    // Saturating subtraction written into the view itself.
    cv::subtract(b, h, b);
    // Both masks were taken before either subtraction, so removing horizontal lines cannot cut the
    // vertical ones short.
    cv::subtract(b, vlines, b);
}

} // namespace trevance
