#pragma once

#include "page_matcher/ObjReader.h"

namespace marlet {

// Mosaic (seal) areas (type 20016): one MosaicResult per area with its place
// on the upright and corrected pages; no image is made.
class MosaicReader : public ObjReader, public ReaderUtilBase
{
public:
    bool read(const cv::Mat& scanned, ParserContext* context, const schema::SchemaPage* page,
              const analysis::PageMatchResult* match, result::PageResult& result) override;
    std::string name() const override;
};

} // namespace marlet
