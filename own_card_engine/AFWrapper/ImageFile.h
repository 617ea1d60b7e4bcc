#pragma once

// Image files of the own-card engine: bytes are moved with the C file
// functions and decoded or encoded in memory.

#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Empty image when the file cannot be opened, is empty or does not decode.
// EXIF orientation is never applied: the engine decides the turn itself.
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
