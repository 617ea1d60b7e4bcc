/*
 * Rounds card coordinates held as floats to whole pixels and draws box frames and centred labels
 * from them, with px as the one rounding rule for all.
 */
#include "cards/CardDrawing.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tallmark::test {

int px(float v)
{
    return static_cast<int>(std::lround(v));
}

int thick(float unit, float base)
{
    return std::max(1, px(base * unit));
}

cv::Rect toRect(const cv::Rect2f& r, cv::Point2f offset)
{
    // Position and size are rounded separately: x 10.4 with width 5.4 gives 10 and 5, a right edge
    // of 15, though 15.8 alone would round to 16.
    return cv::Rect(px(r.x + offset.x), px(r.y + offset.y), px(r.width), px(r.height));
}

void frame(cv::Mat& page, const cv::Rect& r, int t, int grey)
{
    const cv::Scalar c(grey);
    cv::rectangle(page, cv::Rect(r.x, r.y, r.width, t), c, cv::FILLED);
    cv::rectangle(page, cv::Rect(r.x, r.y + r.height - t, r.width, t), c, cv::FILLED);
    cv::rectangle(page, cv::Rect(r.x, r.y, t, r.height), c, cv::FILLED);
    cv::rectangle(page, cv::Rect(r.x + r.width - t, r.y, t, r.height), c, cv::FILLED);
}

void centredText(cv::Mat& page, const std::string& text, cv::Point2f centre, double scale, int thickness, int grey)
{
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    // putText wants the left end of the baseline, hence half the height is added to y, not
    // subtracted.
    const cv::Point at(px(centre.x - size.width / 2.0f), px(centre.y + size.height / 2.0f));
    cv::putText(page, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(grey), thickness, cv::LINE_AA);
}

} // namespace tallmark::test
