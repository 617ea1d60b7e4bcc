#pragma once

// Finding a regular grid of option boxes in a binary, line-free image: every
// blob becomes a filled bounding box, seeds grow into candidate cells, each
// cell is walked along its row and column into a grid, and the grid that
// matches its own cell best wins.

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace trevance {

// Pixel lengths that a printed option box and the gaps between boxes may
// have at a page's resolution.
struct SizeLimits
{
    int maxOptionHeight = 0;
    int maxOptionWidth = 0;
    int minOptionHeight = 0;
    int minOptionWidth = 0;
    int minColGap = 0;
    int minRowGap = 0;
    int maxColGap = 0;
    int maxRowGap = 0;
};

// The grid along one axis, in the searched image's coordinates.
struct GridAxis
{
    int count = 0;
    int start = 0;
    int end = 0;     // far edge of the last box (start + extent)
    float size = 0;  // box size along the axis
    float gap = 0;   // space between neighbouring boxes; 0 below two boxes
};

struct GridCandidate
{
    int rows = 0;
    int cols = 0;
    int xStart = 0;
    int xEnd = 0;
    int yStart = 0;
    int yEnd = 0;
    int cellWidth = 0;
    int cellHeight = 0;
    cv::Rect cell;
    double score = 0;
};

// The generator the seed shuffle draws from: a multiply-with-carry generator
// whose default state and recurrence are those of cv::RNG, written out so the
// seed order never depends on a library's internals.
class ShuffleRng
{
public:
    std::uint32_t next()
    {
        state_ = static_cast<std::uint64_t>(static_cast<std::uint32_t>(state_)) * 4164903690u + (state_ >> 32);
        return static_cast<std::uint32_t>(state_);
    }
    // A value in [0, n) for n > 0.
    int uniform(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint64_t state_ = 0xffffffffu;
};

// The index list 0 .. n-1 shuffled by n swaps of two drawn positions.
std::vector<int> shuffledIndices(int n);

// Filled-box rounds: the bounding rectangle of every blob is drawn filled
// into `work` until the number of contours stops changing; returns the
// bounding rectangles of the last round's contours (empty when it found none).
std::vector<cv::Rect> settleFilledBoxes(cv::Mat& work);

// The option boxes of a binary image (255 = ink), by ascending area; equal
// areas keep the order in which the contours were found.
std::vector<cv::Rect> extractOptionBoxes(const cv::Mat& binary, cv::Mat* filled = nullptr);

// One seed's candidates (exposed for tests).
bool assembleGrid(const std::vector<cv::Rect>& boxes, const cv::Rect& region, const SizeLimits& limits,
                  GridCandidate& candidate);

// Mean over the grid's cells of the best squared difference between the
// template cell and the filled-box image near each cell; a cell whose window
// the image edge cuts below the template's size scores the worst possible.
double scoreGridCandidate(const cv::Mat& filled, const GridCandidate& candidate);

// True with both axes filled, false with both untouched.
bool searchOptionGrid(const cv::Mat& binary, const SizeLimits& limits, GridAxis& rowsAxis, GridAxis& colsAxis);

} // namespace trevance
