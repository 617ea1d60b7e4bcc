/*
 * Judges whether a scanned page is blank by counting the ink left after border clutter is gone.
 * isBlankPage calls countBlankPageInk, which thresholds the page into a framed buffer, flood-fills
 * away ink hanging on that frame, clears the edge bands and counts what remains. The steps work in
 * place on one buffer, so their order matters.
 */
#include "recognition/BlankPage.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace recognition {

int blankPageMargin(int side)
{
    // Sides of 200, 420 and 1000 pixels give 30, 42 and 50.
    const int m = static_cast<int>(std::lround(side * BlankPageRule::kMarginFactor));
    return std::clamp(m, BlankPageRule::kMinMargin, BlankPageRule::kMaxMargin);
}

double countBlankPageInk(const cv::Mat& grey, const std::function<void(const cv::Mat&)>& onThresholded)
{
    const int cols = grey.cols;
    const int rows = grey.rows;
    const int mx = blankPageMargin(cols);
    const int my = blankPageMargin(rows);
    const int iw = cols - 2 * mx - 2;
    const int ih = rows - 2 * my - 2;

    // The page inside a one-pixel frame of ink, so that every ink blob that
    // touches the page edge is connected to the frame.
    cv::Mat framed(rows + 2, cols + 2, CV_8UC1, cv::Scalar(0));
    framed.row(0).setTo(255);
    framed.row(rows + 1).setTo(255);
    framed.col(0).setTo(255);
    framed.col(cols + 1).setTo(255);
    // A view into framed, not a copy: the threshold writes through it because size and type
    // already match, and later edits of framed show up here.
    cv::Mat page = framed(cv::Rect(1, 1, cols, rows));
    cv::adaptiveThreshold(grey, page, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV,
                          BlankPageRule::kBlockSize, BlankPageRule::kOffset);
    if (onThresholded)
        onThresholded(page);

    // Protect the inner rectangle; erase everything connected to the frame
    // outside it.
    cv::Mat mask(rows + 4, cols + 4, CV_8UC1, cv::Scalar(0));
    // Non-zero mask cells stop the fill, so ink in here survives even when it is joined to the
    // frame. The mask is one pixel larger than framed on each side, so page pixel (x, y) is mask
    // cell (x + 2, y + 2).
    if (iw > 0 && ih > 0)
        mask(cv::Rect(mx + 2, my + 2, iw, ih)).setTo(1);
    cv::floodFill(framed, mask, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(0), cv::Scalar(0), 4);

    const int band = BlankPageRule::kEdgeBand;
    page.rowRange(0, std::min(rows, band)).setTo(0);
    if (rows > band)
        page.rowRange(rows - band, rows).setTo(0);
    page.colRange(0, std::min(cols, band)).setTo(0);
    if (cols > band)
        page.colRange(cols - band, cols).setTo(0);

    return cv::sum(page)[0] / 255.0;
}

bool isBlankPage(const cv::Mat& grey, const std::function<void(const cv::Mat&)>& onThresholded)
{
    const double ink = countBlankPageInk(grey, onThresholded);
    const double area = static_cast<double>(grey.rows) * grey.cols;
    const double longer = std::max(grey.rows, grey.cols);
    // The side limit is the stricter one once the shorter side exceeds 50 pixels: 1000 x 1400
    // allows 84000 by area but 4200 by side.
    const bool notBlank = ink > area * BlankPageRule::kAreaInkLimit || ink > BlankPageRule::kSideInkLimit * longer;
    return !notBlank;
}

} // namespace recognition
