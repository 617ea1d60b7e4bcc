/*
 * Names and writes debug images into a folder private to the user. DebugImageConfig holds the
 * process-wide folder and level; a DebugImageWriter asks it for admission, then runs the producer,
 * creates the folder, checks its privacy and writes the PNG. The mutex guards the folder text,
 * while the level and the image counter are atomics, so writers on several threads can share them.
 */
#include "recognition/DebugImageLog.h"

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace recognition {
namespace {

// Shared by all writers, so images logged within the same second still get different names. The
// first image is number 1.
std::atomic<int> imageCounter{0};

std::string defaultFolder()
{
    // The override is taken as it stands, even when relative; the two variables below count only
    // when they hold an absolute path.
    if (const char* dir = std::getenv("TALLMARK_IMAGE_LOG_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    std::string base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/')
        base = cache;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        base = std::string(home) + "/.cache";
    else
        base = "/tmp/tallmark-" + std::to_string(static_cast<unsigned long>(geteuid()));
    // With no usable variable, user id 1000 gets /tmp/tallmark-1000/tallmark/image_log.
    return base + "/tallmark/image_log";
}

// The folder must be a real folder (no symlink) of this user that nobody else
// may enter, since the images show students' answers.
bool isPrivateFolder(const std::string& path)
{
    struct stat st;
    // lstat looks at the link itself, so a symlink fails the folder test even when it points to a
    // real folder.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    // Any group or other bit counts: 0755 leaves 055, so the folder is tightened to 0700 and
    // accepted only if that succeeds.
    if ((st.st_mode & 077) != 0)
        return chmod(path.c_str(), 0700) == 0;
    return true;
}

} // namespace

DebugImageConfig::DebugImageConfig()
    : folder_(defaultFolder())
{
}

DebugImageConfig& DebugImageConfig::instance()
{
    // Never destroyed: images may be logged from static destructors' threads.
    static DebugImageConfig* config = new DebugImageConfig();
    return *config;
}

std::string DebugImageConfig::folder() const
{
    // The text is copied out under the lock, so a concurrent setFolder cannot change it while the
    // caller builds a path.
    std::lock_guard<std::mutex> lock(mutex_);
    return folder_;
}

void DebugImageConfig::setFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    folder_ = folder;
}

DebugImageWriter::DebugImageWriter(int level, std::string file, int line, std::string function)
    : level_(level)
    , file_(std::move(file))
    , line_(line)
    , function_(std::move(function))
{
}

std::string debugImageSourceBase(const std::string& file)
{
    std::string::size_type pos = file.rfind('\\');
    if (pos == std::string::npos)
        pos = file.rfind('/');
    if (pos == std::string::npos || pos + 1 == file.size())
        return "unknow";
    return file.substr(pos + 1);
}

// Walks the path one separator at a time: "/a/b" gives an empty prefix, which is skipped, then
// "/a", then "/a/b". Only existence is tested, so a plain file at the end also yields true;
// write() leaves that case to isPrivateFolder.
bool makeDirectoryPath(const std::string& path)
{
    std::string::size_type pos = 0;
    while (pos <= path.size()) {
        std::string::size_type sep = path.find('/', pos);
        const std::string prefix = sep == std::string::npos ? path : path.substr(0, sep);
        if (!prefix.empty() && access(prefix.c_str(), F_OK) != 0) {
            // Another thread or process may create the folder between access and mkdir, so EEXIST
            // is no failure.
            if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
        if (sep == std::string::npos)
            break;
        pos = sep + 1;
    }
    return true;
}

void DebugImageWriter::write(const std::string& name, const ImageProducer& producer) const
{
    if (!admitted())
        return;
    const cv::Mat image = producer();

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);

    const std::string folder = DebugImageConfig::instance().folder();
    // The result can be ignored, because a folder that could not be made fails the lstat in
    // isPrivateFolder.
    makeDirectoryPath(folder);
    // The number is taken before the folder check and before the empty-image test, so numbers in
    // the folder may have gaps.
    const int k = ++imageCounter;
    if (!isPrivateFolder(folder))
        return;

    char counter[16];
    std::snprintf(counter, sizeof counter, "%05d", k);
    const std::string path = folder + "/" + stamp + "_" + counter + "thread["
        + std::to_string(static_cast<unsigned long>(gettid())) + "]" + debugImageSourceBase(file_) + "("
        + std::to_string(line_) + ")" + name + ".png";
    try {
        if (!image.empty())
            cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        // A debug image that cannot be written is simply missing.
    }
}

void DebugImageWriter::write(const std::string& name, const cv::Mat& image) const
{
    write(name, [image] { return image; });
}

} // namespace recognition
