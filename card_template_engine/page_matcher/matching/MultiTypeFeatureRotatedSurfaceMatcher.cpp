#include "page_matcher/matching/RotatedSurfaceMatcher.h"

#include "page_matcher/OperationTimer.h"
#include "page_matcher/matching/Affine2DEstimator.h"
#include "page_matcher/matching/InlierFinder.h"
#include "page_matcher/matching/MatchingGeometry.h"
#include "page_matcher/matching/TemplateMatchInfo.h"

#include "recognition/DebugImageLog.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <list>
#include <sstream>

namespace marlet {

using analysis::RotatedImage2TempalteSurfaceMatchInfo;

namespace {

const char* const kSourceFile = "MultiTypeFeatureRotatedSurfaceMatcher";
constexpr int kMaxIters = 30000;
constexpr double kConfidence = 0.99999999;
constexpr int kDebugImageLevel = 1;

// The fold expression streams the parts from left to right, so numbers and text can be mixed in
// one log line.
template <class... Parts>
std::string concat(const Parts&... parts)
{
    std::ostringstream s;
    (s << ... << parts);
    return s.str();
}

// 50 mm in pixels at the given resolution; 254 dpi gives 500.
float cellSize(float dpi)
{
    return dpi * 50 / 25.4f;
}

} // namespace

// A worker is held at most once: adding it again replaces its weight and keeps its place in the
// order. A null worker is ignored. A weight of zero or less is stored as given; such a worker
// still runs, but its pairs and key points are left out of the result.
void MultiTypeFeatureRotatedSurfaceMatcher::addWorker(int weight, std::shared_ptr<FeatureDetectMatchWorker> worker)
{
    if (!worker)
        return;
    for (auto& entry : workers_)
        if (entry.worker == worker) {
            entry.weight = weight;
            return;
        }
    workers_.push_back({weight, std::move(worker)});
}

// Gives the same permutation for the same n on each run, because the generator starts from a fixed
// state. The order changes by swaps alone, so each index from 0 to n - 1 stays in it exactly once.
// For n of zero or less the result is empty and the modulo by n is not reached.
std::vector<int> MultiTypeFeatureRotatedSurfaceMatcher::shuffledOrder(int n)
{
    std::vector<int> order(std::max(n, 0));
    for (int i = 0; i < n; ++i)
        order[i] = i;
    std::uint64_t state = 0xFFFFFFFFu;
    auto draw = [&state]() {
        // Multiply-with-carry, the same step as cv::RNG: the low 32 bits are the number drawn, the
        // high 32 bits the carry into the next one. Changing a constant or the order of the draws
        // changes which pairs large fits are made from.
        state = static_cast<std::uint64_t>(static_cast<std::uint32_t>(state)) * 4164903690u + (state >> 32);
        return static_cast<std::uint32_t>(state);
    };
    for (int i = 0; i < n; ++i) {
        const std::uint32_t a = draw() % static_cast<std::uint32_t>(n);
        const std::uint32_t b = draw() % static_cast<std::uint32_t>(n);
        std::swap(order[a], order[b]);
    }
    return order;
}

// Fits the model on the pairs T[i] -> I[i], so the scale limits are image pixels per template
// pixel. The distances handed to the filter and the inlier finder are millimetres turned into
// pixels with the page's dpi.
PageAffineFit MultiTypeFeatureRotatedSurfaceMatcher::estimatePageAffine(const schema::SchemaPage& page,
                                                                         const std::vector<cv::Point2f>& T,
                                                                         const std::vector<cv::Point2f>& I,
                                                                         double threshold, double minScale,
                                                                         double maxScale)
{
    const float dpi = page.dpi;
    std::list<std::shared_ptr<ModelFilter>> filters;
    filters.push_back(std::make_shared<MaxPointPosFilter>(dpi * 5 / 25.4f, page.width, page.height));
    filters.push_back(std::make_shared<DistortionV2Filter>(0.035));
    filters.push_back(std::make_shared<ScaleFilter>(static_cast<float>(minScale), static_cast<float>(maxScale)));

    Affine2DEstimator estimator;
    estimator.inlierFinder = std::make_shared<ExpandFromBasePointInlierFinder>(T, I, cellSize(dpi), cellSize(dpi));
    PageAffineFit fit;
    cv::Mat mask;
    fit.inliers = estimator.estimateAffine2D(T, I, fit.model, mask, fit.sample, kMaxIters, filters, threshold,
                                             kConfidence);
    // An affine transform has six unknowns and each pair gives two equations, so fewer than three
    // inliers cannot support it.
    fit.ok = fit.inliers >= 3;
    // One row whatever the mask's shape, so the flags can be copied in pair order.
    const cv::Mat flat = mask.reshape(1, 1);
    fit.mask.assign(flat.begin<uchar>(), flat.end<uchar>());
    return fit;
}

// Bounds the cost of large inputs: the model is fitted on kSubsetSize shuffled pairs and then
// judged against all of them. If that fit fails, the returned mask covers the subset alone, so
// callers have to check ok before they use the mask.
PageAffineFit MultiTypeFeatureRotatedSurfaceMatcher::estimateWithSubset(const schema::SchemaPage& page,
                                                                         const std::vector<cv::Point2f>& T,
                                                                         const std::vector<cv::Point2f>& I,
                                                                         double threshold, double minScale,
                                                                         double maxScale)
{
    const int n = static_cast<int>(I.size());
    if (n <= kSubsetSize)
        return estimatePageAffine(page, T, I, threshold, minScale, maxScale);

    const std::vector<int> order = shuffledOrder(n);
    std::vector<cv::Point2f> subT, subI;
    subT.reserve(kSubsetSize);
    subI.reserve(kSubsetSize);
    for (int i = 0; i < kSubsetSize; ++i) {
        subT.push_back(T[order[i]]);
        subI.push_back(I[order[i]]);
    }
    PageAffineFit fit = estimatePageAffine(page, subT, subI, threshold, minScale, maxScale);
    if (!fit.ok)
        return fit;

    // The fit numbered its sample within the subset. With order[2] = 57, sample index 2 becomes
    // pair 57 of the full arrays, which is what the finder below needs.
    std::vector<int> sample;
    for (int s : fit.sample)
        sample.push_back(order[s]);
    ExpandFromBasePointInlierFinder finder(T, I, cellSize(page.dpi), cellSize(page.dpi));
    cv::Mat transformed, err, mask;
    // Replaces the subset's inlier count and mask with those over all pairs, so the mask again has
    // one flag per entry of T and I.
    fit.inliers = finder.findInliers2(T, I, fit.model, sample, transformed, err, mask, threshold);
    const cv::Mat flat = mask.reshape(1, 1);
    fit.mask.assign(flat.begin<uchar>(), flat.end<uchar>());
    fit.sample = sample;
    return fit;
}

// Fits the transform and fills info from it; on failure the transforms in info stay as they were.
// The caller has to make sure beforehand that the base provider knows page s, as its answer is
// used here directly.
bool MultiTypeFeatureRotatedSurfaceMatcher::excludeWrongFeatures(int s, const cv::Mat& image, int d,
                                                                 const std::vector<cv::Point2f>& T,
                                                                 const std::vector<cv::Point2f>& I,
                                                                 RotatedImage2TempalteSurfaceMatchInfo& info)
{
    const auto base = engineContext_->baseProvider->getMatchInfo(s);
    const schema::SchemaPage& page = *base->page;
    info.surfaceNum = s;
    info.direction = d;
    info.matched = false;
    info.conclusive = false;

    OperationTimer timer(concat("第", s, "页方向", d, "排除错误特征点"), kSourceFile, __LINE__,
                         OperationTimer::current());
    int W = 0, H = 0;
    rotatedSize(d, image.cols, image.rows, W, H);
    if (I.size() < 3) {
        OperationTimer::logText(concat("匹配模板第", s, "页方向", d, "未通过特征点匹配数量检查"));
        return false;
    }

    const float dpi = page.dpi;
    const double imageDiagonal = std::sqrt(static_cast<double>(image.rows) * image.rows +
                                           static_cast<double>(image.cols) * image.cols);
    const double baseDiagonal =
        std::sqrt(static_cast<double>(base->width) * base->width + static_cast<double>(base->height) * base->height);
    // 3 mm on the template, scaled to the image: at 254 dpi that is 30 pixels, or 60 when the
    // image's diagonal is twice the template's.
    const double threshold = dpi * 3 / 25.4f * (imageDiagonal / baseDiagonal);
    const float L = dpi * 50 / 25.4f;
    const double D =
        std::sqrt(static_cast<double>(page.width) * page.width + static_cast<double>(page.height) * page.height);
    const double nominal = std::sqrt(static_cast<double>(W) * W + static_cast<double>(H) * H) / D;
    // The scale may differ from the nominal one as far as if each side were 50 mm shorter or
    // longer, within 0.7 to 1.5 times nominal. For a 2000 x 3000 scan and template at 254 dpi, L
    // is 500 and the limits are 0.81 and 1.19. At 1000 x 1000 they would be 0.5 and 1.5, and the
    // lower one is raised to 0.7.
    const double minScale = std::max(std::sqrt(static_cast<double>((W - L) * (W - L) + (H - L) * (H - L))) / D,
                                     0.7 * nominal);
    const double maxScale = std::min(std::sqrt(static_cast<double>((W + L) * (W + L) + (H + L) * (H + L))) / D,
                                     1.5 * nominal);

    const PageAffineFit fit = estimateWithSubset(page, T, I, threshold, minScale, maxScale);
    if (!fit.ok)
        return false;
    OperationTimer::logText(concat("共对", I.size(), "相似特征,成功匹配对", fit.inliers, "特征"));

    // Four template points and their images under the affine model give both directions as 3 x 3
    // matrices. The order of the arguments decides the direction: from Q to P leads from image to
    // template.
    const std::vector<cv::Point2f> P = {cv::Point2f(0, 0), cv::Point2f(1000, 0), cv::Point2f(0, 1000),
                                        cv::Point2f(1000, 1000)};
    std::vector<cv::Point2f> Q;
    cv::transform(P, Q, fit.model);
    info.imageToTemplate = cv::getPerspectiveTransform(Q, P);
    info.templateToImage = cv::getPerspectiveTransform(P, Q);
    info.inlierCount = fit.inliers;
    info.matched = true;
    // A pointer and not a copy, so the page has to outlive info.
    info.page = &page;
    info.inlierMask = fit.mask;
    return true;
}

// The fields that tell success are reset first, so each early return leaves info unmatched.
bool MultiTypeFeatureRotatedSurfaceMatcher::MatchRotatedImage2TempalteSurface(
    const int surfaceNum, const cv::Mat& image, int direction, RotatedImage2TempalteSurfaceMatchInfo& info)
{
    useSingleThreadedImageLibrary();
    info.matched = false;
    info.direction = direction;
    info.inlierCount = 0;
    info.conclusive = false;
    const auto base = engineContext_->baseProvider->getMatchInfo(surfaceNum);
    if (!base) // no template page carries this surface number
        return false;
    info.surfaceNum = base->surfaceNum;

    OperationTimer timer(concat("按指定方向(", direction, ")匹配第", surfaceNum, "页"), kSourceFile, __LINE__,
                         OperationTimer::current());
    if (workers_.empty())
        return false;

    // Kept for all workers until the end, because the merging below reads their key points and
    // matches again.
    std::vector<FeatureMatchResult> results(workers_.size());
    std::vector<cv::Point2f> T, I;
    for (std::size_t w = 0; w < workers_.size(); ++w) {
        const WorkerEntry& entry = workers_[w];
        FeatureMatchResult& result = results[w];
        entry.worker->detectMatch(image, surfaceNum, direction, result);
        if (!result.success || entry.weight <= 0 || !result.matches)
            continue;
        // The whole list is repeated, not each pair in place. A worker with 3 pairs and weight 2
        // fills entries 0 to 2 and again 3 to 5, and the next worker starts at 6. Repeated pairs
        // count repeatedly in the fit and in info.inlierCount.
        for (int copy = 0; copy < entry.weight; ++copy)
            for (const cv::DMatch& m : *result.matches) {
                I.push_back((*result.imageKeypoints)[m.queryIdx].pt);
                T.push_back((*result.templateKeypoints)[m.trainIdx].pt);
            }
    }

    info.matched = excludeWrongFeatures(surfaceNum, image, direction, T, I, info);
    if (!info.matched)
        return false;

    // The pairs once each, with the flag of their first copy, over the
    // merged key point lists of all successful workers.
    auto imageKeypoints = std::make_shared<std::vector<cv::KeyPoint>>();
    auto templateKeypoints = std::make_shared<std::vector<cv::KeyPoint>>();
    std::vector<cv::DMatch> matches;
    std::vector<char> flags;
    // Where the current worker starts in the merged image key points, the merged template key
    // points and the pooled flags. The skips here have to follow the pooling loop, or flags would
    // be read from another worker's pairs.
    int q0 = 0, t0 = 0, p0 = 0;
    for (std::size_t w = 0; w < workers_.size(); ++w) {
        const FeatureMatchResult& result = results[w];
        if (!result.success || workers_[w].weight <= 0)
            continue;
        if (result.imageKeypoints)
            imageKeypoints->insert(imageKeypoints->end(), result.imageKeypoints->begin(), result.imageKeypoints->end());
        if (result.templateKeypoints)
            templateKeypoints->insert(templateKeypoints->end(), result.templateKeypoints->begin(),
                                      result.templateKeypoints->end());
        const int pairs = result.matches ? static_cast<int>(result.matches->size()) : 0;
        for (int k = 0; k < pairs; ++k) {
            const cv::DMatch& m = (*result.matches)[k];
            // The indices move by the key points of the workers before this one; the worker's own
            // distance is replaced by 1.
            matches.emplace_back(m.queryIdx + q0, m.trainIdx + t0, -1, 1.0f);
            flags.push_back(info.inlierMask[p0 + k]);
        }
        q0 += result.imageKeypoints ? static_cast<int>(result.imageKeypoints->size()) : 0;
        t0 += result.templateKeypoints ? static_cast<int>(result.templateKeypoints->size()) : 0;
        // Steps over all copies of this worker's pairs, not just the first.
        p0 += pairs * workers_[w].weight;
    }
    info.imageKeypoints = imageKeypoints;
    info.templateKeypoints = templateKeypoints;
    // Assigned after the loop, which still reads the flags of the repeated pairs from
    // info.inlierMask.
    info.inlierMask = std::move(flags);
    info.matches = std::move(matches);

    MARLET_PHASE(imageLog, "输出图像日志", kSourceFile);
    writeDebugImages(image, info);
    return info.matched;
}

// Needs the info of a successful match: the transform, the page and the key point lists are used
// here, and inlierMask has to run parallel to matches.
void MultiTypeFeatureRotatedSurfaceMatcher::writeDebugImages(const cv::Mat& image,
                                                             const RotatedImage2TempalteSurfaceMatchInfo& info) const
{
    const recognition::DebugImageWriter log(kDebugImageLevel, kSourceFile, __LINE__, __PRETTY_FUNCTION__);
    if (!log.admitted())
        return;
    const schema::SchemaPage* page = info.page;
    auto templateImage = [page]() { return page == nullptr ? cv::Mat() : decodeTemplatePageImage(*page); };
    log.write("schema_img", templateImage);
    log.write("img", image);
    log.write("corrected_img", [&]() {
        cv::Mat corrected;
        // The matrix leads from source to result, and warpPerspective inverts it itself. Parts of
        // the page outside the scan come out black.
        cv::warpPerspective(image, corrected, info.imageToTemplate, cv::Size(page->width, page->height),
                            cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        return corrected;
    });
    auto drawn = [&](bool onlyInliers) {
        std::vector<cv::DMatch> shown;
        for (std::size_t i = 0; i < info.matches.size(); ++i)
            if (!onlyInliers || info.inlierMask[i] != 0)
                shown.push_back(info.matches[i]);
        cv::Mat out;
        const cv::Mat t = templateImage();
        // Without a template picture there is nothing to draw beside the scan, so the empty image
        // is handed on.
        if (t.empty())
            return out;
        cv::drawMatches(image, *info.imageKeypoints, t, *info.templateKeypoints, shown, out);
        return out;
    };
    log.write("matches_keypoints_img", [&]() { return drawn(false); });
    log.write("good_matches_keypoints_img", [&]() { return drawn(true); });
}

} // namespace marlet
