#pragma once

// Finds the printed locate marks of a scanned surface: a grey and an ink
// image, the page content rectangle, coarse placements of every surface layout
// in every direction, mark candidates inside the predicted windows, and the
// pairing of expected marks with candidates for one placement.

#include "PageCutter/SheetLayout.h"
#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <map>
#include <utility>
#include <vector>

namespace identify {

struct DetectedMark {
    cv::Point2f center;
    int width = 0;
    int height = 0;
    std::vector<cv::Point> contour;
};

struct CoarsePlacement {
    cv::Mat transform;  // 2 x 3 double, turned template pixels to image pixels
    double scaleX = 0.0;
    double scaleY = 0.0;
    int imageWidth = 0;
    int imageHeight = 0;
    int templateWidth = 0;
    int templateHeight = 0;
};

struct MarkSizeRange {
    int minW = 0;
    int minH = 0;
    int maxW = 0;
    int maxH = 0;
};

// 12 a side below 200, 13 aspect ratios apart by more than 0.2, 1 orientation
// differs on a template that is not nearly square, else 0.
QUILLON_EXPORT int checkSizeCompatibility(int a, int b, int c, int d);
QUILLON_EXPORT MarkSizeRange markSizeTolerance(const ExpectedMark& mark, float scaleX, float scaleY);

// minAreaRect with its angle in [-90, 0), as older OpenCV gave it.
QUILLON_EXPORT cv::RotatedRect legacyMinAreaRect(const std::vector<cv::Point>& points);
// Top-left, top-right and bottom-right corners of a rectangle in that form.
QUILLON_EXPORT void pageRectTriangle(const cv::RotatedRect& rect, cv::Point2f triangle[3]);
// Page content rectangle of a cleaned ink image.
QUILLON_EXPORT cv::RotatedRect findPageRect(const cv::Mat& cleaned);
QUILLON_EXPORT std::vector<DetectedMark> findMarkCandidates(const cv::Mat& maskedInk,
                                                            const MarkSizeRange& range);

class QUILLON_EXPORT LocatePointFinder {
public:
    LocatePointFinder(const cv::Mat& image, const std::vector<SurfaceMarkLayout>* layouts);
    LocatePointFinder(const LocatePointFinder&) = delete;
    LocatePointFinder& operator=(const LocatePointFinder&) = delete;

    int init(const cv::Mat& image, const std::vector<SurfaceMarkLayout>* layouts);

    // Turned layout and placements of the surface at position surface.
    const SurfaceMarkLayout* getTurnedLayout(int surface, int direction) const;
    const std::vector<CoarsePlacement>& getPlacements(int surface, int direction) const;

    // Pairs the expected marks with the candidates inside their windows under
    // placement k of (surface, direction). 0 done, 1 incompatible sizes.
    int matchExpectedMarks(int surface, int direction, int k, const std::vector<ExpectedMark>& marks,
                           std::vector<cv::Point2f>& templatePoints, std::vector<cv::Point2f>& imagePoints,
                           std::vector<std::pair<int, int>>& pairs) const;

    const cv::Mat& greyImage() const { return grey; }
    const cv::Mat& ink() const { return inkImage; }
    const std::vector<DetectedMark>& candidates() const { return detectedMarks; }
    const cv::RotatedRect& pageRect() const { return pageRectangle; }

    static const int kWindowBase;  // 6 cm in template pixels

private:
    // Candidates within the squared radius, nearest first, at most maxResults.
    std::vector<int> radiusSearch(const cv::Point2f& at, double squaredRadius, int maxResults) const;

    cv::Mat image;
    cv::Mat grey;
    cv::Mat inkImage;
    std::vector<DetectedMark> detectedMarks;
    std::vector<cv::Point2f> centres;
    std::map<int, std::map<int, std::vector<CoarsePlacement>>> placements;
    std::map<int, std::map<int, SurfaceMarkLayout>> turnedLayouts;
    const std::vector<SurfaceMarkLayout>* layouts = nullptr;
    cv::RotatedRect pageRectangle;
    bool initialised = false;
    bool indexBuilt = false;
};

}  // namespace identify
