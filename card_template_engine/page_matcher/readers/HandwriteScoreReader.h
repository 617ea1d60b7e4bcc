#pragma once

#include "page_matcher/ObjReader.h"

namespace marlet {

// Handwritten-score areas (type 20017): one SubjectiveResult per area with
// its place and the area cut from the corrected page as JPEG.
class HandwriteScoreReader : public ObjReader, public ReaderUtilBase
{
public:
    bool read(const cv::Mat& scanned, ParserContext* context, const schema::SchemaPage* page,
              const analysis::PageMatchResult* match, result::PageResult& result) override;
    std::string name() const override;
};

} // namespace marlet
