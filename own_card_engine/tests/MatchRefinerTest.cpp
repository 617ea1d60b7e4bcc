// Refining a template laid over a scan by hand: from maps that are off by a
// few millimetres, about a degree and a little scale, the refined map puts
// the template on the printed card; on a page without the card's boxes
// nothing moves.

#include "PageCutter/MarkerPageMapper.h"
#include "PageCutter/MatchRefiner.h"
#include "owncard/FilledCard.h"
#include "owncard/OwnCardSheets.h"

#include <gtest/gtest.h>

#include <cmath>

using identify::analysis::MATCH_REUSLT;
namespace oc = tallmark::test::owncard;

namespace {

const int kDpi = 150;

// A turn by degrees and a scale about a centre, then a shift, after m.
cv::Matx23d nudged(const cv::Matx23d& m, cv::Point2d centre, double degrees, double scale, cv::Point2d shift)
{
    const double a = degrees * CV_PI / 180.0, c = std::cos(a) * scale, s = std::sin(a) * scale;
    const cv::Matx33d n(c, -s, centre.x - c * centre.x + s * centre.y + shift.x, s, c,
                        centre.y - s * centre.x - c * centre.y + shift.y, 0, 0, 1);
    const cv::Matx33d b(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), 0, 0, 1);
    const cv::Matx33d r = n * b;
    return cv::Matx23d(r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2));
}

// The match the marker mapper makes of three template corners (page pixels
// at 200 dpi, as the paper editor gives them) placed where `laid` puts them.
MATCH_REUSLT laidBy(const QLNFMarkCardStruct& card, const cv::Mat& image, const cv::Matx23d& laid)
{
    const QLNFOneSurfaceInfo& surface = card.surfaces[0];
    const std::vector<cv::Point> t = {{0, 0}, {surface.width * 200 / 115, 0}, {0, surface.height * 200 / 115}};
    std::vector<cv::Point> i;
    for (const cv::Point& p : t) {
        const cv::Point2f at = oc::apply(laid, cv::Point2f(p.x * 115 / 200.f, p.y * 115 / 200.f));
        i.emplace_back(cvRound(at.x), cvRound(at.y));
    }
    MATCH_REUSLT match;
    EXPECT_EQ(MarkerPageMapper().mapTemplateRegionsByMarkers(image, card, surface.surfaceNum, t, i, match), 0);
    return match;
}

// The farthest a surface corner lies from where the true map puts it.
double refinedCornerError(const QLNFMarkCardStruct& card, const cv::Matx23d& map, const cv::Matx23d& truth)
{
    const QLNFOneSurfaceInfo& surface = card.surfaces[0];
    double worst = 0;
    for (const cv::Point2f corner : {cv::Point2f(0, 0), cv::Point2f(float(surface.width), 0),
                                     cv::Point2f(0, float(surface.height)),
                                     cv::Point2f(float(surface.width), float(surface.height))}) {
        const cv::Point2f a = oc::apply(map, corner), b = oc::apply(truth, corner);
        worst = std::max(worst, double(std::hypot(a.x - b.x, a.y - b.y)));
    }
    return worst;
}

struct Card {
    oc::CardTruth truth = oc::randomTruth(7, 12, 2);
    QLNFMarkCardStruct card = oc::makeFilledCard(truth);

    // The first side without its locate marks, fed shifted and askew.
    oc::Sheet unmarkedAskew(bool content = true) const
    {
        oc::SheetRequest request;
        request.dpi = kDpi;
        request.marks = false;
        request.filler = false;
        request.distortion.shiftXmm = 14;
        request.distortion.shiftYmm = -9;
        request.distortion.rotationDeg = 3.5;
        if (content)
            request.draw = [this](cv::Mat& upright, double s0) { oc::drawFilledSurface(card, truth, 0, upright, s0); };
        return oc::renderSheet(card, request);
    }

    // The first side as it comes from the feeder, with the page's printed
    // text and rules, without its locate marks.
    oc::Sheet unmarkedStraight(const std::string& examNumber) const
    {
        oc::CardTruth t = truth;
        t.examNumber = t.expectedExamNumber = examNumber;
        t.emptyColumns.clear();
        oc::SheetRequest request;
        request.dpi = kDpi;
        request.marks = false;
        request.draw = [this, t](cv::Mat& upright, double s0) { oc::drawFilledSurface(card, t, 0, upright, s0); };
        return oc::renderSheet(card, request);
    }
};

}  // namespace

TEST(MatchRefiner, HandLaidMapsComeBackOntoThePrintedCard)
{
    const Card c;
    const oc::Sheet sheet = c.unmarkedAskew();
    const cv::Point2d centre(sheet.image.cols / 2.0, sheet.image.rows / 2.0);
    const double mm = kDpi / 25.4;
    struct Case {
        const char* what;
        double dxMm, dyMm, degrees, scale;
    };
    const Case cases[] = {
        {"3 mm to the right", 3, 0, 0, 1},
        {"2 mm up and 1 mm left", -1, -2, 0, 1},
        {"half a degree short", 0, 0, -0.5, 1},
        {"a degree too far and 2 mm off", 2, 1, 1.0, 1},
        {"1.5 % too large", 0, 0, 0, 1.015},
        {"all at once", 2.5, -2, 0.6, 0.99},
    };
    for (const Case& k : cases) {
        const cv::Matx23d laid = nudged(sheet.templateToImage, centre, k.degrees, k.scale, {k.dxMm * mm, k.dyMm * mm});
        MATCH_REUSLT match = laidBy(c.card, sheet.image, laid);
        const double before = refinedCornerError(c.card, match.transform, sheet.templateToImage);
        ASSERT_GT(before, 5.0) << k.what << ": the laid map is visibly off";
        const identify::RefineOutcome outcome = identify::refineMatchByPrintedBoxes(sheet.image, c.card, match);
        EXPECT_TRUE(outcome.moved) << k.what;
        EXPECT_LT(refinedCornerError(c.card, match.transform, sheet.templateToImage), 3.0) << k.what;
        // The match stays whole: its inverse and its point pairs follow.
        const cv::Point2f p = oc::apply(match.transform, {100, 200});
        const cv::Point2f back = oc::apply(match.inverseTransform, p);
        EXPECT_NEAR(back.x, 100, 1e-2) << k.what;
        EXPECT_NEAR(back.y, 200, 1e-2) << k.what;
        for (const identify::MarkPointPair& pair : match.pointPairs) {
            const cv::Point2f at = oc::apply(match.transform, pair.templatePoint);
            EXPECT_NEAR(at.x, pair.imagePoint.x, 1e-2) << k.what;
            EXPECT_NEAR(at.y, pair.imagePoint.y, 1e-2) << k.what;
        }
    }
}

TEST(MatchRefiner, AMapLaidExactlyStays)
{
    const Card c;
    const oc::Sheet sheet = c.unmarkedAskew();
    MATCH_REUSLT match = laidBy(c.card, sheet.image, sheet.templateToImage);
    identify::refineMatchByPrintedBoxes(sheet.image, c.card, match);
    EXPECT_LT(refinedCornerError(c.card, match.transform, sheet.templateToImage), 2.0);
}

TEST(MatchRefiner, APageWithoutTheCardsBoxesLeavesTheMapAsItIs)
{
    const Card c;
    const oc::Sheet blank = c.unmarkedAskew(false);
    const cv::Matx23d laid = nudged(blank.templateToImage, {blank.image.cols / 2.0, blank.image.rows / 2.0}, 0.7, 1.0,
                                    {12, -7});
    MATCH_REUSLT match = laidBy(c.card, blank.image, laid);
    const cv::Matx23d before = match.transform;
    const identify::RefineOutcome outcome = identify::refineMatchByPrintedBoxes(blank.image, c.card, match);
    EXPECT_FALSE(outcome.moved);
    EXPECT_EQ(match.transform, before);
}

TEST(MatchRefiner, PrintedTextAndRulesOfThePageDoNotPullTheMapAway)
{
    const Card c;
    const oc::Sheet sheet = c.unmarkedStraight("20240005");
    const cv::Point2d centre(sheet.image.cols / 2.0, sheet.image.rows / 2.0);
    struct Case {
        double dx, dy, degrees;
    };
    for (const Case& k : {Case{0, 0, 0}, Case{-4, -3, 0.3}, Case{4.5, -3, -0.6}, Case{3, 5, 0}}) {
        MATCH_REUSLT match = laidBy(c.card, sheet.image, nudged(sheet.templateToImage, centre, k.degrees, 1.0, {k.dx, k.dy}));
        identify::refineMatchByPrintedBoxes(sheet.image, c.card, match);
        EXPECT_LT(refinedCornerError(c.card, match.transform, sheet.templateToImage), 3.0)
            << "laid " << k.dx << ", " << k.dy << " px and " << k.degrees << " degrees off";
    }
}
