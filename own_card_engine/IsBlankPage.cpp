#include "IsBlankPage.h"

#include <opencv2/imgproc.hpp>
#include <recognition/DebugImageLog.h>

#include <algorithm>
#include <cmath>

bool IsBlankPage(const cv::Mat& image)
{
    const int cols = image.cols;
    const int rows = image.rows;
    const int mx = std::clamp(int(std::round(cols * 0.1)), 30, 50);
    const int my = std::clamp(int(std::round(rows * 0.1)), 30, 50);
    const int iw = cols - 2 * mx - 2;
    const int ih = rows - 2 * my - 2;

    cv::Mat B(rows + 2, cols + 2, CV_8U, cv::Scalar(0));
    B.row(0).setTo(255);
    B.row(rows + 1).setTo(255);
    B.col(0).setTo(255);
    B.col(cols + 1).setTo(255);
    cv::Mat interior = B(cv::Rect(1, 1, cols, rows));
    cv::adaptiveThreshold(image, interior, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 101, 40);
    recognition::DebugImageWriter(0, "AFWrapper\\AFWrapper", __LINE__, __PRETTY_FUNCTION__)
        .write("binaryImg", [&] { return interior.clone(); });

    cv::Mat M = cv::Mat::zeros(rows + 4, cols + 4, CV_8U);
    if (iw > 0 && ih > 0)
        M(cv::Rect(mx + 2, my + 2, iw, ih)).setTo(1);
    cv::floodFill(B, M, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(0), cv::Scalar(0), 4);

    interior.rowRange(0, std::min(rows, 15)).setTo(0);
    if (rows > 15)
        interior.rowRange(rows - 15, rows).setTo(0);
    interior.colRange(0, std::min(cols, 15)).setTo(0);
    if (cols > 15)
        interior.colRange(cols - 15, cols).setTo(0);

    const double n = cv::sum(interior)[0] / 255;
    const bool inked = n > double(rows) * cols * 0.06 || n > 3.0 * std::max(rows, cols);
    return !inked;
}
