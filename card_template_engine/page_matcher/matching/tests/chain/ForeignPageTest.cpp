/*
 * Checks that the engine refuses pages that resemble its template but are not the page asked for.
 * One test scans pages of another exam printed on the template's own form and expects each parse
 * to fail without calling the page blank; the other re-parses a genuine page with a wrong and then
 * its own surface number. Scan distortions derive from a seed, so a failing case can be repeated,
 * and the recorded match supplies the details for failure messages.
 */
#include "EngineFixtures.h"
#include "MatchingFixtures.h"

#include "cards/ForeignPages.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace marlet::test {
namespace {

using tallmark::test::TemplateScanOptions;

struct ForeignCase
{
    int pageCount;   // pages of the template
    int page;        // the template page whose form the foreign page shares
    int direction;
    bool colour;
    bool formLabels; // the form's generic labels kept
    std::uint64_t seed;
};

tallmark::test::TemplateScan scanOf(const tallmark::test::TemplatePage& page, int direction, std::uint64_t seed)
{
    TemplateScanOptions o;
    o.scanDpi = 200.0f;
    o.direction = direction;
    // The remainders are cast to int before subtracting, since an unsigned 0 - 1 would wrap to a
    // huge value. Seed 1 gives angle 0, scale 0.99 and shift (-0.5, 0) mm; over all seeds the
    // angle stays within 0.4 degrees, the scale within 2 % and each shift within 1.5 mm.
    o.angleDeg = (static_cast<int>(seed % 3) - 1) * 0.4;
    o.scale = 1.0 + (static_cast<int>(seed % 5) - 2) * 0.01;
    o.shiftMm = {(static_cast<int>(seed % 4) - 1.5), (static_cast<int>(seed % 3) - 1.0) * 1.5};
    o.noiseSigma = 3.0;
    o.jpegQuality = 80;
    o.seed = seed;
    return tallmark::test::scanTemplatePage(page, o);
}

std::vector<ForeignCase> foreignCases()
{
    std::vector<ForeignCase> cases;
    // Three template pages (one plus two) times four directions times two colour settings make 24
    // cases with seeds 1 to 24, so no two cases share page content seed and scan distortion.
    std::uint64_t seed = 1;
    for (int pageCount : {1, 2})
        for (int page = 1; page <= pageCount; ++page)
            for (int d : {1, 2, 4, 8})
                for (bool colour : {false, true}) {
                    cases.push_back({pageCount, page, d, colour, true, seed});
                    ++seed;
                }
    return cases;
}

// A page of another exam printed on the template's own form (same locate
// blocks, same ruled tables, even the same generic labels), in every
// direction, in black and in colour: the engine must not take it for the
// template page.
TEST(ForeignPages, PageOfAnotherExamOnTheSameFormIsRefused)
{
    // Indexed by page count, with slot 0 left empty. A case with a larger pageCount needs a bigger
    // array and its own engine here, or the lookup below runs past the end or dereferences null.
    std::unique_ptr<TemplateEngine> engines[3];
    engines[1] = makeTemplateEngine(1);
    engines[2] = makeTemplateEngine(2);
    int accepted = 0, total = 0;
    for (const ForeignCase& k : foreignCases()) {
        TemplateEngine& t = *engines[k.pageCount];
        tallmark::test::ForeignPageOptions fo;
        fo.seed = k.seed;
        fo.colour = k.colour;
        fo.keepFormLabels = k.formLabels;
        const auto foreign = tallmark::test::makeForeignPage(t.pages[k.page - 1], fo);
        const auto scan = scanOf(foreign, k.direction, k.seed);
        auto param = std::make_shared<ParseParam>();
        param->image = scan.image;
        std::shared_ptr<const result::PageResult> out;
        const bool ok = t.engine->parse(param, &out);
        const RecordedMatch m = lastMatch();
        const std::string what = std::to_string(k.pageCount) + "-page template, form of page " + std::to_string(k.page)
                                 + ", direction " + std::to_string(k.direction) + (k.colour ? ", colour" : "");
        ++total;
        if (ok)
            ++accepted;
        // The match details carry information just when this expectation fails: after a refusal
        // the record holds its defaults, with an empty candidates text.
        EXPECT_FALSE(ok) << what << ": taken as surface " << m.surfaceNum << " direction " << m.direction
                         << ", areas " << m.passed << " of " << m.tested << ", candidates " << m.candidates;
        ASSERT_TRUE(out) << what;
        EXPECT_FALSE(out->parse_success) << what;
        // The refusal has to come from matching; a page dismissed as blank would also fail to
        // parse but prove nothing about telling the forms apart.
        EXPECT_FALSE(out->blank) << what;
    }
    std::printf("foreign pages taken for the template: %d of %d\n", accepted, total);
}

// A page of surface 2 re-parsed with surface 1 given, in every direction:
// refused; the same page re-parsed with its own surface is found.
TEST(ForeignPages, ReparseWithTheWrongSurfaceIsRefused)
{
    // Starts at 2 because the scanned page is pages[1], which a one-page template lacks.
    for (int pageCount : {2, 4}) {
        const auto t = makeTemplateEngine(pageCount);
        for (int d : {1, 2, 4, 8}) {
            // Directions 1, 2, 4 and 8 give seeds 11, 12, 14 and 18, so the distortion changes
            // along with the direction.
            const auto scan = scanOf(t->pages[1], d, static_cast<std::uint64_t>(10 + d));
            for (int given : {1, 2}) {
                auto param = std::make_shared<ReParseAutoParam>();
                param->image = scan.image;
                param->surface_num = given;
                std::shared_ptr<const result::PageResult> out;
                const bool ok = t->engine->reparse(param, &out);
                const RecordedMatch m = lastMatch();
                const std::string what = std::to_string(pageCount) + "-page template, direction "
                                         + std::to_string(d) + ", surface " + std::to_string(given) + " given";
                ASSERT_TRUE(out) << what;
                // The page's own surface acts as the control: it shows that the same scan can be
                // matched, so the refusal in the other branch is due to the surface given.
                if (given == 2) {
                    EXPECT_TRUE(ok) << what;
                    EXPECT_EQ(out->match_surface_num, 2) << what;
                    EXPECT_EQ(m.direction, d) << what;
                } else {
                    EXPECT_FALSE(ok) << what << ": taken in direction " << m.direction << ", areas " << m.passed
                                     << " of " << m.tested << ", candidates " << m.candidates;
                    EXPECT_FALSE(out->parse_success) << what;
                }
            }
        }
    }
}

} // namespace
} // namespace marlet::test
