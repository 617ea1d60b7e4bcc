#pragma once

// Moves expected bubble rectangles onto the ink that is really there, then
// smooths the moves over neighbouring bubbles so that an empty bubble follows
// the shift of the printed or marked bubbles around it. Deterministic: the
// neighbour search is exact (nearest first, ties by list order).

#include "AFWrapper/OptionMeasure.h"
#include "QLNFMarkCardStruct.h"
#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <vector>

class QUILLON_EXPORT OptionLocator {
public:
    // Corrects a list; out is replaced by one rectangle per input rectangle,
    // same order and sizes.
    void ItemPositionIncrrocet(const cv::Mat& grey, const cv::Mat& binary, const std::vector<cv::Rect>& expected,
                               std::vector<cv::Rect>& out) const;

    // Every option of every objective question of the page: block ->
    // question -> option, template order.
    void correctObjectives(const cv::Mat& grey, const cv::Mat& binary, const QLNFOnePageInfo& page,
                           const afw::PageFrame& frame, std::vector<std::vector<std::vector<cv::Rect>>>& out) const;

    // Every bubble of the exam-number grid: row -> bubble.
    void correctExamineeGrid(const cv::Mat& grey, const cv::Mat& binary, const QLNFOnePageInfo& page,
                             const afw::PageFrame& frame, std::vector<std::vector<cv::Rect>>& out) const;

    // One correction round (exposed for tests).
    std::vector<cv::Rect> correctOnce(const cv::Mat& binary, const std::vector<cv::Rect>& input) const;
};
