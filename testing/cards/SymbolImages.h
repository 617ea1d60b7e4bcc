#pragma once

// Barcode and QR-code pictures for recognition tests, drawn with zxing-cpp's
// writer: black modules (0) on white (255), 8-bit grey.

#include <opencv2/core.hpp>

#include <string>

namespace tallmark::test {

// Code 128 of text, `module` pixels per module, bars `height` pixels high,
// `quiet` white pixels on each side.
cv::Mat makeCode128(const std::string& text, int module = 2, int height = 60, int quiet = 20);

// QR code of text, `module` pixels per module, `quietModules` white modules
// on every side.
cv::Mat makeQRCode(const std::string& text, int module = 4, int quietModules = 4);

} // namespace tallmark::test
