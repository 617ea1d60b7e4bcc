#pragma once

// Vetoes for candidate 2x3 affine models of a robust estimate: a filter
// rejects a model that would scale, shear or distort a page more than a real
// scan can. Filters keep scratch members that rejects() overwrites, so one
// instance serves one estimation at a time. They are owned through shared
// pointers of their concrete type.

#include <opencv2/core.hpp>

#include <array>

namespace recognition {

class ModelFilter
{
public:
    // model: 2x3 CV_64F [[a, b, c], [d, e, f]]. True drops the model.
    virtual bool rejects(const cv::Mat& model) = 0;
    virtual ~ModelFilter() = default;
};

// Rejects a model whose scale along either diagonal of a 100 x 100 square
// leaves [minScale, maxScale] (limits included).
class ScaleFilter : public ModelFilter
{
public:
    ScaleFilter(float minScale, float maxScale);
    bool rejects(const cv::Mat& model) override;

private:
    std::array<cv::Point2f, 4> corners_;
    std::array<cv::Point2f, 4> mapped_;
    float minScale_;
    float maxScale_;
};

// Rejects a model whose images of the corners of a width x height page depart
// from a similarity (rotation, uniform scale, shift) fitted on the top edge by
// more than maxDistance (limit included).
class MaxPointPosFilter : public ModelFilter
{
public:
    MaxPointPosFilter(double maxDistance, int width, int height);
    bool rejects(const cv::Mat& model) override;

    // The deviation measured by the last rejects().
    double lastDeviation() const { return lastDeviation_; }

private:
    std::array<cv::Point2f, 4> corners_;
    std::array<cv::Point2f, 4> backMapped_;
    std::array<cv::Point2f, 4> mapped_;
    std::array<cv::Point2f, 4> similar_;
    double maxDistance_;
    double lastDeviation_ = 0.0;
};

// (a*x + b*y + c, d*x + e*y + f) in double, stored as float.
cv::Point2f applyAffine(const cv::Mat& model, const cv::Point2f& p);

} // namespace recognition
