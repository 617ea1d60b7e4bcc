/*
 * Decides which point pairs agree with a 2 x 3 model. findInliers2 validates and allocates, then
 * hands flattened rows to the virtual findInliers. The standard version marks pairs by distance;
 * the expanding version runs that first and then only clears marks, walking a grid of the from
 * points outward from the base points' cells. The grid is built in the constructor and stores
 * point indices, so findInliers must receive the same from points in the same order.
 */
#include "page_matcher/matching/InlierFinder.h"

#include <algorithm>
#include <cmath>

namespace marlet {
namespace {

cv::Mat asRow(const cv::Mat& m)
{
    // The result is a 1 x n two-channel view on the same data, not a copy, so writing through it
    // changes m.
    return m.reshape(2, 1);
}

} // namespace

int InlierFinder::findInliers2(cv::InputArray from_, cv::InputArray to_, cv::InputArray model_,
                               const std::vector<int>& baseIndices, cv::OutputArray transformed_,
                               cv::OutputArray err_, cv::OutputArray mask_, double threshold)
{
    const cv::Mat m1_ = from_.getMat();
    const cv::Mat m2_ = to_.getMat();
    if (!(m1_.checkVector(2, CV_32F) >= 0 && m1_.checkVector(2, CV_32F) == m2_.checkVector(2, CV_32F)))
        cv::error(cv::Error::StsAssert,
                  "m1_.checkVector(2, CV_32F) >= 0 && m1_.checkVector(2, CV_32F) == m2_.checkVector(2, CV_32F)",
                  "InlierFinder::findInliers2", __FILE__, __LINE__);
    const int n = m1_.checkVector(2, CV_32F);
    transformed_.create(m2_.size(), m2_.type());
    mask_.create(1, n, CV_8U);
    err_.create(1, n, CV_32F);
    cv::Mat transformed = transformed_.getMat();
    cv::Mat err = err_.getMat();
    cv::Mat mask = mask_.getMat();
    // This view already has the size and type that cv::transform produces for a two-row model, so
    // the mapped points land in the caller's array rather than in a new buffer.
    cv::Mat tRow = asRow(transformed);
    return findInliers(asRow(m1_), asRow(m2_), model_.getMat(), baseIndices, threshold, tRow, err, mask);
}

int StandardInlierFinder::findInliers(const cv::Mat& from, const cv::Mat& to, const cv::Mat& model,
                                      const std::vector<int>&, double threshold, cv::Mat& transformed,
                                      cv::Mat& err, cv::Mat& mask)
{
    cv::transform(from, transformed, model);
    const int n = static_cast<int>(from.total());
    const cv::Point2f* t = transformed.ptr<cv::Point2f>();
    const cv::Point2f* b = to.ptr<cv::Point2f>();
    float* e = err.ptr<float>();
    uchar* m = mask.ptr<uchar>();
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const float dx = t[i].x - b[i].x;
        const float dy = t[i].y - b[i].y;
        // The error is a plain distance, not a squared one: dx = 3, dy = 4 gives 5, which is still
        // an inlier at threshold 5.
        e[i] = static_cast<float>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
        m[i] = threshold >= e[i] ? 1 : 0; // NaN is an outlier
        count += m[i];
    }
    return count;
}

// At least one pair is required, whereas findInliers2 also accepts a count of zero. The to points
// are checked for type and count but not stored.
InlineFilter::InlineFilter(cv::InputArray from_, cv::InputArray to_, float w, float h)
    : cellWidth(w)
    , cellHeight(h)
{
    const cv::Mat m1 = from_.getMat();
    const cv::Mat m2 = to_.getMat();
    if (!(m1.checkVector(2, CV_32F) > 0 && m1.checkVector(2, CV_32F) == m2.checkVector(2, CV_32F)))
        cv::error(cv::Error::StsAssert,
                  "m1.checkVector(2, CV_32F) > 0 && m1.checkVector(2, CV_32F) == m2.checkVector(2, CV_32F)",
                  "InlineFilter::InlineFilter", __FILE__, __LINE__);
    const cv::Mat row = m1.reshape(2, 1);
    const cv::Point2f* p = row.ptr<cv::Point2f>();
    const int n = static_cast<int>(row.total());
    for (int i = 0; i < n; ++i) {
        const Cell c = cellOf(p[i]);
        cells[c].push_back(i);
        minCol = std::min(minCol, c.first);
        maxCol = std::max(maxCol, c.first);
        minRow = std::min(minRow, c.second);
        maxRow = std::max(maxRow, c.second);
    }
}

InlineFilter::Cell InlineFilter::cellOf(const cv::Point2f& p) const
{
    // With cellWidth 50, x = 120 gives column 2. Both cell sizes must be non-zero.
    return Cell(static_cast<int>(p.x / cellWidth), static_cast<int>(p.y / cellHeight));
}

ExpandFromBasePointInlierFinder::ExpandFromBasePointInlierFinder(cv::InputArray from, cv::InputArray to,
                                                                 float cellWidth, float cellHeight)
    : filter_(from, to, cellWidth, cellHeight)
{
}

// Each side contributes 2e cells and stops short of the next corner, so no corner appears twice.
// For e = 1 the order is (-1,1), (0,1), (1,1), (1,0), (1,-1), (0,-1), (-1,-1), (-1,0). The order
// matters, as findInliers takes the first usable neighbour it meets.
std::vector<InlineFilter::Cell> ExpandFromBasePointInlierFinder::ring(int e)
{
    std::vector<InlineFilter::Cell> r;
    for (int c = -e; c <= e - 1; ++c)
        r.emplace_back(c, e);
    for (int row = e; row >= -e + 1; --row)
        r.emplace_back(e, row);
    for (int c = e; c >= -e + 1; --c)
        r.emplace_back(c, -e);
    for (int row = -e; row <= e - 1; ++row)
        r.emplace_back(-e, row);
    return r;
}

int ExpandFromBasePointInlierFinder::findInliers(const cv::Mat& from, const cv::Mat& to, const cv::Mat& model,
                                                 const std::vector<int>& baseIndices, double threshold,
                                                 cv::Mat& transformed, cv::Mat& err, cv::Mat& mask)
{
    // This must run first: it fills transformed, which the residuals below read, and sets the
    // marks that the later steps can only clear. err keeps the values written here, also for pairs
    // dropped later.
    StandardInlierFinder::findInliers(from, to, model, baseIndices, threshold, transformed, err, mask);

    using Cell = InlineFilter::Cell;
    const cv::Point2f* t = transformed.ptr<cv::Point2f>();
    const cv::Point2f* b = to.ptr<cv::Point2f>();
    const cv::Point2f* f = from.ptr<cv::Point2f>();
    uchar* m = mask.ptr<uchar>();
    auto residual = [&](int i) { return cv::Point2f(b[i].x - t[i].x, b[i].y - t[i].y); };
    // The tolerance applies to x and y separately, so the accepted area is a square around q, not
    // a circle.
    auto fits = [&](int i, const cv::Point2f& q, double tol) {
        const cv::Point2f r = residual(i);
        return std::fabs(static_cast<double>(r.x) - q.x) <= tol && std::fabs(static_cast<double>(r.y) - q.y) <= tol;
    };

    // Rings 1 to 5 in sequence, 120 offsets in all, so the first hit in a search is also in the
    // nearest ring.
    static const std::vector<Cell> nearOffsets = [] {
        std::vector<Cell> v;
        for (int e = 1; e <= 5; ++e) {
            const std::vector<Cell> r = ring(e);
            v.insert(v.end(), r.begin(), r.end());
        }
        return v;
    }();

    const auto& cells = filter_.cells;
    // Clears the cell's marked pairs that stray from the expected residual q and returns the mean
    // residual of the rest. If nothing is kept the result is (0, 0), which means exact agreement
    // with the model, and neighbours then start from that.
    auto refine = [&](const Cell& cell, const cv::Point2f& q, double tol) {
        double sx = 0, sy = 0;
        int kept = 0;
        const auto it = cells.find(cell);
        if (it != cells.end()) {
            for (int i : it->second) {
                if (!m[i])
                    continue;
                if (!fits(i, q, tol)) {
                    m[i] = 0;
                    continue;
                }
                const cv::Point2f r = residual(i);
                sx += r.x;
                sy += r.y;
                ++kept;
            }
        }
        return kept > 0 ? cv::Point2f(static_cast<float>(sx / kept), static_cast<float>(sy / kept))
                        : cv::Point2f(0, 0);
    };
    auto prune = [&](const Cell& cell, const cv::Point2f& ref) {
        const auto it = cells.find(cell);
        if (it == cells.end())
            return;
        for (int i : it->second)
            if (m[i] && !fits(i, ref, 5.0))
                m[i] = 0;
    };

    // The larger extent of the grid in cells. With columns 2 to 6 and rows 0 to 3 it is 5, and
    // rings 1 to 4 are enough to get from any occupied cell to any other.
    const int E = std::max(filter_.maxCol - filter_.minCol + 1, filter_.maxRow - filter_.minRow + 1);
    std::map<Cell, cv::Point2f> reference;
    std::vector<Cell> seeds;

    const double t0 = std::min(threshold, 5.0);
    // Base cells start from the base point's own residual. When two base points share a cell, the
    // second refine works on what the first one kept, and its mean replaces the earlier one.
    for (int base : baseIndices) {
        const Cell cell = filter_.cellOf(f[base]);
        reference[cell] = refine(cell, residual(base), t0);
        seeds.push_back(cell);
    }

    // All seeds grow by one ring before any goes further. Without base points there are no seeds,
    // and the standard result stands.
    for (int e = 1; e <= E - 1; ++e) {
        const std::vector<Cell> offsets = ring(e);
        for (const Cell& s : seeds) {
            for (const Cell& o : offsets) {
                const Cell c(s.first + o.first, s.second + o.second);
                // Empty cells never get a reference, and a cell already reached from another seed
                // is not handled again.
                if (cells.find(c) == cells.end() || reference.count(c) != 0)
                    continue;
                cv::Point2f q;
                int k = 0;
                bool found = false;
                for (const Cell& u : nearOffsets) {
                    const auto ref = reference.find(Cell(c.first + u.first, c.second + u.second));
                    if (ref != reference.end()) {
                        q = ref->second;
                        k = std::max(std::abs(u.first), std::abs(u.second));
                        found = true;
                        break;
                    }
                }
                // Reached only when the seed is at least 6 cells away, since a nearer seed would
                // have been found among the offsets.
                if (!found) {
                    q = reference[s];
                    k = std::max(std::abs(s.first - c.first), std::abs(s.second - c.second));
                }
                // The tolerance widens with the distance k to the reference: 8 for a direct
                // neighbour, 20 at k = 5, but never above threshold.
                const double tol = std::min(threshold, 3.0 * k + 5.0);
                const cv::Point2f ref = refine(c, q, tol);
                reference[c] = ref;
                // A second, tighter pass around the cell's own mean. With q = (0, 0), tolerance 8
                // and x residuals 7, 6 and -7, refine keeps all three and returns 2; prune then
                // drops -7, which is 9 away. The stored reference stays 2.
                prune(c, ref);
            }
        }
    }
    return cv::countNonZero(mask == 1);
}

} // namespace marlet
