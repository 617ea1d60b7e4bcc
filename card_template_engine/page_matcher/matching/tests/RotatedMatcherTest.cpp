#include "MatchingFixtures.h"

#include "page_matcher/matching/LocatePointDetectMatchWorker.h"
#include "page_matcher/matching/MatchingGeometry.h"
#include "page_matcher/matching/ORBFeatureSurfaceMatcher.h"
#include "page_matcher/matching/RotatedSurfaceMatcher.h"
#include "page_matcher/matching/TemplateMatchInfo.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>

namespace {

using namespace marlet;
using marlet::analysis::RotatedImage2TempalteSurfaceMatchInfo;
using tallmark::test::TemplatePage;
using tallmark::test::TemplateScan;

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
    explicit Parse(EngineContext* context, bool withOrb)
    {
        locate->setContext(context);
        orb->setContext(context);
        matcher.setContext(context);
        matcher.addWorker(withOrb ? 4 : 1, locate);
        if (withOrb)
            matcher.addWorker(1, orb);
    }
    std::shared_ptr<LocatePointDetectMatchWorker> locate = std::make_shared<LocatePointDetectMatchWorker>();
    std::shared_ptr<ORBFeatureSurfaceMatcher> orb = std::make_shared<ORBFeatureSurfaceMatcher>();
    MultiTypeFeatureRotatedSurfaceMatcher matcher;
};

struct TemplateSet
{
    float dpi;
    int pages;
    std::vector<TemplatePage> templatePages;
    std::unique_ptr<test::MatchingEngine> engine;
};

TemplateSet& templateSet(float dpi, int pages)
{
    static std::map<std::pair<int, int>, TemplateSet> sets;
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
TEST(RotatedMatcher, LocatePointsAloneFitTheTrueSurfaceAndDirection)
{
    const Row rows[] = {{150.0f, 2, 200.0f}, {150.0f, 2, 300.0f}, {200.0f, 2, 200.0f}, {200.0f, 2, 300.0f}};
    int n = 0;
    for (const Row& row : rows) {
        TemplateSet& set = templateSet(row.templateDpi, row.pages);
        int fitted = 0, total = 0;
        for (const TemplatePage& page : set.templatePages)
            for (int direction : kMatchDirections) {
                const TemplateScan scan = tallmark::test::scanTemplatePage(page, distortion(++n, row.scanDpi, direction));
                Parse parse(set.engine->context.get(), false);
                SCOPED_TRACE(testing::Message() << "template " << row.templateDpi << " dpi page " << page.pageNumber
                                                << " scan " << row.scanDpi << " dpi direction " << direction);
                ++total;
                RotatedImage2TempalteSurfaceMatchInfo truth;
                const bool ok = parse.matcher.MatchRotatedImage2TempalteSurface(page.pageNumber, scan.image, direction,
                                                                                truth);
                EXPECT_TRUE(ok);
                if (!ok)
                    continue;
                EXPECT_EQ(truth.inlierCount, static_cast<int>(page.locateBlocks.size()));
                const double error = tallmark::test::cornerError(toMatx(truth.templateToImage), scan.templateToImage,
                                                                 page.image.size());
                EXPECT_LE(error, 3.0);
                if (error <= 3.0)
                    ++fitted;

                for (int other : kMatchDirections) {
                    if (other == direction)
                        continue;
                    RotatedImage2TempalteSurfaceMatchInfo wrong;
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
                        EXPECT_LT(wrong.inlierCount, truth.inlierCount) << "surface " << otherPage.pageNumber;
                    }
                }
            }
        EXPECT_EQ(fitted, total) << row.templateDpi << " -> " << row.scanDpi;
    }
}

// Locate points (weight 4) with ORB features (weight 1): fits in all four
// directions.
TEST(RotatedMatcher, LocatePointsWithOrbFitInAllDirections)
{
    const Row rows[] = {{150.0f, 2, 200.0f}, {200.0f, 2, 300.0f}};
    int n = 50;
    for (const Row& row : rows) {
        TemplateSet& set = templateSet(row.templateDpi, row.pages);
        const TemplatePage& page = set.templatePages.back();
        for (int direction : kMatchDirections) {
            const auto start = std::chrono::steady_clock::now();
            const TemplateScan scan = tallmark::test::scanTemplatePage(page, distortion(++n, row.scanDpi, direction));
            Parse parse(set.engine->context.get(), true);
            SCOPED_TRACE(testing::Message() << "template " << row.templateDpi << " dpi, scan " << row.scanDpi
                                            << " dpi, direction " << direction);
            RotatedImage2TempalteSurfaceMatchInfo info;
            ASSERT_TRUE(parse.matcher.MatchRotatedImage2TempalteSurface(page.pageNumber, scan.image, direction, info));
            const double error = tallmark::test::cornerError(toMatx(info.templateToImage), scan.templateToImage,
                                                             page.image.size());
            EXPECT_LE(error, 6.0);
            int orbPairs = 0;
            for (std::size_t i = 0; i < info.matches.size(); ++i)
                orbPairs += info.inlierMask[i] != 0;
            std::cerr << "dir " << direction << " inliers " << info.inlierCount << " pairs " << info.matches.size()
                      << " inlier pairs " << orbPairs << " err " << error << " ms "
                      << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()
                      << "\n";
        }
    }
}

} // namespace
