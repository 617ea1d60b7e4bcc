/*
 * Reads and writes image files by path. Reading asks platform::decodeRefusal first and turns a
 * refusal or a decoder exception into an empty image. Writing encodes in memory with the format
 * encodingExtension picks, then stores the bytes; replaceImageFile wraps that in a temporary file
 * and a rename.
 */
#include "AFWrapper/ImageFile.h"

#include "os/ImageFiles.h"

#include <opencv2/imgcodecs.hpp>

#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

std::string fileNameOf(const std::string& path)
{
    // The folder is cut off so that a dot in its name is not taken for an extension: "/a.b/page"
    // gives "/page". The separator stays in the result.
    const size_t sep = path.find_last_of("\\/");
    return sep == std::string::npos ? path : path.substr(sep);
}

std::string extensionOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

std::string encodingExtension(const std::string& path)
{
    // Only a trailing match is dropped, and the extension before it counts: "p1.jpg.norvel.png"
    // gives ".jpg", while a plain "p1.png" gives ".png".
    static const std::string doubleEnding = ".norvel.png";
    std::string name = fileNameOf(path);
    if (name.size() >= doubleEnding.size()
        && name.compare(name.size() - doubleEnding.size(), doubleEnding.size(), doubleEnding) == 0)
        name.resize(name.size() - doubleEnding.size());
    return extensionOf(name);
}

cv::Mat readImageFile(const std::string& path, int flags)
{
    // The header first: a small file may declare a page far beyond any scan.
    if (!platform::decodeRefusal(QFile::decodeName(path.c_str())).isEmpty())
        return cv::Mat();
    // IMREAD_UNCHANGED is -1 and already leaves the orientation alone, so only non-negative flags
    // need the extra bit.
    if (flags >= 0)
        flags |= cv::IMREAD_IGNORE_ORIENTATION;
    try {
        // Decoded from the file as it is read: the file's bytes are never
        // held whole beside the image.
        return cv::imread(path, flags);
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
}

bool writeImageFile(const std::string& path, const cv::Mat& image, const std::vector<int>& params)
{
    std::vector<uchar> buffer;
    buffer.reserve(1 << 20);
    // Encoding finishes before the file is opened, so an encoding failure does not truncate an
    // existing file. Exceptions from imencode are not caught here; a caller has to handle
    // cv::Exception, as replaceImageFile does.
    if (image.empty() || !cv::imencode(encodingExtension(path), image, buffer, params))
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const size_t written = std::fwrite(buffer.data(), 1, buffer.size(), file);
    // fclose flushes what is still buffered, so a full disk may show up only here. It runs before
    // the sizes are compared, which closes the file after a short write too.
    const bool closed = std::fclose(file) == 0;
    return written == buffer.size() && closed;
}

bool replaceImageFile(const std::string& path, const cv::Mat& image, std::string* why)
{
    static std::atomic<unsigned> counter{0};
    const std::string temp = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++)
                             + encodingExtension(path);
    auto fail = [&](const std::string& text) {
        // The temporary file may not exist yet when encoding failed; the remove then simply fails
        // and its result is ignored.
        std::remove(temp.c_str());
        if (why)
            *why = text;
        return false;
    };
    bool written = false;
    try {
        written = writeImageFile(temp, image, {});
    } catch (const cv::Exception& e) {
        return fail(std::string("encoding failed: ") + e.err);
    }
    if (!written)
        return fail("could not write " + temp);
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        return fail("could not replace " + path + ": " + std::strerror(errno));
    return true;
}
