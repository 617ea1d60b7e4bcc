/*
 * Turns a scanned image into an ink image, estimates a page content rectangle from it, and lays
 * each surface layout, turned four ways, over the image with up to two affine placements. The
 * placements predict windows where marks may lie, and only ink inside their union is searched for
 * candidates. This work happens once, in init, which the constructor calls. The const lookups then
 * read the stored layouts, placements and candidates. matchExpectedMarks uses one placement to
 * pair expected marks with nearby candidates, returning point lists plus index pairs; one mark may
 * have several partners, so the pairing is left ambiguous for its caller.
 */
#include "PageCutter/LocatePointFinder.h"

#include "AFWrapper/PageThreshold.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace identify {

// Scaled by a placement, this is the half-width of a search window, so a whole window spans about
// 12 cm of the template.
const int LocatePointFinder::kWindowBase = int(kTemplateDpi / 2.54f * 6);

namespace {

// getPlacements returns a reference, so an unknown key needs an empty list that outlives the call.
const std::vector<CoarsePlacement> kNoPlacements;

// The union of many large, overlapping windows, written row by row into mask
// (8-bit, the image's size): each row gets its covered spans merged and filled once.
void unionMask(const std::vector<cv::Rect>& windows, cv::Mat& mask)
{
    // The caller may lend a buffer that still holds old pixels, and rows without a window are
    // skipped below.
    mask.setTo(0);
    std::vector<std::pair<int, int>> spans;
    for (int y = 0; y < mask.rows; ++y) {
        spans.clear();
        for (const cv::Rect& w : windows) {
            if (y >= w.y && y < w.y + w.height)
                spans.emplace_back(w.x, w.x + w.width);
        }
        if (spans.empty())
            continue;
        // Sorting by start lets one sweep merge the spans: (0,10), (5,20), (30,40) fill 0 to 19
        // and 30 to 39.
        std::sort(spans.begin(), spans.end());
        uchar* row = mask.ptr<uchar>(y);
        int start = spans[0].first, end = spans[0].second;
        // The index runs one past the last span so that the final merged run is also written.
        for (size_t i = 1; i <= spans.size(); ++i) {
            if (i < spans.size() && spans[i].first <= end) {
                end = std::max(end, spans[i].second);
                continue;
            }
            // Ends are exclusive and nothing is clipped here, so every window must already lie
            // inside the mask's columns.
            std::memset(row + start, 255, size_t(end - start));
            if (i < spans.size()) {
                start = spans[i].first;
                end = spans[i].second;
            }
        }
    }
}

// Candidates of an ink image held in work, with other a second buffer of the
// same size: closing then opening with a 5 x 5 square ping-pongs between the
// two, and the smoothed image ends in work. Large fresh buffers are dear
// (page faults), so the caller lends both.
std::vector<DetectedMark> candidatesInPlace(cv::Mat& work, cv::Mat& other, const MarkSizeRange& range)
{
    // Closing bridges gaps of up to 4 pixels inside a mark, and the opening after it removes
    // specks narrower than 5. The order matters: opening first could erase a broken mark before
    // its parts were joined.
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
    cv::dilate(work, other, element);
    cv::erode(other, work, element);
    cv::erode(work, other, element);
    cv::dilate(other, work, element);

    std::vector<std::vector<cv::Point>> contours;
    // RETR_LIST gives the borders of holes as well as outer borders, so the tests below must judge
    // both kinds.
    cv::findContours(work, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    std::vector<DetectedMark> marks;
    for (auto& contour : contours) {
        const cv::Rect box = cv::boundingRect(contour);
        const int w = box.width;
        const int h = box.height;
        if (w < range.minW || w > range.maxW || h < range.minH || h > range.maxH)
            continue;
        // Ink pixels are 255, so dividing the sum by 255 counts them. At least 75% of the box must
        // be ink: a 40 x 20 box needs 600 pixels.
        const int filled = int(cv::sum(work(box))[0] / 255);
        if (0.75 * w * h > filled)
            continue;
        std::vector<cv::Point> polygon;
        // With a tolerance of 5 pixels, shapes that reduce to a triangle or less are dropped.
        cv::approxPolyDP(contour, polygon, 5.0, true);
        if (polygon.size() < 4)
            continue;
        // contourArea measures through pixel centres, so even a perfect 40 x 20 block has 39 * 19
        // = 741, not 800. The allowance of 3.5 * (w + h) lowers the limit to 590, which also
        // leaves room for ragged edges.
        if (w * h - 3.5 * (w + h) > cv::contourArea(contour))
            continue;
        DetectedMark mark;
        mark.center = cv::Point2f(box.x + w * 0.5f, box.y + h * 0.5f);
        mark.width = w;
        mark.height = h;
        // Moving avoids copying a long point list; the contour is not used again after this.
        mark.contour = std::move(contour);
        marks.push_back(std::move(mark));
    }
    return marks;
}

// Needs low <= high; otherwise low is returned.
int clampTo(int v, int low, int high)
{
    return std::max(low, std::min(v, high));
}

// Reads the matrix as doubles, the type cv::getAffineTransform returns; a float matrix would be
// misread.
cv::Point2f affineAt(const cv::Mat& m, float x, float y)
{
    const double* a = m.ptr<double>(0);
    const double* d = m.ptr<double>(1);
    return cv::Point2f(float(a[0] * x + a[1] * y + a[2]), float(d[0] * x + d[1] * y + d[2]));
}

}  // namespace

// Compares a measured size (a, b) with an expected size (c, d). The order of the tests decides
// which code is returned when several would fail.
int checkSizeCompatibility(int a, int b, int c, int d)
{
    if (a < 200 || b < 200)
        return 12;
    // Long side over short side ignores orientation: 1000 x 1414 gives 1.414 and 800 x 1100 gives
    // 1.375, which is close enough. Orientation is tested separately below.
    const double measured = double(std::max(a, b)) / double(std::min(a, b));
    const double expected = double(std::max(c, d)) / double(std::min(c, d));
    if (std::fabs(measured - expected) > 0.2)
        return 13;
    // An expected ratio within 0.15 of 1 says too little about orientation, so a 1100 x 1000
    // template accepts either one.
    if (std::fabs(1.0 - expected) > 0.15 && (a > b) != (c > d))
        return 1;
    return 0;
}

// Allows 25% either way, but no less than 4 and no more than 10 pixels. A scaled side of 10
// accepts 6 to 14, 30 accepts 23 to 38, and 100 accepts 90 to 110.
MarkSizeRange markSizeTolerance(const ExpectedMark& mark, float scaleX, float scaleY)
{
    const int sw = int(mark.width * scaleX + 0.5f);
    const int sh = int(mark.height * scaleY + 0.5f);
    MarkSizeRange r;
    r.minW = std::max(sw - 10, std::min(int(0.75f * sw + 0.5f), sw - 4));
    r.maxW = std::max(sw + 4, std::min(int(1.25f * sw + 0.5f), sw + 10));
    r.minH = std::max(sh - 10, std::min(int(0.75f * sh + 0.5f), sh - 4));
    r.maxH = std::max(sh + 4, std::min(int(1.25f * sh + 0.5f), sh + 10));
    return r;
}

// Each quarter turn swaps width and height, so the rectangle itself stays the same. Zero is
// outside the range: 100 x 50 at 0 degrees becomes 50 x 100 at -90.
cv::RotatedRect legacyMinAreaRect(const std::vector<cv::Point>& points)
{
    cv::RotatedRect r = cv::minAreaRect(points);
    while (r.angle >= 0) {
        r.angle -= 90;
        std::swap(r.size.width, r.size.height);
    }
    while (r.angle < -90) {
        r.angle += 90;
        std::swap(r.size.width, r.size.height);
    }
    return r;
}

// RotatedRect::points starts at a corner that moves with the angle. Near 0 the top-left corner is
// p[1], near -90 it is p[2], so the choice switches at -45. Callers rely on the order to match
// their source points.
void pageRectTriangle(const cv::RotatedRect& rect, cv::Point2f triangle[3])
{
    cv::Point2f p[4];
    rect.points(p);
    if (rect.angle < -45) {
        triangle[0] = p[2];
        triangle[1] = p[3];
        triangle[2] = p[0];
    } else {
        triangle[0] = p[1];
        triangle[1] = p[2];
        triangle[2] = p[3];
    }
}

// Cuts the image into bands about 100 pixels thick and scans each inwards from both ends until
// enough ink has been seen. The points where the scans stop are enclosed by a minimum-area
// rectangle.
cv::RotatedRect findPageRect(const cv::Mat& cleaned)
{
    const int rows = cleaned.rows;
    const int cols = cleaned.cols;
    std::vector<cv::Point> points;

    // Fewer than 100 rows give no bands, so the divisions by nh are never reached.
    const int nh = rows / 100;
    cv::Mat columnSums;
    for (int i = 0; i < nh; ++i) {
        // Multiplying before dividing spreads the remainder: 250 rows make two bands of 125, with
        // none left over.
        const int y0 = i * rows / nh;
        const int y1 = (i + 1) * rows / nh;
        // Column sums of the band in one row-wise pass (cache friendly).
        cv::reduce(cleaned.rowRange(y0, y1), columnSums, 0, cv::REDUCE_SUM, CV_32S);
        const int* sums = columnSums.ptr<int>();
        auto columnSum = [&](int x) { return long(sums[x]); };
        long total = 0;
        for (int x = 0; x < cols / 2; ++x) {
            total += columnSum(x);
            // 25500 is 100 ink pixels of 255, so a scan stops only after more than 100 of them and
            // small specks do not set the edge. A band with less ink in that half adds no point.
            if (total > 25500) {
                points.emplace_back(x, (y0 + y1) / 2);
                break;
            }
        }
        total = 0;
        for (int x = cols - 1; x > cols / 2; --x) {
            total += columnSum(x);
            if (total > 25500) {
                points.emplace_back(x, (y0 + y1) / 2);
                break;
            }
        }
    }
    const int nv = cols / 100;
    for (int i = 0; i < nv; ++i) {
        const int x0 = i * cols / nv;
        const int x1 = (i + 1) * cols / nv;
        // Rows are contiguous in memory, so these sums are taken directly, without a reduce pass.
        auto rowSum = [&](int y) {
            const uchar* row = cleaned.ptr<uchar>(y);
            long s = 0;
            for (int x = x0; x < x1; ++x)
                s += row[x];
            return s;
        };
        long total = 0;
        for (int y = 0; y < rows / 2; ++y) {
            total += rowSum(y);
            if (total > 25500) {
                points.emplace_back((x0 + x1) / 2, y);
                break;
            }
        }
        total = 0;
        for (int y = rows - 1; y > rows / 2; --y) {
            total += rowSum(y);
            if (total > 25500) {
                points.emplace_back((x0 + x1) / 2, y);
                break;
            }
        }
    }
    // These four points make the rectangle cover at least the middle third of the image, and give
    // minAreaRect valid input even when no band found ink.
    points.emplace_back(cols / 3, rows / 3);
    points.emplace_back(2 * cols / 3, rows / 3);
    points.emplace_back(cols / 3, 2 * rows / 3);
    points.emplace_back(2 * cols / 3, 2 * rows / 3);
    return legacyMinAreaRect(points);
}

std::vector<DetectedMark> findMarkCandidates(const cv::Mat& maskedInk, const MarkSizeRange& range)
{
    // The filtering overwrites its buffers, so a copy keeps the caller's image unchanged.
    cv::Mat work = maskedInk.clone();
    cv::Mat other(work.size(), work.type());
    return candidatesInPlace(work, other, range);
}

LocatePointFinder::LocatePointFinder(const cv::Mat& image_, const std::vector<SurfaceMarkLayout>* layouts_)
    : image(image_), layouts(layouts_)
{
    // The status is dropped here; calling init again returns it without repeating the work.
    init(image_, layouts_);
}

// Returns 0 when at least one candidate was found, else 1. Placements and turned layouts stay
// readable even after a 1.
int LocatePointFinder::init(const cv::Mat& image_, const std::vector<SurfaceMarkLayout>* layouts_)
{
    // Only the first call does any work; later calls ignore their arguments and repeat the stored
    // outcome.
    if (initialised)
        return indexBuilt ? 0 : 1;
    initialised = true;
    image = image_;
    layouts = layouts_;
    detectedMarks.clear();
    centres.clear();
    placements.clear();
    turnedLayouts.clear();
    indexBuilt = false;

    // A single-channel image is not copied, so grey shares its pixels with the caller. Channel
    // counts other than 1 and 3 leave grey empty.
    if (image.channels() == 1)
        grey = image;
    else if (image.channels() == 3)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    else
        grey.release();
    // The inverted threshold makes dark ink 255 on a 0 background, which the pixel sums and
    // contour search depend on.
    afw::adaptiveMeanThreshold(grey, 111, cv::THRESH_BINARY_INV, 35, inkImage);

    const int rows = inkImage.rows;
    const int cols = inkImage.cols;
    // Two padded buffers serve the page rectangle and then the candidates.
    cv::Mat padded, opened;
    // Views through this rectangle drop the 10-pixel border, so their coordinates are image
    // coordinates again.
    const cv::Rect inner(10, 10, cols, rows);
    {
        // The white border joins all ink that touches the image edge, so one flood fill from the
        // corner can clear it. The opening must come first: it cuts strokes thinner than 7 pixels
        // that could tie page content to the edge and have it erased too.
        cv::copyMakeBorder(inkImage, padded, 10, 10, 10, 10, cv::BORDER_CONSTANT, cv::Scalar(255));
        const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7));
        cv::erode(padded, opened, element);
        cv::dilate(opened, padded, element);
        cv::floodFill(padded, cv::Point(5, 5), cv::Scalar(0), nullptr, cv::Scalar(0), cv::Scalar(0), 4);
        pageRectangle = findPageRect(padded(inner));
    }
    cv::Point2f triangle[3];
    pageRectTriangle(pageRectangle, triangle);

    std::vector<cv::Rect> windows;  // union of these is the search mask
    // Starts inverted so that the first mark sets every limit. It grows to cover all expected
    // marks, and matchExpectedMarks later applies each mark's own narrower range.
    MarkSizeRange range{99999, 99999, 0, 0};
    int hypotheses = 0;
    int expectedPoints = 0;
    const int W = kWindowBase;

    // Opens windows for absent marks as well as present ones, so ink at those places can also
    // become a candidate.
    auto openWindows = [&](const SurfaceMarkLayout& G, const CoarsePlacement& p) {
        const int halfW = int(W * p.scaleX);
        const int halfH = int(W * p.scaleY);
        auto open = [&](const ExpectedMark& m) {
            const cv::Point2f c = affineAt(p.transform, m.x, m.y);
            const MarkSizeRange t = markSizeTolerance(m, float(p.scaleX), float(p.scaleY));
            // Clamping both ends means a window wholly outside the image shrinks to an edge strip
            // instead of vanishing: centre -500 with half-width 200 gives x0 = x1 = 0.
            const int x0 = clampTo(int(c.x - halfW), 0, cols - 1);
            const int x1 = clampTo(int(c.x + halfW), 0, cols - 1);
            const int y0 = clampTo(int(c.y - halfH), 0, rows - 1);
            const int y1 = clampTo(int(c.y + halfH), 0, rows - 1);
            if (x0 > x1 || y0 > y1)
                return;
            // Both ends are inclusive, hence the + 1.
            windows.emplace_back(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
            range.minW = std::min(range.minW, t.minW);
            range.minH = std::min(range.minH, t.minH);
            range.maxW = std::max(range.maxW, t.maxW);
            range.maxH = std::max(range.maxH, t.maxH);
        };
        for (const ExpectedMark& m : G.presentMarks)
            open(m);
        for (const ExpectedMark& m : G.absentMarks)
            open(m);
    };

    if (layouts && rows > 0 && cols > 0) {
        static const int directions[4] = {1, 2, 4, 8};
        for (int j = 0; j < int(layouts->size()); ++j) {
            for (int direction : directions) {
                // References to std::map elements survive later insertions, so G stays valid while
                // the other entries are added.
                const SurfaceMarkLayout& G = turnedLayouts[j][direction] =
                    rotateSurfaceMarkLayout((*layouts)[j], direction);
                const int marks = int(G.presentMarks.size() + G.absentMarks.size());
                bool firstMade = false;
                // The first placement assumes the image shows the whole template and maps corner
                // onto corner. When its sizes do not fit, the page rectangle placement below takes
                // index 0 instead of 1.
                if (checkSizeCompatibility(cols, rows, G.width, G.height) == 0) {
                    CoarsePlacement p;
                    const cv::Point2f from[3] = {{0, 0}, {float(G.width - 1), 0},
                                                 {float(G.width - 1), float(G.height - 1)}};
                    const cv::Point2f to[3] = {{0, 0}, {float(cols - 1), 0},
                                               {float(cols - 1), float(rows - 1)}};
                    p.transform = cv::getAffineTransform(from, to);
                    p.scaleX = float(cols) / float(G.width);
                    p.scaleY = float(rows) / float(G.height);
                    p.imageWidth = cols;
                    p.imageHeight = rows;
                    p.templateWidth = G.width;
                    p.templateHeight = G.height;
                    placements[j][direction].push_back(p);
                    openWindows(G, p);
                    ++hypotheses;
                    expectedPoints += marks;
                    firstMade = true;
                }
                // The second placement fits the bounding box of the present marks to the page
                // rectangle, which can work when the image does not match the whole template.
                if (!G.presentMarks.empty()) {
                    std::vector<cv::Point> centresOfMarks;
                    for (const ExpectedMark& m : G.presentMarks)
                        centresOfMarks.emplace_back(int(m.x), int(m.y));
                    const cv::Rect box = cv::boundingRect(centresOfMarks);
                    const int rw = int(pageRectangle.size.width);
                    const int rh = int(pageRectangle.size.height);
                    if (box.width > 0 && box.height > 0
                        && checkSizeCompatibility(rw, rh, box.width, box.height) == 0) {
                        CoarsePlacement p;
                        const cv::Point2f from[3] = {{float(box.x), float(box.y)},
                                                     {float(box.x + box.width), float(box.y)},
                                                     {float(box.x + box.width), float(box.y + box.height)}};
                        // The source corners run top-left, top-right, bottom-right, the same order
                        // as triangle; any other order would turn or mirror the placement.
                        p.transform = cv::getAffineTransform(from, triangle);
                        p.scaleX = pageRectangle.size.width / box.width;
                        p.scaleY = pageRectangle.size.height / box.height;
                        // The sizes that passed the check are stored because matchExpectedMarks
                        // repeats the same check on them.
                        p.imageWidth = rw;
                        p.imageHeight = rh;
                        p.templateWidth = box.width;
                        p.templateHeight = box.height;
                        placements[j][direction].push_back(p);
                        openWindows(G, p);
                        // A turned layout with both placements counts once, so its marks are not
                        // added twice.
                        if (!firstMade) {
                            ++hypotheses;
                            expectedPoints += marks;
                        }
                    }
                }
            }
        }
    }

    if (hypotheses >= 1 && expectedPoints >= 1) {
        // Both padded buffers are free once the page rectangle is known. One becomes the mask and
        // then scratch space, the other takes the masked ink; the mask is no longer needed when
        // candidatesInPlace overwrites it.
        cv::Mat searchMask = opened(inner);
        unionMask(windows, searchMask);
        cv::Mat masked = padded(inner);
        cv::bitwise_and(inkImage, searchMask, masked);
        cv::Mat other = opened(inner);
        detectedMarks = candidatesInPlace(masked, other, range);
        if (detectedMarks.empty())
            return 1;
        // centres runs parallel to detectedMarks, so an index from radiusSearch is valid in both.
        for (const DetectedMark& m : detectedMarks)
            centres.push_back(m.center);
        indexBuilt = true;
        return 0;
    }
    return 1;
}

// Null means that surface or direction was never laid out. The pointer refers into this object and
// must not outlive it.
const SurfaceMarkLayout* LocatePointFinder::getTurnedLayout(int surface, int direction) const
{
    const auto s = turnedLayouts.find(surface);
    if (s == turnedLayouts.end())
        return nullptr;
    const auto d = s->second.find(direction);
    return d == s->second.end() ? nullptr : &d->second;
}

// An unknown surface or direction gives an empty list, so callers can test k against its size
// without a separate check.
const std::vector<CoarsePlacement>& LocatePointFinder::getPlacements(int surface, int direction) const
{
    const auto s = placements.find(surface);
    if (s == placements.end())
        return kNoPlacements;
    const auto d = s->second.find(direction);
    return d == s->second.end() ? kNoPlacements : d->second;
}

std::vector<int> LocatePointFinder::radiusSearch(const cv::Point2f& at, double squaredRadius,
                                                 int maxResults) const
{
    // Exact search over the candidate centres, nearest first; the candidate
    // sets here are small, so a linear pass is as fast as an index.
    std::vector<std::pair<float, int>> hits;
    for (int i = 0; i < int(centres.size()); ++i) {
        const float dx = centres[i].x - at.x;
        const float dy = centres[i].y - at.y;
        const float d2 = dx * dx + dy * dy;
        if (d2 <= squaredRadius)
            hits.emplace_back(d2, i);
    }
    // A stable sort keeps candidates at equal distance in detection order, so results are
    // repeatable. It must precede the cut to maxResults, or near candidates could be lost.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (int(hits.size()) > maxResults)
        hits.resize(maxResults);
    std::vector<int> out;
    out.reserve(hits.size());
    for (const auto& h : hits)
        out.push_back(h.second);
    return out;
}

// Appends to the three output lists without clearing them. Each pair holds an index into
// templatePoints and one into imagePoints, so earlier contents stay valid.
int LocatePointFinder::matchExpectedMarks(int surface, int direction, int k, const std::vector<ExpectedMark>& marks,
                                          std::vector<cv::Point2f>& templatePoints,
                                          std::vector<cv::Point2f>& imagePoints,
                                          std::vector<std::pair<int, int>>& pairs) const
{
    const std::vector<CoarsePlacement>& list = getPlacements(surface, direction);
    // An index out of range returns 0 with the outputs untouched, the same code as success.
    if (k < 0 || k >= int(list.size()))
        return 0;
    const CoarsePlacement& P = list[k];
    // Maps a candidate to its place in imagePoints, so one shared by two marks is stored once: the
    // pairs become (0,0) and (1,0). The map lasts for one call, so a second call on the same lists
    // can add the candidate again.
    std::map<int, int> imageIndexOf;
    const int W = kWindowBase;
    for (const ExpectedMark& m : marks) {
        if (checkSizeCompatibility(P.imageWidth, P.imageHeight, P.templateWidth, P.templateHeight) != 0)
            return 1;
        const int e = int(templatePoints.size());
        // The template point is added before any search, so a mark without partners still takes an
        // index.
        templatePoints.emplace_back(m.x, m.y);
        const cv::Point2f c = affineAt(P.transform, m.x, m.y);
        const MarkSizeRange t = markSizeTolerance(m, float(P.scaleX), float(P.scaleY));
        if (!indexBuilt)
            continue;
        const int halfW = int(P.scaleX * W);
        const int halfH = int(W * P.scaleY);
        // The circle encloses the whole window: half sides of 300 and 400 give a radius of 500. It
        // also takes in points beyond the window's sides, which the box test below removes.
        const double squaredRadius = double(halfW) * halfW + double(halfH) * halfH;
        // The limit of 200 applies before the size and window tests, so candidates that fail them
        // still use up places.
        for (int idx : radiusSearch(c, squaredRadius, 200)) {
            const DetectedMark& cand = detectedMarks[idx];
            if (cand.width < t.minW || cand.width > t.maxW || cand.height < t.minH || cand.height > t.maxH)
                continue;
            if (cand.center.x < c.x - halfW || cand.center.x > c.x + halfW || cand.center.y < c.y - halfH
                || cand.center.y > c.y + halfH)
                continue;
            auto it = imageIndexOf.find(idx);
            if (it == imageIndexOf.end()) {
                it = imageIndexOf.emplace(idx, int(imagePoints.size())).first;
                imagePoints.push_back(cand.center);
            }
            pairs.emplace_back(e, it->second);
        }
    }
    return 0;
}

}  // namespace identify

