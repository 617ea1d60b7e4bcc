/*
 * Cuts the page picture and its blocks out of one in-memory page and puts them on disk.
 * writePageCrops clips a recorded rectangle with onPage, resizes a block crop where a size is set
 * and hands it to store, which logs a failed write so that the caller only has to count it. The
 * writing itself goes through a temporary file and a rename in writeImageAtomically. fileNamePart
 * stands apart and only cleans text.
 */
#include "AFWrapper/CropWriter.h"

#include "AFWrapper/ImageFile.h"

#include <opencv2/imgproc.hpp>

#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace afw {

std::string fileNamePart(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        // Where char is signed, bytes of 0x80 and up are negative and would pass the test for
        // control characters; the cast keeps UTF-8 letters intact.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f)
            c = '_';
    }
    return out;
}

bool writeImageAtomically(const std::string& path, const cv::Mat& image, const std::vector<int>& params,
                          std::string* why)
{
    static std::atomic<unsigned> counter{0};
    // The process id and the counter keep parallel writers apart. The extension is repeated at the
    // end because writeImageFile picks the encoder from it: "a.jpg" becomes something like
    // "a.jpg.tmp812_0.jpg".
    const std::string temp = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++)
                             + encodingExtension(path);
    auto fail = [&](const std::string& text) {
        std::remove(temp.c_str());
        if (why)
            *why = text;
        return false;
    };
    if (image.empty())
        return fail("nothing to write to " + path);
    bool written = false;
    try {
        written = writeImageFile(temp, image, params);
    } catch (const cv::Exception& e) {
        return fail("cannot encode " + path + ": " + e.err);
    }
    if (!written)
        return fail("cannot write " + temp);
    // The message, with errno in it, is built before fail runs, so the remove inside fail cannot
    // change the reported error.
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        return fail("cannot replace " + path + ": " + std::strerror(errno));
    return true;
}

namespace {

cv::Rect onPage(int x, int y, int w, int h, const cv::Mat& page)
{
    if (w < 1 || h < 1)
        return cv::Rect();
    // A rectangle at x = -10 with width 50 keeps columns 0 to 39; one wholly outside the page
    // comes back empty, which callers test for.
    const cv::Rect r = cv::Rect(x, y, w, h) & cv::Rect(0, 0, page.cols, page.rows);
    return (r.width < 1 || r.height < 1) ? cv::Rect() : r;
}

bool store(const std::string& path, const cv::Mat& image)
{
    std::string why;
    if (writeImageAtomically(path, image, {}, &why))
        return true;
    qWarning("page images: %s", why.c_str());
    return false;
}

}  // namespace

int writePageCrops(const QLNFOnePageResult& result, const cv::Mat& page)
{
    int failed = 0;
    if (page.empty())
        return 0;
    const QLNFPageCutInfo& cut = result.onePageCutInfo;
    if (!cut.imgURL.empty()) {
        const QLNFRegionPos& p = cut.pageImgPosAtCol;
        const cv::Rect r = onPage(p.x, p.y, p.width, p.height, page);
        if (!r.empty() && !store(cut.imgURL, page(r)))
            ++failed;
    }
    for (const QLNFBlockInfo& b : cut.blockInfos) {
        const QLNFRegionPos& p = b.posAtPageImg;
        const cv::Rect r = onPage(p.x, p.y, p.width, p.height, page);
        if (r.empty() || b.imgURL.empty())
            continue;
        // crop shares its pixels with page. Resizing to another size gives it a buffer of its own,
        // so later blocks are still cut from the unscaled page.
        cv::Mat crop = page(r);
        if (b.destWidth > 0 && b.destHeight > 0)
            cv::resize(crop, crop, cv::Size(b.destWidth, b.destHeight), 0, 0, cv::INTER_AREA);
        if (!store(b.imgURL, crop))
            ++failed;
    }
    return failed;
}

}  // namespace afw
