/*
 * Drawn template pages go through the providers that derive line crossings, verify areas and page
 * histories, and the results are compared with hand-computed geometry. Crossing tests either build
 * a single record from a bare image or set up an engine, install the providers on its context and
 * give that context to a worker, which then pairs a scan with one surface in a given direction
 * code (1, 2, 4 or 8). Area tests call the static detection directly for exact rectangles, and use
 * a full engine where pages must be compared with each other. Provider records are built on
 * request and shared through the context, so the last test requests them from several threads at
 * once.
 */
#include "MatchingFixtures.h"

#include "page_matcher/matching/LineCrossMatching.h"
#include "page_matcher/matching/MatchingGeometry.h"
#include "page_matcher/matching/NewLineCrossPointDetector.h"
#include "page_matcher/matching/VerifyAreaInfo.h"

#include "cards/TemplatePages.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <thread>

namespace marlet::test {
namespace {

using analysis::TemplateSurfaceBaseMatchInfo;

// --- line crossings -------------------------------------------------------------

// A small page (300 x 300 at 150 dpi, about 50 mm: searched whole) with
// shapes drawn in grey 40 on white.
struct SmallPage
{
    cv::Mat image = cv::Mat(300, 300, CV_8U, cv::Scalar(255));
    // Returns the page itself so that strokes can be chained. Copying a SmallPage copies only the
    // cv::Mat header, so a copy and its source draw on the same pixels.
    SmallPage& line(cv::Point a, cv::Point b)
    {
        cv::line(image, a, b, cv::Scalar(40), 2);
        return *this;
    }
    // An outlined frame and (optionally) a cross in its middle.
    static SmallPage frame(bool middleCross)
    {
        SmallPage p;
        cv::rectangle(p.image, cv::Rect(30, 30, 240, 240), cv::Scalar(40), 2);
        // The arms are 40 pixels long, well past the 25 positions the detector samples along a
        // ray, so this is a detectable crossing. Its centre lies about 120 pixels from each side
        // of the frame, which is what makes the record leave it out.
        if (middleCross)
            p.line({110, 150}, {190, 150}).line({150, 110}, {150, 190});
        return p;
    }
};

// Builds a record without an engine: only size and pixels are filled in on the base. An empty
// image gives a 0 x 0 base, which is how the "no image" case arrives. The dpi must fit the
// drawing, since it decides how many pixels a width in millimetres covers.
std::shared_ptr<const analysis::TemplateSurfaceLineCrossMatchInfo> recordOf(const cv::Mat& image, float dpi = 150.0f)
{
    TemplateSurfaceBaseMatchInfo base;
    base.width = image.cols;
    base.height = image.rows;
    base.image = image;
    auto record = makeLineCrossRecord(&base, dpi);
    return record;
}

TEST(LineCrossTemplateInfo, RecordTable)
{
    struct Case
    {
        const char* what;
        cv::Mat image;
        bool valid;
        std::size_t kept;
    };
    // Three corners of different shape: down and right, down and left, up and right. Their strokes
    // are 60 pixels long and stay apart, so the free ends add no fourth crossing.
    SmallPage three;
    three.line({40, 40}, {100, 40}).line({40, 40}, {40, 100});    // L
    three.line({200, 40}, {260, 40}).line({260, 40}, {260, 100});  // L
    three.line({40, 260}, {100, 260}).line({40, 200}, {40, 260});  // L
    const Case cases[] = {
        {"frame: four corners", SmallPage::frame(false).image, true, 4},
        {"a cross deep inside the outline is dropped", SmallPage::frame(true).image, true, 4},
        {"three crossings are not enough", three.image, false, 0},
        {"blank page", SmallPage().image, false, 0},
        {"no image", cv::Mat(), false, 0},
    };
    for (const Case& k : cases) {
        const auto r = recordOf(k.image);
        // An invalid record is also an empty one: with three crossings found, none is kept, the
        // keypoints stay null and the point matrix has no rows. A valid record has one matrix row
        // for each kept crossing.
        EXPECT_EQ(r->valid, k.valid) << k.what;
        EXPECT_EQ(r->crossings.size(), k.kept) << k.what;
        EXPECT_EQ(static_cast<bool>(r->keypoints), k.valid) << k.what;
        EXPECT_EQ(r->points.rows, static_cast<int>(k.kept)) << k.what;
    }
}

TEST(LineCrossTemplateInfo, LargePagesAreSearchedInTheirBorderBand)
{
    // A 150-dpi A4 page: a ruled table in the top band and one in the middle.
    cv::Mat page(1754, 1240, CV_8U, cv::Scalar(255));
    // Two horizontal and three vertical rules meet in 2 x 3 = 6 points, the six expected below.
    // The verticals run only from y = 150 to y = 250, so the outer points are corners and the
    // middle ones are Ts.
    for (int y : {150, 250})
        cv::line(page, {150, y}, {1090, y}, cv::Scalar(40), 2);
    for (int x : {150, 620, 1090})
        cv::line(page, {x, 150}, {x, 250}, cv::Scalar(40), 2);
    // This cross has 120-pixel arms and would be found if it were searched. Its centre (620, 877)
    // is 620 pixels from the left and right edges and 877 from the top and bottom, far outside the
    // border band.
    cv::line(page, {500, 877}, {740, 877}, cv::Scalar(40), 2);
    cv::line(page, {620, 757}, {620, 997}, cv::Scalar(40), 2);
    const auto r = recordOf(page);
    ASSERT_TRUE(r->valid);
    EXPECT_EQ(r->crossings.size(), 6u);
    for (const auto& c : r->crossings)
        EXPECT_LT(c.point.y, 300);
}

TEST(LineCrossWorker, ArmMaskTurns)
{
    // T with its stem down (14) seen in a scan that needs code 2: the stem
    // points left in the image (7 = up, down, left), which turns to down.
    EXPECT_EQ(turnArmMask(7, 2), 14);
    // The masks add up 1 for up, 2 for down, 4 for left and 8 for right. A half turn swaps up with
    // down and left with right, so 13 = 1 + 4 + 8 becomes 2 + 8 + 4 = 14.
    EXPECT_EQ(turnArmMask(13, 4), 14); // stem up in the image, half turn
    EXPECT_EQ(turnArmMask(11, 8), 14); // stem right, the other quarter turn
    EXPECT_EQ(turnArmMask(14, 1), 14);
    // The direction codes are single bits, so 3 is no direction and is refused rather than read as
    // a mix of 1 and 2.
    EXPECT_THROW(turnArmMask(14, 3), std::logic_error);
}

// A worker attached to an engine whose only page is the given image, as surface 1 at 150 dpi. The
// worker gets a raw pointer to the engine's context; because the engine is declared first, it is
// destroyed after the worker. The providers are installed before the context is handed over.
struct WorkerFixture
{
    std::unique_ptr<MatchingEngine> engine;
    LineCrossDetectMatchWorker worker;

    explicit WorkerFixture(const cv::Mat& templateImage)
    {
        engine = makeMatchingEngine(schema::SchemaPages{schemaPageFromImage(templateImage, 150.0f, 1, 0)});
        installPageMatchingProviders(*engine->context);
        worker.setContext(engine->context.get());
    }
};

TEST(LineCrossWorker, ScanCrossingsAreThoseOfTheWholePageThreshold)
{
    // A4 pages are searched in a 60 mm border band only; the crossings must be
    // those the detector finds on the whole page's threshold with that band.
    tallmark::test::TemplatePageOptions o;
    o.dpi = 150.0f;
    auto pages = tallmark::test::makeTemplatePages(1, o);
    // A ruled grid whose crossings lie in the band, on its inner edge (60 mm
    // is 354 pixels here) and inside it.
    cv::Mat& page = pages[0].image;
    cv::rectangle(page, cv::Rect(40, 40, page.cols - 80, page.rows - 80), cv::Scalar(30), 2);
    for (int x = 80; x < page.cols - 40; x += 97)
        cv::line(page, {x, 40}, {x, page.rows - 40}, cv::Scalar(30), 2);
    // The rows at 330, 350, 362 and 380 straddle the 354-pixel edge, so a band that is off by a
    // few millimetres gains or loses a whole row of crossings. The last three rows do the same at
    // the bottom of the page.
    for (int y : {60, 200, 330, 350, 362, 380, 420, page.rows - 420, page.rows - 360, page.rows - 100})
        cv::line(page, {40, y}, {page.cols - 40, y}, cv::Scalar(30), 2);
    for (int direction : {1, 2}) {
        tallmark::test::TemplateScanOptions s;
        s.scanDpi = 200.0f;
        s.direction = direction;
        s.angleDeg = 0.4;
        s.noiseSigma = 3.0;
        const cv::Mat scan = tallmark::test::scanTemplatePage(pages[0], s).image;
        // A new worker for each direction, because a worker keeps the keypoints of its first
        // detection and would pair those again instead of searching the new scan.
        WorkerFixture f(pages[0].image);
        FeatureMatchResult result;
        f.worker.detectMatch(scan, 1, direction, result);
        ASSERT_TRUE(result.success);

        cv::Mat binary;
        cv::adaptiveThreshold(scan, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 77, 20);
        // The scan's resolution follows from the ratio of width plus height, which stays the same
        // when a quarter turn swaps the two. A scan with 4/3 of the template's sum gives 200 dpi,
        // and the band is then 60 * 200 / 25.4 = 472 pixels, cut down to a whole number.
        const float dpi = static_cast<float>(scan.rows + scan.cols) * 150.0f
                          / static_cast<float>(pages[0].image.cols + pages[0].image.rows);
        const int m = static_cast<int>(60.0f * dpi / 25.4f);
        cv::Mat mask(scan.size(), CV_8U, cv::Scalar(1));
        mask(cv::Rect(m, m, scan.cols - 2 * m, scan.rows - 2 * m)).setTo(0);
        std::vector<LineCrossPoint> expected;
        NewLineCrossPointDetector().detect(scan, binary, mask, expected);

        // Guards the comparison: two empty lists would agree as well. The loop below also fixes
        // the order, and exact float equality holds because the coordinates are whole pixels.
        ASSERT_GT(expected.size(), 100u);
        ASSERT_EQ(result.imageKeypoints->size(), expected.size()) << direction;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ((*result.imageKeypoints)[i].pt,
                      cv::Point2f(static_cast<float>(expected[i].point.x), static_cast<float>(expected[i].point.y)))
                << direction << " " << i;
    }
}

TEST(LineCrossWorker, PairsTurnedScansInEveryDirection)
{
    // The square frame looks the same after each quarter turn, so its corners alone could pair up
    // under a mistaken direction. The T on one side breaks that symmetry.
    SmallPage page = SmallPage::frame(false);
    page.line({150, 30}, {150, 120}); // a T on the top edge, stem down
    // The direction is the code under which the turned scan is read; the flag is how the upright
    // page is turned to make that scan. A clockwise turn sends the downward stem to the left,
    // which is code 2. The flag of the first row is unused, since that scan is a plain copy.
    const struct
    {
        int direction;
        cv::RotateFlags flag;
        bool upright;
    } cases[] = {{1, cv::ROTATE_180, true},
                 {2, cv::ROTATE_90_CLOCKWISE, false},
                 {4, cv::ROTATE_180, false},
                 {8, cv::ROTATE_90_COUNTERCLOCKWISE, false}};
    for (const auto& k : cases) {
        WorkerFixture f(page.image);
        cv::Mat scan;
        if (k.upright)
            scan = page.image.clone();
        else
            cv::rotate(page.image, scan, k.flag);
        FeatureMatchResult result;
        f.worker.detectMatch(scan, 1, k.direction, result);
        ASSERT_TRUE(result.success) << k.direction;
        const auto info = f.engine->context->lineCrossProvider->getMatchInfo(1);
        ASSERT_TRUE(info && info->valid);
        // Every template crossing is paired once, with its own image crossing.
        EXPECT_EQ(result.matches->size(), info->crossings.size()) << k.direction;
        for (const cv::DMatch& m : *result.matches) {
            const cv::Point2f ip = (*result.imageKeypoints)[m.queryIdx].pt;
            float ux = 0, uy = 0;
            // Takes the image point back into the upright template frame, using the size of the
            // scan as it lies. In a match, queryIdx counts image keypoints and trainIdx template
            // keypoints; swapping them would compare unrelated points.
            rotatePoint(ip.x, ip.y, scan.cols, scan.rows, k.direction, ux, uy);
            const cv::Point2f tp = (*result.templateKeypoints)[m.trainIdx].pt;
            EXPECT_LE(cv::norm(cv::Point2f(ux, uy) - tp), 3.0) << k.direction;
        }
        // Another direction pairs again without detecting again.
        const auto keypoints = f.worker.keypoints();
        FeatureMatchResult again;
        // Picks a direction other than the one just used, with the same scan. The pointer
        // comparison shows that the very same keypoint list is reused, which is why one worker
        // must serve one scan only.
        f.worker.detectMatch(scan, 1, k.direction == 1 ? 4 : 1, again);
        EXPECT_EQ(again.imageKeypoints.get(), keypoints.get());
        EXPECT_THROW(f.worker.detectMatch(scan, 1, 3, again), std::exception);
    }
}

TEST(LineCrossWorker, NothingToPair)
{
    {
        // Template without usable crossings: unsuccessful, nothing detected.
        WorkerFixture f(SmallPage().image);
        FeatureMatchResult result;
        f.worker.detectMatch(SmallPage::frame(false).image, 1, 1, result);
        // Success depends on the template being usable, not on pairs being found. The template is
        // checked before the scan is searched, so computed() stays false here.
        EXPECT_FALSE(result.success);
        EXPECT_FALSE(f.worker.computed());
        f.worker.detectMatch(SmallPage::frame(false).image, 7, 1, result); // no such surface
        EXPECT_FALSE(result.success);
    }
    {
        // A scan without crossings: success, no pairs.
        WorkerFixture f(SmallPage::frame(false).image);
        FeatureMatchResult result;
        f.worker.detectMatch(SmallPage().image, 1, 1, result);
        EXPECT_TRUE(result.success);
        // A successful result has both lists set even when they are empty, so callers can
        // dereference them without a null check.
        EXPECT_TRUE(result.matches->empty());
        EXPECT_TRUE(result.imageKeypoints->empty());
    }
}

// --- verify areas ------------------------------------------------------------------

schema::SchemaPage pageWith(const cv::Mat& image, float dpi = 150.0f)
{
    return schemaPageFromImage(image, dpi, 1, 0);
}

// Returns the areas found and, if asked, whether they came from the template's own elements (true)
// or were detected in the print (false).
std::vector<std::shared_ptr<analysis::VerifyArea>> detectAreas(const schema::SchemaPage& page, const cv::Mat& image,
                                                               bool* manual = nullptr)
{
    std::vector<std::shared_ptr<analysis::VerifyArea>> areas;
    bool isManual = false;
    ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider::DetectVerifyArea(page, image, areas, isManual);
    if (manual != nullptr)
        *manual = isManual;
    return areas;
}

TEST(VerifyAreaDetection, TheTemplatesOwnAreas)
{
    const cv::Mat image(1400, 1000, CV_8U, cv::Scalar(255));
    schema::SchemaPage page = pageWith(image);
    auto locate = std::make_shared<schema::SchemaObject>();
    locate->type = schema::kTypeLocatePoint;
    auto own = std::make_shared<schema::SchemaVerifyArea>();
    own->type = schema::kTypeVerifyArea;
    // Fractions are cut off, not rounded: 10.9 becomes 10 and 99.9 becomes 99. The locate point
    // ahead of this element is passed over and uses up no id, so this area gets 10000001.
    own->x = 10.9f;
    own->y = 20.2f;
    own->width = 99.9f;
    own->height = 30.0f;
    auto outside = std::make_shared<schema::SchemaVerifyArea>();
    outside->type = schema::kTypeVerifyArea;
    // On the 1000 x 1400 page only 1000 - 950 = 50 columns and 1400 - 1380 = 20 rows of this
    // rectangle remain.
    outside->x = 950;
    outside->y = 1380;
    outside->width = 100;
    outside->height = 50;
    auto gone = std::make_shared<schema::SchemaVerifyArea>();
    gone->type = schema::kTypeVerifyArea;
    gone->x = 2000;
    gone->width = 10;
    gone->height = 10;
    page.elements = {locate, own, outside, gone};
    bool manual = false;
    const DebugLines lines;
    const auto areas = detectAreas(page, image, &manual);
    EXPECT_TRUE(manual);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0]->id, 10000001);
    EXPECT_TRUE(areas[0]->decisive);
    EXPECT_EQ(cv::Rect(areas[0]->x, areas[0]->y, areas[0]->width, areas[0]->height), cv::Rect(10, 20, 99, 30));
    // A rectangle reaching over the page edge is cut to the page; one wholly
    // outside is left out (with a log line) instead of failing every parse.
    EXPECT_EQ(areas[1]->id, 10000002);
    EXPECT_EQ(cv::Rect(areas[1]->x, areas[1]->y, areas[1]->width, areas[1]->height), cv::Rect(950, 1380, 50, 20));
    EXPECT_TRUE(lines.contains("超出模板图像"));
}

TEST(VerifyAreaDetection, LinesOfPrintOutsideTheCentre)
{
    // 1000 x 1400 at 150 dpi: the central box spans x 413..587, y 420..980.
    // A blob of w x h becomes a contour of (w + 12) x (h + 2) once dilated.
    struct Case
    {
        const char* what;
        cv::Rect blob;
        std::vector<cv::Rect> areas;
    };
    // The limits are exclusive: a contour must be wider than 60 and between 12 and 100 high, so 48
    // + 12 = 60 and 98 + 2 = 100 both fail. Dilation moves the left edge by 6 and the top by 1,
    // hence 94 and 99. From 225 wide only the left half is kept, 225 / 2 = 112. Only contours
    // wholly inside the central box are dropped; 554..626 passes its edge at 587.
    const Case cases[] = {
        {"61 x 13 contour", {100, 100, 49, 11}, {{94, 99, 61, 13}}},
        {"60 wide", {100, 100, 48, 11}, {}},
        {"12 high", {100, 100, 49, 10}, {}},
        {"100 high", {100, 100, 60, 98}, {}},
        {"blob 101 wide is removed", {100, 100, 101, 20}, {}},
        {"blob 100 wide stays", {100, 100, 100, 20}, {{94, 99, 112, 22}}},
        {"224 wide: one area", {100, 100, 212, 11}, {{94, 99, 224, 13}}},
        {"225 wide: the left half", {100, 100, 213, 11}, {{94, 99, 112, 13}}},
        {"inside the central box", {450, 600, 60, 11}, {}},
        {"reaching out of the central box", {560, 600, 60, 11}, {{554, 599, 72, 13}}},
    };
    for (const Case& k : cases) {
        cv::Mat image(1400, 1000, CV_8U, cv::Scalar(255));
        // Up to 100 pixels a solid blob survives. Wider lines must be drawn as pieces, or they
        // would be removed before dilation. The last piece is shortened so the line ends exactly
        // at its width: for 212 it starts at 310 and is 2 wide.
        if (k.blob.width <= 100) {
            image(k.blob).setTo(30);
        } else {
            // Wide lines are made of letters: short blobs 2 pixels apart,
            // joined by the dilation.
            for (int x = k.blob.x; x < k.blob.x + k.blob.width; x += 10)
                image(cv::Rect(x, k.blob.y, std::min(8, k.blob.x + k.blob.width - x), k.blob.height)).setTo(30);
            if (k.blob.height == 20)
                image(k.blob).setTo(30); // a solid 101-wide blob
        }
        bool manual = true;
        const auto areas = detectAreas(pageWith(image), image, &manual);
        EXPECT_FALSE(manual) << k.what;
        std::vector<cv::Rect> got;
        for (const auto& a : areas)
            got.emplace_back(a->x, a->y, a->width, a->height);
        EXPECT_EQ(got, k.areas) << k.what;
    }
}

TEST(VerifyAreaDetection, NarrowPageHasNoCentralBox)
{
    // 1000 pixels wide at 200 dpi: 70 mm is 551 pixels, so no central box.
    cv::Mat image(1400, 1000, CV_8U, cv::Scalar(255));
    // The same blob is dropped as central at 150 dpi. Here the box would run from x = 551 to 1000
    // - 551 = 449, which is empty, so the area stays.
    image(cv::Rect(450, 600, 60, 11)).setTo(30);
    EXPECT_EQ(detectAreas(pageWith(image, 200.0f), image).size(), 1u);
}

// --- cross-verification and history --------------------------------------------------

TEST(CrossVerification, ListsAndHistory)
{
    const auto pages = tallmark::test::makeTemplatePages(2);
    struct Case
    {
        const char* what;
        std::vector<cv::Mat> images;
        bool expectPassed;
        bool expectFailed;
    };
    const Case cases[] = {
        {"one page", {pages[0].image}, false, false},
        {"two identical pages", {pages[0].image, pages[0].image}, true, false},
        {"two different pages", {pages[0].image, pages[1].image}, true, true},
    };
    for (const Case& k : cases) {
        schema::SchemaPages list;
        for (std::size_t i = 0; i < k.images.size(); ++i)
            list.push_back(schemaPageFromImage(k.images[i], 150.0f, static_cast<int>(i) + 1, static_cast<int>(i)));
        auto engine = makeMatchingEngine(std::move(list));
        installPageMatchingProviders(*engine->context);
        const auto records = engine->context->verifyAreaProvider->getMatchInfos();
        ASSERT_EQ(records->size(), k.images.size());
        bool anyPassed = false, anyFailed = false;
        for (const auto& r : *records) {
            ASSERT_FALSE(r->areas.empty()) << k.what;
            for (const auto& a : r->areas) {
                // The flags gather over every page and area: an expected true needs just one entry
                // somewhere, while an expected false rules out entries everywhere. A page is not
                // compared with itself, so a single page leaves both lists empty.
                anyPassed = anyPassed || !a->passedSurfaces.empty();
                anyFailed = anyFailed || !a->failedSurfaces.empty();
                EXPECT_EQ(a->passedSurfaces.size(), a->passedPageIndexes.size());
                EXPECT_EQ(a->failedSurfaces.size(), a->failedPageIndexes.size());
                for (int s : a->passedSurfaces)
                    EXPECT_NE(s, r->base->surfaceNum);
            }
        }
        EXPECT_EQ(anyPassed, k.expectPassed) << k.what;
        EXPECT_EQ(anyFailed, k.expectFailed) << k.what;

        // Every page's history holds every page in every direction, and an
        // area's own statistic lies in its own page's history at direction 1.
        const auto& histories = engine->context->templateHistories;
        ASSERT_EQ(histories.size(), k.images.size());
        for (const auto& [surface, history] : histories) {
            // Entries are keyed by surface and direction, so two pages with four directions give 8
            // in each history.
            EXPECT_EQ(history->entries.size(), 4 * k.images.size());
            for (const auto& r : *records)
                for (const auto& a : r->areas) {
                    const auto& entry = history->entries.at({r->base->surfaceNum, 1});
                    ASSERT_TRUE(entry.areas.count(a.get()));
                    if (surface == r->base->surfaceNum) {
                        // Compares addresses: the area points at the very statistic held in its
                        // own page's history, so an update through one is seen through the other.
                        // Histories of other pages are only required to have an entry for the
                        // area.
                        EXPECT_EQ(entry.areas.at(a.get()).get(), a->stat);
                    }
                }
        }
        EXPECT_FALSE(engine->context->verifyAreaProvider->getMatchInfo(9));
    }
}

} // namespace
} // namespace marlet::test

namespace marlet::test {
namespace {

// The first requests of several parse threads build the template
// information once; every thread gets the same published records.
TEST(ProvidersUnderThreads, OneBuildSharedByAllThreads)
{
    const auto pages = tallmark::test::makeTemplatePages(2);
    schema::SchemaPages list;
    for (const auto& p : pages)
        list.push_back(schemaPageFromImage(p.image, p.dpi, p.pageNumber, static_cast<int>(list.size())));
    auto engine = makeMatchingEngine(std::move(list));
    installPageMatchingProviders(*engine->context);
    EngineContext* context = engine->context.get();
    std::vector<const void*> lineCross(8), verify(8), record(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Even threads ask for verify areas first and odd ones for line crossings, so both
            // providers are requested in opposite orders at the same time. Each thread writes only
            // its own slot of vectors sized beforehand, so the slots need no lock.
            if (t % 2 == 0) {
                verify[t] = context->verifyAreaProvider->getMatchInfos().get();
                lineCross[t] = context->lineCrossProvider->getMatchInfos().get();
            } else {
                lineCross[t] = context->lineCrossProvider->getMatchInfos().get();
                verify[t] = context->verifyAreaProvider->getMatchInfos().get();
            }
            record[t] = context->verifyAreaProvider->getMatchInfo(2).get();
        });
    for (auto& th : threads)
        th.join();
    for (int t = 1; t < 8; ++t) {
        EXPECT_EQ(lineCross[t], lineCross[0]);
        EXPECT_EQ(verify[t], verify[0]);
        EXPECT_EQ(record[t], record[0]);
    }
    // Equal addresses alone would also hold if every thread had received null.
    EXPECT_NE(record[0], nullptr);
    EXPECT_TRUE(context->verifyAreaProvider->built());
    EXPECT_TRUE(context->lineCrossProvider->built());
}

} // namespace
} // namespace marlet::test
