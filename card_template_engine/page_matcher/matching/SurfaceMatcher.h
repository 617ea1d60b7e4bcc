#pragma once

// The seam between the engine and page matching. Each engine call builds one
// MatchingGraph from the engine's factory: the top matcher for parse, the
// per-call matchers of the two re-parse calls, and the blank-page test used
// when no template page matched. The engine sees only these interfaces, so
// the matcher chain can change without touching the parser.

#include "page_matcher/matching/PageMatchResult.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace marlet {

struct EngineContext;
class ParserContext;

class SurfaceMatcher
{
public:
    // True when a template page was matched; the result is then filled
    // through analysis::fillPageMatchResult.
    virtual bool match(const cv::Mat& image, analysis::PageMatchResult* result) = 0;

protected:
    ~SurfaceMatcher() = default;
};

// A point pair placed by the user: template point -> scanned-image point.
struct ManualPointPair
{
    float templateX = 0;
    float templateY = 0;
    float imageX = 0;
    float imageY = 0;
};

class MatchingGraph
{
public:
    virtual ~MatchingGraph() = default;

    // The matcher of parse (surfaces and directions tried in order, the
    // preferred ones first).
    virtual SurfaceMatcher& topMatcher() = 0;
    // Manual re-parse: the page mapped from the user's pairs onto the page
    // of surfaceNum (3 pairs affine, 4 perspective; other counts fail).
    virtual std::shared_ptr<SurfaceMatcher> makeManualMatcher(int surfaceNum,
                                                              std::vector<ManualPointPair> pairs) = 0;
    // Automatic re-parse against the page of surfaceNum only.
    virtual std::shared_ptr<SurfaceMatcher> makeSurfaceMatcher(int surfaceNum) = 0;
    // The blank-page test, decided once per call and kept in the parser context.
    virtual bool decideBlank(const cv::Mat& image) = 0;
};

class MatchingGraphFactory
{
public:
    virtual ~MatchingGraphFactory() = default;
    virtual std::unique_ptr<MatchingGraph> build(EngineContext* engine, ParserContext* parser) const = 0;
};

// The factory a new engine starts with.
std::shared_ptr<const MatchingGraphFactory> defaultMatchingGraphFactory();

} // namespace marlet
