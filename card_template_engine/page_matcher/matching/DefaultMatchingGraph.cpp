/*
 * Builds and wires the matching components for one engine call and hands them out through the
 * MatchingGraph interface. The constructor works from the bottom up: feature workers, rotated
 * matchers, one-surface matchers, unit matchers, then the locate-first matcher and the top matcher
 * around it. Components refer to each other by raw pointer, while the graph's shared pointers keep
 * them alive. Matchers for a manual match or a given surface are made on request and use the same
 * parser context.
 */
#include "page_matcher/ParserContext.h"
#include "page_matcher/matching/BlankPaperDecider.h"
#include "page_matcher/matching/LineCrossMatching.h"
#include "page_matcher/matching/LocatePointDetectMatchWorker.h"
#include "page_matcher/matching/ORBFeatureSurfaceMatcher.h"
#include "page_matcher/matching/SurfaceMatcher.h"
#include "page_matcher/matching/SurfaceMatcherChain.h"
#include "page_matcher/matching/SurfaceVerifiers.h"

namespace marlet {
namespace {

// The matching components of one engine call. Feature workers are shared by
// both rotated matchers (each detects on the scan once); rotated matcher A
// weighs locate points 4 and ORB features 1, rotated matcher B locate points 1
// and line crossings 1. One excluder and one verifier serve everything.
class DefaultMatchingGraph final : public MatchingGraph
{
public:
    // Each component gets its context and its parts before it is handed to the next one. Workers,
    // rotated matchers and the verifier take the engine context; the excluder and the matchers
    // above take the parser context.
    DefaultMatchingGraph(EngineContext* engine, ParserContext* parser)
        : parser_(parser)
    {
        locate_ = std::make_shared<LocatePointDetectMatchWorker>();
        lineCross_ = std::make_shared<LineCrossDetectMatchWorker>();
        orb_ = std::make_shared<ORBFeatureSurfaceMatcher>();
        locate_->setContext(engine);
        lineCross_->setContext(engine);
        orb_->setContext(engine);

        rotatedA_ = std::make_shared<MultiTypeFeatureRotatedSurfaceMatcher>();
        rotatedA_->setContext(engine);
        rotatedA_->addWorker(4, locate_);
        rotatedA_->addWorker(1, orb_);
        rotatedB_ = std::make_shared<MultiTypeFeatureRotatedSurfaceMatcher>();
        rotatedB_->setContext(engine);
        rotatedB_->addWorker(1, locate_);
        rotatedB_->addWorker(1, lineCross_);

        excluder_ = std::make_shared<BaseInfoFastRotatedSurfaceExcluder>();
        excluder_->setContext(parser);
        verifier_ = std::make_shared<ComplexVerifyAreaSurfaceVerifier>();
        verifier_->setContext(engine);

        oneSurfaceA_ = std::make_shared<FastOneSurfaceMatcher>();
        oneSurfaceA_->setContext(parser);
        // Branches A and B differ only in their rotated matcher; they share the excluder and the
        // verifier, so any state kept in those is common to both.
        oneSurfaceA_->setComponents(rotatedA_.get(), excluder_.get(), verifier_.get());
        oneSurfaceB_ = std::make_shared<FastOneSurfaceMatcher>();
        oneSurfaceB_->setContext(parser);
        oneSurfaceB_->setComponents(rotatedB_.get(), excluder_.get(), verifier_.get());

        unitA_ = std::make_shared<MatchSurfaceUnitSurfaceMatcher>();
        unitA_->setContext(parser);
        unitA_->setOneSurfaceMatcher(oneSurfaceA_.get());
        unitB_ = std::make_shared<MatchSurfaceUnitSurfaceMatcher>();
        unitB_->setContext(parser);
        unitB_->setOneSurfaceMatcher(oneSurfaceB_.get());

        locateFirst_ = std::make_shared<LocateBlockFirstSurfaceMatcher>();
        locateFirst_->setContext(parser);
        // The order of the arguments matters: the B branch, with line crossings, goes first and
        // the A branch, with ORB features, second.
        locateFirst_->setMatchers(unitB_.get(), unitA_.get());
        locateFirst_->setTrialVerifier(verifier_.get());

        top_ = std::make_shared<HistoryUpdateSurfaceMatcher>();
        top_->setContext(parser);
        // The outermost layer, and the one topMatcher() returns.
        top_->setInner(locateFirst_.get());

        blank_ = std::make_shared<BlankPaperDecider>();
        blank_->setContext(parser);
    }

    SurfaceMatcher& topMatcher() override { return *top_; }

    // Needs no feature workers: the matcher gets the point pairs themselves and the parser
    // context.
    std::shared_ptr<SurfaceMatcher> makeManualMatcher(int surfaceNum, std::vector<ManualPointPair> pairs) override
    {
        std::vector<std::pair<cv::Point2f, cv::Point2f>> points;
        // The template point goes first and the image point second; swapping them would reverse
        // the direction of the mapping.
        for (const auto& p : pairs)
            points.emplace_back(cv::Point2f(p.templateX, p.templateY), cv::Point2f(p.imageX, p.imageY));
        auto matcher = std::make_shared<ManualMatchSurfaceMatcher>(surfaceNum, std::move(points));
        matcher->setContext(parser_);
        return matcher;
    }

    // The new matcher receives raw pointers to the graph's excluder, rotated matcher A and
    // verifier, so use it only while this graph is alive. The excluder comes first here, unlike in
    // the one-surface matchers.
    std::shared_ptr<SurfaceMatcher> makeSurfaceMatcher(int surfaceNum) override
    {
        auto matcher = std::make_shared<SpecifySurfaceNumSurfaceMatcher>(surfaceNum);
        matcher->setContext(parser_);
        matcher->setComponents(excluder_.get(), rotatedA_.get(), verifier_.get());
        return matcher;
    }

    bool decideBlank(const cv::Mat& image) override { return blank_->decide(image); }

private:
    // Not owned; it must outlive the graph because matchers made later receive it too.
    ParserContext* parser_;
    // These members are the owners behind the raw pointers passed in the constructor; dropping one
    // would leave its users dangling.
    std::shared_ptr<LocatePointDetectMatchWorker> locate_;
    std::shared_ptr<LineCrossDetectMatchWorker> lineCross_;
    std::shared_ptr<ORBFeatureSurfaceMatcher> orb_;
    std::shared_ptr<MultiTypeFeatureRotatedSurfaceMatcher> rotatedA_;
    std::shared_ptr<MultiTypeFeatureRotatedSurfaceMatcher> rotatedB_;
    std::shared_ptr<BaseInfoFastRotatedSurfaceExcluder> excluder_;
    std::shared_ptr<ComplexVerifyAreaSurfaceVerifier> verifier_;
    std::shared_ptr<FastOneSurfaceMatcher> oneSurfaceA_;
    std::shared_ptr<FastOneSurfaceMatcher> oneSurfaceB_;
    std::shared_ptr<MatchSurfaceUnitSurfaceMatcher> unitA_;
    std::shared_ptr<MatchSurfaceUnitSurfaceMatcher> unitB_;
    std::shared_ptr<LocateBlockFirstSurfaceMatcher> locateFirst_;
    std::shared_ptr<HistoryUpdateSurfaceMatcher> top_;
    std::shared_ptr<BlankPaperDecider> blank_;
};

// Holds no state, so a single const instance can build any number of graphs.
class DefaultMatchingGraphFactory final : public MatchingGraphFactory
{
public:
    std::unique_ptr<MatchingGraph> build(EngineContext* engine, ParserContext* parser) const override
    {
        // A new graph for every call, so components are not shared between graphs.
        return std::make_unique<DefaultMatchingGraph>(engine, parser);
    }
};

} // namespace

std::shared_ptr<const MatchingGraphFactory> defaultMatchingGraphFactory()
{
    // Created on the first call and shared by all callers; initialization of a local static is
    // thread-safe.
    static const auto factory = std::make_shared<const DefaultMatchingGraphFactory>();
    return factory;
}

} // namespace marlet
