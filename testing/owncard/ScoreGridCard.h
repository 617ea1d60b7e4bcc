#pragma once

// Own cards whose pages carry score grids only: every page of every sheet
// type (the narrow pages of three-page sheets included) holds grids of
// several designs (digit rows, tens and units with a half-point cell, rows
// of half points, wide or small cells, cells that never count) placed near
// the page's edges and middle, each struck by a teacher's stroke of a
// chosen style or left clean. The truth of every grid comes with the card.

#include "QLNFMarkCardStruct.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tallmark::test::owncard {

// How the teacher strikes a cell.
enum class GridStroke {
    Backslash,  // top left to bottom right, inside the cell's lines
    Slash,      // bottom left to top right, inside the cell's lines
    Overshoot,  // top left to bottom right, running over the cell's corners
    Short,      // a steep slash through the middle, from line to line
};

struct ScoreGridTruth {
    int questionNum = 0;
    int cellWidth = 14;           // template px
    int cellHeight = 14;
    int gap = 2;                  // template px between cells and around them
    std::vector<std::string> numbers;  // printed labels
    std::vector<int> groups;
    std::vector<std::string> reps;     // score of each cell, as the template carries it
    std::vector<int> struck;           // indexes of the struck cells
    GridStroke stroke = GridStroke::Backslash;
    cv::Point at;                 // top left of the grid, template px (absolute)
    std::string expectedScore;    // "" when nothing is struck
};

struct ScoreGridPageTruth {
    int pageNum = 1;
    std::vector<ScoreGridTruth> grids;
};

struct ScoreGridCardTruth {
    std::string sheetType = "A4";
    std::uint64_t seed = 1;
    std::vector<ScoreGridPageTruth> pages;  // every page of every surface, pageNum 1 first
};

// Grid designs by index (0 ... scoreGridDesigns() - 1): the cells, their
// groups and values and the cell size.
int scoreGridDesigns();
ScoreGridTruth scoreGridDesign(int design);

// The score text the reader must give for the struck cells of a grid: the
// value of the struck cell of every group (the sum of the groups), written
// with six decimals, or "" when nothing is struck.
std::string expectedGridScore(const ScoreGridTruth& grid);

// A random card of `surfaces` surfaces of the sheet type, with `perPage`
// grids on every page (at most 4: near the top left, the top right, the
// middle and the bottom right of the page).
ScoreGridCardTruth randomScoreGridTruth(std::uint64_t seed, const std::string& sheetType, int surfaces,
                                        int perPage = 4);

// The card template of the truth: one question block per page holding one
// subjective area (score grid) per grid.
QLNFMarkCardStruct makeScoreGridCard(const ScoreGridCardTruth& truth);

// Draws one printed grid (lines and labels) and its strokes onto an upright
// sheet at s0 sheet px per template px.
void drawScoreGrid(cv::Mat& upright, const QLNFScoreGrid& grid, const std::vector<int>& struck, GridStroke stroke,
                   double s0);

// Draws every grid of the surface at `surfacePosition`.
void drawScoreGridSurface(const QLNFMarkCardStruct& card, const ScoreGridCardTruth& truth, int surfacePosition,
                          cv::Mat& upright, double s0);

}  // namespace tallmark::test::owncard
