/*
 * Reads digit strings from barcode and QR code images by trying two decoders on ever more
 * processed versions of the picture. A ladder makes the versions and hands each to an attempt
 * function, which combines ZXing and zbar and returns an empty string for failure; the first text
 * that is not empty ends the search. Barcodes and QR codes share the ladder and differ in its
 * sizes and in which decoder goes first.
 */
#include "recognition/BarcodeDecoding.h"

#include "ZbarDecoding.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <opencv2/imgproc.hpp>

#include <iostream>
#include <stdexcept>

namespace recognition {

const char* const kChannelError = "只支持1通道或3通道图像";

namespace {

// The working grey image: contiguous rows, so every later step (and zbar,
// which takes the bytes as they lie) sees the region and nothing else.
cv::Mat workingGrey(const cv::Mat& image)
{
    const int channels = image.channels();
    if (channels == 3) {
        cv::Mat grey;
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        return grey;
    }
    // A region cut from a larger image has gaps between its rows; clone() packs them.
    if (channels == 1)
        return image.isContinuous() ? image : image.clone();
    throw std::runtime_error(kChannelError);
}

// A grey copy that the ZXing decoders own for the time of one decode.
cv::Mat zxingGrey(const cv::Mat& image)
{
    cv::Mat grey;
    if (image.channels() == 1)
        grey = image.clone();
    else
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// The view only points at the pixels, so grey must outlive it. The step is passed as the row
// stride.
ZXing::ImageView viewOf(const cv::Mat& grey)
{
    return ZXing::ImageView(grey.data, grey.cols, grey.rows, ZXing::ImageFormat::Lum,
                            static_cast<int>(grey.step));
}

ZXing::DecodeHints hintsFor(ZXing::BarcodeFormat format, ZXing::Binarizer binarizer)
{
    ZXing::DecodeHints hints;
    // The reader looks at the image as given: no rotation, no downscaling,
    // one scan line is enough for a 1-D symbol.
    hints.setFormats(format)
        .setTryHarder(true)
        .setTryRotate(false)
        .setTryDownscale(false)
        .setBinarizer(binarizer)
        .setMinLineCount(1)
        .setMaxNumberOfSymbols(1);
    return hints;
}

void reportNotFound(const ZXing::Result& result)
{
    const std::string msg = result.error() ? result.error().msg() : std::string("not found");
    std::cerr << msg << std::endl;
}

// Scale factor and kernel sides in pixels for one run of the ladder. gauss must be odd, as
// GaussianBlur requires.
struct LadderSizes
{
    int enlarge;
    int gauss;
    int close;
    int morph;
};

// Makes at most 13 attempts, cheapest first: the plain grey image, the Otsu binary, three
// morphology variants of it, then two shifted thresholds with the same three variants each.
// Returns an empty string when all fail.
std::string runLadder(const cv::Mat& image, const DecodeAttempt& attempt, const LadderSizes& sizes)
{
    const cv::Mat grey = workingGrey(image);

    std::string text = attempt(grey);
    if (!text.empty())
        return text;

    cv::Mat smoothed;
    cv::resize(grey, smoothed, cv::Size(grey.cols * sizes.enlarge, grey.rows * sizes.enlarge), 0, 0,
               cv::INTER_LINEAR);
    cv::GaussianBlur(smoothed, smoothed, cv::Size(sizes.gauss, sizes.gauss), 0);

    cv::Mat binary;
    // With THRESH_OTSU the given 100 is ignored; the return value is the threshold that was
    // chosen, and the later passes shift it.
    const double otsu = cv::threshold(smoothed, binary, 100, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    text = attempt(binary);
    if (!text.empty())
        return text;

    const cv::Mat closeKernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(sizes.close, sizes.close));
    const cv::Mat morphKernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(sizes.morph, sizes.morph));
    // Pass 0 reuses the Otsu binary, which has just been tried, and so goes straight to the
    // morphology. With an Otsu value of 120, pass 1 cuts at 150 and pass 2 at 90.
    for (int pass = 0; pass < 3; ++pass) {
        if (pass != 0) {
            const double t = pass == 1 ? otsu + 30 : otsu - 30;
            cv::threshold(smoothed, binary, t, 255, cv::THRESH_BINARY);
            text = attempt(binary);
            if (!text.empty())
                return text;
        }
        cv::Mat closed;
        cv::morphologyEx(binary, closed, cv::MORPH_CLOSE, closeKernel);
        text = attempt(closed);
        if (!text.empty())
            return text;

        cv::Mat grown;
        // Dilating widens the light areas and so thins dark bars; the erosion below does the
        // opposite. Both start from the closed image, so they are alternatives and not successive
        // steps.
        cv::dilate(closed, grown, morphKernel);
        text = attempt(grown);
        if (!text.empty())
            return text;

        cv::Mat shrunk;
        cv::erode(closed, shrunk, morphKernel);
        text = attempt(shrunk);
        if (!text.empty())
            return text;
    }
    return std::string();
}

} // namespace

// Empty text counts as no digits, so a failed read is rejected by the same test as one with
// letters.
bool isAllDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string zxingReadCode128(const cv::Mat& image)
{
    const cv::Mat grey = zxingGrey(image);
    const ZXing::Result result = ZXing::ReadBarcode(
        viewOf(grey), hintsFor(ZXing::BarcodeFormat::Code128, ZXing::Binarizer::GlobalHistogram));
    if (!result.isValid()) {
        reportNotFound(result);
        return std::string();
    }
    return result.text();
}

// Tries a locally adapted threshold first and one from the global histogram second, on the same
// grey copy.
std::string zxingReadQRCode(const cv::Mat& image)
{
    const cv::Mat grey = zxingGrey(image);
    ZXing::Result result = ZXing::ReadBarcode(
        viewOf(grey), hintsFor(ZXing::BarcodeFormat::QRCode, ZXing::Binarizer::LocalAverage));
    if (result.isValid())
        return result.text();
    reportNotFound(result);
    result = ZXing::ReadBarcode(viewOf(grey),
                                hintsFor(ZXing::BarcodeFormat::QRCode, ZXing::Binarizer::GlobalHistogram));
    if (!result.isValid()) {
        reportNotFound(result);
        return std::string();
    }
    return result.text();
}

std::string zbarReadDigits(const cv::Mat& image)
{
    return detail::zbarScanDigits(image);
}

// A ZXing text with anything but digits is dropped, and zbar's answer is returned as it comes,
// empty or not.
std::string decodeBarcodeAttempt(const cv::Mat& image)
{
    std::string text = zxingReadCode128(image);
    if (isAllDigits(text))
        return text;
    return zbarReadDigits(image);
}

// Here zbar goes first, and ZXing, with its two binarizers, runs only when zbar finds nothing.
std::string decodeQRCodeAttempt(const cv::Mat& image)
{
    std::string text = zbarReadDigits(image);
    if (!text.empty())
        return text;
    text = zxingReadQRCode(image);
    if (isAllDigits(text))
        return text;
    return std::string();
}

// A 200 x 50 region is enlarged to 400 x 100 before blurring.
std::string runBarcodeLadder(const cv::Mat& image, const DecodeAttempt& attempt)
{
    return runLadder(image, attempt, LadderSizes{2, 3, 3, 5});
}

// Enlarges three times and uses wider kernels than the barcode ladder, so a 100 x 100 region
// becomes 300 x 300.
std::string runQRCodeLadder(const cv::Mat& image, const DecodeAttempt& attempt)
{
    return runLadder(image, attempt, LadderSizes{3, 5, 5, 7});
}

std::string readBarcodeText(const cv::Mat& image)
{
    return runBarcodeLadder(image, decodeBarcodeAttempt);
}

std::string readQRCodeText(const cv::Mat& image)
{
    return runQRCodeLadder(image, decodeQRCodeAttempt);
}

} // namespace recognition
