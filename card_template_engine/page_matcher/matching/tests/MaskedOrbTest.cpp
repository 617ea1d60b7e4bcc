// The frame-only ORB against the library's ORB with the same mask: the same
// key points in the same order, field by field, and the same descriptor bytes.

#include "MatchingFixtures.h"

#include "page_matcher/matching/MaskedOrb.h"
#include "page_matcher/matching/ORBFeatureSurfaceMatcher.h"
#include "page_matcher/matching/OrbTemplateInfo.h"

#include "cards/TemplatePages.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <random>
#include <sstream>
#include <string>

namespace {

using namespace marlet;

// Paper-like texture: grey paper, noise, strokes, boxes and text-sized blobs,
// so that every pyramid level has more FAST corners than ORB keeps.
cv::Mat texturedPage(cv::Size size, unsigned seed)
{
    // The seed fixes the strokes, while cv::randn draws from OpenCV's own per-thread generator.
    // Both detectors are given the same finished page, so the comparison does not depend on the
    // noise being repeatable.
    std::mt19937 rng(seed);
    cv::Mat page(size, CV_8UC1, cv::Scalar(235));
    cv::Mat noise(size, CV_8UC1);
    cv::randn(noise, 0, 12);
    // The noise matrix is unsigned, so negative draws have already been clipped to 0. Subtracting
    // it can therefore only darken the paper below 235.
    page -= noise;
    std::uniform_int_distribution<int> x(0, size.width - 1), y(0, size.height - 1), len(4, 120), grey(0, 140);
    // One shape per 4000 pixels: 1240 x 1754 gets 543 shapes, 200 x 150 gets 7, and a 40 x 60 page
    // gets none and stays paper and noise.
    for (int i = 0; i < size.area() / 4000; ++i) {
        const cv::Point a(x(rng), y(rng));
        switch (i % 3) {
        case 0:
            cv::line(page, a, a + cv::Point(len(rng) - 60, len(rng) - 60), cv::Scalar(grey(rng)), 1 + i % 3);
            break;
        case 1:
            cv::rectangle(page, cv::Rect(a, cv::Size(len(rng), len(rng) / 2)), cv::Scalar(grey(rng)), 2);
            break;
        default:
            // The integer division gives radii from 2 (len 4) to 8 (len 120).
            cv::circle(page, a, 2 + len(rng) / 20, cv::Scalar(grey(rng)), cv::FILLED);
        }
    }
    cv::GaussianBlur(page, page, cv::Size(3, 3), 0.8);
    return page;
}

// Nine significant digits are enough to tell any two different floats apart, so a mismatch in the
// last bit still shows in the failure message.
std::string describe(const cv::KeyPoint& k)
{
    std::ostringstream s;
    s.precision(9);
    s << "(" << k.pt.x << ", " << k.pt.y << ") size " << k.size << " angle " << k.angle << " response " << k.response
      << " octave " << k.octave << " class " << k.class_id;
    return s.str();
}

// Runs the library's ORB and a MaskedOrb built from the same orb object over one image and mask,
// then compares the results in order. atLeast keeps a case from passing merely because both sides
// found nothing; cases that may rightly be empty pass 0. A failed ASSERT leaves only this helper,
// so the caller goes on with its next case.
void expectSameAsLibrary(const cv::Mat& image, const cv::Mat& mask, const cv::Ptr<cv::ORB>& orb,
                         const std::string& what, std::size_t atLeast = 1)
{
    SCOPED_TRACE(what);
    std::vector<cv::KeyPoint> wanted, got;
    cv::Mat wantedDescriptors, gotDescriptors;
    orb->detectAndCompute(image, mask, wanted, wantedDescriptors);

    const MaskedOrb masked(orb);
    masked.detectAndCompute(image, *masked.plan(mask), got, gotDescriptors);

    EXPECT_GE(wanted.size(), atLeast);
    ASSERT_EQ(got.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const cv::KeyPoint& a = wanted[i];
        const cv::KeyPoint& b = got[i];
        // Bitwise: positions and scores are compared as the floats they are.
        const bool same = a.pt == b.pt && a.size == b.size && a.angle == b.angle && a.response == b.response
                          && a.octave == b.octave && a.class_id == b.class_id;
        ASSERT_TRUE(same) << "key point " << i << ": library " << describe(a) << ", frame-only " << describe(b);
    }
    // Emptiness is compared first and ends the check, so two empty results need not agree in size
    // or type.
    ASSERT_EQ(gotDescriptors.empty(), wantedDescriptors.empty());
    if (wantedDescriptors.empty())
        return;
    ASSERT_EQ(gotDescriptors.size(), wantedDescriptors.size());
    ASSERT_EQ(gotDescriptors.type(), wantedDescriptors.type());
    // A Hamming norm of 0 means that all bits of the two rows are equal, whatever kind of
    // comparison produced them.
    for (int r = 0; r < wantedDescriptors.rows; ++r)
        ASSERT_EQ(cv::norm(gotDescriptors.row(r), wantedDescriptors.row(r), cv::NORM_HAMMING), 0)
            << "descriptor " << r << " of " << describe(wanted[r]);
}

// The page is made at 200 dpi and scanned at 300, so the scan is enlarged, slightly skewed, noisy
// and JPEG-compressed. The floor of 300 key points shows that the frame still holds enough detail
// in each turn.
TEST(MaskedOrb, TheScanFrameOfGeneratedScansInAllFourTurns)
{
    tallmark::test::TemplatePageOptions options;
    options.dpi = 200.0f;
    const auto pages = tallmark::test::makeTemplatePages(1, options);
    for (int direction : {1, 2, 4, 8}) {
        tallmark::test::TemplateScanOptions o;
        o.scanDpi = 300.0f;
        o.direction = direction;
        o.angleDeg = 0.4;
        o.noiseSigma = 3.0;
        o.jpegQuality = 85;
        o.seed = static_cast<std::uint64_t>(direction);
        const cv::Mat scan = tallmark::test::scanTemplatePage(pages[0], o).image;
        expectSameAsLibrary(scan, orbScanMask(scan.size()), makeMatchingOrb(), "direction " + std::to_string(direction),
                            300);
    }
}

TEST(MaskedOrb, TexturedPagesWhereEveryLevelHasMoreCornersThanItKeeps)
{
    struct Case
    {
        cv::Size size;
        unsigned seed;
    };
    // The sizes cover portrait, landscape and nearly square pages. 1201 x 1199 is odd both ways,
    // so halving or scaling it has to round.
    for (const Case c : {Case{{1240, 1754}, 1}, Case{{1754, 1240}, 2}, Case{{1653, 2338}, 3}, Case{{1201, 1199}, 4}}) {
        const cv::Mat page = texturedPage(c.size, c.seed);
        expectSameAsLibrary(page, orbScanMask(page.size()), makeMatchingOrb(),
                            std::to_string(c.size.width) + "x" + std::to_string(c.size.height), 2000);
    }
}

TEST(MaskedOrb, OtherMasksAndOrbSettings)
{
    const cv::Mat page = texturedPage({900, 1100}, 7);
    cv::Mat full(page.size(), CV_8UC1, cv::Scalar(255));
    cv::Mat none = cv::Mat::zeros(page.size(), CV_8UC1);
    // Scattered rectangles, some touching, one at the image edge, one thin:
    // runs joined across small gaps and rectangles that change from strip to strip.
    cv::Mat scattered = cv::Mat::zeros(page.size(), CV_8UC1);
    // The first two rectangles leave a gap of 10 columns (119 to 130), the second and third meet
    // at x = 330, and the fourth ends exactly in the bottom right corner of the 900 x 1100 page.
    // The fifth is only 3 rows high.
    for (const cv::Rect r : {cv::Rect(0, 0, 120, 300), cv::Rect(130, 40, 200, 70), cv::Rect(330, 40, 90, 500),
                             cv::Rect(600, 610, 300, 490), cv::Rect(50, 700, 400, 3), cv::Rect(451, 200, 17, 17)})
        scattered(r).setTo(255);
    // A mask with grey values: ORB keeps a level's pixel only when it is whole.
    cv::Mat soft = scattered.clone();
    // The 9 x 9 kernel spreads each rectangle edge over 4 pixels to either side, which gives the
    // mask values between 0 and 255.
    cv::GaussianBlur(soft, soft, cv::Size(9, 9), 3);

    expectSameAsLibrary(page, full, makeMatchingOrb(), "full mask", 2000);
    // Nothing may be found here, so the floor is 0 and the check is that both results are empty.
    expectSameAsLibrary(page, none, makeMatchingOrb(), "empty mask", 0);
    expectSameAsLibrary(page, scattered, makeMatchingOrb(), "scattered rectangles");
    expectSameAsLibrary(page, soft, makeMatchingOrb(), "soft mask");
    // Both custom detectors keep Harris scores and first level 0, the settings MaskedOrb::supports
    // asks for; feature count, scale, level count, patch size and FAST threshold vary.
    expectSameAsLibrary(page, scattered, cv::ORB::create(500, 1.5f, 3, 19, 0, 2, cv::ORB::HARRIS_SCORE, 19, 10),
                        "fewer features, other scale, smaller patch");
    expectSameAsLibrary(page, full, cv::ORB::create(5000, 1.1f, 8, 31, 0, 3, cv::ORB::HARRIS_SCORE, 31, 30),
                        "eight levels, three-point comparisons");
}

TEST(MaskedOrb, ImagesThatArePartOfALargerImageAndColourImages)
{
    const cv::Mat big = texturedPage({1400, 1900}, 11);
    // A view into a larger image: the library's first level borrows the
    // pixels around the view for its border; the crops must see the same.
    const cv::Mat view = big(cv::Rect(37, 61, 1240, 1754));
    expectSameAsLibrary(view, orbScanMask(view.size()), makeMatchingOrb(), "view", 300);

    cv::Mat colour;
    // The channels hold different strokes, and a grey conversion weights blue, green and red
    // differently, so mixing up the channel order would change the key points.
    cv::Mat channels[] = {big, texturedPage(big.size(), 12), texturedPage(big.size(), 13)};
    cv::merge(channels, 3, colour);
    expectSameAsLibrary(colour, orbScanMask(colour.size()), makeMatchingOrb(), "colour", 300);
}

// Some sizes may be too small for the library. Whatever it does is the standard: where it throws,
// MaskedOrb must throw a cv::Exception too, and elsewhere the results must agree.
TEST(MaskedOrb, SmallImages)
{
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 2), cv::Size(5, 7), cv::Size(40, 60), cv::Size(200, 150), cv::Size(700, 90)}) {
        const cv::Mat page = texturedPage(size, 21);
        const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height);
        std::vector<cv::KeyPoint> wanted;
        cv::Mat wantedDescriptors;
        bool libraryThrew = false;
        try {
            // A trial run decides which branch applies, because an exception inside
            // expectSameAsLibrary would end the whole test.
            makeMatchingOrb()->detectAndCompute(page, orbScanMask(size), wanted, wantedDescriptors);
        } catch (const cv::Exception&) {
            libraryThrew = true;
        }
        if (libraryThrew) {
            const MaskedOrb masked(makeMatchingOrb());
            std::vector<cv::KeyPoint> got;
            cv::Mat gotDescriptors;
            // The plan is built inside the macro, so the exception may come from planning or from
            // detection, but not from the constructor above.
            EXPECT_THROW(masked.detectAndCompute(page, *masked.plan(orbScanMask(size)), got, gotDescriptors),
                         cv::Exception)
                << what;
            continue;
        }
        expectSameAsLibrary(page, orbScanMask(size), makeMatchingOrb(), what, 0);
        // The scan frame may leave little of such a small page, so a mask over the whole page is
        // tried as well.
        cv::Mat full(size, CV_8UC1, cv::Scalar(255));
        expectSameAsLibrary(page, full, makeMatchingOrb(), what + " full mask", 0);
    }
}

// An empty image counts as an ordinary failed match: no exception, success false, and a key point
// list that exists but is empty, so that callers can read it without a null check.
TEST(MaskedOrb, TheWorkerFindsNothingOnAnEmptyImage)
{
    const auto pages = tallmark::test::makeTemplatePages(1, {});
    auto engine = test::makeMatchingEngine(pages);
    ORBFeatureSurfaceMatcher worker;
    worker.setContext(engine->context.get());
    FeatureMatchResult result;
    EXPECT_NO_THROW(worker.detectMatch(cv::Mat(), 1, 1, result));
    EXPECT_FALSE(result.success);
    ASSERT_TRUE(result.imageKeypoints);
    EXPECT_TRUE(result.imageKeypoints->empty());
}

// Each rejected detector breaks one condition: the first uses FAST scores at first level 0, the
// second Harris scores at first level 1.
TEST(MaskedOrb, SupportsOnlyHarrisScoresFromTheFirstLevel)
{
    EXPECT_TRUE(MaskedOrb::supports(*makeMatchingOrb()));
    EXPECT_FALSE(MaskedOrb::supports(*cv::ORB::create(500, 1.2f, 5, 31, 0, 2, cv::ORB::FAST_SCORE)));
    EXPECT_FALSE(MaskedOrb::supports(*cv::ORB::create(500, 1.2f, 5, 31, 1, 2, cv::ORB::HARRIS_SCORE)));
}

} // namespace
