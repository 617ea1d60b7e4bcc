#pragma once

// An engine context over synthetic template pages, with the page-matching
// providers installed, for the page-matching tests.

#include "EngineContext.h"
#include "schema/SchemaRecords.h"

#include "cards/TemplatePages.h"

#include <memory>
#include <string>
#include <vector>

namespace marlet::test {

// A template page record carrying the image as PNG bytes; the record's size
// is the image's.
schema::SchemaPage schemaPageFromImage(const cv::Mat& image, float dpi, int surfaceNum, int position);

struct MatchingEngine
{
    schema::SchemaPages pages;
    std::unique_ptr<EngineContext> context = std::make_unique<EngineContext>();
};

// pages must not change afterwards (the context points at them).
std::unique_ptr<MatchingEngine> makeMatchingEngine(schema::SchemaPages pages);
std::unique_ptr<MatchingEngine> makeMatchingEngine(const std::vector<tallmark::test::TemplatePage>& pages);

// Collects the debugger-output lines written while it lives.
class DebugLines
{
public:
    DebugLines();
    ~DebugLines();
    bool contains(const std::string& text) const;
    std::vector<std::string> lines() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace marlet::test
