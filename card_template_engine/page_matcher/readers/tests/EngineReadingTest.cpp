// The reference card read through the engine's public calls, with page
// matching replaced by a matcher that knows each scan's transform.

#include "CardSchema.h"
#include "KnownTransformMatching.h"

#include "ParseEngine.h"
#include "ParseParams.h"

#include <gtest/gtest.h>

namespace {

using namespace marlet;
using namespace tallmark::test;

// Renders a card, distorts it into a synthetic scan and reads it back through ParseEngine::parse.
// The matcher put in by installKnownMatching answers with the transform registered for a scan, so
// each scan has to be added to it before parse runs, and the schema page must come from the same
// card that was drawn.
TEST(EngineReading, ReferenceCardThroughParse)
{
    ReferenceCardOptions options;
    // Index 4 is the fifth digit column. Left without a digit it must come back as '!' in its own
    // place, "2024!00137", so that the later digits do not move up.
    options.examColumns[4] = "";
    const OtherLayoutCard card = referenceCard(options);
    std::vector<cv::Rect> symbols;
    const cv::Mat page = renderOtherLayoutCard(card, &symbols);
    const test::CardTemplate t = test::makeCardTemplate(card, symbols);

    ParseEngine engine;
    auto matching = test::installKnownMatching(engine);
    engine.setSchema(std::make_shared<const std::vector<schema::SchemaPage>>(std::vector<schema::SchemaPage>{t.page}));

    ScanDistortion d;
    d.angleDeg = 0.6;
    d.scale = 1.01;
    d.shift = {-10, 14};
    // The same direction goes into KnownMatch below and has to come back as image_orientation.
    d.direction = 4;
    d.noiseSigma = 3.0;
    d.jpegQuality = 80;
    const ScannedPage scan = scanCard(page, d);
    matching->add(scan.image, test::KnownMatch{1, scan.templateToScan, 4, {}});
    auto param = std::make_shared<ParseParam>();
    param->image = scan.image;
    std::shared_ptr<const result::PageResult> out;
    ASSERT_TRUE(engine.parse(param, &out));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->parse_success);
    EXPECT_EQ(out->match_surface_num, 1);
    EXPECT_EQ(out->image_orientation, 4);
    test::expectCardRead(t, *out, "engine");
    for (const auto& [id, grid] : t.grids) {
        const auto* r = test::onlyResult<result::SchemaGridScoreResult>(*out, id);
        ASSERT_NE(r, nullptr);
        // Compared as text, so the six decimals are part of what is checked.
        EXPECT_EQ(r->score, "3.000000");
    }
    for (const auto& [id, mark] : t.marks) {
        if (mark->kind == MarkElementKind::ExamNumber) {
            EXPECT_EQ(test::onlyResult<result::OmrExamNumberResult>(*out, id)->result, "2024!00137");
        }
    }
}

TEST(EngineReading, AreaOverThePageEdgeNoLongerFailsThePage)
{
    OtherLayoutCard card;
    card.layout.width = 800;
    card.layout.height = 600;
    // Runs from x 650 to 850 on a page 800 wide, 50 pixels past the right edge.
    card.areas.push_back({AreaKind::HandwriteScore, "得分", {650, 500, 200, 80}, 1, true});
    // Starts 8 pixels left of the page, so the region has a negative origin.
    card.areas.push_back({AreaKind::Subjective, "主观题", {-8, 100, 300, 200}, 1, true});
    // A box well inside the page, to show that the other elements are still read.
    card.marks.push_back(absentBox("缺考", {100, 450}, 1.0f, Mark::Clean));
    const cv::Mat page = renderOtherLayoutCard(card);
    const test::CardTemplate t = test::makeCardTemplate(card, {});
    ParseEngine engine;
    auto matching = test::installKnownMatching(engine);
    engine.setSchema(std::make_shared<const std::vector<schema::SchemaPage>>(std::vector<schema::SchemaPage>{t.page}));
    const ScannedPage scan = scanCard(page, ScanDistortion{});
    matching->add(scan.image, test::KnownMatch{1, scan.templateToScan, 1, {}});
    auto param = std::make_shared<ParseParam>();
    param->image = scan.image;
    std::shared_ptr<const result::PageResult> out;
    ASSERT_TRUE(engine.parse(param, &out));
    EXPECT_TRUE(out->parse_success);
    test::expectCardRead(t, *out, "edge");
}

} // namespace
