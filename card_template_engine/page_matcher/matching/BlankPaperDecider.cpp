/*
 * Computes the blank-page answer on the first call and keeps it in the parser context, so later
 * calls ignore their image.
 */
#include "page_matcher/matching/BlankPaperDecider.h"

#include "page_matcher/ParserContext.h"

#include "recognition/BlankPage.h"

namespace marlet {

bool BlankPaperDecider::decide(const cv::Mat& image)
{
    if (parserContext_->blankDecided)
        return parserContext_->isBlank;
    const bool blank = recognition::isBlankPage(image);
    parserContext_->blankDecided = true;
    parserContext_->isBlank = blank;
    return blank;
}

} // namespace marlet
