/*
 * Wraps an engine's matcher chain in forwarding decorators that copy each match outcome into a
 * thread-local record, and builds engines over template pages with that wrapping installed. The
 * factory set in the engine's context wraps the default graph, the graph wraps the matchers it
 * hands out, and these write the record once the inner call returns. The record belongs to the
 * thread, so lastMatch() must be read on the thread that ran the match, before its next one.
 */
#include "EngineFixtures.h"

#include "MatchingFixtures.h"
#include "page_matcher/matching/SurfaceMatcher.h"

namespace marlet::test {
namespace {

thread_local RecordedMatch tlsLast;

void record(bool ok, const analysis::PageMatchResult& result)
{
    // Starting afresh lets a refused match wipe an earlier accepted one, and gives the candidates
    // text below an empty string to append to.
    tlsLast = RecordedMatch();
    if (!ok || result.page == nullptr)
        return;
    tlsLast.matched = true;
    tlsLast.surfaceNum = result.page->surface_num;
    tlsLast.direction = result.direction;
    // Surface 2, direction 4 with 5 of 6 areas passed and 30 inliers becomes "2/4:5of6,30",
    // followed by "x" if not matched and "!" if conclusive.
    for (const auto& c : result.candidates)
        tlsLast.candidates += std::to_string(c->surfaceNum) + "/" + std::to_string(c->direction) + ":"
                              + std::to_string(c->passedCount) + "of" + std::to_string(c->testedCount) + ","
                              + std::to_string(c->inlierCount) + (c->matched ? "" : "x")
                              + (c->conclusive ? "!" : "") + " ";
    // Without match details the counts stay zero although matched is already true.
    if (result.match) {
        tlsLast.inliers = result.match->inlierCount;
        tlsLast.pairs = static_cast<int>(result.match->matches.size());
        tlsLast.passed = result.match->passedCount;
        tlsLast.tested = result.match->testedCount;
        tlsLast.conclusive = result.match->conclusive;
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            tlsLast.templateToImage(r, c) = result.templateToImage[r][c];
}

class RecordingMatcher final : public SurfaceMatcher
{
public:
    // Takes either a matcher to own, or null plus a matcher owned elsewhere. inner_ reads the
    // member because the parameter has been moved from by then, so owned_ must stay declared
    // before inner_.
    explicit RecordingMatcher(std::shared_ptr<SurfaceMatcher> owned, SurfaceMatcher* inner = nullptr)
        : owned_(std::move(owned))
        , inner_(inner != nullptr ? inner : owned_.get())
    {
    }
    bool match(const cv::Mat& image, analysis::PageMatchResult* result) override
    {
        const bool ok = inner_->match(image, result);
        record(ok, *result);
        return ok;
    }

private:
    std::shared_ptr<SurfaceMatcher> owned_;
    SurfaceMatcher* inner_;
};

class RecordingGraph final : public MatchingGraph
{
public:
    explicit RecordingGraph(std::unique_ptr<MatchingGraph> inner)
        : inner_(std::move(inner))
        , top_(nullptr, &inner_->topMatcher())
    {
    }
    SurfaceMatcher& topMatcher() override { return top_; }
    std::shared_ptr<SurfaceMatcher> makeManualMatcher(int surfaceNum, std::vector<ManualPointPair> pairs) override
    {
        return std::make_shared<RecordingMatcher>(inner_->makeManualMatcher(surfaceNum, std::move(pairs)));
    }
    std::shared_ptr<SurfaceMatcher> makeSurfaceMatcher(int surfaceNum) override
    {
        return std::make_shared<RecordingMatcher>(inner_->makeSurfaceMatcher(surfaceNum));
    }
    bool decideBlank(const cv::Mat& image) override { return inner_->decideBlank(image); }

private:
    std::unique_ptr<MatchingGraph> inner_;
    // Points into the graph held by inner_, so it has to be declared after it: constructed later,
    // destroyed first.
    RecordingMatcher top_;
};

class RecordingFactory final : public MatchingGraphFactory
{
public:
    std::unique_ptr<MatchingGraph> build(EngineContext* engine, ParserContext* parser) const override
    {
        // A graph whose matchers never run then leaves no match from before its build in this
        // thread's record.
        clearLastMatch();
        return std::make_unique<RecordingGraph>(defaultMatchingGraphFactory()->build(engine, parser));
    }
};

} // namespace

RecordedMatch lastMatch()
{
    return tlsLast;
}

void clearLastMatch()
{
    tlsLast = RecordedMatch();
}

void recordMatches(ParseEngine& engine)
{
    ParseEngineAccess::context(engine)->matchingFactory = std::make_shared<const RecordingFactory>();
}

std::unique_ptr<TemplateEngine> makeTemplateEngine(std::vector<tallmark::test::TemplatePage> pages)
{
    auto t = std::make_unique<TemplateEngine>();
    t->pages = std::move(pages);
    auto schema = std::make_shared<schema::SchemaPages>();
    for (const auto& p : t->pages)
        schema->push_back(schemaPageFromImage(p.image, p.dpi, p.pageNumber, static_cast<int>(schema->size())));
    t->schema = schema;
    t->engine = std::make_unique<ParseEngine>();
    t->engine->setSchema(t->schema);
    recordMatches(*t->engine);
    return t;
}

std::unique_ptr<TemplateEngine> makeTemplateEngine(int pageCount, float dpi)
{
    tallmark::test::TemplatePageOptions options;
    options.dpi = dpi;
    return makeTemplateEngine(tallmark::test::makeTemplatePages(pageCount, options));
}

} // namespace marlet::test
