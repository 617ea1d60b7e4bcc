// Content boxes and locating marks.

#include "TestImages.h"
#include "cards/AssistantCards.h"

#include <gtest/gtest.h>

using namespace trevance::test;
namespace assist = tallmark::test::assist;

namespace {

// The outputs start at -7, so a refused call that wrote to them would show as a changed value. The
// tests draw rectangles at known places on a white page, pass a frame through the helpers below,
// and compare the result with numbers worked out from the drawing.
struct Box
{
    int x = -7, y = -7, w = -7, h = -7;
};

// The frame goes to the detector unchanged, even when it lies outside the image, and the fields of
// b are the output references themselves.
bool content(const cv::Mat& page, cv::Rect f, Box& b)
{
    Handle h = handleOf(page);
    return detectContentArea(h.get(), f.x, f.y, f.width, f.height, b.x, b.y, b.w, b.h);
}

// The list starts empty, so its size is the count from this one call. EXPECT is used because a
// fatal ASSERT cannot return from a function with a result; after a failure the list still goes
// back to the test.
std::vector<IDF::Rect> marks(const cv::Mat& page, cv::Rect f)
{
    Handle h = handleOf(page);
    std::vector<IDF::Rect> out;
    EXPECT_TRUE(detectLocatPoint(h.get(), f.x, f.y, f.width, f.height, out));
    return out;
}

bool same(const IDF::Rect& a, const cv::Rect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace

TEST(ContentArea, BoxLiesInsideTheSecondInkedLineFromEachSide)
{
    cv::Mat page = whitePage(600, 400);
    const cv::Rect f(150, 120, 200, 60);
    assist::drawSolidBox(page, cv::Rect(f.x + 30, f.y + 10, 51, 11)); // rows 10-20, columns 30-80
    Box b;
    ASSERT_TRUE(content(page, f, b));
    // Ink spans columns 30 to 80 of the frame. Two inked lines are dropped on each side, leaving
    // columns 32 to 78, which is 47 wide; rows 10 to 20 become 12 to 18, which is 7 high.
    EXPECT_EQ(b.x, f.x + 32);
    EXPECT_EQ(b.y, f.y + 12);
    EXPECT_EQ(b.w, 47);
    EXPECT_EQ(b.h, 7);
}

TEST(ContentArea, AStrayLineAtTheEdgeIsIgnored)
{
    cv::Mat page = whitePage(600, 400);
    const cv::Rect f(150, 120, 200, 60);
    assist::drawSolidBox(page, cv::Rect(f.x + 30, f.y + 10, 51, 11));
    assist::drawRule(page, {f.x + 20, f.y + 2}, 100, 1, true); // one stray inked row near the top
    Box b;
    ASSERT_TRUE(content(page, f, b));
    // The stray row is the first inked row, the box's first row the second.
    EXPECT_EQ(b.y, f.y + 11);
    // The bottom is still row 18, so rows 11 to 18 give a height of 8.
    EXPECT_EQ(b.h, 8);
}

TEST(ContentArea, BlankFrameGivesNegativeSizes)
{
    const cv::Mat page = whitePage(600, 400);
    const cv::Rect f(100, 50, 200, 60);
    Box b;
    // A blank frame still counts as success, so a caller has to look at the sign of the sizes.
    // Here x is 300 and the width -200, so that x plus width falls back to the frame's left edge
    // at 100.
    ASSERT_TRUE(content(page, f, b));
    EXPECT_EQ(b.x, f.x + f.width);
    EXPECT_EQ(b.w, -f.width);
    EXPECT_EQ(b.y, f.y + f.height);
    EXPECT_EQ(b.h, -f.height);
}

TEST(ContentArea, FramesOutsideTheImageAreRefusedUntouched)
{
    const cv::Mat page = whitePage(600, 400);
    // The first two frames overrun the 600 x 400 image by one pixel (401 + 200 = 601 and 351 + 50
    // = 401); the others have a negative origin or an empty side.
    const cv::Rect cases[] = {{401, 10, 200, 50}, {10, 351, 50, 50}, {-1, 10, 50, 50},
                              {10, -1, 50, 50},   {10, 10, 0, 50},   {10, 10, 50, 0}};
    for (const cv::Rect& f : cases) {
        Box b;
        EXPECT_FALSE(content(page, f, b)) << f;
        EXPECT_EQ(b.x, -7);
        EXPECT_EQ(b.h, -7);
    }
    Box b;
    EXPECT_TRUE(content(page, cv::Rect(400, 350, 200, 50), b)); // flush with the far corner
    Handle empty = handleOf(cv::Mat());
    EXPECT_FALSE(detectContentArea(empty.get(), 0, 0, 1, 1, b.x, b.y, b.w, b.h));
    // Here the frame fits the image, so the refusal comes from the channel count alone.
    Handle twoChannels = handleOf(cv::Mat(50, 50, CV_8UC2, cv::Scalar::all(255)));
    EXPECT_FALSE(detectContentArea(twoChannels.get(), 0, 0, 10, 10, b.x, b.y, b.w, b.h));
}

TEST(ContentArea, ColourPagesAreMeasuredInGrey)
{
    cv::Mat page = whitePage(600, 400);
    const cv::Rect f(150, 120, 200, 60);
    assist::drawSolidBox(page, cv::Rect(f.x + 30, f.y + 10, 51, 11));
    Box b;
    ASSERT_TRUE(content(assist::colourCopy(page), f, b));
    // These are the same numbers as for the grey page, so the conversion must not move the box's
    // edges.
    EXPECT_EQ(b.x, f.x + 32);
    EXPECT_EQ(b.w, 47);
}

TEST(LocatPoint, KeepsSolidSquaresFromEightPixelsUp)
{
    struct Case
    {
        cv::Size size;
        bool kept;
    };
    // Area alone does not decide: 4 x 20 covers 80 pixels and is dropped, while 8 x 8 covers 64
    // and is kept. A long shape is no obstacle in itself either, since 9 x 30 is kept.
    const Case cases[] = {{{8, 8}, true},   {{7, 7}, false},  {{4, 20}, false}, {{20, 4}, false},
                          {{40, 40}, true}, {{14, 40}, true}, {{9, 30}, true}};
    for (const Case& c : cases) {
        cv::Mat page = whitePage(400, 300);
        const cv::Rect square(cv::Point(180, 130), c.size);
        assist::drawSolidBox(page, square);
        const std::vector<IDF::Rect> found = marks(page, cv::Rect(150, 100, 100, 100));
        ASSERT_EQ(found.size(), c.kept ? 1u : 0u) << c.size;
        if (c.kept) {
            EXPECT_TRUE(same(found[0], square)) << c.size;
        }
    }
}

TEST(LocatPoint, AMarkMustTouchTheFrame)
{
    // Frame starts at x = 200; marks end (x + width) at 200, 199 and lie
    // 60 px away, all inside the 100 px context.
    struct Case
    {
        int right;
        bool kept;
    };
    // A mark with its right end at 200 covers columns 170 to 199 and shares no pixel with the
    // frame, yet counts as touching; an end at 199 leaves one clear column between them and the
    // mark is dropped.
    for (const Case& c : {Case{200, true}, Case{199, false}, Case{140, false}, Case{230, true}}) {
        cv::Mat page = whitePage(500, 400);
        assist::drawSolidBox(page, cv::Rect(c.right - 30, 180, 30, 30));
        const std::vector<IDF::Rect> found = marks(page, cv::Rect(200, 150, 100, 100));
        EXPECT_EQ(found.size(), c.kept ? 1u : 0u) << c.right;
    }
}

TEST(LocatPoint, AppendsToTheCallersListEveryCall)
{
    cv::Mat page = whitePage(400, 300);
    assist::drawSolidBox(page, cv::Rect(180, 130, 30, 30));
    Handle h = handleOf(page);
    std::vector<IDF::Rect> out = {IDF::Rect{1, 2, 3, 4}};
    ASSERT_TRUE(detectLocatPoint(h.get(), 150, 100, 100, 100, out));
    // The second call neither clears the list nor looks for duplicates, so the same mark is stored
    // twice after the entry that was already there: 1 + 1 + 1 = 3.
    ASSERT_TRUE(detectLocatPoint(h.get(), 150, 100, 100, 100, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].x, 1);
    EXPECT_TRUE(same(out[1], cv::Rect(180, 130, 30, 30)));
    EXPECT_TRUE(same(out[2], cv::Rect(180, 130, 30, 30)));
    std::vector<IDF::Rect> untouched = {IDF::Rect{1, 2, 3, 4}};
    // The frame reaches x = 450 on a page 400 wide, so the call is refused and the list must keep
    // its single entry.
    EXPECT_FALSE(detectLocatPoint(h.get(), 350, 100, 100, 100, untouched));
    EXPECT_EQ(untouched.size(), 1u);
}

TEST(LocatPoint, ALargeRingGivesItsOuterContourAndItsHole)
{
    // With a 99-pixel mean, the middle of a 100 x 100 block is no darker than
    // its surroundings: the block binarises as a ring.
    cv::Mat page = whitePage(600, 600);
    assist::drawSolidBox(page, cv::Rect(250, 250, 100, 100));
    const std::vector<IDF::Rect> found = marks(page, cv::Rect(200, 200, 200, 200));
    ASSERT_EQ(found.size(), 2u);
    // Either order of the two contours is accepted, and the size of the hole is left open; only
    // the outer box has to be exact.
    EXPECT_TRUE(same(found[0], cv::Rect(250, 250, 100, 100)) || same(found[1], cv::Rect(250, 250, 100, 100)));
}

// Contour finding pads the window: a mark cut by the image edge keeps its
// edge pixels and comes back clipped to the image, not shrunk by a pixel.
TEST(LocatPoint, MarksAtTheImageEdgeKeepTheirEdgePixels)
{
    cv::Mat page = whitePage(300, 200);
    assist::drawSolidBox(page, cv::Rect(0, 0, 30, 30));
    // This mark ends exactly at the far corner (280 + 20 = 300, 170 + 30 = 200), so the right and
    // bottom edges are tested as well as the left and top.
    assist::drawSolidBox(page, cv::Rect(280, 170, 20, 30));
    const std::vector<IDF::Rect> found = marks(page, cv::Rect(0, 0, 300, 200));
    ASSERT_EQ(found.size(), 2u);
    bool corner = false, edge = false;
    for (const IDF::Rect& r : found) {
        corner = corner || same(r, cv::Rect(0, 0, 30, 30));
        edge = edge || same(r, cv::Rect(280, 170, 20, 30));
    }
    EXPECT_TRUE(corner);
    EXPECT_TRUE(edge);
}

TEST(LocatPoint, AMarkCutByTheContextWindowIsClippedToIt)
{
    // Frame x 300..399, so the context window starts at x = 200: a bar from
    // x 180 to 310 touches the frame and comes back cut at the window's edge.
    cv::Mat page = whitePage(700, 400);
    assist::drawSolidBox(page, cv::Rect(180, 150, 131, 40));
    const std::vector<IDF::Rect> found = marks(page, cv::Rect(300, 100, 100, 200));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].x, 200);
    // Only the left end is cut: the bar's own right end, 180 + 131 = 311, must survive unchanged.
    EXPECT_EQ(found[0].x + found[0].width, 311);
}

TEST(LocatPoint, WholePageFindsCornerSquaresAndTheNarrowMarkButNoTextOrRules)
{
    cv::Mat page = whitePage(2480, 3508);
    std::vector<cv::Rect> squares;
    for (cv::Point p : {cv::Point(60, 60), cv::Point(2380, 60), cv::Point(60, 3408), cv::Point(2380, 3408),
                        cv::Point(1220, 1734)})
        squares.push_back(assist::drawSolidBox(page, cv::Rect(p, cv::Size(40, 40))));
    squares.push_back(assist::drawSolidBox(page, cv::Rect(600, 600, 14, 40)));
    for (int k = 0; k < 12; ++k)
        assist::drawTextLine(page, {300, 900 + 120 * k}, "Question " + std::to_string(k + 1) + " answer here", 1.6, 2);
    assist::drawRule(page, {200, 2600}, 2000, 1, true);
    assist::drawRule(page, {200, 2700}, 2000, 3, true);
    assist::drawRule(page, {2300, 300}, 2000, 2, false);
    const std::vector<IDF::Rect> found = marks(page, cv::Rect(0, 0, 2480, 3508));
    // The equal count is what rules out text and rules, as one extra box would break it. The loop
    // below then needs an exact match for each drawn mark.
    ASSERT_EQ(found.size(), squares.size());
    for (const cv::Rect& s : squares) {
        bool hit = false;
        for (const IDF::Rect& r : found)
            hit = hit || same(r, s);
        EXPECT_TRUE(hit) << s;
    }
}
