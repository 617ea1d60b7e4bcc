// The own-card engine's robust affine fit and its filters.

#include "PageCutter/Affine2DEstimator.h"

#include <gtest/gtest.h>

using namespace identify;

namespace {

// Tests the robust affine fit on point pairs whose true map is known, along with the parts it is
// built from. makePairs sends random points through kTruth and gives a chosen share of them random
// destinations; the tests then compare the inlier count, mask and coefficients with what went in.
// The duplicate index, the iteration formula and the model filters are also called directly, so
// that their limits can be checked without the random sampling.
const cv::Matx23d kTruth(1.7, 0.05, 120.0, -0.04, 1.72, 80.0);

// Computes in double but rounds to float, so even a perfect fit returns kTruth only approximately;
// the tests allow 1e-3.
cv::Point2f mapped(const cv::Matx23d& m, const cv::Point2f& p)
{
    return cv::Point2f(float(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2)), float(m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)));
}

// Three parallel lists: index i is the same pair in each, and inlier tells whether its destination
// came from kTruth.
struct PairSet {
    std::vector<cv::Point2f> from, to;
    std::vector<bool> inlier;
};

// The first int(n * outlierShare) pairs are the outliers: 60 pairs at 0.8 give 48, leaving 12 good
// ones. An outlier draws two more random numbers, so another share also changes the later source
// points, while equal arguments repeat the same set.
PairSet makePairs(int n, double outlierShare, std::uint64_t seed)
{
    cv::RNG rng(seed);
    PairSet s;
    for (int i = 0; i < n; ++i) {
        const cv::Point2f f(float(rng.uniform(0.0, 1000.0)), float(rng.uniform(0.0, 1400.0)));
        const bool out = i < int(n * outlierShare);
        s.from.push_back(f);
        s.to.push_back(out ? cv::Point2f(float(rng.uniform(0.0, 2000.0)), float(rng.uniform(0.0, 2500.0)))
                           : mapped(kTruth, f));
        s.inlier.push_back(!out);
    }
    return s;
}

}  // namespace

TEST(Estimator, RecoversAKnownMapThroughOutliers)
{
    for (double share : {0.0, 0.5, 0.8}) {
        const PairSet s = makePairs(60, share, 3);
        cv::Mat model, mask;
        const int count = estimateAffine2D(s.from, s.to, model, mask, 3.0, 0.99999999, 5000, {});
        int expected = 0;
        for (bool b : s.inlier)
            expected += b;
        // The count must be exact, 60, 30 and 12 for the three shares: no good pair lost and no
        // random one taken in.
        EXPECT_EQ(count, expected) << share;
        ASSERT_EQ(model.size(), cv::Size(3, 2));
        // Walks the 2 x 3 matrix row by row; k = 4 is row 1, column 1, where kTruth holds 1.72.
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(model.at<double>(k / 3, k % 3), kTruth(k / 3, k % 3), 1e-3) << share;
        for (int i = 0; i < int(s.inlier.size()); ++i)
            EXPECT_EQ(mask.at<uchar>(i) != 0, bool(s.inlier[i])) << share << " pair " << i;
        // a fresh estimator per call: the same answer every time
        cv::Mat model2, mask2;
        EXPECT_EQ(estimateAffine2D(s.from, s.to, model2, mask2, 3.0, 0.99999999, 5000, {}), count);
        EXPECT_EQ(cv::norm(model, model2, cv::NORM_INF), 0);
    }
}

TEST(Estimator, FewPairsAndBadInput)
{
    const PairSet three = makePairs(3, 0, 5);
    cv::Mat model, mask;
    // Three pairs are the minimum, six equations for six unknowns, and all three then count as
    // inliers.
    EXPECT_EQ(estimateAffine2D(three.from, three.to, model, mask, 3.0, 0.99, 5000, {}), 3);

    const std::vector<cv::Point2f> two = {three.from[0], three.from[1]};
    const std::vector<cv::Point2f> twoTo = {three.to[0], three.to[1]};
    EXPECT_EQ(estimateAffine2D(two, twoTo, model, mask, 3.0, 0.99, 5000, {}), 0);
    EXPECT_EQ(cv::countNonZero(mask), 2);  // all ones after a failure

    const std::vector<cv::Point2f> empty;
    // Empty input raises an assertion instead of returning 0 as two pairs do. A try block is used
    // because the code, text and function name are compared as well as the type.
    try {
        estimateAffine2D(empty, empty, model, mask, 3.0, 0.99, 5000, {});
        FAIL() << "no assertion";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.err, "count >= 0 && to.checkVector(2, CV_32F) == count");
        EXPECT_EQ(e.func, "estimateAffine2D");
    }
    // collinear points in the source set: no model
    const std::vector<cv::Point2f> line = {{0, 0}, {10, 10}, {20, 20}, {30, 30}};
    EXPECT_EQ(estimateAffine2D(line, line, model, mask, 3.0, 0.99, 5000, {}), 0);
}

TEST(Estimator, AmbiguousDuplicatesAreDropped)
{
    // A shared source point whose two destinations lie 4 units apart keeps
    // both pairs (threshold wide enough for both); 6 units apart loses both.
    struct Case {
        float apart;
        int expected;
    };
    // Four corner pairs always survive, so the counts are 6 with the middle two kept and 4 without
    // them.
    for (const Case c : {Case{4.0f, 6}, Case{6.0f, 4}}) {
        // The last two sources both truncate to (50, 50), which makes them one shared point to the
        // duplicate test.
        std::vector<cv::Point2f> from = {{0, 0}, {100, 0}, {0, 100}, {100, 100}, {50, 50}, {50.4f, 50.6f}};
        std::vector<cv::Point2f> to = from;
        // At 6 apart the destinations are (47, 50) and (53, 50), 3.0 and about 2.7 from where the
        // identity puts their sources. Both are within the threshold of 3.5, so it is the
        // duplicate rule that removes them.
        to[4] = {50 - c.apart / 2, 50};
        to[5] = {50 + c.apart / 2, 50};
        cv::Mat model, mask;
        EXPECT_EQ(estimateAffine2D(from, to, model, mask, 3.5, 0.99, 5000, {}), c.expected) << c.apart;
    }
    // 10.2 and 10.7 are one integer point; a rejected pair takes no part
    const std::vector<cv::Point2d> from = {{10.2, 5}, {10.7, 5}, {30, 5}};
    const std::vector<cv::Point2d> to = {{0, 0}, {0, 50}, {0, 0}};
    DuplicatePointIndex index(from, to);
    // Set anew before each call, so that every case starts from a known selection.
    std::vector<uchar> mask = {1, 1, 1};
    EXPECT_EQ(index.removeAmbiguousMatches(mask), 0);  // both groups are ambiguous
    mask = {1, 0, 1};
    EXPECT_EQ(index.removeAmbiguousMatches(mask), 0);  // destination (0, 0) shared by far sources
    mask = {0, 1, 0};
    EXPECT_EQ(index.removeAmbiguousMatches(mask), 1);  // lone inliers are not tested
}

TEST(Estimator, IterationUpdateMatchesOpenCv)
{
    struct Case {
        double ep;
        int expected;
    };
    // The count is log(1 - 0.99999999) / log(1 - (1 - ep)^3), rounded and capped. For ep 0.5 that
    // is 18.42 / 0.1335, or 138. With no outliers the result is 0, and at 0.95 the need of about
    // 147000 is cut to the cap of 30000.
    for (const Case c : {Case{0.0, 0}, Case{0.3, 44}, Case{0.5, 138}, Case{0.7, 673}, Case{0.8, 2293},
                         Case{0.9, 18411}, Case{0.95, 30000}})
        EXPECT_EQ(ransacUpdateNumIters(0.99999999, c.ep, 3, 30000), c.expected) << c.ep;
    // The same share needs 18411 rounds above, so here the cap decides.
    EXPECT_EQ(ransacUpdateNumIters(0.99999999, 0.9, 3, 5000), 5000);
}

TEST(Estimator, FiltersVetoDistortedModelsAtTheirLimits)
{
    const cv::Mat identity = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 0);
    const cv::Mat stretched = (cv::Mat_<double>(2, 3) << 1.05, 0, 0, 0, 1, 0);
    // A limit of 0 still accepts a model without distortion, so a deviation equal to the limit
    // passes.
    EXPECT_FALSE(DistortionV2Filter(0.0).rejects(identity));
    // The stretch of 5 % lies between the two limits, 0.035 and 0.06.
    EXPECT_TRUE(DistortionV2Filter(0.035).rejects(stretched));
    EXPECT_FALSE(DistortionV2Filter(0.06).rejects(stretched));
    const cv::Mat scaled = (cv::Mat_<double>(2, 3) << 2, 0, 5, 0, 2, 7);
    EXPECT_FALSE(DistortionV2Filter(0.0).rejects(scaled));  // a similarity keeps every ratio

    // With filters, a fit that needs a stretch is never scored.
    const PairSet s = makePairs(20, 0, 9);
    std::vector<cv::Point2f> to;
    for (const auto& f : s.from)
        to.emplace_back(f.x * 1.1f, f.y);
    cv::Mat model, mask;
    // All pairs fit the 10 % stretch exactly, so only the filter can bring the count down to 0.
    EXPECT_EQ(estimateAffine2D(s.from, to, model, mask, 3.0, 0.99, 500,
                               {std::make_shared<DistortionV2Filter>(0.035)}),
              0);
    // The height of 1400 divided by the top edge's scale of 1.1 is about 1273, some 127 short.
    // That passes the limit of 200 here and fails the limit of 100 below.
    EXPECT_EQ(estimateAffine2D(s.from, to, model, mask, 3.0, 0.99, 500,
                               {std::make_shared<ScaleFilter>(0.5f, 2.0f),
                                std::make_shared<MaxPointPosFilter>(200.0, 1000, 1400)}),
              20);
    // a stretch of 10 % moves the bottom corners about 127 units off the
    // similarity of the top edge
    EXPECT_EQ(estimateAffine2D(s.from, to, model, mask, 3.0, 0.99, 500,
                               {std::make_shared<MaxPointPosFilter>(100.0, 1000, 1400)}),
              0);
}
