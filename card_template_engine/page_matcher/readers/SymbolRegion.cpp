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

        const cv::Mat& upright = context->uprightImage;
        const cv::Rect onPage =
            cv::Rect(r->x, r->y, r->width, r->height) & cv::Rect(0, 0, upright.cols, upright.rows);
        if (!onPage.empty())
            r->result = decode(upright(onPage));
        result.objResult.push_back(std::move(r));
    }
}

} // namespace marlet::detail
