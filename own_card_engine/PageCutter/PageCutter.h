#pragma once

// Cuts a located own-card surface into its pages at 200 dpi.

#include "AFWrapper/ImagePageInfo.h"
#include "PageCutter/PageMatcher.h"
#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <vector>

struct QLNFMarkCardStruct;

namespace identify {

struct CutResult {
    std::vector<ImagePageInfo> pages;
    int direction = 0;
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    // Upright image to template coordinates scaled to 200 dpi.
    cv::Matx33d transform = cv::Matx33d::eye();
};

// Point (x, y) of an unturned w x h frame turned by a direction code.
QUILLON_EXPORT cv::Point2f turnPoint(const cv::Point2f& p, int w, int h, int direction);

class QUILLON_EXPORT CPageCutter {
public:
    // 0 with result filled; 1 when the page number is not on the surface or the
    // match does not name a surface of the card (result untouched).
    int cutSurface2Page(const cv::Mat& image, const QLNFMarkCardStruct& card,
                        const analysis::MATCH_REUSLT& match, CutResult& result, const int pageNumber);

    // Locate over all surfaces, then cut every page. 1 when not located.
    int cutSurface(const cv::Mat& image, const QLNFMarkCardStruct& card, CutResult& result);

    // The same for the surface at a 1-based position. A position outside the
    // card is a failure (1).
    int cutGivenSurface(const cv::Mat& image, const QLNFMarkCardStruct& card, int surfacePosition,
                        CutResult& result);

private:
    int locateAndCut(const cv::Mat& image, const QLNFMarkCardStruct& card, int surfaceHint, CutResult& result);
};

}  // namespace identify
