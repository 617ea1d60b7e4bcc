/*
 * Walks the page's elements in order and, for each handwritten-score area, appends its position
 * and, where possible, a picture of it, relying on the clip-area helpers for both placing and
 * encoding.
 */
#include "page_matcher/readers/HandwriteScoreReader.h"

#include "page_matcher/readers/ClipAreaReader.h"

namespace marlet {

std::string HandwriteScoreReader::name() const
{
    return "手写分数读取";
}

bool HandwriteScoreReader::read(const cv::Mat&, ParserContext* context, const schema::SchemaPage* page,
                                const analysis::PageMatchResult*, result::PageResult& result)
{
    for (const std::shared_ptr<schema::SchemaObject>& element : page->elements) {
        if (!element || element->type != schema::kTypeHandwriteScore)
            continue;
        const detail::PlacedArea area = detail::placeArea(*element, context);
        auto r = std::make_shared<result::SubjectiveResult>();
        fillRegionGeometry(*element, area.rect, context, *r);
        // An area that is not on the page still gets its result, just without a picture.
        if (area.onPage)
            r->clip_jpeg = detail::encodeCut(context, area.rect);
        result.objResult.push_back(std::move(r));
    }
    return true;
}

} // namespace marlet
