#pragma once

// Synthetic own-card sheets for the own-card engine's tests and benchmarks:
// card templates of every sheet type, sheets rendered from any card at any
// dpi (locate marks, surface code, filler print, an optional paper-ID QR
// code), then scan distortions and the four turns of the own-card direction
// codes (2: the page turned counter-clockwise, its top along the image's left
// edge; 8: clockwise; 4: upside down). Every random step takes a seed; the
// truth comes back with the sheet.

#include "QLNFMarkCardStruct.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tallmark::test::owncard {

// Sheet size in template pixels (115 dpi) of a sheet type.
cv::Size sheetSizeOf(const std::string& sheetType);

// A card with `surfaces` surfaces numbered 1, 2, ... and the pages of the
// sheet type side by side, each with its four locate marks.
QLNFMarkCardStruct makeCard(const std::string& sheetType, int surfaces, const std::string& paperId = "20240001");

struct Distortion {
    double shiftXmm = 0.0;
    double shiftYmm = 0.0;
    double rotationDeg = 0.0;  // about the sheet centre
    double scale = 1.0;        // uniform, about the sheet centre
    double anisotropy = 0.0;   // extra x scale: x * (1 + anisotropy)
    double shearDeg = 0.0;     // x += y * tan(shear)
    double noiseSigma = 0.0;
    double blurSigma = 0.0;
    int jpegQuality = 0;       // 0: no JPEG round trip
    std::uint64_t seed = 1;
};

struct SheetRequest {
    int surfacePosition = 0;   // position in card.surfaces
    int dpi = 200;
    int direction = 1;         // own-card direction code of the scan
    bool marks = true;         // false: no locate or code marks (a blank sheet)
    bool filler = true;        // text, rules, bubbles inside the pages
    std::string paperId;       // non-empty: a QR code of it where the paper-ID reader looks
    cv::Point2d qrCentreMm;    // (0, 0): the centre shared by the reader's rectangles for the sheet
    std::vector<cv::Point2f> extraMarks;  // further 20 x 20 marks centred here (template px)
    Distortion distortion;
    // Draws further content on the upright sheet (s0: sheet px per template
    // px) before the marks, the distortion and the turn.
    std::function<void(cv::Mat& upright, double s0)> draw;
};

struct Sheet {
    cv::Mat image;             // the scan, 8-bit grey
    int surfaceIndex = 0;
    int surfaceNum = 0;
    int direction = 1;
    cv::Size uprightSize;      // rendered sheet before distortion and turn
    cv::Matx23d templateToImage;   // template px -> scan px (pixel i spans [i, i+1))
    cv::Matx23d templateToUpright; // template px -> undistorted upright sheet px
    std::vector<cv::Point2f> printedMarks;    // template centres of every printed mark
    std::vector<cv::Rect> cutPageRects;       // expected page strips, upright surface frame at 200 dpi
    cv::Rect qrRect;           // where the QR code lies in the scan (empty without one)
};

Sheet renderSheet(const QLNFMarkCardStruct& card, const SheetRequest& request);

// Template centres of the marks printed on a surface: the four locate marks
// of every page, then the surface code beside both anchors.
std::vector<cv::Point2f> printedMarkCentres(const QLNFMarkCardStruct& card, int surfacePosition);

// The frame of a page's locate marks in template px: left and top edge of
// the leftmost and topmost mark box, right edge of the rightmost box, top
// edge of the lowest box (x, y, right - x, bottom - y).
cv::Rect markFrame(const QLNFOnePageInfo& page);

// Own-card turn of a continuous point of a w x h image by a direction code.
cv::Point2f turnContinuous(const cv::Point2f& p, int w, int h, int direction);

cv::Point2f apply(const cv::Matx23d& m, const cv::Point2f& p);

}  // namespace tallmark::test::owncard
