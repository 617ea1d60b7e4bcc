#pragma once

// zbar and ZXing headers cannot meet in one translation unit (ZXing defines
// macros named like zbar's exception classes), so zbar lives in its own file
// behind this header, which includes neither.

#include <opencv2/core.hpp>

#include <string>

namespace recognition::detail {

std::string zbarScanDigits(const cv::Mat& image);

} // namespace recognition::detail
