#pragma once

// Small helpers shared by the image assistant's tests: handles made from
// test images and released automatically.

#include "AssitImgData.h"
#include "Trevance.h"

#include <opencv2/core.hpp>

#include <memory>

namespace trevance::test {

using Handle = std::unique_ptr<AssitImg, void (*)(AssitImg*)>;

inline Handle handleOf(const cv::Mat& image)
{
    AssitImg* h = new AssitImg;
    h->image = image;
    return Handle(h, &freeImg);
}

inline Handle adopt(AssitImg* h)
{
    return Handle(h, &freeImg);
}

// A white page of the given size.
inline cv::Mat whitePage(int width, int height)
{
    return cv::Mat(height, width, CV_8UC1, cv::Scalar(255));
}

} // namespace trevance::test
