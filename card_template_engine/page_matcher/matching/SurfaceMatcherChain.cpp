/*
 * Decides which template page a scan shows and in which direction, and gives the transforms
 * between the two. The matchers wrap one another: a trial with a fallback, a walk over the
 * surfaces, a walk over the directions of one surface, and an outer step that rejects distorted
 * fits, refines the rest and counts verification results. They share the parser context, where
 * direction state 2 marks an excluded pair of surface and direction and 1 a tried one. Exclusion
 * has to run before the directions are tried, because matching skips a pair only on state 2.
 */
#include "page_matcher/matching/SurfaceMatcherChain.h"

#include "Directions.h"
#include "page_matcher/OperationTimer.h"
#include "page_matcher/matching/MatchingGeometry.h"
#include "page_matcher/matching/TemplateMatchInfo.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace marlet {

using analysis::MatchInfoPtr;
using analysis::PageMatchResult;
using analysis::RotatedImage2TempalteSurfaceMatchInfo;
using analysis::SpecialTemplateSurfaceMatchResult;

namespace {

std::string pairSectionName(int direction, int surfaceNum)
{
    return "按指定方向(" + std::to_string(direction) + ")匹配第" + std::to_string(surfaceNum) + "页模板";
}

const schema::SchemaPages& templatePages(const ParserContext* parser)
{
    // The empty list is static so that the returned reference stays valid; callers can loop over
    // the result without testing the context pointers themselves.
    static const schema::SchemaPages none;
    if (parser == nullptr || parser->engineContext == nullptr || parser->engineContext->schemaPages == nullptr)
        return none;
    return *parser->engineContext->schemaPages;
}

bool hasSurface(const ParserContext* parser, int surfaceNum)
{
    for (const auto& page : templatePages(parser))
        if (page.surface_num == surfaceNum)
            return true;
    return false;
}

// Whether the better of two matches (passed areas, then inliers) is a.
bool rankedHigher(const RotatedImage2TempalteSurfaceMatchInfo& a, const RotatedImage2TempalteSurfaceMatchInfo& b)
{
    if (a.passedCount != b.passedCount)
        return a.passedCount > b.passedCount;
    return a.inlierCount > b.inlierCount;
}

} // namespace

// --- refinement of an accepted fit -----------------------------------------------

namespace {

// Solves for the target x and y separately over the same rows (x, y, 1), which gives the two upper
// rows of a 3 x 3 matrix. It asks for six pairs, twice the three that fix an affine transform.
// When the solution is not finite the result is false although model has been written, so a caller
// that wants to keep an earlier model must pass another matrix.
bool leastSquaresAffine(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to, cv::Mat& model)
{
    const int n = static_cast<int>(from.size());
    if (n < 6)
        return false;
    cv::Mat a(n, 3, CV_64F), bx(n, 1, CV_64F), by(n, 1, CV_64F);
    for (int i = 0; i < n; ++i) {
        a.at<double>(i, 0) = from[i].x;
        a.at<double>(i, 1) = from[i].y;
        a.at<double>(i, 2) = 1.0;
        bx.at<double>(i) = to[i].x;
        by.at<double>(i) = to[i].y;
    }
    cv::Mat rx, ry;
    // The SVD also gives a solution for points that lie on one line, so success here does not
    // prove that the pairs were well spread.
    if (!cv::solve(a, bx, rx, cv::DECOMP_SVD) || !cv::solve(a, by, ry, cv::DECOMP_SVD))
        return false;
    model = (cv::Mat_<double>(3, 3) << rx.at<double>(0), rx.at<double>(1), rx.at<double>(2), ry.at<double>(0),
             ry.at<double>(1), ry.at<double>(2), 0, 0, 1);
    return cv::checkRange(model);
}

} // namespace

// Refits the transform by least squares through the inlier pairs. Each check that fails returns
// before anything is stored, which leaves the accepted fit in place.
void refineAcceptedMatch(PageMatchResult& result)
{
    if (!result.match || !result.match->imageKeypoints || !result.match->templateKeypoints || result.page == nullptr)
        return;
    RotatedImage2TempalteSurfaceMatchInfo& m = *result.match;
    std::vector<cv::Point2f> from, to;
    // The mask is read alongside the matches, so the loop ends with the shorter of the two.
    for (std::size_t k = 0; k < m.matches.size() && k < m.inlierMask.size(); ++k) {
        if (!m.inlierMask[k])
            continue;
        const cv::DMatch& d = m.matches[k];
        if (d.queryIdx < 0 || d.trainIdx < 0 || d.queryIdx >= static_cast<int>(m.imageKeypoints->size())
            || d.trainIdx >= static_cast<int>(m.templateKeypoints->size()))
            continue;
        from.push_back((*m.templateKeypoints)[d.trainIdx].pt);
        to.push_back((*m.imageKeypoints)[d.queryIdx].pt);
    }
    cv::Mat model;
    if (!leastSquaresAffine(from, to, model))
        return;
    std::vector<cv::Point2f> closeFrom, closeTo, mapped;
    // The second round drops pairs that the first fit misses by more than 3 pixels in the scan, so
    // that a few bad pairs do not pull the result. With fewer than six close pairs the first fit
    // stands.
    cv::perspectiveTransform(from, mapped, model);
    for (std::size_t i = 0; i < from.size(); ++i)
        if (cv::norm(mapped[i] - to[i]) <= 3.0) {
            closeFrom.push_back(from[i]);
            closeTo.push_back(to[i]);
        }
    cv::Mat second;
    if (leastSquaresAffine(closeFrom, closeTo, second))
        model = second;
    cv::Mat inverse;
    // cv::invert returns 0 for a singular matrix; the range check also turns away an inverse with
    // infinite or NaN entries.
    if (cv::invert(model, inverse) == 0 || !cv::checkRange(inverse))
        return;

    // A refinement of the accepted fit, not another fit: the page corners
    // mapped by the refit, brought back by the accepted fit, stay within the
    // estimator's 3 mm of where they were, and the refit is no more distorted
    // than the page check allows.
    const schema::SchemaPage& page = *result.page;
    const float w = static_cast<float>(page.width), h = static_cast<float>(page.height);
    const std::vector<cv::Point2f> corners = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    std::vector<cv::Point2f> inImage, back;
    cv::perspectiveTransform(corners, inImage, model);
    cv::perspectiveTransform(inImage, back, m.imageToTemplate);
    // Millimetres become template pixels: at 200 dpi the corners may move by 200 * 3 / 25.4, about
    // 23.6 pixels.
    const double allowed = page.dpi * 3.0f / 25.4f;
    // The comparison is negated so that a NaN distance, for which <= is false, rejects the refit
    // as well.
    for (std::size_t i = 0; i < corners.size(); ++i)
        if (!(cv::norm(back[i] - corners[i]) <= allowed))
            return;
    if (isDistortedTransform(model, page.width, page.height, page.dpi * 4.0f / 25.4f))
        return;

    // The match record and the result hold the same two transforms and have to change together.
    // The inlier mask and count still describe the accepted fit.
    m.templateToImage = model;
    m.imageToTemplate = inverse;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            result.templateToImage[r][c] = model.at<double>(r, c);
            result.imageToTemplate[r][c] = inverse.at<double>(r, c);
        }
}

// --- excluder -------------------------------------------------------------

void BaseInfoFastRotatedSurfaceExcluder::exclude(const cv::Mat& image)
{
    // A null context gives an empty page list, so the loop body can use the context without a
    // test.
    for (const auto& page : templatePages(parserContext_))
        for (int d : kDirections) {
            int& state = parserContext_->directionStates[page.surface_num][d];
            // FastOneSurfaceMatcher runs the exclusion for each surface it tries, and each run
            // covers all pages, so pairs already excluded are not tested again.
            if (state == 2)
                continue;
            int w = 0, h = 0;
            rotatedSize(d, image.cols, image.rows, w, h);
            // A direction already marked as tried also turns to 2 when its shape does not fit.
            if (checkPageShape(w, h, page.width, page.height) != 0)
                state = 2;
        }
}

// --- history update ---------------------------------------------------------

bool HistoryUpdateSurfaceMatcher::match(const cv::Mat& image, PageMatchResult* result)
{
    if (inner_ == nullptr || !inner_->match(image, result)) {
        OperationTimer::logText("试卷匹配成功数量为零");
        return false;
    }
    // The page supplies the size and dpi for the distortion test, so a match without one cannot be
    // judged.
    if (result->page == nullptr || !result->match)
        return false;
    // The distortion test judges the fit the verifier judged; only a match
    // that passed both is refined.
    const schema::SchemaPage& page = *result->page;
    // Four millimetres in template pixels, about 47 at 300 dpi.
    const float threshold = page.dpi * 4.0f / 25.4f;
    if (isDistortedTransform(result->templateToImageMat(), page.width, page.height, threshold)) {
        OperationTimer::logText("匹配结果变形过大,不予采用");
        return false;
    }
    refineAcceptedMatch(*result);
    if (parserContext_ != nullptr && parserContext_->engineContext != nullptr)
        updateHistory(*parserContext_->engineContext, *result);
    return true;
}

// Counts, for each verify area, how often it was tested and how often it passed. All verified
// candidates contribute, not just the chosen one, each filed under its surface and its direction
// relative to the chosen match.
void HistoryUpdateSurfaceMatcher::updateHistory(EngineContext& engine, const PageMatchResult& result)
{
    if (result.candidates.empty() || !result.match)
        return;
    const auto& chosen = *result.match;
    // Held for the whole update: creating a missing history changes the engine's map, and the
    // counters below belong to the engine too.
    std::lock_guard<std::mutex> lock(engine.historyMutex);
    auto& history = engine.templateHistories[chosen.surfaceNum];
    if (!history)
        history = std::make_shared<analysis::RotatedTemplateHistory>();
    for (const MatchInfoPtr& c : result.candidates) {
        // A candidate that was not verified has no area results to count.
        if (!c || !c->matched || !c->verifyAttempted)
            continue;
        const int rel = relativeDirection(chosen.direction, c->direction);
        analysis::RotatedTemplateEntry& entry = history->entries[{c->surfaceNum, rel}];
        entry.surfaceNum = c->surfaceNum;
        entry.direction = rel;
        for (const auto& [area, passed] : c->areaResults) {
            auto& stats = entry.areas[area];
            if (!stats)
                stats = std::make_unique<analysis::VerifyAreaStatistics>();
            stats->area = area;
            stats->tested += 1;
            if (passed)
                stats->passed += 1;
        }
    }
}

// --- locate blocks first --------------------------------------------------------

bool LocateBlockFirstSurfaceMatcher::match(const cv::Mat& image, PageMatchResult* result)
{
    result->matched = false;
    EngineContext* engine = parserContext_->engineContext;
    bool spread = false;
    if (engine != nullptr && engine->locateBlockProvider)
        for (const auto& record : *engine->locateBlockProvider->getMatchInfos())
            spread = spread || (record && record->spread);
    // The trial runs only if at least one page has a spread record and the trial verifier, where
    // there is one, can settle some page.
    if (spread && trial_ != nullptr && (trialVerifier_ == nullptr || trialVerifier_->canSettleSomePage())) {
        // The trial fills a result of its own, so one that is not accepted leaves nothing in the
        // caller's. A match that is not conclusive is not enough here; it goes on to the fallback.
        PageMatchResult trial;
        if (trial_->match(image, &trial) && trial.matched && trial.match && trial.match->conclusive) {
            OperationTimer::logText("只使用定位点定位成功");
            analysis::fillPageMatchResult(trial.candidates, result, trial.match);
            return true;
        }
    }
    // The trial may have marked directions as excluded or tried and left candidates behind.
    // Without this reset the fallback would skip those exclusions and could choose among the
    // trial's matches.
    parserContext_->directionStates.clear();
    parserContext_->matchCandidates.clear();
    return fallback_ != nullptr && fallback_->match(image, result);
}

// --- surfaces in order ------------------------------------------------------

bool MatchSurfaceUnitSurfaceMatcher::match(const cv::Mat& image, PageMatchResult* result)
{
    result->matched = false;
    const int preferred = parserContext_->preferredSurfaceNum;
    std::vector<int> order;
    // A preferred number below 1 means no preference. The loop over the pages leaves the preferred
    // one out, so it is not tried twice.
    if (preferred >= 1) {
        if (hasSurface(parserContext_, preferred))
            order.push_back(preferred);
        else
            OperationTimer::logText("模板中没有指定的第" + std::to_string(preferred) + "页,忽略该提示");
    }
    for (const auto& page : templatePages(parserContext_))
        if (page.surface_num != preferred)
            order.push_back(page.surface_num);

    std::vector<std::shared_ptr<SpecialTemplateSurfaceMatchResult>> results;
    for (int s : order) {
        auto r = std::make_shared<SpecialTemplateSurfaceMatchResult>();
        oneSurface_->matchOneSurface(image, s, *r);
        results.push_back(r);
        // A conclusive match ends the search; without one, all surfaces are tried and compared
        // below.
        if (r->matched && r->conclusive)
            break;
    }

    std::shared_ptr<SpecialTemplateSurfaceMatchResult> chosen;
    for (const auto& r : results)
        if (r->matched && r->conclusive && r->match) {
            chosen = r;
            break;
        }
    if (!chosen) {
        std::vector<std::shared_ptr<SpecialTemplateSurfaceMatchResult>> matched;
        for (const auto& r : results)
            if (r->matched && r->match)
                matched.push_back(r);
        // Passed areas count before inliers: 3 passed with 40 inliers ranks above 2 passed with
        // 90. The stable sort keeps the order of trial between equals, so the preferred page wins
        // a tie.
        std::stable_sort(matched.begin(), matched.end(), [](const auto& a, const auto& b) {
            return rankedHigher(*a->match, *b->match);
        });
        if (matched.empty())
            return false;
        chosen = matched.front();
    }
    // The candidates of the losing surfaces are handed on too, because the history update counts
    // their verification results.
    std::vector<MatchInfoPtr> all;
    for (const auto& r : results)
        all.insert(all.end(), r->candidates.begin(), r->candidates.end());
    analysis::fillPageMatchResult(all, result, chosen->match);
    return true;
}

// --- one surface, four directions -----------------------------------------------

bool FastOneSurfaceMatcher::matchOneSurface(const cv::Mat& image, int s, SpecialTemplateSurfaceMatchResult& out)
{
    // Matches the directions first and puts off verification, except for the preferred pair. If
    // that settles nothing, the candidates with enough inliers are verified, and the best verified
    // one is taken even when it is not conclusive.
    out.matched = false;
    out.conclusive = false;
    out.surfaceNum = s;
    const int preferredSurface = parserContext_->preferredSurfaceNum;
    const int preferredDirection = parserContext_->preferredDirection;
    std::vector<int> directions;
    const bool preferredHere = s == preferredSurface && preferredDirection > 0;
    if (preferredHere)
        directions.push_back(preferredDirection);
    for (int d : kDirections)
        if (!(s == preferredSurface && d == preferredDirection))
            directions.push_back(d);

    // Has to come before the loop, which skips directions by the state set here.
    excluder_->exclude(image);

    auto take = [&out](const MatchInfoPtr& c) {
        out.match = c;
        out.matched = true;
        out.conclusive = c->conclusive;
    };
    for (int d : directions) {
        auto info = std::make_shared<RotatedImage2TempalteSurfaceMatchInfo>();
        OperationTimer section(pairSectionName(d, s), "FastOneSurfaceMatcher", __LINE__, nullptr);
        if (parserContext_->directionStates[s][d] == 2)
            continue;
        rotated_->MatchRotatedImage2TempalteSurface(s, image, d, *info);
        parserContext_->directionStates[s][d] = 1;
        // The preferred pair is verified at once, since a conclusive result spares the remaining
        // directions. The matched flag is read afterwards, so a change the verifier makes to it
        // counts.
        if (info->surfaceNum == preferredSurface && info->direction == preferredDirection)
            verifier_->VerifySurface(s, image, *info, true);
        if (info->matched) {
            out.candidates.push_back(info);
            if (info->conclusive) {
                take(info);
                return true;
            }
        }
    }
    if (out.candidates.empty())
        return false;

    MatchInfoPtr best = out.candidates.front();
    // The strict comparison keeps the direction tried first when inlier counts are equal.
    for (const auto& c : out.candidates)
        if (c->inlierCount > best->inlierCount)
            best = c;
    for (const auto& c : out.candidates) {
        if (c->verifyAttempted)
            continue;
        // A candidate is passed over only if it trails the best by both ratio and difference.
        // Against 60 inliers, 35 is skipped (52.5 and 45 are both below 60); against 20, 12 is
        // still verified, because 12 + 10 is not below 20. The best candidate itself is not
        // skipped by this test.
        if (best->inlierCount > 1.5 * c->inlierCount && c->inlierCount + 10 < best->inlierCount)
            continue;
        OperationTimer::logText("开始验证方向" + std::to_string(c->direction));
        verifier_->VerifySurface(s, image, *c, true);
        if (c->conclusive && c->matched) {
            take(c);
            return true;
        }
    }
    // Candidates passed over above cannot win here, as they were not verified. More passed areas
    // win, then more inliers, and a tie keeps the earlier one.
    for (const auto& c : out.candidates) {
        if (!(c->matched && c->verifyAttempted))
            continue;
        if (!out.match || c->passedCount > out.match->passedCount
            || (c->passedCount == out.match->passedCount && c->inlierCount > out.match->inlierCount))
            take(c);
    }
    return static_cast<bool>(out.match);
}

// --- simple matchers -------------------------------------------------------------

bool SimpleSurfaceMatcher::match(const cv::Mat& image, PageMatchResult* result)
{
    result->matched = false;
    // matchSurfaceDirection reads the states set here, so the exclusion comes first.
    excluder_->exclude(image);
    std::vector<cv::Point> pairs;
    listSurfaceDirections(pairs);
    matchAllPairs(pairs, image, parserContext_->matchCandidates);
    const MatchInfoPtr chosen = chooseBest(parserContext_->matchCandidates);
    if (!chosen)
        return false;
    analysis::fillPageMatchResult(parserContext_->matchCandidates, result, chosen);
    refineAcceptedMatch(*result);
    return true;
}

// In each pair x is the surface number and y the direction, while matchSurfaceDirection takes the
// direction first. The first conclusive match ends the loop.
void SimpleSurfaceMatcher::matchAllPairs(const std::vector<cv::Point>& pairs, const cv::Mat& image,
                                         std::vector<MatchInfoPtr>& candidates)
{
    for (const cv::Point& pair : pairs) {
        auto info = std::make_shared<RotatedImage2TempalteSurfaceMatchInfo>();
        matchSurfaceDirection(image, pair.y, pair.x, *info);
        if (info->matched) {
            candidates.push_back(info);
            if (info->conclusive)
                break;
        }
    }
}

void SimpleSurfaceMatcher::matchSurfaceDirection(const cv::Mat& image, int d, int s,
                                                 RotatedImage2TempalteSurfaceMatchInfo& info)
{
    // An excluded direction returns with this flag still false, so it does not become a candidate.
    info.matched = false;
    OperationTimer section(pairSectionName(d, s), "SimpleSurfaceMatcher", __LINE__, nullptr);
    if (parserContext_->directionStates[s][d] == 2)
        return;
    {
        MARLET_PHASE(matchPhase, "匹配模板", "SimpleSurfaceMatcher");
        rotated_->MatchRotatedImage2TempalteSurface(s, image, d, info);
        MARLET_PHASE(verifyPhase, "验证匹配结果", "SimpleSurfaceMatcher");
        // Every attempt is verified right after matching, unlike in FastOneSurfaceMatcher, which
        // puts most verification off until the directions have been matched.
        verifier_->VerifySurface(s, image, info, true);
    }
    parserContext_->directionStates[s][d] = 1;
}

// Takes the first conclusive candidate and otherwise the highest ranked. The ranking sorts the
// caller's list in place, here the one in the parser context.
MatchInfoPtr SimpleSurfaceMatcher::chooseBest(std::vector<MatchInfoPtr>& candidates)
{
    if (candidates.empty()) {
        OperationTimer::logText("试卷匹配成功数量为零");
        return nullptr;
    }
    for (const auto& c : candidates)
        if (c->conclusive)
            return c;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const MatchInfoPtr& a, const MatchInfoPtr& b) { return rankedHigher(*a, *b); });
    return candidates.front();
}

void SpecifySurfaceNumSurfaceMatcher::listSurfaceDirections(std::vector<cv::Point>& pairs)
{
    // A surface number that the template lacks adds no pairs, and the match then fails for want of
    // candidates.
    for (const auto& page : templatePages(parserContext_))
        if (page.surface_num == surfaceNum_)
            for (int d : kDirections)
                pairs.emplace_back(surfaceNum_, d);
}

// --- manual -------------------------------------------------------------------

bool hasCollinearTriple(const std::vector<cv::Point2f>& points)
{
    const int n = static_cast<int>(points.size());
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            for (int k = j + 1; k < n; ++k) {
                const cv::Point2d a = points[i], b = points[j], c = points[k];
                const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
                // For (0,0), (100,0) and (50,0.5) the cross product is 50 and the longest side
                // 100, so the distance is 0.5 and the triple counts as collinear; with (50,2) it
                // is 2 and passes. A longest side of zero means three equal points, and testing it
                // first avoids the division.
                const double longest = std::max({cv::norm(b - a), cv::norm(c - a), cv::norm(c - b)});
                // Twice the triangle's area over its longest side: the
                // distance of the third point from the line of the other two.
                if (longest <= 0 || std::fabs(cross) / longest < 1.0)
                    return true;
            }
    return false;
}

// The image is not used: the user's pairs alone fix the transform, each with the template point
// first and the scan point second.
bool ManualMatchSurfaceMatcher::match(const cv::Mat&, PageMatchResult* result)
{
    result->matched = false;
    EngineContext* engine = parserContext_ != nullptr ? parserContext_->engineContext : nullptr;
    std::shared_ptr<const analysis::TemplateSurfaceBaseMatchInfo> base;
    if (engine != nullptr && engine->baseProvider)
        base = engine->baseProvider->getMatchInfo(surfaceNum_);
    const int n = static_cast<int>(pairs_.size());
    if (n < 3 || n > 4)
        return false;
    if (!base || base->page == nullptr) {
        OperationTimer::logText("模板中没有第" + std::to_string(surfaceNum_) + "页,无法手动匹配");
        return false;
    }
    std::vector<cv::Point2f> t, i;
    for (const auto& pair : pairs_) {
        t.push_back(pair.first);
        i.push_back(pair.second);
    }
    // Three points on a line, in the template or in the scan, do not fix a unique transform, so
    // both sets are tested before solving.
    if (hasCollinearTriple(t) || hasCollinearTriple(i)) {
        OperationTimer::logText("手动匹配的点共线,无法计算映射");
        return false;
    }
    cv::Mat templateToImage, imageToTemplate;
    if (n == 4) {
        templateToImage = cv::getPerspectiveTransform(t, i);
        imageToTemplate = cv::getPerspectiveTransform(i, t);
    } else {
        // Three pairs give a 2 x 3 affine matrix. Mapping the corners of a square through it and
        // solving for the perspective transform brings it into the same 3 x 3 form as the
        // four-pair case, with the inverse obtained by swapping the two point sets.
        const cv::Mat a = cv::getAffineTransform(t, i);
        const std::vector<cv::Point2f> r = {{0, 0}, {0, 1000}, {1000, 0}, {1000, 1000}};
        std::vector<cv::Point2f> mapped;
        cv::transform(r, mapped, a);
        templateToImage = cv::getPerspectiveTransform(r, mapped);
        imageToTemplate = cv::getPerspectiveTransform(mapped, r);
    }
    const schema::SchemaPage& page = *base->page;
    if (isDistortedTransform(templateToImage, page.width, page.height, page.dpi * 4.0f / 25.4f)) {
        OperationTimer::logText("手动匹配的映射变形过大,不予采用");
        return false;
    }
    // The direction is read from where the template's diagonal points in the scan, with y growing
    // downwards: right and down is 1, left and down 2, left and up 4, right and up 8. A template
    // turned by 180 degrees sends (100,100) to the upper left of the origin's image, hence 4.
    std::vector<cv::Point2f> probe = {{0, 0}, {100, 100}}, mappedProbe;
    cv::perspectiveTransform(probe, mappedProbe, templateToImage);
    const float x0 = mappedProbe[0].x, y0 = mappedProbe[0].y, x1 = mappedProbe[1].x, y1 = mappedProbe[1].y;
    int direction = 0;
    if (x1 > x0)
        direction = y1 > y0 ? 1 : 8;
    else
        direction = y1 > y0 ? 2 : 4;

    // The record has no key points, matches or area results, and verifyAttempted stays false, so a
    // history update would count nothing for it.
    auto info = std::make_shared<RotatedImage2TempalteSurfaceMatchInfo>();
    info->page = base->page;
    info->surfaceNum = page.surface_num;
    info->direction = direction;
    info->inlierCount = 0;
    info->imageToTemplate = imageToTemplate;
    info->templateToImage = templateToImage;
    info->matched = true;
    analysis::fillPageMatchResult({info}, result, info);
    return true;
}

} // namespace marlet
