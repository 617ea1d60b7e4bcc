#pragma once

// Paper and scanners the clean reference card does not have, for the
// optical-mark readers of the engine for cards of other layouts:
//  - bubbles printed as a thick ring with their letter or digit inside, or as
//    a near-white box;
//  - marks made with a pencil (graphite: a grainy grey that a 1-bit scanner
//    turns into a dot pattern over about half of the bubble) or a pen;
//  - digit grids that print every second column on a light grey stripe;
//  - stray strokes across empty boxes;
//  - what scanners do to these: a dark halo around print, 1-bit output, and
//    JPEG coding of 1-bit pixels.
// The element lists of an OtherLayoutCard stay the truth: a box whose mark is
// Mark::Clean is marked (with the style's ink), every other box must read
// empty. Only the mark elements of the card are drawn (with locate marks and
// layout items); scans are made with scanCard (SyntheticCard.h) and then
// passed through the scanner effects below.

#include "cards/OtherLayoutCard.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace tallmark::test {

enum class PrintedBubble {
    Box,       // a 2-pixel frame of grey 30 with a thin label (the reference card's print)
    ThickRing, // an elliptic ring of 2 pixels (at 200 dpi) with its letter or digit inside
    NearWhite, // a thin frame of grey 232 and a faint label: nearly invisible to the reader
    // The thick ring with its letter inside, printed in an ink that differs
    // from letter to letter as on printed sheets: a "B" (stem and two closed
    // bowls) carries the most, a "C" (one open stroke) the least (see
    // letterInk).
    LetteredRing
};

// The ink of a letter printed inside a lettered ring: its stroke in 200-dpi
// pixels and its grey.
struct LetterInk
{
    float stroke = 1.0f;
    int grey = 60;
};
LetterInk letterInk(char letter);

enum class MarkInk {
    Pen,    // solid dark fill over the bubble
    Pencil  // grainy graphite (see pencilGrey, +- 45 per pixel) over most of the bubble
};

// A stroke drawn across one box: element, group and box index of the card.
struct StrayStroke
{
    size_t element = 0;
    size_t group = 0;
    size_t box = 0;
};

struct PaperStyle
{
    PrintedBubble bubble = PrintedBubble::ThickRing;
    MarkInk ink = MarkInk::Pencil;
    // Grey of the stripe behind every second column (columns 1, 3, ...) of
    // each exam-number grid; 0 prints no stripes.
    int tintGrey = 0;
    // Pencil strokes across empty boxes: a line corner to corner, of the
    // grain's mean grey `strayGrey`.
    std::vector<StrayStroke> strays;
    double strayGrey = 120.0;
    // Mean grey of the pencil's grain, drawn per mark within +-10 of it: the
    // lower, the more of the bubble a 1-bit scanner keeps dark (120: about
    // half; a faint mark, of which a 1-bit scanner keeps a sparse dot
    // pattern, is 145 or more).
    double pencilGrey = 120.0;
    // Spread of a mark's grain mean around pencilGrey (+-), and how much of
    // the bubble a mark's ellipse covers (drawn per mark in this range).
    double pencilSpread = 10.0;
    double pencilCoverLow = 0.85;
    double pencilCoverHigh = 1.05;
    std::uint64_t seed = 5;
};

// The mark elements of the card drawn in the style on a white page.
cv::Mat renderPaperCard(const OtherLayoutCard& card, const PaperStyle& style);

// A scanner's halo: every pixel within `radius` pixels of print (grey below
// 128) that is not print itself is made `depth` grey levels darker. On white
// paper that stays far above any ink threshold; on a tint it does not.
void addScannerHalo(cv::Mat& scan, int radius, int depth);

// A 1-bit scanner: every pixel at or below `threshold` becomes 0, every
// other 255. With jpegQuality > 0 the bilevel pixels are then JPEG coded (the
// scanner's JPEG of a 1-bit page).
cv::Mat bilevelScan(const cv::Mat& grey, int threshold = 128, int jpegQuality = 0);

// A card of pencil marks on thick rings: three objective blocks of four
// questions (A to D) and a ten-column exam-number grid. answers[q] lists the
// marked letters of question q (12 entries, "" for none); examColumns the
// marked digits of each column.
OtherLayoutCard ringBubbleCard(const std::vector<std::string>& answers, const std::vector<std::string>& examColumns,
                               float dpi = 200.0f);

// A card of lettered rings (PrintedBubble::LetteredRing): three objective
// blocks of four questions with the options of `letters` (at most five) and
// a ten-column exam-number grid. answers[q] lists the marked letters of
// question q.
OtherLayoutCard letteredBubbleCard(const std::vector<std::string>& answers,
                                   const std::vector<std::string>& examColumns, const std::string& letters = "ABCDE",
                                   float dpi = 200.0f);

// The answers and exam number of the default ring-bubble card: about a
// quarter of the bubbles marked, one question left empty.
std::vector<std::string> defaultRingAnswers();
std::vector<std::string> defaultRingExamColumns();

} // namespace tallmark::test
