/*
 * Finds the points of a binary image where a horizontal and a vertical line stroke meet. The
 * constructor builds the geometry around a centre pixel: a near ring, far arcs and a set of
 * slightly tilted line templates for four orientations. A detection pads the image, turns that
 * geometry into byte offsets for the padded row step, and passes inked pixels through two quick
 * ink tests before scoring their arms. Accepted candidates are thinned so that the best of a
 * neighbourhood remains. Offset tables and vote buffers are members reused from pixel to pixel, so
 * one detector object must not run two detections at once.
 */
#include "page_matcher/matching/NewLineCrossPointDetector.h"

#include "recognition/DebugImageLog.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace marlet {
namespace {

constexpr double kPi = 3.14159265358979323846;
const char* const kLineCrossSource = "NewLineCrossPointDetector";

// Positions along a ray, each counted once: on the stack for the usual radius
// (a candidate scores up to four orientations, so this runs per pixel).
class PositionMarks
{
public:
    // Marks positions 0 to count - 1, all unmarked at the start; mark() does not check its
    // argument. Callers pass the radius as count, and template positions are clamped below it.
    explicit PositionMarks(int count)
    {
        if (count <= kOnStack) {
            marks_ = onStack_.data();
            std::fill(marks_, marks_ + count, char(0));
        } else {
            onHeap_.assign(static_cast<std::size_t>(count), 0);
            marks_ = onHeap_.data();
        }
    }
    // True the first time a position is marked.
    bool mark(int position)
    {
        if (marks_[position])
            return false;
        marks_[position] = 1;
        return true;
    }

private:
    static constexpr int kOnStack = 64;
    std::array<char, kOnStack> onStack_;
    std::vector<char> onHeap_;
    // Points into this same object's onStack_ or onHeap_, so a copy would go on marking the
    // original's storage.
    char* marks_ = nullptr;
};

// A point (x, y) of the base ray (pointing right) turned into orientation o
// and moved to window coordinates (centre (r, r)).
cv::Point turned(int o, int x, int y, int r)
{
    // With r = 20, the base point (10, 2) becomes (18, 30) for down and (30, 22) for right. The
    // numbering 0 down, 1 up, 2 left, 3 right is shared by the ring, arc, template and result
    // arrays indexed by orientation.
    switch (o) {
    case 0: return {r - y, r + x}; // down
    case 1: return {r + y, r - x}; // up
    case 2: return {r - x, r - y}; // left
    default: return {r + x, r + y}; // right
    }
}

// The same turns as turned(), but relative to the centre and without rounding; the two have to
// stay in step.
std::pair<double, double> turnedReal(int o, double x, double y)
{
    switch (o) {
    case 0: return {-y, x};
    case 1: return {y, -x};
    case 2: return {-x, -y};
    default: return {x, y};
    }
}

// Indexed by orientation, so down carries bit 2 and up bit 1.
constexpr int kDirectionBit[4] = {2, 1, 4, 8};

// The pixels of a band of the given width along p0 -> p1, filled as a convex
// polygon with rows and span ends rounded to the nearest integer (ends
// included), clipped to clip.
std::vector<cv::Point> rasterizeBand(cv::Point2d p0, cv::Point2d p1, const cv::Rect& clip, double width)
{
    std::vector<cv::Point> pixels;
    const cv::Point2d d = p1 - p0;
    const double len = std::sqrt(d.x * d.x + d.y * d.y);
    // Without a length there is no direction to lay the band along.
    if (len <= 0)
        return pixels;
    // Half the width at a right angle to the ray. From (0, 0) to (20, 0) with width 6 the corners
    // lie at y = -3 and 3, and as both end rows count, seven rows are filled.
    const cv::Point2d n(-d.y / len * width / 2, d.x / len * width / 2);
    const cv::Point2d poly[4] = {p0 + n, p1 + n, p1 - n, p0 - n};
    double minY = poly[0].y, maxY = poly[0].y;
    for (const auto& p : poly) {
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const int rowFrom = std::max(static_cast<int>(std::lround(minY)), clip.y);
    const int rowTo = std::min(static_cast<int>(std::lround(maxY)), clip.y + clip.height - 1);
    for (int row = rowFrom; row <= rowTo; ++row) {
        // The polygon's extent along the line y = row (kept inside its own
        // vertical range so the rounded end rows still have a span).
        const double y = std::min(std::max(static_cast<double>(row), minY), maxY);
        double left = 1e300, right = -1e300;
        for (int i = 0; i < 4; ++i) {
            const cv::Point2d a = poly[i], b = poly[(i + 1) % 4];
            if ((y < std::min(a.y, b.y)) || (y > std::max(a.y, b.y)))
                continue;
            // A level edge lies wholly on this row, so both its ends count; treating it apart also
            // keeps the division below away from zero.
            if (a.y == b.y) {
                left = std::min({left, a.x, b.x});
                right = std::max({right, a.x, b.x});
            } else {
                const double x = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        if (left > right)
            continue;
        const int colFrom = std::max(static_cast<int>(std::lround(left)), clip.x);
        const int colTo = std::min(static_cast<int>(std::lround(right)), clip.x + clip.width - 1);
        for (int col = colFrom; col <= colTo; ++col)
            pixels.emplace_back(col, row);
    }
    return pixels;
}

// Division in C++ cuts towards zero, which would put -3 / 2 into cell -1. Here it gives -2, as
// needed for windows that reach past the left or top edge.
int floorDiv(int a, int b)
{
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Rounds up by rounding the negated value down: 5 over 2 goes through floorDiv(-5, 2) = -3 to 3.
int ceilDiv(int a, int b)
{
    return -floorDiv(-a, b);
}

} // namespace

// All three parts have to be built before the first detection. prepareOffsets remembers its tables
// by row step alone, so geometry changed after that would not reach them.
NewLineCrossPointDetector::NewLineCrossPointDetector()
{
    buildNearRing();
    buildFarArcs();
    initalize_detect_inline_points();
}

// Lists the pixels four steps from the centre that a line within the angle tolerance can cross, as
// a short row across each orientation.
void NewLineCrossPointDetector::buildNearRing()
{
    // Sideways reach at distance 4 plus half a pixel. A tolerance of 20 degrees would give 1.96,
    // and so the sideways steps 0, -1 and 1.
    const double t = 4.0 * std::tan(angleTolerance * kPi / 180.0) + 0.5;
    std::vector<int> lateral;
    for (int d = 0; d <= 3; ++d) {
        if (t > d)
            lateral.push_back(d);
        if (t > d + 1)
            lateral.push_back(-(d + 1));
    }
    for (auto& list : nearRing_)
        list.clear();
    for (int k : lateral) {
        nearRing_[0].emplace_back(radius + k, radius + 4);  // down
        nearRing_[1].emplace_back(radius - k, radius - 4);  // up
        nearRing_[2].emplace_back(radius - 4, radius + k);  // left
        nearRing_[3].emplace_back(radius + 4, radius - k);  // right
    }
}

// Collects the pixels next to the circle of the given radius, as far to both sides of the base ray
// as the tolerance reaches, and turns them into the four orientations. Index k means the same tilt
// in each arc, which farArcTest relies on.
void NewLineCrossPointDetector::buildFarArcs()
{
    const int r = radius;
    const int v = static_cast<int>(std::ceil(r * std::sin(angleTolerance * kPi / 180.0)));
    std::vector<cv::Point> base{{r, 0}};
    for (int i = 1; i <= v; ++i) {
        // Where the circle crosses row i; the pixels on both sides of the crossing are taken
        // unless one is almost a whole pixel away. For r = 20 and i = 1 the crossing is at 19.97,
        // so columns 20 and 19 both count. The tests against i keep the arc below 45 degrees.
        const double g = std::sqrt(static_cast<double>(r) * r - static_cast<double>(i) * i);
        const int c = static_cast<int>(std::ceil(g));
        if (i < c && c - g < 0.99) {
            base.emplace_back(c, i);
            base.emplace_back(c, -i);
        }
        const int f = static_cast<int>(std::floor(g));
        if (i < f && g - f < 0.99) {
            base.emplace_back(f, i);
            base.emplace_back(f, -i);
        }
        if (i > g)
            break;
    }
    // Sorted by slope, so neighbours in the list are neighbours on the arc and the ranges below
    // can be runs of indices.
    std::stable_sort(base.begin(), base.end(), [](const cv::Point& a, const cv::Point& b) {
        return static_cast<double>(a.y) / a.x < static_cast<double>(b.y) / b.x;
    });
    farBase_ = base;
    const int n = static_cast<int>(base.size());
    for (int o = 0; o < 4; ++o) {
        farArcs_[o].clear();
        for (const auto& p : base)
            farArcs_[o].push_back(turned(o, p.x, p.y, r));
    }
    // For each arc pixel, the run of indices around it that stay within 3 pixels of it, itself
    // included. This is how far the tilts of two crossing arms may differ in farArcTest.
    farRanges_.assign(n, {0, 0});
    for (int k = 0; k < n; ++k) {
        auto near = [&](int j) {
            const int dx = base[j].x - base[k].x, dy = base[j].y - base[k].y;
            return dx * dx + dy * dy <= 9;
        };
        int b = k, e = k;
        while (b - 1 >= 0 && near(b - 1))
            --b;
        while (e + 1 < n && near(e + 1))
            ++e;
        farRanges_[k] = {b, e};
    }
    // The arc indices become bits of a 64-bit word, so a longer arc could not be represented.
    CV_Assert(n <= 64); // 21 with the default parameters
    farRangeBits_.clear();
    for (const auto& [b, e] : farRanges_) {
        // A range from 2 to 4 becomes binary 11100, so farArcTest can check a whole range with one
        // AND.
        std::uint64_t bits = 0;
        for (int j = b; j <= e; ++j)
            bits |= std::uint64_t{1} << j;
        farRangeBits_.push_back(bits);
    }
    arcOrder_.clear();
    const int half = n / 2;
    arcOrder_.push_back(half);
    for (int j = 1; j <= half - 1; ++j) {
        arcOrder_.push_back(half + j);
        arcOrder_.push_back(half - j);
    }
    if (2 * half < n)
        arcOrder_.push_back(2 * half);
    arcOrder_.push_back(0);
}

// Builds the line templates, one per tilt, and the table that leads from a window pixel to the
// templates it supports. Each template splits its band into core pixels on the line and margin
// pixels beside it, stored for all four orientations in the same order.
void NewLineCrossPointDetector::initalize_detect_inline_points()
{
    const double r = radius;
    const double w = angleChord;
    // The angle whose chord on the circle is angleChord, so neighbouring rays end that far apart.
    // With radius 20 and a chord of 1 it is about 2.87 degrees, and a tolerance of 20 degrees
    // would take 7 steps to each side, 15 templates in all.
    const double step = std::asin(w * std::sqrt(r * r - w * w / 4.0) / (r * r));
    const int count = static_cast<int>(std::ceil((angleTolerance * kPi / 180.0) / step));
    const cv::Rect clip(-radius, -radius, 2 * radius + 1, 2 * radius + 1);

    lineTemplates_.clear();
    const recognition::DebugImageWriter log(0, kLineCrossSource, __LINE__,
                                            "void marlet::NewLineCrossPointDetector::initalize_detect_inline_points()");
    std::map<std::pair<int, int>, std::vector<int>> online;
    for (int i = -count; i <= count; ++i) {
        const double a = i * step;
        // Leaves out -45 degrees but keeps 45, so a diagonal belongs to one orientation and not to
        // two. Skipped tilts get no index, so indices stay without gaps.
        if (a > kPi / 4 || a <= -kPi / 4)
            continue;
        const int index = static_cast<int>(lineTemplates_.size());
        LineTemplate t;
        t.angle = a;
        const double ca = std::cos(a), sa = std::sin(a);
        const cv::Point2d end(r * ca, r * sa);
        for (int o = 0; o < 4; ++o)
            t.rayEnds[o] = turnedReal(o, end.x, end.y);
        const std::vector<cv::Point> band = rasterizeBand({0, 0}, end, clip, lineWidth + 4);
        log.write("online_points", [&] {
            cv::Mat image = cv::Mat::zeros(windowSize, windowSize, CV_8UC1);
            for (const cv::Point& p : band)
                if (p.x + radius >= 0 && p.x + radius < windowSize && p.y + radius >= 0 && p.y + radius < windowSize)
                    image.at<uchar>(p.y + radius, p.x + radius) = 255;
            return image;
        });
        for (const cv::Point& p : band) {
            // The distance along the ray, rounded and clamped to 0 to radius - 1, so pixels at the
            // two ends share the outermost positions. On the level ray, pixel (10, 1) has position
            // 10 and offset -1.
            int position = static_cast<int>(std::nearbyint(p.x * ca + p.y * sa));
            position = std::min(std::max(position, 0), radius - 1);
            const double offset = p.x * sa - p.y * ca;
            // The offset is the signed distance from the ray's axis. Ink near the axis speaks for
            // a line; ink in the rest of the band speaks for something thicker, which
            // marginIsClear looks for.
            if (std::fabs(offset) <= lineWidth / 2) {
                for (int o = 0; o < 4; ++o)
                    t.corePoints[o].push_back(turned(o, p.x, p.y, radius));
                t.corePositions.push_back(position);
                t.coreOffsets.push_back(offset);
                online[{p.x, p.y}].push_back(index);
            } else {
                for (int o = 0; o < 4; ++o)
                    t.marginPoints[o].push_back(turned(o, p.x, p.y, radius));
                t.marginPositions.push_back(position);
            }
        }
        lineTemplates_.push_back(std::move(t));
    }
    angleCount_ = static_cast<int>(lineTemplates_.size());

    // Joins the orientations: pixels near the centre lie on rays of several orientations and get
    // one entry with all their ids. An id holds orientation and angle, so with 15 angles id 33 is
    // orientation 2, angle 3.
    std::map<std::pair<int, int>, std::vector<int>> table;
    for (const auto& [xy, indices] : online)
        for (int o = 0; o < 4; ++o) {
            const cv::Point q = turned(o, xy.first, xy.second, radius);
            auto& ids = table[{q.x, q.y}];
            for (int index : indices)
                ids.push_back(o * angleCount_ + index);
        }
    inlinePointTable_.clear();
    for (auto& [xy, ids] : table)
        inlinePointTable_.emplace_back(cv::Point(xy.first, xy.second), std::move(ids));
    // One block of angleCount_ counters per orientation, in the order of the ids.
    votes_.assign(4 * angleCount_, 0);
}

// Turns the geometry into offsets from a window's top-left pixel, so that ink tests are single
// reads. With a row step of 1000, window pixel (20, 24) has offset 24020. The tables hold for one
// row step and are rebuilt when it changes; a repeated call with the same step returns at once.
void NewLineCrossPointDetector::prepareOffsets(int step)
{
    if (step == offsetStep_)
        return;
    offsetStep_ = step;
    auto offsetOf = [step](const cv::Point& p) { return p.y * step + p.x; };
    for (int o = 0; o < 4; ++o) {
        nearOffsets_[o].clear();
        for (const cv::Point& p : nearRing_[o])
            nearOffsets_[o].push_back(offsetOf(p));
        farOffsets_[o].clear();
        for (const cv::Point& p : farArcs_[o])
            farOffsets_[o].push_back(offsetOf(p));
    }
    tableOffsets_.clear();
    tableIds_.clear();
    tableIdStarts_.clear();
    for (auto& table : orientationTables_)
        table = OrientationTable();
    for (const auto& [p, ids] : inlinePointTable_) {
        tableOffsets_.push_back(offsetOf(p));
        tableIdStarts_.push_back(static_cast<int>(tableIds_.size()));
        tableIds_.insert(tableIds_.end(), ids.begin(), ids.end());
        for (int o = 0; o < 4; ++o) {
            std::vector<int> angles;
            for (int id : ids)
                if (id / angleCount_ == o)
                    angles.push_back(id % angleCount_);
            // Sorted so that neighbouring angles can be joined into runs. Angles 3, 4, 5 and 8 of
            // one pixel become [3, 6) and [8, 9), two entries with the same offset.
            std::sort(angles.begin(), angles.end());
            OrientationTable& table = orientationTables_[o];
            for (std::size_t k = 0; k < angles.size(); ++k) {
                if (k == 0 || angles[k] != table.endAngle.back()) {
                    table.offsets.push_back(offsetOf(p));
                    table.firstAngle.push_back(angles[k]);
                    table.endAngle.push_back(angles[k]);
                }
                table.endAngle.back() = angles[k] + 1;
            }
        }
    }
    // The closing entry: the ids of pixel i end where those of i + 1 start, and this makes it true
    // for the last pixel too.
    tableIdStarts_.push_back(static_cast<int>(tableIds_.size()));
    // One place more than there are angles, because a run that holds the last angle ends at
    // angleCount_.
    voteSteps_.assign(angleCount_ + 1, 0);
    for (int o = 0; o < 4; ++o) {
        // For each position along the ray, the core pixels of all angles together, each offset
        // once. canBeArm uses this union as an upper limit on what a single angle can cover.
        coreByPosition_[o].assign(radius, {});
        coreOffsets_[o].assign(angleCount_, {});
        marginOffsets_[o].assign(angleCount_, {});
        for (int u = 0; u < angleCount_; ++u) {
            const LineTemplate& t = lineTemplates_[u];
            for (std::size_t k = 0; k < t.corePoints[o].size(); ++k) {
                const int off = offsetOf(t.corePoints[o][k]);
                // Kept in the order of corePoints, so that index k also fits the template's
                // corePositions and coreOffsets.
                coreOffsets_[o][u].push_back(off);
                auto& list = coreByPosition_[o][t.corePositions[k]];
                if (std::find(list.begin(), list.end(), off) == list.end())
                    list.push_back(off);
            }
            for (const cv::Point& p : t.marginPoints[o])
                marginOffsets_[o][u].push_back(offsetOf(p));
        }
    }
}

// A cheap test that can rule an arm out but not confirm it: a position counts as covered when a
// core pixel of whichever angle is inked there, so no single angle covers more.
bool NewLineCrossPointDetector::canBeArm(const uchar* topLeft, int o) const
{
    // With radius 20 and a minimum length of 15, five positions may be empty. The sixth miss
    // leaves at most 14, so the walk can stop there.
    const int allowedMisses = radius - minLineLength;
    int covered = 0, misses = 0;
    for (const auto& offsets : coreByPosition_[o]) {
        bool inked = false;
        for (int off : offsets)
            if (topLeft[off] != 0) {
                inked = true;
                break;
            }
        if (inked) {
            if (++covered >= minLineLength)
                return true;
        } else if (++misses > allowedMisses) {
            return false;
        }
    }
    return covered >= minLineLength;
}

// Wants ink four pixels away on the vertical axis, up or down, and on the horizontal axis, left or
// right. Corners and T shapes pass as well as full crosses.
bool NewLineCrossPointDetector::nearRingTest(const uchar* topLeft, int) const
{
    auto inked = [&](const std::vector<int>& offsets) {
        for (int off : offsets)
            if (topLeft[off] != 0)
                return true;
        return false;
    };
    return (inked(nearOffsets_[0]) || inked(nearOffsets_[1])) && (inked(nearOffsets_[2]) || inked(nearOffsets_[3]));
}

bool NewLineCrossPointDetector::farArcTest(const uchar* topLeft, int) const
{
    // Inked arc indices as bit sets: the test passes when some inked index k
    // has vertical and horizontal ink within its range (the order of the
    // indices decides nothing). Vertical ink is gathered first: most
    // candidates on a horizontal line have none.
    auto at = [&](int o, int k) { return topLeft[farOffsets_[o][k]] != 0; };
    const int n = static_cast<int>(farRangeBits_.size());
    std::uint64_t vertical = 0, horizontal = 0;
    // Bit k is set when the downward or the upward arc is inked at index k.
    for (int k = 0; k < n; ++k)
        if (at(0, k) || at(1, k))
            vertical |= std::uint64_t{1} << k;
    if (vertical == 0)
        return false;
    for (int k = 0; k < n; ++k)
        if (at(2, k) || at(3, k))
            horizontal |= std::uint64_t{1} << k;
    std::uint64_t inked = vertical | horizontal;
    while (inked != 0) {
        // Takes the lowest set bit and then clears it, so binary 10100 yields 2 and then 4. The
        // loop condition keeps zero away from the builtin, whose result is undefined for it.
        const int k = __builtin_ctzll(inked);
        inked &= inked - 1;
        // Equal indices mean equal tilt, so both axes having ink within the range of k means that
        // the two strokes stand nearly at a right angle.
        if ((vertical & farRangeBits_[k]) != 0 && (horizontal & farRangeBits_[k]) != 0)
            return true;
    }
    return false;
}

// A line gives a high ratio at one tilt that soon falls off to both sides, while a blob stays high
// over many tilts. Each side has to fall below peakRatio times the peak within peakHalfWidth
// steps, or reach the end of the angles first.
bool NewLineCrossPointDetector::isSharpPeak(int u, const std::vector<float>& ratio) const
{
    const double threshold = ratio[u] * peakRatio;
    auto side = [&](int dir) {
        for (int s = 1; s <= peakHalfWidth; ++s) {
            const int i = u + dir * s;
            if (i < 0 || i >= angleCount_)
                return true; // ran into the end of the range first
            if (ratio[i] < threshold)
                return true;
        }
        return false;
    };
    return side(+1) && side(-1);
}

// Rejects strokes thicker than a line. Margin ink is counted once per position along the ray, and
// both limits have to hold: a covered length of 20 allows up to 11 inked positions by the 60
// percent rule, a length of 10 up to 4 by the rule of five.
bool NewLineCrossPointDetector::marginIsClear(int u, int o, int coveredLength, const uchar* topLeft) const
{
    PositionMarks marked(radius);
    int m = 0;
    const std::vector<int>& offsets = marginOffsets_[o][u];
    const std::vector<int>& positions = lineTemplates_[u].marginPositions;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        if (topLeft[offsets[i]] != 0 && marked.mark(positions[i]))
            ++m;
    return coveredLength * 0.6 > m && m < coveredLength - 5;
}

// Picks the best tilt of one orientation and measures the line there. votes has to point at this
// orientation's angleCount_ counters; ratio is an output too, read afterwards for the debug image.
NewLineCrossPointDetector::OrientationLine NewLineCrossPointDetector::scoreOrientation(const uchar* topLeft, int o,
                                                                                     const int* votes,
                                                                                     std::vector<float>& ratio) const
{
    ratio.assign(angleCount_, 0.0f);
    for (int i = 0; i < angleCount_; ++i) {
        const auto n = lineTemplates_[i].corePoints[o].size();
        // Divided by the core size, because tilted rays cover different numbers of pixels and raw
        // votes would favour the larger cores.
        ratio[i] = n > 0 ? static_cast<float>(votes[i]) / static_cast<float>(n) : 0.0f;
    }
    // The window around an angle: a size of 5 takes two neighbours on each side, a size of 4 two
    // before and one after.
    const int before = smoothWindow / 2, after = (smoothWindow - 1) / 2;
    int u = 0;
    float best = 0;
    for (int i = 0; i < angleCount_; ++i) {
        float s = 0;
        for (int j = std::max(0, i - before); j <= std::min(angleCount_ - 1, i + after); ++j)
            s += ratio[j];
        // A strict comparison, so of equally good angles the one with the lowest index stays. The
        // sums are not averaged, so angles at the ends of the range, with fewer neighbours, score
        // lower.
        if (i == 0 || s > best) {
            best = s;
            u = i;
        }
    }
    const LineTemplate& t = lineTemplates_[u];
    const std::vector<int>& offsets = coreOffsets_[o][u];
    PositionMarks marked(radius);
    int covered = 0, hits = 0;
    double sum = 0;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        if (topLeft[offsets[k]] == 0)
            continue;
        // Hits count pixels, covered counts positions along the ray, so a thick but short stroke
        // gains hits without gaining length.
        ++hits;
        sum += t.coreOffsets[k];
        if (marked.mark(t.corePositions[k]))
            ++covered;
    }
    const bool isLine = covered >= minLineLength && isSharpPeak(u, ratio) && marginIsClear(u, o, covered, topLeft);
    // The signed offsets cancel when the ink lies evenly around the axis: -1, 0 and 1 give 0,
    // while 0, 1 and 1 give 0.67. A smaller value means a better centred line.
    return {kDirectionBit[o], u, covered, hits, hits > 0 ? std::fabs(sum) / hits : 0.0, isLine};
}

// Decides from the four scored orientations whether the point is a crossing. It needs an arm on
// the vertical axis (0 or 1) and one on the horizontal axis (2 or 3). The summary fields of info
// are filled on success alone.
bool NewLineCrossPointDetector::acceptCross(CrossInfo& info, int maxAngleSteps, const cv::Point& point)
{
    if (!((info.lines[0].isLine || info.lines[1].isLine) && (info.lines[2].isLine || info.lines[3].isLine)))
        return false;
    // Angle indices measure the tilt from each orientation's own axis, so arms of one straight
    // crossing have nearly equal indices. One pair too far apart rejects the point.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            if (info.lines[a].isLine && info.lines[b].isLine
                && std::abs(info.lines[a].angleIndex - info.lines[b].angleIndex) > maxAngleSteps)
                return false;

    info.point = point;
    info.armCount = 0;
    info.hitCount = 0;
    info.armMask = 0;
    double weighted = 0;
    for (const auto& line : info.lines) {
        if (!line.isLine)
            continue;
        ++info.armCount;
        info.hitCount += line.hitCount;
        info.armMask |= line.directionBit;
        // Weighted by hits, so short arms count less: 30 hits at 0.5 and 10 hits at 0.1 give 0.4.
        weighted += line.hitCount * line.meanOffset;
    }
    info.meanOffset = info.hitCount > 0 ? weighted / info.hitCount : 0.0;
    return true;
}

// The full way of scoring: one pass over the window collects the votes of all orientations, and
// all four are scored even if an axis turns out to have no arm. It also writes the level-0 debug
// images.
bool NewLineCrossPointDetector::real_caculate_cross_info(const cv::Mat& window, const cv::Point& point,
                                                          CrossInfo& info)
{
    // A window cut from the padded image shares its row step, so during a detection this returns
    // at once.
    prepareOffsets(static_cast<int>(window.step[0]));
    std::fill(votes_.begin(), votes_.end(), 0);
    const uchar* topLeft = window.data;
    const int entries = static_cast<int>(tableOffsets_.size());
    for (int i = 0; i < entries; ++i)
        if (topLeft[tableOffsets_[i]] != 0)
            for (int k = tableIdStarts_[i]; k < tableIdStarts_[i + 1]; ++k)
                ++votes_[tableIds_[k]];

    const bool debugImages = recognition::DebugImageConfig::instance().admits(0);
    std::vector<float> ratio;
    for (int o = 0; o < 4; ++o) {
        info.lines[o] = scoreOrientation(topLeft, o, votes_.data() + o * angleCount_, ratio);
        if (debugImages)
            writeOrientationImage(window, o, info.lines[o], ratio);
    }
    return acceptCross(info, maxAngleSteps, point);
}

// The staged way of scoring: votes are gathered one orientation at a time, and work stops as soon
// as an axis has no arm. The tables prepared by prepareOffsets have to match the image topLeft
// points into.
bool NewLineCrossPointDetector::scoreStaged(const uchar* topLeft, const cv::Point& point, CrossInfo& info)
{
    std::vector<float>& ratio = ratio_;
    auto score = [&](int o) {
        // Records the orientation as no line before the early exit, since acceptCross reads the
        // entries of all four orientations.
        info.lines[o] = OrientationLine{kDirectionBit[o], 0, 0, 0, 0.0, false};
        // An orientation whose cores cannot cover minLineLength positions at
        // any angle is no arm: its chosen angle covers no more than that.
        if (!canBeArm(topLeft, o))
            return false;
        const OrientationTable& table = orientationTables_[o];
        // Each orientation overwrites the same first angleCount_ counters, as its votes are used
        // up before the next one starts.
        int* votes = votes_.data();
        const int entries = static_cast<int>(table.offsets.size());
        const int* offsets = table.offsets.data();
        // Each inked pixel votes for a run of angles: mark where the run
        // starts and ends, and sum the marks over the angles.
        int* steps = voteSteps_.data();
        std::fill(steps, steps + angleCount_ + 1, 0);
        const int* first = table.firstAngle.data();
        const int* end = table.endAngle.data();
        for (int i = 0; i < entries; ++i)
            if (topLeft[offsets[i]] != 0) {
                ++steps[first[i]];
                --steps[end[i]];
            }
        // For a run [3, 6) the marks are +1 at 3 and -1 at 6, so the running sum gives one vote to
        // angles 3, 4 and 5. The cost per inked pixel does not grow with the length of the run.
        int run = 0;
        for (int a = 0; a < angleCount_; ++a) {
            run += steps[a];
            votes[a] = run;
        }
        info.lines[o] = scoreOrientation(topLeft, o, votes, ratio);
        return info.lines[o].isLine;
    };
    // Both orientations of an axis are scored: the record needs every arm.
    const bool down = score(0), up = score(1);
    // The horizontal entries of info are still unset at this point; the caller drops the record
    // when the result is false.
    if (!down && !up)
        return false;
    const bool left = score(2), right = score(3);
    if (!left && !right)
        return false;
    return acceptCross(info, maxAngleSteps, point);
}

void NewLineCrossPointDetector::writeOrientationImage(const cv::Mat& window, int o, const OrientationLine& line,
                                                      const std::vector<float>& ratio) const
{
    static const std::string signature =
        "bool marlet::NewLineCrossPointDetector::real_caculate_cross_info(const cv::Mat&, const cv::Point&, "
        "marlet::NewLineCrossPointDetector::CrossInfo&)";
    const recognition::DebugImageWriter log(0, kLineCrossSource, __LINE__, signature);
    log.write("OneOrientationLine", [&] {
        // The same 105 pixels that a ratio of 1 adds to a ray below (100 + 5), so the longest ray
        // just reaches the edge of the canvas.
        constexpr int kMargin = 105;
        cv::Mat grey;
        cv::copyMakeBorder(window, grey, kMargin, kMargin, kMargin, kMargin, cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::Mat canvas;
        cv::cvtColor(grey, canvas, cv::COLOR_GRAY2BGR);
        const cv::Point2d centre(kMargin + radius, kMargin + radius);
        // One vertex per angle on that angle's ray, farther out the larger
        // the angle's ratio.
        std::vector<cv::Point> polygon{cv::Point(centre)};
        for (int i = 0; i < angleCount_; ++i) {
            const double factor = (ratio[i] * 100.0 + 5.0) / radius + 1.0;
            const auto& end = lineTemplates_[i].rayEnds[o];
            polygon.emplace_back(cvRound(centre.x + end.first * factor), cvRound(centre.y + end.second * factor));
        }
        cv::Mat fill = canvas.clone();
        cv::fillPoly(fill, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(0, 160, 255));
        cv::addWeighted(fill, 0.5, canvas, 0.5, 0, canvas);
        const LineTemplate& t = lineTemplates_[line.angleIndex];
        const cv::Point shift(kMargin, kMargin);
        // In BGR order an accepted line shows a blue margin and a green core, a rejected one a
        // purple margin and a red core.
        for (const cv::Point& p : t.marginPoints[o])
            canvas.at<cv::Vec3b>(p + shift) = line.isLine ? cv::Vec3b(255, 0, 0) : cv::Vec3b(128, 0, 128);
        for (const cv::Point& p : t.corePoints[o])
            canvas.at<cv::Vec3b>(p + shift) = line.isLine ? cv::Vec3b(0, 255, 0) : cv::Vec3b(0, 0, 255);
        return canvas;
    });
}

// Adds the crossings to points without clearing it. The mask is optional; where it is given, its
// zero pixels cannot be crossings, though their ink still counts for crossings nearby.
void NewLineCrossPointDetector::detect(const cv::Mat& /*grey*/, const cv::Mat& binary, const cv::Mat& mask,
                                       std::vector<LineCrossPoint>& points)
{
    // The level-0 images come from real_caculate_cross_info.
    const bool debugImages = recognition::DebugImageConfig::instance().admits(0);
    detectWith(binary, mask, points, debugImages ? Scoring::Full : Scoring::Staged);
}

// Scores all four orientations of each candidate, whether or not debug images are wanted.
void NewLineCrossPointDetector::detectUnstaged(const cv::Mat& binary, const cv::Mat& mask,
                                               std::vector<LineCrossPoint>& points)
{
    detectWith(binary, mask, points, Scoring::Full);
}

void NewLineCrossPointDetector::detectWith(const cv::Mat& binary, const cv::Mat& mask,
                                           std::vector<LineCrossPoint>& points, Scoring scoring)
{
    if (binary.empty())
        return;
    CV_Assert(binary.type() == CV_8UC1);
    const bool masked = mask.data != nullptr && !mask.empty();
    if (masked)
        CV_Assert(mask.type() == CV_8UC1 && mask.size() == binary.size());

    cv::Mat padded;
    // With a border of one radius, the window centred on pixel (x, y) of the binary image starts
    // at (x, y) of the padded one. Windows at the image edge stay inside the padded memory and
    // find no ink beyond the edge.
    cv::copyMakeBorder(binary, padded, radius, radius, radius, radius, cv::BORDER_CONSTANT, cv::Scalar(0));
    const int step = static_cast<int>(padded.step[0]);
    prepareOffsets(step);

    std::vector<CrossInfo> candidates;
    const int cols = binary.cols;
    for (int y = 0; y < binary.rows; ++y) {
        const uchar* row = binary.ptr<uchar>(y);
        const uchar* maskRow = masked ? mask.ptr<uchar>(y) : nullptr;
        const uchar* paddedRow = padded.ptr<uchar>(y);
        for (int x = 0; x < cols; ++x) {
            // Runs of eight unmarked pixels (no ink, or masked out) are
            // passed over a word at a time.
            if ((x & 7) == 0 && x + 8 <= cols) {
                // Without a mask, allowed keeps all bits set, so that the ink alone decides. A
                // word with some inked and allowed bytes falls through to the test of single
                // pixels below.
                std::uint64_t ink = 0, allowed = ~std::uint64_t{0};
                std::memcpy(&ink, row + x, 8);
                if (maskRow != nullptr)
                    std::memcpy(&allowed, maskRow + x, 8);
                if (ink == 0 || allowed == 0) {
                    // The loop adds the eighth step: a skip at x = 16 goes to 23 and then on to
                    // 24.
                    x += 7;
                    continue;
                }
            }
            if (row[x] == 0 || (maskRow != nullptr && maskRow[x] == 0))
                continue;
            const uchar* topLeft = paddedRow + x;
            // The ring test reads fewer pixels, so it comes first and spares most of the arc reads
            // on isolated ink.
            if (!nearRingTest(topLeft, step) || !farArcTest(topLeft, step))
                continue;
            CrossInfo info;
            if (scoring == Scoring::Staged) {
                if (scoreStaged(topLeft, cv::Point(x, y), info))
                    candidates.push_back(info);
                continue;
            }
            // A view into the padded image and not a copy, so it keeps the row step the offsets
            // were made for.
            const cv::Mat window = padded(cv::Rect(x, y, windowSize, windowSize));
            if (real_caculate_cross_info(window, cv::Point(x, y), info))
                candidates.push_back(info);
        }
    }
    suppressNonMaxima(candidates, points);
}

// Orders candidates by more arms, then more hits, then better centred ink. The position breaks the
// remaining ties, lower and then further right first, so two different points are never equal and
// the outcome does not depend on their order.
bool NewLineCrossPointDetector::better(const CrossInfo& a, const CrossInfo& b)
{
    if (a.armCount != b.armCount)
        return a.armCount > b.armCount;
    if (a.hitCount != b.hitCount)
        return a.hitCount > b.hitCount;
    if (a.meanOffset != b.meanOffset)
        return a.meanOffset < b.meanOffset;
    if (a.point.y != b.point.y)
        return a.point.y > b.point.y;
    return a.point.x > b.point.x;
}

// Keeps the strong candidates by means of a pyramid of grids: in level s a cell is s pixels wide
// and holds the best candidate inside it. Points that lose their cell on the top level are not
// looked at again; the winners are compared with their surroundings.
void NewLineCrossPointDetector::suppressNonMaxima(const std::vector<CrossInfo>& candidates,
                                                  std::vector<LineCrossPoint>& points) const
{
    if (candidates.empty())
        return;
    using Cell = std::pair<int, int>;
    using Level = std::map<Cell, const CrossInfo*>;
    std::map<int, Level> levels;
    // References into a std::map stay valid while other levels are added. The cells hold pointers
    // into candidates, which must not change until this method returns.
    Level& first = levels[1];
    for (const CrossInfo& c : candidates) {
        auto& slot = first[{c.point.x, c.point.y}];
        if (slot == nullptr || better(c, *slot))
            slot = &c;
    }
    int top = 1;
    // Cell sizes double up to the largest power of two within suppressRadius: a radius of 10 gives
    // levels 1, 2, 4 and 8.
    for (int s = 2; s <= suppressRadius; s *= 2) {
        Level& level = levels[s];
        for (const auto& [cell, winner] : levels[s / 2]) {
            auto& slot = level[{floorDiv(cell.first, 2), floorDiv(cell.second, 2)}];
            if (slot == nullptr || better(*winner, *slot))
                slot = winner;
        }
        top = s;
    }
    const int h = top;
    const int l = suppressRadius;
    const Level& topLevel = levels[h];

    auto betterInCells = [&](const Level& level, int u, int x0, int x1, int y0, int y1, const CrossInfo& v) {
        // Pixel ranges [x0, x1] x [y0, y1], aligned to cells of size u.
        for (int cx = floorDiv(x0, u); cx <= floorDiv(x1, u); ++cx)
            for (int cy = floorDiv(y0, u); cy <= floorDiv(y1, u); ++cy) {
                // Image coordinates start at 0, so no candidate lies in a negative cell.
                if (cx < 0 || cy < 0)
                    continue;
                auto it = level.find({cx, cy});
                // The entry is the best of its cell, so if it does not beat v, nothing else in
                // that cell does.
                if (it != level.end() && better(*it->second, v))
                    return true;
            }
        return false;
    };

    for (const auto& [cell, winner] : topLevel) {
        const CrossInfo& v = *winner;
        const int x = v.point.x, y = v.point.y;
        bool suppressed = false;
        for (int cx = floorDiv(x - l, h); cx <= floorDiv(x + l, h) && !suppressed; ++cx)
            for (int cy = floorDiv(y - l, h); cy <= floorDiv(y + l, h) && !suppressed; ++cy) {
                auto it = topLevel.find({cx, cy});
                if (it == topLevel.end())
                    continue;
                const CrossInfo& w = *it->second;
                const int dx = w.point.x - x, dy = w.point.y - y;
                // The limit is strict: a better winner exactly suppressRadius away does not
                // suppress v. The cell of v itself is visited too, but a candidate is not better
                // than itself.
                if (dx * dx + dy * dy < l * l && better(w, v))
                    suppressed = true;
            }
        if (!suppressed && h > 1) {
            // The block of whole top-level cells inside the square of suppressRadius around v. For
            // y = 20, a radius of 10 and cells of 8, the square covers rows 10 to 30 and the block
            // rows 16 to 23.
            const int Y0 = h * ceilDiv(y - l, h), Y1 = h * floorDiv(y + l + 1, h) - 1;
            const int X0 = h * ceilDiv(x - l, h), X1 = h * floorDiv(x + l + 1, h) - 1;
            for (int u = h / 2; u >= 1 && !suppressed; u /= 2) {
                const Level& level = levels[u];
                const bool topFits = Y0 - u >= y - l;
                const bool bottomFits = Y1 + u <= y + l;
                const bool rightFits = X1 + u <= x + l;
                const bool leftFits = X0 - u >= x - l;
                if (topFits && betterInCells(level, u, leftFits ? X0 - u : X0, X1, Y0 - u, Y0 - 1, v))
                    suppressed = true;
                else if (bottomFits && betterInCells(level, u, X0, rightFits ? X1 + u : X1, Y1 + 1, Y1 + u, v))
                    suppressed = true;
                else if (rightFits && betterInCells(level, u, X1 + 1, X1 + u, topFits ? Y0 - u : Y0, Y1, v))
                    suppressed = true;
                else if (leftFits && betterInCells(level, u, X0 - u, X0 - 1, Y0, bottomFits ? Y1 + u : Y1, v))
                    suppressed = true;
            }
        }
        // Survivors are added in the order of their top-level cells, by column and then by row,
        // and not by strength.
        if (!suppressed)
            points.push_back({v.armMask, v.point});
    }
}

// Makes this detector the one the factory creates, unless another was set before: a factory handed
// back by the setter is put in place again. Later calls do nothing.
void installNewLineCrossPointDetector()
{
    static std::once_flag once;
    std::call_once(once, [] {
        LineCrossPointDetectorFactory previous =
            setLineCrossPointDetectorFactory([] { return std::make_unique<NewLineCrossPointDetector>(); });
        if (previous)
            setLineCrossPointDetectorFactory(std::move(previous));
    });
}

} // namespace marlet
