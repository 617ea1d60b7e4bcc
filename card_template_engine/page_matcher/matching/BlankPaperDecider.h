#pragma once

// The blank-page answer of one parse: asked after a parse or re-parse whose
// matcher found no template page, computed once by the shared blank-page
// test and kept in the parser context.

#include "EngineContext.h"

#include <opencv2/core.hpp>

namespace marlet {

class BlankPaperDecider : public ParserLifecycle
{
public:
    // True for a blank page. image: the scanned page, 8-bit single-channel.
    // Later calls in the same parse return the first answer.
    bool decide(const cv::Mat& image);
};

} // namespace marlet
