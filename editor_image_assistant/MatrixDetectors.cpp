// Option grids inside a framed rectangle: the matrix of an objective block,
// exam-number grid or absence box, and the single row of optional-question
// boxes.

#include "AssitImgData.h"
#include "DetectorSupport.h"
#include "OptionGridSearch.h"
#include "Trevance.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

constexpr int kMatrixContextMargin = 22;

// The line-free binary image of the framed rectangle, as a view into its
// context window (kept alive by `window`), and the page's size limits.
struct Prepared
{
    cv::Mat window;
    cv::Mat b;
    trevance::SizeLimits limits;
};

Prepared prepare(const cv::Mat& image, int x, int y, int width, int height, double thresholdConstant, bool optionRow)
{
    const cv::Rect bounds(0, 0, image.cols, image.rows);
    const cv::Rect framed = cv::Rect(x, y, width, height) & bounds;
    const cv::Rect wn =
        cv::Rect(x - kMatrixContextMargin, y - kMatrixContextMargin, width + 2 * kMatrixContextMargin, height + 2 * kMatrixContextMargin) &
        bounds;
    const cv::Rect s(framed.x - wn.x, framed.y - wn.y, width, height);

    // The threshold isolates the window crop (edges repeated outwards); the
    // 22-pixel context keeps that away from the framed rectangle. The line
    // removal that follows works on a view, so it does read the context.
    Prepared p;
    cv::adaptiveThreshold(trevance::greyWindow(image, wn), p.window, 255, cv::ADAPTIVE_THRESH_MEAN_C,
                          cv::THRESH_BINARY_INV, 45, thresholdConstant);
    p.b = p.window(s);
    const int dpi = trevance::nearestPageFormatDpi(trevance::pageFormats(), image.cols, image.rows);
    p.limits = optionRow ? trevance::optionRowLimits(dpi) : trevance::matrixLimits(dpi);
    trevance::removeRuledLines(p.b, p.limits);
    return p;
}

// Measured edges of one nominal box [top0, bot0] x [left0, right0] within the
// search band [topS, botS] x [leftS, rightS]: each edge is the first line at
// which the running count of ink pixels reaches 3. Reads stay inside b.
struct MeasuredBox
{
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

MeasuredBox measureBox(const cv::Mat& b, int top0, int bot0, int left0, int right0, int topS, int botS, int leftS,
                       int rightS)
{
    const int lastRow = b.rows - 1;
    const int lastCol = b.cols - 1;
    auto ink = [&b](int r, int c) { return b.ptr<unsigned char>(r)[c] != 0; };
    const int c0 = std::max(left0, 0);
    const int c1 = std::min(right0, lastCol);
    const int r0 = std::max(top0, 0);
    const int r1 = std::min(bot0, lastRow);

    MeasuredBox m;
    int count = 0;
    m.top = topS > bot0 ? topS : bot0 + 1;
    for (int r = std::max(topS, 0); r <= std::min(bot0, lastRow) && count < 3; ++r)
        for (int c = c0; c <= c1 && count < 3; ++c)
            if (ink(r, c) && ++count == 3)
                m.top = r;

    count = 0;
    m.bottom = botS < top0 ? botS : top0 - 1;
    for (int r = std::min(botS, lastRow); r >= std::max(top0, 0) && count < 3; --r)
        for (int c = c0; c <= c1 && count < 3; ++c)
            if (ink(r, c) && ++count == 3)
                m.bottom = r;

    count = 0;
    m.left = right0 + 1;
    for (int c = std::max(leftS, 0); c <= std::min(right0, lastCol) && count < 3; ++c)
        for (int r = r0; r <= r1 && count < 3; ++r)
            if (ink(r, c) && ++count == 3)
                m.left = c;

    count = 0;
    m.right = left0 - 1;
    for (int c = std::min(rightS, lastCol); c >= std::max(left0, 0) && count < 3; --c)
        for (int r = r0; r <= r1 && count < 3; ++r)
            if (ink(r, c) && ++count == 3)
                m.right = c;
    return m;
}

// Nominal box of row r, column c: its first pixel rounded from the grid
// position (single precision) and its last pixel size - 1 further on.
void nominalBox(const trevance::GridAxis& rowsAxis, const trevance::GridAxis& colsAxis, int r, int c, int& top0,
                int& bot0, int& left0, int& right0)
{
    const float fy = static_cast<float>(r) * (rowsAxis.size + rowsAxis.gap) + static_cast<float>(rowsAxis.start);
    const float fx = static_cast<float>(c) * (colsAxis.size + colsAxis.gap) + static_cast<float>(colsAxis.start);
    top0 = static_cast<int>(static_cast<double>(fy) + 0.5);
    bot0 = static_cast<int>(static_cast<double>(fy + rowsAxis.size) + 0.5 - 1.0);
    left0 = static_cast<int>(static_cast<double>(fx) + 0.5);
    right0 = static_cast<int>(static_cast<double>(fx + colsAxis.size) + 0.5 - 1.0);
}

bool within(float v, int lo, int hi)
{
    return v >= static_cast<float>(lo) && v <= static_cast<float>(hi);
}

// Sums of the measured widths and heights of every box of the grid. The
// matrix detector widens each search band by 3 pixels, keeps the nominal box
// within b and counts an inkless box as 0 x 0; the optional-row detector
// searches the nominal box only and adds what it measures, negative or not.
struct MeasuredSums
{
    long long width = 0;
    long long height = 0;
};

MeasuredSums measureGrid(const cv::Mat& b, const trevance::GridAxis& rowsAxis, const trevance::GridAxis& colsAxis,
                         bool withMargin)
{
    MeasuredSums sums;
    const int margin = withMargin ? 3 : 0;
    for (int r = 0; r < rowsAxis.count; ++r) {
        for (int c = 0; c < colsAxis.count; ++c) {
            int top0 = 0, bot0 = 0, left0 = 0, right0 = 0;
            nominalBox(rowsAxis, colsAxis, r, c, top0, bot0, left0, right0);
            if (withMargin) {
                bot0 = std::min(bot0, b.rows - 1);
                right0 = std::min(right0, b.cols - 1);
            }
            int topS = top0 - margin, botS = bot0 + margin, leftS = left0 - margin, rightS = right0 + margin;
            if (withMargin) {
                topS = std::max(topS, 0);
                botS = std::min(botS, b.rows - 1);
                leftS = std::max(leftS, 0);
                rightS = std::min(rightS, b.cols - 1);
            }
            const MeasuredBox m = measureBox(b, top0, bot0, left0, right0, topS, botS, leftS, rightS);
            const int w = m.right - m.left + 1;
            const int h = m.bottom - m.top + 1;
            sums.width += withMargin ? std::max(w, 0) : w;
            sums.height += withMargin ? std::max(h, 0) : h;
        }
    }
    return sums;
}

// The gap between neighbouring boxes that makes `count` boxes of `size` fill
// the axis's span (which counts one pixel more than the boxes cover); the
// axis's own gap below two boxes.
float spanGap(const trevance::GridAxis& a, float size)
{
    if (a.count < 2)
        return a.gap;
    return (static_cast<float>(a.end - a.start + 1) - static_cast<float>(a.count) * size) /
           static_cast<float>(a.count - 1);
}

IDF::MATRIX matrixOf(int x, int y, const trevance::GridAxis& rowsAxis, const trevance::GridAxis& colsAxis,
                     float optionWidth, float optionHeight)
{
    IDF::MATRIX m;
    m.x = x + colsAxis.start;
    m.y = y + rowsAxis.start;
    m.cols = colsAxis.count;
    m.option_width = optionWidth;
    m.col_gap = spanGap(colsAxis, optionWidth);
    m.rows = rowsAxis.count;
    m.option_height = optionHeight;
    m.row_gap = spanGap(rowsAxis, optionHeight);
    return m;
}

struct ColumnRun
{
    int start = 0;
    int length = 0;
    int value = 0;
};

// Joins ink run `keep` with its neighbour `drop` (drop = keep + 1), deleting
// the first free run that starts between them.
void joinRuns(std::vector<ColumnRun>& ink, std::vector<ColumnRun>& free, size_t keep)
{
    const ColumnRun& a = ink[keep];
    const ColumnRun& b = ink[keep + 1];
    for (auto it = free.begin(); it != free.end(); ++it) {
        if (it->start > a.start && it->start < b.start) {
            free.erase(it);
            break;
        }
    }
    ink[keep].length = b.start + b.length - a.start;
    ink.erase(ink.begin() + static_cast<std::ptrdiff_t>(keep) + 1);
}

// The one-row analysis of the optional-question boxes; false when the row
// is not acceptable.
bool analyseOptionRow(const cv::Mat& b, const trevance::SizeLimits& limits, trevance::GridAxis& rowsAxis,
                      trevance::GridAxis& colsAxis)
{
    // Trim to the rows and columns more than about 4 % inked.
    cv::Mat sums;
    cv::integral(b, sums, CV_32S);
    const int w = b.cols;
    const int h = b.rows;
    const long long rowLimit = (static_cast<long long>(w) * 510) / 50;
    const long long colLimit = (static_cast<long long>(h) * 510) / 50;
    auto rowSum = [&](int r) {
        return static_cast<long long>(sums.at<int>(r + 1, w)) - sums.at<int>(r, w) - sums.at<int>(r + 1, 0) +
               sums.at<int>(r, 0);
    };
    auto colSum = [&](int c) {
        return static_cast<long long>(sums.at<int>(h, c + 1)) - sums.at<int>(0, c + 1) - sums.at<int>(h, c) +
               sums.at<int>(0, c);
    };
    int top = 0;
    while (top < h - 1 && rowSum(top) <= rowLimit)
        ++top;
    int bottom = h - 1;
    while (bottom > top && rowSum(bottom) <= rowLimit)
        --bottom;
    int left = 0;
    while (left < w - 1 && colSum(left) <= colLimit)
        ++left;
    int right = w - 1;
    while (right > left && colSum(right) <= colLimit)
        --right;
    if (bottom - top + 1 < limits.minOptionHeight || right - left + 1 < limits.minOptionWidth)
        return false;
    const int spanWidth = right - left + 1;

    cv::Mat work = b.clone();
    std::vector<cv::Rect> boxes;
    for (const cv::Rect& r : trevance::settleFilledBoxes(work))
        if (static_cast<long long>(r.width) * r.height > 4)
            boxes.push_back(r);
    if (boxes.empty())
        return false;
    std::stable_sort(boxes.begin(), boxes.end(), [](const cv::Rect& p, const cv::Rect& q) { return p.x < q.x; });

    // Which pixel columns boxes cover, as runs of covered and free columns.
    std::vector<unsigned char> mask(static_cast<size_t>(w), 0);
    for (const cv::Rect& r : boxes)
        for (int c = std::max(r.x, 0); c < std::min(r.x + r.width, w); ++c)
            mask[static_cast<size_t>(c)] = 255;
    std::vector<ColumnRun> ink;
    std::vector<ColumnRun> free;
    for (int c = 0; c < w;) {
        int e = c;
        while (e < w && mask[static_cast<size_t>(e)] == mask[static_cast<size_t>(c)])
            ++e;
        const ColumnRun run{c, e - c, mask[static_cast<size_t>(c)]};
        (run.value != 0 ? ink : free).push_back(run);
        c = e;
    }
    if (ink.empty())
        return false;

    // A narrow first or last run (a printed number beside the boxes) joins
    // its neighbour.
    while (ink.size() >= 2 && ink.front().length < limits.minOptionWidth)
        joinRuns(ink, free, 0);
    while (ink.size() >= 2 && ink.back().length < limits.minOptionWidth)
        joinRuns(ink, free, ink.size() - 2);

    const int boxesLeft = boxes.front().x;
    const int boxesRight = boxes.back().x + boxes.back().width;
    std::vector<ColumnRun> inner;
    for (const ColumnRun& f : free)
        if (f.start >= boxesLeft && f.start < boxesRight)
            inner.push_back(f);
    const ColumnRun* widest = nullptr;
    for (const ColumnRun& g : inner)
        if (!widest || g.length > widest->length)
            widest = &g;

    int minY = boxes.front().y, maxBottom = boxes.front().y + boxes.front().height;
    int minX = boxes.front().x, maxRight = boxes.front().x + boxes.front().width;
    for (const cv::Rect& r : boxes) {
        minY = std::min(minY, r.y);
        maxBottom = std::max(maxBottom, r.y + r.height);
        minX = std::min(minX, r.x);
        maxRight = std::max(maxRight, r.x + r.width);
    }

    trevance::GridAxis rowsOut;
    trevance::GridAxis colsOut;
    if (widest && widest->length >= limits.minColGap) {
        const int separating = std::max(widest->length - 6, limits.minColGap);
        std::vector<ColumnRun> gaps;
        for (const ColumnRun& g : inner)
            if (g.length >= separating)
                gaps.push_back(g);
        const int firstWidth = gaps.front().start - ink.front().start;
        const int n = static_cast<int>(gaps.size());
        const int columns = n + 1;
        const int gap = (spanWidth - columns * firstWidth) / n;
        if (firstWidth < limits.minOptionWidth || firstWidth > limits.maxOptionWidth ||
            !within(static_cast<float>(gap), limits.minColGap, limits.maxColGap))
            return false;
        rowsOut = {1, minY, maxBottom, static_cast<float>(maxBottom - minY + 1), 0.0f};
        colsOut = {columns, ink.front().start, ink.back().start + ink.back().length - 1,
                   static_cast<float>(firstWidth), static_cast<float>(gap)};
    } else {
        rowsOut = {1, minY, maxBottom, static_cast<float>(maxBottom - minY + 1), 0.0f};
        colsOut = {1, minX, maxRight, static_cast<float>(maxRight - minX + 1), 0.0f};
    }
    rowsAxis = rowsOut;
    colsAxis = colsOut;
    return true;
}

} // namespace

bool detectMatrix(AssitImg* img, int x, int y, int width, int height, IDF::MATRIX& out)
{
    try {
        if (img == nullptr || !trevance::imageAndRectUsable(img->image, x, y, width, height))
            return false;
        Prepared p = prepare(img->image, x, y, width, height, 15, false);
        const cv::Mat& b = p.b;
        const trevance::SizeLimits& l = p.limits;

        trevance::GridAxis rowsAxis;
        trevance::GridAxis colsAxis;
        if (!trevance::searchOptionGrid(b, l, rowsAxis, colsAxis))
            return false;

        // Each box measured; the sizes are the rounded means.
        const MeasuredSums sums = measureGrid(b, rowsAxis, colsAxis, true);
        const float cells = static_cast<float>(rowsAxis.count * colsAxis.count);
        const float optionWidth =
            static_cast<float>(static_cast<int>(static_cast<double>(static_cast<float>(sums.width) / cells) + 0.5));
        const float optionHeight =
            static_cast<float>(static_cast<int>(static_cast<double>(static_cast<float>(sums.height) / cells) + 0.5));
        const IDF::MATRIX m = matrixOf(x, y, rowsAxis, colsAxis, optionWidth, optionHeight);
        out = m;

        bool plausible = within(optionWidth, l.minOptionWidth, l.maxOptionWidth) &&
                         within(optionHeight, l.minOptionHeight, l.maxOptionHeight);
        if (m.cols > 1)
            plausible = plausible && within(m.col_gap, l.minColGap, l.maxColGap);
        if (m.rows > 1)
            plausible = plausible && within(m.row_gap, l.minRowGap, l.maxRowGap);
        return plausible;
    } catch (...) {
        return false;
    }
}

bool detectXuanzuotiMatrix(AssitImg* img, int x, int y, int width, int height, IDF::MATRIX& out)
{
    try {
        if (img == nullptr || !trevance::imageAndRectUsable(img->image, x, y, width, height))
            return false;
        Prepared p = prepare(img->image, x, y, width, height, 25, true);
        const cv::Mat& b = p.b;

        trevance::GridAxis rowsAxis;
        trevance::GridAxis colsAxis;
        if (!analyseOptionRow(b, p.limits, rowsAxis, colsAxis))
            return false;

        // Boxes measured within their nominal extent; the sizes are the
        // plain means, an inkless box counting with negative sizes.
        const MeasuredSums sums = measureGrid(b, rowsAxis, colsAxis, false);
        const float cells = static_cast<float>(rowsAxis.count * colsAxis.count);
        out = matrixOf(x, y, rowsAxis, colsAxis, static_cast<float>(sums.width) / cells,
                       static_cast<float>(sums.height) / cells);
        return true;
    } catch (...) {
        return false;
    }
}
