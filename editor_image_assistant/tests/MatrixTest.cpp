// Resolution estimate, size limits, the option-grid search and both matrix
// detectors on drawn grids.

#include "DetectorSupport.h"
#include "OptionGridSearch.h"
#include "TestImages.h"
#include "cards/AssistantCards.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace trevance::test;
namespace assist = tallmark::test::assist;

namespace {

// A page of the 200-dpi A4 size with a white background.
cv::Mat page200()
{
    return whitePage(1653, 2338);
}

bool matrix(const cv::Mat& page, cv::Rect f, IDF::MATRIX& m)
{
    // The handle lives for this one call. The matrix goes straight through, so a test can preset a
    // field and see whether a failed detection wrote to it.
    Handle h = handleOf(page);
    return detectMatrix(h.get(), f.x, f.y, f.width, f.height, m);
}

bool optionRow(const cv::Mat& page, cv::Rect f, IDF::MATRIX& m)
{
    Handle h = handleOf(page);
    return detectXuanzuotiMatrix(h.get(), f.x, f.y, f.width, f.height, m);
}

// The frame around a grid with a white margin.
cv::Rect around(const assist::GridTruth& t, int margin)
{
    // The margin is added on both sides, hence twice in the sizes. Nothing is clipped to the page,
    // so a grid near the border needs its frame built by hand.
    return cv::Rect(t.extent.x - margin, t.extent.y - margin, t.extent.width + 2 * margin,
                    t.extent.height + 2 * margin);
}

assist::GridTruth solidGrid(cv::Mat& page, cv::Point at, int rows, int cols, cv::Size box, cv::Size gap)
{
    assist::GridSpec s;
    s.rows = rows;
    s.cols = cols;
    s.box = box;
    s.gap = gap;
    s.stroke = 0;
    return assist::drawGrid(page, at, s);
}

// Every field exactly as expected.
::testing::AssertionResult isMatrix(const IDF::MATRIX& m, int x, int y, int cols, float optionWidth, float colGap,
                                    int rows, float optionHeight, float rowGap)
{
    // Floats are compared with ==, so an expected gap has to be written as the division that
    // yields it, such as 37.0f / 3.0f, and not as a rounded decimal.
    if (m.x == x && m.y == y && m.cols == cols && m.option_width == optionWidth && m.col_gap == colGap &&
        m.rows == rows && m.option_height == optionHeight && m.row_gap == rowGap)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "matrix at " << m.x << "," << m.y << " cols " << m.cols << " width "
                                         << m.option_width << " gap " << m.col_gap << " rows " << m.rows
                                         << " height " << m.option_height << " gap " << m.row_gap;
}

// Every box of the matrix within `tolerance` pixels of the truth.
::testing::AssertionResult boxesMatch(const IDF::MATRIX& m, const assist::GridTruth& t, float tolerance = 2.0f)
{
    // Must come first: the loops run over the matrix's own counts but index the true boxes, so a
    // larger grid would read past the end of the vector.
    if (m.rows != t.rows || m.cols != t.cols)
        return ::testing::AssertionFailure() << "grid " << m.rows << "x" << m.cols << ", expected " << t.rows << "x"
                                             << t.cols;
    for (int r = 0; r < m.rows; ++r) {
        for (int c = 0; c < m.cols; ++c) {
            // True boxes are stored row by row, so the index is row times columns plus column.
            const cv::Rect& b = t.boxes[static_cast<size_t>(r * t.cols + c)];
            // Positions are rebuilt from the start and one average pitch, so a gap error adds up
            // along the grid: 0.3 pixels too much is already 2.1 at the eighth column. The far
            // boxes therefore test the gap as well as the start.
            const float x = static_cast<float>(m.x) + static_cast<float>(c) * (m.option_width + m.col_gap);
            const float y = static_cast<float>(m.y) + static_cast<float>(r) * (m.option_height + m.row_gap);
            // Left, top, right and bottom errors in turn. Checking both ends catches a wrong size
            // that a check of the corner alone would let through.
            const float d[] = {x - b.x, y - b.y, x + m.option_width - (b.x + b.width),
                               y + m.option_height - (b.y + b.height)};
            for (float v : d)
                if (std::abs(v) > tolerance)
                    return ::testing::AssertionFailure() << "box " << r << "," << c << " off by " << v;
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(ShuffleRng, DrawsWhatTheLibraryGeneratorDrawsFromItsDefaultState)
{
    trevance::ShuffleRng rng;
    // Fixed values pin the raw sequence by itself, so a change in it is seen without relying on
    // the comparison with OpenCV below.
    const std::uint32_t first[] = {130063606u, 3003295397u, 3870020839u, 1350273629u, 4024955497u};
    for (std::uint32_t v : first)
        EXPECT_EQ(rng.next(), v);
    trevance::ShuffleRng ours;
    cv::RNG theirs;
    for (int k = 0; k < 1000; ++k) {
        // Ranges run from 1 to 97. With n = 1 the answer can only be 0, yet OpenCV still uses up a
        // draw; a generator that skipped it would be out of step from the next call on.
        const int n = 1 + k % 97;
        ASSERT_EQ(ours.uniform(n), theirs.uniform(0, n)) << k;
    }
}

TEST(ShuffleRng, ShufflesByTwoDrawsPerSwapInOrder)
{
    // The function takes only a count, so the order may depend on nothing else. Taking the draws
    // in another order, or a different number of them per swap, would give another permutation.
    EXPECT_EQ(trevance::shuffledIndices(10), (std::vector<int>{6, 0, 2, 1, 4, 7, 9, 5, 8, 3}));
    EXPECT_TRUE(trevance::shuffledIndices(0).empty());
    EXPECT_EQ(trevance::shuffledIndices(1), std::vector<int>{0});
}

TEST(PageFormats, TableOfPixelSizes)
{
    const std::vector<trevance::PageFormat> f = trevance::pageFormats();
    ASSERT_EQ(f.size(), 18u);
    // Each row is width, height and dpi: three resolutions in portrait, then the same three in
    // landscape, for each paper size. Sizes are cut down, not rounded: 210 mm at 200 dpi is 1653.5
    // pixels and stays 1653.
    const int expected[18][3] = {{1240, 1753, 150}, {1653, 2338, 200}, {2066, 2923, 250}, {1753, 1240, 150},
                                 {2338, 1653, 200}, {2923, 2066, 250}, {1753, 2480, 150}, {2338, 3307, 200},
                                 {2923, 4133, 250}, {2480, 1753, 150}, {3307, 2338, 200}, {4133, 2923, 250},
                                 {1594, 2303, 150}, {2125, 3070, 200}, {2657, 3838, 250}, {2303, 1594, 150},
                                 {3070, 2125, 200}, {3838, 2657, 250}};
    for (size_t k = 0; k < 18; ++k) {
        EXPECT_EQ(f[k].widthPx, expected[k][0]) << k;
        EXPECT_EQ(f[k].heightPx, expected[k][1]) << k;
        EXPECT_EQ(f[k].dpi, expected[k][2]) << k;
    }
    EXPECT_EQ(f[0].name, "A4纵向");
    EXPECT_EQ(f[17].name, "8K横向");
}

TEST(PageFormats, NearestFormatGivesTheResolution)
{
    const std::vector<trevance::PageFormat> f = trevance::pageFormats();
    struct Case
    {
        int w, h, dpi;
    };
    // Sizes need not match exactly. 1700 x 2400 is 47 and 62 pixels from the 1653 x 2338 entry.
    // 2000 x 2000 is equally far from A4 portrait and landscape at 200 dpi, so the tie does not
    // matter. 2480 x 3508 is A4 at 300 dpi, which the table lacks; its nearest entry is 2338 x
    // 3307, hence 200.
    for (const Case& c : {Case{1653, 2338, 200}, Case{1700, 2400, 200}, Case{2000, 2000, 200}, Case{1240, 1753, 150},
                          Case{2066, 2923, 250}, Case{4133, 2923, 250}, Case{2480, 3508, 200}}) {
        EXPECT_EQ(trevance::nearestPageFormatDpi(f, c.w, c.h), c.dpi) << c.w << "x" << c.h;
    }
    // With no formats to compare against, the answer falls back to 200.
    EXPECT_EQ(trevance::nearestPageFormatDpi({}, 100, 100), 200);
}

TEST(SizeLimits, MatrixLimitsPerResolution)
{
    // Limits are in pixels and grow with the resolution, so a box of the same printed size is
    // judged alike at each one: a maximum width of 62 at 200 dpi becomes 47 at 150 and 78 at 250.
    struct Case
    {
        int dpi;
        trevance::SizeLimits l;
    };
    // maxH, maxW, minH, minW, minColGap, minRowGap, maxColGap, maxRowGap
    for (const Case& c : {Case{150, {35, 47, 7, 11, 5, 5, 47, 41}}, Case{200, {47, 62, 10, 15, 7, 7, 62, 55}},
                          Case{250, {59, 78, 12, 19, 9, 9, 78, 68}}}) {
        const trevance::SizeLimits l = trevance::matrixLimits(c.dpi);
        EXPECT_EQ(l.maxOptionHeight, c.l.maxOptionHeight) << c.dpi;
        EXPECT_EQ(l.maxOptionWidth, c.l.maxOptionWidth) << c.dpi;
        EXPECT_EQ(l.minOptionHeight, c.l.minOptionHeight) << c.dpi;
        EXPECT_EQ(l.minOptionWidth, c.l.minOptionWidth) << c.dpi;
        EXPECT_EQ(l.minColGap, c.l.minColGap) << c.dpi;
        EXPECT_EQ(l.minRowGap, c.l.minRowGap) << c.dpi;
        EXPECT_EQ(l.maxColGap, c.l.maxColGap) << c.dpi;
        EXPECT_EQ(l.maxRowGap, c.l.maxRowGap) << c.dpi;
    }
}

TEST(SizeLimits, OptionRowLimitsPerResolution)
{
    struct Case
    {
        int dpi, maxH, maxW, minH, minW, minColGap, maxColGap;
    };
    for (const Case& c : {Case{150, 35, 47, 8, 17, 7, 59}, Case{200, 47, 62, 11, 23, 9, 78},
                          Case{250, 59, 78, 14, 29, 11, 98}}) {
        // An option row is a single row, so only the column gaps are checked here. The minimum
        // width is stricter than for a matrix: 23 instead of 15 at 200 dpi, which makes a mark 15
        // wide too narrow to be a box of its own.
        const trevance::SizeLimits l = trevance::optionRowLimits(c.dpi);
        EXPECT_EQ(l.maxOptionHeight, c.maxH) << c.dpi;
        EXPECT_EQ(l.maxOptionWidth, c.maxW) << c.dpi;
        EXPECT_EQ(l.minOptionHeight, c.minH) << c.dpi;
        EXPECT_EQ(l.minOptionWidth, c.minW) << c.dpi;
        EXPECT_EQ(l.minColGap, c.minColGap) << c.dpi;
        EXPECT_EQ(l.maxColGap, c.maxColGap) << c.dpi;
    }
}

// --- the grid search on its own

namespace {

cv::Mat binaryWith(const std::vector<cv::Rect>& boxes, cv::Size size = {400, 200})
{
    // Boxes are 255 on 0, the reverse of the drawn pages, where ink is dark on white. The size is
    // given as width, then height.
    cv::Mat b = cv::Mat::zeros(size, CV_8UC1);
    for (const cv::Rect& r : boxes)
        cv::rectangle(b, r, cv::Scalar(255), cv::FILLED);
    return b;
}

} // namespace

TEST(OptionGridSearch, FourEqualBoxesInARowAreOneRowOfFour)
{
    const cv::Mat b = binaryWith({{20, 50, 30, 20}, {60, 50, 30, 20}, {100, 50, 30, 20}, {140, 50, 30, 20}});
    trevance::GridAxis rows, cols;
    ASSERT_TRUE(trevance::searchOptionGrid(b, trevance::matrixLimits(200), rows, cols));
    EXPECT_EQ(rows.count, 1);
    EXPECT_EQ(cols.count, 4);
    EXPECT_EQ(cols.start, 20);
    EXPECT_EQ(cols.end, 170);
    EXPECT_FLOAT_EQ(cols.size, 30.0f);
    // The end, 170, is one past the last covered pixel, and the span counts it as well: 170 - 20 +
    // 1 = 151. Less four widths of 30 that leaves 31 for three gaps, not the 10 pixels drawn
    // between boxes.
    EXPECT_FLOAT_EQ(cols.gap, 31.0f / 3.0f);
    EXPECT_EQ(rows.start, 50);
    // A single row has no gap to average, so the value is 0.
    EXPECT_FLOAT_EQ(rows.gap, 0.0f);
}

TEST(OptionGridSearch, ACellMuchNarrowerThanTheTemplateFailsTheCandidate)
{
    const std::vector<cv::Rect> four = {{20, 50, 30, 20}, {60, 50, 30, 20}, {100, 50, 30, 20}, {140, 50, 30, 20}};
    std::vector<cv::Rect> five = four;
    // Half as wide as the template, though not below the 200 dpi minimum of 15, and spaced like
    // the others. One such cell must sink the whole candidate; it is not dropped to leave a grid
    // of four.
    five.push_back({180, 50, 15, 20});
    trevance::GridCandidate c;
    EXPECT_TRUE(trevance::assembleGrid(four, four[0], trevance::matrixLimits(200), c));
    EXPECT_EQ(c.cols, 4);
    EXPECT_FALSE(trevance::assembleGrid(five, five[0], trevance::matrixLimits(200), c));
}

TEST(OptionGridSearch, ALetterAboveItsBoxJoinsItsRowCell)
{
    // The letter over the second box touches the row band and overlaps the
    // box's columns.
    const std::vector<cv::Rect> boxes = {{20, 50, 30, 20}, {60, 50, 30, 20}, {65, 42, 10, 8}, {100, 50, 30, 20}};
    // The letter ends at y = 50, where the box row begins, and its columns 65 to 75 lie inside 60
    // to 90. Counted on its own it would make a fourth cell.
    trevance::GridCandidate c;
    ASSERT_TRUE(trevance::assembleGrid(boxes, boxes[0], trevance::matrixLimits(200), c));
    EXPECT_EQ(c.cols, 3); // the letter and its box are one cell
}

TEST(OptionGridSearch, ARowOfFlatMarksGrowsPastTheWidthBeforeItIsTallEnough)
{
    // Marks 6 high (under the 10-pixel minimum) 8 apart: every seed keeps
    // growing sideways, never tall enough to try a grid.
    std::vector<cv::Rect> marks;
    for (int k = 0; k < 6; ++k)
        marks.push_back({20 + 28 * k, 50, 20, 6});
    // The sevens mark both axes as unwritten: a failed search must not store a half-built result
    // in them.
    trevance::GridAxis rows{7, 7, 7, 7, 7}, cols{7, 7, 7, 7, 7};
    EXPECT_FALSE(trevance::searchOptionGrid(binaryWith(marks), trevance::matrixLimits(200), rows, cols));
    EXPECT_EQ(rows.count, 7);
}

TEST(OptionGridSearch, NothingToFindFails)
{
    trevance::GridAxis rows{7, 7, 7, 7, 7}, cols{7, 7, 7, 7, 7};
    EXPECT_FALSE(trevance::searchOptionGrid(cv::Mat::zeros(100, 100, CV_8UC1), trevance::matrixLimits(200), rows, cols));
    // Only specks of at most 4 pixels.
    EXPECT_FALSE(trevance::searchOptionGrid(binaryWith({{10, 10, 2, 2}, {50, 50, 1, 4}}), trevance::matrixLimits(200),
                                            rows, cols));
    // One field of each axis is checked after both failed searches, so a write by either call
    // would show.
    EXPECT_EQ(rows.count, 7);
    EXPECT_EQ(cols.start, 7);
}

TEST(OptionGridSearch, AWindowCutBelowTheTemplateScoresWorst)
{
    const cv::Mat filled = binaryWith({{2, 2, 30, 20}, {370, 2, 30, 20}}, {400, 100});
    // Filled in by hand so that its end can lie beyond the 400-pixel image. From 2 to 410 the span
    // counts 409 pixels; less two cells of 30 the gap is 349, which gives the pitch of 379 used
    // below.
    trevance::GridCandidate c;
    c.rows = 1;
    c.cols = 2;
    c.cell = {2, 2, 30, 20};
    c.xStart = 2;
    c.yStart = 2;
    c.yEnd = 22;
    // The second cell lies 379 px on: its window starts at 378 and the right
    // edge cuts it to 22 columns, narrower than the 30-column template.
    c.xEnd = 410;
    c.cellWidth = 30;
    c.cellHeight = 20;
    const double score = trevance::scoreGridCandidate(filled, c);
    // The score is the mean over the cells. The first matches itself and adds 0. The second cannot
    // hold the template and gets the largest squared difference, 255 * 255 for each of 30 * 20
    // pixels, so the mean is 19507500.
    EXPECT_DOUBLE_EQ(score, (0.0 + 30.0 * 20.0 * 255.0 * 255.0) / 2.0);
}

TEST(OptionGridSearch, AGridMatchingItsCellEverywhereScoresExactlyZero)
{
    // Boxes on a pitch of 42.5 x 32.5 pixels, as a 250-dpi exam grid has
    // them: every cell matches the template somewhere in its window, so the
    // squared difference is exactly 0 and ties with other perfect grids go
    // to the first candidate.
    std::vector<cv::Rect> boxes;
    // Rounding makes the steps uneven: offsets across run 0, 43, 85, 128, so the gaps between
    // boxes alternate between 13 and 12. A score that looked only at the exact average position
    // would not reach 0.
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 8; ++c)
            boxes.push_back({6 + static_cast<int>(std::lround(42.5 * c)), 6 + static_cast<int>(std::lround(32.5 * r)),
                             30, 20});
    cv::Mat filled;
    // Besides the boxes this fills the image that is scored below, so the template and the cells
    // come from the same pixels.
    const std::vector<cv::Rect> found = trevance::extractOptionBoxes(binaryWith(boxes, {350, 340}), &filled);
    ASSERT_EQ(found.size(), 80u);
    trevance::GridCandidate c;
    ASSERT_TRUE(trevance::assembleGrid(found, found[0], trevance::matrixLimits(250), c));
    EXPECT_EQ(c.rows, 10);
    EXPECT_EQ(c.cols, 8);
    EXPECT_EQ(trevance::scoreGridCandidate(filled, c), 0.0);
}

TEST(OptionGridSearch, MoreThanFiftyBlobsGiveTheSameGridEveryCall)
{
    // Eighty boxes, well past fifty. Both searches get the same image and limits, so any
    // difference would mean that state carried over from the first call to the second.
    std::vector<cv::Rect> boxes;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 10; ++c)
            boxes.push_back({10 + c * 36, 10 + r * 24, 24, 14});
    const cv::Mat b = binaryWith(boxes, {400, 220});
    trevance::GridAxis r1, c1, r2, c2;
    ASSERT_TRUE(trevance::searchOptionGrid(b, trevance::matrixLimits(200), r1, c1));
    ASSERT_TRUE(trevance::searchOptionGrid(b, trevance::matrixLimits(200), r2, c2));
    EXPECT_EQ(r1.count, 8);
    EXPECT_EQ(c1.count, 10);
    EXPECT_EQ(r1.count, r2.count);
    EXPECT_EQ(c1.start, c2.start);
    // Exact equality is meant: the same grid computed twice must give the same float.
    EXPECT_EQ(r1.gap, r2.gap);
}

// --- detectMatrix

TEST(DetectMatrix, OneBoxIsAOneByOneGrid)
{
    cv::Mat page = page200();
    const assist::GridTruth t = solidGrid(page, {400, 500}, 1, 1, {20, 14}, {0, 0});
    IDF::MATRIX m;
    ASSERT_TRUE(matrix(page, around(t, 15), m));
    // With one row and one column there are no gaps to average, so both are 0; dividing by the
    // count minus one would be a division by zero.
    EXPECT_TRUE(isMatrix(m, 400, 500, 1, 20.0f, 0.0f, 1, 14.0f, 0.0f));
}

TEST(DetectMatrix, ABoxNarrowerThanTheMinimumIsNoGridAt200DpiButIsAt150)
{
    cv::Mat page = page200();
    // The page size alone changes the verdict. 1653 x 2338 is read as 200 dpi, where the minimum
    // width is 15; 1240 x 1753 is read as 150 dpi, where it is 11, so 14 passes.
    const assist::GridTruth t = solidGrid(page, {400, 500}, 1, 1, {14, 14}, {0, 0});
    IDF::MATRIX m;
    m.rows = 99;
    EXPECT_FALSE(matrix(page, around(t, 15), m));
    EXPECT_EQ(m.rows, 99); // no grid found: untouched

    cv::Mat small = whitePage(1240, 1753);
    const assist::GridTruth s = solidGrid(small, {400, 500}, 1, 1, {14, 14}, {0, 0});
    ASSERT_TRUE(matrix(small, around(s, 15), m));
    EXPECT_EQ(m.option_width, 14.0f);
}

TEST(DetectMatrix, FiveByFourBoxesSpanOnePixelMoreThanTheyCover)
{
    cv::Mat page = page200();
    const assist::GridTruth t = solidGrid(page, {300, 400}, 4, 5, {30, 20}, {12, 12});
    IDF::MATRIX m;
    ASSERT_TRUE(matrix(page, around(t, 20), m));
    // Five boxes and four gaps cover 5 * 30 + 4 * 12 = 198 pixels, counted as 199, so the gap is
    // (199 - 150) / 4 = 12.25. Down the page 116 becomes 117, and (117 - 80) / 3 = 37 / 3.
    EXPECT_TRUE(isMatrix(m, 300, 400, 5, 30.0f, 12.25f, 4, 20.0f, 37.0f / 3.0f));
}

TEST(DetectMatrix, BracketedObjectiveBlockAndExamGridAndAbsenceBox)
{
    cv::Mat page = page200();
    // The three grids stand side by side, far enough apart that a frame with a margin of 20 around
    // one takes in nothing of the others.
    assist::GridSpec objective;
    objective.kind = assist::GridKind::Objective;
    objective.rows = 10;
    objective.cols = 4;
    objective.box = {30, 16};
    objective.gap = {15, 14};
    objective.stroke = 2;
    objective.labels = "ABCD";
    const assist::GridTruth o = assist::drawGrid(page, {200, 300}, objective);
    assist::GridSpec exam;
    exam.kind = assist::GridKind::ExamNumber;
    exam.rows = 10;
    exam.cols = 8;
    exam.box = {24, 14};
    exam.gap = {10, 8};
    exam.stroke = 2;
    const assist::GridTruth e = assist::drawGrid(page, {700, 300}, exam);
    assist::GridSpec absent;
    absent.kind = assist::GridKind::Absent;
    absent.box = {30, 18};
    absent.stroke = 2;
    const assist::GridTruth a = assist::drawGrid(page, {1200, 300}, absent);

    // One matrix serves all three calls, so a successful detection has to overwrite each field
    // left by the one before.
    IDF::MATRIX m;
    ASSERT_TRUE(matrix(page, around(o, 20), m));
    EXPECT_TRUE(boxesMatch(m, o));
    ASSERT_TRUE(matrix(page, around(e, 20), m));
    EXPECT_TRUE(boxesMatch(m, e));
    ASSERT_TRUE(matrix(page, around(a, 20), m));
    EXPECT_TRUE(boxesMatch(m, a));
}

TEST(DetectMatrix, LongRulesAreErasedShortOnesJoinBoxes)
{
    cv::Mat page = page200();
    const assist::GridTruth t = solidGrid(page, {300, 400}, 2, 3, {30, 20}, {15, 12});
    assist::drawRule(page, {290, 380}, 160, 2, true); // above the boxes, not touching them
    IDF::MATRIX m;
    // The frame ends at x = 430, so 140 of the rule's 160 pixels are in view. If they were kept,
    // they would form a mark far wider than the 62 allowed at 200 dpi.
    ASSERT_TRUE(matrix(page, cv::Rect(280, 370, 150, 90), m));
    EXPECT_TRUE(boxesMatch(m, t));

    // Two boxes joined by a 40-pixel rule stay one blob: wider than any box.
    cv::Mat joined = page200();
    assist::drawSolidBox(joined, {300, 400, 30, 20});
    assist::drawSolidBox(joined, {370, 400, 30, 20});
    assist::drawRule(joined, {330, 409}, 40, 2, true);
    // The rule fills the space between the boxes, so the blob runs from 300 to 400, 100 pixels
    // wide against a maximum of 62.
    ASSERT_FALSE(matrix(joined, cv::Rect(280, 380, 140, 60), m));
}

TEST(DetectMatrix, FrameFlushWithTheImageBorderStaysInPageCoordinates)
{
    cv::Mat page = page200();
    // Places the grid at 1529, 2276, so that it ends 10 pixels short of the right and bottom
    // borders.
    const assist::GridTruth t = solidGrid(page, {1653 - 10 - 3 * 30 - 2 * 12, 2338 - 10 - 2 * 20 - 12}, 2, 3, {30, 20},
                                          {12, 12});
    // The frame reaches exactly to 1653 and 2338, which is still allowed. The matrix must come
    // back at 1529, 2276 in the page, not at 10, 10 in the frame.
    const cv::Rect f(t.extent.x - 10, t.extent.y - 10, 1653 - (t.extent.x - 10), 2338 - (t.extent.y - 10));
    IDF::MATRIX m;
    ASSERT_TRUE(matrix(page, f, m));
    EXPECT_TRUE(boxesMatch(m, t));
}

TEST(DetectMatrix, ImplausibleGapsFillTheOutputButAnswerFalse)
{
    // Two boxes 80 apart in a row: a grid, but a gap beyond 62 at 200 dpi.
    cv::Mat page = page200();
    const assist::GridTruth t = solidGrid(page, {300, 400}, 1, 2, {30, 20}, {80, 0});
    IDF::MATRIX m;
    // Unlike the case where no grid is found, the matrix is written before the gap is judged.
    // Callers have to go by the return value, since filled fields do not mean success.
    EXPECT_FALSE(matrix(page, around(t, 15), m));
    EXPECT_EQ(m.cols, 2);
    EXPECT_EQ(m.col_gap, 81.0f); // the span counts one pixel more than the boxes cover
}

TEST(DetectMatrix, RefusesFramesOutsideTheImage)
{
    const cv::Mat page = page200();
    IDF::MATRIX m;
    m.rows = 42;
    // One pixel too far: 1600 + 54 = 1654 on a page 1653 wide. The third frame does the same at
    // the bottom, 2300 + 39 = 2339 against 2338. Frames are refused, not clipped.
    EXPECT_FALSE(matrix(page, cv::Rect(1600, 100, 54, 50), m));
    EXPECT_FALSE(matrix(page, cv::Rect(-1, 100, 50, 50), m));
    EXPECT_FALSE(optionRow(page, cv::Rect(100, 2300, 50, 39), m));
    EXPECT_EQ(m.rows, 42);
}

// --- detectXuanzuotiMatrix

TEST(DetectOptionRow, ThreeBoxesOfFortyTwentyApart)
{
    cv::Mat page = page200();
    const assist::GridTruth t = solidGrid(page, {300, 400}, 1, 3, {40, 16}, {20, 0});
    IDF::MATRIX m;
    ASSERT_TRUE(optionRow(page, around(t, 20), m));
    // Here the span is not counted one pixel larger as in detectMatrix: 160 pixels less three
    // widths of 40 leave 40 for two gaps, exactly 20 each.
    EXPECT_TRUE(isMatrix(m, 300, 400, 3, 40.0f, 20.0f, 1, 16.0f, 0.0f));
}

TEST(DetectOptionRow, BoxesWiderThanTheMaximumAreRefused)
{
    cv::Mat page = page200();
    const assist::GridTruth t = solidGrid(page, {300, 400}, 1, 3, {70, 16}, {20, 0});
    IDF::MATRIX m;
    // A preset value shows that the width of 70, above the limit of 62, is refused before anything
    // is written.
    m.cols = 77;
    EXPECT_FALSE(optionRow(page, around(t, 20), m));
    EXPECT_EQ(m.cols, 77);
}

TEST(DetectOptionRow, OneBoxOrBoxesTooCloseMakeOneColumnAroundAll)
{
    cv::Mat page = page200();
    const assist::GridTruth one = solidGrid(page, {300, 400}, 1, 1, {40, 16}, {0, 0});
    // Gaps of 5 are under the 9 required at 200 dpi, so they do not separate columns, and the
    // three boxes merge into 3 * 40 + 2 * 5 = 130 pixels.
    const assist::GridTruth close = solidGrid(page, {300, 600}, 1, 3, {40, 16}, {5, 0});
    IDF::MATRIX m;
    ASSERT_TRUE(optionRow(page, around(one, 20), m));
    EXPECT_EQ(m.cols, 1);
    EXPECT_EQ(m.x, 300);
    ASSERT_TRUE(optionRow(page, around(close, 20), m));
    EXPECT_EQ(m.cols, 1);
    EXPECT_EQ(m.x, 300);
    EXPECT_EQ(m.option_width, 130.0f); // the one box spans all three; no size check here
}

TEST(DetectOptionRow, ANarrowNumberBeforeTheFirstBoxJoinsIt)
{
    // A number 15 wide, 8 px before the first of three boxes 30 wide and 40
    // apart: the first column runs from the number to the first box's end.
    cv::Mat page = page200();
    solidGrid(page, {328, 400}, 1, 3, {30, 16}, {40, 0});
    assist::drawSolidBox(page, {305, 400, 15, 16});
    IDF::MATRIX m;
    ASSERT_TRUE(optionRow(page, cv::Rect(285, 380, 240, 56), m));
    EXPECT_EQ(m.cols, 3);
    EXPECT_EQ(m.x, 305);
    // The number starts at 305 and the first box ends at 358, so the joined column is 53 wide. The
    // reported width is the mean of the three columns, about 37.7, not the width of a drawn box.
    EXPECT_EQ(m.option_width, (53.0f + 30.0f + 30.0f) / 3.0f);

    // With boxes 20 apart the joined first width leaves no room for the
    // gaps: refused.
    cv::Mat close = page200();
    solidGrid(close, {328, 400}, 1, 3, {30, 16}, {20, 0});
    assist::drawSolidBox(close, {305, 400, 15, 16});
    // Three columns of the joined width 53 take 159 pixels, but the marks span only 305 to 458,
    // which is 153. In the first case the span is 193, so the gaps still fit.
    EXPECT_FALSE(optionRow(close, cv::Rect(285, 380, 200, 56), m));
}

TEST(DetectOptionRow, BlankFrameIsRefused)
{
    const cv::Mat page = page200();
    IDF::MATRIX m;
    EXPECT_FALSE(optionRow(page, cv::Rect(300, 400, 200, 60), m));
}

TEST(DetectOptionRow, OutlinedNumberedBoxes)
{
    cv::Mat page = page200();
    assist::GridSpec s;
    // Only the column count is set; the row count keeps the default of the drawing spec. The boxes
    // are outlined, so the check allows the usual tolerance of 2 pixels rather than asking for
    // exact values.
    s.kind = assist::GridKind::Optional;
    s.cols = 3;
    s.box = {40, 20};
    s.gap = {24, 0};
    s.stroke = 2;
    const assist::GridTruth t = assist::drawGrid(page, {400, 700}, s);
    IDF::MATRIX m;
    ASSERT_TRUE(optionRow(page, around(t, 18), m));
    EXPECT_TRUE(boxesMatch(m, t));
}

// --- edges and errors

// Blob finding pads the framed view: a box cut by the frame keeps the pixels
// on the frame's edge, so it is measured from the edge, not a pixel inside.
TEST(DetectMatrix, ABoxCutByTheFrameIsMeasuredFromTheFrameEdge)
{
    cv::Mat page = page200();
    assist::drawSolidBox(page, {400, 500, 30, 20});
    IDF::MATRIX m;
    // The frame cuts off the box's first 10 columns and leaves 410 to 430, 20 pixels, still above
    // the minimum of 15. Losing the edge column would give x = 411 and a width of 19.
    ASSERT_TRUE(matrix(page, cv::Rect(410, 480, 60, 60), m));
    EXPECT_EQ(m.x, 410);
    EXPECT_EQ(m.y, 500);
    EXPECT_EQ(m.option_width, 20.0f);
    EXPECT_EQ(m.option_height, 20.0f);
}

TEST(Detectors, ImagesTheThresholdCannotTakeAreRefusedWithOutputsUntouched)
{
    // One channel of 16 bits: passes the channel check, but the adaptive
    // threshold takes 8-bit images only.
    const cv::Mat deep(400, 400, CV_16UC1, cv::Scalar(65535));
    Handle h = handleOf(deep);
    IDF::MATRIX m;
    m.rows = 5;
    EXPECT_FALSE(detectMatrix(h.get(), 10, 10, 100, 100, m));
    EXPECT_FALSE(detectXuanzuotiMatrix(h.get(), 10, 10, 100, 100, m));
    EXPECT_EQ(m.rows, 5);
    // Starts with one entry, so a detector that cleared the list before failing would be caught.
    std::vector<IDF::Rect> marks = {IDF::Rect{1, 1, 1, 1}};
    EXPECT_FALSE(detectLocatPoint(h.get(), 10, 10, 100, 100, marks));
    EXPECT_EQ(marks.size(), 1u);
    int x = 3, y = 3, w = 3, hh = 3;
    EXPECT_FALSE(detectContentArea(h.get(), 10, 10, 100, 100, x, y, w, hh));
    EXPECT_EQ(x + y + w + hh, 12);
    // A null handle is answered with false as well, and the matrix stays as it was.
    EXPECT_FALSE(detectMatrix(nullptr, 10, 10, 100, 100, m));
    EXPECT_EQ(m.rows, 5);
}

TEST(Detectors, ColourPagesGiveWhatGreyPagesGive)
{
    cv::Mat page = page200();
    const assist::GridTruth t = solidGrid(page, {300, 400}, 4, 5, {30, 20}, {12, 12});
    const assist::GridTruth r = solidGrid(page, {300, 700}, 1, 3, {40, 16}, {20, 0});
    IDF::MATRIX grey, colour;
    ASSERT_TRUE(matrix(page, around(t, 20), grey));
    // The detectors must accept three channels, although autoRotate refuses them. The grey result
    // serves as the reference, so the test holds whatever the exact gap is.
    ASSERT_TRUE(matrix(assist::colourCopy(page), around(t, 20), colour));
    EXPECT_EQ(colour.cols, grey.cols);
    EXPECT_EQ(colour.col_gap, grey.col_gap);
    ASSERT_TRUE(optionRow(page, around(r, 20), grey));
    ASSERT_TRUE(optionRow(assist::colourCopy(page), around(r, 20), colour));
    EXPECT_EQ(colour.cols, 3);
    EXPECT_EQ(colour.option_width, grey.option_width);
}

TEST(DetectMatrix, DigitColumnsThroughSparseSpecks)
{
    // Eight digit columns; single-pixel specks are dropped as blobs of at
    // most 4 pixels and, inside a box's band, as the two stray pixels the
    // edge search ignores.
    cv::Mat page = page200();
    assist::GridTruth t;
    t.kind = assist::GridKind::ExamNumber;
    t.rows = 10;
    t.cols = 8;
    std::vector<std::vector<cv::Rect>> columns;
    for (int c = 0; c < 8; ++c)
        columns.push_back(assist::drawDigitColumn(page, {500 + 36 * c, 600}, {24, 14}, 24, 2));
    // The columns were drawn one after another, but boxesMatch expects the boxes row by row, so
    // the row loop has to be the outer one.
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 8; ++c)
            t.boxes.push_back(columns[static_cast<size_t>(c)][static_cast<size_t>(r)]);
    // The first box is the top left and the last the bottom right, so their union covers the whole
    // grid.
    t.extent = t.boxes.front() | t.boxes.back();
    // Specks go on a copy, so the loop below tests the same grid with and without them against one
    // truth.
    cv::Mat specks = page.clone();
    assist::saltAndPepper(specks, 0.0005, 4);
    for (const cv::Mat& p : {page, specks}) {
        IDF::MATRIX m;
        ASSERT_TRUE(matrix(p, around(t, 25), m));
        EXPECT_TRUE(boxesMatch(m, t));
    }
}

TEST(DetectOptionRow, ANarrowMarkAfterTheLastBoxJoinsIt)
{
    cv::Mat page = page200();
    // Boxes 20 apart; a mark 15 wide 16 px after the last box: its gap would
    // count as a column gap, but the narrow last run joins the box before it.
    solidGrid(page, {300, 400}, 1, 3, {30, 16}, {20, 0});
    assist::drawSolidBox(page, {446, 400, 15, 16});
    IDF::MATRIX m;
    ASSERT_TRUE(optionRow(page, cv::Rect(280, 380, 200, 56), m));
    EXPECT_EQ(m.cols, 3);
    EXPECT_EQ(m.x, 300);
    // From 300 to the end of the mark at 461 the span is 161. The last column becomes 400 to 461,
    // 61 wide, so the mean width is 121 / 3 and the gap comes back to the 20 pixels drawn. As a
    // column of its own the mark would have made four.
    EXPECT_EQ(m.col_gap, (161.0f - 3.0f * m.option_width) / 2.0f);
}
