#pragma once

// Reads the paper ID of an own card from its QR code. The card is not
// located: a short list of rectangles where the code is printed on A4 and A3
// cards is tried in the four orientations, and the first code that decodes wins.

#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

class QUILLON_EXPORT ZWOwnParseor {
public:
    using RegionDecoder = std::function<std::string(const cv::Mat& region)>;

    ZWOwnParseor();
    ~ZWOwnParseor();
    ZWOwnParseor& operator=(const ZWOwnParseor&);

    // imagePath in the local 8-bit code page. True with text set to the code's
    // content; false with text untouched when no candidate decodes.
    bool parse(std::string& imagePath, std::string& text);

    // The same search over a grey image with the given decoder.
    static bool parseImage(const cv::Mat& grey, std::string& text, const RegionDecoder& decoder);

    // Candidate rectangles for a scan of this size, in the order they are tried.
    static std::vector<cv::Rect> candidateRects(int width, int height);
};
