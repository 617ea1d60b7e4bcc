#pragma once

// Moves option rectangles onto the printed boxes of the corrected page.
// Each round, every option first looks for the darkest window of its own size
// in a small search area around it; then every option moves by the rounded
// mean of the shifts found among its neighbours (the at most 21 nearest
// options within 320 pixels, itself included). Rounds repeat, at most five,
// until no rectangle moves by more than 2 pixels in x or y.

#include <opencv2/core.hpp>

#include <unordered_map>
#include <vector>

namespace marlet {

class OptionLocator
{
public:
    // grey, binary: the corrected page (ink 255 in binary), same size.
    // out receives one rectangle per input rectangle, same sizes, whole-pixel
    // shifts.
    static void ItemPositionIncrrocet(const cv::Mat& grey, const cv::Mat& binary, const std::vector<cv::Rect>& rects,
                                      std::vector<cv::Rect>& out);
    // One round; appends to out.
    static void ItemPositionIncrrocet0(const cv::Mat& grey, const cv::Mat& binary,
                                       const std::vector<cv::Rect>& rects, std::vector<cv::Rect>& out);

    // The shift of the darkest window for one rectangle, or false when the
    // rectangle does not lie wholly inside the image or its search area is
    // too small.
    static bool measureShift(const cv::Mat& grey, const cv::Mat& binary, const cv::Rect& r, cv::Point& shift);

    // Indices of the at most `maxCount` centres within `radius` of centre i,
    // nearest first (ties by index); i itself comes first. Looks at every
    // centre: the reference for NeighbourGrid.
    static std::vector<int> neighbours(const std::vector<cv::Point2f>& centres, size_t i, float radius,
                                       size_t maxCount);
};

// The answers of OptionLocator::neighbours over one set of centres, found
// through a grid of square cells: a query looks at the cells around its
// centre, ring by ring, and stops once no centre further out can be among
// the nearest or within the radius. A page's options are then placed in
// time that follows their number, not its square.
class NeighbourGrid
{
public:
    // The centres are kept by reference and must outlive the grid.
    NeighbourGrid(const std::vector<cv::Point2f>& centres, float cellSize);
    std::vector<int> neighbours(size_t i, float radius, size_t maxCount) const;
    // How many centres the queries so far have looked at.
    size_t examined() const { return examined_; }

private:
    static unsigned long long key(long long x, long long y);
    int cellIndex(float v) const;

    const std::vector<cv::Point2f>& centres_;
    float cell_;
    std::unordered_map<unsigned long long, std::vector<int>> cells_;
    mutable size_t examined_ = 0;
};

// Rounding halves to the even neighbour (0.5 -> 0, 1.5 -> 2, -0.5 -> 0).
int roundHalfEven(double v);

} // namespace marlet
