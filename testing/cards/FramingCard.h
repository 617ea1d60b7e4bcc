#pragma once

// A blank answer card of another layout for framing regions in the template
// editor, with the truth of everything printed on it: the four corner
// locating marks, a block of four objective questions of four options, a
// single objective row, a ten-column exam-number grid, a fourteen-column one
// (wider than any student-number grid), an absence box, a row of three
// optional-question boxes, a Code 128 barcode, a line of text for a
// verification area and a short word whose ink is 49 pixels wide, and two
// empty frames (a subjective answer area and a seal area). Sizes are given
// at 200 dpi and scaled. Also pages of locating marks for the detection of
// the marks of a whole page.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tallmark::test {

struct FramingGrid
{
    int rows = 0;
    int cols = 0;
    std::vector<cv::Rect> boxes; // row by row, outline included
    cv::Rect extent;             // the union of the boxes
};

struct FramingCard
{
    cv::Mat page; // 8-bit grey, white
    float dpi = 200.0f;
    std::vector<cv::Rect> locatingMarks; // top left, top right, bottom left, bottom right
    FramingGrid objective;      // 4 x 4
    FramingGrid objectiveRow;   // 1 x 4
    FramingGrid examNumber;     // 10 x 10
    FramingGrid wideExamNumber; // 10 x 14
    FramingGrid absent;         // 1 x 1
    FramingGrid optional;       // 1 x 3
    cv::Rect barcode;           // the drawn symbol
    cv::Rect textLine;          // ink of a line of text
    cv::Rect shortWord;         // ink 49 pixels wide
    cv::Rect answerArea;        // an empty printed frame
    cv::Rect sealArea;          // an empty printed frame
};

FramingCard makeFramingCard(float dpi = 200.0f);

// An A4 page (2480 x 3508 at 300 dpi) with solid marks of `side` pixels at
// the four corners (`inset` from the page edges) and one at the page centre,
// a solid bar of 14 x 40 pixels nearer the left edge than the corner marks,
// and printed boxes and text in between.
struct LocatingMarkPage
{
    cv::Mat page;
    std::vector<cv::Rect> corners; // top left, top right, bottom left, bottom right
    cv::Rect centre;
    cv::Rect narrowBar;
};

LocatingMarkPage makeLocatingMarkPage(float dpi = 300.0f, int side = 45, int inset = 120);

} // namespace tallmark::test
