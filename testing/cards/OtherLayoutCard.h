#pragma once

// Synthetic answer cards of other layouts with marked regions: objective
// questions, an exam-number bubble grid, absence boxes, optional-question
// boxes, barcodes and QR codes, subjective, handwritten-score and mosaic
// areas and score grids, each with the marks a test asks for (clean fills,
// light marks, partial marks, erasure smudges, strikes, blots, erased lines).
// Sizes are given at 200 dpi and scaled to the card's dpi. The element lists
// are the truth: where every region lies on the template page and what it
// must read. Scans are made with scanCard (SyntheticCard.h).

#include "cards/SyntheticCard.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tallmark::test {

enum class Mark {
    None,    // the printed box only
    Clean,   // solid dark fill over the box, overflowing its outline a little
    Light,   // a faint fill (grey 190): far lighter than a real mark beside it
    Partial, // a short tick in one corner of the box
    Smudge   // what an eraser leaves: a fill of grey 200
};

struct MarkBox
{
    cv::Rect2f rect; // template pixels, outline included
    std::string name;
    Mark mark = Mark::None;
    int clipFlag = 0;
};

struct MarkGroup
{
    cv::Rect2f rect;
    std::vector<MarkBox> boxes;
    int clipFlag = 0;
    std::string label;

    // Names of the cleanly marked boxes, in order.
    std::string expectedAnswer() const;
};

enum class MarkElementKind { Objective, ExamNumber, Absent, Optional };

struct MarkElement
{
    MarkElementKind kind = MarkElementKind::Objective;
    std::string name;
    cv::Rect2f rect;
    // Objective: one group per question; exam number: one per column;
    // absent: one group of one box (the element itself); optional: one group.
    std::vector<MarkGroup> groups;
    int clipFlag = 0;

    // One character per column: its first cleanly marked bubble, or "!".
    std::string expectedExamNumber() const;
};

struct ScoreGridSpec
{
    std::string name;
    cv::Rect2f rect;             // the outer box of the grid (line centres)
    std::vector<int> groups;     // per cell
    std::vector<float> values;   // per cell
    std::vector<size_t> struck;  // cells struck through
    bool blotTopRight = false;   // a blot of ink over the top-right crossing
    bool eraseMostLines = false; // only the left line and a stub of the top line are printed

    size_t cells() const { return values.size(); }
    // Points 2i (top) and 2i + 1 (bottom) of vertical line i, template pixels.
    std::vector<cv::Point2f> gridPoints() const;
    // Sum over groups of the value of the struck cell (the first per group).
    float expectedScore() const;
};

enum class AreaKind { Subjective, HandwriteScore, Mosaic };

struct AreaSpec
{
    AreaKind kind = AreaKind::Subjective;
    std::string name;
    cv::Rect2f rect;
    int clipFlag = 1;
    bool scribble = true;
};

struct SymbolSpec
{
    bool qr = false;
    std::string text;
    cv::Point2f at; // top-left, template pixels
    int module = 2;
};

struct OtherLayoutCard
{
    CardLayout layout;
    std::vector<MarkElement> marks;
    std::vector<ScoreGridSpec> grids;
    std::vector<AreaSpec> areas;
    std::vector<SymbolSpec> symbols;
    // Mark boxes are printed this far from where the element lists put them
    // (a misprint the option locator must find).
    cv::Point2f printOffset{0, 0};

    // Template pixels per 200-dpi pixel.
    float unit() const { return layout.dpi / 200.0f; }
};

// Builders; origins and sizes in 200-dpi pixels, scaled by `unit`.
// Objective questions: one row of boxes (36 x 20, pitch 60) per question,
// questions 40 apart; marks[q][b] for box b of question q.
MarkElement objectiveBlock(const std::string& name, cv::Point2f origin, float unit,
                           const std::vector<std::vector<Mark>>& marks, const std::string& letters = "ABCD");
// Exam-number grid: one column (bubbles 24 x 16, digits 0-9 top to bottom,
// pitch 26) per entry of `columns` (column pitch 34); each entry lists the
// digits filled in that column ("" for none, "37" for two).
MarkElement examNumberGrid(const std::string& name, cv::Point2f origin, float unit,
                           const std::vector<std::string>& columns);
// One absence box of 40 x 24.
MarkElement absentBox(const std::string& name, cv::Point2f origin, float unit, Mark mark);
// One row of optional-question boxes (36 x 20, pitch 60) named "1", "2", ...
MarkElement optionalBoxes(const std::string& name, cv::Point2f origin, float unit, const std::vector<Mark>& marks);
// A row of cells of 60 x 40.
ScoreGridSpec scoreGrid(const std::string& name, cv::Point2f origin, float unit, std::vector<int> groups,
                        std::vector<float> values, std::vector<size_t> struck);

// The template page with everything drawn on it (8-bit grey). symbolRects
// receives the drawn extent of each symbol, in order.
cv::Mat renderOtherLayoutCard(const OtherLayoutCard& card, std::vector<cv::Rect>* symbolRects = nullptr);

// The reference card: twelve objective questions in three blocks (two fills
// "AC", an empty question, a clean mark beside a light one, a lone partial
// tick, an erasure smudge beside a clean mark), a ten-column exam number
// "2024000137", an absence box, two optional-question rows, a Code 128
// "20240001", a QR code "123456789012", three subjective areas (clip flags
// 1, 0, 1), a handwritten-score area, three mosaic areas and a score grid of
// eight cells (group 1, values 1 to 8) with its third cell struck. Clips are
// asked for the first question and its box A, the first exam column and its
// bubble 2, the absence box, and the first optional row and its box 2.
struct ReferenceCardOptions
{
    float dpi = 200.0f;
    std::vector<std::string> examColumns = {"2", "0", "2", "4", "0", "0", "0", "1", "3", "7"};
    Mark absent = Mark::None;
    enum class Grid { StruckThird, TwoGroups, BlotTopRight, LinesErased, NoStrike } grid = Grid::StruckThird;
    cv::Point2f printOffset{0, 0};
};
OtherLayoutCard referenceCard(const ReferenceCardOptions& options = {});

} // namespace tallmark::test
