/*
 * Supplies page matches from a table of known transforms instead of computing them. A test
 * registers an image with its truth through add, the installed factory builds a graph, and the
 * graph's matchers turn the truth they look up into an ordinary page match result. One mutex
 * guards the table, so several threads may parse at once. The table stores pixel addresses and
 * holds no reference to the images, so an image must be registered before it is parsed and kept
 * alive while its entry is in use.
 */
#include "KnownTransformMatching.h"

#include "ParseEngineAccess.h"
#include "page_matcher/ParserContext.h"

namespace marlet::test {
namespace {

class KnownMatcher final : public SurfaceMatcher
{
public:
    KnownMatcher(const KnownTransformMatching* owner, EngineContext* engine, int onlySurface)
        : owner_(owner)
        , engine_(engine)
        , onlySurface_(onlySurface)
    {
    }

    bool match(const cv::Mat& image, analysis::PageMatchResult* result) override
    {
        KnownMatch truth;
        if (owner_ == nullptr || !owner_->lookup(image, &truth))
            return false;
        // lookup has already copied the truth out and released the mutex, so a callback that
        // throws here leaves the table usable for other threads.
        if (truth.raise)
            truth.raise();
        // With 0 any surface is accepted. A positive number refuses a truth for another surface: a
        // request for 1 fails on an image known as 2.
        if (onlySurface_ > 0 && truth.surfaceNum != onlySurface_)
            return false;
        const schema::SchemaPage* page = nullptr;
        // There is no break, so of two pages with the same surface number the later one wins. The
        // pointer kept is valid only as long as the engine's page vector.
        for (const schema::SchemaPage& p : *engine_->schemaPages)
            if (p.surface_num == truth.surfaceNum)
                page = &p;
        if (page == nullptr)
            return false;
        auto info = std::make_shared<analysis::RotatedImage2TempalteSurfaceMatchInfo>();
        info->matched = true;
        info->direction = truth.direction;
        info->surfaceNum = truth.surfaceNum;
        info->page = page;
        info->templateToImage = cv::Mat(truth.templateToImage).clone();
        info->imageToTemplate = cv::Mat(truth.templateToImage.inv()).clone();
        analysis::fillPageMatchResult({info}, result, info);
        return true;
    }

private:
    const KnownTransformMatching* owner_;
    EngineContext* engine_;
    int onlySurface_;
};

class KnownGraph final : public MatchingGraph
{
public:
    KnownGraph(const KnownTransformMatching* owner, EngineContext* engine, ParserContext* parser)
        : owner_(owner)
        , engine_(engine)
        , parser_(parser)
        , top_(owner, engine, 0)
    {
    }

    SurfaceMatcher& topMatcher() override { return top_; }

    std::shared_ptr<SurfaceMatcher> makeManualMatcher(int surfaceNum, std::vector<ManualPointPair> pairs) override
    {
        // Only the number of pairs counts; their coordinates are ignored. With 2 or 5 pairs the
        // matcher gets a null owner, which makes match return false.
        if (pairs.size() != 3 && pairs.size() != 4)
            return std::make_shared<KnownMatcher>(nullptr, engine_, -1);
        return std::make_shared<KnownMatcher>(owner_, engine_, surfaceNum);
    }

    std::shared_ptr<SurfaceMatcher> makeSurfaceMatcher(int surfaceNum) override
    {
        return std::make_shared<KnownMatcher>(owner_, engine_, surfaceNum);
    }

    bool decideBlank(const cv::Mat& image) override
    {
        // The answer is kept in the parser, so later calls on the same parser return it without
        // looking at their image.
        if (!parser_->blankDecided) {
            cv::Scalar mean, stddev;
            cv::meanStdDev(image, mean, stddev);
            parser_->isBlank = stddev[0] < 12.0;
            parser_->blankDecided = true;
        }
        return parser_->isBlank;
    }

private:
    const KnownTransformMatching* owner_;
    EngineContext* engine_;
    ParserContext* parser_;
    KnownMatcher top_;
};

} // namespace

void KnownTransformMatching::add(const cv::Mat& image, KnownMatch truth)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Adding the same buffer again replaces its earlier truth.
    truths_[image.data] = std::move(truth);
}

bool KnownTransformMatching::lookup(const cv::Mat& image, KnownMatch* out) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = truths_.find(image.data);
    if (it == truths_.end())
        return false;
    *out = it->second;
    return true;
}

std::unique_ptr<MatchingGraph> KnownTransformMatching::build(EngineContext* engine, ParserContext* parser) const
{
    return std::make_unique<KnownGraph>(this, engine, parser);
}

std::shared_ptr<KnownTransformMatching> installKnownMatching(ParseEngine& engine)
{
    auto factory = std::make_shared<KnownTransformMatching>();
    ParseEngineAccess::context(engine)->matchingFactory = factory;
    return factory;
}

schema::SchemaPage makeSchemaPage(const tallmark::test::CardLayout& layout, int surfaceNum, int index,
                                  const std::vector<RegionSpec>& regions)
{
    schema::SchemaPage page;
    page.id = 10001;
    page.name = "第" + std::to_string(surfaceNum) + "面";
    page.index = index;
    page.width = layout.width;
    page.height = layout.height;
    page.dpi = layout.dpi;
    page.surface_num = surfaceNum;
    // The page takes 10001 and its regions follow in the given order, so three regions get 10002
    // to 10004.
    int id = 10002;
    for (const RegionSpec& spec : regions) {
        std::shared_ptr<schema::SchemaObject> e;
        if (spec.type == schema::kTypeBarcodeExamNumber)
            e = std::make_shared<schema::SchemaBarcodeExamNumber>();
        else
            e = std::make_shared<schema::SchemaObject>();
        e->id = id++;
        e->type = spec.type;
        e->name = spec.name;
        e->x = spec.rect.x;
        e->y = spec.rect.y;
        e->width = spec.rect.width;
        e->height = spec.rect.height;
        e->center_x = e->x + e->width / 2;
        e->center_y = e->y + e->height / 2;
        page.elements.push_back(e);
    }
    return page;
}

} // namespace marlet::test
