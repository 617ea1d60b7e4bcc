#pragma once

// The debug image log: intermediate images (upright page, corrected pages,
// cut regions, drawings) written as numbered PNG files for a developer. One
// process-wide level decides what is written: an image of entry level L is
// written only when the level is at most L. The level starts at 3, above every
// entry level, so nothing is written unless a developer lowers it.
//
// The folder defaults to "tallmark/image_log" under the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache); TALLMARK_IMAGE_LOG_DIR overrides it. Every
// folder the log creates gets mode 0700, and it writes only into a folder that
// the user owns and nobody else may read.

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace recognition {

class DebugImageConfig
{
public:
    static DebugImageConfig& instance();

    std::string folder() const;
    void setFolder(const std::string& folder);
    int level() const { return level_.load(); }
    void setLevel(int level) { level_.store(level); }

    // True when an image of this entry level is to be written.
    bool admits(int entryLevel) const { return level_.load() <= entryLevel; }

private:
    DebugImageConfig();

    mutable std::mutex mutex_;
    std::string folder_;
    std::atomic<int> level_{3};
};

using ImageProducer = std::function<cv::Mat()>;

class DebugImageWriter
{
public:
    // function: the caller's full signature (kept for the record).
    DebugImageWriter(int level, std::string file, int line, std::string function);

    bool admitted() const { return DebugImageConfig::instance().admits(level_); }

    // Writes <folder>/<yyyyMMddHHmmss>_<nnnnn>thread[<tid>]<file base>(<line>)<name>.png
    // when the level admits it; the producer runs only then. Failures are ignored.
    void write(const std::string& name, const ImageProducer& producer) const;
    void write(const std::string& name, const cv::Mat& image) const;

private:
    int level_;
    std::string file_;
    int line_;
    std::string function_;
};

// Creates every missing folder on the path (mode 0700). True when the whole
// path could be made or already existed.
bool makeDirectoryPath(const std::string& path);

// The name part of a source path: after the last "\" or, failing that, the
// last "/"; "unknow" when there is none or nothing follows it.
std::string debugImageSourceBase(const std::string& file);

} // namespace recognition
