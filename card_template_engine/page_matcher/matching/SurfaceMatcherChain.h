#pragma once

// Surface matchers: which template page (surface) a scan shows, in which
// direction, and the mapping between them.
//
// The chain of a parse: HistoryUpdateSurfaceMatcher (rejects distorted fits,
// feeds the match history) over LocateBlockFirstSurfaceMatcher (a cheap trial
// with locate points and line crossings, else the fallback with locate points
// and ORB features), each a MatchSurfaceUnitSurfaceMatcher over the surfaces
// (preferred first) with a FastOneSurfaceMatcher over the four directions.
// Re-parse uses SpecifySurfaceNumSurfaceMatcher (one given surface) or
// ManualMatchSurfaceMatcher (point pairs placed by the user).

#include "EngineContext.h"
#include "page_matcher/ParserContext.h"
#include "page_matcher/matching/PageMatchResult.h"
#include "page_matcher/matching/RotatedSurfaceMatcher.h"
#include "page_matcher/matching/SurfaceMatcher.h"
#include "page_matcher/matching/SurfaceVerifiers.h"

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace marlet {

class AbstractSurfaceMatcherBase : public SurfaceMatcher, public ParserLifecycle
{
protected:
    ~AbstractSurfaceMatcherBase() = default;
};

class OneSurfaceMatcher
{
public:
    virtual bool matchOneSurface(const cv::Mat& image, int surfaceNum,
                                 analysis::SpecialTemplateSurfaceMatchResult& out) = 0;

protected:
    ~OneSurfaceMatcher() = default;
};

class FastRotatedSurfaceExcluder
{
public:
    virtual void exclude(const cv::Mat& image) = 0;

protected:
    ~FastRotatedSurfaceExcluder() = default;
};

// Rules out (surface, direction) pairs whose page shape cannot fit the scan.
class BaseInfoFastRotatedSurfaceExcluder final : public FastRotatedSurfaceExcluder, public ParserLifecycle
{
public:
    void exclude(const cv::Mat& image) override;
};

class HistoryUpdateSurfaceMatcher final : public SurfaceMatcher, public ParserLifecycle
{
public:
    void setInner(SurfaceMatcher* inner) { inner_ = inner; }
    bool match(const cv::Mat& image, analysis::PageMatchResult* result) override;

    // Counts, in the history of the chosen surface, how each verified
    // candidate's areas fared (under the candidate's direction relative to the
    // chosen one).
    static void updateHistory(EngineContext& engine, const analysis::PageMatchResult& result);

private:
    SurfaceMatcher* inner_ = nullptr;
};

class LocateBlockFirstSurfaceMatcher final : public AbstractSurfaceMatcherBase
{
public:
    void setMatchers(SurfaceMatcher* trial, SurfaceMatcher* fallback)
    {
        trial_ = trial;
        fallback_ = fallback;
    }
    // The verifier of the trial, when it is the engine's own: a trial whose
    // verifications can never come out conclusive is not run, as its outcome
    // would be dropped whatever it found.
    void setTrialVerifier(const ComplexVerifyAreaSurfaceVerifier* verifier) { trialVerifier_ = verifier; }
    bool match(const cv::Mat& image, analysis::PageMatchResult* result) override;

private:
    SurfaceMatcher* trial_ = nullptr;
    SurfaceMatcher* fallback_ = nullptr;
    const ComplexVerifyAreaSurfaceVerifier* trialVerifier_ = nullptr;
};

class MatchSurfaceUnitSurfaceMatcher final : public AbstractSurfaceMatcherBase
{
public:
    void setOneSurfaceMatcher(OneSurfaceMatcher* matcher) { oneSurface_ = matcher; }
    bool match(const cv::Mat& image, analysis::PageMatchResult* result) override;

private:
    OneSurfaceMatcher* oneSurface_ = nullptr;
};

class FastOneSurfaceMatcher final : public OneSurfaceMatcher, public ParserLifecycle
{
public:
    void setComponents(RotatedSurfaceMatcher* rotated, FastRotatedSurfaceExcluder* excluder, SurfaceVerifier* verifier)
    {
        rotated_ = rotated;
        excluder_ = excluder;
        verifier_ = verifier;
    }
    bool matchOneSurface(const cv::Mat& image, int surfaceNum, analysis::SpecialTemplateSurfaceMatchResult& out) override;

private:
    RotatedSurfaceMatcher* rotated_ = nullptr;
    FastRotatedSurfaceExcluder* excluder_ = nullptr;
    SurfaceVerifier* verifier_ = nullptr;
};

class SimpleSurfaceMatcher : public AbstractSurfaceMatcherBase
{
public:
    void setComponents(FastRotatedSurfaceExcluder* excluder, RotatedSurfaceMatcher* rotated, SurfaceVerifier* verifier)
    {
        excluder_ = excluder;
        rotated_ = rotated;
        verifier_ = verifier;
    }
    bool match(const cv::Mat& image, analysis::PageMatchResult* result) override;
    // (surface number, direction) pairs to try, in order.
    virtual void listSurfaceDirections(std::vector<cv::Point>& pairs) = 0;

    // The best of the candidates: the first conclusive one, else the most
    // passed areas, then the most inliers; empty (with a log line) when there
    // are none.
    static analysis::MatchInfoPtr chooseBest(std::vector<analysis::MatchInfoPtr>& candidates);

protected:
    ~SimpleSurfaceMatcher() = default;

private:
    void matchAllPairs(const std::vector<cv::Point>& pairs, const cv::Mat& image,
                       std::vector<analysis::MatchInfoPtr>& candidates);
    void matchSurfaceDirection(const cv::Mat& image, int direction, int surfaceNum,
                               analysis::RotatedImage2TempalteSurfaceMatchInfo& info);

    FastRotatedSurfaceExcluder* excluder_ = nullptr;
    RotatedSurfaceMatcher* rotated_ = nullptr;
    SurfaceVerifier* verifier_ = nullptr;
};

class SpecifySurfaceNumSurfaceMatcher final : public SimpleSurfaceMatcher
{
public:
    explicit SpecifySurfaceNumSurfaceMatcher(int surfaceNum)
        : surfaceNum_(surfaceNum)
    {
    }
    void listSurfaceDirections(std::vector<cv::Point>& pairs) override;

private:
    int surfaceNum_;
};

class ManualMatchSurfaceMatcher final : public AbstractSurfaceMatcherBase
{
public:
    // Pairs of (template point, image point).
    ManualMatchSurfaceMatcher(int surfaceNum, std::vector<std::pair<cv::Point2f, cv::Point2f>> pairs)
        : surfaceNum_(surfaceNum)
        , pairs_(std::move(pairs))
    {
    }
    bool match(const cv::Mat& image, analysis::PageMatchResult* result) override;

private:
    int surfaceNum_;
    std::vector<std::pair<cv::Point2f, cv::Point2f>> pairs_;
};

// Refits an accepted match's affine transform by least squares over the
// pairs its robust fit kept (the robust fit is the exact transform of its best
// three pairs, so it carries their placement error to the page corners), then
// once more over the pairs within 3 pixels of the first refit. Keeps the fit
// as it was when fewer than 6 pairs take part, when the refit moves a page
// corner more than 3 mm from the accepted fit or when it is distorted. Updates
// the match and the result. Called only on a match already verified and
// checked for distortion.
void refineAcceptedMatch(analysis::PageMatchResult& result);

// Whether three of the points lie on one line (within a pixel).
bool hasCollinearTriple(const std::vector<cv::Point2f>& points);

} // namespace marlet
