/*
 * Fits an affine model to point pairs by repeated sampling. estimateAffine2D checks and reshapes
 * the input, then runRANSAC loops: getSubset draws three pairs, runKernel solves them, the filters
 * may veto the model, and the inlier finder counts the pairs that agree. The model with the most
 * inliers wins, and a lower error sum breaks ties. The random state lives in the estimator and
 * moves on with each draw, so a second estimation on the same object draws other samples.
 */
#include "page_matcher/matching/Affine2DEstimator.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace marlet {
namespace {

// Distances between all six pairs of the four corners. The order is fixed, so entry k means the
// same two corners before and after mapping.
void sixDistances(const cv::Point2f (&c)[4], double (&out)[6])
{
    static const int idx[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int k = 0; k < 6; ++k) {
        const float dx = c[idx[k][0]].x - c[idx[k][1]].x;
        const float dy = c[idx[k][0]].y - c[idx[k][1]].y;
        out[k] = static_cast<double>(std::sqrt(dx * dx + dy * dy));
    }
}

} // namespace

Affine2DEstimator::Affine2DEstimator()
    : inlierFinder(std::make_shared<StandardInlierFinder>())
{
}

std::uint32_t Affine2DEstimator::nextRandom()
{
    rng = static_cast<std::uint64_t>(static_cast<std::uint32_t>(rng)) * 4164903690ULL + (rng >> 32);
    return static_cast<std::uint32_t>(rng);
}

int Affine2DEstimator::estimateAffine2D(cv::InputArray from_, cv::InputArray to_, cv::OutputArray model_,
                                        cv::OutputArray mask_, std::vector<int>& baseIndices, int maxIters,
                                        const std::list<std::shared_ptr<ModelFilter>>& extraFilters,
                                        double threshold, double confidence)
{
    const cv::Mat from = from_.getMat();
    const cv::Mat to = to_.getMat();
    const int count = from.checkVector(2, CV_32F);
    if (!(count >= 0 && to.checkVector(2, CV_32F) == count))
        cv::error(cv::Error::StsAssert, "count >= 0 && to.checkVector(2, CV_32F) == count",
                  "Affine2DEstimator::estimateAffine2D", __FILE__, __LINE__);

    // Only allocated here: when the result is 0 no values have been written to the model, so read
    // it only after a positive count.
    model_.create(2, 3, CV_64F);
    mask_.create(1, count, CV_8U);
    cv::Mat model = model_.getMat();
    cv::Mat mask = mask_.getMat();
    mask.setTo(cv::Scalar(1));

    if (threshold <= 0)
        threshold = 3.0;
    if (confidence < DBL_EPSILON || confidence > 1 - DBL_EPSILON)
        confidence = 0.99;

    // Appended, not replaced: filters already set on the estimator apply too, and those passed
    // here stay for its later calls.
    filters.insert(filters.end(), extraFilters.begin(), extraFilters.end());

    // Points may come as a row or a column; one row of n two-channel elements is the shape
    // runRANSAC compares with the mask.
    cv::Mat maskRow = mask.reshape(1, 1);
    return runRANSAC(from.reshape(2, 1), to.reshape(2, 1), model, maskRow, baseIndices, maxIters, threshold,
                     confidence);
}

int Affine2DEstimator::runRANSAC(const cv::Mat& from, const cv::Mat& to, cv::Mat& model, cv::Mat& mask,
                                 std::vector<int>& baseIndices, int maxIters, double threshold,
                                 double confidence)
{
    lastIterations = 0;
    const int n = from.rows * from.cols;
    if (!(from.size == to.size && from.size == mask.size))
        cv::error(cv::Error::StsAssert, "m1.size == m2.size && m1.size == mask.size",
                  "Affine2DEstimator::runRANSAC", __FILE__, __LINE__);
    cv::Mat bestMask = mask.clone();
    // Too few pairs for a sample. The mask keeps the values the caller gave it.
    if (n < modelPoints)
        return 0;

    cv::Mat models(maxBasicSolutions * modelSize.height, modelSize.width, CV_64F);
    cv::Mat err(1, n, CV_32F);
    cv::Mat candidateMask(1, n, CV_8U);
    cv::Mat transformed = to.clone();
    std::vector<int> sampleIndices(modelPoints, 0);
    cv::Mat sampleFrom, sampleTo;
    int niters = maxIters;
    if (n > modelPoints) {
        sampleFrom.create(1, modelPoints, from.type());
        sampleTo.create(1, modelPoints, to.type());
    } else {
        sampleFrom = from.clone();
        sampleTo = to.clone();
        niters = 1;
    }

    int best = 0;
    double bestError = 9999999.0;
    int i = 0;
    // At least 150 rounds run even when maxIters or the updated niters is lower: niters 20 still
    // means 150. Only a failed draw ends the loop sooner.
    for (; i < niters || i < 150; ++i) {
        if (n > modelPoints) {
            // Failure on the first round means there is no model at all; on a later round the
            // search stops and the best model so far stands.
            if (!getSubset(from, to, sampleFrom, sampleTo, sampleIndices)) {
                if (i == 0) {
                    lastIterations = 0;
                    return 0;
                }
                break;
            }
        }
        const int k = runKernel(sampleFrom, sampleTo, models);
        for (int j = 0; j < k; ++j) {
            // A view into models, not a copy: the next runKernel call overwrites it, so an
            // accepted model has to be copied out.
            const cv::Mat candidate = models.rowRange(j * modelSize.height, (j + 1) * modelSize.height);
            bool rejected = false;
            for (const std::shared_ptr<ModelFilter>& filter : filters) {
                if (filter->rejects(candidate)) {
                    rejected = true;
                    break;
                }
            }
            if (rejected)
                continue;
            const int count = inlierFinder->findInliers(from, to, candidate, sampleIndices, threshold, transformed,
                                                        err, candidateMask);
            double error = 0.0;
            const float* e = err.ptr<float>();
            const uchar* cm = candidateMask.ptr<uchar>();
            for (int p = 0; p < n; ++p)
                if (cm[p])
                    error += e[p];
            // More inliers win whatever the error: 13 beat 12, and among models with 12 an error
            // sum of 8.5 beats 9.0.
            if (count >= 3 && (count > best || (count == best && error < bestError))) {
                bestError = error;
                // Swapping the headers saves a copy; the old best mask becomes the buffer for the
                // next candidate.
                std::swap(candidateMask, bestMask);
                // The model already has this size and type, so copyTo writes into the caller's
                // buffer; an assignment would only redirect the local header.
                candidate.copyTo(model);
                baseIndices = sampleIndices;
                best = count;
                // Passes on the share of outliers: 30 inliers of 40 pairs give 0.25.
                niters = ransacUpdateNumIters(confidence, static_cast<double>(n - count) / n, modelPoints, niters);
            }
        }
    }
    lastIterations = i;
    if (best >= 1) {
        bestMask.copyTo(mask);
        return best;
    }
    return 0;
}

// Solves the 2 x 3 matrix that takes the three sample points exactly onto their partners. The size
// check holds only while models has room for one solution, that is while maxBasicSolutions is 1.
int Affine2DEstimator::runKernel(const cv::Mat& sampleFrom, const cv::Mat& sampleTo, cv::Mat& models)
{
    const cv::Point2f* a = sampleFrom.ptr<cv::Point2f>();
    const cv::Point2f* b = sampleTo.ptr<cv::Point2f>();
    const cv::Mat M = cv::getAffineTransform(a, b);
    if (!(M.size() == models.size()))
        cv::error(cv::Error::StsAssert, "M.size() == model.size()", "Affine2DEstimator::runKernel", __FILE__,
                  __LINE__);
    M.convertTo(models, CV_64F);
    return 1;
}

namespace {

// Whether two of the first count points are equal.
bool repeatsPoint(const cv::Mat& points, int count)
{
    const cv::Point2f* p = points.ptr<cv::Point2f>();
    for (int j = 0; j < count; ++j)
        for (int k = 0; k < j; ++k)
            if (p[j] == p[k])
                return true;
    return false;
}

} // namespace

// Draws three pairs with distinct indices whose points are not collinear on either side. An
// attempt is counted only when that geometric check fails, and 300 failures end the draw with
// false.
bool Affine2DEstimator::getSubset(const cv::Mat& from, const cv::Mat& to, cv::Mat& sampleFrom, cv::Mat& sampleTo,
                                  std::vector<int>& sampleIndices)
{
    const int n = from.rows * from.cols;
    const cv::Point2f* f = from.ptr<cv::Point2f>();
    const cv::Point2f* t = to.ptr<cv::Point2f>();
    cv::Point2f* sf = sampleFrom.ptr<cv::Point2f>();
    cv::Point2f* st = sampleTo.ptr<cv::Point2f>();
    int attempts = 0;
    int i = 0;
    while (attempts < 300) {
        for (i = 0; i < modelPoints && attempts < 300;) {
            const int idx = static_cast<int>(nextRandom() % static_cast<unsigned>(n));
            bool repeated = false;
            for (int j = 0; j < i; ++j)
                if (sampleIndices[j] == idx)
                    repeated = true;
            // Redrawn without counting an attempt. An unused index is there to be found because
            // runRANSAC asks for a subset only when n exceeds modelPoints.
            if (repeated)
                continue;
            sampleIndices[i] = idx;
            sf[i] = f[idx];
            st[i] = t[idx];
            // Only the newest point is checked against the earlier ones. With one or two points
            // the check passes, so it can fail only at the third.
            if (checkPartialSubsets && (!checkSubset(sampleFrom, i + 1) || !checkSubset(sampleTo, i + 1))) {
                ++attempts;
                // Two points already drawn that coincide (weighted pairs are
                // repeated) make every third point degenerate: redrawing the
                // last position alone would use up all attempts, so the
                // sample starts afresh.
                if (i >= 2 && (repeatsPoint(sampleFrom, i) || repeatsPoint(sampleTo, i)))
                    i = 0;
                continue;
            }
            ++i;
        }
        break;
    }
    return i == modelPoints && attempts < 300;
}

bool Affine2DEstimator::checkSubset(const cv::Mat& points, int count) const
{
    const cv::Point2f* p = points.ptr<cv::Point2f>();
    const cv::Point2f last = p[count - 1];
    for (int j = 0; j < count - 1; ++j) {
        const cv::Point2f d1 = p[j] - last;
        for (int k = 0; k < j; ++k) {
            const cv::Point2f d2 = p[k] - last;
            // Twice the signed area of the triangle, zero when the points are collinear or two
            // coincide. For (0, 0), (2, 2) and (1, 1) the differences are (1, 1) and (-1, -1),
            // giving 0 and a rejection.
            const double cross = static_cast<double>(d2.x) * d1.y - static_cast<double>(d2.y) * d1.x;
            const double scale = std::fabs(static_cast<double>(d1.x)) + std::fabs(static_cast<double>(d1.y))
                + std::fabs(static_cast<double>(d2.x)) + std::fabs(static_cast<double>(d2.y));
            if (std::fabs(cross) <= FLT_EPSILON * scale)
                return false;
        }
    }
    return true;
}

DistortionV2Filter::DistortionV2Filter(double maxRatioError)
    : corners_{cv::Point2f(0, 0), cv::Point2f(1500, 0), cv::Point2f(1500, 1500), cv::Point2f(0, 1500)}
    , maxRatioError_(maxRatioError)
{
    sixDistances(corners_, distances_);
    int k = 0;
    // Six distances form 15 pairs, each with the shorter distance first: a side of 1500 comes
    // before a diagonal of about 2121.
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b)
            pairs_[k++] = distances_[a] <= distances_[b] ? std::make_pair(a, b) : std::make_pair(b, a);
    // The remaining slots compare a distance with itself, so they add no distortion of their own.
    for (; k < 36; ++k)
        pairs_[k] = std::make_pair(0, 0);
}

bool DistortionV2Filter::rejects(const cv::Mat& model)
{
    for (int k = 0; k < 4; ++k)
        mapped_[k] = recognition::applyAffine(model, corners_[k]);
    sixDistances(mapped_, mappedDistances_);
    double worst = 0.0;
    for (const auto& [a, b] : pairs_) {
        // Uniform scaling gives 0. A model that doubles only x maps the top side to 3000 and the
        // left side to 1500, so e is |3000 / 1500 * 1500 - 1500| / 1500 = 1.
        const double e =
            std::fabs(mappedDistances_[a] / mappedDistances_[b] * distances_[b] - distances_[a]) / distances_[a];
        worst = std::max(worst, e);
    }
    lastError_ = worst;
    return worst > maxRatioError_;
}

} // namespace marlet
