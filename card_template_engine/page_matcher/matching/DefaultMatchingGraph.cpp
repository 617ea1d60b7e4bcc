#include "page_matcher/ParserContext.h"
#include "page_matcher/matching/SurfaceMatcher.h"

namespace marlet {
namespace {

// Page matching (locate blocks, ORB features and line crosses fitted by the
// affine estimator and confirmed by verify areas) builds its chain here. Until
// it does, no scan matches a template page and the blank-page test answers
// "not blank".
class UnavailableMatcher final : public SurfaceMatcher
{
public:
    bool match(const cv::Mat&, analysis::PageMatchResult*) override { return false; }
};

class DefaultMatchingGraph final : public MatchingGraph
{
public:
    explicit DefaultMatchingGraph(ParserContext* parser)
        : parser_(parser)
    {
    }

    SurfaceMatcher& topMatcher() override { return top_; }

    std::shared_ptr<SurfaceMatcher> makeManualMatcher(int, std::vector<ManualPointPair>) override
    {
        return std::make_shared<UnavailableMatcher>();
    }

    std::shared_ptr<SurfaceMatcher> makeSurfaceMatcher(int) override
    {
        return std::make_shared<UnavailableMatcher>();
    }

    bool decideBlank(const cv::Mat&) override
    {
        if (!parser_->blankDecided) {
            parser_->isBlank = false;
            parser_->blankDecided = true;
        }
        return parser_->isBlank;
    }

private:
    ParserContext* parser_;
    UnavailableMatcher top_;
};

class DefaultMatchingGraphFactory final : public MatchingGraphFactory
{
public:
    std::unique_ptr<MatchingGraph> build(EngineContext*, ParserContext* parser) const override
    {
        return std::make_unique<DefaultMatchingGraph>(parser);
    }
};

} // namespace

std::shared_ptr<const MatchingGraphFactory> defaultMatchingGraphFactory()
{
    static const auto factory = std::make_shared<const DefaultMatchingGraphFactory>();
    return factory;
}

} // namespace marlet
