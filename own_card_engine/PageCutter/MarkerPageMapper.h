#pragma once

// Maps a surface from marker points that the user placed on the template and
// on the scan, instead of searching the scan for its locate marks.

#include "PageCutter/PageMatcher.h"
#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <vector>

struct QLNFMarkCardStruct;

class QUILLON_EXPORT MarkerPageMapper {
public:
    // 0 when the match was filled, 1 on failure. Template markers are page
    // pixels at 200 dpi; the i-th image marker belongs to the i-th template one.
    int mapTemplateRegionsByMarkers(const cv::Mat& image, const QLNFMarkCardStruct& card, int surfaceNum,
                                    const std::vector<cv::Point>& templateMarkers,
                                    const std::vector<cv::Point>& imageMarkers,
                                    identify::analysis::MATCH_REUSLT& result) const;
};
