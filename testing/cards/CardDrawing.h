#pragma once

// Small drawing helpers shared by the card generators: rounding to pixels,
// line widths scaled from 200 dpi, box frames and centred labels.

#include <opencv2/core.hpp>

#include <string>

namespace tallmark::test {

// Nearest whole pixel.
int px(float v);
// A line width of `base` pixels at 200 dpi scaled by `unit`, at least 1.
int thick(float unit, float base);
// A template rectangle moved by `offset`, in whole pixels.
cv::Rect toRect(const cv::Rect2f& r, cv::Point2f offset = {0, 0});
// A frame of thickness t drawn inside r.
void frame(cv::Mat& page, const cv::Rect& r, int t, int grey);
// Hershey simplex text centred on `centre`.
void centredText(cv::Mat& page, const std::string& text, cv::Point2f centre, double scale, int thickness, int grey);

} // namespace tallmark::test
