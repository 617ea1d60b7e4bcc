#pragma once

// Synthetic pages for the template editor's image assistant, with the truth
// of every element: drawing primitives (solid and outlined boxes, bracketed
// options, digit columns, locating squares, rules, text lines, tilted bars),
// degradations (page rotation, salt-and-pepper noise, grey ink, JPEG coding,
// an orientation tag, a colour copy), and unmarked cards of other layouts with
// option grids of varied sizes, gaps and outlines next to blank areas and lone
// rules, each listed with its boxes.

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tallmark::test::assist {

// --- primitives: all draw on an 8-bit grey page and return the drawn extent

// A filled box.
cv::Rect drawSolidBox(cv::Mat& page, const cv::Rect& r, int grey = 0);
// A box outline `stroke` pixels thick, drawn inside r (r is the outer edge).
cv::Rect drawOutlinedBox(cv::Mat& page, const cv::Rect& r, int stroke, int grey = 0);
// An outlined box with a label centred inside ("A", "7", "21"), in a
// Hershey font, grey `labelGrey`.
cv::Rect drawOption(cv::Mat& page, const cv::Rect& r, int stroke, const std::string& label, int grey = 0,
                    int labelGrey = 90);
// A column of ten outlined boxes labelled 0..9 from the top, `pitch` apart.
std::vector<cv::Rect> drawDigitColumn(cv::Mat& page, cv::Point topLeft, cv::Size box, int pitch, int stroke);
// A horizontal (or vertical) rule starting at `from`.
cv::Rect drawRule(cv::Mat& page, cv::Point from, int length, int thickness, bool horizontal, int grey = 0);
// Hershey text with its baseline starting at `baselineLeft`; returns the
// box of its dark pixels (value <= 128).
cv::Rect drawTextLine(cv::Mat& page, cv::Point baselineLeft, const std::string& text, double scale, int thickness,
                      int grey = 0);
// A straight bar of `length` x `thickness` through `centre`, turned by
// angleDeg (counter-clockwise on screen, positive angles).
void drawBar(cv::Mat& page, cv::Point2d centre, double length, double thickness, double angleDeg, int grey = 0);
// The box of the pixels of `page` darker than `below` inside `area`; empty
// when there are none.
cv::Rect darkExtent(const cv::Mat& page, const cv::Rect& area, int below = 129);

// --- degradations

// The page turned by angleDeg about its centre (counter-clockwise on screen),
// same size, uncovered corners white.
cv::Mat rotatePage(const cv::Mat& page, double angleDeg);
// Page pixel (x, y) -> turned page pixel, for rotatePage.
cv::Matx23d rotationOf(cv::Size size, double angleDeg);
// Sets `fraction` of the pixels to black or white at random.
void saltAndPepper(cv::Mat& page, double fraction, std::uint64_t seed);
// Ink lightened: black becomes `inkGrey`, white stays white.
cv::Mat lightenInk(const cv::Mat& page, int inkGrey);
std::vector<unsigned char> encodeJpeg(const cv::Mat& page, int quality);
std::vector<unsigned char> encodePngBytes(const cv::Mat& page);
// The JPEG with an EXIF block whose orientation tag is `orientation` (1-8).
std::vector<unsigned char> withExifOrientation(const std::vector<unsigned char>& jpeg, int orientation);
// A 3-channel copy (BGR) with a faint colour cast.
cv::Mat colourCopy(const cv::Mat& page);

// --- option grids and cards

enum class GridKind { Objective, ExamNumber, Absent, Optional, Blank, LoneRule };

struct GridTruth
{
    GridKind kind = GridKind::Objective;
    int rows = 0;
    int cols = 0;
    std::vector<cv::Rect> boxes; // row by row
    cv::Rect extent;             // union of the boxes (the area itself for blanks and rules)
};

struct GridSpec
{
    GridKind kind = GridKind::Objective;
    int rows = 1;
    int cols = 1;
    cv::Size box;
    cv::Size gap;        // between neighbouring boxes
    int stroke = 2;      // 0: solid boxes
    std::string labels;  // one character per column ("ABCD"); digits for exam grids; numbers for optional rows
};

// Draws the grid with its first box at `topLeft`.
GridTruth drawGrid(cv::Mat& page, cv::Point topLeft, const GridSpec& spec);

struct AssistantCard
{
    cv::Mat page; // 8-bit grey, A4 portrait at dpi (sizes of the editor's format table)
    float dpi = 200.0f;
    std::vector<GridTruth> elements;
    cv::Rect headerRule; // a long rule across the top, for deskewing
};

// An unmarked card of another layout: objective blocks, exam-number grids,
// absence boxes and optional rows made by the card builders of
// OtherLayoutCard.h and in varied sizes, gaps and outlines, with question
// numbers beside the objective rows, blank areas and lone long rules. All
// elements are at least 45 pixels apart.
AssistantCard makeAssistantCard(float dpi, std::uint64_t seed);

// A frame around `truth` with a seeded margin of 5..30 pixels on each side,
// clipped to the page.
cv::Rect frameAround(const cv::Rect& truth, cv::Size page, cv::RNG& rng);

} // namespace tallmark::test::assist
