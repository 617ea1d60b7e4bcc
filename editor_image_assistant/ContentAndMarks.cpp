// Shrinking a framed rectangle to its printed content, and finding the solid
// locating marks around a framed rectangle.

#include "AssitImgData.h"
#include "DetectorSupport.h"
#include "Trevance.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

// Context around the framed rectangle, so the adaptive threshold sees what
// surrounds its edges.
constexpr int kMarkContextMargin = 100;

// Ink where a pixel is darker than the mean of its 99 x 99 neighbourhood by
// at least 25. The threshold treats the window crop as an image of its own
// (its edge rows and columns are repeated outwards, the page beyond is not
// read), so only the outer ring of the 100-pixel context differs from a
// threshold of the whole page; the framed rectangle itself does not.
cv::Mat binarise(const cv::Mat& grey)
{
    cv::Mat binary;
    cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 99, 25);
    return binary;
}

bool rowHasInk(const cv::Mat& b, int row)
{
    const unsigned char* p = b.ptr<unsigned char>(row);
    for (int c = 0; c < b.cols; ++c)
        if (p[c] != 0)
            return true;
    return false;
}

bool colHasInk(const cv::Mat& b, int col)
{
    for (int r = 0; r < b.rows; ++r)
        if (b.ptr<unsigned char>(r)[col] != 0)
            return true;
    return false;
}

// Index of the second inked line met walking from `from` by `step`, or -1.
template <typename HasInk>
int secondInked(int from, int step, int count, HasInk hasInk)
{
    int inked = 0;
    for (int k = 0, i = from; k < count; ++k, i += step) {
        if (hasInk(i) && ++inked == 2)
            return i;
    }
    return -1;
}

} // namespace

bool detectContentArea(AssitImg* img, int x, int y, int width, int height, int& outX, int& outY, int& outWidth,
                       int& outHeight)
{
    try {
        if (img == nullptr || !trevance::imageAndRectUsable(img->image, x, y, width, height))
            return false;
        const cv::Mat& image = img->image;
        const cv::Rect window =
            cv::Rect(x - kMarkContextMargin, y - kMarkContextMargin, width + 2 * kMarkContextMargin, height + 2 * kMarkContextMargin) &
            cv::Rect(0, 0, image.cols, image.rows);
        const cv::Mat binary = binarise(trevance::greyWindow(image, window));
        const cv::Mat b = binary(cv::Rect(x - window.x, y - window.y, width, height));

        // The box lies strictly inside the second inked line from each side,
        // so one stray line at an edge is ignored.
        auto row = [&b](int r) { return rowHasInk(b, r); };
        auto col = [&b](int c) { return colHasInk(b, c); };
        const int topLine = secondInked(0, 1, height, row);
        const int bottomLine = secondInked(height - 1, -1, height, row);
        const int leftLine = secondInked(0, 1, width, col);
        const int rightLine = secondInked(width - 1, -1, width, col);
        const int top = topLine < 0 ? height : topLine + 1;
        const int bottom = bottomLine < 0 ? -1 : bottomLine - 1;
        const int left = leftLine < 0 ? width : leftLine + 1;
        const int right = rightLine < 0 ? -1 : rightLine - 1;

        outX = x + left;
        outY = y + top;
        outWidth = right - left + 1;
        outHeight = bottom - top + 1;
        return true;
    } catch (...) {
        return false;
    }
}

bool detectLocatPoint(AssitImg* img, int x, int y, int width, int height, std::vector<IDF::Rect>& out)
{
    try {
        if (img == nullptr || !trevance::imageAndRectUsable(img->image, x, y, width, height))
            return false;
        const cv::Mat& image = img->image;
        const int left = std::max(x - kMarkContextMargin, 0);
        const int top = std::max(y - kMarkContextMargin, 0);
        const int right = std::min(x + width + kMarkContextMargin - 1, image.cols - 1);
        const int bottom = std::min(y + height + kMarkContextMargin - 1, image.rows - 1);
        const cv::Rect window(left, top, right - left + 1, bottom - top + 1);

        cv::Mat binary = binarise(trevance::greyWindow(image, window));
        // Opening drops ink thinner than 7 pixels (text, rules); closing fills
        // small gaps and holes in what is left.
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7));
        cv::morphologyEx(binary, binary, cv::MORPH_OPEN, kernel);
        cv::morphologyEx(binary, binary, cv::MORPH_CLOSE, kernel);

        // Blobs touching the window's edge keep their edge pixels: contour
        // finding pads the image, it does not clear its frame.
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, cv::Point(left, top));

        std::vector<IDF::Rect> found;
        for (const auto& contour : contours) {
            const cv::Rect box = cv::boundingRect(contour);
            if (box.width < 5 || box.height < 5)
                continue;
            const bool touches = box.x <= x + width && box.x + box.width >= x && box.y <= y + height &&
                                 box.y + box.height >= y;
            if (!touches)
                continue;
            const double area = cv::contourArea(contour);
            if (0.75 * static_cast<double>(box.width) * static_cast<double>(box.height) > area)
                continue;
            found.push_back(IDF::Rect{box.x, box.y, box.width, box.height});
        }
        out.insert(out.end(), found.begin(), found.end());
        return true;
    } catch (...) {
        return false;
    }
}
