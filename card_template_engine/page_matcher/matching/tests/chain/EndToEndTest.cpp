#include "EngineFixtures.h"
#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace marlet::test {
namespace {

using tallmark::test::TemplateScanOptions;

struct SetCase
{
    int pageCount;
    float scanDpi;
};

class GeneratedSet : public ::testing::TestWithParam<SetCase>
{
};

// Every page of a 1-, 2- or 4-page template, scanned in all four directions
// with a small shift, rotation, scale change, noise and JPEG coding: the
// right page and direction, template corners within 3 pixels.
TEST_P(GeneratedSet, EveryPageInEveryDirection)
{
    const SetCase set = GetParam();
    const auto t = makeTemplateEngine(set.pageCount);
    int passed = 0, total = 0;
    int variant = 0;
    for (const auto& page : t->pages)
        for (int d : {1, 2, 4, 8}) {
            ++variant;
            TemplateScanOptions o;
            o.scanDpi = set.scanDpi;
            o.direction = d;
            o.angleDeg = (variant % 3 - 1) * 0.8;             // -0.8, 0, 0.8
            o.scale = 1.0 + ((variant % 5) - 2) * 0.015;      // -3 % .. +3 %
            o.shiftMm = {((variant % 4) - 1.5) * 2.0, ((variant % 3) - 1.0) * 3.0};
            o.noiseSigma = 4.0;
            o.jpegQuality = 75;
            o.seed = static_cast<std::uint64_t>(variant);
            const auto scan = tallmark::test::scanTemplatePage(page, o);

            auto param = std::make_shared<ParseParam>();
            param->image = scan.image;
            std::shared_ptr<const result::PageResult> out;
            const bool ok = t->engine->parse(param, &out);
            const RecordedMatch m = lastMatch();
            ++total;
            const std::string what = "page " + std::to_string(page.pageNumber) + " direction " + std::to_string(d);
            EXPECT_TRUE(ok) << what;
            ASSERT_TRUE(out) << what;
            EXPECT_TRUE(out->parse_success) << what;
            EXPECT_EQ(out->match_surface_num, page.pageNumber) << what;
            EXPECT_FALSE(out->blank) << what;
            ASSERT_TRUE(m.matched) << what;
            EXPECT_EQ(m.direction, d) << what;
            const double err =
                tallmark::test::cornerError(m.templateToImage, scan.templateToImage, page.image.size());
            EXPECT_LE(err, 3.0) << what << " inliers " << m.inliers << " of " << m.pairs << ", areas " << m.passed
                                << " of " << m.tested << (m.conclusive ? " conclusive" : "");
            if (ok && m.surfaceNum == page.pageNumber && m.direction == d && err <= 3.0)
                ++passed;
        }
    std::printf("%d-page template, %g dpi scans: %d of %d pages matched\n", set.pageCount, set.scanDpi, passed, total);
}

// A scan whose fit draws two copies of one weighted locate-point pair into a
// sample: page 3 of a 4-page template at 300 dpi, turned (code 2), scale
// 0.97, shifted 1 mm. The sampling used to run out of attempts there, the
// fit failed and the chain took another page.
TEST(GeneratedSet, RepeatedLocatePairsDoNotBlockTheFit)
{
    const auto t = makeTemplateEngine(4);
    TemplateScanOptions o;
    o.scanDpi = 300.0f;
    o.direction = 2;
    o.scale = 0.97;
    o.shiftMm = {1.0, 0.0};
    o.noiseSigma = 4.0;
    o.jpegQuality = 75;
    o.seed = 10;
    const auto scan = tallmark::test::scanTemplatePage(t->pages[2], o);
    auto param = std::make_shared<ParseParam>();
    param->image = scan.image;
    std::shared_ptr<const result::PageResult> out;
    EXPECT_TRUE(t->engine->parse(param, &out));
    EXPECT_EQ(out->match_surface_num, 3);
    EXPECT_EQ(lastMatch().direction, 2);
}

INSTANTIATE_TEST_SUITE_P(Sets, GeneratedSet,
                         ::testing::Values(SetCase{1, 200.0f}, SetCase{2, 200.0f}, SetCase{4, 200.0f},
                                           SetCase{1, 300.0f}, SetCase{2, 300.0f}, SetCase{4, 300.0f}));

} // namespace
} // namespace marlet::test
