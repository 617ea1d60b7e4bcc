/*
 * Checks how a card template is turned into the marks expected on a scanned sheet, and how found
 * marks are judged against them. buildExpectedMarkLayout gives, per surface, marks that must be
 * present, places that must be blank and a tree of constraints over them; the rotation and
 * constraint tests work on such layouts. Positions are mark centres in template pixels. Code marks
 * and side blanks sit 40 pixels from the mark they belong to, or at further steps of 40, and most
 * expected numbers follow from that. Each test builds its own card or layout, so they share no
 * state.
 */
#include "PageCutter/SheetLayout.h"
#include "QLNFMarkCardStruct.h"
#include "owncard/OwnCardSheets.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace identify;
namespace oc = tallmark::test::owncard;

// A type that does not match a table entry exactly gets the A4 entry and one page per surface
// instead of a null pointer. Wrong case ("a3-3") and a trailing blank ("A3-3 ") both count as
// unknown.
TEST(SheetLayout, TableIsExactAndCaseSensitive)
{
    struct Case {
        const char* type;
        int width, height, pages;
    };
    const Case cases[] = {
        {"A3-3", 3307, 2338, 3}, {"A3-2", 3307, 2338, 2}, {"8k-2", 3071, 2126, 2}, {"8k-3", 3071, 2126, 3},
        {"A4", 1653, 2338, 1},   {"", 1653, 2338, 1},     {"a3-3", 1653, 2338, 1}, {"8K-2", 1653, 2338, 1},
        {"A3-3 ", 1653, 2338, 1}, {"B5", 1653, 2338, 1},
    };
    for (const Case& c : cases) {
        const SheetLayout* L = getSheetLayout(c.type);
        ASSERT_NE(L, nullptr);
        EXPECT_EQ(L->pageWidth, c.width) << c.type;
        EXPECT_EQ(L->pageHeight, c.height) << c.type;
        EXPECT_EQ(pagesPerSurface(c.type), c.pages) << c.type;
        EXPECT_EQ(L->markWidth, 20);
        EXPECT_EQ(L->markHeight, 20);
        EXPECT_FLOAT_EQ(L->markGap, 20.0f);
        EXPECT_EQ(L->offsetX, 0);
        EXPECT_EQ(L->offsetY, 0);
    }
    // Compares pointers, not contents: the fallback is the A4 entry itself.
    EXPECT_EQ(getSheetLayout("A4"), getSheetLayout("whatever"));
}

namespace {

// Compares centres only; size and id are ignored. Above 1024 neighbouring floats lie further apart
// than the tolerance, so there the match is in effect exact.
bool hasMarkAt(const std::vector<ExpectedMark>& marks, float x, float y)
{
    return std::any_of(marks.begin(), marks.end(), [&](const ExpectedMark& m) {
        return std::abs(m.x - x) < 1e-4 && std::abs(m.y - y) < 1e-4;
    });
}

}  // namespace

// The marks are numbered clockwise from the top left: 1 at (70, 70), 2 at (880, 70), 3 at (880,
// 1274), 4 at (70, 1274). Marks 1 and 2 are the anchors that carry the surface code, which runs
// inwards from each of them.
TEST(SheetLayout, OnePageA4Layout)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 2);
    std::vector<SurfaceMarkLayout> layouts(3);  // replaced, not appended to
    ASSERT_TRUE(buildExpectedMarkLayout(card, layouts));
    ASSERT_EQ(layouts.size(), 2u);
    const SurfaceMarkLayout& s1 = layouts[0];
    EXPECT_EQ(s1.surfaceIndex, 0);
    EXPECT_EQ(s1.width, 950);
    EXPECT_EQ(s1.height, 1344);
    EXPECT_FLOAT_EQ(s1.templateDpi, 115.0f);
    // four locate marks and the code bit 0 beside both anchors
    ASSERT_EQ(s1.presentMarks.size(), 6u);
    // Bit 0 of the code lies one step of 40 inwards from each anchor: 70 + 40 = 110 and 880 - 40 =
    // 840.
    for (auto [x, y] : {std::pair{70.f, 70.f}, {880.f, 70.f}, {880.f, 1274.f}, {70.f, 1274.f}, {110.f, 70.f},
                        {840.f, 70.f}})
        EXPECT_TRUE(hasMarkAt(s1.presentMarks, x, y)) << x << "," << y;
    // side blanks: left of 1 (first page), right of 2 (last page), left of 3, right of 4
    for (auto [x, y] : {std::pair{30.f, 70.f}, {920.f, 70.f}, {840.f, 1274.f}, {110.f, 1274.f}})
        EXPECT_TRUE(hasMarkAt(s1.absentMarks, x, y)) << x << "," << y;
    // code bits 1..4 blank on both sides
    for (float x : {150.f, 190.f, 230.f, 270.f, 800.f, 760.f, 720.f, 680.f})
        EXPECT_TRUE(hasMarkAt(s1.absentMarks, x, 70.f)) << x;
    // Four side blanks plus four unset code bits beside each of the two anchors: 4 + 2 * 4 = 12.
    EXPECT_EQ(s1.absentMarks.size(), 12u);

    // surface 2: bit 1 set, so the marks are at +80 and -80
    const SurfaceMarkLayout& s2 = layouts[1];
    // Bit k lies (k + 1) * 40 from its anchor, so bit 1 is at 70 + 80 = 150 and 880 - 80 = 800,
    // and the place of bit 0 must now be blank.
    EXPECT_TRUE(hasMarkAt(s2.presentMarks, 150.f, 70.f));
    EXPECT_TRUE(hasMarkAt(s2.presentMarks, 800.f, 70.f));
    EXPECT_TRUE(hasMarkAt(s2.absentMarks, 110.f, 70.f));

    // one id counter over marks and constraints, continuing across surfaces
    int maxId1 = 0;
    for (const auto& m : s1.presentMarks)
        maxId1 = std::max(maxId1, m.id);
    for (const auto& m : s1.absentMarks)
        maxId1 = std::max(maxId1, m.id);
    for (const auto& c : s1.constraints)
        maxId1 = std::max(maxId1, c.id);
    // Starts above any id in use, so the first mark replaces it. Looking at the present marks is
    // enough because they get the first ids of a surface.
    int minId2 = 1 << 30;
    for (const auto& m : s2.presentMarks)
        minId2 = std::min(minId2, m.id);
    // 6 present marks, 12 absent marks and 10 constraints make 28, so surface 2 has to start at
    // 29.
    EXPECT_EQ(maxId1, 6 + 12 + 6 + 4);
    EXPECT_EQ(minId2, maxId1 + 1);
    // root last: all of (side blanks, a code group, an anchor)
    const MarkConstraint& root = s1.constraints.back();
    EXPECT_EQ(root.kind, 2);
    EXPECT_EQ(root.quantifier, 1);
    ASSERT_EQ(root.members.size(), 3u);
    for (const MarkConstraint& c : s1.constraints)
        EXPECT_EQ(c.count, int(c.members.size()));
}

// Pages lie side by side, each 633 template pixels further right. Within a page the upper marks
// have their centres at 50 and 583, so the last page's mark 2 is at 2 * 633 + 583 = 1849.
TEST(SheetLayout, ThreePageA3Layout)
{
    const QLNFMarkCardStruct card = oc::makeCard("A3-3", 1);
    std::vector<SurfaceMarkLayout> layouts;
    buildExpectedMarkLayout(card, layouts);
    ASSERT_EQ(layouts.size(), 1u);
    const SurfaceMarkLayout& s = layouts[0];
    // Four locate marks on each of three pages, and bit 0 of the code once beside each anchor. The
    // anchors are mark 1 of the first page and mark 2 of the last; marks in between carry no code.
    EXPECT_EQ(s.presentMarks.size(), 12u + 2u);
    // page 0: mark 1 blank left, mark 2 (not last page) blank left
    EXPECT_TRUE(hasMarkAt(s.absentMarks, 10.f, 70.f));
    EXPECT_TRUE(hasMarkAt(s.absentMarks, 543.f, 70.f));
    // middle page: mark 1 (not first) blank right, mark 2 blank left
    EXPECT_TRUE(hasMarkAt(s.absentMarks, 633 + 90.f, 70.f));
    EXPECT_TRUE(hasMarkAt(s.absentMarks, 633 + 543.f, 70.f));
    // last page: mark 2 blank right; its code runs left from centre 1849
    EXPECT_TRUE(hasMarkAt(s.absentMarks, 1889.f, 70.f));
    EXPECT_TRUE(hasMarkAt(s.presentMarks, 1809.f, 70.f));
    // Bit 4, the furthest from the anchor: 1849 - 5 * 40 = 1649.
    EXPECT_TRUE(hasMarkAt(s.absentMarks, 1649.f, 70.f));
    // anchor A code on the first page
    EXPECT_TRUE(hasMarkAt(s.presentMarks, 90.f, 70.f));
    // bottom marks: 3 blank left, 4 blank right on every page
    for (int j = 0; j < 3; ++j) {
        EXPECT_TRUE(hasMarkAt(s.absentMarks, 633 * j + 543.f, 1274.f)) << j;
        EXPECT_TRUE(hasMarkAt(s.absentMarks, 633 * j + 90.f, 1274.f)) << j;
    }
}

TEST(SheetLayout, MarkCentreUsesIntegerHalfHeight)
{
    QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    // The top edge is at 60, so the centre must be 60 + 10 = 70. Halving as a float would give
    // 70.5, which hasMarkAt refuses.
    card.surfaces[0].pages[0].locationInfo[0].locationPos.height = 21;  // 21 / 2 = 10
    std::vector<SurfaceMarkLayout> layouts;
    buildExpectedMarkLayout(card, layouts);
    EXPECT_TRUE(hasMarkAt(layouts[0].presentMarks, 70.f, 70.f));
}

TEST(SheetLayout, RotatePointsAndLayouts)
{
    struct Case {
        int direction;
        float x, y, ex, ey;
    };
    // For a 1000 x 1400 template, direction 2 maps (x, y) to (y, 999 - x), 4 to (999 - x, 1399 -
    // y) and 8 to (1399 - y, x). So (10, 20) becomes (20, 989) under 2. Direction 3 is not a valid
    // turn and must leave the outputs alone.
    const Case cases[] = {{1, 0, 0, 0, 0}, {2, 0, 0, 0, 999}, {4, 0, 0, 999, 1399}, {8, 0, 0, 1399, 0},
                          {2, 10, 20, 20, 989}, {8, 10, 20, 1379, 10}, {3, 5, 5, -7, -7}};
    for (const Case& c : cases) {
        // The preset -7 is a value no valid case produces, so an untouched output can be told from
        // a written one.
        float ox = -7, oy = -7;
        rotateTemplatePoint(c.x, c.y, 1000, 1400, c.direction, ox, oy);
        EXPECT_FLOAT_EQ(ox, c.ex) << c.direction;
        EXPECT_FLOAT_EQ(oy, c.ey) << c.direction;
    }
    SurfaceMarkLayout layout;
    layout.width = 1000;
    layout.height = 1400;
    layout.presentMarks.push_back({0, 0, 20, 30, 1});
    // A quarter turn swaps width and height of the surface and of each mark, and the mark at the
    // origin moves to y = 1000 - 1 = 999. A half turn keeps the sizes.
    const SurfaceMarkLayout turned = rotateSurfaceMarkLayout(layout, 2);
    EXPECT_EQ(turned.width, 1400);
    EXPECT_EQ(turned.height, 1000);
    EXPECT_FLOAT_EQ(turned.presentMarks[0].y, 999);
    EXPECT_FLOAT_EQ(turned.presentMarks[0].width, 30);
    EXPECT_EQ(rotateSurfaceMarkLayout(layout, 4).width, 1000);
}

TEST(SheetLayout, ConstraintsNeedAnAnchorAndItsCode)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 2);
    std::vector<SurfaceMarkLayout> layouts;
    buildExpectedMarkLayout(card, layouts);
    const SurfaceMarkLayout& s = layouts[0];
    // Gives the index within presentMarks, which is how evaluateMarkConstraints is told which
    // expected marks were found.
    auto indexOf = [&](float x, float y) {
        for (int i = 0; i < int(s.presentMarks.size()); ++i)
            if (std::abs(s.presentMarks[i].x - x) < 1e-4 && std::abs(s.presentMarks[i].y - y) < 1e-4)
                return i;
        return -1;
    };
    const int anchorA = indexOf(70, 70), codeA = indexOf(110, 70), anchorB = indexOf(880, 70),
              codeB = indexOf(840, 70), mark3 = indexOf(880, 1274);
    struct Case {
        std::vector<int> found;
        int expected;
    };
    // The result 0 means the constraints hold and 1 that they do not. At least one anchor and at
    // least one code mark are needed, and they need not be on the same side; further marks such as
    // mark 3 neither help nor harm.
    const Case cases[] = {
        {{}, 1},                   // nothing found
        {{anchorA}, 1},            // anchor without its code
        {{codeA, codeB}, 1},       // codes without an anchor
        {{anchorA, codeA}, 0},
        {{anchorB, codeB, mark3}, 0},
        {{anchorA, codeB}, 0},     // one anchor, the other side's code reads
        {{mark3}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, int>> pairs;
        for (int i : c.found)
            pairs.emplace_back(i, 0);
        EXPECT_EQ(evaluateMarkConstraints(s, pairs), c.expected);
    }
    // A layout without constraints has nothing to violate and gives 0.
    EXPECT_EQ(evaluateMarkConstraints(SurfaceMarkLayout(), {}), 0);
}

TEST(SheetLayout, CardTemplateCheckRefusesBadMarkNumbers)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each gets its
        // card as an argument.
        void (*spoil)(QLNFMarkCardStruct&);
        bool ok;
    };
    // In the made card, locationInfo[i] holds mark number i + 1, so erasing begin() + 2 removes
    // number 3, and setting entry 1 to 1 doubles that number and also loses 2. The faults are
    // spread over surfaces and pages, so checking just the first page would not pass.
    const Case cases[] = {
        {"good", [](QLNFMarkCardStruct&) {}, true},
        {"number 0", [](QLNFMarkCardStruct& c) { c.surfaces[0].pages[0].locationInfo[0].locationNum = 0; }, false},
        {"number 5", [](QLNFMarkCardStruct& c) { c.surfaces[1].pages[2].locationInfo[3].locationNum = 5; }, false},
        {"missing 3", [](QLNFMarkCardStruct& c) {
             auto& l = c.surfaces[0].pages[1].locationInfo;
             l.erase(l.begin() + 2);
         }, false},
        {"twice 1", [](QLNFMarkCardStruct& c) { c.surfaces[0].pages[0].locationInfo[1].locationNum = 1; }, false},
        {"surface 0", [](QLNFMarkCardStruct& c) { c.surfaces[0].surfaceNum = 0; }, false},
        {"no size", [](QLNFMarkCardStruct& c) { c.surfaces[1].height = 0; }, false},
    };
    for (const Case& c : cases) {
        // A new card for each case, so one fault cannot hide behind another.
        QLNFMarkCardStruct card = oc::makeCard("A3-3", 2);
        c.spoil(card);
        std::string why;
        EXPECT_EQ(checkCardTemplate(card, &why), c.ok) << c.what;
        // The reason must be filled exactly when the card is refused.
        EXPECT_EQ(why.empty(), c.ok) << c.what;
    }
}

TEST(SheetLayoutRecords, CopiesAreDeep)
{
    const QLNFMarkCardStruct card = oc::makeCard("A3-2", 2);
    QLNFMarkCardStruct copy = card;
    copy.surfaces[0].pages[0].locationInfo[0].locationPos.x = 999;
    // Changes both a field deep inside and the length of the outer list, so sharing at either
    // level would show in the original.
    copy.surfaces.pop_back();
    EXPECT_EQ(card.surfaces.size(), 2u);
    EXPECT_EQ(card.surfaces[0].pages[0].locationInfo[0].locationPos.x, 60);
    const QLNFSurfaceParseResult empty;
    // A result that was never filled carries the identity, so applying its transform leaves points
    // where they are.
    EXPECT_EQ(empty.rotatedOrg2correctedImagePerspectiveTransform, cv::Matx33d::eye());
}
