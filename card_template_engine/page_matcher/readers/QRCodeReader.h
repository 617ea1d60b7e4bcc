#pragma once

#include "page_matcher/ObjReader.h"

namespace marlet {

// QR codes of digits (type 20010): placed, cut and decoded like barcodes, so
// a shifted or turned scan still reads the code at its matched position.
class QRCodeReader : public ObjReader, public ReaderUtilBase
{
public:
    bool read(const cv::Mat& scanned, ParserContext* context, const schema::SchemaPage* page,
              const analysis::PageMatchResult* match, result::PageResult& result) override;
    std::string name() const override;
};

} // namespace marlet
