#pragma once

// Synthetic answer cards of other layouts for recognition tests: a template
// page drawn from a list of elements at any size and resolution, and "scans"
// of it made by a known homography, a turn by a direction code, noise, blur
// and JPEG coding. Everything is drawn here; the truth (the homography from
// template to scan, the direction) comes back with the scan.

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tallmark::test {

struct CardItem
{
    enum class Kind {
        Outline,     // rectangle outline of `thickness`, grey `grey`
        Fill,        // filled rectangle, grey `grey`
        Code128,     // barcode of `text`, module `module`, placed at rect's top-left
        QRCode,      // QR code of `text`, module `module`, placed at rect's top-left
        Text,        // `text` with Hershey simplex at rect's bottom-left, scale `scale`
        Scribble,    // seeded random polyline inside rect (handwriting), grey `grey`
        Image        // `image` pasted at rect's top-left
    };

    Kind kind = Kind::Outline;
    cv::Rect2f rect;        // template pixels
    std::string text;
    int grey = 0;
    int thickness = 2;
    int module = 2;
    double scale = 0.5;
    std::uint64_t seed = 1;
    cv::Mat image;          // for Kind::Image (8-bit grey)

    static CardItem outline(cv::Rect2f r, int grey = 30, int thickness = 2);
    static CardItem fill(cv::Rect2f r, int grey = 25);
    static CardItem code128(cv::Point2f at, std::string text, int module = 2, int barHeight = 60);
    static CardItem qrCode(cv::Point2f at, std::string text, int module = 4);
    static CardItem label(cv::Point2f bottomLeft, std::string text, double scale = 0.5, int grey = 110);
    static CardItem scribble(cv::Rect2f r, std::uint64_t seed, int grey = 40);
    static CardItem picture(cv::Point2f at, cv::Mat image);
};

struct CardLayout
{
    int width = 1654;
    int height = 2339;
    float dpi = 200.0f;
    std::vector<CardItem> items;
    bool locateMarks = true; // four 30x30 (at 200 dpi) black squares near the corners
};

// The rendered template page, 8-bit grey, white background. Items of a
// symbol kind report their drawn extent through placedRects (template pixels,
// one per item in order; the item's own rect for other kinds).
cv::Mat renderCard(const CardLayout& layout, std::vector<cv::Rect>* placedRects = nullptr);

// Pixel rectangle of a drawn symbol with `margin` pixels around it.
cv::Rect2f symbolRegion(const cv::Rect& placed, float margin);

struct ScanDistortion
{
    double angleDeg = 0.0;   // rotation about the page centre
    double scale = 1.0;      // uniform scale about the page centre
    cv::Point2d shift{0, 0}; // pixels
    int direction = 1;       // direction code the scan must be turned by: 1, 2, 4, 8
    double noiseSigma = 0.0; // Gaussian noise, grey levels
    int blurKernel = 0;      // Gaussian blur kernel size (odd), 0 = none
    int jpegQuality = 0;     // JPEG round trip, 0 = none
    std::uint64_t seed = 7;
    bool colour = false;     // hand back BGR instead of grey
};

struct ScannedPage
{
    cv::Mat image;               // the scan as the engine gets it
    cv::Matx33d templateToScan;  // template pixels -> scan pixels (after the turn)
    cv::Matx33d templateToUpright; // template pixels -> upright scan pixels
    int direction = 1;
};

// The scan of a rendered page: warped by the distortion (same size as the
// page), then turned so that the direction code's operation makes it upright.
ScannedPage scanCard(const cv::Mat& page, const ScanDistortion& distortion);

// Upright-page point -> scanned-page point for a direction code (the inverse
// of the turn the reader performs); uprightSize is the upright page's size.
cv::Matx33d uprightToScanned(int direction, cv::Size uprightSize);

} // namespace tallmark::test
