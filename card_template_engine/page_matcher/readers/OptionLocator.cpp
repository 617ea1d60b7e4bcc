/*
 * Moves option rectangles onto the dark print or marks near them. Each round measures for every
 * rectangle the small shift that covers the most darkness, then moves it by the average shift of
 * its neighbourhood, so that one misled box does not go its own way. Rounds repeat from the new
 * positions until the moves are small or a fixed limit is reached. The neighbour grid serves the
 * averaging and visits cells outwards from a centre, so it seldom has to look at distant ones.
 */
#include "page_matcher/readers/OptionLocator.h"

#include "recognition/DebugImageLog.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

namespace marlet {
namespace {

const char* const kModule = "OptionLocator";

// The square of the 320-pixel neighbourhood and the most neighbours taken.
constexpr float kNeighbourRadius = 320.0f;
// Counts the option itself, so at most 20 others take part.
constexpr size_t kMaxNeighbours = 21;
// The cells of the neighbour grid: about one option box and its gap.
constexpr float kNeighbourCell = 40.0f;

// If lo is greater than hi, lo wins.
int clampInt(int v, int lo, int hi)
{
    return std::max(lo, std::min(hi, v));
}

// Draws on a colour copy, so the single-channel input stays unchanged.
cv::Mat drawRects(const cv::Mat& image, const std::vector<cv::Rect>& rects)
{
    cv::Mat canvas;
    cv::cvtColor(image, canvas, cv::COLOR_GRAY2BGR);
    for (const cv::Rect& r : rects)
        cv::rectangle(canvas, r, cv::Scalar(255, 0, 0), 1, cv::LINE_8);
    return canvas;
}

} // namespace

// Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4, so halves are not pushed in one
// direction.
int roundHalfEven(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

// Tries every offset within a small margin and keeps the one whose window has the lowest grey sum.
// Returns false and leaves shift alone when the rectangle is empty or not wholly inside the image.
bool OptionLocator::measureShift(const cv::Mat& grey, const cv::Mat& binary, const cv::Rect& r, cv::Point& shift)
{
    const cv::Rect image(0, 0, binary.cols, binary.rows);
    if ((r & image) != r || r.empty())
        return false;

    // A 30 by 20 box may move 8 pixels sideways (7.5 rounded to even) and 7 up or down (6.67
    // rounded). Near the page edge the clipping of s shortens the range on that side.
    const int mx = clampInt(roundHalfEven(0.25 * r.width), 3, 12);
    const int my = clampInt(roundHalfEven(static_cast<double>(r.height) / 3.0), 3, 8);
    const cv::Rect s = cv::Rect(r.x - mx, r.y - my, r.width + 2 * mx, r.height + 2 * my) & image;
    if (s.width < r.width || s.height < r.height)
        return false;

    // Every pixel at or below 150 weighs 150: a window's sum measures how much
    // of it is dark, not how dark its darkest ink is.
    cv::Mat G = grey(s).clone();
    cv::Mat darkMask;
    cv::threshold(G, darkMask, 150, 255, cv::THRESH_BINARY_INV);
    // G is a clone because grey(s) shares its pixels with the page, which this write would
    // otherwise change.
    G.setTo(150, darkMask);
    cv::Mat S;
    // The integral image has one more row and column than the crop, with zeros first, so corner
    // indexes up to the full width and height are valid.
    cv::integral(G, S, CV_32S);

    // Ink balance over the four halves of the box.
    const int hw = r.width / 2;
    const int hh = r.height / 2;
    auto inkIn = [&](const cv::Rect& half) {
        const cv::Rect part = half & s;
        return part.empty() ? 0 : cv::countNonZero(binary(part));
    };
    const int L = inkIn(cv::Rect(r.x, r.y, hw, r.height));
    // An odd width or height gives its extra column or row to the right or bottom half.
    const int R = inkIn(cv::Rect(r.x + hw, r.y, r.width - hw, r.height));
    const int T = inkIn(cv::Rect(r.x, r.y, r.width, hh));
    const int B = inkIn(cv::Rect(r.x, r.y + hh, r.width, r.height - hh));

    // s contains r, so the lower limits are never above 0 and the upper ones never below it. The
    // zero shift is therefore always in range.
    int minDx = s.x - r.x;
    int maxDx = (s.x + s.width) - (r.x + r.width);
    int minDy = s.y - r.y;
    int maxDy = (s.y + s.height) - (r.y + r.height);
    // Ink mostly in the left half limits a move to the right, away from it, to 5 pixels. L = 40
    // and R = 15 meet the rule; L = 18 and R = 8 do not, as the difference must be over 10. The
    // next three cases mirror this for the other sides.
    if (L > 10 && L > 2 * R && L - R > 10 && maxDx > 5)
        maxDx = 5;
    if (R > 10 && R > 2 * L && R - L > 10 && minDx < -5)
        minDx = -5;
    if (T > 10 && T > 2 * B && T - B > 10 && maxDy > 5)
        maxDy = 5;
    if (B > 10 && B > 2 * T && B - T > 10 && minDy < -5)
        minDy = -5;

    // Window sums from the integral image, in crop coordinates.
    auto windowSum = [&](int dx, int dy) {
        const int x0 = r.x + dx - s.x;
        const int y0 = r.y + dy - s.y;
        const int x1 = x0 + r.width;
        const int y1 = y0 + r.height;
        // Four table reads give the sum of a window of any size, which keeps trying every offset
        // cheap.
        return static_cast<long long>(S.at<int>(y1, x1)) - S.at<int>(y0, x1) - S.at<int>(y1, x0) + S.at<int>(y0, x0);
    };
    long long best = windowSum(0, 0);
    cv::Point bestShift(0, 0);
    for (int dy = minDy; dy <= maxDy; ++dy) {
        for (int dx = minDx; dx <= maxDx; ++dx) {
            const long long sum = windowSum(dx, dy);
            const int dist = dx * dx + dy * dy;
            const int bestDist = bestShift.x * bestShift.x + bestShift.y * bestShift.y;
            // Equal sums go to the shorter move, so on an evenly grey area the box stays where it
            // is. At equal length too, the first one scanned remains, the upper before the lower
            // and then the left before the right.
            if (sum < best || (sum == best && dist < bestDist)) {
                best = sum;
                bestShift = cv::Point(dx, dy);
            }
        }
    }
    shift = bestShift;
    return true;
}

std::vector<int> OptionLocator::neighbours(const std::vector<cv::Point2f>& centres, size_t i, float radius,
                                           size_t maxCount)
{
    // An exact search: the result does not depend on a randomised index.
    const float limit = radius * radius;
    std::vector<std::pair<float, int>> found;
    for (size_t j = 0; j < centres.size(); ++j) {
        const float dx = centres[j].x - centres[i].x;
        const float dy = centres[j].y - centres[i].y;
        const float d = dx * dx + dy * dy;
        if (d <= limit)
            found.emplace_back(d, static_cast<int>(j));
    }
    // The option itself first, then by distance, ties by index.
    std::stable_sort(found.begin(), found.end(), [i](const auto& a, const auto& b) {
        // Another centre at the same point also has distance 0 and could come first by its index,
        // so the option needs a rule of its own.
        const bool aSelf = a.second == static_cast<int>(i);
        const bool bSelf = b.second == static_cast<int>(i);
        if (aSelf != bSelf)
            return aSelf;
        if (a.first != b.first)
            return a.first < b.first;
        return a.second < b.second;
    });
    std::vector<int> out;
    for (size_t k = 0; k < found.size() && k < maxCount; ++k)
        out.push_back(found[k].second);
    return out;
}

// The minimum cell size of 1 rules out a division by zero. Each centre is stored in exactly one
// cell, on which the count of seen centres in the search relies.
NeighbourGrid::NeighbourGrid(const std::vector<cv::Point2f>& centres, float cellSize)
    : centres_(centres)
    , cell_(std::max(cellSize, 1.0f))
{
    for (size_t j = 0; j < centres_.size(); ++j)
        cells_[key(cellIndex(centres_[j].x), cellIndex(centres_[j].y))].push_back(static_cast<int>(j));
}

// Rounds down rather than towards zero: with cells of 40, -5 belongs to cell -1, not to cell 0
// together with +5. The range test is negated because every comparison with a NaN is false.
int NeighbourGrid::cellIndex(float v) const
{
    // Centres of rectangles of int coordinates: the cell number fits an int;
    // a value that is not a number goes to cell 0.
    const double c = std::floor(static_cast<double>(v) / cell_);
    if (!(c >= -2147483647.0 && c <= 2147483647.0))
        return 0;
    return static_cast<int>(c);
}

unsigned long long NeighbourGrid::key(long long x, long long y)
{
    // Going through 32 unsigned bits keeps a negative y from spreading its sign over the half that
    // holds x. Pairs within the int range get distinct keys.
    return (static_cast<unsigned long long>(static_cast<std::uint32_t>(x)) << 32) |
           static_cast<std::uint32_t>(y);
}

// Searches square rings of cells around the option's cell and stops once no unvisited cell can
// change the answer. The option comes first in the result; an index out of range or a maxCount of
// 0 gives an empty list.
std::vector<int> NeighbourGrid::neighbours(size_t i, float radius, size_t maxCount) const
{
    std::vector<int> out;
    if (maxCount == 0 || i >= centres_.size())
        return out;
    const cv::Point2f p = centres_[i];
    const float limit = radius * radius;
    const long long cx = cellIndex(p.x), cy = cellIndex(p.y);
    const size_t others = maxCount - 1;
    std::vector<std::pair<float, int>> found; // other centres within the radius: (squared distance, index)
    size_t seen = 0;
    const auto visit = [&](long long x, long long y) {
        // Rings may step past the int range, where key would wrap round to the cell of a distant
        // place.
        if (x < INT_MIN || x > INT_MAX || y < INT_MIN || y > INT_MAX)
            return;
        const auto cell = cells_.find(key(x, y));
        if (cell == cells_.end())
            return;
        seen += cell->second.size();
        // Adds up over calls and has no influence on the result.
        examined_ += cell->second.size();
        for (int j : cell->second) {
            if (j == static_cast<int>(i))
                continue;
            // The same arithmetic as the plain scan, so that equal distances
            // stay equal.
            const float dx = centres_[static_cast<size_t>(j)].x - p.x;
            const float dy = centres_[static_cast<size_t>(j)].y - p.y;
            const float d = dx * dx + dy * dy;
            if (d <= limit)
                found.emplace_back(d, j);
        }
    };
    for (long long r = 0; seen < centres_.size(); ++r) {
        if (r == 0) {
            visit(cx, cy);
        } else {
            // The rows include the corners and the columns below leave them out, so each cell is
            // visited once: 8 cells for ring 1, 16 for ring 2.
            for (long long dx = -r; dx <= r; ++dx) {
                visit(cx + dx, cy - r);
                visit(cx + dx, cy + r);
            }
            for (long long dy = -r + 1; dy <= r - 1; ++dy) {
                visit(cx - r, cy + dy);
                visit(cx + r, cy + dy);
            }
        }
        // Every centre not yet seen lies at least this far away.
        const double reach = static_cast<double>(r) * cell_;
        // With a radius of 320 and cells of 40, ring 8 reaches 320 and the search goes on; ring 9
        // reaches 360 and ends it.
        if (reach > static_cast<double>(radius) + 1.0)
            break;
        if (others == 0)
            break;
        if (found.size() >= others) {
            // Puts the farthest neighbour still wanted at index others - 1, which is valid because
            // others is at least 1 here. If its squared distance is 3600, ring 2 with a reach of
            // 80 ends the search, since 3601 is below 6400.
            std::nth_element(found.begin(), found.begin() + static_cast<long>(others - 1), found.end());
            // With a margin for the rounding of the float distances.
            if (static_cast<double>(found[others - 1].first) + 1.0 < reach * reach)
                break;
        }
    }
    // Nearest first, equal distances by index, as the plain scan orders them.
    const size_t kept = std::min(others, found.size());
    std::partial_sort(found.begin(), found.begin() + static_cast<long>(kept), found.end());
    out.reserve(kept + 1);
    out.push_back(static_cast<int>(i));
    for (size_t k = 0; k < kept; ++k)
        out.push_back(found[k].second);
    return out;
}

// Runs one round: all shifts are measured first, then averaged, so no result depends on the order
// of the rectangles. Appends one rectangle per input to out in the same order and expects the
// caller to have emptied it.
void OptionLocator::ItemPositionIncrrocet0(const cv::Mat& grey, const cv::Mat& binary,
                                           const std::vector<cv::Rect>& rects, std::vector<cv::Rect>& out)
{
    std::vector<cv::Point2f> centres;
    std::vector<cv::Point> shifts;
    std::vector<int> shiftOf;
    centres.reserve(rects.size());
    for (const cv::Rect& r : rects) {
        centres.emplace_back(static_cast<float>(r.x) + 0.5f * static_cast<float>(r.width),
                             static_cast<float>(r.y) + 0.5f * static_cast<float>(r.height));
        cv::Point shift;
        if (measureShift(grey, binary, r, shift)) {
            shiftOf.push_back(static_cast<int>(shifts.size()));
            shifts.push_back(shift);
        } else {
            // Marks a rectangle without a measurement. It adds nothing to the averages but is
            // still moved by those of its neighbours.
            shiftOf.push_back(-1);
        }
    }

    const recognition::DebugImageWriter log(0, kModule, __LINE__, __PRETTY_FUNCTION__);
    if (log.admitted()) {
        log.write("ItemPositionIncrrocet_binary_x", [&] {
            // Shows each box at its own measured shift, before averaging.
            std::vector<cv::Rect> moved;
            for (size_t i = 0; i < rects.size(); ++i)
                moved.push_back(shiftOf[i] < 0 ? rects[i] : rects[i] + shifts[static_cast<size_t>(shiftOf[i])]);
            return drawRects(binary, moved);
        });
    }

    if (rects.empty())
        return;
    const NeighbourGrid grid(centres, kNeighbourCell);
    for (size_t i = 0; i < rects.size(); ++i) {
        long long sumX = 0;
        long long sumY = 0;
        int count = 0;
        // The list includes the option itself. If 20 neighbours measure 3 to the right and the
        // option 6 to the left, the mean is 54 / 21, about 2.57, and it moves 3 to the right.
        for (int j : grid.neighbours(i, kNeighbourRadius, kMaxNeighbours)) {
            const int k = shiftOf[static_cast<size_t>(j)];
            if (k < 0)
                continue;
            sumX += shifts[static_cast<size_t>(k)].x;
            sumY += shifts[static_cast<size_t>(k)].y;
            ++count;
        }
        if (count > 0)
            out.push_back(rects[i] + cv::Point(roundHalfEven(static_cast<double>(sumX) / count),
                                               roundHalfEven(static_cast<double>(sumY) / count)));
        else
            out.push_back(rects[i]);
    }
}

// Copies rects before clearing out, so both may be the same vector.
void OptionLocator::ItemPositionIncrrocet(const cv::Mat& grey, const cv::Mat& binary,
                                          const std::vector<cv::Rect>& rects, std::vector<cv::Rect>& out)
{
    std::vector<cv::Rect> input = rects;
    const recognition::DebugImageWriter first(0, kModule, __LINE__, __PRETTY_FUNCTION__);
    if (first.admitted())
        first.write("ItemPositionIncrrocet_gray0", [&] { return drawRects(grey, input); });

    out.clear();
    for (int round = 1;; ++round) {
        ItemPositionIncrrocet0(grey, binary, input, out);
        const recognition::DebugImageWriter greyLog(0, kModule, __LINE__, __PRETTY_FUNCTION__);
        if (greyLog.admitted()) {
            greyLog.write("ItemPositionIncrrocet_gray" + std::to_string(round), [&] { return drawRects(grey, out); });
            const recognition::DebugImageWriter binaryLog(0, kModule, __LINE__, __PRETTY_FUNCTION__);
            binaryLog.write("ItemPositionIncrrocet_binary" + std::to_string(round),
                            [&] { return drawRects(binary, out); });
        }
        // The fifth result stands even if boxes are still moving.
        if (round >= 5 || input.empty())
            return;
        bool settled = true;
        // One box that moved more than 2 pixels on either axis calls for another round for all.
        // Smaller last moves are still kept in out.
        for (size_t i = 0; i < input.size(); ++i)
            if (std::abs(input[i].x - out[i].x) > 2 || std::abs(input[i].y - out[i].y) > 2)
                settled = false;
        if (settled)
            return;
        // The next round measures from the new positions, so a box can travel further than one
        // search margin. Clearing out is needed because the round appends, and old entries would
        // break the match by index.
        input = out;
        out.clear();
    }
}

} // namespace marlet
