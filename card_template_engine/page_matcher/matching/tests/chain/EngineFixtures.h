#pragma once

// Engines over generated template pages for the end-to-end page-matching
// tests, with the matcher chain of the engine wrapped so a test can see the
// mapping the last call on its thread accepted.

#include "ParseEngine.h"
#include "ParseEngineAccess.h"
#include "schema/SchemaRecords.h"

#include "cards/TemplatePages.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace marlet::test {

// The last accepted match of the calling thread.
struct RecordedMatch
{
    bool matched = false;
    int surfaceNum = 0;
    int direction = 0;
    cv::Matx33d templateToImage = cv::Matx33d::zeros();
    int inliers = 0;
    int pairs = 0;
    int passed = 0;
    int tested = 0;
    bool conclusive = false;
    std::string candidates; // surface/direction: passed of tested, inliers, per candidate
};
RecordedMatch lastMatch();
void clearLastMatch();

struct TemplateEngine
{
    std::vector<tallmark::test::TemplatePage> pages;
    std::shared_ptr<const schema::SchemaPages> schema;
    std::unique_ptr<ParseEngine> engine;
};

// An engine over pages 1..pageCount of a generated template, with the
// recording matcher chain.
std::unique_ptr<TemplateEngine> makeTemplateEngine(int pageCount, float dpi = 150.0f);
std::unique_ptr<TemplateEngine> makeTemplateEngine(std::vector<tallmark::test::TemplatePage> pages);
// Wraps the engine's matcher chain so lastMatch() reports its matches.
void recordMatches(ParseEngine& engine);

} // namespace marlet::test
