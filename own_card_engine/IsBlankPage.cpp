#include "IsBlankPage.h"

#include <recognition/BlankPage.h>
#include <recognition/DebugImageLog.h>

bool IsBlankPage(const cv::Mat& image)
{
    // The test itself is the one both engines share; this engine only logs
    // the thresholded page under its own module name.
    return recognition::isBlankPage(image, [](const cv::Mat& thresholded) {
        recognition::DebugImageWriter(0, "AFWrapper\\AFWrapper", __LINE__, __PRETTY_FUNCTION__)
            .write("binaryImg", [&] { return thresholded.clone(); });
    });
}
