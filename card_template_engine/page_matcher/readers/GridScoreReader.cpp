/*
 * Reads the score struck through a row of printed cells, working on a small window copied around
 * each grid. The reader has the line crossings detected in that window and hands them to
 * locateGridPoints; the resulting points tell cellInk where to blank and count, and pickScore
 * turns the counts into a sum. These steps share one numbering of the grid points and the window's
 * coordinates, and the extent is moved back to page coordinates just before the result is written.
 * A grid with nothing to read gets a result without a score and the loop goes on, while one whose
 * points cannot be located ends the read.
 */
#include "page_matcher/readers/GridScoreReader.h"

#include "page_matcher/OperationTimer.h"
#include "page_matcher/matching/Affine2DEstimator.h"

#include "recognition/DebugImageLog.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace marlet {
namespace {

const char* const kGridScoreModule = "GridScoreReader";

// Under the default rounding mode ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
cv::Point roundedHalfEven(const cv::Point2f& p)
{
    return cv::Point(static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.y)));
}

// The rectangle spanned by two rounded corners.
cv::Rect spanned(const cv::Point2f& a, const cv::Point2f& b)
{
    // The corners may come in either order, so the size is never negative; two corners that round
    // to the same row or column give an empty rectangle.
    const cv::Point p = roundedHalfEven(a);
    const cv::Point q = roundedHalfEven(b);
    return cv::Rect(std::min(p.x, q.x), std::min(p.y, q.y), std::abs(q.x - p.x), std::abs(q.y - p.y));
}

// A grid that cannot be read at all (no cells, or off the page): its result
// carries its place and no score.
void appendUnread(const schema::SchemaScoreGrid& grid, const cv::Rect& corrected, const ParserContext* context,
                  result::PageResult& result)
{
    auto r = std::make_shared<result::SchemaGridScoreResult>();
    ReaderUtilBase::fillRegionGeometry(grid, corrected, context, *r);
    result.objResult.push_back(std::move(r));
}

} // namespace

namespace detail {

// The cap takes over at seven cells: those need 14 of their 16 points, six cells need 12 of 14 and
// two cells need 4 of 6.
int requiredInliers(int cells)
{
    // Fourteen agreeing crossings; a grid of six cells or fewer has at most
    // 2 * (cells + 1) grid points, so there all but two of them must agree.
    return std::min(14, 2 * cells);
}

bool locateGridPoints(const std::vector<LineCrossPoint>& crossings, const schema::SchemaScoreGrid& grid,
                      const cv::Rect& R, std::vector<cv::Point2f>& points)
{
    // There must be at least one cell, because the template spacing and the window spacing both
    // divide by n; read turns away empty grids first.
    const int n = static_cast<int>(grid.cells.size());
    const int count = 2 * (n + 1);
    const float margin = static_cast<float>(kGridWindowMargin);

    // Template grid points: two per vertical line.
    std::vector<cv::Point2f> templatePoints;
    for (int i = 0; i <= n; ++i) {
        const float x = grid.x + grid.width * static_cast<float>(i) / static_cast<float>(n);
        templatePoints.emplace_back(x, grid.y);
        templatePoints.emplace_back(x, grid.y + grid.height);
    }

    // Match crossings to grid points by their place in the window.
    const float u = static_cast<float>(R.width / n);
    const float H = static_cast<float>(R.height);
    std::vector<cv::Point2f> from, to;
    std::vector<int> index;
    for (const LineCrossPoint& c : crossings) {
        const float cx = static_cast<float>(c.point.x);
        const float cy = static_cast<float>(c.point.y);
        // k is the nearest vertical line, counted in whole-pixel cell widths. With R.width 100 and
        // 3 cells u is 33, so a crossing at cx 78 lies 68 from the first line and gets k = 2,
        // being 2 off; one at cx 90 is 14 off, more than a third of 33, and is dropped.
        const float k = std::roundf((cx - margin) / u);
        if (std::fabs((cx - margin) - k * u) > u / 3.0f)
            continue;
        const int line = static_cast<int>(k);
        int t;
        // The middle third of the height belongs to neither edge. With H = 60 and a margin of 10,
        // cy below 30 is taken as the top edge, cy between 50 and 90 as the bottom edge, and 40 is
        // skipped.
        if (std::fabs(cy - margin) < H / 3.0f)
            t = 2 * line;
        else if (std::fabs(cy - (H + margin)) < H / 3.0f)
            t = 2 * line + 1;
        else
            continue;
        // Crossings in the window's margin can round to line -1 or n + 1, whose numbers fall
        // outside the point list.
        if (t < 0 || t >= count)
            continue;
        // from, to and index grow together, so entry p of each, and later of the inlier mask,
        // describes the same crossing.
        from.push_back(templatePoints[static_cast<size_t>(t)]);
        to.emplace_back(cx, cy);
        index.push_back(t);
    }
    // An affine map has six unknowns, so it takes three point pairs to fix one.
    if (from.size() < 3)
        return false;

    // Keep the crossings that agree on one affine map.
    Affine2DEstimator estimator;
    cv::Mat model, mask;
    std::vector<int> base;
    const std::list<std::shared_ptr<ModelFilter>> filters = {
        std::make_shared<MaxPointPosFilter>(65.0, 1500, 1500), std::make_shared<DistortionV2Filter>(0.035)};
    const int inliers = estimator.estimateAffine2D(from, to, model, mask, base, 5000, filters, 4.0, 0.99999999);
    if (inliers < requiredInliers(n))
        return false;
    // Flattened to one row, the mask can be read by crossing number whether it came as a row or a
    // column.
    const cv::Mat flags = mask.reshape(1, 1);

    // A grid point is found when exactly one agreeing crossing names it.
    std::vector<int> named(static_cast<size_t>(count), 0);
    // When two agreeing crossings name the same point the later one overwrites the earlier, which
    // is why a count other than one is treated as not found and the point is filled in instead.
    points.assign(static_cast<size_t>(count), cv::Point2f(0, 0));
    for (size_t p = 0; p < index.size(); ++p) {
        if (flags.at<uchar>(0, static_cast<int>(p)) == 0)
            continue;
        ++named[static_cast<size_t>(index[p])];
        points[static_cast<size_t>(index[p])] = to[p];
    }
    std::vector<bool> found(static_cast<size_t>(count));
    for (int t = 0; t < count; ++t)
        found[static_cast<size_t>(t)] = named[static_cast<size_t>(t)] == 1;

    // Fill in the others on the straight line through the two nearest found
    // points of the same edge; filled-in points never serve as anchors.
    std::vector<cv::Point2f> filled = points;
    for (int t = 0; t < count; ++t) {
        if (found[static_cast<size_t>(t)])
            continue;
        std::vector<int> anchors;
        // Steps of two keep the search on one edge, since top points are even and bottom points
        // odd. For t = 4 it tries 2, 6, 0, 8 and so on; both anchors may lie on the same side, and
        // the search gives up once both directions have left the list.
        for (int d = 2; anchors.size() < 2; d += 2) {
            const int lower = t - d;
            const int higher = t + d;
            if (lower < 0 && higher >= count)
                break;
            if (lower >= 0 && found[static_cast<size_t>(lower)])
                anchors.push_back(lower);
            if (anchors.size() < 2 && higher < count && found[static_cast<size_t>(higher)])
                anchors.push_back(higher);
        }
        if (anchors.size() < 2)
            return false;
        const int a = anchors[0];
        const int b = anchors[1];
        const cv::Point2f Pa = points[static_cast<size_t>(a)];
        const cv::Point2f Pb = points[static_cast<size_t>(b)];
        // f is the position of t on the way from a to b, assuming evenly spaced lines. For t = 4,
        // anchors 2 and 6 give 0.5, the midpoint; anchors 2 and 0 give -1, one spacing beyond a.
        // The anchors always differ, so the divisor is not zero.
        const float f = static_cast<float>(a - t) / static_cast<float>(a - b);
        filled[static_cast<size_t>(t)] = Pa - (Pa - Pb) * f;
    }
    points = filled;
    return true;
}

std::vector<int> cellInk(const cv::Mat& binaryWindow, const std::vector<cv::Point2f>& P, size_t n, cv::Mat* lineMaskOut,
                         cv::Mat* ringOut)
{
    cv::Mat lineMask = cv::Mat::zeros(binaryWindow.size(), CV_8UC1);
    const cv::Scalar ink(255);
    // The left border is drawn here; each pass below adds a cell's top, bottom and right side, so
    // P must hold 2 * (n + 1) points.
    cv::line(lineMask, roundedHalfEven(P[0]), roundedHalfEven(P[1]), ink, 7, cv::LINE_8);
    for (size_t j = 0; j < n; ++j) {
        cv::line(lineMask, roundedHalfEven(P[2 * j]), roundedHalfEven(P[2 * j + 2]), ink, 7, cv::LINE_8);
        cv::line(lineMask, roundedHalfEven(P[2 * j + 1]), roundedHalfEven(P[2 * j + 3]), ink, 7, cv::LINE_8);
        cv::line(lineMask, roundedHalfEven(P[2 * j + 2]), roundedHalfEven(P[2 * j + 3]), ink, 7, cv::LINE_8);
    }
    const cv::Rect window(0, 0, binaryWindow.cols, binaryWindow.rows);
    for (size_t j = 0; j < n; ++j) {
        const cv::Rect cell = spanned(P[2 * j], P[2 * j + 3]);
        // The band kept along each side is a fifth of the cell but at least 6 pixels after
        // rounding, so that some of it remains beside the 7 pixel line. A width of 40 gives 8, a
        // width of 20 gives 6; a cell 12 wide or less has no middle left to blank.
        const int sx = static_cast<int>(std::roundf(std::max(0.2f * static_cast<float>(cell.width), 5.5f)));
        const int sy = static_cast<int>(std::roundf(std::max(0.2f * static_cast<float>(cell.height), 5.5f)));
        const cv::Rect middle =
            cv::Rect(cell.x + sx, cell.y + sy, cell.width - 2 * sx, cell.height - 2 * sy) & window;
        if (!middle.empty())
            lineMask(middle).setTo(ink);
    }

    cv::Mat ring = binaryWindow.clone();
    // Blanking works on a clone, so the caller's binary window stays as it was.
    ring.setTo(0, lineMask);

    std::vector<int> inkCounts;
    for (size_t j = 0; j < n; ++j) {
        const cv::Rect cell = spanned(P[2 * j], P[2 * j + 3]) & window;
        // Ink pixels are worth 255 each, so a sum of 2550 is 10 pixels, a count that pickScore
        // still ignores.
        inkCounts.push_back(cell.empty() ? 0 : static_cast<int>(cv::sum(ring(cell))[0] / 255.0));
    }
    if (lineMaskOut)
        *lineMaskOut = lineMask;
    if (ringOut)
        *ringOut = ring;
    return inkCounts;
}

// With groups 1, 1, 2, values 2, 5, 1 and ink 30, 80, 12, cells 1 and 2 are kept and the score is
// 6. If no cell passes, the score is 0.
float pickScore(const std::vector<int>& ink, const std::vector<schema::ScoreGridCell>& cells)
{
    std::map<int, size_t> kept; // group -> cell
    for (size_t j = 0; j < cells.size() && j < ink.size(); ++j) {
        if (ink[j] <= 10 || cells[j].group <= 0)
            continue;
        auto it = kept.find(cells[j].group);
        if (it == kept.end())
            kept.emplace(cells[j].group, j);
        else if (ink[j] > ink[it->second])
            it->second = j;
    }
    float score = 0.0f;
    for (const auto& [group, cell] : kept)
        score += cells[cell].value;
    return score;
}

} // namespace detail

std::string GridScoreReader::name() const
{
    return "划线给分读取";
}

bool GridScoreReader::read(const cv::Mat&, ParserContext* context, const schema::SchemaPage* page,
                           const analysis::PageMatchResult*, result::PageResult& result)
{
    const cv::Rect bounds(0, 0, context->correctedWidth, context->correctedHeight);
    for (const std::shared_ptr<schema::SchemaObject>& element : page->elements) {
        if (!element || element->type != schema::kTypeScoreGrid)
            continue;
        const auto* grid = dynamic_cast<const schema::SchemaScoreGrid*>(element.get());
        if (!grid)
            continue;
        const cv::Rect R = mapTemplateRect(templateRect(*grid), context->templateToCorrected);
        const int n = static_cast<int>(grid->cells.size());

        // A grid without cells, or narrower than one pixel per cell, has no
        // cell to read.
        if (n < 1 || R.width / n < 1 || R.height < 1) {
            OperationTimer::logText(std::string(name()) + ": " + grid->name + " 没有可读的格子");
            appendUnread(*grid, R, context, result);
            continue;
        }

        // The window around the grid; a part off the page reads as paper.
        const int m = detail::kGridWindowMargin;
        // W may reach past the page and have a negative origin, so the page part is placed by its
        // offset: with R.x = 4, W.x is -6 and the copied pixels start at column 6 of the window.
        const cv::Rect W(R.x - m, R.y - m, R.width + 2 * m, R.height + 2 * m);
        const cv::Rect onPage = W & bounds;
        if (onPage.empty()) {
            appendUnread(*grid, R, context, result);
            continue;
        }
        // Paper is 255 in the grey window but 0 in the binary one, where ink is the non-zero
        // value.
        cv::Mat greyWindow(W.size(), CV_8UC1, cv::Scalar(255));
        cv::Mat binaryWindow = cv::Mat::zeros(W.size(), CV_8UC1);
        const cv::Rect inWindow(onPage.x - W.x, onPage.y - W.y, onPage.width, onPage.height);
        context->grayProvider->get()(onPage).copyTo(greyWindow(inWindow));
        context->binaryProvider->get()(onPage).copyTo(binaryWindow(inWindow));

        std::vector<LineCrossPoint> crossings;
        // Without a detector the list stays empty, and locateGridPoints then fails for want of
        // crossings.
        if (std::unique_ptr<LineCrossPointDetector> detector = makeLineCrossPointDetector())
            detector->detect(greyWindow, binaryWindow, cv::Mat(), crossings);

        const recognition::DebugImageWriter crossLog(0, kGridScoreModule, __LINE__, __PRETTY_FUNCTION__);
        if (crossLog.admitted()) {
            crossLog.write("cross_list_img", [&] {
                cv::Mat canvas;
                cv::cvtColor(greyWindow, canvas, cv::COLOR_GRAY2BGR);
                const cv::Rect area(0, 0, canvas.cols, canvas.rows);
                // The contains test keeps at() from writing outside the canvas.
                for (const LineCrossPoint& c : crossings)
                    if (area.contains(c.point))
                        canvas.at<cv::Vec3b>(c.point) = cv::Vec3b(0, 0, 255);
                return canvas;
            });
        }

        std::vector<cv::Point2f> points;
        // Leaving here skips the page's remaining grids, but results already appended for earlier
        // ones stay in the list.
        if (!detail::locateGridPoints(crossings, *grid, R, points))
            return false;

        cv::Mat lineMask, ring;
        const std::vector<int> ink = detail::cellInk(binaryWindow, points, grid->cells.size(), &lineMask, &ring);
        const recognition::DebugImageWriter gridLog(0, kGridScoreModule, __LINE__, __PRETTY_FUNCTION__);
        if (gridLog.admitted()) {
            gridLog.write("img_grid", lineMask);
            const recognition::DebugImageWriter ringLog(0, kGridScoreModule, __LINE__, __PRETTY_FUNCTION__);
            ringLog.write("img_removed_grid", ring);
        }
        const float score = detail::pickScore(ink, grid->cells);

        const cv::Point2f& p0 = points[0];
        // Adding W's origin turns window coordinates into page coordinates. The extent runs from
        // the first top point to the last bottom point, and the extra 1 counts both end pixels:
        // from 12 to 111 is 100 wide. The height is taken from the left border alone.
        const cv::Rect extent(static_cast<int>(p0.x) + W.x, static_cast<int>(p0.y) + W.y,
                              static_cast<int>(points[static_cast<size_t>(2 * n + 1)].x - p0.x + 1.0f),
                              static_cast<int>(points[1].y - p0.y + 1.0f));
        auto r = std::make_shared<result::SchemaGridScoreResult>();
        fillRegionGeometry(*grid, extent, context, *r);
        // A located grid without a strike gets "0.000000", which sets it apart from an unread
        // grid, whose score is not set.
        r->score = std::to_string(score);
        result.objResult.push_back(std::move(r));
    }
    return true;
}

} // namespace marlet
