/*
 * Places each subjective area on the corrected page and records its geometry, with a JPEG cut
 * where one is asked for and possible. placeArea decides whether any part can be cut, and
 * encodeCut relies on that decision.
 */
#include "page_matcher/readers/ClipAreaReader.h"

#include <opencv2/imgcodecs.hpp>

namespace marlet {

namespace detail {

PlacedArea placeArea(const schema::SchemaObject& element, const ParserContext* context)
{
    const cv::Rect mapped =
        ReaderUtilBase::mapTemplateRect(ReaderUtilBase::templateRect(element), context->templateToCorrected);
    // An area drawn a little over the page's edge is read on the part that
    // lies on the page, so that one such area does not fail every page.
    const cv::Rect onPage = mapped & cv::Rect(0, 0, context->correctedWidth, context->correctedHeight);
    // The uncut rectangle is returned so that the result can still report where the area would
    // lie.
    if (onPage.empty())
        return {mapped, false};
    return {onPage, true};
}

std::vector<unsigned char> encodeCut(ParserContext* context, const cv::Rect& rect)
{
    std::vector<unsigned char> bytes;
    const cv::Mat& colour = context->colorProvider->get();
    // The rectangle must lie inside the image, since cv::Mat throws on a region beyond its edges.
    cv::imencode(kImageExt, colour(rect), bytes, imageEncodeParams());
    return bytes;
}

} // namespace detail

std::string ClipAreaReader::name() const
{
    return "主观题读取";
}

bool ClipAreaReader::read(const cv::Mat&, ParserContext* context, const schema::SchemaPage* page,
                          const analysis::PageMatchResult*, result::PageResult& result)
{
    for (const std::shared_ptr<schema::SchemaObject>& element : page->elements) {
        if (!element || element->type != schema::kTypeSubjective)
            continue;
        // Null when the object's class does not fit its type number; the area then still gets a
        // result, only without a cut.
        const auto* subjective = dynamic_cast<const schema::SchemaSubjective*>(element.get());
        const detail::PlacedArea area = detail::placeArea(*element, context);
        auto r = std::make_shared<result::SubjectiveResult>();
        fillRegionGeometry(*element, area.rect, context, *r);
        if (subjective && subjective->clip_flag == 1 && area.onPage)
            r->clip_jpeg = detail::encodeCut(context, area.rect);
        result.objResult.push_back(std::move(r));
    }
    return true;
}

} // namespace marlet
