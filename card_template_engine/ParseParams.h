#pragma once

// Argument records of the engine calls.

#include <opencv2/core.hpp>

#include <vector>

namespace marlet {

struct ParseParam
{
    cv::Mat image;
    int preferred_surface = 0;   // 0 = no preference
    int preferred_direction = 0; // 0 = no preference
};

struct ReParseAutoParam
{
    cv::Mat image;
    int surface_num = 0;
};

// Manual re-parse from point pairs placed by the user: pair i is
// (template_x[i], template_y[i]) -> (image_x[i], image_y[i]).
struct ReParseParam
{
    cv::Mat image;
    int surface_num = 0;
    std::vector<int> template_x;
    std::vector<int> template_y;
    std::vector<int> image_x;
    std::vector<int> image_y;
};

} // namespace marlet
