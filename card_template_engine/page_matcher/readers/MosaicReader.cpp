/*
 * Maps each mosaic area of the template onto the corrected page and appends one result with its
 * geometry, in element order, without reading pixels.
 */
#include "page_matcher/readers/MosaicReader.h"

namespace marlet {

std::string MosaicReader::name() const
{
    return "马赛克区域读取";
}

bool MosaicReader::read(const cv::Mat&, ParserContext* context, const schema::SchemaPage* page,
                        const analysis::PageMatchResult*, result::PageResult& result)
{
    for (const std::shared_ptr<schema::SchemaObject>& element : page->elements) {
        if (!element || element->type != schema::kTypeMosaic)
            continue;
        // The rectangle is not clipped here, so it may reach past the page.
        const cv::Rect r = mapTemplateRect(templateRect(*element), context->templateToCorrected);
        auto mosaic = std::make_shared<result::MosaicResult>();
        fillRegionGeometry(*element, r, context, *mosaic);
        result.objResult.push_back(std::move(mosaic));
    }
    return true;
}

} // namespace marlet
