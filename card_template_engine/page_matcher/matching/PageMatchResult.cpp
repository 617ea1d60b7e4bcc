/*
 * Copies an accepted match into the result record, turning its matrices into plain arrays.
 */
#include "page_matcher/matching/PageMatchResult.h"

namespace marlet::analysis {
namespace {

void copy3x3(const cv::Mat& from, double (&to)[3][3])
{
    // The conversion lets matrices of other element types in; the assertion throws on any shape
    // but 3 x 3, an empty matrix included.
    cv::Mat d;
    from.convertTo(d, CV_64F);
    CV_Assert(d.rows == 3 && d.cols == 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            to[r][c] = d.at<double>(r, c);
}

} // namespace

void fillPageMatchResult(const std::vector<MatchInfoPtr>& candidates, PageMatchResult* result,
                         const MatchInfoPtr& match)
{
    result->matched = true;
    result->direction = match->direction;
    result->page = match->page;
    // A match without a page gets index -1.
    result->pageIndex = match->page != nullptr ? match->page->index : -1;
    result->match = match;
    result->candidates = candidates;
    copy3x3(match->imageToTemplate, result->imageToTemplate);
    copy3x3(match->templateToImage, result->templateToImage);
}

} // namespace marlet::analysis
