// What a rectangle framed on a generated blank card becomes: the image
// assistant's finding where each type's rule takes it, the frame with the
// type's defaults where not, the refusals, and the locating marks of a whole
// page near its outer extent.

#include "RegionCreation.h"

#include "SchemaModel.h"
#include "Trevance.h"

#include "cards/AssistantCards.h"
#include "cards/FramingCard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

using namespace tallmark::test;
using M = SchemaModel;

namespace {

// The page is encoded to PNG and decoded again, so the planner works on an AssitImg produced by
// decode() and not on the cv::Mat itself. The shared pointer releases it through freeImg. Copies
// of a PageImage share one decoded image, and the pointer from get() is valid only while one of
// them lives.
struct PageImage
{
    explicit PageImage(const cv::Mat &page)
    {
        AssitImg *img = nullptr;
        // gtest's ASSERT macros cannot be used in a constructor, because they return on failure. A
        // page that does not decode is recorded as a failure here and the test carries on.
        EXPECT_TRUE(decode(assist::encodePngBytes(page), &img));
        handle.reset(img, freeImg);
    }
    AssitImg *get() const { return handle.get(); }
    std::shared_ptr<AssitImg> handle;
};

QRect qrect(const cv::Rect &r) { return QRect(r.x, r.y, r.width, r.height); }

// A frame `margin` pixels around a printed extent.
QRectF around(const cv::Rect &r, double margin = 12.0)
{
    // The margin is added on both sides, hence twice in the size: an extent 100 wide at x = 50
    // gives a frame 124 wide at x = 38.
    return QRectF(r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin);
}

::testing::AssertionResult near(const QRect &made, const cv::Rect &truth, int tolerance = 2)
{
    // Position and size are compared separately, so with a tolerance of 2 the right or bottom edge
    // can be off by up to 4 pixels when both errors add up.
    const bool ok = std::abs(made.x() - truth.x) <= tolerance && std::abs(made.y() - truth.y) <= tolerance
                    && std::abs(made.width() - truth.width) <= tolerance
                    && std::abs(made.height() - truth.height) <= tolerance;
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "made (" << made.x() << ", " << made.y() << ", " << made.width() << " x "
                                         << made.height() << "), printed (" << truth.x << ", " << truth.y << ", "
                                         << truth.width << " x " << truth.height << ")";
}

// The card is generated on the first call and then shared by the tests in this process. It lives
// until the program ends, so the case tables may keep references into it.
const FramingCard &card()
{
    static const FramingCard c = makeFramingCard(200.0f);
    return c;
}

} // namespace

// Each frame lies 12 pixels outside its grid, while the planned rectangle must come within 2
// pixels of the printed extent. A plan that merely kept the frame would therefore fail, which is
// what tells a detected grid from a fallback.
TEST(RegionPlans, DetectedGridsAreTakenWhereTheirTypeAllowsThem)
{
    const PageImage page(card().page);
    struct Case
    {
        const char *name;
        int type;
        const FramingGrid &grid;
        int rows, cols;
    } cases[] = {
        {"absence box", M::Quekao, card().absent, 1, 1},
        {"exam number of ten columns", M::Tiantu, card().examNumber, 10, 10},
        {"objective block", M::Keguanti, card().objective, 4, 4},
        {"objective row of one question", M::Keguanti, card().objectiveRow, 1, 4},
        {"optional row", M::Xuanzuoti, card().optional, 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FramingPlan plan = planFramedRegions(page.get(), c.type, around(c.grid.extent), {});
        // Both checks must stop the test on failure, because first() below needs a non-empty list.
        ASSERT_EQ(plan.refusal, FramingPlan::Accepted);
        ASSERT_EQ(plan.regions.size(), 1);
        const PlannedRegion &r = plan.regions.first();
        EXPECT_EQ(r.type, c.type);
        EXPECT_TRUE(r.matrix);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.cols, c.cols);
        EXPECT_TRUE(near(r.rect(), c.grid.extent));
        // Option sizes are not listed in the table. They are measured against the first printed
        // box of the grid, with 2 pixels allowed for detection at the box's border.
        EXPECT_NEAR(r.optionWidth, c.grid.boxes.front().width, 2);
        EXPECT_NEAR(r.optionHeight, c.grid.boxes.front().height, 2);
    }
}

TEST(RegionPlans, FramesThatDetectionDoesNotFitFallBackToTheFrame)
{
    const PageImage page(card().page);
    // The detector does see the wide grid as fourteen columns: too many for a
    // student-number grid, which then takes the frame.
    {
        IDF::MATRIX m;
        const QRectF frame = around(card().wideExamNumber.extent);
        // This holds the premise of the first case below: the detector succeeds on this frame and
        // reports 10 x 14. Without it, the fallback could just as well come from a failed
        // detection and the column limit would go untested.
        ASSERT_TRUE(detectMatrix(page.get(), int(frame.x()), int(frame.y()), int(frame.width()), int(frame.height()), m));
        ASSERT_EQ(m.rows, 10);
        ASSERT_EQ(m.cols, 14);
    }
    struct Case
    {
        const char *name;
        int type;
        QRectF frame;
        PlannedRegion expected;
    };
    // Builds the expected fallback region. Each of the four frame values is truncated on its own,
    // not the right and bottom edges, so a frame at x = 88.7 with width 124.2 becomes x = 88,
    // width 124.
    auto grid = [](int type, const QRectF &f, int rows, int cols, int ow, int oh) {
        PlannedRegion r;
        r.type = type;
        r.x = int(f.x());
        r.y = int(f.y());
        r.width = int(f.width());
        r.height = int(f.height());
        r.matrix = true;
        r.rows = rows;
        r.cols = cols;
        r.optionWidth = ow;
        r.optionHeight = oh;
        return r;
    };
    auto plain = [](int type, const QRectF &f) {
        PlannedRegion r;
        r.type = type;
        r.x = int(f.x());
        r.y = int(f.y());
        r.width = int(f.width());
        r.height = int(f.height());
        return r;
    };
    const QRectF wide = around(card().wideExamNumber.extent);
    // The offsets tell truncation from rounding. The left moves by 0.7, which rounding would carry
    // to the next pixel. The height changes by 0.2 - 0.4, so a whole height H becomes H - 0.2 and
    // must end as H - 1.
    const QRectF single = around(card().absent.extent).adjusted(0.7, 0.4, 0.9, 0.2); // fractions truncated
    const QRectF blank = QRectF(qrect(card().answerArea)).adjusted(30, 30, -30, -30);
    const QRectF barcode = around(card().barcode, 10);
    // The row holds four boxes, which an absence box does not accept. Its fallback differs from
    // the other grids: a single option as large as the whole truncated frame, where they take 30 x
    // 20 options.
    const QRectF absentOnRow = around(card().objectiveRow.extent);
    const Case cases[] = {
        {"exam number of fourteen columns", M::Tiantu, wide, grid(M::Tiantu, wide, 10, 2, 30, 20)},
        {"objective frame on one box", M::Keguanti, single, grid(M::Keguanti, single, 1, 1, 30, 20)},
        {"optional frame on nothing", M::Xuanzuoti, blank, grid(M::Xuanzuoti, blank, 1, 1, 30, 20)},
        {"absence frame on a row of four", M::Quekao, absentOnRow,
         grid(M::Quekao, absentOnRow, 1, 1, int(absentOnRow.width()), int(absentOnRow.height()))},
        {"student-number barcode", M::Tiaoma, barcode, plain(M::Tiaoma, barcode)},
        {"subjective area", M::Zhuguanti, blank, plain(M::Zhuguanti, blank)},
        {"seal area", M::InfoMaskArea, blank, plain(M::InfoMaskArea, blank)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FramingPlan plan = planFramedRegions(page.get(), c.type, c.frame, {});
        ASSERT_EQ(plan.refusal, FramingPlan::Accepted);
        ASSERT_EQ(plan.regions.size(), 1);
        // The comparison covers the whole PlannedRegion at once. The streamed text shows only
        // position, size and grid, so a failure with matching output points to the type, the
        // matrix flag or the option size.
        EXPECT_EQ(plan.regions.first(), c.expected)
            << plan.regions.first().x << "," << plan.regions.first().y << " " << plan.regions.first().width << "x"
            << plan.regions.first().height << " " << plan.regions.first().rows << "x" << plan.regions.first().cols;
    }
}

// Acceptance and the number of regions are separate results: a plan can be Accepted and still hold
// nothing, as for the two locators, the unknown type and a mark frame without a mark. Callers must
// look at both before using a region.
TEST(RegionPlans, RefusalsAndTypesThatMakeNothing)
{
    const PageImage page(card().page);
    struct Case
    {
        const char *name;
        int type;
        // The smallest frame accepted is 10 on each side. The limit applies to the fractional
        // value, so 9.99 is refused and not rounded up. The frame off the page starts 20 pixels
        // inside the right edge and is 300 wide, which leaves 280 of it beyond the image.
        QRectF frame;
        FramingPlan::Refusal refusal;
        int regions;
        const char *message;
    } cases[] = {
        {"9.9 wide", M::Keguanti, QRectF(300, 300, 9.9, 200), FramingPlan::FrameTooSmall, 0, "框选的区域太小!"},
        {"9.9 high", M::Zhuguanti, QRectF(300, 300, 200, 9.99), FramingPlan::FrameTooSmall, 0, "框选的区域太小!"},
        {"10 x 10 passes", M::Zhuguanti, QRectF(300, 300, 10, 10), FramingPlan::Accepted, 1, ""},
        {"verification on a 49-pixel word", M::Yanzhengqu, around(card().shortWord, 15), FramingPlan::ContentTooSmall,
         0, "内容区域太小!"},
        {"verification on nothing", M::Yanzhengqu, QRectF(qrect(card().answerArea)).adjusted(30, 30, -30, -30),
         FramingPlan::ContentTooSmall, 0, "内容区域太小!"},
        {"verification off the page", M::Yanzhengqu, QRectF(card().page.cols - 20, 100, 300, 40),
         FramingPlan::ContentNotFound, 0, "识别内容区域失败!"},
        {"line-cross locator", M::LocateLineCross, around(card().objective.extent), FramingPlan::Accepted, 0, ""},
        {"feature-area locator", M::LocateFeatureArea, around(card().objective.extent), FramingPlan::Accepted, 0, ""},
        {"no such type", 12, around(card().objective.extent), FramingPlan::Accepted, 0, ""},
        {"locating mark frame with no mark", M::LocatePoint, around(card().objective.extent), FramingPlan::Accepted, 0,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FramingPlan plan = planFramedRegions(page.get(), c.type, c.frame, {});
        EXPECT_EQ(plan.refusal, c.refusal);
        EXPECT_EQ(plan.regions.size(), c.regions);
        EXPECT_EQ(plan.message(), QString::fromUtf8(c.message));
    }
    // Without a page image nothing is found: grids fall back, marks are none.
    EXPECT_EQ(planFramedRegions(nullptr, M::LocatePoint, around(card().locatingMarks[0]), {}).regions.size(), 0);
    // With the page image this same frame gives four columns. One column shows that the default
    // grid was used.
    EXPECT_EQ(planFramedRegions(nullptr, M::Keguanti, around(card().objective.extent), {}).regions.first().cols, 1);
    EXPECT_EQ(planFramedRegions(nullptr, M::Yanzhengqu, around(card().textLine), {}).refusal,
              FramingPlan::ContentNotFound);
}

TEST(RegionPlans, VerificationAreaShrinksToTheTextAndMarksToTheirInk)
{
    const PageImage page(card().page);
    const FramingPlan text = planFramedRegions(page.get(), M::Yanzhengqu, around(card().textLine, 25), {});
    ASSERT_EQ(text.regions.size(), 1);
    EXPECT_TRUE(near(text.regions.first().rect(), card().textLine));
    EXPECT_FALSE(text.regions.first().matrix);

    // Two marks in one frame: both, in the order they are found.
    const cv::Rect top = card().locatingMarks[0] | card().locatingMarks[1];
    // The | of two cv::Rect is the smallest rectangle holding both, so this one frame spans the
    // two top marks and the space between them.
    const FramingPlan marks = planFramedRegions(page.get(), M::LocatePoint, around(top, 20), {});
    ASSERT_EQ(marks.regions.size(), 2);
    QVector<QRect> made;
    for (const PlannedRegion &r : marks.regions) {
        EXPECT_EQ(r.type, M::LocatePoint);
        made << r.rect();
    }
    // The marks are compared without any tolerance, unlike the text line above: the planned
    // rectangle must equal the printed one to the pixel. Using contains() leaves their order open.
    EXPECT_TRUE(made.contains(qrect(card().locatingMarks[0])));
    EXPECT_TRUE(made.contains(qrect(card().locatingMarks[1])));
}

TEST(RegionPlans, AMarkAlreadyOnThePageIsNotAddedAgain)
{
    const PageImage page(card().page);
    const cv::Rect mark = card().locatingMarks[0];
    const QRect exact = qrect(mark);
    struct Case
    {
        const char *name;
        // The outcome depends on how much of the smaller rectangle is shared. A shift by a third
        // leaves about two thirds in common and repeats the mark; a shift by two thirds leaves
        // about one third and does not. A region around the mark or inside it shares the whole of
        // the smaller one.
        QVector<QRect> existing;
        int made;
    } cases[] = {
        {"none on the page", {}, 1},
        {"the same mark", {exact}, 0},
        {"moved by a third of its side", {exact.translated(mark.width / 3, 0)}, 0},
        {"moved by two thirds of its side", {exact.translated(2 * mark.width / 3, 0)}, 1},
        {"a larger region around it", {exact.adjusted(-20, -20, 20, 20)}, 0},
        {"a small region inside it", {QRect(exact.center(), QSize(6, 6))}, 0},
        {"another mark elsewhere", {qrect(card().locatingMarks[3])}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planFramedRegions(page.get(), M::LocatePoint, around(mark, 20), c.existing).regions.size(), c.made);
    }
}

TEST(RegionPlans, MatrixExtentInSinglePrecisionTruncated)
{
    auto matrix = [](int rows, int cols, float ow, float oh, float colGap, float rowGap) {
        IDF::MATRIX m;
        m.rows = rows;
        m.cols = cols;
        m.option_width = ow;
        m.option_height = oh;
        m.col_gap = colGap;
        m.row_gap = rowGap;
        return m;
    };
    // A side is (option + gap) * count - gap, then truncated. For the first case that is (30 +
    // 23.5) * 4 - 23.5 = 190.5, giving 190. A negative gap overlaps the options: (10 - 2.5) * 3 +
    // 2.5 = 25. With no columns only the subtracted gap is left, hence -5.
    struct Case
    {
        IDF::MATRIX m;
        QSize extent;
    } cases[] = {
        {matrix(1, 4, 30.0f, 20.0f, 23.5f, 0.0f), QSize(190, 20)},   // 190.5
        {matrix(1, 4, 20.2f, 20.0f, 12.4f, 0.0f), QSize(117, 20)},   // 117.99999 in floats, 118 in doubles
        {matrix(10, 10, 24.0f, 16.0f, 10.0f, 10.0f), QSize(330, 250)},
        {matrix(1, 1, 40.9f, 24.9f, 3.0f, 3.0f), QSize(40, 24)},
        {matrix(2, 3, 10.0f, 10.0f, -2.5f, -1.0f), QSize(25, 19)},
        {matrix(0, 0, 30.0f, 20.0f, 5.0f, 5.0f), QSize(-5, -5)},
    };
    for (const Case &c : cases) {
        const QSize got = matrixExtent(c.m);
        // Computed entirely in float, including the column count. A double anywhere in the
        // expression would turn the 117 of the second case into 118.
        const float w = (c.m.option_width + c.m.col_gap) * float(c.m.cols) - c.m.col_gap;
        EXPECT_EQ(got.width(), int(w)) << c.m.rows << "x" << c.m.cols;
        EXPECT_EQ(got, c.extent) << c.m.rows << "x" << c.m.cols;
    }
}

TEST(RegionPlans, AutomaticMarksAreThoseNearTheOuterExtentOfAllMarks)
{
    const LocatingMarkPage marks = makeLocatingMarkPage(300.0f);
    ASSERT_EQ(marks.page.cols, 2480);
    ASSERT_EQ(marks.page.rows, 3507);
    const PageImage page(marks.page);
    const QVector<PlannedRegion> found = planAutomaticLocatingMarks(page.get(), {});
    QVector<QRect> made;
    for (const PlannedRegion &r : found) {
        EXPECT_EQ(r.type, M::LocatePoint);
        EXPECT_FALSE(r.matrix);
        made << r.rect();
    }
    // Exactly four are wanted, so a fifth mark taken from inside the page fails here before the
    // individual rectangles are looked at.
    ASSERT_EQ(made.size(), 4);
    for (const cv::Rect &corner : marks.corners)
        EXPECT_TRUE(made.contains(qrect(corner))) << corner.x << "," << corner.y;
    EXPECT_FALSE(made.contains(qrect(marks.centre)));
    EXPECT_FALSE(made.contains(qrect(marks.narrowBar)));

    // Marks already on the page are not made again.
    EXPECT_EQ(planAutomaticLocatingMarks(page.get(), {qrect(marks.corners[1])}).size(), 3);
    // No page image: nothing.
    EXPECT_TRUE(planAutomaticLocatingMarks(nullptr, {}).isEmpty());
}

// The mark covers 40 x 40 = 1600, so more than 800 must be shared with an equal one. Shifted by
// 19, 21 * 40 = 840 are shared and it repeats; shifted by 20 it is exactly 800 and does not. The
// small one at (135, 135) shares 5 x 5 = 25 of its 100. An empty rectangle never repeats a mark.
TEST(RegionPlans, RepeatedMarkMeansMoreThanHalfOfTheSmallerArea)
{
    const QRect mark(100, 100, 40, 40);
    struct Case
    {
        QRect existing;
        bool repeats;
    } cases[] = {
        {QRect(100, 100, 40, 40), true},  {QRect(119, 100, 40, 40), true},  // 21 of 40 columns
        {QRect(120, 100, 40, 40), false},                                   // exactly half
        {QRect(60, 60, 200, 200), true},  {QRect(110, 110, 10, 10), true},  // contains, inside
        {QRect(135, 135, 10, 10), false}, {QRect(300, 300, 40, 40), false}, // a corner, far away
        {QRect(100, 100, 0, 0), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(repeatsLocatingMark(mark, {c.existing}), c.repeats) << c.existing.x() << "," << c.existing.y();
}
