/*
 * Fits a 2 x 3 affine matrix to point pairs by random sampling, tolerating wrong pairs.
 * estimateAffine2D checks and widens the input, then an Estimator repeatedly draws three pairs,
 * solves for a model, lets the filters veto it and counts the pairs that agree.
 * DuplicatePointIndex removes contradictory agreements before each count, and DistortionV2Filter
 * is a veto for models that change proportions too much. The best model and its mask are kept as
 * the rounds go on.
 */
#include "PageCutter/Affine2DEstimator.h"

#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>
#include <map>

namespace identify {

namespace {

// Reads the rows as doubles, so the matrix must be 2 x 3 of type CV_64F.
cv::Point2d mapDouble(const cv::Mat& m, const cv::Point2d& p)
{
    const double* a = m.ptr<double>(0);
    const double* d = m.ptr<double>(1);
    return cv::Point2d(a[0] * p.x + a[1] * p.y + a[2], d[0] * p.x + d[1] * p.y + d[2]);
}

// Holds the state of one estimation: getSubset leaves the drawn sample in the members and
// runKernel reads it from there, so the two must run in that order.
class Estimator {
public:
    // The seed is fixed and estimateAffine2D makes a new Estimator each time, so equal input gives
    // equal results.
    Estimator() : rng(~uint64(0)) {}

    int runRANSAC(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to, cv::Mat& model,
                  std::vector<uchar>& mask, int maxIters, double threshold, double confidence);

    ModelFilterList filters;

private:
    bool getSubset(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to);
    static bool checkSubset(const cv::Point2d* points, int count);
    void runKernel(cv::Mat& model) const;

    cv::RNG rng;
    const int modelPoints = 3;
    const bool checkPartialSubsets = true;
    cv::Point2d sampleFrom[3];
    cv::Point2d sampleTo[3];
    int sampleIndices[3] = {0, 0, 0};
};

// Tests only the newest point against the earlier ones, since those passed when they were added. A
// single point always passes.
bool Estimator::checkSubset(const cv::Point2d* points, int count)
{
    const cv::Point2d p = points[count - 1];
    // A second point on top of the first would make every third point look
    // collinear and use up all attempts: refuse it at once.
    if (count == 2) {
        const cv::Point2d d = points[0] - p;
        if (std::fabs(d.x) + std::fabs(d.y) <= FLT_EPSILON)
            return false;
    }
    for (int j = 0; j < count - 1; ++j) {
        const cv::Point2d d1 = points[j] - p;
        for (int k = 0; k < j; ++k) {
            const cv::Point2d d2 = points[k] - p;
            // The cross product is zero when the three points lie on a line: for (0,0), (10,0) and
            // (20,0) the differences from the last are (-10,0) and (-20,0), giving 0. The
            // tolerance grows with the distances. Such a sample does not determine an affine map.
            if (std::fabs(d2.x * d1.y - d2.y * d1.x)
                <= FLT_EPSILON * (std::fabs(d1.x) + std::fabs(d1.y) + std::fabs(d2.x) + std::fabs(d2.y)))
                return false;
        }
    }
    return true;
}

// Fills the three sample slots one by one and returns false once 300 degenerate picks are used up.
// A bad pick is redrawn for its slot alone; the earlier points stay.
bool Estimator::getSubset(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to)
{
    const unsigned n = unsigned(from.size());
    int attempts = 0;
    int i = 0;
    while (attempts < 300) {
        i = 0;
        while (i < modelPoints && attempts < 300) {
            const int idx = int(unsigned(rng.next()) % n);
            bool repeated = false;
            for (int k = 0; k < i; ++k)
                repeated = repeated || sampleIndices[k] == idx;
            // A repeated index is redrawn without counting as an attempt. This ends because the
            // caller draws only when there are more than three pairs.
            if (repeated)
                continue;
            sampleIndices[i] = idx;
            sampleFrom[i] = from[idx];
            sampleTo[i] = to[idx];
            // Both sides are checked, as distinct points in one image may coincide or line up in
            // the other.
            if (checkPartialSubsets && (!checkSubset(sampleFrom, i + 1) || !checkSubset(sampleTo, i + 1))) {
                ++attempts;
                continue;
            }
            ++i;
        }
        break;
    }
    return i == modelPoints && attempts < 300;
}

// Solves six equations for six unknowns, two per pair. A pair (1,2) to (5,7) gives x0 + 2 * x1 +
// x2 = 5 and x3 + 2 * x4 + x5 = 7, so the solution is already in the matrix's row order.
void Estimator::runKernel(cv::Mat& model) const
{
    cv::Matx66d a = cv::Matx66d::zeros();
    cv::Vec6d b;
    for (int k = 0; k < 3; ++k) {
        a(2 * k, 0) = sampleFrom[k].x;
        a(2 * k, 1) = sampleFrom[k].y;
        a(2 * k, 2) = 1.0;
        a(2 * k + 1, 3) = sampleFrom[k].x;
        a(2 * k + 1, 4) = sampleFrom[k].y;
        a(2 * k + 1, 5) = 1.0;
        b[2 * k] = sampleTo[k].x;
        b[2 * k + 1] = sampleTo[k].y;
    }
    // LU solve on stack matrices; a singular system gives a zero model,
    // which the filters or the inlier count then turn down.
    const cv::Vec6d x = a.solve(b, cv::DECOMP_LU);
    // The values are written through one pointer into existing storage, so the matrix must be
    // allocated beforehand with this size and type.
    if (model.rows != 2 || model.cols != 3 || model.type() != CV_64F)
        cv::error(cv::Error::StsAssert, "M.size() == model.size()", "Affine2DEstimator::runKernel", __FILE__,
                  __LINE__);
    double* out = model.ptr<double>();
    for (int k = 0; k < 6; ++k)
        out[k] = x[k];
}

// Returns the number of agreeing pairs, or 0 when no model was accepted; mask is changed only on
// success. Model is overwritten at every improvement, and must not be used after a return of 0.
int Estimator::runRANSAC(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to,
                         cv::Mat& model, std::vector<uchar>& mask, int maxIters, double threshold,
                         double confidence)
{
    if (from.size() != to.size() || from.size() != mask.size())
        cv::error(cv::Error::StsAssert, "m1.size == m2.size && m1.size == mask.size",
                  "Affine2DEstimator::runRANSAC", __FILE__, __LINE__);
    const int n = int(from.size());
    std::vector<uchar> bestMask = mask;
    if (n < modelPoints)
        return 0;

    const DuplicatePointIndex duplicates(from, to);
    cv::Mat candidate(2, 3, CV_64F);
    std::vector<float> err(n);
    std::vector<uchar> candidateMask(n);
    int niters = maxIters;
    // Three pairs allow only one sample, so it is set directly, without drawing or the degeneracy
    // test.
    if (n == modelPoints) {
        for (int k = 0; k < 3; ++k) {
            sampleFrom[k] = from[k];
            sampleTo[k] = to[k];
            sampleIndices[k] = k;
        }
        niters = 1;
    }

    int best = 0;
    double bestError = 9999999.0;
    // At least 150 rounds are run, even with a smaller maxIters or a lowered niters, unless no
    // further sample can be drawn.
    for (int i = 0; i < niters || i < 150; ++i) {
        // A failure in the first round means there is no model at all; later, the best one so far
        // is still returned.
        if (n > modelPoints && !getSubset(from, to)) {
            if (i == 0)
                return 0;
            break;
        }
        runKernel(candidate);
        bool vetoed = false;
        for (const auto& filter : filters) {
            if (filter->rejects(candidate)) {
                vetoed = true;
                break;
            }
        }
        // A vetoed model still uses up its round.
        if (vetoed)
            continue;

        const double* a = candidate.ptr<double>(0);
        const double* d = candidate.ptr<double>(1);
        // The error is the distance in the target image between the mapped point and its partner;
        // a distance equal to the threshold still agrees.
        for (int k = 0; k < n; ++k) {
            const double ex = (a[0] * from[k].x + a[1] * from[k].y + a[2]) - to[k].x;
            const double ey = (d[0] * from[k].x + d[1] * from[k].y + d[2]) - to[k].y;
            err[k] = float(std::sqrt(ex * ex + ey * ey));
            candidateMask[k] = threshold >= err[k] ? 1 : 0;
        }
        // Must come before the errors are summed, because it clears mask entries and those pairs
        // should count neither as votes nor as error.
        const int count = duplicates.removeAmbiguousMatches(candidateMask);
        double error = 0.0;
        for (int k = 0; k < n; ++k) {
            if (candidateMask[k])
                error += err[k];
        }
        // More agreeing pairs win whatever their error; the smaller error sum decides only between
        // equal counts.
        if (count >= 3 && (count > best || (count == best && error < bestError))) {
            bestError = error;
            // The swap saves a copy. The old mask left in candidateMask does no harm, since the
            // next evaluated model overwrites every entry.
            std::swap(candidateMask, bestMask);
            candidate.copyTo(model);
            best = count;
            // The new limit follows from the share of disagreeing pairs, 0.2 when 8 of 10 agree.
            niters = ransacUpdateNumIters(confidence, double(n - count) / n, modelPoints, niters);
        }
    }
    if (best >= 1) {
        mask = bestMask;
        return best;
    }
    return 0;
}

}  // namespace

// Groups the points of each side by whole-pixel position, cutting off the fraction: (12.3, 40.9)
// and (12.8, 40.1) both fall under (12, 40). This is done once, and each round reuses the groups.
DuplicatePointIndex::DuplicatePointIndex(const std::vector<cv::Point2d>& from_,
                                         const std::vector<cv::Point2d>& to_)
    : from(from_), to(to_)
{
    auto group = [](const std::vector<cv::Point2d>& points, std::vector<std::vector<int>>& groups,
                    std::vector<int>& groupOf) {
        std::map<std::pair<int, int>, int> lookup;
        groupOf.resize(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            const std::pair<int, int> key(int(points[i].x), int(points[i].y));
            auto it = lookup.find(key);
            if (it == lookup.end()) {
                // The group count is taken before the new group is appended, so it equals that
                // group's index.
                it = lookup.emplace(key, int(groups.size())).first;
                groups.emplace_back();
            }
            groups[it->second].push_back(int(i));
            groupOf[i] = it->second;
        }
    };
    group(from, fromGroups, fromGroupOf);
    group(to, toGroups, toGroupOf);
}

// Clears agreeing pairs that share a point on one side but lie far apart on the other, and returns
// how many remain. A group with fewer than two agreeing pairs has no conflict and is skipped.
int DuplicatePointIndex::removeAmbiguousMatches(std::vector<uchar>& mask) const
{
    auto collect = [&mask](const std::vector<std::vector<int>>& groups) {
        std::vector<std::vector<int>> lists;
        for (const auto& g : groups) {
            std::vector<int> inliers;
            for (int i : g) {
                if (mask[i])
                    inliers.push_back(i);
            }
            if (inliers.size() >= 2)
                lists.push_back(std::move(inliers));
        }
        return lists;
    };
    const auto fromLists = collect(fromGroups);
    // Both lists are collected before anything is cleared, so clearing on one side does not hide a
    // conflict on the other.
    const auto toLists = collect(toGroups);
    auto clearFarApart = [&mask](const std::vector<std::vector<int>>& lists,
                                 const std::vector<cv::Point2d>& partners) {
        for (const auto& list : lists) {
            bool far = false;
            for (size_t a = 0; a < list.size() && !far; ++a) {
                for (size_t b = a + 1; b < list.size() && !far; ++b) {
                    const cv::Point2d d = partners[list[a]] - partners[list[b]];
                    // The limit is 5 pixels, squared: partners 3 and 4 apart give 25 and stay,
                    // while 4 and 4 give 32 and the whole group is cleared, as nothing tells which
                    // pair is right.
                    far = d.x * d.x + d.y * d.y > 25.0;
                }
            }
            if (far) {
                for (int i : list)
                    mask[i] = 0;
            }
        }
    };
    clearFarApart(fromLists, to);
    clearFarApart(toLists, from);
    int count = 0;
    for (uchar m : mask)
        count += m ? 1 : 0;
    return count;
}

// Prepares the six distances between the corners of a 1500 x 1500 square, four sides and two
// diagonals, as the reference for rejects.
DistortionV2Filter::DistortionV2Filter(double maxRatioError_)
    : corners{{0, 0}, {1500, 0}, {1500, 1500}, {0, 1500}}, maxRatioError(maxRatioError_)
{
    static const int order[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int i = 0; i < 6; ++i) {
        const cv::Point2d d = corners[order[i][0]] - corners[order[i][1]];
        distances[i] = std::sqrt(d.x * d.x + d.y * d.y);
        mappedDistances[i] = 0.0;
    }
    int k = 0;
    for (int j = 0; j < 6; ++j) {
        // Puts the shorter distance first in each of the 15 pairs.
        for (int m = j + 1; m < 6; ++m)
            pairs[k++] = distances[j] <= distances[m] ? std::make_pair(j, m) : std::make_pair(m, j);
    }
    // The remaining entries pair a distance with itself, which adds no error.
    for (; k < 36; ++k)
        pairs[k] = {0, 0};
}

// Compares ratios of distances before and after mapping, so shift, rotation and even scaling cost
// nothing. Stretching x by 1.1 turns two equal sides into 1650 and 1500, an error of 0.1, which a
// limit of 0.05 rejects. The members mapped and mappedDistances are overwritten on each call, so
// one filter must not serve two threads at once.
bool DistortionV2Filter::rejects(const cv::Mat& model)
{
    // Must match the table in the constructor, because mapped and original distances are compared
    // by index.
    static const int order[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int k = 0; k < 4; ++k)
        mapped[k] = mapDouble(model, corners[k]);
    for (int i = 0; i < 6; ++i) {
        const cv::Point2d d = mapped[order[i][0]] - mapped[order[i][1]];
        mappedDistances[i] = std::sqrt(d.x * d.x + d.y * d.y);
    }
    double worst = 0.0;
    for (const auto& p : pairs) {
        const int a = p.first;
        const int b = p.second;
        const double e = std::fabs(mappedDistances[a] / mappedDistances[b] * distances[b] - distances[a])
                         / distances[a];
        worst = std::max(worst, e);
    }
    return worst > maxRatioError;
}

// Takes two equally long lists of float points and returns the number of agreeing pairs. On 0 the
// mask keeps its initial ones and the model is not valid, so callers must check the return value
// first.
int estimateAffine2D(cv::InputArray fromArr, cv::InputArray toArr, cv::OutputArray modelArr,
                     cv::OutputArray maskArr, double threshold, double confidence, int maxIters,
                     const ModelFilterList& filters)
{
    const cv::Mat fromM = fromArr.getMat();
    const cv::Mat toM = toArr.getMat();
    const int count = fromM.checkVector(2, CV_32F);
    if (!(count >= 0 && toM.checkVector(2, CV_32F) == count))
        cv::error(cv::Error::StsAssert, "count >= 0 && to.checkVector(2, CV_32F) == count", "estimateAffine2D",
                  __FILE__, __LINE__);
    modelArr.create(2, 3, CV_64F);
    maskArr.create(1, count, CV_8U);
    cv::Mat maskM = maskArr.getMat();
    maskM.setTo(cv::Scalar(1));
    if (threshold <= 0)
        threshold = 3.0;
    // A confidence outside the open range from 0 to 1 falls back to 0.99.
    if (confidence < DBL_EPSILON || confidence > 1 - DBL_EPSILON)
        confidence = 0.99;

    std::vector<cv::Point2d> from(count), to(count);
    // checkVector accepts only continuous data by default, so one pointer can walk through all the
    // points.
    const cv::Point2f* f = fromM.ptr<cv::Point2f>();
    const cv::Point2f* t = toM.ptr<cv::Point2f>();
    for (int i = 0; i < count; ++i) {
        from[i] = cv::Point2d(f[i].x, f[i].y);
        to[i] = cv::Point2d(t[i].x, t[i].y);
    }
    Estimator estimator;
    estimator.filters.insert(estimator.filters.end(), filters.begin(), filters.end());
    // This header shares its data with the caller's output, so the models copied in runRANSAC
    // arrive there directly.
    cv::Mat model = modelArr.getMat();
    std::vector<uchar> mask(count, 1);
    const int best = estimator.runRANSAC(from, to, model, mask, maxIters, threshold, confidence);
    if (best > 0)
        std::copy(mask.begin(), mask.end(), maskM.ptr<uchar>());
    return best;
}

}  // namespace identify
