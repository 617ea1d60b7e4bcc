#pragma once

// The per-call context shared by the parser, page matching and the readers.
// Frames: template page (template pixels), scanned page (the image handed
// in), upright page (the scan turned by its direction code) and corrected
// page (the template page's geometry at 200 dpi). Transforms are 3x3 CV_64F.

#include "page_matcher/TransformedImageProvider.h"

#include <opencv2/core.hpp>

#include <map>
#include <memory>
#include <vector>

namespace marlet {

struct EngineContext;

namespace analysis {
struct RotatedImage2TempalteSurfaceMatchInfo;
}

class ParserContext
{
public:
    cv::Mat correctedToTemplate;
    cv::Mat templateToCorrected;
    cv::Mat scannedToCorrected;
    cv::Mat correctedToScanned;
    cv::Mat uprightToCorrected;
    cv::Mat correctedToUpright;
    cv::Mat scannedImage;
    int correctedWidth = 0;
    int correctedHeight = 0;
    cv::Mat uprightImage;
    std::shared_ptr<TransformedImageProvider> colorProvider;
    std::shared_ptr<TransformedImageProvider> grayProvider;
    std::shared_ptr<TransformedImageProvider> binaryProvider;
    EngineContext* engineContext = nullptr;
    // Page matching: surface number -> direction code -> 0 untried, 1 tried, 2 excluded.
    std::map<int, std::map<int, int>> directionStates;
    std::vector<std::shared_ptr<analysis::RotatedImage2TempalteSurfaceMatchInfo>> matchCandidates;
    bool blankDecided = false;
    bool isBlank = false;
    int preferredSurfaceNum = 0;
    int preferredDirection = 0;
};

} // namespace marlet
