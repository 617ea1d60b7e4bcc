#pragma once

#include "page_matcher/readers/OMRReaderBase.h"

namespace marlet {

// Absence marks (type 20011): each box is a group of one option, the element
// itself. One AbsenResult per box, is_selected when the box is filled.
class AbsentFlagOMRReader : public OMRReaderBase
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

} // namespace marlet
