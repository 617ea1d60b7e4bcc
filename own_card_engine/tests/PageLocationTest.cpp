// Page location and cutting on generated own-card sheets.

#include "PageCutter/MarkerPageMapper.h"
#include "PageCutter/PageCutter.h"
#include "PageCutter/PageMatcher.h"
#include "PageCutter/SheetLayout.h"
#include "LogCapture.h"
#include "cards/SyntheticCard.h"
#include "owncard/OwnCardSheets.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace identify;
namespace oc = tallmark::test::owncard;

namespace {

struct Located {
    // Starts as a failure, because 0 is the code for success.
    int code = -1;
    analysis::MATCH_REUSLT match;
};

// hint is the zero-based surface to try, or -1 for no restriction. The matcher receives only a
// pointer to the layouts, so the vector has to stay alive until identify returns.
Located locate(const cv::Mat& image, const QLNFMarkCardStruct& card, int hint = -1)
{
    std::vector<SurfaceMarkLayout> layouts;
    buildExpectedMarkLayout(card, layouts);
    CPageMatcher matcher;
    matcher.layouts = &layouts;
    Located out;
    out.code = matcher.identify(image, out.match, hint);
    return out;
}

double locatedCornerError(const cv::Matx23d& found, const cv::Matx23d& truth, const QLNFMarkCardStruct& card)
{
    // The difference of two affine maps is affine too, so over the whole sheet its length is
    // largest at a corner. Checking the four corners therefore bounds the error everywhere on the
    // sheet.
    double worst = 0;
    for (cv::Point2f c : {cv::Point2f(0, 0), cv::Point2f(float(card.sheetWidth), 0),
                          cv::Point2f(0, float(card.sheetHeight)),
                          cv::Point2f(float(card.sheetWidth), float(card.sheetHeight))})
        worst = std::max(worst, double(cv::norm(oc::apply(found, c) - oc::apply(truth, c))));
    return worst;
}

oc::Distortion mild(std::uint64_t seed)
{
    // One seed fixes the whole distortion, and the order of the draws matters: a new draw put in
    // between changes the values drawn after it.
    cv::RNG rng(seed);
    oc::Distortion d;
    d.seed = seed;
    d.rotationDeg = rng.uniform(-1.5, 1.5);
    d.shiftXmm = rng.uniform(-4.0, 4.0);
    d.shiftYmm = rng.uniform(-4.0, 4.0);
    d.scale = rng.uniform(0.98, 1.02);
    d.noiseSigma = 6;
    // Odd seeds are blurred and multiples of 3 get JPEG quality 85. Seed 201 gets both, seed 1202
    // neither.
    d.blurSigma = seed % 2 ? 0.7 : 0.0;
    d.jpegQuality = seed % 3 == 0 ? 85 : 0;
    return d;
}

// Every mark rectangle and page strip of two cuts within tolerance pixels.
void expectSameCut(const CutResult& a, const CutResult& b, int tolerance, const std::string& what)
{
    ASSERT_EQ(a.pages.size(), b.pages.size()) << what;
    for (size_t p = 0; p < a.pages.size(); ++p) {
        const ImagePageInfo& x = a.pages[p];
        const ImagePageInfo& y = b.pages[p];
        EXPECT_EQ(x.pageNum, y.pageNum) << what;
        EXPECT_NEAR(x.pageRect.x, y.pageRect.x, tolerance) << what << " page " << p;
        EXPECT_NEAR(x.pageRect.width, y.pageRect.width, tolerance) << what << " page " << p;
        EXPECT_EQ(x.image.rows, y.image.rows) << what;
        // The outer index is the side, 0 for left and 1 for right, and each side holds a list
        // whose first entry is compared below. The asserts keep the outer index in range.
        ASSERT_EQ(x.topMarks.size(), 2u);
        ASSERT_EQ(x.bottomMarks.size(), 2u);
        ASSERT_EQ(y.topMarks.size(), 2u);
        ASSERT_EQ(y.bottomMarks.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            for (auto lists : {std::make_pair(&x.topMarks, &y.topMarks), std::make_pair(&x.bottomMarks, &y.bottomMarks)}) {
                const cv::Rect r1 = (*lists.first)[k][0].rect;
                const cv::Rect r2 = (*lists.second)[k][0].rect;
                EXPECT_NEAR(r1.x, r2.x, tolerance) << what << " page " << p;
                EXPECT_NEAR(r1.y, r2.y, tolerance) << what << " page " << p;
                EXPECT_NEAR(r1.width, r2.width, tolerance) << what;
                EXPECT_NEAR(r1.height, r2.height, tolerance) << what;
            }
        }
    }
}

struct CardCase {
    const char* sheetType;
    int surfaces;
    int dpi;
};

// GoogleTest prints a parameter through this operator, so a failing case reads as A4x2@300, for
// example.
std::ostream& operator<<(std::ostream& os, const CardCase& c)
{
    return os << c.sheetType << "x" << c.surfaces << "@" << c.dpi;
}

class GeneratedSheets : public ::testing::TestWithParam<CardCase> {
};

}  // namespace

// Each surface in each direction: located as itself, in its direction, with
// the template corners within 2 px of the truth; the cut of every turned scan
// equals the cut of the same scan upright.
TEST_P(GeneratedSheets, LocatedInEveryDirectionAndCutAlike)
{
    const CardCase c = GetParam();
    const QLNFMarkCardStruct card = oc::makeCard(c.sheetType, c.surfaces);
    int located = 0;
    for (int s = 0; s < c.surfaces; ++s) {
        // One distortion is shared by the four directions of a surface, otherwise their cuts could
        // not be compared. The seed differs between surfaces: A4 with two surfaces at 200 dpi uses
        // 202 and 1202.
        const oc::Distortion distortion = mild(std::uint64_t(1000 * s + c.dpi + c.surfaces));
        CutResult upright;
        // Direction 1 has to come first: its cut is kept as the reference for the three turned
        // scans.
        for (int direction : {1, 2, 4, 8}) {
            oc::SheetRequest request;
            request.surfacePosition = s;
            request.dpi = c.dpi;
            request.direction = direction;
            request.distortion = distortion;
            const oc::Sheet sheet = oc::renderSheet(card, request);
            const std::string what = std::string(c.sheetType) + " surface " + std::to_string(s + 1) + " direction "
                                     + std::to_string(direction);
            const Located r = locate(sheet.image, card);
            ASSERT_EQ(r.code, 0) << what;
            EXPECT_TRUE(r.match.matched) << what;
            EXPECT_EQ(r.match.surfaceIndex, s) << what;
            EXPECT_EQ(r.match.direction, direction) << what;
            // Every expected mark has to be found here, which is more than location needs to
            // succeed.
            EXPECT_EQ(r.match.goodCount, r.match.expectedCount) << what;
            EXPECT_LT(locatedCornerError(r.match.transform, sheet.templateToImage, card), 2.0) << what;
            ++located;

            CutResult cut;
            // Page number -1 asks for all pages of the surface.
            ASSERT_EQ(CPageCutter().cutSurface2Page(sheet.image, card, r.match, cut, -1), 0) << what;
            EXPECT_EQ(cut.direction, direction);
            EXPECT_EQ(int(cut.pages.size()), pagesPerSurface(c.sheetType));
            if (direction == 1)
                upright = cut;
            else
                expectSameCut(cut, upright, 2, what);
        }
    }
    // Guards against loops that ran too few times: four directions per surface, so 8 for a card of
    // two.
    EXPECT_EQ(located, 4 * c.surfaces);
}

INSTANTIATE_TEST_SUITE_P(OwnCards, GeneratedSheets,
                         ::testing::Values(CardCase{"A4", 1, 200}, CardCase{"A4", 1, 300}, CardCase{"A4", 2, 200},
                                           CardCase{"A4", 2, 300}, CardCase{"A3-3", 1, 200},
                                           CardCase{"A3-3", 1, 300}, CardCase{"A3-3", 2, 200},
                                           CardCase{"A3-3", 2, 300}, CardCase{"A3-2", 2, 200},
                                           CardCase{"8k-3", 2, 200}, CardCase{"8k-2", 1, 200}));

TEST(PageCutting, UprightA4At200DpiGivesTheExpectedStrip)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    oc::SheetRequest request;
    request.filler = false;
    const oc::Sheet sheet = oc::renderSheet(card, request);
    CutResult cut;
    // cutSurface locates the sheet itself, whereas cutSurface2Page is handed a finished match.
    ASSERT_EQ(CPageCutter().cutSurface(sheet.image, card, cut), 0);
    ASSERT_EQ(cut.pages.size(), 1u);
    const ImagePageInfo& page = cut.pages[0];
    EXPECT_NEAR(page.pageRect.x, sheet.cutPageRects[0].x, 2);
    EXPECT_NEAR(page.pageRect.width, sheet.cutPageRects[0].width, 2);
    EXPECT_NEAR(page.pageRect.width, 1504, 2);
    // 950 x 1344 template units at 200 dpi are 1652.2 x 2337.4 px. The page image and layoutWidth
    // round this up, to 2338 rows and a width of 1653, while the surface size below is truncated
    // by integer division to 1652 x 2337.
    EXPECT_EQ(page.image.rows, 2338);
    EXPECT_EQ(page.image.cols, page.pageRect.width);
    EXPECT_EQ(page.binaryImage.size(), page.image.size());
    EXPECT_EQ(page.layoutWidth, 1653);
    EXPECT_EQ(page.pageNum, 1);
    EXPECT_EQ(cut.surfaceWidth, 950 * 200 / 115);
    EXPECT_EQ(cut.surfaceHeight, 1344 * 200 / 115);
    // the marks lie where the template puts them, at 200 / 115 of its scale
    const double f = 200.0 / 115.0;
    // x is relative to the cut strip, so the strip's left edge is subtracted; y is not, because
    // the strip keeps the full height. Template x 70 is 70 * 1.739 = 121.7 px before the
    // subtraction.
    const cv::Point2d expected[4] = {{70 * f - page.pageRect.x, 70 * f},
                                     {880 * f - page.pageRect.x, 70 * f},
                                     {70 * f - page.pageRect.x, 1274 * f},
                                     {880 * f - page.pageRect.x, 1274 * f}};
    const PageMark* marks[4] = {&page.topMarks[0][0], &page.topMarks[1][0], &page.bottomMarks[0][0],
                                &page.bottomMarks[1][0]};
    for (int k = 0; k < 4; ++k) {
        // corners and centres are rounded up on the way, hence up to 3 px
        EXPECT_NEAR(marks[k]->center.x, expected[k].x, 3.0) << k;
        EXPECT_NEAR(marks[k]->center.y, expected[k].y, 3.0) << k;
        // 20 template units at 200 dpi are 34.8 px.
        EXPECT_NEAR(marks[k]->rect.width, 35, 1) << k;
        // the printed mark is dark inside its rectangle in the cut page
        const cv::Rect inner(marks[k]->rect.x + 8, marks[k]->rect.y + 8, marks[k]->rect.width - 16,
                             marks[k]->rect.height - 16);
        // The inner rectangle leaves out 8 px on each side, so soft edges or a small offset do not
        // lighten the mean; about 19 x 19 px remain.
        EXPECT_LT(cv::mean(page.image(inner))[0], 60) << k;
    }
    EXPECT_LT(marks[0]->center.x, marks[1]->center.x);
}

TEST(PageCutting, PageNumberChoosesOnePage)
{
    const QLNFMarkCardStruct card = oc::makeCard("A3-3", 2);
    oc::SheetRequest request;
    request.surfacePosition = 1;
    const oc::Sheet sheet = oc::renderSheet(card, request);
    const Located r = locate(sheet.image, card);
    ASSERT_EQ(r.code, 0);
    CutResult one;
    // Page numbers count through the whole card: page 5 lies on the second surface, page 2 does
    // not.
    ASSERT_EQ(CPageCutter().cutSurface2Page(sheet.image, card, r.match, one, 5), 0);
    ASSERT_EQ(one.pages.size(), 1u);
    EXPECT_EQ(one.pages[0].pageNum, 5);

    CutResult untouched;
    // A value to recognise afterwards: asking for a page that is not on this surface has to leave
    // the result as it was, not half filled.
    untouched.surfaceWidth = 77;
    EXPECT_EQ(CPageCutter().cutSurface2Page(sheet.image, card, r.match, untouched, 2), 1);
    EXPECT_EQ(untouched.surfaceWidth, 77);
    EXPECT_TRUE(untouched.pages.empty());
}

TEST(PageCutting, SurfacePositionOutsideTheCardFails)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 2);
    const oc::Sheet sheet = oc::renderSheet(card, {});
    // Positions here are one-based, so a card of two surfaces accepts 1 and 2, while surfaceIndex
    // in a match counts from 0.
    for (int position : {0, 3, -1}) {
        CutResult result;
        EXPECT_EQ(CPageCutter().cutGivenSurface(sheet.image, card, position, result), 1) << position;
        EXPECT_TRUE(result.pages.empty());
    }
    analysis::MATCH_REUSLT bogus;
    // Even a match that claims success must have its surface index checked against the card before
    // a page is cut.
    bogus.matched = true;
    bogus.surfaceIndex = 5;
    CutResult result;
    EXPECT_EQ(CPageCutter().cutSurface2Page(sheet.image, card, bogus, result, -1), 1);
}

TEST(PageLocation, SurfaceTwoIsNeverTakenForSurfaceOne)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 2);
    for (int direction : {1, 2, 4, 8}) {
        oc::SheetRequest request;
        request.surfacePosition = 1;
        request.direction = direction;
        request.distortion = mild(77 + direction);
        const oc::Sheet sheet = oc::renderSheet(card, request);
        // Hint 0 limits the search to the first surface, the same one that cutGivenSurface calls
        // position 1. The scan shows surface 2, so it must be refused there in each direction and
        // accepted as position 2.
        EXPECT_NE(locate(sheet.image, card, 0).code, 0) << direction;
        CutResult cut;
        EXPECT_EQ(CPageCutter().cutGivenSurface(sheet.image, card, 1, cut), 1) << direction;
        EXPECT_EQ(CPageCutter().cutGivenSurface(sheet.image, card, 2, cut), 0) << direction;
        // a card that has only surface 1 does not take it either
        EXPECT_NE(locate(sheet.image, oc::makeCard("A4", 1)).code, 0) << direction;
    }
}

TEST(PageLocation, SheetsThatMustNotLocate)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    // Another card: its marks frame a smaller area. (A card that shares one
    // anchor and its code with the scan is taken for it: location asks for
    // one anchor with its code, not for every mark.)
    QLNFMarkCardStruct other = card;
    for (auto& u : other.surfaces[0].pages[0].locationInfo) {
        // Each mark moves 100 units towards the middle. Numbers run clockwise from the top left,
        // so 1 and 4 go right, 2 and 3 left, 1 and 2 down, 3 and 4 up; a mark 1 at (70, 70)
        // becomes (170, 170).
        u.locationPos.x += (u.locationNum == 1 || u.locationNum == 4) ? 100 : -100;
        u.locationPos.y += (u.locationNum <= 2) ? 100 : -100;
    }
    struct Case {
        const char* what;
        // Null stands for the A3 card, which is built after this table.
        const QLNFMarkCardStruct* against;
        bool marks;
        // Extra marks to print, in template units. Some places must stay empty, and a mark there
        // makes location refuse the sheet although its own marks are printed.
        std::vector<cv::Point2f> extra;
    };
    const Case cases[] = {
        {"blank sheet", &card, false, {}},
        {"sheet of another card", &other, true, {}},
        {"A4 sheet against an A3 card", nullptr, true, {}},
        {"mark on a code blank", &card, true, {{150, 70}}},
        {"mark on a side blank", &card, true, {{30, 70}}},
        {"mark 5 px from a blank", &card, true, {{155, 70}}},
    };
    const QLNFMarkCardStruct a3 = oc::makeCard("A3-3", 1);
    for (const Case& c : cases) {
        for (int dpi : {200, 300}) {
            oc::SheetRequest request;
            request.dpi = dpi;
            request.marks = c.marks;
            request.extraMarks = c.extra;
            const oc::Sheet sheet = oc::renderSheet(card, request);
            const QLNFMarkCardStruct& against = c.against ? *c.against : a3;
            const Located r = locate(sheet.image, against);
            EXPECT_NE(r.code, 0) << c.what << " @" << dpi;
            EXPECT_FALSE(r.match.matched) << c.what;
            CutResult cut;
            EXPECT_EQ(CPageCutter().cutSurface(sheet.image, against, cut), 1) << c.what;
        }
    }
    // a card of another layout: corner blocks, text and a QR code, no own-card marks
    tallmark::test::CardLayout layout;
    layout.items.push_back(tallmark::test::CardItem::label({300, 400}, "Mathematics final examination", 1.2));
    layout.items.push_back(tallmark::test::CardItem::outline({200, 600, 1250, 1400}));
    layout.items.push_back(tallmark::test::CardItem::qrCode({1200, 150}, "4711", 6));
    const cv::Mat foreign = tallmark::test::renderCard(layout);
    for (const QLNFMarkCardStruct* against : {&card, &a3})
        EXPECT_NE(locate(foreign, *against).code, 0);

    // nine pixels away from the blank is no longer on it
    oc::SheetRequest request;
    // Together with the case at x = 155 this brackets the limit: 5 units from the blank at 150 is
    // refused, 9 units is accepted.
    request.extraMarks = {{159, 70}};
    EXPECT_EQ(locate(oc::renderSheet(card, request).image, card).code, 0);
}

TEST(PageLocation, BadCardTemplateIsRefusedBeforeLocating)
{
    QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    const oc::Sheet sheet = oc::renderSheet(card, {});
    // Changed only after the sheet was rendered, so the scan is good and the refusal comes from
    // the template.
    card.surfaces[0].pages[0].locationInfo[2].locationNum = 7;
    // Created before the cut, because it has to be listening when the message is logged.
    tallmark::test::LogCapture log;
    CutResult cut;
    EXPECT_EQ(CPageCutter().cutSurface(sheet.image, card, cut), 1);
    EXPECT_TRUE(cut.pages.empty());
    EXPECT_TRUE(log.contains(QStringLiteral("locate mark number 7"))) << log.texts().join('\n').toStdString();

    // a match handed in with a card whose page lost a mark number: no cut
    QLNFMarkCardStruct good = oc::makeCard("A4", 1);
    // The match is made while the card is still whole. Changing the card afterwards shows that
    // cutSurface2Page checks the mark numbers itself and does not rely on location having done so.
    const Located r = locate(sheet.image, good);
    ASSERT_EQ(r.code, 0);
    good.surfaces[0].pages[0].locationInfo[1].locationNum = 0;
    EXPECT_EQ(CPageCutter().cutSurface2Page(sheet.image, good, r.match, cut, -1), 1);
    good.surfaces[0].pages[0].locationInfo[1].locationNum = 3;  // two marks 3, no mark 2
    EXPECT_EQ(CPageCutter().cutSurface2Page(sheet.image, good, r.match, cut, -1), 1);
    EXPECT_TRUE(cut.pages.empty());
}

TEST(PageLocation, TooSmallOrDistortedScans)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    // 199 columns are too few even with 3000 rows. Code 9 also comes back when a hint names no
    // surface.
    EXPECT_EQ(locate(cv::Mat(3000, 199, CV_8U, cv::Scalar(255)), card).code, 9);
    std::vector<SurfaceMarkLayout> none;
    CPageMatcher matcher;
    analysis::MATCH_REUSLT result;
    // Missing layouts and an empty list both give 11. The pixels of these images are never set, so
    // the result must not depend on them.
    EXPECT_EQ(matcher.identify(cv::Mat(100, 100, CV_8U), result, -1), 11);
    matcher.layouts = &none;
    EXPECT_EQ(matcher.identify(cv::Mat(100, 100, CV_8U), result, -1), 11);

    struct Case {
        const char* what;
        double anisotropy, shearDeg;
    };
    // Shift, turn and uniform scale keep the sheet's shape and are tolerated in the tests above;
    // these two change the shape itself, which must be refused.
    for (const Case& c : {Case{"3% anisotropy", 0.03, 0.0}, Case{"2 deg shear", 0.0, 2.0}}) {
        oc::SheetRequest request;
        request.dpi = 200;
        request.distortion.anisotropy = c.anisotropy;
        request.distortion.shearDeg = c.shearDeg;
        const Located r = locate(oc::renderSheet(card, request).image, card);
        EXPECT_NE(r.code, 0) << c.what;
    }
}

TEST(PageLocation, HintBeyondTheLastSurfaceFindsNothing)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 2);
    const oc::Sheet sheet = oc::renderSheet(card, {});
    EXPECT_EQ(locate(sheet.image, card, 2).code, 9);
    EXPECT_EQ(locate(sheet.image, card, 0).code, 0);
}

TEST(MarkerMapping, GivesTheSamePageAsAutomaticLocation)
{
    struct Case {
        const char* sheetType;
        int surface, direction, dpi;
    };
    for (const Case& c : {Case{"A4", 0, 1, 200}, Case{"A4", 1, 2, 300}, Case{"A3-3", 0, 4, 200},
                          Case{"A3-3", 1, 8, 300}}) {
        const QLNFMarkCardStruct card = oc::makeCard(c.sheetType, 2);
        oc::SheetRequest request;
        request.surfacePosition = c.surface;
        request.direction = c.direction;
        request.dpi = c.dpi;
        request.distortion = mild(5 + c.direction);
        const oc::Sheet sheet = oc::renderSheet(card, request);
        const Located automatic = locate(sheet.image, card);
        ASSERT_EQ(automatic.code, 0) << c.sheetType;
        // markers at 200 dpi page pixels on multiples of 40 (23 template px)
        std::vector<cv::Point> templateMarkers, imageMarkers;
        // Three pairs that do not lie on one line are enough to fix an affine map. Marker pixels
        // become template units by 115 / 200, so (400, 400) is (230, 230).
        for (cv::Point t : {cv::Point(400, 400), cv::Point(2640, 440), cv::Point(440, 2000)}) {
            templateMarkers.push_back(t);
            const cv::Point2f p = oc::apply(sheet.templateToImage, cv::Point2f(t.x * 115 / 200.f, t.y * 115 / 200.f));
            imageMarkers.emplace_back(cvRound(p.x), cvRound(p.y));
        }
        // An A4 page is only about 1652 px wide at 200 dpi, so x = 2640 would lie off the sheet.
        // Both halves of the pair are replaced together, since markers are paired by index.
        if (card.sheetType == "A4")
            templateMarkers[1].x = imageMarkers[1].x = 0, templateMarkers[1] = cv::Point(1400, 440),
            imageMarkers[1] = [&] {
                const cv::Point2f p = oc::apply(sheet.templateToImage, cv::Point2f(1400 * 115 / 200.f, 440 * 115 / 200.f));
                return cv::Point(cvRound(p.x), cvRound(p.y));
            }();
        analysis::MATCH_REUSLT mapped;
        // The surface is passed one-based and comes back zero-based in surfaceIndex.
        ASSERT_EQ(MarkerPageMapper().mapTemplateRegionsByMarkers(sheet.image, card, c.surface + 1, templateMarkers,
                                                                 imageMarkers, mapped),
                  0)
            << c.sheetType;
        EXPECT_EQ(mapped.direction, c.direction);
        EXPECT_EQ(mapped.surfaceIndex, c.surface);
        CutResult a, b;
        ASSERT_EQ(CPageCutter().cutSurface2Page(sheet.image, card, automatic.match, a, -1), 0);
        ASSERT_EQ(CPageCutter().cutSurface2Page(sheet.image, card, mapped, b, -1), 0);
        expectSameCut(a, b, 2, c.sheetType);
    }
}
