/*
 * Passes the barcode element type and a decoding function to the shared symbol region reader,
 * which fills the page result.
 */
#include "page_matcher/readers/BarcodeReader.h"

#include "page_matcher/readers/SymbolRegion.h"

#include "recognition/BarcodeDecoding.h"

namespace marlet {

bool BarcodeReader::read(const cv::Mat&, ParserContext* context, const schema::SchemaPage* page,
                         const analysis::PageMatchResult*, result::PageResult& result)
{
    detail::readSymbolRegions(schema::kTypeBarcodeExamNumber, context, page, result,
                              [](const cv::Mat& region) { return recognition::readBarcodeText(region); });
    // Reports success whatever was decoded; a failed decode does not stop the page.
    return true;
}

std::string BarcodeReader::name() const
{
    return "条码读取";
}

} // namespace marlet
