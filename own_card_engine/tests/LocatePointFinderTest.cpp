// Rules of locate-mark detection and of the transform test.

#include "PageCutter/LocatePointFinder.h"
#include "PageCutter/PageMatcher.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using namespace identify;

// Fixes the rules for finding locate marks on a page and for accepting the transform built from
// them. Most cases call a single rule, such as size, tolerance or blank-mark checks, with
// hand-made numbers or small drawn images on either side of its limit. LocatePointFinder is tested
// on whole images, for its page rectangle and for its answers when nothing can be placed. Several
// of these checks return 0 or false for a good input, so the expected values need reading with
// care.
TEST(LocateMarks, SizeCompatibility)
{
    struct Case {
        int a, b, c, d, expected;
    };
    // Image size first, then layout size. 0 means the same orientation and 1 a quarter turn; 13 is
    // a square image against a clearly oblong layout, and 12 an image side of 199. A square layout
    // accepts both orientations as 0, never as turned.
    for (const Case c : {Case{2000, 2800, 1000, 1400, 0}, Case{2800, 2000, 1000, 1400, 1},
                         Case{2000, 2000, 1000, 1400, 13}, Case{199, 3000, 1000, 1400, 12},
                         Case{3000, 199, 1000, 1400, 12}, Case{2000, 2100, 1000, 1000, 0},
                         Case{2100, 2000, 1000, 1000, 0}, Case{2000, 2200, 1000, 1150, 0},
                         Case{3307, 2338, 1901, 1344, 0}, Case{2338, 3307, 1901, 1344, 1}})
        EXPECT_EQ(checkSizeCompatibility(c.a, c.b, c.c, c.d), c.expected) << c.a << "x" << c.b;
}

TEST(LocateMarks, SizeTolerance)
{
    struct Case {
        float scale;
        int minW, maxW;
    };
    // The 20-unit mark is scaled first, then given a margin: 5 either way at scale 1, 10 at scale
    // 2. In these cases the margin stays between 4 and 10: at 2.609 the size of 52 still gets 10,
    // and at 0.5 the size of 10 gets 4.
    for (const Case c : {Case{1.0f, 15, 25}, Case{2.0f, 30, 50}, Case{1.739f, 26, 44}, Case{2.609f, 42, 62},
                         Case{0.5f, 6, 14}}) {
        const MarkSizeRange r = markSizeTolerance({0, 0, 20, 20, 1}, c.scale, c.scale);
        EXPECT_EQ(r.minW, c.minW) << c.scale;
        EXPECT_EQ(r.maxW, c.maxW) << c.scale;
        EXPECT_EQ(r.minH, c.minW) << c.scale;
        EXPECT_EQ(r.maxH, c.maxW) << c.scale;
    }
}

TEST(LocateMarks, MinAreaRectInTheOlderAngleConvention)
{
    for (double degrees : {0.0, 5.0, -5.0}) {
        const cv::RotatedRect truth(cv::Point2f(500, 700), cv::Size2f(800, 1200), float(degrees));
        cv::Point2f corners[4];
        truth.points(corners);
        std::vector<cv::Point> points;
        // The function takes integer points, and this rounding is one reason why the corner checks
        // below allow 2 units.
        for (const auto& p : corners)
            points.emplace_back(cvRound(p.x), cvRound(p.y));
        const cv::RotatedRect r = legacyMinAreaRect(points);
        EXPECT_GE(r.angle, -90.0f) << degrees;
        EXPECT_LT(r.angle, 0.0f) << degrees;
        if (degrees == 0.0) {
            // An upright rectangle is reported as -90, never 0, since the range includes -90 and
            // excludes 0.
            EXPECT_FLOAT_EQ(r.angle, -90.0f);
        }
        cv::Point2f triangle[3];
        pageRectTriangle(r, triangle);
        // top-left, top-right, bottom-right of the page, whatever the angle
        const double th = degrees * CV_PI / 180;
        // Turns an offset from the page centre (500, 700) by the test angle. At 0 degrees the
        // three expected corners are (100, 100), (900, 100) and (900, 1300).
        auto at = [&](double x, double y) {
            return cv::Point2f(float(500 + x * std::cos(th) - y * std::sin(th)),
                               float(700 + x * std::sin(th) + y * std::cos(th)));
        };
        EXPECT_LT(cv::norm(triangle[0] - at(-400, -600)), 2.0) << degrees;
        EXPECT_LT(cv::norm(triangle[1] - at(400, -600)), 2.0) << degrees;
        EXPECT_LT(cv::norm(triangle[2] - at(400, 600)), 2.0) << degrees;
    }
}

TEST(LocateMarks, CandidatesMustBeSolidSquares)
{
    cv::Mat ink = cv::Mat::zeros(400, 400, CV_8U);
    cv::rectangle(ink, cv::Rect(50, 50, 20, 20), 255, cv::FILLED);     // a mark
    cv::circle(ink, cv::Point(200, 60), 10, 255, 2);                    // a ring
    cv::rectangle(ink, cv::Rect(300, 50, 60, 60), 255, cv::FILLED);    // too big
    cv::rectangle(ink, cv::Rect(50, 300, 20, 20), 255, 3);              // hollow square
    cv::rectangle(ink, cv::Rect(200, 300, 6, 6), 255, cv::FILLED);      // too small
    // The ring and the hollow square are about the right size, so they must fail for not being
    // filled; the 60 and 6 unit squares are solid and must fail on size.
    const std::vector<DetectedMark> marks = findMarkCandidates(ink, {15, 15, 25, 25});
    ASSERT_EQ(marks.size(), 1u);
    // The centre is that of the box, 50 + 20 / 2 = 60, not the mean of the pixel positions 50 to
    // 69, which would be 59.5.
    EXPECT_FLOAT_EQ(marks[0].center.x, 60.0f);
    EXPECT_FLOAT_EQ(marks[0].center.y, 60.0f);
}

TEST(LocateMarks, PageRectIgnoresInkTouchingTheBorder)
{
    // A page-sized block of text lines and a dark bar along the left edge; the
    // bar touches the border, so the rectangle is that of the text only.
    cv::Mat grey(1400, 1000, CV_8U, cv::Scalar(240));
    for (int y = 200; y < 1200; y += 30)
        cv::line(grey, cv::Point(200, y), cv::Point(800, y), cv::Scalar(20), 3);
    cv::Mat withBar = grey.clone();
    cv::rectangle(withBar, cv::Rect(0, 0, 40, 1400), cv::Scalar(0), cv::FILLED);
    std::vector<SurfaceMarkLayout> none;
    LocatePointFinder a(grey, &none);
    LocatePointFinder b(withBar, &none);
    EXPECT_NEAR(a.pageRect().center.x, b.pageRect().center.x, 1.0);
    EXPECT_NEAR(a.pageRect().size.width, b.pageRect().size.width, 1.0);
    EXPECT_NEAR(a.pageRect().size.height, b.pageRect().size.height, 1.0);
    // The text spans x from 200 to 800, so its centre is near 500. A rectangle reaching over the
    // bar to x = 0 would have its centre at 400.
    EXPECT_GT(a.pageRect().center.x, 400);
}

TEST(LocateMarks, NoPlacementOnATinyImage)
{
    SurfaceMarkLayout layout;
    layout.width = 950;
    layout.height = 1344;
    layout.presentMarks.push_back({70, 70, 20, 20, 1});
    const std::vector<SurfaceMarkLayout> layouts{layout};
    // The width of 199 is the side length that the size check above turns down.
    const cv::Mat image(3000, 199, CV_8U, cv::Scalar(255));
    LocatePointFinder finder(image, &layouts);
    // The constructor cannot return a code, so init is called directly to see it.
    EXPECT_EQ(finder.init(image, &layouts), 1);
    EXPECT_TRUE(finder.getPlacements(0, 1).empty());
    // Index 7 lies outside the list of one layout. It gives an empty list, and a null pointer from
    // getTurnedLayout, so callers must test that pointer.
    EXPECT_TRUE(finder.getPlacements(7, 1).empty());
    EXPECT_EQ(finder.getTurnedLayout(7, 1), nullptr);
}

TEST(PageMatcherRules, TransformTest)
{
    const cv::Mat similarity = (cv::Mat_<double>(2, 3) << 2 * std::cos(0.1), -2 * std::sin(0.1), 30,
                                2 * std::sin(0.1), 2 * std::cos(0.1), 40);
    // False means the transform is accepted. Scale 2 with a turn of 0.1 radians keeps the page's
    // shape, so neither counts as distortion.
    EXPECT_FALSE(checkTransform(similarity, 950, 1344, kTransformTolerance));
    // Over the height of 1344 this shear moves the bottom edge by 0.03 * 1344, about 40 units,
    // against a tolerance of about 18.1.
    const cv::Mat sheared = (cv::Mat_<double>(2, 3) << 1, 0.03, 0, 0, 1, 0);
    EXPECT_TRUE(checkTransform(sheared, 950, 1344, kTransformTolerance));
    // A 3 x 3 matrix is accepted like a 2 x 3 one, but a single row raises an exception.
    EXPECT_FALSE(checkTransform(cv::Mat::eye(3, 3, CV_64F), 950, 1344, kTransformTolerance));
    EXPECT_THROW(checkTransform(cv::Mat::eye(1, 3, CV_64F), 950, 1344, 1.0), std::exception);
    EXPECT_FLOAT_EQ(kTransformTolerance, float(4 * 115 / 25.4));
}

TEST(PageMatcherRules, PresentPairsNextToAFoundBlankAreDropped)
{
    // present mark at (0, 0) seen at (100, 100); coarse scale 2
    const std::vector<cv::Point2f> present = {{0, 0}};
    const std::vector<cv::Point2f> presentImage = {{100, 100}};
    struct Case {
        cv::Point2f blank, blankImage;
        bool dropped;
    };
    // At scale 2 the blank at x = 100 is expected 200 to the right of the present mark, at 300.
    // Seen at 310 it agrees and the present pair is dropped; at 325 it is too far off. The last
    // two cases fit exactly and differ only in distance: 209 template units is near enough to
    // count, 210 is not.
    for (const Case c : {Case{{100, 0}, {310, 100}, true}, Case{{100, 0}, {325, 100}, false},
                         Case{{210, 0}, {520, 100}, false}, Case{{209, 0}, {518, 100}, true}}) {
        std::vector<std::pair<int, int>> pairs = {{0, 0}};
        CPageMatcher::filterPairsByBlankMarks({c.blank}, {c.blankImage}, {{0, 0}}, present, presentImage, 2.0, pairs);
        EXPECT_EQ(pairs.empty(), c.dropped) << c.blank << " " << c.blankImage;
    }
}

TEST(PageMatcherRules, MarkNearABlankFailsTheAttempt)
{
    CPageMatcher matcher;
    // With the identity as inverse, image and template coordinates are the same, so the offset
    // below is directly the distance compared.
    matcher.setInverseTransform((cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 0));
    // Code 1 fails the attempt. A distance of 8 still counts as near the blank mark and 9 no
    // longer does.
    for (auto [offset, code] : {std::pair{5.0f, 1}, {8.0f, 1}, {9.0f, 0}})
        EXPECT_EQ(matcher.checkBlankMarks({{100, 100}}, {{100 + offset, 100}}, {{0, 0}}), code) << offset;
}
