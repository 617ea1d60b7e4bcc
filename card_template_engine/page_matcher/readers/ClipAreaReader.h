#pragma once

#include "page_matcher/ObjReader.h"

namespace marlet {

// Subjective answer areas (type 20014): one SubjectiveResult per area with its
// place on the upright and corrected pages and, when the element's clip_flag
// is 1, the area cut from the corrected page as JPEG.
class ClipAreaReader : public ObjReader, public ReaderUtilBase
{
public:
    bool read(const cv::Mat& scanned, ParserContext* context, const schema::SchemaPage* page,
              const analysis::PageMatchResult* match, result::PageResult& result) override;
    std::string name() const override;
};

namespace detail {

// An area placed on the corrected page, cut to the page: the part of the
// mapped rectangle that lies on the page, or the mapped rectangle itself
// (with onPage false) when no part of it does.
struct PlacedArea
{
    cv::Rect rect;
    bool onPage = false;
};
PlacedArea placeArea(const schema::SchemaObject& element, const ParserContext* context);

// The colour corrected page cut at rect as JPEG (".jpg", quality 70).
std::vector<unsigned char> encodeCut(ParserContext* context, const cv::Rect& rect);

} // namespace detail

} // namespace marlet
