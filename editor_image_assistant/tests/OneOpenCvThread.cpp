// The editor calls the image assistant on its own threads; OpenCV's worker
// pool would only compete with the other test processes.

#include <opencv2/core.hpp>

namespace {

const bool kSingleOpenCvThread = [] {
    cv::setNumThreads(1);
    return true;
}();

} // namespace
