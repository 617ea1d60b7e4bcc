#pragma once

// Inlier decisions of the affine estimator. The standard finder applies a
// plain distance threshold; the expanding finder then grows a locally
// consistent region outward from the sample's points, cell by cell, and drops
// pairs whose residual disagrees with their neighbourhood.

#include <opencv2/core.hpp>

#include <climits>
#include <map>
#include <utility>
#include <vector>

namespace marlet {

class InlierFinder
{
public:
    virtual ~InlierFinder() = default;

    // from, to: 1 x n CV_32FC2; model: 2 x 3 CV_64F. Fills transformed (from
    // mapped by model), err (1 x n float) and mask (1 x n bytes); returns the
    // number of inliers.
    virtual int findInliers(const cv::Mat& from, const cv::Mat& to, const cv::Mat& model,
                            const std::vector<int>& baseIndices, double threshold, cv::Mat& transformed,
                            cv::Mat& err, cv::Mat& mask) = 0;

    // Checks the point vectors, allocates the outputs and calls findInliers.
    int findInliers2(cv::InputArray from, cv::InputArray to, cv::InputArray model,
                     const std::vector<int>& baseIndices, cv::OutputArray transformed, cv::OutputArray err,
                     cv::OutputArray mask, double threshold);
};

class StandardInlierFinder : public InlierFinder
{
public:
    int findInliers(const cv::Mat& from, const cv::Mat& to, const cv::Mat& model,
                    const std::vector<int>& baseIndices, double threshold, cv::Mat& transformed, cv::Mat& err,
                    cv::Mat& mask) override;
};

// A grid index of the `from` points: cell = (trunc(x / cellWidth), trunc(y / cellHeight)).
class InlineFilter
{
public:
    InlineFilter(cv::InputArray from, cv::InputArray to, float cellWidth, float cellHeight);

    using Cell = std::pair<int, int>; // (column, row)
    Cell cellOf(const cv::Point2f& p) const;

    float cellWidth;
    float cellHeight;
    int minCol = INT_MAX;
    int maxCol = INT_MIN;
    int minRow = INT_MAX;
    int maxRow = INT_MIN;
    std::map<Cell, std::vector<int>> cells;
};

class ExpandFromBasePointInlierFinder final : public StandardInlierFinder
{
public:
    ExpandFromBasePointInlierFinder(cv::InputArray from, cv::InputArray to, float cellWidth, float cellHeight);

    int findInliers(const cv::Mat& from, const cv::Mat& to, const cv::Mat& model,
                    const std::vector<int>& baseIndices, double threshold, cv::Mat& transformed, cv::Mat& err,
                    cv::Mat& mask) override;

    const InlineFilter& grid() const { return filter_; }

    // The ring of 8e offsets at distance e, in the finder's order.
    static std::vector<InlineFilter::Cell> ring(int e);

private:
    InlineFilter filter_;
};

} // namespace marlet
