#include "MatchingFixtures.h"

#include "page_matcher/matching/SurfaceMatcherChain.h"
#include "page_matcher/matching/SurfaceVerifiers.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <map>

namespace marlet::test {
namespace {

using analysis::MatchInfoPtr;
using analysis::RotatedImage2TempalteSurfaceMatchInfo;
using analysis::VerifyArea;

// The outcome of a verification, area by area: whether it passed and the
// other template pages (indexes) on whose image it failed when the template
// was checked against itself.
struct AreaOutcome
{
    bool passed;
    std::vector<int> failedOn;
};

TEST(AutoVerifier, AreasThatSpeakAgainstThePage)
{
    struct Case
    {
        const char* what;
        std::vector<AreaOutcome> areas;
        bool contradicted;
    };
    const Case cases[] = {
        {"all passed", {{true, {}}, {true, {1}}, {true, {}}}, false},
        {"one label of the form passed, the rest failed", {{true, {}}, {false, {}}, {false, {}}, {false, {}}}, true},
        {"half failed", {{true, {}}, {true, {}}, {false, {}}, {false, {}}}, false},
        {"a single failure among two", {{true, {}}, {false, {}}}, false},
        {"single area failed", {{false, {}}}, false},
        {"the areas telling page 1 apart failed, the shared ones passed",
         {{false, {1}}, {false, {1}}, {true, {}}, {true, {}}, {true, {}}, {true, {}}},
         true},
        {"one of two telling areas failed", {{false, {1}}, {true, {1}}, {true, {}}, {true, {}}}, false},
        {"telling areas of page 2 passed, of page 1 failed",
         {{false, {1}}, {false, {1}}, {true, {2}}, {true, {2}}, {true, {2}}, {true, {}}},
         true},
        {"telling areas failed on one page each", {{false, {1}}, {false, {2}}, {true, {1, 2}}, {true, {}}}, false},
    };
    for (const Case& k : cases) {
        std::vector<VerifyArea> areas(k.areas.size());
        std::map<const VerifyArea*, bool> results;
        for (std::size_t i = 0; i < areas.size(); ++i) {
            areas[i].failedPageIndexes = k.areas[i].failedOn;
            results[&areas[i]] = k.areas[i].passed;
        }
        EXPECT_EQ(AutoVerifyAreaSurfaceVerifier::contradictedByAreas(results), k.contradicted) << k.what;
    }
}

// A matcher below the top of the chain that hands over one prepared match.
class PreparedMatcher final : public SurfaceMatcher
{
public:
    MatchInfoPtr info;
    bool match(const cv::Mat&, analysis::PageMatchResult* result) override
    {
        analysis::fillPageMatchResult({info}, result, info);
        return true;
    }
};

cv::Mat affine3x3(double a, double b, double c, double d, double e, double f)
{
    return (cv::Mat_<double>(3, 3) << a, b, c, d, e, f, 0, 0, 1);
}

// A verified match on a 300 x 400 page at 150 dpi whose fit is `fit` and whose
// kept pairs lie exactly on `pairsFit` (a grid of 30 points).
MatchInfoPtr preparedMatch(const schema::SchemaPage& page, const cv::Mat& fit, const cv::Mat& pairsFit)
{
    auto info = std::make_shared<RotatedImage2TempalteSurfaceMatchInfo>();
    info->page = &page;
    info->surfaceNum = page.surface_num;
    info->direction = 1;
    info->matched = true;
    info->verifyAttempted = true;
    info->passedCount = 5;
    info->testedCount = 5;
    info->inlierCount = 30;
    info->templateToImage = fit.clone();
    info->imageToTemplate = fit.inv();
    info->templateKeypoints = std::make_shared<std::vector<cv::KeyPoint>>();
    info->imageKeypoints = std::make_shared<std::vector<cv::KeyPoint>>();
    std::vector<cv::Point2f> t;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 5; ++x)
            t.emplace_back(20.0f + 60 * x, 20.0f + 70 * y);
    std::vector<cv::Point2f> i;
    cv::perspectiveTransform(t, i, pairsFit);
    for (std::size_t k = 0; k < t.size(); ++k) {
        info->templateKeypoints->emplace_back(t[k], 0.0f, -1.0f, 0.0f, 0, -1);
        info->imageKeypoints->emplace_back(i[k], 0.0f, -1.0f, 0.0f, 0, -1);
        info->matches.emplace_back(static_cast<int>(k), static_cast<int>(k), -1, 1.0f);
        info->inlierMask.push_back(1);
    }
    return info;
}

struct TopOfChain
{
    std::unique_ptr<MatchingEngine> engine;
    ParserContext parser;
    PreparedMatcher inner;
    HistoryUpdateSurfaceMatcher top;

    TopOfChain()
    {
        schema::SchemaPages list;
        list.push_back(schemaPageFromImage(cv::Mat(400, 300, CV_8U, cv::Scalar(255)), 150.0f, 1, 0));
        engine = makeMatchingEngine(std::move(list));
        installPageMatchingProviders(*engine->context);
        parser.engineContext = engine->context.get();
        top.setContext(&parser);
        top.setInner(&inner);
    }
    const schema::SchemaPage& page() const { return engine->pages.front(); }
};

double cornerShift(const double (&m)[3][3], const cv::Mat& expected, cv::Size page)
{
    cv::Matx33d a, b;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            a(r, c) = m[r][c];
            b(r, c) = expected.at<double>(r, c);
        }
    return tallmark::test::cornerError(a, b, page);
}

// The distortion test judges the fit the verifier judged. A sheared fit (the
// bottom corners 48 pixels aside, far over 4 mm) is refused even though its
// kept pairs would refit to an undistorted mapping.
TEST(HistoryUpdateSurfaceMatcher, DistortionIsJudgedOnTheVerifiedFit)
{
    TopOfChain chain;
    const cv::Mat sheared = affine3x3(1, 0.12, 10, 0, 1, 5);
    chain.inner.info = preparedMatch(chain.page(), sheared, affine3x3(1, 0, 10, 0, 1, 5));
    const DebugLines lines;
    analysis::PageMatchResult result;
    EXPECT_FALSE(chain.top.match(cv::Mat(), &result));
    EXPECT_TRUE(lines.contains("匹配结果变形过大,不予采用"));
}

// A refit only refines: pairs a pixel off the accepted fit move it; pairs
// that describe another placement (25 pixels, over 3 mm, away) leave the
// accepted fit as it was.
TEST(HistoryUpdateSurfaceMatcher, RefitOnlyRefinesTheAcceptedFit)
{
    const cv::Mat accepted = affine3x3(1, 0, 10, 0, 1, 5);
    struct Case
    {
        const char* what;
        cv::Mat pairsFit;
        bool refined;
    };
    const Case cases[] = {
        {"pairs a pixel off", affine3x3(1, 0, 11, 0, 1, 5.5), true},
        {"pairs 25 pixels off", affine3x3(1, 0, 35, 0, 1, 5), false},
        {"pairs on a sheared placement", affine3x3(1, 0.08, 10, 0, 1, 5), false},
    };
    for (const Case& k : cases) {
        TopOfChain chain;
        chain.inner.info = preparedMatch(chain.page(), accepted, k.pairsFit);
        analysis::PageMatchResult result;
        ASSERT_TRUE(chain.top.match(cv::Mat(), &result)) << k.what;
        const cv::Size size(300, 400);
        const cv::Mat& expected = k.refined ? k.pairsFit : accepted;
        EXPECT_LT(cornerShift(result.templateToImage, expected, size), 0.01) << k.what;
        std::vector<cv::Point2f> probe = {{150, 200}}, mapped;
        cv::perspectiveTransform(probe, mapped, chain.inner.info->templateToImage);
        cv::perspectiveTransform(probe, probe, expected);
        EXPECT_LT(cv::norm(mapped[0] - probe[0]), 0.01) << k.what << ": the match itself";
    }
}

} // namespace
} // namespace marlet::test
