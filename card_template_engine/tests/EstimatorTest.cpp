/*
 * Tests a RANSAC estimator of affine maps on point pairs whose true map is known, together with
 * its inlier finders and model filters. A seeded generator makes the pairs, so counts, masks and
 * repeated runs can be compared exactly. Further tests pin the iteration rule, the handling of
 * small or degenerate sets and the assertion texts. The last ones replace the scoring with a
 * script to fix how ties between models are decided.
 */
#include "page_matcher/matching/Affine2DEstimator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace marlet;

// A turn of 3 degrees with scale 1.02 and a shift of (35.5, -20.25). The extra 0.01 in one entry
// makes it a true affine map, which turn, uniform scale and shift alone could not reproduce.
cv::Mat trueModel()
{
    const double a = 3.0 * CV_PI / 180.0;
    return (cv::Mat_<double>(2, 3) << 1.02 * std::cos(a), -1.02 * std::sin(a) + 0.01, 35.5, 1.02 * std::sin(a),
            1.02 * std::cos(a), -20.25);
}

// The three lists run in parallel: index i names one pair and tells whether it follows the true
// map.
struct PointSet
{
    std::vector<cv::Point2f> from, to;
    std::vector<bool> inlier;
};

// `inliers` exact pairs of the true model, then outliers at random places,
// shuffled by a fixed generator.
PointSet makePoints(int inliers, int outliers, std::uint64_t seed)
{
    // A fixed seed gives the same pairs on every run, which the exact counts in the tests rely on.
    cv::RNG rng(seed);
    const cv::Mat m = trueModel();
    PointSet s;
    for (int i = 0; i < inliers + outliers; ++i) {
        const cv::Point2f p(rng.uniform(0.f, 2000.f), rng.uniform(0.f, 2800.f));
        cv::Point2f q = recognition::applyAffine(m, p);
        const bool in = i < inliers;
        if (!in)
            q = cv::Point2f(rng.uniform(0.f, 2000.f), rng.uniform(0.f, 2800.f));
        s.from.push_back(p);
        s.to.push_back(q);
        s.inlier.push_back(in);
    }
    // Shuffles the three lists with the same swaps so that every pair keeps its flag. The upper
    // bound of uniform is exclusive, hence i + 1.
    for (int i = static_cast<int>(s.from.size()) - 1; i > 0; --i) {
        const int j = rng.uniform(0, i + 1);
        std::swap(s.from[i], s.from[j]);
        std::swap(s.to[i], s.to[j]);
        // Elements of std::vector<bool> are proxies that std::swap cannot take as references, so
        // the flags are exchanged by hand.
        const bool t = s.inlier[i];
        s.inlier[i] = s.inlier[j];
        s.inlier[j] = t;
    }
    return s;
}

TEST(Affine2DEstimator, RecoversAKnownMapThroughOutliersDeterministically)
{
    // At 80 percent, 160 of the 200 pairs are outliers and the expected count is 40.
    for (int outlierPercent : {0, 50, 80}) {
        const int total = 200;
        const int outliers = total * outlierPercent / 100;
        const PointSet s = makePoints(total - outliers, outliers, 1000 + static_cast<std::uint64_t>(outlierPercent));
        cv::Mat model, mask;
        std::vector<int> base;
        Affine2DEstimator estimator;
        const int count = estimator.estimateAffine2D(s.from, s.to, model, mask, base, 30000, {}, 3.0, 0.99999999);
        EXPECT_EQ(count, total - outliers) << outlierPercent;
        // The mask is one row with a column for each pair, in input order.
        ASSERT_EQ(mask.size(), cv::Size(total, 1));
        for (int i = 0; i < total; ++i) {
            EXPECT_EQ(mask.at<uchar>(i) != 0, s.inlier[i]) << outlierPercent << " " << i;
            if (s.inlier[i]) {
                // The tolerance allows for the rounding of float coordinates; the pairs are
                // otherwise exact.
                EXPECT_LT(cv::norm(recognition::applyAffine(model, s.from[i]) - s.to[i]), 0.1);
            }
        }
        // The base is the winning sample, three indexes into the input, and none of them may be an
        // outlier.
        ASSERT_EQ(base.size(), 3u);
        for (int b : base)
            EXPECT_TRUE(s.inlier[b]);
        // At least 150 iterations run even without outliers, where the iteration rule alone would
        // ask for none.
        EXPECT_GE(estimator.lastIterations, 150);

        // The same call again gives the same model, mask and sample.
        cv::Mat model2, mask2;
        std::vector<int> base2;
        // A fresh estimator is needed for this comparison, because the random state lives in the
        // object and advances with use.
        Affine2DEstimator again;
        again.estimateAffine2D(s.from, s.to, model2, mask2, base2, 30000, {}, 3.0, 0.99999999);
        EXPECT_EQ(cv::norm(model, model2, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(mask, mask2, cv::NORM_INF), 0.0);
        EXPECT_EQ(base, base2);
        EXPECT_EQ(again.lastIterations, estimator.lastIterations);
    }
}

TEST(Affine2DEstimator, IterationRule)
{
    struct Case
    {
        double outlierRatio;
        int expected;
    };
    // The values follow log(1 - confidence) / log(1 - (1 - ratio)^3), rounded. At ratio 0.5 this
    // is -18.42 / -0.1335 = 137.95, so 138. At 0.95 it would be far above 30000, so the bound
    // applies.
    const Case cases[] = {{0.0, 0}, {0.3, 44}, {0.5, 138}, {0.7, 673}, {0.8, 2293}, {0.9, 18411}, {0.95, 30000}};
    for (const Case& c : cases)
        EXPECT_EQ(ransacUpdateNumIters(0.99999999, c.outlierRatio, 3, 30000), c.expected) << c.outlierRatio;
    // The rule alone would give 34 here.
    EXPECT_EQ(ransacUpdateNumIters(0.99, 0.5, 3, 10), 10); // never above the bound

    // 80 % outliers: the bound drops to the rule's value once the full set is found.
    const PointSet s = makePoints(40, 160, 77);
    cv::Mat model, mask;
    std::vector<int> base;
    Affine2DEstimator estimator;
    // 40 inliers among 200 pairs are an outlier ratio of 0.8, whose entry in the table above is
    // the upper limit of 2293 checked next.
    ASSERT_EQ(estimator.estimateAffine2D(s.from, s.to, model, mask, base, 30000, {}, 3.0, 0.99999999), 40);
    EXPECT_LE(estimator.lastIterations, 2293);
    EXPECT_GE(estimator.lastIterations, 150);
}

TEST(Affine2DEstimator, SmallSetsAndFallbacks)
{
    const cv::Mat m = trueModel();
    std::vector<cv::Point2f> from = {{0, 0}, {100, 0}, {0, 100}}, to;
    for (const auto& p : from)
        to.push_back(recognition::applyAffine(m, p));
    {
        cv::Mat model, mask;
        // The 7 is a marker that shows whether the call writes to the base.
        std::vector<int> base = {7};
        Affine2DEstimator e;
        EXPECT_EQ(e.estimateAffine2D(from, to, model, mask, base, 5, {}, 3.0, 0.99), 3);
        // The requested bound of 5 is raised to the minimum of 150.
        EXPECT_EQ(e.lastIterations, 150);
        EXPECT_LT(cv::norm(model, m, cv::NORM_INF), 1e-6);
        // With exactly three pairs the base is filled with zeros, so it does not name the pairs
        // used.
        EXPECT_EQ(base, (std::vector<int>{0, 0, 0}));
    }
    {
        cv::Mat model, mask;
        std::vector<int> base = {7};
        Affine2DEstimator e;
        const std::vector<cv::Point2f> two(from.begin(), from.begin() + 2), twoTo(to.begin(), to.begin() + 2);
        // Two pairs cannot fix an affine map. The call returns 0 but sets the whole mask and
        // leaves the base alone, so a caller must go by the count and not by the mask.
        EXPECT_EQ(e.estimateAffine2D(two, twoTo, model, mask, base, 100, {}, 3.0, 0.99), 0);
        EXPECT_EQ(cv::countNonZero(mask), 2);
        EXPECT_EQ(base, std::vector<int>{7});
    }
    // A threshold of 0 acts as 3.0: an error of 2.5 px is an inlier.
    PointSet s = makePoints(20, 0, 5);
    // The pairs are exact apart from this shift, so the full count of 20 is reached only if 2.5
    // pixels still pass.
    s.to[0].x += 2.5f;
    for (double threshold : {0.0, -1.0, 3.0}) {
        cv::Mat model, mask;
        std::vector<int> base;
        Affine2DEstimator e;
        EXPECT_EQ(e.estimateAffine2D(s.from, s.to, model, mask, base, 1000, {}, threshold, 0.99), 20) << threshold;
    }
    // Confidence 0 and 1 act as 0.99.
    std::vector<int> iterations;
    for (double confidence : {0.0, 1.0, 0.99}) {
        // The same seed each time leaves the confidence as the one difference between the three
        // runs.
        const PointSet p = makePoints(30, 30, 9);
        cv::Mat model, mask;
        std::vector<int> base;
        Affine2DEstimator e;
        e.estimateAffine2D(p.from, p.to, model, mask, base, 30000, {}, 3.0, confidence);
        iterations.push_back(e.lastIterations);
    }
    EXPECT_EQ(iterations[0], iterations[2]);
    EXPECT_EQ(iterations[1], iterations[2]);
}

TEST(Affine2DEstimator, AssertionTexts)
{
    // Runs a call that must fail a cv assertion, and compares the code, the condition text and the
    // function name. The texts are therefore part of what the estimator promises; changing one
    // breaks this test.
    auto expectAssert = [](const std::function<void()>& f, const std::string& cond, const std::string& func) {
        try {
            f();
            // Reached only when the call did not throw.
            ADD_FAILURE() << cond;
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.err, cond);
            EXPECT_EQ(e.func, func);
        }
    };
    const std::vector<cv::Point2f> three = {{0, 0}, {1, 0}, {0, 1}}, two = {{0, 0}, {1, 0}}, none;
    cv::Mat model, mask;
    std::vector<int> base;
    expectAssert([&] { Affine2DEstimator().estimateAffine2D(three, two, model, mask, base, 10, {}, 3, 0.99); },
                 "count >= 0 && to.checkVector(2, CV_32F) == count", "Affine2DEstimator::estimateAffine2D");
    // Empty input is refused with an exception, whereas two pairs, also too few, return 0.
    expectAssert([&] { Affine2DEstimator().estimateAffine2D(none, none, model, mask, base, 10, {}, 3, 0.99); },
                 "count >= 0 && to.checkVector(2, CV_32F) == count", "Affine2DEstimator::estimateAffine2D");
    expectAssert(
        [&] {
            cv::Mat t, err, m;
            StandardInlierFinder().findInliers2(three, two, trueModel(), {}, t, err, m, 3.0);
        },
        "m1_.checkVector(2, CV_32F) >= 0 && m1_.checkVector(2, CV_32F) == m2_.checkVector(2, CV_32F)",
        "InlierFinder::findInliers2");
    // The constructor asks for more than zero points, while findInliers2 above also accepts zero.
    // The function name in the text is that of InlineFilter, which makes the check.
    expectAssert([&] { ExpandFromBasePointInlierFinder(none, none, 10, 10); },
                 "m1.checkVector(2, CV_32F) > 0 && m1.checkVector(2, CV_32F) == m2.checkVector(2, CV_32F)",
                 "InlineFilter::InlineFilter");
    expectAssert(
        [&] {
            Affine2DEstimator e;
            // The contents stay unset because the differing sizes, 3 and 4, stop the call before
            // it reads them.
            cv::Mat a(1, 3, CV_32FC2), b(1, 4, CV_32FC2), mk(1, 3, CV_8U);
            e.runRANSAC(a, b, model, mk, base, 10, 3, 0.99);
        },
        "m1.size == m2.size && m1.size == mask.size", "Affine2DEstimator::runRANSAC");
}

TEST(Affine2DEstimator, RandomStateAndDegenerateSamples)
{
    Affine2DEstimator e;
    // Pins the start of the random sequence of a new estimator. Another sequence would draw other
    // samples, and results could change with them.
    const std::uint32_t expected[] = {130063605u, 3133359004u, 2578348940u, 925327173u, 1080261831u};
    for (std::uint32_t v : expected)
        EXPECT_EQ(e.nextRandom(), v);

    cv::Mat pts(1, 3, CV_32FC2);
    pts.at<cv::Point2f>(0) = {0, 0};
    pts.at<cv::Point2f>(1) = {10, 10};
    pts.at<cv::Point2f>(2) = {20, 20}; // collinear
    // The second argument is the number of points drawn so far. Two distinct points pass; the
    // third is then refused if it lies on their line or repeats one of them.
    EXPECT_TRUE(e.checkSubset(pts, 2));
    EXPECT_FALSE(e.checkSubset(pts, 3));
    pts.at<cv::Point2f>(2) = {0, 0}; // repeated
    EXPECT_FALSE(e.checkSubset(pts, 3));
    pts.at<cv::Point2f>(2) = {20, 0};
    EXPECT_TRUE(e.checkSubset(pts, 3));

    // All points on one line: no sample can be drawn, nothing is found.
    std::vector<cv::Point2f> line;
    for (int i = 0; i < 10; ++i)
        line.emplace_back(static_cast<float>(i), static_cast<float>(2 * i));
    cv::Mat model, mask;
    std::vector<int> base;
    // As with two pairs, the count is 0 while the mask is fully set.
    EXPECT_EQ(Affine2DEstimator().estimateAffine2D(line, line, model, mask, base, 100, {}, 3.0, 0.99), 0);
    EXPECT_EQ(cv::countNonZero(mask), 10);
}

TEST(Affine2DEstimator, FiltersVetoModelsBeforeScoring)
{
    const PointSet s = makePoints(50, 0, 3);
    // The true scale is about 1.02, outside 1.5 to 2.0, so every good model is rejected and
    // nothing is found although all 50 pairs are exact.
    std::list<std::shared_ptr<ModelFilter>> filters = {std::make_shared<ScaleFilter>(1.5f, 2.0f)};
    cv::Mat model, mask;
    std::vector<int> base;
    EXPECT_EQ(Affine2DEstimator().estimateAffine2D(s.from, s.to, model, mask, base, 500, filters, 3.0, 0.99), 0);
    // The true map passes both of these, its 0.01 of shear staying within the distortion limit, so
    // all pairs count again.
    filters = {std::make_shared<recognition::MaxPointPosFilter>(65.0, 1500, 1500),
               std::make_shared<DistortionV2Filter>(0.035)};
    EXPECT_EQ(Affine2DEstimator().estimateAffine2D(s.from, s.to, model, mask, base, 500, filters, 3.0, 0.99), 50);
}

TEST(DistortionV2Filter, PassesSimilaritiesAndLimitsTheRatioChange)
{
    DistortionV2Filter filter(0.035);
    const double a = 20 * CV_PI / 180;
    // A turn of 20 degrees with scale 0.7 keeps all proportions, so the measured distortion is
    // practically zero.
    EXPECT_FALSE(filter.rejects((cv::Mat_<double>(2, 3) << 0.7 * std::cos(a), -0.7 * std::sin(a), 5,
                                 0.7 * std::sin(a), 0.7 * std::cos(a), 9)));
    EXPECT_LT(filter.lastError(), 1e-6);
    // Stretching one axis by 4 percent exceeds the limit of 0.035; the 3 percent in the next check
    // does not.
    EXPECT_TRUE(filter.rejects((cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1.04, 0)));
    EXPECT_FALSE(filter.rejects((cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1.03, 0)));
    // lastError belongs to the latest call of rejects, so it is read right after the 1.03 map.
    const double measured = filter.lastError();
    // A limit equal to the measured error still passes: a model is rejected only when its error is
    // greater.
    DistortionV2Filter atLimit(measured);
    EXPECT_FALSE(atLimit.rejects((cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1.03, 0)));
}

TEST(ExpandFromBasePointInlierFinder, DropsAPairThatDisagreesWithItsNeighbours)
{
    // A 10 x 10 grid of points 30 px apart, cells of 100 px, identity map;
    // one pair is off by 9 px, within the threshold of 10.
    std::vector<cv::Point2f> from, to;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            from.emplace_back(x * 30.f + 5, y * 30.f + 5);
            to.push_back(from.back());
        }
    // Index 55 is x = 5, y = 5, the point (155, 155), which is moved to (164, 155). The base 0, 9,
    // 90 names three corners of the grid.
    const int odd = 55;
    to[odd].x += 9.0f;
    const cv::Mat identity = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 0);
    const std::vector<int> base = {0, 9, 90};

    cv::Mat t1, e1, m1, t2, e2, m2;
    // This finder judges each pair by its own error, and 9 is below 10, so all 100 pass.
    EXPECT_EQ(StandardInlierFinder().findInliers2(from, to, identity, base, t1, e1, m1, 10.0), 100);
    ExpandFromBasePointInlierFinder expand(from, to, 100.f, 100.f);
    // This finder also compares a pair with its neighbours, which do not move at all, so the pair
    // off by 9 is dropped.
    EXPECT_EQ(expand.findInliers2(from, to, identity, base, t2, e2, m2, 10.0), 99);
    EXPECT_EQ(m2.at<uchar>(odd), 0);

    // The ring around a cell is walked in a fixed order, from (-1, 1) along one side and on round
    // to (-1, 0).
    EXPECT_EQ(ExpandFromBasePointInlierFinder::ring(1),
              (std::vector<InlineFilter::Cell>{{-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}}));
    // Coordinates in (-cell, 0) fall into column and row 0.
    const std::vector<cv::Point2f> neg = {{-50, -1}, {150, 250}};
    // With cells of 100, -50 and -1 are cut towards zero and give cell (0, 0), where rounding down
    // would give -1. The second point falls into column 1, row 2.
    const InlineFilter grid(neg, neg, 100, 100);
    EXPECT_EQ(grid.cells.count({0, 0}), 1u);
    EXPECT_EQ(grid.minCol, 0);
    EXPECT_EQ(grid.maxRow, 2);
}

} // namespace

namespace {

// Scores each candidate from a script: (count, error per inlier) by call.
class ScriptedFinder final : public marlet::InlierFinder
{
public:
    // Must not be empty, since the last entry is looked up by size() - 1.
    std::vector<std::pair<int, float>> script; // beyond its end: the last entry
    // The sample passed to each call, in call order; its length also serves as the call counter.
    std::vector<std::vector<int>> samples;

    int findInliers(const cv::Mat& from, const cv::Mat&, const cv::Mat&, const std::vector<int>& base, double,
                    cv::Mat&, cv::Mat& err, cv::Mat& mask) override
    {
        // Taken before the sample is stored, so the first call uses entry 0. With three entries,
        // the third and all later calls use entry 2.
        const auto& [count, e] = script[std::min(samples.size(), script.size() - 1)];
        samples.push_back(base);
        const int n = static_cast<int>(from.total());
        for (int i = 0; i < n; ++i) {
            // Writes in place, so the caller must pass a mask and an error matrix already sized
            // for all points. The first count points become inliers and the rest get an error of
            // 100.
            mask.at<uchar>(i) = i < count ? 1 : 0;
            err.at<float>(i) = i < count ? e : 100.f;
        }
        return count;
    }
};

TEST(Affine2DEstimator, TiesGoToTheSmallerErrorThenToTheEarlierModel)
{
    const std::vector<cv::Point2f> from = {{0, 0}, {100, 0}, {0, 100}, {100, 100}, {50, 20}};
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> script;
        size_t winner; // index of the call whose sample must win
    };
    // In the first case all counts are 3 and the errors are 5, 2, 3, so call 1 wins, and the
    // repeated last entry never displaces it. In the third, 4 inliers with error 50 beat 3 with
    // error 0.
    const Case cases[] = {
        {"smaller error wins", {{3, 5.f}, {3, 2.f}, {3, 3.f}}, 1},
        {"exact tie keeps the first", {{3, 2.f}, {3, 2.f}}, 0},
        {"more inliers beat a smaller error", {{3, 0.f}, {4, 50.f}, {3, 0.f}}, 1},
        {"fewer than three never win", {{2, 0.f}, {3, 9.f}, {2, 0.f}}, 1},
    };
    for (const Case& c : cases) {
        marlet::Affine2DEstimator e;
        auto finder = std::make_shared<ScriptedFinder>();
        finder->script = c.script;
        // The script replaces the geometric scoring, so the points passed below merely supply
        // samples to draw.
        e.inlierFinder = finder;
        cv::Mat model, mask;
        std::vector<int> base;
        e.estimateAffine2D(from, from, model, mask, base, 200, {}, 3.0, 0.99);
        // Guards the lookup in the next line.
        ASSERT_GT(finder->samples.size(), c.winner) << c.name;
        EXPECT_EQ(base, finder->samples[c.winner]) << c.name;
        EXPECT_GE(finder->samples.size(), 150u) << c.name;
    }
}

TEST(StandardInlierFinder, AnErrorEqualToTheThresholdIsAnInlier)
{
    const std::vector<cv::Point2f> from = {{0, 0}, {10, 10}, {20, 0}};
    // The errors under the identity map are 3.0, 0 and 3.5 pixels, so two pairs pass a threshold
    // of 3.0.
    const std::vector<cv::Point2f> to = {{3, 0}, {10, 10}, {20, 3.5f}};
    const cv::Mat identity = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 0);
    cv::Mat t, err, mask;
    EXPECT_EQ(marlet::StandardInlierFinder().findInliers2(from, to, identity, {}, t, err, mask, 3.0), 2);
    EXPECT_EQ(mask.at<uchar>(0), 1);
    EXPECT_EQ(mask.at<uchar>(2), 0);
    // The stored error is the plain distance; a squared one would be 9.
    EXPECT_FLOAT_EQ(err.at<float>(0), 3.0f);
}

} // namespace
