#include "page_matcher/matching/Affine2DEstimator.h"

#include <gtest/gtest.h>

namespace marlet {
namespace {

// Weighted pairs are repeated, so a sample may draw two copies of one pair.
// Such a partial sample can never be completed (every third point is
// degenerate with two equal points); the estimator must start the sample
// afresh instead of failing the whole estimate.
TEST(Affine2DEstimatorSampling, RepeatedPairsDoNotExhaustTheSampling)
{
    const cv::Matx23d truth(1.9, 0.05, 30, -0.04, 2.1, -12);
    auto map = [&](cv::Point2f p) {
        return cv::Point2f(static_cast<float>(truth(0, 0) * p.x + truth(0, 1) * p.y + truth(0, 2)),
                           static_cast<float>(truth(1, 0) * p.x + truth(1, 1) * p.y + truth(1, 2)));
    };
    const std::vector<cv::Point2f> distinct = {{10, 10}, {400, 20}, {30, 500}, {420, 480}, {200, 260}};
    int estimates = 0;
    // Every arrangement of 2 to 6 copies of the first pair among the others:
    // with a fixed random start, some of them draw two copies first.
    for (int copies = 2; copies <= 6; ++copies)
        for (int others = 2; others <= 4; ++others) {
            std::vector<cv::Point2f> from, to;
            for (int c = 0; c < copies; ++c) {
                from.push_back(distinct[0]);
                to.push_back(map(distinct[0]));
            }
            for (int k = 1; k <= others; ++k) {
                from.push_back(distinct[k]);
                to.push_back(map(distinct[k]));
            }
            Affine2DEstimator estimator;
            cv::Mat model, mask;
            std::vector<int> base;
            const int inliers = estimator.estimateAffine2D(from, to, model, mask, base, 30000, {}, 3.0, 0.99999999);
            EXPECT_EQ(inliers, copies + others) << copies << " copies, " << others << " others";
            ++estimates;
        }
    EXPECT_EQ(estimates, 15);
}

} // namespace
} // namespace marlet
