#include "MatchingFixtures.h"

#include "page_matcher/matching/SurfaceMatcherChain.h"
#include "page_matcher/matching/VerifyAreaInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace marlet::test {
namespace {

using analysis::MatchInfoPtr;
using analysis::RotatedImage2TempalteSurfaceMatchInfo;

// Template pages (surfaces as given) with a portrait shape of 300 x 400.
std::unique_ptr<MatchingEngine> pagesEngine(std::vector<int> surfaces)
{
    schema::SchemaPages list;
    // The list size is read before the page is added, so the indexes run 0, 1, 2 whatever the
    // surface numbers are.
    for (int s : surfaces)
        list.push_back(schemaPageFromImage(cv::Mat(400, 300, CV_8U, cv::Scalar(255)), 150.0f, s,
                                           static_cast<int>(list.size())));
    auto engine = makeMatchingEngine(std::move(list));
    installPageMatchingProviders(*engine->context);
    return engine;
}

// A rotated matcher that "fits" with a configured inlier count per
// (surface, direction) and records the order of its calls.
class ScriptedRotated final : public RotatedSurfaceMatcher
{
public:
    std::map<std::pair<int, int>, int> inliers; // 0 or absent: no fit
    std::vector<std::pair<int, int>> calls;

    bool MatchRotatedImage2TempalteSurface(const int s, const cv::Mat&, int d,
                                           RotatedImage2TempalteSurfaceMatchInfo& info) override
    {
        // Recorded before the outcome is known, so attempts without a fit are listed too.
        calls.emplace_back(s, d);
        info.surfaceNum = s;
        info.direction = d;
        const auto it = inliers.find({s, d});
        info.inlierCount = it != inliers.end() ? it->second : 0;
        info.matched = info.inlierCount > 0;
        // The identity serves as a valid, undistorted mapping; only the inlier count tells the
        // scripted fits apart.
        info.templateToImage = cv::Mat::eye(3, 3, CV_64F);
        info.imageToTemplate = cv::Mat::eye(3, 3, CV_64F);
        return info.matched;
    }
};

// A verifier that passes a configured number of areas per (surface,
// direction) and makes the listed pairs conclusive.
class ScriptedVerifier final : public SurfaceVerifier
{
public:
    std::map<std::pair<int, int>, int> passed;
    std::vector<std::pair<int, int>> conclusive;
    std::vector<std::pair<int, int>> calls;

    void VerifySurface(const int s, const cv::Mat&, RotatedImage2TempalteSurfaceMatchInfo& info, bool) override
    {
        // Attempts without a fit are left out of the calls, so the list holds just the fits that
        // were really verified.
        if (!info.matched)
            return;
        calls.emplace_back(s, info.direction);
        info.verifyAttempted = true;
        // A pair that was not configured reads as 0 passed areas, and the check at the end then
        // withdraws its match. A test that wants a fit to survive must therefore set this count.
        info.passedCount = passed[{s, info.direction}];
        info.testedCount = 5;
        // Depends on the configured list alone, not on how many areas passed.
        info.conclusive =
            std::find(conclusive.begin(), conclusive.end(), std::make_pair(s, info.direction)) != conclusive.end();
        if (info.passedCount < 1)
            info.matched = false;
    }
};

// The matchers are wired to sibling members by address, so an instance has to stay where it was
// built. The engine is declared first because the parser takes its context from it, and it is
// therefore also destroyed last.
struct Chain
{
    std::unique_ptr<MatchingEngine> engine;
    ParserContext parser;
    ScriptedRotated rotated;
    ScriptedVerifier verifier;
    BaseInfoFastRotatedSurfaceExcluder excluder;
    FastOneSurfaceMatcher oneSurface;
    MatchSurfaceUnitSurfaceMatcher unit;

    explicit Chain(std::vector<int> surfaces)
        : engine(pagesEngine(std::move(surfaces)))
    {
        parser.engineContext = engine->context.get();
        excluder.setContext(&parser);
        oneSurface.setContext(&parser);
        oneSurface.setComponents(&rotated, &excluder, &verifier);
        unit.setContext(&parser);
        unit.setOneSurfaceMatcher(&oneSurface);
    }
};

// Gives "surface/direction " for each pair, with a blank after the last one too; the expected
// strings must end the same way.
std::string str(const std::vector<std::pair<int, int>>& v)
{
    std::ostringstream out;
    for (const auto& [s, d] : v)
        out << s << "/" << d << " ";
    return out.str();
}

// cv::Mat takes rows before columns, so this is 300 wide and 400 high like the pages.
const cv::Mat kPortrait(400, 300, CV_8U, cv::Scalar(255));

// A hinted surface comes first and the others follow in ascending order. A hinted direction is
// moved to the front for the hinted surface only; the other surfaces keep 1, 2, 4, 8. A hint of 0
// means none.
TEST(SurfaceChain, TrialOrderWithHints)
{
    struct Case
    {
        int surface, direction;
        // The second string is the start of the verifier's calls: a fit at the full hint is
        // verified before the others.
        std::string tried, verifiedAtOnce;
    };
    const Case cases[] = {
        {2, 4, "2/4 2/1 2/2 2/8 1/1 1/2 1/4 1/8 3/1 3/2 3/4 3/8 ", "2/4 "},
        {2, 0, "2/1 2/2 2/4 2/8 1/1 1/2 1/4 1/8 3/1 3/2 3/4 3/8 ", ""},
        {0, 0, "1/1 1/2 1/4 1/8 2/1 2/2 2/4 2/8 3/1 3/2 3/4 3/8 ", ""},
    };
    for (const Case& k : cases) {
        Chain c({1, 2, 3});
        c.parser.preferredSurfaceNum = k.surface;
        c.parser.preferredDirection = k.direction;
        // Only one pair fits, at the hint, or at 1 where the hint is 0: {2, 0} fits at 2/1. No
        // passed areas are configured, so the verifier refuses it and the search runs on through
        // the remaining surfaces.
        c.rotated.inliers[{k.surface > 0 ? k.surface : 1, k.direction > 0 ? k.direction : 1}] = 30;
        analysis::PageMatchResult result;
        c.unit.match(kPortrait, &result);
        // Portrait pages against a portrait scan: the quarter turns are
        // excluded and never tried.
        const std::vector<std::pair<int, int>>& tried = c.rotated.calls;
        std::string filtered;
        std::istringstream in(k.tried);
        std::string item;
        // Keeps the items whose last character is direction 1 or 4: the first case shrinks to "2/4
        // 2/1 1/1 1/4 3/1 3/4 ".
        while (in >> item)
            if (item.back() == '1' || item.back() == '4')
                filtered += item + " ";
        EXPECT_EQ(str(tried), filtered) << k.surface << "/" << k.direction;
        // Only the beginning is compared, since later verifications may follow.
        EXPECT_EQ(str(c.verifier.calls).substr(0, k.verifiedAtOnce.size()), k.verifiedAtOnce);
    }
}

// Weak fits beside a strong one are not worth a verification. The rule is not a plain ratio: 60
// inliers against 100 are skipped, yet 12 against 20, the same 0.6, are verified. A fit without
// inliers never reaches the verifier.
TEST(SurfaceChain, OnlyPromisingFitsAreVerified)
{
    struct Case
    {
        std::vector<int> inliers; // directions 1, 2, 4, 8 in turn (square page and scan)
        std::string verified;
    };
    const Case cases[] = {
        {{100, 60, 95, 0}, "1/1 1/4 "},
        {{20, 12, 0, 0}, "1/1 1/2 "},
        {{0, 0, 0, 40}, "1/8 "},
    };
    for (const Case& k : cases) {
        Chain c({1});
        c.engine->pages[0].width = 400; // a square page: no direction is excluded
        const cv::Mat square(400, 400, CV_8U, cv::Scalar(255));
        const int dirs[4] = {1, 2, 4, 8};
        for (int i = 0; i < 4; ++i) {
            c.rotated.inliers[{1, dirs[i]}] = k.inliers[i];
            // Two passed areas everywhere keep each verified fit matched, so the inlier counts
            // alone decide who is verified.
            c.verifier.passed[{1, dirs[i]}] = 2;
        }
        analysis::SpecialTemplateSurfaceMatchResult out;
        EXPECT_TRUE(c.oneSurface.matchOneSurface(square, 1, out));
        EXPECT_EQ(str(c.verifier.calls), k.verified);
    }
}

// Passed areas rank above inliers, inliers break a tie, and a full tie keeps the earlier
// direction. The inlier counts must stay close, such as 48 against 50: a fit far behind the best
// is not verified and could not win by its areas.
TEST(SurfaceChain, ChoiceAmongVerifiedCandidates)
{
    struct Case
    {
        const char* what;
        std::vector<int> inliers, passed;
        int chosen; // direction
    };
    const Case cases[] = {
        {"more passed areas win", {50, 48, 0, 0}, {2, 3, 0, 0}, 2},
        {"equal passed: more inliers", {48, 50, 0, 0}, {3, 3, 0, 0}, 2},
        {"full tie: the earlier", {50, 50, 0, 0}, {3, 3, 0, 0}, 1},
    };
    for (const Case& k : cases) {
        Chain c({1});
        c.engine->pages[0].width = 400;
        const cv::Mat square(400, 400, CV_8U, cv::Scalar(255));
        const int dirs[4] = {1, 2, 4, 8};
        for (int i = 0; i < 4; ++i) {
            c.rotated.inliers[{1, dirs[i]}] = k.inliers[i];
            c.verifier.passed[{1, dirs[i]}] = k.passed[i];
        }
        analysis::SpecialTemplateSurfaceMatchResult out;
        ASSERT_TRUE(c.oneSurface.matchOneSurface(square, 1, out)) << k.what;
        EXPECT_EQ(out.match->direction, k.chosen) << k.what;
    }
}

// Surface 1 also fits and passes an area, but it is not conclusive, so the search goes on to
// surface 2 and ends there. The result alone would not show this, as surface 2 has the most passed
// areas anyway; the recorded calls do.
TEST(SurfaceChain, ConclusiveAttemptStopsTheSearch)
{
    Chain c({1, 2, 3});
    c.rotated.inliers = {{{1, 1}, 40}, {{2, 1}, 40}, {{3, 1}, 40}};
    c.verifier.passed = {{{1, 1}, 1}, {{2, 1}, 4}, {{3, 1}, 1}};
    c.verifier.conclusive = {{2, 1}};
    analysis::PageMatchResult result;
    ASSERT_TRUE(c.unit.match(kPortrait, &result));
    EXPECT_EQ(result.match->surfaceNum, 2);
    for (const auto& call : c.rotated.calls)
        EXPECT_NE(call.first, 3) << "surface 3 is never tried";
}

// cv::Size is width before height. A 400 x 300 scan fits the portrait page only after a quarter
// turn, so 1 and 4 go; a 300 x 400 scan loses 2 and 8. At 150 x 400 the ratio 0.375 is far from
// both 0.75 and 1.33, and no direction is left.
TEST(SurfaceChain, Excluder)
{
    struct Case
    {
        cv::Size scan;
        std::vector<int> excluded;
    };
    for (const Case& k : {Case{{400, 300}, {1, 4}}, Case{{300, 400}, {2, 8}}, Case{{150, 400}, {1, 2, 4, 8}}}) {
        Chain c({1});
        c.excluder.exclude(cv::Mat(k.scan, CV_8U, cv::Scalar(255)));
        std::vector<int> excluded;
        // State 2 marks a direction as excluded.
        for (const auto& [d, state] : c.parser.directionStates[1])
            if (state == 2)
                excluded.push_back(d);
        EXPECT_EQ(excluded, k.excluded) << k.scan;
    }
}

// Entries are keyed by surface and by direction relative to the chosen match. With 3/2 chosen, the
// choice itself becomes {3, 1}, and 1/8, two quarter turns further on, becomes {1, 4}. Candidates
// that are not both matched and verified leave no entry.
TEST(SurfaceChain, HistoryCountsVerifiedCandidatesRelativeToTheChoice)
{
    auto engine = pagesEngine({1, 2, 3});
    analysis::VerifyArea a1, a3;
    auto candidate = [](int s, int d, bool matched, bool verified, std::map<const analysis::VerifyArea*, bool> r) {
        auto c = std::make_shared<RotatedImage2TempalteSurfaceMatchInfo>();
        c->surfaceNum = s;
        c->direction = d;
        c->matched = matched;
        c->verifyAttempted = verified;
        c->areaResults = std::move(r);
        return c;
    };
    analysis::PageMatchResult result;
    result.match = candidate(3, 2, true, true, {{&a3, true}});
    // The chosen match is also listed as a candidate, yet it counts once per update. The last two
    // are the ones to be ignored: one was never verified, the other lost its match.
    result.candidates = {result.match, candidate(1, 8, true, true, {{&a1, false}}),
                         candidate(2, 1, true, false, {{&a1, true}}), candidate(1, 4, false, true, {{&a1, true}})};
    HistoryUpdateSurfaceMatcher::updateHistory(*engine->context, result);
    // The second update must add to the same entries, which gives tested counts of 2 and still two
    // entries.
    HistoryUpdateSurfaceMatcher::updateHistory(*engine->context, result);
    const auto& history = *engine->context->templateHistories.at(3);
    ASSERT_EQ(history.entries.size(), 2u);
    const auto& own = history.entries.at({3, 1}).areas.at(&a3);
    EXPECT_EQ(own->tested, 2);
    EXPECT_EQ(own->passed, 2);
    const auto& other = history.entries.at({1, 4}).areas.at(&a1);
    EXPECT_EQ(other->tested, 2);
    EXPECT_EQ(other->passed, 0);
}

// A conclusive candidate wins even with 1 area and 1 inlier against 5 and 90. Otherwise passed
// areas decide, then inliers. An empty list yields a null match and a log line.
TEST(SimpleSurfaceMatcher, ChooseBest)
{
    auto make = [](int passed, int inliers, bool conclusive = false) {
        auto c = std::make_shared<RotatedImage2TempalteSurfaceMatchInfo>();
        c->passedCount = passed;
        c->inlierCount = inliers;
        c->conclusive = conclusive;
        return c;
    };
    std::vector<MatchInfoPtr> a = {make(2, 90), make(3, 10)};
    EXPECT_EQ(SimpleSurfaceMatcher::chooseBest(a)->passedCount, 3);
    std::vector<MatchInfoPtr> b = {make(3, 10), make(3, 90)};
    EXPECT_EQ(SimpleSurfaceMatcher::chooseBest(b)->inlierCount, 90);
    std::vector<MatchInfoPtr> c = {make(5, 90), make(1, 1, true)};
    EXPECT_TRUE(SimpleSurfaceMatcher::chooseBest(c)->conclusive);
    std::vector<MatchInfoPtr> none;
    const DebugLines lines;
    EXPECT_FALSE(SimpleSurfaceMatcher::chooseBest(none));
    EXPECT_TRUE(lines.contains("试卷匹配成功数量为零"));
}

TEST(SpecifySurfaceNumSurfaceMatcher, ListsTheFourDirectionsOfItsSurface)
{
    auto engine = pagesEngine({1, 2, 3});
    ParserContext parser;
    parser.engineContext = engine->context.get();
    // Surface 5 is not among the pages, so its list stays empty instead of naming directions that
    // cannot be matched.
    for (const auto& [surface, expected] :
         {std::pair<int, std::string>{2, "2/1 2/2 2/4 2/8 "}, std::pair<int, std::string>{5, ""}}) {
        SpecifySurfaceNumSurfaceMatcher m(surface);
        m.setContext(&parser);
        std::vector<cv::Point> pairs;
        m.listSurfaceDirections(pairs);
        std::vector<std::pair<int, int>> v;
        // Each cv::Point carries a surface in x and a direction in y, not a position.
        for (const auto& p : pairs)
            v.emplace_back(p.x, p.y);
        EXPECT_EQ(str(v), expected);
    }
}

// Manual matching from user points on a 1000 x 1400 page.
TEST(ManualMatchSurfaceMatcher, PointTable)
{
    schema::SchemaPages list = {schemaPageFromImage(cv::Mat(1400, 1000, CV_8U, cv::Scalar(255)), 150.0f, 1, 0)};
    auto engine = makeMatchingEngine(std::move(list));
    ParserContext parser;
    parser.engineContext = engine->context.get();
    using P = cv::Point2f;
    const std::vector<P> corners = {{0, 0}, {999, 0}, {0, 1399}, {999, 1399}};
    // Pairs hold the template point first and the image point second.
    auto pairsOf = [&](const std::vector<P>& t, auto map) {
        std::vector<std::pair<P, P>> pairs;
        for (const P& p : t)
            pairs.emplace_back(p, map(p));
        return pairs;
    };
    const auto shift = [](P p) { return P(p.x + 10, p.y + 20); };
    // The corner (0, 0) lands on (1099, 1499) and (999, 1399) on (100, 100): a half turn plus a
    // shift.
    const auto half = [](P p) { return P(1099 - p.x, 1499 - p.y); };
    // The top edge from (0, 0) to (999, 0) becomes the right edge from (1399, 0) to (1399, 999).
    const auto quarter = [](P p) { return P(1399 - p.y, p.x); }; // x axis down, y axis to -x
    struct Case
    {
        const char* what;
        int surface;
        std::vector<std::pair<P, P>> pairs;
        bool matched;
        int direction;
    };
    // Three points off one line fix an affine mapping exactly.
    const std::vector<P> three = {corners[0], corners[1], corners[3]};
    // Three of these lie on the top edge, so four pairs still do not determine a perspective
    // mapping.
    const std::vector<P> collinear = {{0, 0}, {500, 0}, {999, 0}, {999, 1399}};
    std::vector<std::pair<P, P>> stretched = pairsOf(corners, shift);
    // At 150 dpi, 150 pixels are one inch. Four pairs are met exactly by a perspective mapping, so
    // the bad click shows up as distortion, not as a residual.
    stretched[3].second += P(150, 0); // one click far off: the fit distorts the page
    const Case cases[] = {
        {"four pairs, shifted", 1, pairsOf(corners, shift), true, 1},
        {"four pairs, half turn", 1, pairsOf(corners, half), true, 4},
        {"three pairs, quarter turn", 1, pairsOf(three, quarter), true, 2},
        {"two pairs", 1, pairsOf({corners[0], corners[1]}, shift), false, 0},
        {"five pairs", 1, pairsOf({corners[0], corners[1], corners[2], corners[3], P(5, 5)}, shift), false, 0},
        {"three collinear of four", 1, pairsOf(collinear, shift), false, 0},
        {"distorted fit", 1, stretched, false, 0},
        {"unknown surface", 4, pairsOf(corners, shift), false, 0},
    };
    for (const Case& k : cases) {
        ManualMatchSurfaceMatcher m(k.surface, k.pairs);
        m.setContext(&parser);
        analysis::PageMatchResult result;
        // The scan is empty because the points alone decide. The return value and the flag in the
        // result must agree.
        EXPECT_EQ(m.match(cv::Mat(), &result), k.matched) << k.what;
        EXPECT_EQ(result.matched, k.matched) << k.what;
        if (!k.matched)
            continue;
        EXPECT_EQ(result.direction, k.direction) << k.what;
        // Three or four pairs are met exactly, so each clicked point must map back onto its
        // partner up to rounding.
        for (const auto& [t, i] : k.pairs) {
            std::vector<P> mapped;
            cv::perspectiveTransform(std::vector<P>{t}, mapped, result.templateToImageMat());
            EXPECT_NEAR(mapped[0].x, i.x, 1e-3) << k.what;
            EXPECT_NEAR(mapped[0].y, i.y, 1e-3) << k.what;
        }
    }
}

} // namespace
} // namespace marlet::test
