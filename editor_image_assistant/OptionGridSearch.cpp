#include "OptionGridSearch.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace trevance {
namespace {

constexpr int kMaxSeeds = 50;

bool meets(const cv::Rect& a, const cv::Rect& b)
{
    return !(a & b).empty();
}

std::vector<std::vector<cv::Point>> contoursOf(const cv::Mat& image)
{
    // Contour finding leaves its input alone in this OpenCV, but works on a
    // copy all the same so the search never depends on that.
    cv::Mat copy = image.clone();
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(copy, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    return contours;
}

// Cells of a band: a cell starts with the next unused box and takes in the
// following boxes that start at or before its far edge. `along` picks the
// axis (true: x and width).
std::vector<cv::Rect> bandCells(const std::vector<cv::Rect>& band, bool alongX)
{
    std::vector<cv::Rect> cells;
    size_t i = 0;
    while (i < band.size()) {
        cv::Rect cell = band[i];
        size_t next = i + 1;
        for (size_t k = i + 1; k < band.size(); ++k) {
            const bool joins = alongX ? band[k].x <= cell.x + cell.width : band[k].y <= cell.y + cell.height;
            if (!joins)
                break; // the band is sorted, so no later box can join either
            cell |= band[k];
            next = k + 1;
        }
        cells.push_back(cell);
        i = next;
    }
    return cells;
}

// First and last cell meeting the region; false when none does.
bool cellsMeeting(const std::vector<cv::Rect>& cells, const cv::Rect& region, int& first, int& last)
{
    first = -1;
    last = -1;
    for (size_t k = 0; k < cells.size(); ++k) {
        if (meets(cells[k], region)) {
            if (first < 0)
                first = static_cast<int>(k);
            last = static_cast<int>(k);
        }
    }
    return first >= 0;
}

// Walk outwards from the template cell along one band. Towards the start of
// the band a cell takes in earlier cells whose far edge reaches within one
// template length of its own far edge; towards the end a cell takes in later
// cells that start within one template length of its own start.
void walkBand(const std::vector<cv::Rect>& cells, int first, int last, bool alongX, int templateLength,
              std::vector<cv::Rect>& out)
{
    auto lo = [alongX](const cv::Rect& r) { return alongX ? r.x : r.y; };
    auto hi = [alongX](const cv::Rect& r) { return alongX ? r.x + r.width : r.y + r.height; };
    int k = first - 1;
    while (k >= 0) {
        cv::Rect c = cells[static_cast<size_t>(k)];
        int m = k - 1;
        while (m >= 0 && hi(cells[static_cast<size_t>(m)]) >= hi(c) - templateLength) {
            c |= cells[static_cast<size_t>(m)];
            --m;
        }
        out.push_back(c);
        k = m;
    }
    k = last + 1;
    const int n = static_cast<int>(cells.size());
    while (k < n) {
        cv::Rect c = cells[static_cast<size_t>(k)];
        int m = k + 1;
        while (m < n && lo(cells[static_cast<size_t>(m)]) <= lo(c) + templateLength) {
            c |= cells[static_cast<size_t>(m)];
            ++m;
        }
        out.push_back(c);
        k = m;
    }
}

// Tallest (widest) x 3 within shortest (narrowest) x 4, and none under 3/4
// of the template cell.
bool uniform(const std::vector<cv::Rect>& cells, bool widths, int templateLength)
{
    auto len = [widths](const cv::Rect& r) { return widths ? r.width : r.height; };
    const cv::Rect* largest = &cells.front();
    const cv::Rect* smallest = &cells.front();
    for (const cv::Rect& c : cells) {
        if (len(c) > len(*largest))
            largest = &c;
        if (len(c) < len(*smallest))
            smallest = &c;
    }
    if (static_cast<long long>(len(*largest)) * 3 > static_cast<long long>(len(*smallest)) * 4)
        return false;
    for (const cv::Rect& c : cells)
        if (static_cast<long long>(len(c)) * 4 < static_cast<long long>(templateLength) * 3)
            return false;
    return true;
}

void growSeed(const std::vector<cv::Rect>& boxes, const cv::Rect& seed, const SizeLimits& limits,
              std::vector<GridCandidate>& candidates)
{
    cv::Rect region = seed;
    cv::Rect previous;
    for (;;) {
        // Absorb every box that meets the region until nothing changes.
        for (;;) {
            const cv::Rect before = region;
            for (const cv::Rect& b : boxes)
                if (meets(region, b))
                    region |= b;
            if (region == before)
                break;
        }
        if (region.width >= limits.minOptionWidth && region.height >= limits.minOptionHeight) {
            if (region.width > limits.maxOptionWidth || region.height > limits.maxOptionHeight || region == previous)
                return;
            previous = region;
            GridCandidate candidate;
            if (assembleGrid(boxes, region, limits, candidate))
                candidates.push_back(candidate);
        }
        // Grow sideways by the nearest box beside the seed on the region's rows.
        const cv::Rect* nearest = nullptr;
        long long best = 0;
        for (const cv::Rect& b : boxes) {
            if (meets(region, b))
                continue;
            if (!(b.y <= region.y + region.height - 1 && region.y <= b.y + b.height - 1))
                continue;
            long long distance = static_cast<long long>(b.x) - (seed.x + seed.width) + 1;
            if (distance <= 0)
                distance = static_cast<long long>(seed.x) - (b.x + b.width) + 1;
            if (distance <= 0)
                continue;
            if (!nearest || distance < best) {
                nearest = &b;
                best = distance;
            }
        }
        if (!nearest)
            return;
        region |= *nearest;
    }
}

// The filled-box image holds only 0 and 255, so every squared difference
// between it and a template cut from it is a whole multiple of 255^2. The
// template match sums in single precision through a correlation and leaves
// rounding noise of a few units, which would decide between equally good
// grids; the sum is rounded back to the exact multiple.
double exactSquaredDifference(double matched)
{
    constexpr double unit = 255.0 * 255.0;
    return std::max(0.0, std::round(matched / unit)) * unit;
}

// Whether two candidates are scored from the same inputs: the same grid and
// template cells of the same size and pixels.
bool sameScoreInputs(const cv::Mat& filled, const GridCandidate& a, const GridCandidate& b)
{
    if (a.rows != b.rows || a.cols != b.cols || a.xStart != b.xStart || a.xEnd != b.xEnd || a.yStart != b.yStart ||
        a.yEnd != b.yEnd || a.cell.size() != b.cell.size())
        return false;
    if (a.cell == b.cell)
        return true;
    const cv::Mat pa = filled(a.cell);
    const cv::Mat pb = filled(b.cell);
    for (int r = 0; r < pa.rows; ++r)
        if (std::memcmp(pa.ptr(r), pb.ptr(r), static_cast<size_t>(pa.cols)) != 0)
            return false;
    return true;
}

// One axis of the winning grid: the gap spreads the span's free pixels over
// the spaces between boxes (the integer numerator divided in single
// precision).
GridAxis axisOf(int count, int start, int end, int size)
{
    GridAxis a;
    a.count = count;
    a.start = start;
    a.end = end;
    a.size = static_cast<float>(size);
    a.gap = count < 2 ? 0.0f : static_cast<float>((end - size * count) - start + 1) / static_cast<float>(count - 1);
    return a;
}

} // namespace

double scoreGridCandidate(const cv::Mat& filled, const GridCandidate& c)
{
    const cv::Rect& t = c.cell;
    const cv::Mat templ = filled(t).clone();
    const cv::Rect bounds(0, 0, filled.cols, filled.rows);
    // A placement of the template can differ from the window by at most this.
    const double worst = static_cast<double>(t.width) * t.height * 255.0 * 255.0;
    double sum = 0;
    cv::Mat result;
    for (int i = 0; i < c.rows; ++i) {
        for (int j = 0; j < c.cols; ++j) {
            const int dx = c.cols > 1 ? ((c.xEnd - c.xStart + 1 - t.width) * j) / (c.cols - 1) : t.width * j;
            const int dy = c.rows > 1 ? ((c.yEnd - c.yStart + 1 - t.height) * i) / (c.rows - 1) : t.height * i;
            const cv::Rect window = cv::Rect(c.xStart + dx - 3, c.yStart + dy - 3, t.width + 6, t.height + 6) & bounds;
            if (window.width < t.width || window.height < t.height) {
                // The window was cut by the image edge below the template's
                // size: nothing can match there.
                sum += worst;
                continue;
            }
            cv::matchTemplate(filled(window), templ, result, cv::TM_SQDIFF);
            double minValue = 0;
            cv::minMaxLoc(result, &minValue);
            sum += exactSquaredDifference(minValue);
        }
    }
    return sum / (static_cast<double>(c.rows) * c.cols);
}

std::vector<int> shuffledIndices(int n)
{
    std::vector<int> index(static_cast<size_t>(std::max(n, 0)));
    for (int k = 0; k < n; ++k)
        index[static_cast<size_t>(k)] = k;
    ShuffleRng rng;
    for (int k = 0; k < n; ++k) {
        // One draw per statement: the order of the two draws is part of the result.
        const int i = rng.uniform(n);
        const int j = rng.uniform(n);
        std::swap(index[static_cast<size_t>(i)], index[static_cast<size_t>(j)]);
    }
    return index;
}

std::vector<cv::Rect> settleFilledBoxes(cv::Mat& work)
{
    std::vector<std::vector<cv::Point>> contours = contoursOf(work);
    for (;;) {
        const size_t count = contours.size();
        for (const auto& c : contours)
            cv::rectangle(work, cv::boundingRect(c), cv::Scalar(255), cv::FILLED, cv::LINE_8);
        contours = contoursOf(work);
        if (contours.size() == count)
            break;
    }
    std::vector<cv::Rect> rects;
    rects.reserve(contours.size());
    for (const auto& c : contours)
        rects.push_back(cv::boundingRect(c));
    return rects;
}

std::vector<cv::Rect> extractOptionBoxes(const cv::Mat& binary, cv::Mat* filledOut)
{
    cv::Mat work = binary.clone();
    const std::vector<cv::Rect> settled = settleFilledBoxes(work);
    if (settled.empty())
        return {};
    cv::Mat filled = cv::Mat::zeros(binary.size(), CV_8UC1);
    for (const cv::Rect& r : settled)
        if (static_cast<long long>(r.width) * r.height > 4)
            cv::rectangle(filled, r, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    std::vector<cv::Rect> boxes;
    for (const auto& c : contoursOf(filled))
        boxes.push_back(cv::boundingRect(c));
    // Stable: equal areas keep contour order, so seeds and ties come out the
    // same with every standard library.
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
    if (filledOut)
        *filledOut = filled;
    return boxes;
}

bool assembleGrid(const std::vector<cv::Rect>& boxes, const cv::Rect& region, const SizeLimits& limits,
                  GridCandidate& candidate)
{
    std::vector<cv::Rect> rowBand;
    std::vector<cv::Rect> colBand;
    for (const cv::Rect& b : boxes) {
        if (b.y <= region.y + region.height && b.y + b.height >= region.y)
            rowBand.push_back(b);
        if (b.x <= region.x + region.width && b.x + b.width >= region.x)
            colBand.push_back(b);
    }
    std::stable_sort(rowBand.begin(), rowBand.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
    std::stable_sort(colBand.begin(), colBand.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.y < b.y; });
    const std::vector<cv::Rect> rowCells = bandCells(rowBand, true);
    const std::vector<cv::Rect> colCells = bandCells(colBand, false);

    int firstRow = 0, lastRow = 0, firstCol = 0, lastCol = 0;
    if (!cellsMeeting(rowCells, region, firstRow, lastRow) || !cellsMeeting(colCells, region, firstCol, lastCol))
        return false;

    cv::Rect t = rowCells[static_cast<size_t>(firstRow)];
    for (int k = firstRow + 1; k <= lastRow; ++k)
        t |= rowCells[static_cast<size_t>(k)];
    for (int k = firstCol + 1; k <= lastCol; ++k)
        t |= colCells[static_cast<size_t>(k)];

    std::vector<cv::Rect> columns{t};
    walkBand(rowCells, firstRow, lastRow, true, t.width, columns);
    std::vector<cv::Rect> rows{t};
    walkBand(colCells, firstCol, lastCol, false, t.height, rows);

    if (!uniform(rows, false, t.height) || !uniform(columns, true, t.width))
        return false;
    if (t.width < limits.minOptionWidth || t.width > limits.maxOptionWidth || t.height < limits.minOptionHeight ||
        t.height > limits.maxOptionHeight)
        return false;

    GridCandidate c;
    c.rows = static_cast<int>(rows.size());
    c.yStart = colCells.front().y;
    c.yEnd = colCells.back().y + colCells.back().height;
    c.cellHeight = t.height;
    if (static_cast<long long>(c.rows) * t.height > static_cast<long long>(c.yEnd) - c.yStart + 1)
        return false;
    c.cols = static_cast<int>(columns.size());
    c.xStart = rowCells.front().x;
    c.xEnd = rowCells.back().x + rowCells.back().width;
    c.cellWidth = t.width;
    if (static_cast<long long>(c.cols) * t.width > static_cast<long long>(c.xEnd) - c.xStart + 1)
        return false;
    c.cell = t;
    candidate = c;
    return true;
}

bool searchOptionGrid(const cv::Mat& binary, const SizeLimits& limits, GridAxis& rowsAxis, GridAxis& colsAxis)
{
    cv::Mat filled;
    const std::vector<cv::Rect> boxes = extractOptionBoxes(binary, &filled);
    if (boxes.empty())
        return false;

    const int n = static_cast<int>(boxes.size());
    const std::vector<int> order = shuffledIndices(n);
    std::vector<GridCandidate> candidates;
    for (int k = 0; k < std::min(n, kMaxSeeds); ++k)
        growSeed(boxes, boxes[static_cast<size_t>(order[static_cast<size_t>(k)])], limits, candidates);
    if (candidates.empty())
        return false;

    const GridCandidate* best = nullptr;
    double bestScore = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < candidates.size(); ++k) {
        GridCandidate& c = candidates[k];
        // Seeds of one grid mostly yield the same grid from equal cells: the
        // score depends only on the grid and the cell's pixels, so an equal
        // earlier candidate lends its score.
        const GridCandidate* same = nullptr;
        for (size_t e = 0; e < k && !same; ++e)
            if (sameScoreInputs(filled, candidates[e], c))
                same = &candidates[e];
        c.score = same ? same->score : scoreGridCandidate(filled, c);
        if (!best || c.score < bestScore) {
            best = &c;
            bestScore = c.score;
        }
    }

    const GridCandidate& g = *best;
    const GridAxis r = axisOf(g.rows, g.yStart, g.yEnd, g.cellHeight);
    const GridAxis c = axisOf(g.cols, g.xStart, g.xEnd, g.cellWidth);
    rowsAxis = r;
    colsAxis = c;
    return true;
}

} // namespace trevance
