#pragma once

// The template editor's image assistant: an opaque image handle, quarter
// turns, deskewing, JPEG coding and the region detectors that fit a framed
// rectangle to what is printed inside it. Plain functions over OpenCV; the
// library keeps no state and starts no thread, so every export may be called
// from any thread on handles of its own.
//
// Every export stops every error at its boundary: a failure is reported as
// false (or 0 for the sizes) and leaves the outputs as they were.

#include <cstdint>
#include <vector>

#define TREVANCE_EXPORT __attribute__((visibility("default")))

// An image owned by the library: made by decode, rotateBy90Degree or
// autoRotate, released only by freeImg. Callers never look inside.
struct AssitImg;

namespace IDF {

struct Rect
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A regular grid of option boxes, page-image pixels. Outer width is
// cols * option_width + (cols - 1) * col_gap, outer height likewise.
struct MATRIX
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t cols = 0;
    float option_width = 0.0f;
    float col_gap = 0.0f;
    std::int32_t rows = 0;
    float option_height = 0.0f;
    float row_gap = 0.0f;
};

} // namespace IDF

// Decodes encoded image bytes into a new 8-bit grey handle. The stored pixel
// order is kept as it is: an orientation tag is not applied.
TREVANCE_EXPORT bool decode(const std::vector<unsigned char>& bytes, AssitImg** out);
// JPEG bytes of the handle's image (the encoder's default quality).
TREVANCE_EXPORT bool encode(AssitImg* img, std::vector<unsigned char>& out);
TREVANCE_EXPORT int imageWidth(const AssitImg* img);
TREVANCE_EXPORT int imageHeight(const AssitImg* img);
// A new handle turned by quarterTurns quarter turns clockwise (negative
// counts turn counter-clockwise); a multiple of four shares the pixels.
TREVANCE_EXPORT bool rotateBy90Degree(AssitImg* img, int quarterTurns, AssitImg** out);
// A new handle with the page turned so that its longest line within 5 degrees
// of an axis lies level; false when there is no such line.
TREVANCE_EXPORT bool autoRotate(AssitImg* img, AssitImg** out);
TREVANCE_EXPORT void freeImg(AssitImg* img);

// The framed rectangle shrunk to the printed content inside it.
TREVANCE_EXPORT bool detectContentArea(AssitImg* img, int x, int y, int width, int height, int& outX, int& outY,
                                       int& outWidth, int& outHeight);
// Solid black locating marks touching the framed rectangle, appended to out.
TREVANCE_EXPORT bool detectLocatPoint(AssitImg* img, int x, int y, int width, int height,
                                      std::vector<IDF::Rect>& out);
// The grid of option boxes inside the framed rectangle.
TREVANCE_EXPORT bool detectMatrix(AssitImg* img, int x, int y, int width, int height, IDF::MATRIX& out);
// The single row of optional-question boxes inside the framed rectangle.
TREVANCE_EXPORT bool detectXuanzuotiMatrix(AssitImg* img, int x, int y, int width, int height, IDF::MATRIX& out);
