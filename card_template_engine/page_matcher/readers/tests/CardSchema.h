#pragma once

// The template page of a synthetic other-layout card, and the page's
// correction built from a known scan, so that the region readers run as the
// result reader runs them.

#include "page_matcher/DefaultResultReader.h"
#include "schema/SchemaScoreGrid.h"

#include "cards/OtherLayoutCard.h"

#include <map>
#include <memory>

namespace marlet::test {

struct CardTemplate
{
    schema::SchemaPage page;
    // Element id -> what the element must read.
    std::map<int, const tallmark::test::MarkElement*> marks;
    std::map<int, const tallmark::test::ScoreGridSpec*> grids;
    std::map<int, const tallmark::test::AreaSpec*> areas;
};

// symbolRects: the drawn symbols (from renderOtherLayoutCard), each region
// taken 10 pixels around its symbol.
CardTemplate makeCardTemplate(const tallmark::test::OtherLayoutCard& card, const std::vector<cv::Rect>& symbolRects);

// Everything a reader needs for one scanned page: the context with the
// correction built and a page match that names the template page.
struct ReadingFixture
{
    ParserContext context;
    analysis::PageMatchResult match;

    ReadingFixture(const cv::Mat& scan, int direction, const cv::Matx33d& templateToScan,
                   const schema::SchemaPage& page);
};

// The region results of one element id, in order.
std::vector<std::shared_ptr<result::RegionResult>> resultsOf(const result::PageResult& r, int id);

// The one result of an element id as T, or null.
template <typename T>
const T* onlyResult(const result::PageResult& r, int id)
{
    const auto found = resultsOf(r, id);
    return found.size() == 1 ? dynamic_cast<const T*>(found[0].get()) : nullptr;
}

// Checks every mark and area of the card against what was drawn: answers,
// exam numbers, absence, optional choices, clips where asked (of the
// region's corrected size) and mosaics.
void expectCardRead(const CardTemplate& t, const result::PageResult& result, const std::string& what);

} // namespace marlet::test
