/*
 * Reads QR code elements by giving the shared region walk a QR decoder, and returns true even when
 * a region yields no text, which shows only in its result.
 */
#include "page_matcher/readers/QRCodeReader.h"

#include "page_matcher/readers/SymbolRegion.h"

#include "recognition/BarcodeDecoding.h"

namespace marlet {

bool QRCodeReader::read(const cv::Mat&, ParserContext* context, const schema::SchemaPage* page,
                        const analysis::PageMatchResult*, result::PageResult& result)
{
    detail::readSymbolRegions(schema::kTypeQRCode, context, page, result,
                              [](const cv::Mat& region) { return recognition::readQRCodeText(region); });
    return true;
}

std::string QRCodeReader::name() const
{
    return "二维码读取";
}

} // namespace marlet
