// Page mapping from user marker points.

#include "PageCutter/MarkerPageMapper.h"
#include "owncard/OwnCardSheets.h"

#include <gtest/gtest.h>

using identify::analysis::MATCH_REUSLT;
namespace oc = tallmark::test::owncard;

namespace {

// Checks how marker points that a user sets on a template page and on a scan become a transform,
// and which inputs are turned down. The tests build a card, send both point lists through one
// helper and read back the return code, 0 for success and 1 for refusal, together with the match.
// Template points are given in 200 dpi pixels while the card's geometry uses 115 per inch, so a
// template coordinate shrinks by 115/200 before an expected position can be worked out.
struct Mapped {
    int code;
    MATCH_REUSLT match;
};

// The lists pair up by index: t[0] on the template belongs to i[0] on the scan. The image's pixels
// are left unset, so expectations may rest on its size but not on its content.
Mapped map(const QLNFMarkCardStruct& card, int surfaceNum, std::vector<cv::Point> t, std::vector<cv::Point> i,
           cv::Size image = {4000, 4000})
{
    Mapped m;
    m.code = MarkerPageMapper().mapTemplateRegionsByMarkers(cv::Mat(image, CV_8U), card, surfaceNum, t, i, m.match);
    return m;
}

}  // namespace

TEST(MarkerMapping, DirectionAndScaleFromTwoMarkers)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 2);
    // (200, 400) and (1000, 400) become (115, 230) and (575, 230): 460 apart
    struct Case {
        cv::Point i0, i1;
        int direction;
    };
    // On the template the second marker lies to the right of the first. On the image it lies to
    // the right, left, above and below in turn, which gives 1, 4, 2 and 8. The image points are
    // 920 px apart each time, and 920 / 460 is the scale of 2.
    for (const Case c : {Case{{1000, 1500}, {1920, 1500}, 1}, Case{{2500, 3000}, {1580, 3000}, 4},
                         Case{{1000, 2500}, {1000, 1580}, 2}, Case{{2500, 1000}, {2500, 1920}, 8}}) {
        const Mapped m = map(card, 2, {{200, 400}, {1000, 400}}, {c.i0, c.i1});
        ASSERT_EQ(m.code, 0) << c.direction << " pairs " << m.match.pointPairs.size();
        EXPECT_TRUE(m.match.matched);
        EXPECT_EQ(m.match.direction, c.direction);
        EXPECT_NEAR(m.match.scale, 2.0, 1e-5);
        // Surface number 2 is reported as index 1.
        EXPECT_EQ(m.match.surfaceIndex, 1);
        EXPECT_EQ(m.match.goodCount, 4);
        EXPECT_EQ(m.match.expectedCount, 4);
        EXPECT_EQ(m.match.pointPairs.size(), 4u);
        // the marker's template point lands on its image point
        const cv::Point2f p = oc::apply(m.match.transform, {115, 230});
        EXPECT_NEAR(p.x, c.i0.x, 1e-3);
        EXPECT_NEAR(p.y, c.i0.y, 1e-3);
        // inverse really is the inverse
        const cv::Point2f back = oc::apply(m.match.inverseTransform, p);
        EXPECT_NEAR(back.x, 115, 1e-3);
        EXPECT_NEAR(back.y, 230, 1e-3);
    }
}

TEST(MarkerMapping, OnlyTheFirstThreePairsCount)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    // The fourth pair contradicts the others: they double every distance, which would put it at
    // (1900, 3400) and not at (50, 50), so letting it in would change the transform.
    const std::vector<cv::Point> t = {{200, 400}, {1000, 400}, {200, 1800}, {1000, 1800}};
    const std::vector<cv::Point> i = {{300, 600}, {1900, 600}, {300, 3400}, {50, 50}};
    const Mapped four = map(card, 1, t, i, {4000, 5000});
    const Mapped three = map(card, 1, {t[0], t[1], t[2]}, {i[0], i[1], i[2]}, {4000, 5000});
    ASSERT_EQ(four.code, 0);
    ASSERT_EQ(three.code, 0);
    EXPECT_EQ(four.match.transform, three.match.transform);
}

TEST(MarkerMapping, RefusedInputs)
{
    const QLNFMarkCardStruct card = oc::makeCard("A3-3", 2);
    struct Case {
        const char* what;
        int surface;
        std::vector<cv::Point> t, i;
    };
    // Two equal template points leave no distance to take a scale from, and three points on one
    // line say nothing about the direction across it.
    const Case cases[] = {
        {"one marker", 1, {{200, 400}}, {{300, 300}}},
        {"3 against 4", 1, {{200, 400}, {1000, 400}, {200, 1800}}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"unknown surface", 3, {{200, 400}, {1000, 400}}, {{300, 600}, {1900, 600}}},
        {"markers on one spot", 1, {{200, 400}, {200, 400}}, {{300, 600}, {1900, 600}}},
        {"collinear markers", 1, {{200, 400}, {1000, 400}, {1800, 400}}, {{300, 600}, {1900, 600}, {3500, 600}}},
    };
    for (const Case& c : cases) {
        const Mapped m = map(card, c.surface, c.t, c.i);
        EXPECT_EQ(m.code, 1) << c.what;
        EXPECT_FALSE(m.match.matched) << c.what;
        EXPECT_EQ(m.match.surfaceIndex, -1) << c.what;
    }
    // The card is at fault here, not the markers: a location group claiming 9 entries is refused
    // too.
    QLNFMarkCardStruct bad = card;
    bad.surfaces[0].pages[0].locationInfo[0].locationNum = 9;
    EXPECT_EQ(map(bad, 1, {{200, 400}, {1000, 400}}, {{300, 600}, {1900, 600}}).code, 1);
}

TEST(MarkerMapping, MarksMayLieUpToTwentyMillimetresOutside)
{
    // A sheet laid by hand may have its marks off the scan, by up to 20 mm
    // (at scale 1.5: 20 / 25.4 * 115 * 1.5 = 135.8 px, at least 10 px).
    // Mark 1's centre (70, 70) lands at x = i0.x - 67.5; the bound rounds
    // halves to even.
    const QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    struct Case {
        int i0x;
        int code;
    };
    for (const Case c : {Case{-67, 0} /* -134.5 -> -134 */, Case{-69, 1} /* -136.5 -> -136 */, Case{57, 0}}) {
        // Markers 690 px apart for 460 on the template give the scale of 1.5. With y at 240 the
        // mark's centre lands at 240 - (230 - 70) * 1.5 = 0, still inside the image, so x decides.
        const Mapped m = map(card, 1, {{200, 400}, {1000, 400}}, {{c.i0x, 240}, {c.i0x + 690, 240}}, {1300, 1900});
        EXPECT_EQ(m.code, c.code) << c.i0x;
        EXPECT_EQ(m.match.matched, c.code == 0);
    }
    // on the right: mark 2's centre (880, 70) lands at x = i0.x + 1147.5, image 1200 wide
    for (const Case c : {Case{187, 0} /* 1334.5 -> 1334 */, Case{189, 1} /* 1336.5 -> 1336 */}) {
        // The bound is 1200 + 135.8 = 1335.8, so 1334 passes and 1336 does not.
        const Mapped m = map(card, 1, {{200, 400}, {1000, 400}}, {{c.i0x, 240}, {c.i0x + 690, 240}}, {1200, 1900});
        EXPECT_EQ(m.code, c.code) << c.i0x;
    }
}
