// One box mean serving several thresholds gives exactly what the one-step
// adaptive mean threshold gives, for both threshold types, whole and
// fractional constants, on pages with ink, grey tints and noise.

#include "AFWrapper/PageThreshold.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

TEST(PageThreshold, EqualsTheOneStepThreshold)
{
    cv::Mat page(613, 487, CV_8U, cv::Scalar(240));
    cv::RNG rng(7);
    for (int k = 0; k < 60; ++k) {
        const cv::Point a(rng.uniform(0, page.cols), rng.uniform(0, page.rows));
        const cv::Point b(rng.uniform(0, page.cols), rng.uniform(0, page.rows));
        cv::line(page, a, b, cv::Scalar(rng.uniform(0, 200)), rng.uniform(1, 6), cv::LINE_AA);
    }
    cv::rectangle(page, cv::Rect(40, 300, 200, 120), cv::Scalar(226), cv::FILLED);
    cv::Mat noise(page.size(), CV_16S);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    cv::Mat wide;
    page.convertTo(wide, CV_16S);
    wide += noise;
    wide.convertTo(page, CV_8U);

    for (int block : {51, 31, 111}) {
        cv::Mat mean;
        afw::boxMean(page, block, mean);
        for (int type : {cv::THRESH_BINARY, cv::THRESH_BINARY_INV}) {
            for (double delta : {18.0, 25.0, 35.0, 12.5, 0.5, -3.0, 255.0}) {
                cv::Mat expected, got;
                cv::adaptiveThreshold(page, expected, 255, cv::ADAPTIVE_THRESH_MEAN_C, type, block, delta);
                afw::thresholdAgainstMean(page, mean, type, delta, got);
                EXPECT_EQ(cv::countNonZero(expected != got), 0) << "block " << block << " type " << type << " delta " << delta;
            }
        }
    }
    // A view inside a larger image (rows not continuous) reads the same.
    const cv::Mat view = page(cv::Rect(13, 17, 300, 400));
    cv::Mat mean, expected, got;
    afw::boxMean(view, 51, mean);
    afw::thresholdAgainstMean(view, mean, cv::THRESH_BINARY_INV, 25, got);
    cv::adaptiveThreshold(view, expected, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 51, 25);
    EXPECT_EQ(cv::countNonZero(expected != got), 0);
    EXPECT_THROW(afw::thresholdAgainstMean(view, page, cv::THRESH_BINARY, 18, got), std::invalid_argument);

    // The one-call form, and a colour page, which goes to the library call.
    afw::adaptiveMeanThreshold(page, 111, cv::THRESH_BINARY_INV, 35, got);
    cv::adaptiveThreshold(page, expected, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 111, 35);
    EXPECT_EQ(cv::countNonZero(expected != got), 0);
    cv::Mat colour;
    cv::cvtColor(page, colour, cv::COLOR_GRAY2BGR);
    EXPECT_THROW(afw::adaptiveMeanThreshold(colour, 51, cv::THRESH_BINARY, 18, got), cv::Exception);
}
