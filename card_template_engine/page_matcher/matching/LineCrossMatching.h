#pragma once

// Line crossings as matching features: per template page the crossings near
// the outline of its print (built once per engine), and the worker that pairs
// a scanned page's crossings with them for one surface and direction.

#include "EngineContext.h"
#include "page_matcher/matching/LineCrossPointDetector.h"
#include "page_matcher/matching/RotatedSurfaceMatcher.h"
#include "page_matcher/matching/TemplateMatchInfo.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace marlet {

namespace analysis {

struct TemplateSurfaceLineCrossMatchInfo
{
    std::vector<LineCrossPoint> crossings;               // empty unless valid
    std::shared_ptr<std::vector<cv::KeyPoint>> keypoints; // empty unless valid
    // The crossings' points, searched exactly (a plain scan is read-only and
    // so safe to share between parse threads).
    std::vector<cv::Point2f> index;
    cv::Mat points;                                       // N x 2 CV_32F, same order
    bool valid = false;                                   // at least 4 crossings kept
    const TemplateSurfaceBaseMatchInfo* base = nullptr;
};

} // namespace analysis

// An arm mask (1 up, 2 down, 4 left, 8 right) of the scanned image turned by
// a direction code into the upright page. Other codes throw
// std::logic_error("unknown orientation").
int turnArmMask(int armMask, int direction);

// The record of one template page: crossings of its binarised image (in the
// 60 mm border band when the page exceeds 65 mm both ways), kept when they lie
// outside the bounding box of all crossings shrunk by 15 mm and when fewer
// than 6 crossings of the same arms lie within the isolation radius.
std::shared_ptr<const analysis::TemplateSurfaceLineCrossMatchInfo> makeLineCrossRecord(
    const analysis::TemplateSurfaceBaseMatchInfo* base, float dpi);

class TemplateSurfaceLineCrossMatchInfoProvider
    : public TemplateSurfaceMatchInfoProvider<analysis::TemplateSurfaceLineCrossMatchInfo>
{
protected:
    ~TemplateSurfaceLineCrossMatchInfoProvider() = default;
};

class ThirdCardTemplateSurfaceLineCrossMatchInfoProvider final : public TemplateSurfaceLineCrossMatchInfoProvider,
                                                                 public EngineLifecycle
{
public:
    using TemplateSurfaceLineCrossMatchInfoProvider::getMatchInfo;
    std::shared_ptr<const RecordList> getMatchInfos() override;
    std::shared_ptr<const Record> getMatchInfo(int surfaceNum) override;
    bool built() const { return lazy_.built(); }

private:
    LazyTemplateInfoList<Record> lazy_;
};

class LineCrossDetectMatchWorker final : public FeatureDetectMatchWorker, public EngineLifecycle
{
public:
    void detectMatch(const cv::Mat& image, int surfaceNum, int direction, FeatureMatchResult& result) override;

    bool computed() const { return computed_; }
    const std::vector<LineCrossPoint>& crossings() const { return crossings_; }
    const std::shared_ptr<std::vector<cv::KeyPoint>>& keypoints() const { return keypoints_; }

private:
    bool computed_ = false;
    std::vector<LineCrossPoint> crossings_;
    std::shared_ptr<std::vector<cv::KeyPoint>> keypoints_;
};

} // namespace marlet
