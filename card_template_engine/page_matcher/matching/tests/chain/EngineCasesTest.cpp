#include "EngineFixtures.h"
#include "MatchingFixtures.h"

#include "CardSchema.h"

#include "cards/OtherLayoutCard.h"
#include "cards/SyntheticCard.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <thread>

namespace marlet::test {
namespace {

using tallmark::test::TemplateScanOptions;

std::shared_ptr<const result::PageResult> parse(ParseEngine& engine, const cv::Mat& image, int surface = 0,
                                                int direction = 0, bool* ok = nullptr)
{
    auto param = std::make_shared<ParseParam>();
    param->image = image;
    param->preferred_surface = surface;
    param->preferred_direction = direction;
    std::shared_ptr<const result::PageResult> out;
    const bool done = engine.parse(param, &out);
    if (ok != nullptr)
        *ok = done;
    return out;
}

tallmark::test::TemplateScan mildScan(const tallmark::test::TemplatePage& page, int direction, float dpi = 200.0f)
{
    TemplateScanOptions o;
    o.scanDpi = dpi;
    o.direction = direction;
    o.angleDeg = 0.5;
    o.scale = 1.01;
    o.shiftMm = {1.5, -2.0};
    o.noiseSigma = 3.0;
    o.jpegQuality = 75;
    return tallmark::test::scanTemplatePage(page, o);
}

class EngineCases : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { engine_ = makeTemplateEngine(2).release(); }
    static void TearDownTestSuite()
    {
        delete engine_;
        engine_ = nullptr;
    }
    static TemplateEngine* engine_;
};
TemplateEngine* EngineCases::engine_ = nullptr;

TEST_F(EngineCases, BlankPageIsReportedBlank)
{
    cv::Mat blank(2339, 1654, CV_8U, cv::Scalar(235));
    cv::Mat noise(blank.size(), CV_8U);
    cv::randu(noise, 0, 20);
    blank += noise;
    bool ok = true;
    const auto out = parse(*engine_->engine, blank, 0, 0, &ok);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->blank);
    EXPECT_FALSE(out->parse_success);
}

TEST_F(EngineCases, PageOfAnotherCardIsNotMatched)
{
    // A card of another layout altogether (the reference card of the reader
    // tests) against the generated template.
    const tallmark::test::OtherLayoutCard card = tallmark::test::referenceCard({});
    const cv::Mat page = tallmark::test::renderOtherLayoutCard(card);
    const DebugLines lines;
    bool ok = true;
    const auto out = parse(*engine_->engine, page, 0, 0, &ok);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->parse_success);
    EXPECT_FALSE(out->blank);
    EXPECT_TRUE(lines.contains("试卷匹配成功数量为零"));
}

TEST_F(EngineCases, HintsPointingElsewhereStillFindThePage)
{
    const auto scan = mildScan(engine_->pages[1], 4);
    const auto out = parse(*engine_->engine, scan.image, 1, 2);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->parse_success);
    EXPECT_EQ(out->match_surface_num, 2);
    EXPECT_EQ(lastMatch().direction, 4);
    // A hint naming no page of the template is left aside.
    const auto hinted = parse(*engine_->engine, scan.image, 9, 4);
    ASSERT_TRUE(hinted);
    EXPECT_EQ(hinted->match_surface_num, 2);
}

TEST_F(EngineCases, ReparseWithAGivenSurface)
{
    const auto scan = mildScan(engine_->pages[1], 8);
    struct Case
    {
        int surface;
        bool matched;
    };
    for (const Case& k : {Case{2, true}, Case{7, false}}) {
        auto param = std::make_shared<ReParseAutoParam>();
        param->image = scan.image;
        param->surface_num = k.surface;
        std::shared_ptr<const result::PageResult> out;
        const DebugLines lines;
        EXPECT_EQ(engine_->engine->reparse(param, &out), k.matched) << k.surface;
        ASSERT_TRUE(out);
        const RecordedMatch m = lastMatch();
        if (k.matched) {
            EXPECT_EQ(out->match_surface_num, 2);
            EXPECT_EQ(m.direction, 8);
            EXPECT_LE(tallmark::test::cornerError(m.templateToImage, scan.templateToImage,
                                                  engine_->pages[1].image.size()),
                      3.0);
        } else {
            EXPECT_FALSE(m.matched);
            EXPECT_TRUE(lines.contains("试卷匹配成功数量为零"));
        }
    }
}

// Manual re-parse from 3 or 4 points: the page corners as the user would
// click them (rounded to pixels). Collinear points, a fit that distorts the
// page, two or five points and an unknown surface are refused.
TEST_F(EngineCases, ReparseWithUserPoints)
{
    const auto& page = engine_->pages[0];
    const auto scan = mildScan(page, 2);
    const cv::Size size = page.image.size();
    const std::vector<cv::Point2d> corners = {{100, 100},
                                              {size.width - 100.0, 100},
                                              {100, size.height - 100.0},
                                              {size.width - 100.0, size.height - 100.0}};
    struct Case
    {
        const char* what;
        std::vector<int> use;   // corner indices
        int surface = 1;
        cv::Point2d nudge{0, 0}; // added to the last image point
        bool collinear = false;
        bool matched = true;
    };
    const Case cases[] = {
        {"four corners", {0, 1, 2, 3}},
        {"three corners", {0, 1, 3}},
        {"two corners", {0, 1}, 1, {0, 0}, false, false},
        {"five points", {0, 1, 2, 3, 0}, 1, {0, 0}, false, false},
        {"unknown surface", {0, 1, 2, 3}, 5, {0, 0}, false, false},
        {"three collinear points", {0, 1, 1}, 1, {0, 0}, true, false},
        {"one point 120 pixels off", {0, 1, 2, 3}, 1, {120, 0}, false, false},
    };
    for (const Case& k : cases) {
        auto param = std::make_shared<ReParseParam>();
        param->image = scan.image;
        param->surface_num = k.surface;
        for (std::size_t i = 0; i < k.use.size(); ++i) {
            cv::Point2d t = corners[k.use[i]];
            if (k.collinear && i == 2)
                t = (corners[0] + corners[1]) * 0.5; // on the line of the first two
            cv::Point2d p = tallmark::test::mapPoint(scan.templateToImage, t);
            if (i + 1 == k.use.size())
                p += k.nudge;
            param->template_x.push_back(static_cast<int>(std::lround(t.x)));
            param->template_y.push_back(static_cast<int>(std::lround(t.y)));
            param->image_x.push_back(static_cast<int>(std::lround(p.x)));
            param->image_y.push_back(static_cast<int>(std::lround(p.y)));
        }
        std::shared_ptr<const result::PageResult> out;
        EXPECT_EQ(engine_->engine->reparse(param, &out), k.matched) << k.what;
        ASSERT_TRUE(out) << k.what;
        const RecordedMatch m = lastMatch();
        EXPECT_EQ(m.matched, k.matched) << k.what;
        if (k.matched) {
            EXPECT_EQ(out->match_surface_num, 1) << k.what;
            EXPECT_EQ(m.direction, 2) << k.what;
            EXPECT_LE(tallmark::test::cornerError(m.templateToImage, scan.templateToImage, size), 3.0) << k.what;
        }
    }
}

// An engine whose template was never set fails every call with a log line.
// A second template on the same engine: nothing built from the first one
// (released with it) may be used for the second.
TEST(EngineNewTemplate, MatchesAgainstTheNewTemplateOnly)
{
    const std::vector<tallmark::test::TemplatePage> pages = tallmark::test::makeTemplatePages(3);
    ParseEngine engine;
    auto first = std::make_shared<schema::SchemaPages>();
    first->push_back(schemaPageFromImage(pages[0].image, pages[0].dpi, 1, 0));
    engine.setSchema(first);
    bool ok = false;
    auto out = parse(engine, mildScan(pages[0], 1).image, 0, 0, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(out && out->parse_success);

    auto second = std::make_shared<schema::SchemaPages>();
    second->push_back(schemaPageFromImage(pages[2].image, pages[2].dpi, 3, 0));
    engine.setSchema(second);
    first.reset(); // the engine held the only other reference

    out = parse(engine, mildScan(pages[2], 2).image, 0, 0, &ok);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->parse_success);
    EXPECT_EQ(out->match_surface_num, 3);
    EXPECT_EQ(out->image_orientation, 2);
}

TEST(EngineWithoutTemplate, EveryCallFailsWithALogLine)
{
    ParseEngine engine;
    const cv::Mat image(1000, 700, CV_8U, cv::Scalar(255));
    const DebugLines lines;
    bool ok = true;
    parse(engine, image, 1, 1, &ok);
    EXPECT_FALSE(ok);
    auto manual = std::make_shared<ReParseParam>();
    manual->image = image;
    manual->surface_num = 1;
    manual->template_x = {0, 100, 0};
    manual->template_y = {0, 0, 100};
    manual->image_x = {0, 100, 0};
    manual->image_y = {0, 0, 100};
    std::shared_ptr<const result::PageResult> out;
    EXPECT_FALSE(engine.reparse(manual, &out));
    auto given = std::make_shared<ReParseAutoParam>();
    given->image = image;
    given->surface_num = 1;
    EXPECT_FALSE(engine.reparse(given, &out));
    EXPECT_TRUE(lines.contains("未设置题卡模板"));
}

// Eight threads parsing on one engine give what one thread gives.
TEST(EngineThreads, EightThreadsMatchOneThread)
{
    const auto t = makeTemplateEngine(2);
    std::vector<tallmark::test::TemplateScan> scans;
    for (int p = 0; p < 2; ++p)
        for (int d : {1, 2, 4, 8})
            scans.push_back(mildScan(t->pages[p], d));

    struct Outcome
    {
        bool ok = false;
        int surface = 0;
        int direction = 0;
        cv::Matx33d m;
    };
    auto run = [&](const tallmark::test::TemplateScan& s) {
        Outcome o;
        const auto out = parse(*t->engine, s.image, 0, 0, &o.ok);
        const RecordedMatch m = lastMatch();
        o.surface = out ? out->match_surface_num : -1;
        o.direction = m.direction;
        o.m = m.templateToImage;
        return o;
    };
    // The engine's first parse builds the template information; from then
    // on every parse sees the same template data. The history of verify
    // areas changes from page to page, so a fresh engine state is compared
    // by surface, direction and mapping, which it does not affect here.
    std::vector<Outcome> single;
    for (const auto& s : scans)
        single.push_back(run(s));

    std::vector<Outcome> multi(scans.size() * 2);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (std::size_t i = k; i < multi.size(); i += 8)
                multi[i] = run(scans[i % scans.size()]);
        });
    for (auto& th : threads)
        th.join();
    for (std::size_t i = 0; i < multi.size(); ++i) {
        const Outcome& a = single[i % scans.size()];
        const Outcome& b = multi[i];
        EXPECT_TRUE(a.ok && b.ok) << i;
        EXPECT_EQ(a.surface, b.surface) << i;
        EXPECT_EQ(a.direction, b.direction) << i;
        EXPECT_LE(cv::norm(cv::Mat(a.m), cv::Mat(b.m), cv::NORM_INF), 1e-9) << i;
    }
}

// The reader tests' reference card with a printed header and footer,
// matched by the engine itself instead of being given its mapping.
void readReferenceCard(const std::vector<int>& directions, tallmark::test::ReferenceCardOptions options = {},
                       const std::string& score = "3.000000")
{
    tallmark::test::OtherLayoutCard card = tallmark::test::referenceCard(options);
    const char* const header[] = {"Grade 9 Mid-term", "Mathematics", "Paper A", "Room ____", "Seat ____",
                                  "Name ________", "Class ______", "Page 1 of 1"};
    for (int i = 0; i < 8; ++i) {
        card.layout.items.push_back(tallmark::test::CardItem::label(
            {static_cast<float>(150 + (i % 4) * 360), static_cast<float>(i < 4 ? 140 : 2230)}, header[i], 0.9, 40));
        card.layout.items.push_back(tallmark::test::CardItem::label(
            {static_cast<float>(150 + (i % 4) * 360), static_cast<float>(i < 4 ? 200 : 2290)}, header[7 - i], 0.9, 40));
    }
    std::vector<cv::Rect> symbols;
    const cv::Mat page = tallmark::test::renderOtherLayoutCard(card, &symbols);
    CardTemplate tmpl = makeCardTemplate(card, symbols);
    tmpl.page.page_image = std::make_shared<schema::SchemaLocateImage>();
    tmpl.page.page_image->image_data = tallmark::test::encodePng(page);
    auto schema = std::make_shared<schema::SchemaPages>(1, tmpl.page);
    ParseEngine engine;
    engine.setSchema(schema);
    recordMatches(engine);
    for (int d : directions) {
        tallmark::test::ScanDistortion distortion;
        distortion.angleDeg = 0.4;
        distortion.scale = 1.005;
        distortion.shift = {6, -4};
        distortion.direction = d;
        distortion.noiseSigma = 3.0;
        distortion.jpegQuality = 80;
        const auto scan = tallmark::test::scanCard(page, distortion);
        const auto out = parse(engine, scan.image);
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->parse_success) << d;
        EXPECT_EQ(lastMatch().direction, d);
        EXPECT_LE(tallmark::test::cornerError(lastMatch().templateToImage, scan.templateToScan, page.size()), 3.0);
        expectCardRead(tmpl, *out, "direction " + std::to_string(d));
        // The score grid, read with page matching's line-crossing detector.
        ASSERT_EQ(tmpl.grids.size(), 1u);
        const auto* grid = onlyResult<result::SchemaGridScoreResult>(*out, tmpl.grids.begin()->first);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->score, score) << d;
    }
}

TEST(ChainEngineReading, ReferenceCardReadsAfterMatching)
{
    readReferenceCard({1, 2, 4, 8});
}

// With nothing struck the grid must read 0 in every direction: the crossings
// page matching's detector finds may lie a pixel or two off the line centres,
// and neither the grid lines nor the printed cell values may then count as a
// stroke.
TEST(ChainEngineReading, GridWithNothingStruckReadsZero)
{
    tallmark::test::ReferenceCardOptions options;
    options.grid = tallmark::test::ReferenceCardOptions::Grid::NoStrike;
    readReferenceCard({1, 2, 4, 8}, options, "0.000000");
}


} // namespace
} // namespace marlet::test
