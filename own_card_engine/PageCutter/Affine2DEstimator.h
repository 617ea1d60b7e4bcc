#pragma once

// Robust affine fit of the own-card engine: RANSAC over minimal samples of
// three pairs, in double precision, with model filters and a test that drops
// ambiguous duplicate matches. Deliberately not OpenCV's estimateAffine2D:
// its sampling, scoring and refinement differ.

#include "QuillonExport.h"

#include <opencv2/core.hpp>
#include <recognition/ModelFilter.h>
#include <recognition/RansacIterations.h>

#include <memory>
#include <vector>

namespace identify {

// ScaleFilter and MaxPointPosFilter are the shared filters of both engines.
using recognition::ModelFilter;
using recognition::ScaleFilter;
using recognition::MaxPointPosFilter;

// Double-precision twin of the corner-distance ratio filter.
class QUILLON_EXPORT DistortionV2Filter : public ModelFilter {
public:
    explicit DistortionV2Filter(double maxRatioError);
    bool rejects(const cv::Mat& model) override;

private:
    cv::Point2d corners[4];
    cv::Point2d mapped[4];
    double distances[6];
    double mappedDistances[6];
    std::pair<int, int> pairs[36];
    double maxRatioError;
};

using ModelFilterList = std::vector<std::shared_ptr<ModelFilter>>;

// Returns the inlier count of the best model (0 when none): model 2 x 3 double
// (to = model * from), mask one byte per pair.
QUILLON_EXPORT int estimateAffine2D(cv::InputArray from, cv::InputArray to, cv::OutputArray model,
                                    cv::OutputArray mask, double threshold, double confidence,
                                    int maxIters, const ModelFilterList& filters);

using recognition::ransacUpdateNumIters;

// Pairs sharing a source or destination point (same integer coordinates).
class QUILLON_EXPORT DuplicatePointIndex {
public:
    DuplicatePointIndex(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to);
    // Zeroes every inlier of a group whose partners lie more than 5 units apart;
    // returns the inliers left.
    int removeAmbiguousMatches(std::vector<uchar>& mask) const;

private:
    const std::vector<cv::Point2d>& from;
    const std::vector<cv::Point2d>& to;
    std::vector<std::vector<int>> fromGroups;
    std::vector<int> fromGroupOf;
    std::vector<std::vector<int>> toGroups;
    std::vector<int> toGroupOf;
};

}  // namespace identify
