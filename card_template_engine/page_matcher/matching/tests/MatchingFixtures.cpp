/*
 * Builds the engine context that the page-matching tests run on, and captures debug output. Images
 * become schema records with PNG bytes, the records move into a MatchingEngine, and its context is
 * pointed at them before the providers are installed. DebugLines swaps in its own sink and
 * restores the earlier one when destroyed, so overlapping instances must end in reverse order.
 */
#include "MatchingFixtures.h"

#include "page_matcher/matching/TemplateMatchInfo.h"

#include "os/DebugOutput.h"

#include <mutex>

namespace marlet::test {

schema::SchemaPage schemaPageFromImage(const cv::Mat& image, float dpi, int surfaceNum, int position)
{
    schema::SchemaPage page;
    page.index = position;
    page.width = image.cols;
    page.height = image.rows;
    page.dpi = dpi;
    page.surface_num = surfaceNum;
    page.page_image = std::make_shared<schema::SchemaLocateImage>();
    page.page_image->image_data = tallmark::test::encodePng(image);
    return page;
}

std::unique_ptr<MatchingEngine> makeMatchingEngine(schema::SchemaPages pages)
{
    auto engine = std::make_unique<MatchingEngine>();
    engine->pages = std::move(pages);
    // The address is taken after the move, inside the heap-allocated engine, so it stays valid
    // when the returned unique_ptr changes hands.
    engine->context->schemaPages = &engine->pages;
    installTemplateMatchInfoProviders(*engine->context);
    return engine;
}

std::unique_ptr<MatchingEngine> makeMatchingEngine(const std::vector<tallmark::test::TemplatePage>& pages)
{
    schema::SchemaPages records;
    for (const auto& p : pages)
        records.push_back(schemaPageFromImage(p.image, p.dpi, p.pageNumber, static_cast<int>(records.size())));
    return makeMatchingEngine(std::move(records));
}

struct DebugLines::State
{
    std::mutex mutex;
    std::vector<std::string> lines;
    platform::DebugOutputSink previous;
};

DebugLines::DebugLines()
    : state_(std::make_shared<State>())
{
    auto state = state_;
    // The sink holds its own reference to the state and so never depends on the DebugLines object
    // itself.
    state_->previous = platform::setDebugOutputSink([state](std::string_view text) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->lines.emplace_back(text);
    });
}

DebugLines::~DebugLines()
{
    platform::setDebugOutputSink(state_->previous);
}

bool DebugLines::contains(const std::string& text) const
{
    for (const auto& line : lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> DebugLines::lines() const
{
    // Returns a copy made under the lock, so contains() searches a snapshot while other threads
    // may still write.
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lines;
}

} // namespace marlet::test
