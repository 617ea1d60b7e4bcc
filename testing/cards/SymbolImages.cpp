/*
 * Draws barcodes and QR codes by encoding at one pixel per module, enlarging by whole factors and
 * pasting the result onto a white canvas that forms the quiet zone. Linking it in also sets OpenCV
 * to one thread for the test run.
 */
#include "cards/SymbolImages.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace tallmark::test {
namespace {

// Recognition runs on the caller's thread; OpenCV's own worker threads would
// only compete with the parallel test processes. Every test program that
// draws symbols or cards runs OpenCV single-threaded, as the parse workers do.
class OpenCvSingleThread : public ::testing::Environment
{
public:
    void SetUp() override { cv::setNumThreads(1); }
};

::testing::Environment* const openCvSingleThread = ::testing::AddGlobalTestEnvironment(new OpenCvSingleThread);

cv::Mat toMat(const ZXing::BitMatrix& bits)
{
    cv::Mat m(bits.height(), bits.width(), CV_8UC1);
    // BitMatrix::get takes the column first, Mat::at the row first.
    for (int y = 0; y < bits.height(); ++y)
        for (int x = 0; x < bits.width(); ++x)
            m.at<uchar>(y, x) = bits.get(x, y) ? 0 : 255;
    return m;
}

} // namespace

cv::Mat makeCode128(const std::string& text, int module, int height, int quiet)
{
    const ZXing::BitMatrix bits =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::Code128).setMargin(0).encode(text, 0, 1);
    const cv::Mat row = toMat(bits);
    cv::Mat bars;
    // One row holds the whole barcode, so it is stretched to the bar height; nearest-neighbour
    // scaling keeps the pixels pure black or white.
    cv::resize(row.row(0), bars, cv::Size(row.cols * module, height), 0, 0, cv::INTER_NEAREST);
    cv::Mat out(height + 2 * quiet, bars.cols + 2 * quiet, CV_8UC1, cv::Scalar(255));
    bars.copyTo(out(cv::Rect(quiet, quiet, bars.cols, bars.rows)));
    return out;
}

cv::Mat makeQRCode(const std::string& text, int module, int quietModules)
{
    const ZXing::BitMatrix bits =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(text, 0, 0);
    const cv::Mat modules = toMat(bits);
    cv::Mat scaled;
    cv::resize(modules, scaled, cv::Size(modules.cols * module, modules.rows * module), 0, 0,
               cv::INTER_NEAREST);
    // The margin is counted in modules here, not pixels: 4 modules of 4 pixels give 16.
    const int q = quietModules * module;
    cv::Mat out(scaled.rows + 2 * q, scaled.cols + 2 * q, CV_8UC1, cv::Scalar(255));
    scaled.copyTo(out(cv::Rect(q, q, scaled.cols, scaled.rows)));
    return out;
}

} // namespace tallmark::test
