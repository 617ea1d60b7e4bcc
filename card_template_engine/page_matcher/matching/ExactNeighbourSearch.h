#pragma once

// Exact nearest-neighbour searches for page matching. The matchers look up a
// few hundred points or binary descriptors at a time, so a plain scan is fast
// enough, gives the same answer on every run and every thread, and is safe to
// share read-only between parse threads (approximate indexes draw from a
// per-thread random generator and are not documented as thread safe).

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace marlet {

// The points within a squared distance of radiusValue (inclusive) around
// query, sorted by squared distance, then index; at most maxResults.
std::vector<int> radiusSearchSquared(const std::vector<cv::Point2f>& points, const cv::Point2f& query,
                                     double radiusValue, int maxResults);

// A brute-force Hamming-distance index over binary descriptors (one CV_8U row
// each). Keeps its own copy of the rows.
class HammingIndex
{
public:
    explicit HammingIndex(const cv::Mat& descriptors);

    int size() const { return rows_.rows; }

    // The k nearest rows of the index to each row of queries, sorted by
    // distance, then row index: (row, distance) pairs, k of them (fewer when
    // the index holds fewer rows).
    std::vector<std::vector<std::pair<int, int>>> knnSearch(const cv::Mat& queries, int k) const;

private:
    cv::Mat rows_;
};

// Hamming distance between two descriptor rows of equal length.
int hammingDistance(const uchar* a, const uchar* b, int bytes);

} // namespace marlet
