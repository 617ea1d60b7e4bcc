#pragma once

// Reading the digits of a 1-D barcode or a QR code from a small image of one
// region. Each reader runs a fixed ladder of image preparations (grey, 2x or 3x
// enlargement, smoothing, Otsu and Otsu +/- 30 thresholds, closing, dilation,
// erosion) and makes one decode attempt per rung; the first all-digit text
// ends the ladder. Only digit strings are returned: anything else counts as
// not found and gives "".
//
// Input: 8-bit images with one (grey) or three (BGR) channels. Other channel
// counts raise std::runtime_error("只支持1通道或3通道图像") before any attempt.
// OpenCV errors (an empty region, for one) pass to the caller.

#include <opencv2/core.hpp>

#include <functional>
#include <string>

namespace recognition {

// One decode attempt on a prepared one-channel image with contiguous rows.
using DecodeAttempt = std::function<std::string(const cv::Mat&)>;

// The message of the channel check.
extern const char* const kChannelError;

std::string readBarcodeText(const cv::Mat& image);
std::string readQRCodeText(const cv::Mat& image);

// The same with a digits-only option, as the own-card engine calls them.
// Decoding is always digits only, so the option changes nothing.
inline std::string readBarcodeText(const cv::Mat& image, int /*digitsOnly*/)
{
    return readBarcodeText(image);
}
inline std::string readQRCodeText(const cv::Mat& image, int /*digitsOnly*/)
{
    return readQRCodeText(image);
}

// The ladders with their attempt supplied by the caller; readBarcodeText and
// readQRCodeText are these with decodeBarcodeAttempt and decodeQRCodeAttempt.
std::string runBarcodeLadder(const cv::Mat& image, const DecodeAttempt& attempt);
std::string runQRCodeLadder(const cv::Mat& image, const DecodeAttempt& attempt);

// One rung: ZXing Code 128, then zbar (any symbology) for barcodes; zbar, then
// ZXing QR (local-average, then global-histogram binarizer) for QR codes.
std::string decodeBarcodeAttempt(const cv::Mat& image);
std::string decodeQRCodeAttempt(const cv::Mat& image);

std::string zxingReadCode128(const cv::Mat& image);
std::string zxingReadQRCode(const cv::Mat& image);
// zbar over the image's own bytes (rows must be contiguous); the first symbol
// whose text is all digits, or "".
std::string zbarReadDigits(const cv::Mat& image);

// True for a non-empty text of ASCII digits only.
bool isAllDigits(const std::string& text);

} // namespace recognition
