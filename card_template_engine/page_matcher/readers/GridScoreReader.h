#pragma once

#include "page_matcher/ObjReader.h"
#include "page_matcher/matching/LineCrossPointDetector.h"
#include "schema/SchemaScoreGrid.h"

#include <vector>

namespace marlet {

// Score grids (type 20015): a row of printed cells through which a marker
// strikes the awarded value. The reader finds the grid's line crossings on
// the corrected page, fits the template's grid onto them, blanks the printed
// lines and the middle of every cell, counts the ink left along each cell's
// inner edges, keeps per group the most struck cell and writes the sum of the
// kept cells' values as text ("3.000000"). One SchemaGridScoreResult per grid;
// false at the first grid that cannot be located.
class GridScoreReader : public ObjReader, public ReaderUtilBase
{
public:
    bool read(const cv::Mat& scanned, ParserContext* context, const schema::SchemaPage* page,
              const analysis::PageMatchResult* match, result::PageResult& result) override;
    std::string name() const override;
};

namespace detail {

// The margin of the grid's window around its corrected rectangle.
constexpr int kGridWindowMargin = 10;

// How many matched crossings must agree on one affine map: 14, or all grid
// points but two for grids of six cells or fewer (which have fewer than 16).
int requiredInliers(int cells);

// Grid points 2i (top) and 2i + 1 (bottom) of vertical line i = 0..n, in
// window coordinates, from the detected crossings. False when fewer than 3
// crossings match grid points, fewer than requiredInliers of them agree on
// one affine map, or a missing point has no two found points on its edge to
// be filled in from. `corrected` is the grid's corrected rectangle; the window starts
// kGridWindowMargin pixels above and left of it.
bool locateGridPoints(const std::vector<LineCrossPoint>& crossings, const schema::SchemaScoreGrid& grid,
                      const cv::Rect& corrected, std::vector<cv::Point2f>& points);

// Ink pixels left in each cell's band once the printed lines (7 pixels wide)
// and the cell's middle are blanked. lineMask and ring receive the blanking
// mask and what remains of the binary window (for the debug log).
std::vector<int> cellInk(const cv::Mat& binaryWindow, const std::vector<cv::Point2f>& points, size_t cellCount,
                         cv::Mat* lineMask = nullptr, cv::Mat* ring = nullptr);

// The sum, over the groups in ascending order, of the value of the group's
// cell with the most ink (more than 10 pixels; the earlier cell on a tie);
// cells of group 0 or less never score.
float pickScore(const std::vector<int>& ink, const std::vector<schema::ScoreGridCell>& cells);

} // namespace detail

} // namespace marlet
