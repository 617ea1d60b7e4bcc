#pragma once

// Measurement of optical-mark option boxes. Every box is known on the
// corrected page and measured on the page image handed to the parse (mapped
// back through the corrected->scanned transform), so the grey levels are the
// scan's own. Two boxes are measured per option: the inner box (the option's
// rectangle) and the outer box (grown by a margin), since marks often run
// over the printed outline.

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace marlet {

// 271 fields of 32 bits.
struct OptionItemInfo
{
    std::array<std::int32_t, 256> extern_hist{};  // grey histogram of the outer box (inside its mask)
    float item_black_count = 0.0f;   // dark pixels of the inner box
    float item_fill_ratio = 0.0f;    // item_black_count / item_area
    float item_union_ratio = 0.0f;   // item_black_count / union_area
    float item_gray_mean = 0.0f;     // mean grey of the inner box
    float item_black_gray_mean = 0.0f; // mean grey of its dark pixels, 255 when none
    float binary_threshold = 0.0f;   // paper_gray - 35: at or below counts as dark
    float extern_black_count = 0.0f; // dark pixels of the outer box
    float extern_fill_ratio = 0.0f;  // extern_black_count / item_area (may exceed 1)
    float extern_union_ratio = 0.0f; // extern_black_count / union_area
    float extern_gray_mean = 0.0f;   // mean grey of the outer box
    float extern_black_gray_mean = 0.0f; // mean grey of its dark pixels, 255 when none
    float item_area = 0.0f;          // mask pixels of the inner box, or its rectangle area
    float union_area = 0.0f;         // area of the inner box joined with the ink blobs around it
    float paper_gray = 0.0f;         // paper grey around the option, 200 when not found
    std::int32_t fill_score = 0;     // set by the judging: 0, 80 or 100; filled when >= 50
};

static_assert(sizeof(OptionItemInfo) == 271 * 4, "OptionItemInfo is 271 fields of 32 bits");

// Options judged together.
struct OptionGroupInfo
{
    std::vector<OptionItemInfo> items;
    float max_item_black = 0.0f;
    float min_item_black = 0.0f;
    float max_extern_black = 0.0f;
    float min_extern_black = 0.0f;
    float max_extern_fill = 0.0f;
    float min_extern_fill = 0.0f;
    float blank_extern_fill = 0.0f;
    float blank_extern_cut = 0.0f;
    float max_union_fill = 0.0f;
    float min_union_fill = 0.0f;
    float blank_union_fill = 0.0f;
    float blank_union_cut = 0.0f;
};

// The record of an option that cannot be measured (its box lies wholly off
// the page): no ink, paper grey 200, and so never judged filled.
void set_empty_item_info(const cv::Rect& itemRect, OptionItemInfo& info);

// Fills fields 0 to 269 from the inner and outer outlines (page coordinates).
void caculate_item_info_from_img(const cv::Mat& img, const std::vector<cv::Point>& item_points,
                                 const std::vector<cv::Point>& extern_points, OptionItemInfo& info);

// Maps the box and the box grown by `margin` (corrected-page pixels) onto the
// page with the 3x3 transform and measures them.
void collect_item_info(const cv::Rect& box, const cv::Mat& transform, const cv::Mat& img, int margin,
                       OptionItemInfo& info);

// One OptionGroupInfo per group, its items measured in order.
void collect_group_infos(const std::vector<std::vector<cv::Rect>>& groups, const cv::Mat& transform,
                         const cv::Mat& img, int margin, std::vector<OptionGroupInfo>& out);

// True when there are at least 4 points and all are corners of their
// bounding box.
bool is_upright_rect(const std::vector<cv::Point>& points);

} // namespace marlet
