#pragma once

#include "page_matcher/ObjReader.h"

namespace marlet {

// Exam numbers printed as 1-D barcodes (type 20009): each region is placed on
// the upright page through the page match, cut where it lies on the page and
// decoded; one BarcodeExamNumberResult per region, "" when nothing decoded.
class BarcodeReader : public ObjReader, public ReaderUtilBase
{
public:
    bool read(const cv::Mat& scanned, ParserContext* context, const schema::SchemaPage* page,
              const analysis::PageMatchResult* match, result::PageResult& result) override;
    std::string name() const override;
};

} // namespace marlet
