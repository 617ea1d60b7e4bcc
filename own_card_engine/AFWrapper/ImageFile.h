#pragma once

// Image files of the own-card engine: read through the image library once
// their header passes the process's image limits; encoded in memory and
// written with the C file functions.

#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Empty image when the file cannot be opened, is empty or does not decode,
// or when its header is refused under the process's image limits (a format
// not read, too large a file or page). EXIF orientation is never applied:
// the engine decides the turn itself.
QUILLON_EXPORT cv::Mat readImageFile(const std::string& path, int flags);

// Encodes in the format named by the path's extension (a trailing
// ".norvel.png" is skipped over) and writes the file. False when encoding,
// opening, writing or closing fails.
QUILLON_EXPORT bool writeImageFile(const std::string& path, const cv::Mat& image, const std::vector<int>& params);

// The extension that picks the encoder for a path, dot included.
QUILLON_EXPORT std::string encodingExtension(const std::string& path);

// Replaces the file at path with the encoded image: written to a temporary
// file in the same folder, then renamed over it. On failure the file at path
// is left as it was and why says what went wrong.
QUILLON_EXPORT bool replaceImageFile(const std::string& path, const cv::Mat& image, std::string* why);
