// The engine runs on the calling parse thread; OpenCV's own thread pool would
// only compete with the other test processes.

#include <opencv2/core.hpp>

namespace {

const bool kOneOpenCvThread = [] {
    cv::setNumThreads(1);
    return true;
}();

}  // namespace
