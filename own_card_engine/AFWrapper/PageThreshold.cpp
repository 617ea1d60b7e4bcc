/*
 * Makes a black and white image by comparing each grey pixel with the mean of its neighbourhood.
 * boxMean computes that mean, thresholdAgainstMean applies one threshold to it, and
 * adaptiveMeanThreshold chains the two. A caller needing several thresholds with one block size
 * can compute the mean once and reuse it.
 */
#include "AFWrapper/PageThreshold.h"

#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace afw {

void boxMean(const cv::Mat& grey, int blockSize, cv::Mat& mean)
{
    if (grey.type() != CV_8UC1 || blockSize < 3 || blockSize % 2 == 0)
        throw std::invalid_argument("boxMean: an 8-bit grey image and an odd block size above 1 are needed");
    // BORDER_ISOLATED keeps a sub-image from reading its parent's pixels beyond the edge; the edge
    // pixels are repeated instead.
    cv::boxFilter(grey, mean, CV_8U, cv::Size(blockSize, blockSize), cv::Point(-1, -1), true,
                  cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
}

void thresholdAgainstMean(const cv::Mat& grey, const cv::Mat& mean, int type, double delta, cv::Mat& out)
{
    if (grey.type() != CV_8UC1 || mean.type() != CV_8UC1 || grey.size() != mean.size())
        throw std::invalid_argument("thresholdAgainstMean: grey image and mean must be 8-bit and of one size");
    if (type != cv::THRESH_BINARY && type != cv::THRESH_BINARY_INV)
        throw std::invalid_argument("thresholdAgainstMean: only the two binary threshold types");
    // The one-step threshold compares (pixel - mean) with -d: a pixel is
    // dark when mean - pixel >= d.
    const int d = type == cv::THRESH_BINARY ? cvCeil(delta) : cvFloor(delta);
    // For d of 0 or less the saturated difference cannot tell equal from brighter pixels, so those
    // values need the signed table below.
    if (d >= 1 && d <= 255) {
        // Vector form: mean - pixel saturates at 0, which is below d, so
        // "dark" is exactly "saturated difference above d - 1".
        cv::Mat difference;
        cv::subtract(mean, grey, difference);
        // The types are swapped because a large difference means dark. With d 10, mean 200 and
        // pixel 190, the difference 10 exceeds 9, so THRESH_BINARY yields 0.
        cv::threshold(difference, out, d - 1, 255, type == cv::THRESH_BINARY ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY);
        return;
    }
    // Table of (pixel - mean), as the one-step threshold builds it.
    uchar table[768];
    // Index i stands for pixel - mean + 255, so lookups fall between 0 and 510.
    for (int i = 0; i < 768; ++i) {
        const bool brighter = i - 255 > -d;
        table[i] = uchar((type == cv::THRESH_BINARY) == brighter ? 255 : 0);
    }
    out.create(grey.size(), CV_8UC1);
    for (int y = 0; y < grey.rows; ++y) {
        const uchar* s = grey.ptr<uchar>(y);
        const uchar* m = mean.ptr<uchar>(y);
        uchar* o = out.ptr<uchar>(y);
        for (int x = 0; x < grey.cols; ++x)
            o[x] = table[s[x] - m[x] + 255];
    }
}

void adaptiveMeanThreshold(const cv::Mat& grey, int blockSize, int type, double delta, cv::Mat& out)
{
    if (grey.empty() || grey.type() != CV_8UC1 || blockSize < 3 || blockSize % 2 == 0
        || (type != cv::THRESH_BINARY && type != cv::THRESH_BINARY_INV)) {
        cv::adaptiveThreshold(grey, out, 255, cv::ADAPTIVE_THRESH_MEAN_C, type, blockSize, delta);
        return;
    }
    cv::Mat mean;
    boxMean(grey, blockSize, mean);
    thresholdAgainstMean(grey, mean, type, delta, out);
}

}  // namespace afw
