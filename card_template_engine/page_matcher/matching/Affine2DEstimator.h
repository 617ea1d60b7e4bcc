#pragma once

// Robust 2-D affine fit between point pairs from[i] -> to[i]: RANSAC over
// minimal samples of three pairs, with model filters that veto implausible
// candidates and a replaceable inlier finder. The random state starts from
// the same value for every estimator, so an estimation repeats exactly.

#include "page_matcher/matching/InlierFinder.h"

#include "recognition/ModelFilter.h"
#include "recognition/RansacIterations.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace marlet {

using recognition::MaxPointPosFilter;
using recognition::ModelFilter;
using recognition::ScaleFilter;

class Affine2DEstimator
{
public:
    Affine2DEstimator();

    // model: 2 x 3 CV_64F; mask: 1 x n bytes, 1 for the best model's inliers
    // (all 1 when none was found); baseIndices: the best sample. threshold
    // <= 0 becomes 3.0; confidence outside (eps, 1 - eps) becomes 0.99.
    // Returns the best inlier count, 0 when no model was accepted.
    int estimateAffine2D(cv::InputArray from, cv::InputArray to, cv::OutputArray model, cv::OutputArray mask,
                         std::vector<int>& baseIndices, int maxIters,
                         const std::list<std::shared_ptr<ModelFilter>>& filters, double threshold,
                         double confidence);

    int runRANSAC(const cv::Mat& from, const cv::Mat& to, cv::Mat& model, cv::Mat& mask,
                  std::vector<int>& baseIndices, int maxIters, double threshold, double confidence);
    int runKernel(const cv::Mat& sampleFrom, const cv::Mat& sampleTo, cv::Mat& models);
    bool getSubset(const cv::Mat& from, const cv::Mat& to, cv::Mat& sampleFrom, cv::Mat& sampleTo,
                   std::vector<int>& sampleIndices);
    bool checkSubset(const cv::Mat& points, int count) const;

    // Multiply-with-carry step: state = low32 * 4164903690 + high32; the new low 32 bits.
    std::uint32_t nextRandom();

    std::uint64_t rng = ~std::uint64_t(0);
    int modelPoints = 3;
    cv::Size modelSize{3, 2};
    int maxBasicSolutions = 1;
    bool checkPartialSubsets = true;
    std::list<std::shared_ptr<ModelFilter>> filters;
    std::shared_ptr<InlierFinder> inlierFinder;

    // Iterations run by the last estimation (for tests and diagnostics).
    int lastIterations = 0;
};

using recognition::ransacUpdateNumIters;

// Rejects a model that changes the ratio of any two corner-to-corner
// distances of a 1500 x 1500 square by more than maxRatioError (limit included).
class DistortionV2Filter final : public ModelFilter
{
public:
    explicit DistortionV2Filter(double maxRatioError);
    bool rejects(const cv::Mat& model) override;
    double lastError() const { return lastError_; }

private:
    cv::Point2f corners_[4];
    cv::Point2f mapped_[4];
    double distances_[6];
    double mappedDistances_[6];
    std::pair<int, int> pairs_[36];
    double maxRatioError_;
    double lastError_ = 0.0;
};

} // namespace marlet
