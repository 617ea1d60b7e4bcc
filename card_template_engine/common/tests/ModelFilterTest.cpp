/*
 * Checks two filters that judge a 2 x 3 affine model by its geometry: one by its scale, the other
 * by how many pixels it departs from a similarity on a 1500 x 1500 area. A true result from
 * rejects() means the model is refused. lastDeviation() belongs to the preceding rejects() call,
 * so the order of those calls matters.
 */
#include "recognition/ModelFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The first three values form the row for x' = a*x + b*y + c, the last three the row for y' = d*x
// + e*y + f.
cv::Mat affine(double a, double b, double c, double d, double e, double f)
{
    return (cv::Mat_<double>(2, 3) << a, b, c, d, e, f);
}

cv::Mat similarity(double deg, double scale, double tx, double ty)
{
    // std::cos and std::sin take radians. Both columns of the resulting linear part have length
    // scale and are perpendicular, which is what makes the model a similarity.
    const double r = deg * CV_PI / 180.0;
    return affine(scale * std::cos(r), -scale * std::sin(r), tx, scale * std::sin(r), scale * std::cos(r), ty);
}

TEST(ModelFilter, ScaleFilterLimitsAreInclusive)
{
    struct Case
    {
        const char* name;
        cv::Mat model;
        bool rejected;
    };
    const Case cases[] = {
        {"identity", affine(1, 0, 0, 0, 1, 0), false},
        {"rotation and shift", similarity(30, 1.0, 50, -20), false},
        {"at min", affine(0.5, 0, 0, 0, 0.5, 0), false},
        {"at max", affine(2, 0, 0, 0, 2, 0), false},
        {"below min", affine(0.49, 0, 0, 0, 0.49, 0), true},
        {"above max", affine(2.01, 0, 0, 0, 2.01, 0), true},
        {"squashed", affine(0.3, 0, 0, 0, 0.05, 0), true},
    };
    // Both limits are exact in binary floating point, so the "at min" and "at max" rows test the
    // comparison itself and not a rounding error.
    recognition::ScaleFilter filter(0.5f, 2.0f);
    for (const Case& c : cases)
        EXPECT_EQ(filter.rejects(c.model), c.rejected) << c.name;
}

TEST(ModelFilter, MaxPointPosFilterPassesSimilaritiesAndRejectsShear)
{
    recognition::MaxPointPosFilter filter(65.0, 1500, 1500);
    EXPECT_FALSE(filter.rejects(similarity(0, 1, 0, 0)));
    EXPECT_NEAR(filter.lastDeviation(), 0.0, 1e-3);
    EXPECT_FALSE(filter.rejects(similarity(37, 0.8, 120, -40)));
    EXPECT_NEAR(filter.lastDeviation(), 0.0, 1e-2);
    // Shear: x' = x + k*y moves the bottom corners by k*1500 sideways.
    EXPECT_FALSE(filter.rejects(affine(1, 0.04, 0, 0, 1, 0))); // 60 px
    EXPECT_NEAR(filter.lastDeviation(), 60.0, 1e-2);
    EXPECT_TRUE(filter.rejects(affine(1, 0.05, 0, 0, 1, 0))); // 75 px
    // Unequal scaling: y stretched by 5 % moves the bottom corners by 75 px.
    EXPECT_TRUE(filter.rejects(affine(1, 0, 0, 0, 1.05, 0)));
    // The limit itself is accepted.
    recognition::MaxPointPosFilter exact(60.0, 1500, 1500);
    const cv::Mat at = affine(1, 0.04, 0, 0, 1, 0);
    // Run only to measure the deviation; the verdict is ignored because rounding may put the
    // computed value on either side of 60.
    exact.rejects(at);
    // Using the measured value as the limit makes both sides equal, so only an inclusive
    // comparison accepts the model.
    recognition::MaxPointPosFilter limit(exact.lastDeviation(), 1500, 1500);
    EXPECT_FALSE(limit.rejects(at));
}

} // namespace
