#pragma once

// Stores the images a page reader asked for: the page image and every crop
// recorded in the page's cut information, under the names and paths the
// reader recorded. Each file is written to a temporary file in its folder
// and renamed over the final name, so a crash never leaves a half-written
// image and a rewritten image is replaced whole.

#include "QLNFMarkCardStruct.h"
#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace afw {

// A text of the template made fit to be part of a file name in the page
// folder: path separators and control characters become "_", so a name
// never leads out of the folder.
QUILLON_EXPORT std::string fileNamePart(const std::string& text);

// Encodes by the path's extension, writes a temporary file beside it and
// renames it over path. False (with why set) when encoding, writing,
// closing or renaming fails; path is then left as it was.
QUILLON_EXPORT bool writeImageAtomically(const std::string& path, const cv::Mat& image,
                                         const std::vector<int>& params, std::string* why);

// Writes the page image (the part named by pageImgPosAtCol) and each crop of
// blockInfos, cut from the page at its rectangle (the part inside the page)
// and resized to its destination size when one is set. Crops with nothing on
// the page are skipped. Returns the number of files that failed.
QUILLON_EXPORT int writePageCrops(const QLNFOnePageResult& result, const cv::Mat& page);

}  // namespace afw
