/*
 * Checks the per-page records that matching derives from a template: the base record with its grey
 * image, and the locate-block and ORB records that point back to it. The provider tests build an
 * engine from synthetic pages, ask a provider for its whole list or for one page's record, and
 * compare fields and pointers, because handing out one shared list is part of the contract. The
 * last group drives LazyTemplateInfoList, partly with plain ints as records, to show that the
 * first request builds the list, that simultaneous requests share that build and that a throwing
 * build leaves nothing behind. Records point into their engine, so the engine has to outlive them.
 */
#include "MatchingFixtures.h"

#include "page_matcher/matching/OrbTemplateInfo.h"
#include "page_matcher/matching/TemplateMatchInfo.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using namespace marlet;
using analysis::TemplateSurfaceLocateBolockMatchInfo;

constexpr float kProviderDpi = 150.0f;

int providerPx(double mm)
{
    return tallmark::test::mmToPixels(mm, kProviderDpi);
}

// A white 150-dpi A4 page with 5 mm blocks centred at the given places (mm).
cv::Mat blockPage(const std::vector<cv::Point2d>& centresMm, double sideMm = 5.0)
{
    // cv::Mat takes rows before columns, so the 297 mm height comes first. At 150 dpi the page is
    // about 1754 x 1240 pixels.
    cv::Mat page(providerPx(297), providerPx(210), CV_8UC1, cv::Scalar(255));
    // Each block's corner is its centre minus half the side in whole pixels, so an odd side puts
    // the true middle half a pixel off the requested place.
    for (const auto& c : centresMm)
        cv::rectangle(page, cv::Rect(providerPx(c.x) - providerPx(sideMm) / 2, providerPx(c.y) - providerPx(sideMm) / 2, providerPx(sideMm), providerPx(sideMm)),
                      cv::Scalar(15), cv::FILLED);
    return page;
}

// Builds a one-page engine with surface number 1 and returns that page's locate-block record. A
// page without enough blocks still gives a record, with valid set to false.
std::shared_ptr<const TemplateSurfaceLocateBolockMatchInfo> locateRecordOf(const cv::Mat& page)
{
    schema::SchemaPages pages;
    pages.push_back(test::schemaPageFromImage(page, kProviderDpi, 1, 0));
    auto engine = test::makeMatchingEngine(std::move(pages));
    auto record = engine->context->locateBlockProvider->getMatchInfo(1);
    // The record points at the base record, which lives with the engine.
    static std::vector<std::unique_ptr<test::MatchingEngine>> keep;
    // Each call adds one engine that stays alive until the program ends; without this, the
    // record's base pointer would dangle as soon as the function returned.
    keep.push_back(std::move(engine));
    return record;
}

TEST(BaseProvider, DecodesGreyAndNamesEveryPage)
{
    // A three-channel page shows that the base record converts to one grey channel. The surface
    // numbers 3, 5, 6 and 7 differ from the positions 0 to 3, so a mix-up of the two would show.
    cv::Mat colour(300, 200, CV_8UC3, cv::Scalar(0, 0, 255));
    schema::SchemaPages pages;
    pages.push_back(test::schemaPageFromImage(colour, 200.0f, 3, 0));
    pages.push_back(test::schemaPageFromImage(cv::Mat(120, 100, CV_8UC1, cv::Scalar(9)), 150.0f, 5, 1));
    pages.push_back(test::schemaPageFromImage(cv::Mat(10, 10, CV_8UC1), 150.0f, 6, 2));
    pages[2].page_image->image_data = {1, 2, 3, 4}; // not an image
    pages.push_back(test::schemaPageFromImage(cv::Mat(10, 10, CV_8UC1), 150.0f, 7, 3));
    pages[3].page_image.reset(); // no image at all
    auto engine = test::makeMatchingEngine(std::move(pages));
    auto& base = *engine->context->baseProvider;

    EXPECT_FALSE(base.built());
    const auto all = base.getMatchInfos();
    EXPECT_TRUE(base.built());
    // The undecodable page and the page without an image keep their entries, so list positions
    // stay equal to page positions.
    ASSERT_EQ(all->size(), 4u);
    const auto& first = *(*all)[0];
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(first.surfaceNum, 3);
    EXPECT_EQ(first.width, 200);
    EXPECT_EQ(first.height, 300);
    // The record refers to the engine's own page, not to a copy. The page vector must therefore
    // not be reallocated while records are in use.
    EXPECT_EQ(first.page, &engine->pages[0]);
    ASSERT_EQ(first.image.type(), CV_8UC1);
    EXPECT_EQ(first.image.size(), cv::Size(200, 300));
    EXPECT_EQ((*all)[1]->index, 1);
    EXPECT_EQ((*all)[1]->image.at<uchar>(0, 0), 9);
    EXPECT_TRUE((*all)[2]->image.empty());
    EXPECT_TRUE((*all)[3]->image.empty());

    // Look-up goes by surface number: 5 is the second page, and 4 belongs to no page and gives
    // null.
    EXPECT_EQ(base.getMatchInfo(5), (*all)[1]);
    EXPECT_EQ(base.getMatchInfo(engine->pages[1]), (*all)[1]);
    EXPECT_EQ(base.getMatchInfo(4), nullptr);
    EXPECT_EQ(base.getMatchInfos(), all); // built once, the same list

    // Pages without an image give locate-block records without blocks.
    const auto blocks = engine->context->locateBlockProvider->getMatchInfos();
    ASSERT_EQ(blocks->size(), 4u);
    EXPECT_FALSE((*blocks)[2]->valid);
    // The locate-block record holds a raw pointer to the very base record the base provider owns,
    // even when there was nothing to search for blocks.
    EXPECT_EQ((*blocks)[2]->base, (*all)[2].get());
}

TEST(BaseProvider, EmptyTemplateCountsAsBuiltAndMissingTemplateDoesNot)
{
    // A template with zero pages is a finished answer and is kept, unlike the null template below,
    // whose empty answer must not be kept.
    auto empty = test::makeMatchingEngine(schema::SchemaPages{});
    EXPECT_TRUE(empty->context->baseProvider->getMatchInfos()->empty());
    EXPECT_TRUE(empty->context->baseProvider->built());

    // No template set yet: an empty answer, and the template is seen once set.
    auto engine = test::makeMatchingEngine(schema::SchemaPages{});
    engine->context->schemaPages = nullptr;
    auto& orb = *engine->context->orbProvider;
    EXPECT_TRUE(orb.getMatchInfos()->empty());
    EXPECT_FALSE(orb.built());
    // The page is added before the pointer is set, so the provider sees the complete vector when
    // it builds. Had the earlier empty answer been stored, the size below would still be 0.
    engine->pages.push_back(test::schemaPageFromImage(cv::Mat(300, 200, CV_8UC1, cv::Scalar(255)), kProviderDpi, 1, 0));
    engine->context->schemaPages = &engine->pages;
    EXPECT_EQ(orb.getMatchInfos()->size(), 1u);
    EXPECT_TRUE(orb.built());
}

TEST(BaseProvider, DuplicateSurfaceNumbersYieldTheFirstPage)
{
    schema::SchemaPages pages;
    // The first page has four blocks and the second only three, too few for a valid record. The
    // valid flag checked below therefore also tells which page's record came back.
    pages.push_back(test::schemaPageFromImage(blockPage({{12, 12}, {198, 12}, {12, 285}, {198, 285}}), kProviderDpi, 2, 0));
    pages.push_back(test::schemaPageFromImage(blockPage({{12, 12}, {198, 12}, {12, 285}}), kProviderDpi, 2, 1));
    auto engine = test::makeMatchingEngine(std::move(pages));
    const auto& ctx = *engine->context;
    const auto first = ctx.baseProvider->getMatchInfos()->at(0);
    EXPECT_EQ(ctx.baseProvider->getMatchInfo(2), first);
    // Passing the second page still yields the first page's record, because the page overload
    // resolves by the surface number 2 that both share.
    EXPECT_EQ(ctx.baseProvider->getMatchInfo(engine->pages[1]), first);
    const auto blocks = ctx.locateBlockProvider->getMatchInfo(engine->pages[1]);
    EXPECT_EQ(blocks, ctx.locateBlockProvider->getMatchInfos()->at(0));
    EXPECT_TRUE(blocks->valid);
    EXPECT_EQ(ctx.orbProvider->getMatchInfo(2), ctx.orbProvider->getMatchInfos()->at(0));
}

TEST(LocateBlockProvider, RecordsFollowTheBlockLayout)
{
    struct Case
    {
        const char* name;
        std::vector<cv::Point2d> centres; // mm
        bool valid;
        // True when the blocks reach across the page. Four blocks between 12 and 100 mm down a 297
        // mm page are valid but not spread.
        bool spread;
        // Number of blocks left after the inner ones are dropped. Fewer than four leaves the
        // record invalid with an empty list, hence 0 and not 3 for the three-block rows.
        int blocks;
    };
    // Going by the centres, four corners span 12 to 198 mm by 12 to 285 mm, which shrinks by 15 mm
    // a side to 27 to 183 by 27 to 270. The block at (105, 150) falls inside and goes, while (60,
    // 12) and (12, 80) in the first row lie on the border and stay.
    const Case cases[] = {
        {"three corners and two edges", {{12, 12}, {198, 12}, {12, 285}, {60, 12}, {12, 80}}, true, true, 5},
        {"three blocks", {{12, 12}, {198, 12}, {12, 285}}, false, false, 0},
        {"four in the upper half", {{12, 12}, {198, 12}, {60, 12}, {12, 100}}, true, false, 4},
        // The centre block lies inside the outline shrunk by 15 mm: dropped.
        {"four corners and a centre", {{12, 12}, {198, 12}, {12, 285}, {198, 285}, {105, 150}}, true, true, 4},
        {"three corners and a centre", {{12, 12}, {198, 12}, {12, 285}, {105, 150}}, false, false, 0},
        // Blocks within 30 mm of each other: the shrunk outline is empty and all stay.
        {"small cluster", {{100, 100}, {120, 100}, {100, 120}, {120, 120}}, true, false, 4},
    };
    for (const Case& c : cases) {
        const auto record = locateRecordOf(blockPage(c.centres));
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->valid, c.valid) << c.name;
        EXPECT_EQ(record->spread, c.spread) << c.name;
        EXPECT_EQ(static_cast<int>(record->blocks.size()), c.blocks) << c.name;
        if (!c.valid) {
            // An invalid record has no key point list at all, so callers must look at valid before
            // they dereference it.
            EXPECT_EQ(record->keypoints, nullptr) << c.name;
            continue;
        }
        ASSERT_TRUE(record->keypoints);
        ASSERT_EQ(record->keypoints->size(), record->blocks.size());
        for (std::size_t i = 0; i < record->blocks.size(); ++i) {
            const auto& b = record->blocks[i];
            // Key points run parallel to blocks: entry i is the centre of block i. The angle of -1
            // is OpenCV's value for a key point without an orientation.
            EXPECT_EQ((*record->keypoints)[i].pt, b.center);
            EXPECT_EQ((*record->keypoints)[i].angle, -1.0f);
            EXPECT_EQ(b.width, providerPx(5));
            EXPECT_EQ(b.height, providerPx(5));
        }
    }
}

TEST(LocateBlockProvider, OnlySolidBlocksOfTheRightSizeCount)
{
    // Corners of a layout plus shapes that are not blocks: too small, too
    // large, a hollow frame, a triangle, a bar.
    cv::Mat page = blockPage({{12, 12}, {198, 12}, {12, 285}, {198, 285}});
    // The odd shapes all lie between 8 and 18 mm from the top, in the band where the rule about
    // inner blocks would not remove them. They have to fail on size, fill or shape, or the count
    // of four below would rise.
    cv::rectangle(page, cv::Rect(providerPx(40), providerPx(12), providerPx(2.5), providerPx(2.5)), cv::Scalar(0), cv::FILLED);     // 2.5 mm wide
    cv::rectangle(page, cv::Rect(providerPx(60), providerPx(8), providerPx(16), providerPx(10)), cv::Scalar(0), cv::FILLED);        // 16 mm wide
    cv::rectangle(page, cv::Rect(providerPx(90), providerPx(8), providerPx(10), providerPx(10)), cv::Scalar(0), 3);                 // frame
    const std::vector<cv::Point> triangle = {{providerPx(120), providerPx(18)}, {providerPx(130), providerPx(18)}, {providerPx(125), providerPx(8)}};
    cv::fillConvexPoly(page, triangle, cv::Scalar(0));
    cv::rectangle(page, cv::Rect(providerPx(150), providerPx(10), providerPx(14), providerPx(2)), cv::Scalar(0), cv::FILLED);       // thin bar
    const auto record = locateRecordOf(page);
    ASSERT_TRUE(record->valid);
    EXPECT_EQ(record->blocks.size(), 4u);
    EXPECT_TRUE(record->spread);
}

TEST(LocateBlockProvider, BlocksOnGeneratedPages)
{
    for (float dpi : {150.0f, 200.0f}) {
        tallmark::test::TemplatePageOptions options;
        options.dpi = dpi;
        const auto pages = tallmark::test::makeTemplatePages(4, options);
        auto engine = test::makeMatchingEngine(pages);
        const auto records = engine->context->locateBlockProvider->getMatchInfos();
        ASSERT_EQ(records->size(), 4u);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const auto& r = *(*records)[i];
            EXPECT_TRUE(r.valid);
            EXPECT_TRUE(r.spread);
            // Equal counts matter here: together with the nearest-centre check below, they rule
            // out extra blocks as well as lost ones.
            ASSERT_EQ(r.blocks.size(), pages[i].locateBlocks.size()) << dpi << " page " << i + 1;
            for (const auto& drawn : pages[i].locateBlocks) {
                const cv::Point2f centre(drawn.x + drawn.width * 0.5f, drawn.y + drawn.height * 0.5f);
                // The huge start value makes the check fail by itself if no block is found near
                // the drawn one.
                double nearest = 1e9;
                for (const auto& b : r.blocks)
                    nearest = std::min(nearest, cv::norm(b.center - centre));
                EXPECT_LE(nearest, 0.5) << dpi << " page " << i + 1;
            }
        }
    }
}

// ---- the once-only build ------------------------------------------------------

TEST(LazyTemplateInfo, ConcurrentFirstRequestsBuildOnce)
{
    schema::SchemaPages pages(3);
    LazyTemplateInfoList<int> lazy;
    std::atomic<int> made{0};
    // Holds the threads in a spin until all eight exist, so that their first requests fall as
    // close together as possible.
    std::atomic<bool> go{false};
    std::vector<std::shared_ptr<const LazyTemplateInfoList<int>::RecordList>> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            // Each thread writes only its own slot of seen, and the slots are read after the
            // joins, so the vector needs no lock.
            seen[t] = lazy.get(&pages, [&](const schema::SchemaPage&, int position) {
                ++made;
                // A build that takes a while, so the others arrive meanwhile.
                volatile double x = 0;
                // The volatile variable keeps the compiler from removing the loop, which would end
                // the build before the other threads arrive.
                for (int i = 0; i < 2000000; ++i)
                    x = x + i;
                return std::make_shared<const int>(position);
            });
        });
    go = true;
    for (auto& t : threads)
        t.join();
    // One call per page: three pages give 3. If each of the eight threads had built for itself,
    // the count would be 24.
    EXPECT_EQ(made.load(), 3);
    EXPECT_TRUE(lazy.built());
    for (const auto& list : seen) {
        EXPECT_EQ(list, seen[0]);
        ASSERT_EQ(list->size(), 3u);
    }
    EXPECT_EQ(*(*seen[0])[2], 2);
}

TEST(LazyTemplateInfo, AFailedBuildIsRetried)
{
    schema::SchemaPages pages(2);
    LazyTemplateInfoList<int> lazy;
    int calls = 0;
    auto make = [&](const schema::SchemaPage&, int position) {
        // The first build makes page 0 and throws on page 1, so it fails halfway through.
        if (++calls == 2)
            throw std::runtime_error("out of memory");
        return std::make_shared<const int>(position * 10);
    };
    EXPECT_THROW(lazy.get(&pages, make), std::runtime_error);
    EXPECT_FALSE(lazy.built());
    const auto list = lazy.get(&pages, make);
    EXPECT_TRUE(lazy.built());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(*(*list)[1], 10);
    // Two calls went to the failed build and two to the retry, which starts again at page 0 and
    // does not reuse the record already made. The third request adds none.
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(lazy.get(&pages, make), list);
    EXPECT_EQ(calls, 4);
}

TEST(LazyTemplateInfo, ParseThreadsShareOneOrbBuild)
{
    tallmark::test::TemplatePageOptions options;
    const auto pages = tallmark::test::makeTemplatePages(2, options);
    auto engine = test::makeMatchingEngine(pages);
    auto& orb = *engine->context->orbProvider;
    std::atomic<bool> go{false};
    std::vector<std::shared_ptr<const ThirdCardTemplateSurfaceORBMatchInfoProvider::RecordList>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            seen[t] = orb.getMatchInfos();
        });
    go = true;
    for (auto& t : threads)
        t.join();
    for (const auto& list : seen)
        EXPECT_EQ(list, seen[0]);
    ASSERT_EQ(seen[0]->size(), 2u);
    // The ORB build takes its base records from the shared base provider, so this pointer matches
    // the one found by asking that provider directly.
    EXPECT_EQ((*seen[0])[1]->base, engine->context->baseProvider->getMatchInfos()->at(1).get());
}

} // namespace
