#pragma once

// Fitting one template surface in one direction: feature workers offer pairs
// of template point and scanned-image point; the multi-feature rotated
// matcher weights each worker's pairs by repeating them and fits one affine
// transform from template page to scanned image through all of them with the
// robust estimator, vetoing transforms no real scan can produce.

#include "EngineContext.h"
#include "page_matcher/matching/PageMatchResult.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace marlet {

// What a feature worker hands back for one (surface, direction).
struct FeatureMatchResult
{
    // queryIdx indexes imageKeypoints, trainIdx templateKeypoints.
    std::shared_ptr<std::vector<cv::DMatch>> matches;
    // Scanned-image pixels (not turned).
    std::shared_ptr<std::vector<cv::KeyPoint>> imageKeypoints;
    // Template-page pixels.
    std::shared_ptr<std::vector<cv::KeyPoint>> templateKeypoints;
    // Only a successful result is read; it may hold no pairs.
    bool success = false;
};

class FeatureDetectMatchWorker
{
public:
    // image: the scanned page as scanned (8-bit grey).
    virtual void detectMatch(const cv::Mat& image, int surfaceNum, int direction, FeatureMatchResult& result) = 0;

protected:
    ~FeatureDetectMatchWorker() = default;
};

class RotatedSurfaceMatcher
{
public:
    // True when the scan, taken in the given direction, shows the surface;
    // the same value is left in info.matched.
    virtual bool MatchRotatedImage2TempalteSurface(const int surfaceNum, const cv::Mat& image, int direction,
                                                   analysis::RotatedImage2TempalteSurfaceMatchInfo& info) = 0;

protected:
    ~RotatedSurfaceMatcher() = default;
};

// The result of a robust fit of template points T onto image points I.
struct PageAffineFit
{
    bool ok = false;
    cv::Mat model;            // 2 x 3 CV_64F, template -> image
    int inliers = 0;
    std::vector<char> mask;   // one flag per pair
    std::vector<int> sample;  // the three pair indices of the best sample
};

class MultiTypeFeatureRotatedSurfaceMatcher final : public RotatedSurfaceMatcher, public EngineLifecycle
{
public:
    struct WorkerEntry
    {
        int weight = 1;
        std::shared_ptr<FeatureDetectMatchWorker> worker;
    };

    // An empty pointer is ignored; a worker already added gets the new weight
    // and keeps its place.
    void addWorker(int weight, std::shared_ptr<FeatureDetectMatchWorker> worker);
    const std::vector<WorkerEntry>& workers() const { return workers_; }

    bool MatchRotatedImage2TempalteSurface(const int surfaceNum, const cv::Mat& image, int direction,
                                           analysis::RotatedImage2TempalteSurfaceMatchInfo& info) override;

    // The pair-count rule of the fit: above this many pairs the sampled
    // estimate runs on a fixed subset and is then applied to all pairs.
    static constexpr int kSubsetSize = 600;

    // The page's robust fit: more than kSubsetSize pairs are shuffled by a
    // freshly seeded generator, the first kSubsetSize fitted, and the fit's
    // inliers found among all pairs.
    static PageAffineFit estimateWithSubset(const schema::SchemaPage& page, const std::vector<cv::Point2f>& T,
                                            const std::vector<cv::Point2f>& I, double threshold, double minScale,
                                            double maxScale);
    static PageAffineFit estimatePageAffine(const schema::SchemaPage& page, const std::vector<cv::Point2f>& T,
                                            const std::vector<cv::Point2f>& I, double threshold, double minScale,
                                            double maxScale);
    // The shuffled order of 0 .. n-1: n swaps of two positions drawn from a
    // multiply-with-carry generator that starts at 0xFFFFFFFF.
    static std::vector<int> shuffledOrder(int n);

private:
    bool excludeWrongFeatures(int surfaceNum, const cv::Mat& image, int direction, const std::vector<cv::Point2f>& T,
                              const std::vector<cv::Point2f>& I, analysis::RotatedImage2TempalteSurfaceMatchInfo& info);
    void writeDebugImages(const cv::Mat& image, const analysis::RotatedImage2TempalteSurfaceMatchInfo& info) const;

    std::vector<WorkerEntry> workers_;
};

} // namespace marlet
