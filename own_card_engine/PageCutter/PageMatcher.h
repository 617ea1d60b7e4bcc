#pragma once

// Decides which surface of an own card a scan shows, in which of the four
// directions, and the affine map from the upright template to the image.

#include "PageCutter/SheetLayout.h"
#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace identify {

class LocatePointFinder;

struct MarkPointPair {
    cv::Point2f templatePoint;  // upright template pixels
    cv::Point2f imagePoint;
};

namespace analysis {

struct MATCH_REUSLT {
    bool matched = false;
    int goodCount = 0;
    int expectedCount = 0;
    int surfaceIndex = -1;
    std::vector<MarkPointPair> pointPairs;
    double scale = -1.0;
    int direction = 0;
    cv::Matx23d transform = cv::Matx23d::zeros();         // upright template -> image
    cv::Matx23d inverseTransform = cv::Matx23d::zeros();  // image -> upright template
};

}  // namespace analysis

// True when the transform moves a w x h frame's corners more than tolerance
// away from the similarity along its diagonal. Throws for a matrix that is
// neither 2 x 3 nor 3 x 3.
QUILLON_EXPORT bool checkTransform(const cv::Mat& transform, int width, int height, double tolerance);

class QUILLON_EXPORT CPageMatcher {
public:
    CPageMatcher() = default;

    // 0 located, 1 the best fit failed the transform test, 9 nothing located,
    // 11 no layouts. surfaceHint -1 tries every surface, else only that position.
    int identify(const cv::Mat& image, analysis::MATCH_REUSLT& result, int surfaceHint);

    int matchSurface(const cv::Mat& image, int surface, analysis::MATCH_REUSLT& result);
    int matchSurfaceDirection(const cv::Mat& image, int surface, int direction, analysis::MATCH_REUSLT& result);
    int Identifi2(const cv::Mat& image, int surface, const int direction, const int placement,
                  analysis::MATCH_REUSLT& result);

    int fitTransform(const SurfaceMarkLayout& upright, const std::vector<cv::Point2f>& templatePoints,
                     const std::vector<cv::Point2f>& imagePoints, const std::vector<std::pair<int, int>>& pairs,
                     double coarseScale, double minScale, double maxScale, int& inliers, cv::Mat& inlierMask);
    int checkBlankMarks(const std::vector<cv::Point2f>& blankTemplatePoints,
                        const std::vector<cv::Point2f>& blankImagePoints,
                        const std::vector<std::pair<int, int>>& blankPairs) const;
    static void filterPairsByBlankMarks(const std::vector<cv::Point2f>& blankTemplatePoints,
                                        const std::vector<cv::Point2f>& blankImagePoints,
                                        const std::vector<std::pair<int, int>>& blankPairs,
                                        const std::vector<cv::Point2f>& presentTemplatePoints,
                                        const std::vector<cv::Point2f>& presentImagePoints, double coarseScale,
                                        std::vector<std::pair<int, int>>& presentPairs);

    const std::vector<SurfaceMarkLayout>* layouts = nullptr;

    // The matcher's latest fit, overwritten by every attempt.
    const cv::Mat& lastTransform() const { return transform; }
    const cv::Mat& lastInverseTransform() const { return inverseTransform; }
    void setInverseTransform(const cv::Mat& m) { inverseTransform = m.clone(); }

private:
    LocatePointFinder* finder = nullptr;
    cv::Mat transform;
    cv::Mat inverseTransform;
    double scale = 0.0;
    int direction = 0;
};

// Tolerance of the final transform test: 4 mm at 115 dpi, single precision.
constexpr float kTransformTolerance = 18.110237f;

}  // namespace identify
