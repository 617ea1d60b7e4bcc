#include "page_matcher/readers/SymbolRegion.h"

namespace marlet::detail {

void readSymbolRegions(int type, ParserContext* context, const schema::SchemaPage* page,
                       result::PageResult& result, const std::function<std::string(const cv::Mat&)>& decode)
{
    for (const std::shared_ptr<schema::SchemaObject>& element : page->elements) {
        if (!element || element->type != type)
            continue;
        const cv::Rect templateRect = ReaderUtilBase::templateRect(*element);
        const cv::Rect corrected = ReaderUtilBase::mapTemplateRect(templateRect, context->templateToCorrected);

        auto r = std::make_shared<result::BarcodeExamNumberResult>();
        ReaderUtilBase::fillRegionGeometry(*element, corrected, context, *r);

        // A region without a positive width and height (negated sizes
        // included) covers no part of the card: it reads nothing, and no
        // image of it reaches the decoders.
        const bool hasArea = element->width > 0.0f && element->height > 0.0f;
        const cv::Mat& upright = context->uprightImage;
        const cv::Rect onPage =
            cv::Rect(r->x, r->y, r->width, r->height) & cv::Rect(0, 0, upright.cols, upright.rows);
        if (hasArea && !onPage.empty())
            r->result = decode(upright(onPage));
        result.objResult.push_back(std::move(r));
    }
}

} // namespace marlet::detail
