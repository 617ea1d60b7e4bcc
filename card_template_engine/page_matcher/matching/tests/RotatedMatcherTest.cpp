/*
 * Checks that matching a scan against a template surface recovers the right surface, direction and
 * affine map. The first half draws template pages, makes distorted scans of them with a known map,
 * and runs MultiTypeFeatureRotatedSurfaceMatcher with the real locate-point and ORB workers over
 * cached engines. The second half replaces the workers by FixedWorker, whose pairs follow a chosen
 * affine, so that weights, merging, inlier flags and failures can be checked with exact numbers. A
 * matcher needs its context set and its workers added before it is asked to match. The last test
 * calls the fitting functions directly on either side of the 600-pair limit.
 */
#include "MatchingFixtures.h"

#include "page_matcher/matching/LocatePointDetectMatchWorker.h"
#include "page_matcher/matching/MatchingGeometry.h"
#include "page_matcher/matching/ORBFeatureSurfaceMatcher.h"
#include "page_matcher/matching/RotatedSurfaceMatcher.h"
#include "page_matcher/matching/TemplateMatchInfo.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <cmath>
#include <map>

namespace {

using namespace marlet;
using marlet::analysis::RotatedImage2TempalteSurfaceMatchInfo;
using tallmark::test::TemplatePage;
using tallmark::test::TemplateScan;

// Converts to double first, so a float matrix is accepted too. The Matx constructor copies nine
// values in row order, which is why the shape and continuity are asserted before the raw pointer
// is read.
cv::Matx33d toMatx(const cv::Mat& m)
{
    cv::Mat d;
    m.convertTo(d, CV_64F);
    CV_Assert(d.rows == 3 && d.cols == 3 && d.isContinuous());
    return cv::Matx33d(d.ptr<double>());
}

// One parse's workers and matchers over an engine.
struct Parse
{
    // The member initialisers further down run before this body, so both workers already exist
    // here. The context is a raw pointer, and the engine that owns it must outlive the Parse.
    explicit Parse(EngineContext* context, bool withOrb)
    {
        locate->setContext(context);
        orb->setContext(context);
        matcher.setContext(context);
        // Alone, the locate worker gets weight 1, so inlierCount equals the number of blocks.
        // Beside ORB it gets 4, so each block pair counts as much as four ORB pairs.
        matcher.addWorker(withOrb ? 4 : 1, locate);
        if (withOrb)
            matcher.addWorker(1, orb);
    }
    std::shared_ptr<LocatePointDetectMatchWorker> locate = std::make_shared<LocatePointDetectMatchWorker>();
    std::shared_ptr<ORBFeatureSurfaceMatcher> orb = std::make_shared<ORBFeatureSurfaceMatcher>();
    MultiTypeFeatureRotatedSurfaceMatcher matcher;
};

// One drawn template with the engine built from it. The drawn pages are kept because the tests
// need their block positions and image sizes as ground truth.
struct TemplateSet
{
    float dpi;
    int pages;
    std::vector<TemplatePage> templatePages;
    std::unique_ptr<test::MatchingEngine> engine;
};

TemplateSet& templateSet(float dpi, int pages)
{
    // Sets live until the program ends and are shared between tests, so a template is drawn and
    // its records are built only once. References into a std::map stay valid when later sets are
    // inserted.
    static std::map<std::pair<int, int>, TemplateSet> sets;
    // The key uses dpi cut to a whole number, so 150.0 becomes 150; two resolutions that differ
    // only in the fraction would share one set.
    auto& set = sets[{static_cast<int>(dpi), pages}];
    if (!set.engine) {
        set.dpi = dpi;
        set.pages = pages;
        tallmark::test::TemplatePageOptions options;
        options.dpi = dpi;
        set.templatePages = tallmark::test::makeTemplatePages(pages, options);
        set.engine = test::makeMatchingEngine(set.templatePages);
    }
    return set;
}

tallmark::test::TemplateScanOptions distortion(int n, float scanDpi, int direction)
{
    // A fixed spread of small moves: rotation up to 1 degree, scale +-3 %,
    // shift up to 3 mm, noise and JPEG.
    tallmark::test::TemplateScanOptions o;
    // Everything below is a pure function of n, so a failing scan can be made again. For n = 7 the
    // angle is about -0.62 degrees, the scale 0.977, the shift (0.46, -2.95) mm and the seed 107.
    o.scanDpi = scanDpi;
    o.direction = direction;
    o.angleDeg = std::sin(n * 1.7) * 1.0;
    o.scale = 1.0 + std::sin(n * 2.3 + 0.5) * 0.03;
    o.shiftMm = cv::Point2d(std::cos(n * 1.1) * 3.0, std::sin(n * 0.7) * 3.0);
    o.noiseSigma = 4.0;
    o.jpegQuality = 80;
    o.seed = 100 + n;
    return o;
}

// One parameter row: the resolution of the template, how many pages it has, and the resolution at
// which those pages are scanned.
struct Row
{
    float templateDpi;
    int pages;
    float scanDpi;
};

// The matcher with the locate-point worker alone: on every page, direction
// and scanner resolution it fits the true surface and direction with every
// block an inlier and the corners within 3 pixels, fails in the other
// directions, and fits the other surfaces with fewer inliers.
class LocatePointsAlone : public ::testing::TestWithParam<Row>
{
};

TEST_P(LocatePointsAlone, FitTheTrueSurfaceAndDirection)
{
    const Row row = GetParam();
    // Gives each row its own stretch of distortion numbers. The row with 150 dpi, 4 pages and 200
    // dpi starts from 354 and uses 355 to 370 for 16 scans; the 200 to 200 dpi row uses 404 to
    // 415.
    int n = static_cast<int>(row.templateDpi + row.scanDpi) + row.pages;
    {
        TemplateSet& set = templateSet(row.templateDpi, row.pages);
        int fitted = 0, total = 0;
        for (const TemplatePage& page : set.templatePages)
            for (int direction : kDirections) {
                const TemplateScan scan = tallmark::test::scanTemplatePage(page, distortion(++n, row.scanDpi, direction));
                // A new Parse for each scan keeps worker state from passing between scans, while
                // the template records in the engine are shared.
                Parse parse(set.engine->context.get(), false);
                SCOPED_TRACE(testing::Message() << "template " << row.templateDpi << " dpi page " << page.pageNumber
                                                << " scan " << row.scanDpi << " dpi direction " << direction);
                // Counted before the match, so a scan that fails and skips the remaining checks
                // still makes the final comparison of fitted and total fail.
                ++total;
                RotatedImage2TempalteSurfaceMatchInfo truth;
                const bool ok = parse.matcher.MatchRotatedImage2TempalteSurface(page.pageNumber, scan.image, direction,
                                                                                truth);
                EXPECT_TRUE(ok);
                if (!ok)
                    continue;
                // Holds because the worker has weight 1: each block gives one pair and each pair
                // counts once.
                EXPECT_EQ(truth.inlierCount, static_cast<int>(page.locateBlocks.size()));
                // Compares where the found and the true map send the corners of the template page.
                // The result is in scan pixels, so the limit of 3 is about 0.38 mm at 200 dpi and
                // 0.25 mm at 300 dpi.
                const double error = tallmark::test::cornerError(toMatx(truth.templateToImage), scan.templateToImage,
                                                                 page.image.size());
                EXPECT_LE(error, 3.0);
                if (error <= 3.0)
                    ++fitted;

                for (int other : kDirections) {
                    if (other == direction)
                        continue;
                    RotatedImage2TempalteSurfaceMatchInfo wrong;
                    // The same scan with another direction code must be refused outright; a fit
                    // with fewer inliers is not enough here.
                    EXPECT_FALSE(parse.matcher.MatchRotatedImage2TempalteSurface(page.pageNumber, scan.image, other,
                                                                                 wrong))
                        << "direction " << other << " inliers " << wrong.inlierCount;
                }
                for (const TemplatePage& otherPage : set.templatePages) {
                    if (otherPage.pageNumber == page.pageNumber)
                        continue;
                    RotatedImage2TempalteSurfaceMatchInfo wrong;
                    if (parse.matcher.MatchRotatedImage2TempalteSurface(otherPage.pageNumber, scan.image, direction,
                                                                        wrong)) {
                        // Another page may still fit, since a match on locate blocks alone does
                        // not look at the rest of the page. The count must be strictly lower, so
                        // that picking the surface with the most inliers finds the true one.
                        EXPECT_LT(wrong.inlierCount, truth.inlierCount) << "surface " << otherPage.pageNumber;
                    }
                }
            }
        EXPECT_EQ(fitted, total) << row.templateDpi << " -> " << row.scanDpi;
    }
}

// Template resolution, pages, scanner resolution.
INSTANTIATE_TEST_SUITE_P(GeneratedScans, LocatePointsAlone,
                         ::testing::Values(Row{150.0f, 4, 200.0f}, Row{150.0f, 1, 300.0f}, Row{200.0f, 3, 200.0f},
                                           Row{200.0f, 2, 300.0f}));

// Locate points (weight 4) with ORB features (weight 1): fits in all four
// directions. The fit is the exact map through the best sample of three
// pairs, so with ORB pairs in the sample it is held to 1.5 mm at the
// corners rather than the locate blocks' 3 pixels.
TEST(RotatedMatcher, LocatePointsWithOrbFitInAllDirections)
{
    const Row rows[] = {{150.0f, 2, 200.0f}, {200.0f, 2, 300.0f}};
    int n = 50;
    for (const Row& row : rows) {
        TemplateSet& set = templateSet(row.templateDpi, row.pages);
        // Uses the last page, so the surface number asked for is 2 and a matcher that took the
        // first page regardless would be caught.
        const TemplatePage& page = set.templatePages.back();
        for (int direction : kDirections) {
            const TemplateScan scan = tallmark::test::scanTemplatePage(page, distortion(++n, row.scanDpi, direction));
            Parse parse(set.engine->context.get(), true);
            SCOPED_TRACE(testing::Message() << "template " << row.templateDpi << " dpi, scan " << row.scanDpi
                                            << " dpi, direction " << direction);
            RotatedImage2TempalteSurfaceMatchInfo info;
            ASSERT_TRUE(parse.matcher.MatchRotatedImage2TempalteSurface(page.pageNumber, scan.image, direction, info));
            const double error = tallmark::test::cornerError(toMatx(info.templateToImage), scan.templateToImage,
                                                             page.image.size());
            // 1.5 mm turned into scan pixels: 1.5 * 200 / 25.4 is about 11.8 pixels, and about
            // 17.7 at 300 dpi.
            EXPECT_LE(error, 1.5 * row.scanDpi / 25.4);
            // Both workers took part: the merged lists hold the blocks and ORB pairs.
            EXPECT_GT(info.matches.size(), page.locateBlocks.size());
            EXPECT_EQ(info.matches.size(), info.inlierMask.size());
            // inlierCount counts weighted copies while the merged list holds each pair once. With
            // 5 blocks, for example, it must reach at least 20 even if no ORB pair is an inlier.
            EXPECT_GE(info.inlierCount, 4 * static_cast<int>(page.locateBlocks.size()));
        }
    }
}

bool sameMatrix(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type come first because cv::norm raises an error when they differ. The infinity
    // norm is the largest single difference, so zero means that the elements are equal, with no
    // tolerance.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Two parses of the same scan, one of them with the image library's worker
// threads switched back on and on another thread, give identical results.
TEST(RotatedMatcher, RepeatsExactlyWhateverTheThreads)
{
    TemplateSet& set = templateSet(150.0f, 2);
    const TemplatePage& page = set.templatePages.front();
    const TemplateScan scan = tallmark::test::scanTemplatePage(page, distortion(7, 200.0f, 8));

    // Each run gets new workers and a new matcher; the two runs share just the scan and the
    // engine's template records.
    auto run = [&](RotatedImage2TempalteSurfaceMatchInfo& info) {
        Parse parse(set.engine->context.get(), true);
        return parse.matcher.MatchRotatedImage2TempalteSurface(page.pageNumber, scan.image, 8, info);
    };
    RotatedImage2TempalteSurfaceMatchInfo first, second;
    ASSERT_TRUE(run(first));
    // The thread count is a setting of the whole process, so the old value is put back for the
    // tests that follow.
    const int threadsBefore = cv::getNumThreads();
    cv::setNumThreads(4);
    bool secondOk = false;
    std::thread other([&] { secondOk = run(second); });
    // The join has to come before second and secondOk are read, since the other thread writes both
    // through references.
    other.join();
    cv::setNumThreads(threadsBefore);
    // Asserted only after the thread count is restored, because a failed ASSERT leaves the test at
    // once and would skip the restore.
    ASSERT_TRUE(secondOk);

    EXPECT_GT(first.matches.size(), 600u); // the subset path was taken
    EXPECT_EQ(first.inlierCount, second.inlierCount);
    EXPECT_EQ(first.inlierMask, second.inlierMask);
    ASSERT_EQ(first.matches.size(), second.matches.size());
    for (std::size_t i = 0; i < first.matches.size(); ++i) {
        // The order of the pairs must agree as well as their content, so the lists are compared
        // place by place.
        EXPECT_EQ(first.matches[i].queryIdx, second.matches[i].queryIdx);
        EXPECT_EQ(first.matches[i].trainIdx, second.matches[i].trainIdx);
    }
    EXPECT_TRUE(sameMatrix(first.templateToImage, second.templateToImage));
    EXPECT_TRUE(sameMatrix(first.imageToTemplate, second.imageToTemplate));
}

// ---- the matcher with stand-in workers ---------------------------------------

// A worker that hands out fixed pairs: template points mapped by a known
// affine transform onto image points.
class FixedWorker final : public FeatureDetectMatchWorker
{
public:
    // With three points, the image list holds the images of points 2, 1 and 0, and pair i joins
    // image key point 2 - i to template key point i. Code that confuses the two indices is then
    // caught. The affine is a 2 x 3 matrix.
    FixedWorker(std::vector<cv::Point2f> templatePoints, const cv::Mat& affine, bool success = true)
        : success_(success)
    {
        templateKeypoints_ = std::make_shared<std::vector<cv::KeyPoint>>();
        imageKeypoints_ = std::make_shared<std::vector<cv::KeyPoint>>();
        matches_ = std::make_shared<std::vector<cv::DMatch>>();
        std::vector<cv::Point2f> image;
        // cv::transform rejects empty input, and some tests want a worker without pairs.
        if (!templatePoints.empty())
            cv::transform(templatePoints, image, affine);
        // Image key points in reverse order, so the pairs' indices differ.
        for (std::size_t i = 0; i < templatePoints.size(); ++i) {
            templateKeypoints_->push_back(cv::KeyPoint(templatePoints[i], 0));
            imageKeypoints_->push_back(cv::KeyPoint(image[templatePoints.size() - 1 - i], 0));
            matches_->emplace_back(static_cast<int>(templatePoints.size() - 1 - i), static_cast<int>(i), -1, 0.0f);
        }
    }

    // Ignores the image and the surface number and hands out the same shared lists on each call,
    // so a change made through one result shows up in later calls. The lists are filled in even
    // when success is false, which leaves it to the matcher to respect the flag.
    void detectMatch(const cv::Mat&, int, int direction, FeatureMatchResult& result) override
    {
        ++calls;
        int w = 0, h = 0;
        rotatedSize(direction, 10, 10, w, h); // rejects bad codes as a worker would
        result.success = success_;
        result.matches = matches_;
        result.imageKeypoints = imageKeypoints_;
        result.templateKeypoints = templateKeypoints_;
    }

    int calls = 0;

private:
    bool success_;
    std::shared_ptr<std::vector<cv::KeyPoint>> templateKeypoints_, imageKeypoints_;
    std::shared_ptr<std::vector<cv::DMatch>> matches_;
};

// Random points at least 20 pixels from the page edge. The seed fixes the sequence, so the same
// arguments give the same points on each call.
std::vector<cv::Point2f> spreadPoints(int count, int width, int height, int seed)
{
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    std::vector<cv::Point2f> points;
    for (int i = 0; i < count; ++i)
        points.emplace_back(rng.uniform(20.0f, width - 20.0f), rng.uniform(20.0f, height - 20.0f));
    return points;
}

// Builds the 2 x 3 matrix of a rotation with uniform scale followed by a shift. With 0.5 degrees,
// scale 1.333 and shift (4, -3), the point (0, 0) goes to (4, -3) and (1000, 0) to about (1337.0,
// 8.6).
cv::Mat pageAffine(double deg, double scale, double tx, double ty)
{
    const double r = deg * CV_PI / 180.0;
    return (cv::Mat_<double>(2, 3) << scale * std::cos(r), -scale * std::sin(r), tx, scale * std::sin(r),
            scale * std::cos(r), ty);
}

// GoogleTest makes a new fixture object for each test, so each one starts with a matcher that has
// no workers.
struct RotatedMatcherStandIns : ::testing::Test
{
    void SetUp() override
    {
        // One blank 150-dpi A4 template page; the scan is 200-dpi A4 upright.
        schema::SchemaPages pages;
        pages.push_back(test::schemaPageFromImage(cv::Mat(1754, 1240, CV_8UC1, cv::Scalar(255)), 150.0f, 1, 0));
        engine = test::makeMatchingEngine(std::move(pages));
        matcher.setContext(engine->context.get());
    }
    cv::Mat scan = cv::Mat(2338, 1653, CV_8UC1, cv::Scalar(255));
    // The scale is the ratio of the page widths in pixels, 1653 / 1240 or about 1.333, which
    // matches 200 dpi over 150 dpi.
    cv::Mat model = pageAffine(0.5, 1653.0 / 1240.0, 4, -3);
    // Declared before the matcher and therefore destroyed after it, so the context pointer held by
    // the matcher stays valid throughout.
    std::unique_ptr<test::MatchingEngine> engine;
    MultiTypeFeatureRotatedSurfaceMatcher matcher;
};

TEST_F(RotatedMatcherStandIns, AddWorkerKeepsOneEntryPerWorker)
{
    auto a = std::make_shared<FixedWorker>(std::vector<cv::Point2f>{}, model);
    auto b = std::make_shared<FixedWorker>(std::vector<cv::Point2f>{}, model);
    matcher.addWorker(4, a);
    matcher.addWorker(1, b);
    matcher.addWorker(2, a);
    matcher.addWorker(3, nullptr);
    // Adding worker a again changes its weight from 4 to 2 in place and keeps it first in the
    // list; the null worker is ignored.
    ASSERT_EQ(matcher.workers().size(), 2u);
    EXPECT_EQ(matcher.workers()[0].worker, a);
    EXPECT_EQ(matcher.workers()[0].weight, 2);
    EXPECT_EQ(matcher.workers()[1].worker, b);
    EXPECT_EQ(matcher.workers()[1].weight, 1);
}

TEST_F(RotatedMatcherStandIns, NoWorkersOrTooFewPairsFail)
{
    RotatedImage2TempalteSurfaceMatchInfo info;
    // A leftover value from an earlier use: the matcher must reset the result even when it fails.
    // The surface number is filled in all the same.
    info.inlierCount = 9;
    EXPECT_FALSE(matcher.MatchRotatedImage2TempalteSurface(1, scan, 1, info));
    EXPECT_FALSE(info.matched);
    EXPECT_EQ(info.inlierCount, 0);
    EXPECT_EQ(info.surfaceNum, 1);

    // Two pairs cannot fix an affine map, which has six unknowns and needs three points.
    matcher.addWorker(1, std::make_shared<FixedWorker>(std::vector<cv::Point2f>{{100, 100}, {900, 1500}}, model));
    test::DebugLines lines;
    EXPECT_FALSE(matcher.MatchRotatedImage2TempalteSurface(1, scan, 1, info));
    // The text says that template page 1 in direction 1 did not pass the check on the number of
    // matched feature points.
    EXPECT_TRUE(lines.contains("匹配模板第1页方向1未通过特征点匹配数量检查"));
}

TEST_F(RotatedMatcherStandIns, WeightsRepeatPairsAndTheMergeKeepsEachPairOnce)
{
    // 5 pairs at weight 4, a successful worker without pairs, 7 pairs at weight 1.
    auto heavy = std::make_shared<FixedWorker>(spreadPoints(5, 1240, 1754, 1), model);
    auto empty = std::make_shared<FixedWorker>(std::vector<cv::Point2f>{}, model);
    auto light = std::make_shared<FixedWorker>(spreadPoints(7, 1240, 1754, 2), model);
    matcher.addWorker(4, heavy);
    matcher.addWorker(1, empty);
    matcher.addWorker(1, light);

    test::DebugLines lines;
    RotatedImage2TempalteSurfaceMatchInfo info;
    ASSERT_TRUE(matcher.MatchRotatedImage2TempalteSurface(1, scan, 1, info));
    EXPECT_TRUE(info.matched);
    // The fit sees 4 * 5 + 0 + 7 = 27 pairs, and as they all follow the model, all 27 are inliers.
    // The debug line reports both numbers, while the merged lists below hold 5 + 7 = 12 entries.
    EXPECT_EQ(info.inlierCount, 4 * 5 + 7);
    EXPECT_TRUE(lines.contains("共对27相似特征,成功匹配对27特征"));
    EXPECT_EQ(info.page, &engine->pages[0]);

    ASSERT_EQ(info.matches.size(), 12u);
    ASSERT_EQ(info.inlierMask.size(), 12u);
    ASSERT_EQ(info.imageKeypoints->size(), 12u);
    ASSERT_EQ(info.templateKeypoints->size(), 12u);
    for (int k = 0; k < 5; ++k) {
        // FixedWorker's reversed image order survives the merge. The distance becomes 1 although
        // the worker gave 0, so it is not carried over.
        EXPECT_EQ(info.matches[k].queryIdx, 4 - k);
        EXPECT_EQ(info.matches[k].trainIdx, k);
        EXPECT_EQ(info.matches[k].imgIdx, -1);
        EXPECT_EQ(info.matches[k].distance, 1.0f);
    }
    for (int k = 0; k < 7; ++k) {
        // For k = 0 this is 11 and for k = 6 it is 5. The empty worker in between has no key
        // points and so shifts nothing.
        EXPECT_EQ(info.matches[5 + k].queryIdx, 5 + 6 - k); // offset by the first worker's 5 key points
        EXPECT_EQ(info.matches[5 + k].trainIdx, 5 + k);
    }
    for (char flag : info.inlierMask)
        EXPECT_NE(flag, 0);

    // The matrices map the 1000-pixel square as the model does and invert each other.
    const std::vector<cv::Point2f> P = {{0, 0}, {1000, 0}, {0, 1000}, {1000, 1000}};
    // The model is 2 x 3 and goes through cv::transform, while the result is 3 x 3 and needs
    // cv::perspectiveTransform; the mapped points can then be compared directly.
    std::vector<cv::Point2f> expected, mapped;
    cv::transform(P, expected, model);
    cv::perspectiveTransform(P, mapped, info.templateToImage);
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(cv::norm(expected[i] - mapped[i]), 1e-3);
    EXPECT_LT(cv::norm(cv::Mat(info.templateToImage * info.imageToTemplate), cv::Mat::eye(3, 3, CV_64F),
                       cv::NORM_INF),
              1e-9);
}

TEST_F(RotatedMatcherStandIns, OnlyTheFirstCopyOfAWeightedPairGivesItsFlag)
{
    // Two good pairs and one wild pair at weight 4, plus good pairs at weight 1:
    // the wild pair's flag is 0 in the merged list.
    std::vector<cv::Point2f> points = spreadPoints(3, 1240, 1754, 5);
    // The worker is changed after it has been added, which works because the matcher shares the
    // object and asks it for pairs only during the match.
    auto heavy = std::make_shared<FixedWorker>(points, model);
    auto light = std::make_shared<FixedWorker>(spreadPoints(10, 1240, 1754, 6), model);
    matcher.addWorker(4, heavy);
    matcher.addWorker(1, light);
    // Move the image point of the heavy worker's pair 1 far away.
    FeatureMatchResult probe;
    // The probe receives the worker's own key point list, so moving a point through it changes
    // what the matcher will get. With three points, pair 1 uses image key point 3 - 1 - 1 = 1.
    heavy->detectMatch(scan, 1, 1, probe);
    (*probe.imageKeypoints)[(*probe.matches)[1].queryIdx].pt += cv::Point2f(300, 0);

    RotatedImage2TempalteSurfaceMatchInfo info;
    ASSERT_TRUE(matcher.MatchRotatedImage2TempalteSurface(1, scan, 1, info));
    // Of the 4 * 3 + 10 = 22 weighted pairs, the four copies of the wild one fall out and 18
    // remain.
    EXPECT_EQ(info.inlierCount, 4 * 2 + 10);
    EXPECT_NE(info.inlierMask[0], 0);
    EXPECT_EQ(info.inlierMask[1], 0);
    EXPECT_NE(info.inlierMask[2], 0);
}

TEST_F(RotatedMatcherStandIns, UnsuccessfulWorkersContributeNothingAndBadCodesThrow)
{
    // If its 20 pairs were used in spite of success being false, they would add 80 to the count at
    // weight 4.
    auto failing = std::make_shared<FixedWorker>(spreadPoints(20, 1240, 1754, 3), model, false);
    auto good = std::make_shared<FixedWorker>(spreadPoints(6, 1240, 1754, 4), model);
    matcher.addWorker(4, failing);
    matcher.addWorker(1, good);
    RotatedImage2TempalteSurfaceMatchInfo info;
    ASSERT_TRUE(matcher.MatchRotatedImage2TempalteSurface(1, scan, 1, info));
    EXPECT_EQ(info.inlierCount, 6);
    EXPECT_EQ(info.matches.size(), 6u);

    try {
        // Direction code 3 is not a known rotation. The exception must reach the caller instead of
        // being turned into a plain false; its text means "undefined rotation direction".
        matcher.MatchRotatedImage2TempalteSurface(1, scan, 3, info);
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "未定义的旋转方向");
    }
}

TEST_F(RotatedMatcherStandIns, AnUnknownSurfaceFailsWithoutAskingTheWorkers)
{
    auto good = std::make_shared<FixedWorker>(spreadPoints(6, 1240, 1754, 4), model);
    matcher.addWorker(1, good);
    RotatedImage2TempalteSurfaceMatchInfo info;
    // The template has just surface 1. The surface is looked up before the workers run, so the
    // call counter stays at 0.
    EXPECT_FALSE(matcher.MatchRotatedImage2TempalteSurface(7, scan, 1, info));
    EXPECT_EQ(good->calls, 0);
}

// Above 600 pairs the sampled fit runs on a fixed 600-pair subset and its
// inliers are then counted over all pairs; at 600 the plain fit runs.
TEST(SubsetRule, SixHundredPairsFitPlainlyAndMoreFitASubset)
{
    // The fit works from the point lists and needs just the page's size and resolution, so no
    // image is set.
    schema::SchemaPage page;
    page.width = 1240;
    page.height = 1754;
    page.dpi = 150.0f;
    const cv::Mat model = pageAffine(-0.7, 1.6, 12, 30);
    // 600 is the last size that is fitted plainly, 601 the first that uses the subset, and 900
    // leaves a good number of pairs outside it.
    for (int n : {600, 601, 900}) {
        const std::vector<cv::Point2f> T = spreadPoints(n, 1240, 1754, n);
        std::vector<cv::Point2f> I;
        cv::transform(T, I, model);
        const PageAffineFit fit = MultiTypeFeatureRotatedSurfaceMatcher::estimateWithSubset(page, T, I, 10.0, 1.2, 2.0);
        ASSERT_TRUE(fit.ok) << n;
        // Even when the fit saw 600 pairs, inliers and mask cover the whole list: for 900 exact
        // pairs, both must be 900.
        EXPECT_EQ(fit.inliers, n);
        EXPECT_EQ(fit.mask.size(), static_cast<std::size_t>(n));
        ASSERT_EQ(fit.sample.size(), 3u);

        // The three trailing numbers are the same in all the calls of this test; otherwise the
        // samples and models could not be compared exactly.
        const PageAffineFit plain = MultiTypeFeatureRotatedSurfaceMatcher::estimatePageAffine(page, T, I, 10.0, 1.2, 2.0);
        if (n == 600) {
            EXPECT_EQ(fit.sample, plain.sample);
            EXPECT_TRUE(sameMatrix(fit.model, plain.model));
        } else {
            // The sample comes from the shuffled subset, mapped back to the full list.
            const std::vector<int> order = MultiTypeFeatureRotatedSurfaceMatcher::shuffledOrder(n);
            std::vector<cv::Point2f> subT, subI;
            for (int i = 0; i < 600; ++i) {
                // Rebuilds by hand the subset that estimateWithSubset is expected to use: the
                // first 600 entries of the fixed shuffle for this n.
                subT.push_back(T[order[i]]);
                subI.push_back(I[order[i]]);
            }
            const PageAffineFit sub =
                MultiTypeFeatureRotatedSurfaceMatcher::estimatePageAffine(page, subT, subI, 10.0, 1.2, 2.0);
            EXPECT_EQ(sub.inliers, 600);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(fit.sample[i], order[sub.sample[i]]);
            // The model is taken over from the subset fit unchanged; counting inliers over the
            // full list does not refine it.
            EXPECT_TRUE(sameMatrix(fit.model, sub.model));
        }
        // And again: the same answer.
        const PageAffineFit again = MultiTypeFeatureRotatedSurfaceMatcher::estimateWithSubset(page, T, I, 10.0, 1.2, 2.0);
        EXPECT_EQ(again.sample, fit.sample);
        EXPECT_EQ(again.mask, fit.mask);
        EXPECT_TRUE(sameMatrix(again.model, fit.model));
    }
}

} // namespace
