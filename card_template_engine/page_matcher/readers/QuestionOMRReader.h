#pragma once

#include "page_matcher/readers/OMRReaderBase.h"

namespace marlet {

// Objective questions (type 20012): each element holds option groups (one per
// question) whose options are judged together. One ObjectiveResult per
// element, with one SchemaOptionalResult per question whose answer is the
// names of the filled options in option order ("AC"; "" when none).
class QuestionOMRReader : public OMRReaderBase
{
public:
    std::string name() const override;
    void GetResult(const schema::SchemaPage* page, const std::vector<OptionGroupInfo>& infos,
                   std::vector<GroupInfoSS>& groups, const cv::Mat& grey, ParserContext* context,
                   result::PageResult& result) override;
    void GetGroupedInfo(const schema::SchemaPage* page, const std::vector<std::vector<cv::Rect>>& optionRects,
                        ParserContext* context, std::vector<std::vector<cv::Rect>>& measureRects,
                        std::vector<GroupInfoSS>& groups) override;
    void GetOptionRects(const cv::Mat& grey, const cv::Mat& binary, const std::vector<cv::Rect>& templateRects,
                        const schema::SchemaPage* page, std::vector<std::vector<cv::Rect>>& out) override;
    void GetTemplateRects(const schema::SchemaPage* page, ParserContext* context,
                          std::vector<cv::Rect>& out) override;
};

namespace detail {

// Splits a walk-ordered list into consecutive lists of the given sizes.
std::vector<std::vector<cv::Rect>> splitBySizes(const std::vector<cv::Rect>& rects, const std::vector<size_t>& sizes);

// The group rectangle: the group's own placed rectangle moved horizontally by
// its first option's correction (dx), with y at the first option's y, grown
// by 5 pixels on every side and clipped to the page.
cv::Rect groupRect(const cv::Rect& placedGroup, const cv::Rect& firstOption, int dx, const cv::Rect& page);

} // namespace detail

} // namespace marlet
