#pragma once

#include "page_matcher/readers/OMRReaderBase.h"

namespace marlet {

// Exam numbers filled in as bubbles (type 20006): one group per digit column.
// One OmrExamNumberResult per grid whose `result` holds one character per
// column: the first filled bubble's name (its first byte), or "!" for a
// column without a filled bubble. Measured with an outer margin of 5.
class ExamineeNumberOMRReader : public OMRReaderBase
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
    void GetExternMargin(int& margin) override { margin = 5; }
};

} // namespace marlet
