/*
 * Measures how far a candidate affine model strays from a plausible page placement. Both filters
 * send four fixed corners through applyAffine and compare distances: ScaleFilter looks at the two
 * diagonals, MaxPointPosFilter at what is left once rotation, uniform scale and shift are undone.
 * The model must hold doubles, since its rows are read through double pointers.
 */
#include "recognition/ModelFilter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace recognition {
namespace {

double length(const cv::Point2f& a, const cv::Point2f& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
}

// A 2x3 double matrix applied through the column (x, y, 1), result as floats.
cv::Point2f applyMatrix(const cv::Matx23d& m, const cv::Point2f& p)
{
    const cv::Vec3d v(p.x, p.y, 1.0);
    const cv::Vec2d r = m * v;
    return cv::Point2f(static_cast<float>(r[0]), static_cast<float>(r[1]));
}

} // namespace

cv::Point2f applyAffine(const cv::Mat& model, const cv::Point2f& p)
{
    const double* r0 = model.ptr<double>(0);
    const double* r1 = model.ptr<double>(1);
    const double x = p.x;
    const double y = p.y;
    return cv::Point2f(static_cast<float>(r0[0] * x + r0[1] * y + r0[2]),
                       static_cast<float>(r1[0] * x + r1[1] * y + r1[2]));
}

ScaleFilter::ScaleFilter(float minScale, float maxScale)
    : corners_{cv::Point2f(0, 0), cv::Point2f(100, 0), cv::Point2f(100, 100), cv::Point2f(0, 100)}
    , minScale_(minScale)
    , maxScale_(maxScale)
{
}

bool ScaleFilter::rejects(const cv::Mat& model)
{
    for (int k = 0; k < 4; ++k)
        mapped_[k] = applyAffine(model, corners_[k]);
    // Distances between mapped points cancel the shift, and rotation leaves them unchanged. Both
    // diagonals are needed because shear stretches one and shrinks the other: x + 0.5y gives about
    // 1.27 and 0.79.
    const double s1 = length(mapped_[0], mapped_[2]) / length(corners_[0], corners_[2]);
    const double s2 = length(mapped_[1], mapped_[3]) / length(corners_[1], corners_[3]);
    return s1 < minScale_ || s1 > maxScale_ || s2 < minScale_ || s2 > maxScale_;
}

// Width and height must be above zero: the top edge length is a divisor, and three corners must
// span a triangle for the back-mapping.
MaxPointPosFilter::MaxPointPosFilter(double maxDistance, int width, int height)
    : corners_{cv::Point2f(0, 0), cv::Point2f(static_cast<float>(width), 0),
               cv::Point2f(static_cast<float>(width), static_cast<float>(height)),
               cv::Point2f(0, static_cast<float>(height))}
    , maxDistance_(maxDistance)
{
}

bool MaxPointPosFilter::rejects(const cv::Mat& model)
{
    for (int k = 0; k < 4; ++k)
        mapped_[k] = applyAffine(model, corners_[k]);

    const cv::Point2f& p0 = corners_[0];
    const cv::Point2f& p1 = corners_[1];
    const double lp = length(p1, p0);
    const double lm = length(mapped_[1], mapped_[0]);
    const double s = lm / lp;
    const double ux = (p1.x - p0.x) / lp, uy = (p1.y - p0.y) / lp;
    const double vx = (mapped_[1].x - mapped_[0].x) / lm, vy = (mapped_[1].y - mapped_[0].y) / lm;
    // The dot and cross products of the two unit edge vectors are the cosine and sine of the
    // rotation from the page's top edge to its image.
    const double c = ux * vx + uy * vy;
    const double sn = ux * vy - uy * vx;
    const double a = s * c;
    const double b = s * sn;
    // The last column is chosen so that corner 0 lands exactly on its mapped position; corner 1
    // then follows from scale and rotation.
    const cv::Matx23d S(a, -b, mapped_[0].x - (a * p0.x - b * p0.y),
                        b, a, mapped_[0].y - (b * p0.x + a * p0.y));
    for (int k = 0; k < 4; ++k)
        similar_[k] = applyMatrix(S, corners_[k]);

    const cv::Point2f src[3] = {similar_[0], similar_[1], similar_[2]};
    const cv::Point2f dst[3] = {corners_[0], corners_[1], corners_[2]};
    // Three point pairs fix an affine map, so T is the inverse of S. Deviations are thus measured
    // in page pixels, whatever the model's scale.
    const cv::Matx23d T = cv::getAffineTransform(src, dst);

    double d = 0.0;
    for (int k = 0; k < 4; ++k) {
        backMapped_[k] = applyMatrix(T, mapped_[k]);
        // For a 100 x 200 page and the model (x, 1.1y), S is the identity and the bottom corners
        // come back at y = 220, a deviation of 20. Doubling both axes gives 0.
        d = std::max(d, length(backMapped_[k], corners_[k]));
    }
    lastDeviation_ = d;
    return d > maxDistance_;
}

} // namespace recognition
