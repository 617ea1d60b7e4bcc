#pragma once

// The feature worker that pairs ORB key points of a scanned page with those
// of a template page. The scan's key points are found once per parse, only in
// a frame along the page edges. For a surface and direction each key point is
// turned upright, dropped into the template page's grid of feature blocks and
// compared with that block's template descriptors: a pair is offered when the
// descriptors are close and the orientations, corrected by the direction,
// agree.

#include "page_matcher/matching/OrbTemplateInfo.h"
#include "page_matcher/matching/RotatedSurfaceMatcher.h"

#include <memory>
#include <vector>

namespace marlet {

struct OrbPairRule
{
    static constexpr int kMaxDistance = 38;   // Hamming distance, inclusive
    static constexpr double kMaxAngle = 30.0; // degrees, inclusive
    static constexpr int kMaxNeighbours = 25;
};

// The mask of the scan's key points: a frame 78 to 550 pixels in from the
// edges (the top and bottom bands run to the right edge of the image).
cv::Mat orbScanMask(cv::Size imageSize);

// Direction code -> angle added to a scan key point's angle: 1 0, 2 270, 4 180, 8 90.
double orbAngleOffset(int direction);

// The angle rule: template angle b against turned scan angle a, as the
// smaller of |b + 360 - a| and |b - a|.
double orbAngleDifference(double templateAngle, double turnedImageAngle);

class ORBFeatureSurfaceMatcher final : public FeatureDetectMatchWorker, public EngineLifecycle
{
public:
    void detectMatch(const cv::Mat& image, int surfaceNum, int direction, FeatureMatchResult& result) override;

    // Pairs the given scan key points and descriptors with a template record
    // (the worker's second half; the first computes the scan's features).
    static bool pair(const analysis::TemplateSurfaceORBMatchInfo& info, cv::Size imageSize, int direction,
                     const std::shared_ptr<std::vector<cv::KeyPoint>>& keypoints, const cv::Mat& descriptors,
                     FeatureMatchResult& result);

    bool computed() const { return computed_; }
    const std::shared_ptr<std::vector<cv::KeyPoint>>& keypoints() const { return keypoints_; }

private:
    void computeFeatures(const cv::Mat& image);

    bool computed_ = false;
    std::shared_ptr<std::vector<cv::KeyPoint>> keypoints_;
    cv::Mat descriptors_;
};

} // namespace marlet
