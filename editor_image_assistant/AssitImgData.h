#pragma once

// What an image handle holds. Only the library looks inside.

#include <opencv2/core.hpp>

struct AssitImg
{
    cv::Mat image;
};
