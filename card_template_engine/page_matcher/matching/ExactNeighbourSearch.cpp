/*
 * Answers neighbour queries by scanning every candidate, with no search structure in between. One
 * path measures 2-D points against a query point; the other counts differing bits between binary
 * descriptors, picking a counting routine to suit the processor and keeping the k nearest rows.
 * Both order results as (distance, index) pairs, so ties fall to the lower index and results do
 * not depend on how the sort treats equal distances.
 */
#include "page_matcher/matching/ExactNeighbourSearch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace marlet {

// radiusValue is already a squared length, so no root is taken: a point 3 right and 4 down of the
// query has d = 25 and is found with radiusValue 25, not with 24.
std::vector<int> radiusSearchSquared(const std::vector<cv::Point2f>& points, const cv::Point2f& query,
                                     double radiusValue, int maxResults)
{
    std::vector<std::pair<float, int>> found;
    for (int i = 0; i < static_cast<int>(points.size()); ++i) {
        const float dx = points[i].x - query.x;
        const float dy = points[i].y - query.y;
        const float d = dx * dx + dy * dy;
        if (d <= static_cast<float>(radiusValue))
            found.emplace_back(d, i);
    }
    std::sort(found.begin(), found.end());
    // The cut comes after the sort, so the nearest points survive. Clamping to 0 turns a negative
    // maxResults into an empty result instead of a huge size.
    if (static_cast<int>(found.size()) > maxResults)
        found.resize(std::max(maxResults, 0));
    std::vector<int> out;
    out.reserve(found.size());
    for (const auto& f : found)
        out.push_back(f.second);
    return out;
}

namespace {

inline __attribute__((always_inline)) int hammingBody(const uchar* a, const uchar* b, int bytes)
{
    int d = 0;
    int i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t x, y;
        // memcpy reads the word without requiring 8-byte alignment. Byte order does not matter,
        // since only the number of differing bits is used.
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        d += __builtin_popcountll(x ^ y);
    }
    // Bytes left after the last full word: with bytes = 35, four words are compared above and
    // three bytes here.
    for (; i < bytes; ++i)
        d += __builtin_popcount(static_cast<unsigned>(a[i] ^ b[i]));
    return d;
}

// The distances of one query to every row, compiled twice: for processors
// with a population-count instruction and without (the portable build counts
// bits in a library call per word, several times slower). The choice is made
// once, at the first search.
inline __attribute__((always_inline)) void distancesToRowsBody(const uchar* query, const cv::Mat& rows, int bytes,
                                                               std::vector<std::pair<int, int>>& out)
{
    if (bytes == 32) {
        // ORB's 256-bit descriptors: four words, the query's held in registers.
        std::uint64_t q[4];
        std::memcpy(q, query, 32);
        const uchar* row = rows.ptr<uchar>(0);
        // Advancing by step rather than by 32 keeps the pointer right even if rows are padded.
        const size_t step = rows.step;
        for (int r = 0; r < rows.rows; ++r, row += step) {
            std::uint64_t w[4];
            std::memcpy(w, row, 32);
            out[r] = {__builtin_popcountll(q[0] ^ w[0]) + __builtin_popcountll(q[1] ^ w[1])
                          + __builtin_popcountll(q[2] ^ w[2]) + __builtin_popcountll(q[3] ^ w[3]),
                      r};
        }
        return;
    }
    for (int r = 0; r < rows.rows; ++r)
        out[r] = {hammingBody(query, rows.ptr<uchar>(r), bytes), r};
}

// The shared body is inlined here and so built with the popcnt instruction. Call it only after the
// processor check in distancesToRows, because a processor lacking the instruction would fault.
__attribute__((target("popcnt"))) void distancesToRowsPopcnt(const uchar* query, const cv::Mat& rows, int bytes,
                                                             std::vector<std::pair<int, int>>& out)
{
    distancesToRowsBody(query, rows, bytes, out);
}

void distancesToRowsPortable(const uchar* query, const cv::Mat& rows, int bytes,
                             std::vector<std::pair<int, int>>& out)
{
    distancesToRowsBody(query, rows, bytes, out);
}

void distancesToRows(const uchar* query, const cv::Mat& rows, int bytes, std::vector<std::pair<int, int>>& out)
{
    static const bool popcnt = __builtin_cpu_supports("popcnt");
    if (popcnt)
        distancesToRowsPopcnt(query, rows, bytes, out);
    else
        distancesToRowsPortable(query, rows, bytes, out);
}

} // namespace

int hammingDistance(const uchar* a, const uchar* b, int bytes)
{
    return hammingBody(a, b, bytes);
}

HammingIndex::HammingIndex(const cv::Mat& descriptors)
    : rows_(descriptors.clone())
{
    CV_Assert(rows_.empty() || rows_.depth() == CV_8U);
}

std::vector<std::vector<std::pair<int, int>>> HammingIndex::knnSearch(const cv::Mat& queries, int k) const
{
    // There is one list per query row even when the index is empty or k is not positive; those
    // lists are then empty and the queries' type and width go unchecked.
    std::vector<std::vector<std::pair<int, int>>> out(queries.rows);
    if (rows_.empty() || k <= 0)
        return out;
    CV_Assert(queries.depth() == CV_8U && queries.cols * queries.channels() == rows_.cols * rows_.channels());
    const int bytes = rows_.cols * static_cast<int>(rows_.elemSize());
    const int kk = std::min(k, rows_.rows);
    // Reused for all queries: distancesToRows rewrites every entry, row number included, so the
    // reordering done for one query does not leak into the next.
    std::vector<std::pair<int, int>> all(rows_.rows);
    for (int q = 0; q < queries.rows; ++q) {
        const uchar* qp = queries.ptr<uchar>(q);
        distancesToRows(qp, rows_, bytes, all);
        // (distance, row) pairs are all distinct, so selecting and then
        // sorting the nearest gives the order a full sort would.
        if (kk < static_cast<int>(all.size()))
            std::nth_element(all.begin(), all.begin() + kk, all.end());
        std::sort(all.begin(), all.begin() + kk);
        auto& row = out[q];
        row.reserve(kk);
        // The pairs are turned round here, from (distance, row) for sorting to (row, distance) for
        // the caller.
        for (int i = 0; i < kk; ++i)
            row.emplace_back(all[i].second, all[i].first);
    }
    return out;
}

} // namespace marlet
