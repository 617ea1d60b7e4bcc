/*
 * Checks the rules by which surface verifiers confirm or withdraw a page match. The first tests
 * feed hand-made areas and statistics to single rule methods of the automatic verifier and compare
 * no image; the later ones score patches or run whole verifications on drawn pages. A blank engine
 * supplies the context, the base match info and the histories. Records and verifiers point into
 * it, so the tests that use it create it first and destroy it last. Such a verifier gets its
 * context through setContext before it is called, while the manual verifier is run without one.
 */
#include "MatchingFixtures.h"

#include "page_matcher/matching/SurfaceVerifiers.h"
#include "page_matcher/matching/VerifyAreaInfo.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace marlet::test {
namespace {

using analysis::RotatedImage2TempalteSurfaceMatchInfo;
using analysis::TemplateSurfaceVerifyAreaMatchInfo;
using analysis::VerifyArea;
using analysis::VerifyAreaStatistics;

// An engine over `pages` blank pages (surfaces 1..pages): the providers build
// at once and hold no areas, so records can be made by hand.
std::unique_ptr<MatchingEngine> blankEngine(int pages)
{
    schema::SchemaPages list;
    // Page index i belongs to surface i + 1, so a failed page index of 1 and a failed surface of 2
    // mean the same page in the tests below.
    for (int i = 0; i < pages; ++i)
        list.push_back(schemaPageFromImage(cv::Mat(400, 300, CV_8U, cv::Scalar(255)), 150.0f, i + 1, i));
    auto engine = makeMatchingEngine(std::move(list));
    installPageMatchingProviders(*engine->context);
    engine->context->verifyAreaProvider->getMatchInfos();
    return engine;
}

// A hand-made record of `count` areas for the page of the given surface,
// with their statistics kept by the test.
struct HandRecord
{
    TemplateSurfaceVerifyAreaMatchInfo record;
    std::vector<std::unique_ptr<VerifyAreaStatistics>> stats;

    HandRecord(MatchingEngine& engine, int surface, int count)
    {
        // Only a raw pointer is taken from the provider's result, so the engine must outlive the
        // record.
        record.base = engine.context->baseProvider->getMatchInfo(surface).get();
        for (int i = 0; i < count; ++i) {
            auto area = std::make_shared<VerifyArea>();
            area->id = 10000001 + i;
            stats.push_back(std::make_unique<VerifyAreaStatistics>());
            // Area and statistic point at each other without owning. The statistics sit behind
            // unique_ptr, so growth of the vector moves the pointers but not the objects, and
            // area->stat stays valid.
            stats.back()->area = area.get();
            area->stat = stats.back().get();
            record.areas.push_back(area);
        }
    }
    const VerifyArea* area(int i) const { return record.areas[i].get(); }
    VerifyArea& mut(int i) { return *record.areas[i]; }
};

// Puts the statistic of an area where the verifier looks for it: the
// history of the record's surface, entry (surface, 1).
void setHistory(MatchingEngine& engine, const HandRecord& r, int i, int passed, int tested)
{
    const int s = r.record.base->surfaceNum;
    auto& history = engine.context->templateHistories[s];
    if (!history)
        history = std::make_shared<analysis::RotatedTemplateHistory>();
    // The subscripts create the entry and the slot for the area when they are new, and a second
    // call for the same area replaces its figures. The statistics in r.stats are separate and stay
    // as they were.
    auto& stat = history->entries[{s, 1}].areas[r.area(i)];
    stat = std::make_unique<VerifyAreaStatistics>();
    stat->area = r.area(i);
    stat->passed = passed;
    stat->tested = tested;
}

// The table brackets each limit from both sides. A share of 6 in 10 failed areas keeps the match
// and 7 in 10 rejects it; 8 history tests are too few to count and 9 are enough. A single failed
// area does not reject, however long its history.
TEST(AutoVerifier, RejectedByHistory)
{
    struct Case
    {
        const char* what;
        int tested;           // areas in the result map
        int failedReliable;   // failed areas with a reliable own-page history
        int reliableTested;   // the history's test count
        bool rejected;
    };
    const Case cases[] = {
        {"2 of 2 failed, reliable", 2, 2, 9, true},
        {"6 of 10 failed, reliable", 10, 6, 9, false},
        {"7 of 10 failed, reliable", 10, 7, 9, true},
        {"2 of 2 failed, history of 8 tests only", 2, 2, 8, false},
        {"one area only", 1, 1, 20, false},
    };
    for (const Case& k : cases) {
        auto engine = blankEngine(1);
        HandRecord r(*engine, 1, k.tested);
        std::map<const VerifyArea*, bool> results;
        for (int i = 0; i < k.tested; ++i) {
            // The first failedReliable areas fail, the rest pass. With 10 and 7, areas 0 to 6 are
            // false and 7 to 9 true.
            const bool failed = i < k.failedReliable;
            results[r.area(i)] = !failed;
            // Passed equals tested, a perfect history, so only the number of tests decides whether
            // it counts as reliable.
            setHistory(*engine, r, i, k.reliableTested, k.reliableTested);
        }
        AutoVerifyAreaSurfaceVerifier verifier;
        verifier.setContext(engine->context.get());
        EXPECT_EQ(verifier.rejectedByHistory(results, r.record), k.rejected) << k.what;
    }
}

// The test count is held at 10, above the limit of the previous test, so that only the pass share
// varies. At 0.8 the two failures reject the match; at 0.7 the same failures are ignored.
TEST(AutoVerifier, ReliableMeansMostlyPassedOverMoreThanEightTests)
{
    // 2 failed areas; the own-page history passes 8 of 10 (reliable) or 7
    // of 10 (not reliable).
    for (const auto& [passed, rejected] : {std::pair<int, bool>{8, true}, {7, false}}) {
        auto engine = blankEngine(1);
        HandRecord r(*engine, 1, 2);
        std::map<const VerifyArea*, bool> results = {{r.area(0), false}, {r.area(1), false}};
        setHistory(*engine, r, 0, passed, 10);
        setHistory(*engine, r, 1, passed, 10);
        AutoVerifyAreaSurfaceVerifier verifier;
        verifier.setContext(engine->context.get());
        EXPECT_EQ(verifier.rejectedByHistory(results, r.record), rejected) << passed;
    }
}

// In the table a match is conclusive when, for each other page, at least 4 passed areas are known
// to fail there. Five areas that fail on index 1 alone do not settle a three-page case, since
// index 2 stays open. With a single page there is nothing to tell apart, and 4 passed areas are
// enough.
TEST(AutoVerifier, IsConclusive)
{
    struct Case
    {
        const char* what;
        int pages;
        int passedAreas;          // areas that passed
        std::vector<int> failedOn; // page indexes every passed area failed on
        bool conclusive;
    };
    const Case cases[] = {
        {"4 areas failing on the other page", 2, 4, {1}, true},
        {"3 areas failing on the other page", 2, 3, {1}, false},
        {"4 areas, none failing elsewhere", 2, 4, {}, false},
        {"single page, 4 areas", 1, 4, {}, true},
        {"single page, 3 areas", 1, 3, {}, false},
        {"3 pages, areas fail on one other page only", 3, 5, {1}, false},
        {"3 pages, areas fail on both others", 3, 4, {1, 2}, true},
    };
    for (const Case& k : cases) {
        auto engine = blankEngine(k.pages);
        HandRecord r(*engine, 1, k.passedAreas + 1);
        std::map<const VerifyArea*, bool> results;
        for (int i = 0; i < k.passedAreas; ++i) {
            r.mut(i).failedPageIndexes = k.failedOn;
            results[r.area(i)] = true;
        }
        // This extra area lists other pages as failed but did not pass here itself. In the cases
        // with 3 passed areas it would be the fourth if it were counted, and the expected false
        // would turn into true.
        r.mut(k.passedAreas).failedPageIndexes = {1, 2};
        results[r.area(k.passedAreas)] = false; // a failed area counts nothing
        AutoVerifyAreaSurfaceVerifier verifier;
        verifier.setContext(engine->context.get());
        EXPECT_EQ(verifier.isConclusive(results, r.record), k.conclusive) << k.what;
    }
}

// Covers how the areas are shared out: up to five per other page go to the primary list, an area
// with a poor record on its own page goes to the unreliable list, and what is left becomes
// secondary. The three lists together hold the ten areas once each.
TEST(AutoVerifier, SelectAreas)
{
    // Three pages; page 1's areas: 0..6 failed on page 2, area 7 on page 3,
    // areas 8 and 9 on none. Area 9 usually fails on its own page (2 of 10).
    auto engine = blankEngine(3);
    HandRecord r(*engine, 1, 10);
    for (int i = 0; i < 7; ++i)
        r.mut(i).failedSurfaces = {2};
    r.mut(7).failedSurfaces = {3};
    // These figures go into the statistics the areas point to. No history is set up in this test,
    // so the ordering and the unreliable mark come from area->stat.
    r.stats[9]->tested = 10;
    r.stats[9]->passed = 1;
    r.stats[3]->passed = 5; // sorts first
    r.stats[3]->tested = 5;
    AutoVerifyAreaSurfaceVerifier verifier;
    verifier.setContext(engine->context.get());
    std::vector<const VerifyArea*> primary, unreliable, secondary;
    verifier.selectAreas(r.record, primary, unreliable, secondary);
    // Five areas found for page 2 (area 3 first: most passes), one for page 3.
    const std::vector<const VerifyArea*> expectedPrimary = {r.area(3), r.area(0), r.area(1), r.area(2), r.area(4),
                                                            r.area(7)};
    // Vector equality checks the order as well. Area 3 leads through its 5 passes; the others that
    // failed on page 2 are equal and keep the record's order, so 0, 1, 2 and 4 fill the five
    // places and 5 and 6 are left over.
    EXPECT_EQ(primary, expectedPrimary);
    EXPECT_EQ(unreliable, std::vector<const VerifyArea*>{r.area(9)});
    EXPECT_EQ(secondary, (std::vector<const VerifyArea*>{r.area(5), r.area(6), r.area(8)}));
}

// --- whole verifications on an image ---------------------------------------

// A page with a few distinct text snippets; areas cut around them.
struct TextPage
{
    cv::Mat image = cv::Mat(600, 800, CV_8U, cv::Scalar(255));
    std::vector<cv::Rect> rects;

    TextPage()
    {
        const char* words[] = {"Alpha 12", "Bravo 34", "Charlie 5", "Delta 678", "Echo 90"};
        for (int i = 0; i < 5; ++i) {
            // Snippets alternate between x = 80 and x = 430 and step down 90 pixels, giving
            // baselines from 100 to 460. putText takes the baseline's left end, so each rectangle
            // starts 30 above it and ends 10 below. The rectangles do not overlap, and a test can
            // erase one without touching another.
            const cv::Point at(80 + (i % 2) * 350, 100 + i * 90);
            cv::putText(image, words[i], at, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(30), 2);
            rects.emplace_back(at.x - 5, at.y - 30, 150, 40);
        }
    }
};

// Builds a record whose areas are cut from the page, in the given order. The one flag sets both
// the record's manual mark and each area's decisive mark. The base pointer is not set here; a test
// that needs it fills it in.
std::shared_ptr<TemplateSurfaceVerifyAreaMatchInfo> verifyAreaRecordOf(const TextPage& page, bool decisive,
                                                                       std::vector<int> order = {0, 1, 2, 3, 4})
{
    auto record = std::make_shared<TemplateSurfaceVerifyAreaMatchInfo>();
    record->manual = decisive;
    for (int i : order) {
        auto area = std::make_shared<VerifyArea>();
        area->id = 10000001 + i;
        const cv::Rect r = page.rects[i];
        area->x = r.x;
        area->y = r.y;
        area->width = r.width;
        area->height = r.height;
        // This is a view on the page's pixels, not a copy. Painting on page.image afterwards would
        // change the template too, so the tests erase areas on a clone.
        area->grayTemp = page.image(r);
        area->decisive = decisive;
        record->areas.push_back(area);
    }
    return record;
}

// With both transforms the identity, template and image coordinates coincide, and an area is
// looked for exactly where it was cut.
RotatedImage2TempalteSurfaceMatchInfo matchedIdentity()
{
    RotatedImage2TempalteSurfaceMatchInfo info;
    info.matched = true;
    info.surfaceNum = 1;
    info.templateToImage = cv::Mat::eye(3, 3, CV_64F);
    info.imageToTemplate = cv::Mat::eye(3, 3, CV_64F);
    return info;
}

// The three sizes are the largest whole patch, one pixel too wide, and 10 pixels too high. Each is
// scored against its own page and against unrelated content, and 0.75 has to separate the two in
// both modes.
TEST(VerifyAreaComparison, SizesAndContent)
{
    // The comparison modes: whole patch up to 120 x 50, blocks beyond.
    cv::Mat page(400, 600, CV_8U, cv::Scalar(255));
    cv::randu(page(cv::Rect(50, 50, 500, 300)), 0, 255);
    cv::GaussianBlur(page, page, cv::Size(5, 5), 0);
    cv::Mat other = page.clone();
    // The second fill continues the same random sequence, so its noise differs from the first
    // while its place and range are equal.
    cv::randu(other(cv::Rect(50, 50, 500, 300)), 0, 255);
    cv::GaussianBlur(other, other, cv::Size(5, 5), 0);
    struct Case
    {
        cv::Size size;
        bool same;
    };
    for (const Case& k : {Case{{120, 50}, true}, Case{{121, 50}, true}, Case{{100, 60}, true},
                          Case{{120, 50}, false}, Case{{121, 50}, false}, Case{{100, 60}, false}}) {
        VerifyArea area;
        area.id = 1;
        // The largest patches reach x = 321 and y = 210, well inside the noise that spans 50 to
        // 550 and 50 to 350, so no blank margin enters the score.
        area.x = 200;
        area.y = 150;
        area.width = k.size.width;
        area.height = k.size.height;
        area.grayTemp = page(cv::Rect(area.x, area.y, area.width, area.height));
        // The same points serve as both sets, so the area is compared at its own position without
        // any shift.
        const auto& t = verifyReferencePoints();
        const double score = AbstractSurfaceVerifier::verifyAreaScore(t, t, k.same ? page : other, area);
        if (k.same)
            EXPECT_GE(score, 0.75) << k.size;
        else
            EXPECT_LT(score, 0.75) << k.size;
    }
}

// One decisive area settles the result both ways: testing stops after it, and success makes the
// match conclusive. In the failing case the other four areas are still intact in the image, yet
// the match is withdrawn.
TEST(ManualVerifier, FirstAreaDecides)
{
    const TextPage page;
    cv::Mat wrong = page.image.clone();
    wrong(page.rects[0]).setTo(255); // the first area is gone from the scan
    struct Case
    {
        const char* what;
        const cv::Mat* image;
        bool matched;
        bool conclusive;
        int passed;
    };
    for (const Case& k : {Case{"first area present", &page.image, true, true, 1},
                          Case{"first area missing", &wrong, false, false, 0}}) {
        auto record = verifyAreaRecordOf(page, true);
        RotatedImage2TempalteSurfaceMatchInfo info = matchedIdentity();
        ManualVerifyAreaSurfaceVerifier verifier;
        verifier.verifyRecord(record.get(), *k.image, info);
        EXPECT_TRUE(info.verifyAttempted) << k.what;
        EXPECT_EQ(info.testedCount, 1) << k.what;
        EXPECT_EQ(info.passedCount, k.passed) << k.what;
        EXPECT_EQ(info.matched, k.matched) << k.what;
        EXPECT_EQ(info.conclusive, k.conclusive) << k.what;
        EXPECT_EQ(info.areaResults.size(), 1u) << k.what;
    }
}

// With the selective argument false, all five areas are tested and one pass is enough to keep the
// match, here area 4 after 0 to 3 were erased. Only zero passes withdraw it. Even five passes
// leave the match inconclusive.
TEST(AutoVerifier, NotSelectiveTestsEveryArea)
{
    auto engine = blankEngine(1);
    const TextPage page;
    cv::Mat partly = page.image.clone();
    for (int i = 0; i < 4; ++i)
        partly(page.rects[i]).setTo(255);
    cv::Mat none = page.image.clone();
    none.setTo(255);
    struct Case
    {
        const cv::Mat* image;
        int passed;
        bool matched;
    };
    for (const Case& k : {Case{&page.image, 5, true}, Case{&partly, 1, true}, Case{&none, 0, false}}) {
        auto record = verifyAreaRecordOf(page, false);
        // Ties the record to surface 1 of the engine, which the helper leaves open.
        record->base = engine->context->baseProvider->getMatchInfo(1).get();
        RotatedImage2TempalteSurfaceMatchInfo info = matchedIdentity();
        // If this entry survived, the size check below would find 6 results, not 5.
        info.areaResults[nullptr] = true; // replaced by the verification
        AutoVerifyAreaSurfaceVerifier verifier;
        verifier.setContext(engine->context.get());
        verifier.VerifySurface1(record, *k.image, info, false);
        EXPECT_EQ(info.testedCount, 5);
        EXPECT_EQ(info.passedCount, k.passed);
        EXPECT_EQ(info.matched, k.matched);
        EXPECT_FALSE(info.conclusive);
        EXPECT_EQ(info.areaResults.size(), 5u);
    }
}

TEST(Verifiers, UnmatchedCandidateIsLeftAlone)
{
    auto engine = blankEngine(1);
    const TextPage page;
    RotatedImage2TempalteSurfaceMatchInfo info;
    // An arbitrary count that a verifier would overwrite if it reset or filled in the result.
    info.passedCount = 7;
    ComplexVerifyAreaSurfaceVerifier verifier;
    verifier.setContext(engine->context.get());
    verifier.VerifySurface(1, page.image, info, true);
    EXPECT_FALSE(info.verifyAttempted);
    EXPECT_EQ(info.passedCount, 7);
}

TEST(Verifiers, SurfaceWithoutRecordIsWithdrawnNotACrash)
{
    auto engine = blankEngine(1);
    const TextPage page;
    // Has to exist before the verification whose message it is asked for.
    const DebugLines lines;
    RotatedImage2TempalteSurfaceMatchInfo info = matchedIdentity();
    // The engine has one page, surface 1, so no record can be found for 9.
    info.surfaceNum = 9;
    ComplexVerifyAreaSurfaceVerifier verifier;
    verifier.setContext(engine->context.get());
    verifier.VerifySurface(9, page.image, info, true);
    EXPECT_TRUE(info.verifyAttempted);
    EXPECT_FALSE(info.matched);
    EXPECT_TRUE(lines.contains("验证区信息"));
    // A page whose record holds no areas cannot be confirmed either.
    RotatedImage2TempalteSurfaceMatchInfo blank = matchedIdentity();
    // Surface 1 does have a record, but with nothing to test the match is withdrawn as well, and
    // the tested count stays 0.
    verifier.VerifySurface(1, page.image, blank, true);
    EXPECT_FALSE(blank.matched);
    EXPECT_EQ(blank.testedCount, 0);
}

} // namespace
} // namespace marlet::test
