// Handle operations: decoding, encoding, sizes, quarter turns, deskewing.

#include "TestImages.h"
#include "cards/AssistantCards.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace trevance::test;
namespace assist = tallmark::test::assist;

namespace {

// Pixel (x, y) = (x + 3y) mod 256, so every turn is told apart.
cv::Mat patterned(int width, int height)
{
    // One step right adds 1 and one step down adds 3, so swapped or reversed axes show up in the
    // values. At 100 by 40 the corners are 0 (top left), 99 (top right), 117 (bottom left) and 216
    // (bottom right).
    cv::Mat m(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<unsigned char>(y, x) = static_cast<unsigned char>((x + 3 * y) % 256);
    return m;
}

// Stands for an output that was not written. It is neither null nor a real handle, so a callee
// that stores null on failure is caught too. It must not be dereferenced or adopted.
AssitImg* const kUntouched = reinterpret_cast<AssitImg*>(0x1);

} // namespace

TEST(Decode, ReadsEveryFormatAsGreyOfTheSameSize)
{
    const cv::Mat grey = patterned(64, 48);
    cv::Mat colour;
    // The three channels are equal copies of the grey one, so the colour PNG holds the same
    // picture but must still come out with one channel.
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    std::vector<unsigned char> bmp;
    ASSERT_TRUE(cv::imencode(".bmp", grey, bmp));
    const Case cases[] = {{"png grey", assist::encodePngBytes(grey)},
                          {"png colour", assist::encodePngBytes(colour)},
                          {"jpeg", assist::encodeJpeg(grey, 90)},
                          {"bmp", bmp}};
    for (const Case& c : cases) {
        AssitImg* out = nullptr;
        ASSERT_TRUE(decode(c.bytes, &out)) << c.name;
        // The raw pointer is still read below, which is valid only while this handle is in scope.
        Handle h = adopt(out);
        EXPECT_EQ(imageWidth(out), 64) << c.name;
        EXPECT_EQ(imageHeight(out), 48) << c.name;
        EXPECT_EQ(out->image.type(), CV_8UC1) << c.name;
    }
}

TEST(Decode, RefusesGarbageAndEmptyBytesLeavingTheOutputAlone)
{
    AssitImg* out = kUntouched;
    EXPECT_FALSE(decode({}, &out));
    EXPECT_EQ(out, kUntouched);
    const std::vector<unsigned char> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_FALSE(decode(garbage, &out));
    EXPECT_EQ(out, kUntouched);
    // A truncated PNG: the signature only.
    std::vector<unsigned char> png = assist::encodePngBytes(patterned(20, 20));
    // Sixteen bytes keep the 8-byte signature and the length and type of the first chunk, but not
    // its data, so the file looks like a PNG yet gives no image size.
    png.resize(16);
    EXPECT_FALSE(decode(png, &out));
    EXPECT_EQ(out, kUntouched);
}

TEST(Decode, KeepsTheStoredOrientationOfATaggedJpeg)
{
    // Orientation 6 asks a viewer for a quarter turn, so 40 by 20 stored pixels would be shown as
    // 20 by 40. Our decoder must report the stored 40 by 20.
    const std::vector<unsigned char> tagged = assist::withExifOrientation(assist::encodeJpeg(patterned(40, 20), 90), 6);
    // The tag is there: a decoder that honours it turns the image.
    EXPECT_EQ(cv::imdecode(tagged, cv::IMREAD_GRAYSCALE).cols, 20);
    AssitImg* out = nullptr;
    ASSERT_TRUE(decode(tagged, &out));
    Handle h = adopt(out);
    EXPECT_EQ(imageWidth(out), 40);
    EXPECT_EQ(imageHeight(out), 20);
}

TEST(Encode, GivesDecodableJpegAndRefusesAnEmptyImage)
{
    Handle h = handleOf(patterned(50, 30));
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(encode(h.get(), bytes));
    ASSERT_GE(bytes.size(), 3u);
    // FF D8 is the start-of-image marker of a JPEG stream.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    AssitImg* back = nullptr;
    ASSERT_TRUE(decode(bytes, &back));
    Handle hb = adopt(back);
    EXPECT_EQ(imageWidth(back), 50);
    EXPECT_EQ(imageHeight(back), 30);
    // JPEG is lossy, so a small error per pixel is allowed. The largest value here is 49 + 3 * 29
    // = 136, so the pattern has no jump from 255 back to 0 that would raise the error.
    EXPECT_LE(cv::norm(back->image, h->image, cv::NORM_INF), 12.0);

    Handle empty = handleOf(cv::Mat());
    // Filled beforehand, so a refused encode that cleared or resized the buffer would be noticed.
    std::vector<unsigned char> kept = {1, 2, 3};
    EXPECT_FALSE(encode(empty.get(), kept));
    EXPECT_EQ(kept, (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(imageWidth(empty.get()), 0);
    EXPECT_EQ(imageHeight(empty.get()), 0);
}

TEST(Rotate, TurnsByQuarterTurnsForEveryCount)
{
    const cv::Mat in = patterned(100, 40);
    cv::Mat cw;
    cv::rotate(in, cw, cv::ROTATE_90_CLOCKWISE);
    cv::Mat half;
    cv::rotate(in, half, cv::ROTATE_180);
    cv::Mat ccw;
    cv::rotate(in, ccw, cv::ROTATE_90_COUNTERCLOCKWISE);
    struct Case
    {
        int turns;
        const cv::Mat* expected;
        bool shares;
    };
    // The count works modulo 4, also below zero: 5 acts as 1, and -1 and -5 both act as 3, a
    // counterclockwise turn. Multiples of 4 change nothing and are expected to share the input's
    // pixels.
    const Case cases[] = {{0, &in, true},  {1, &cw, false},  {2, &half, false}, {3, &ccw, false},
                          {4, &in, true},  {5, &cw, false},  {-1, &ccw, false}, {-2, &half, false},
                          {-3, &cw, false}, {-4, &in, true}, {-5, &ccw, false}};
    Handle h = handleOf(in);
    for (const Case& c : cases) {
        AssitImg* out = nullptr;
        ASSERT_TRUE(rotateBy90Degree(h.get(), c.turns, &out)) << c.turns;
        Handle ho = adopt(out);
        ASSERT_EQ(out->image.size(), c.expected->size()) << c.turns;
        EXPECT_EQ(cv::norm(out->image, *c.expected, cv::NORM_INF), 0.0) << c.turns;
        // Compares buffer addresses, not contents: a whole turn must hand back the same pixels
        // without a copy, and a real turn must have a buffer of its own.
        EXPECT_EQ(out->image.data == in.data, c.shares) << c.turns;
    }
}

TEST(Rotate, ClockwiseQuarterTurnPutsTheBottomLeftPixelTopLeft)
{
    Handle h = handleOf(patterned(100, 40));
    AssitImg* out = nullptr;
    ASSERT_TRUE(rotateBy90Degree(h.get(), 1, &out));
    Handle ho = adopt(out);
    EXPECT_EQ(imageWidth(out), 40);
    EXPECT_EQ(imageHeight(out), 100);
    // The bottom-left pixel holds 3 * 39 = 117. A counterclockwise turn would bring the top-right
    // pixel, 99, here instead.
    EXPECT_EQ(out->image.at<unsigned char>(0, 0), h->image.at<unsigned char>(39, 0));
}

TEST(Rotate, HandlesSharingPixelsAreFreedInAnyOrder)
{
    AssitImg* in = nullptr;
    ASSERT_TRUE(decode(assist::encodePngBytes(patterned(30, 20)), &in));
    AssitImg* same = nullptr;
    ASSERT_TRUE(rotateBy90Degree(in, 4, &same));
    EXPECT_EQ(same->image.data, in->image.data);
    // The source goes first on purpose. Both handles refer to one pixel buffer, which has to live
    // until the last of them is freed.
    freeImg(in);
    EXPECT_EQ(imageWidth(same), 30);
    EXPECT_EQ(same->image.at<unsigned char>(19, 29), (29 + 57) % 256);
    freeImg(same);
    freeImg(nullptr);
}

namespace {

// Rows (or columns) of the page's dark pixels inside `area`.
int inkSpan(const cv::Mat& page, const cv::Rect& area, bool rows)
{
    // For a level bar this is its thickness. Leftover tilt adds to it quickly: one degree over 800
    // pixels is about 14 more rows.
    const cv::Rect r = assist::darkExtent(page, area, 128);
    return rows ? r.height : r.width;
}

} // namespace

TEST(AutoRotate, LevelsABarTiltedWithinFiveDegreesAndRefusesSix)
{
    struct Case
    {
        double angle;
        bool levels;
    };
    // The angle counts from the nearer axis, so 89 is one degree off vertical and is levelled,
    // while 45 is far from both axes.
    const Case cases[] = {{0.0, true}, {2.0, true}, {-2.0, true}, {4.0, true}, {-4.0, true}, {89.0, true},
                          {-89.0, true}, {6.0, false}, {-6.0, false}, {45.0, false}};
    for (const Case& c : cases) {
        cv::Mat page = whitePage(1653, 2338);
        assist::drawBar(page, {826.5, 1169}, 1000, 4, c.angle);
        Handle h = handleOf(page);
        AssitImg* out = kUntouched;
        ASSERT_EQ(autoRotate(h.get(), &out), c.levels) << c.angle;
        // A refusal leaves the marker in place, and there is no handle to adopt or free.
        if (!c.levels) {
            EXPECT_EQ(out, kUntouched) << c.angle;
            continue;
        }
        Handle ho = adopt(out);
        ASSERT_EQ(out->image.size(), page.size());
        const bool horizontal = std::abs(c.angle) < 45;
        // The bar is 1000 long and centred, so it covers about 326 to 1326 across, or 669 to 1669
        // down when upright. Leaving out 100 pixels at each end keeps the bar's ends out of the
        // measurement.
        const cv::Rect middle = horizontal ? cv::Rect(426, 0, 800, 2338) : cv::Rect(0, 769, 1653, 800);
        // The chosen segment may run from one edge of the 4-pixel bar to the
        // other: level within a pixel or two over the middle 800 pixels.
        EXPECT_LE(inkSpan(out->image, middle, horizontal), 4 + 3) << c.angle;
        // Turning the page uncovers corners that have no source pixel. They must be filled with
        // white, because a dark fill would look like ink.
        if (c.angle != 0.0 && std::abs(c.angle) < 45) {
            EXPECT_EQ(out->image.at<unsigned char>(0, 0), 255) << c.angle;
            EXPECT_EQ(out->image.at<unsigned char>(2337, 1652), 255) << c.angle;
        }
    }
}

TEST(AutoRotate, LevelPageComesBackUnchanged)
{
    cv::Mat page = whitePage(800, 600);
    assist::drawRule(page, {100, 300}, 600, 3, true);
    Handle h = handleOf(page);
    AssitImg* out = nullptr;
    ASSERT_TRUE(autoRotate(h.get(), &out));
    Handle ho = adopt(out);
    EXPECT_EQ(cv::norm(out->image, page, cv::NORM_INF), 0.0);
    // Even with nothing to level the result has its own buffer, unlike a quarter-turn count that
    // is a multiple of 4.
    EXPECT_NE(out->image.data, page.data);
}

TEST(AutoRotate, LightInkAndBlankPagesHaveNoLine)
{
    cv::Mat grey = whitePage(1653, 2338);
    // Same bar as the 2 degree case above, but drawn in grey 200, so only the lightness of the ink
    // can make it fail.
    assist::drawBar(grey, {826.5, 1169}, 1000, 4, 2.0, 200);
    cv::Mat blank = whitePage(400, 300);
    for (const cv::Mat& page : {grey, blank}) {
        Handle h = handleOf(page);
        AssitImg* out = kUntouched;
        EXPECT_FALSE(autoRotate(h.get(), &out));
        EXPECT_EQ(out, kUntouched);
    }
}

TEST(AutoRotate, TheLongerOfTwoBarsIsLevelled)
{
    cv::Mat page = whitePage(1653, 2338);
    assist::drawBar(page, {826.5, 600}, 1200, 4, 3.0);
    assist::drawBar(page, {826.5, 1700}, 600, 4, 1.0);
    Handle h = handleOf(page);
    AssitImg* out = nullptr;
    ASSERT_TRUE(autoRotate(h.get(), &out));
    Handle ho = adopt(out);
    // Following the short bar instead would leave this one tilted by 2 degrees, about 35 rows over
    // the 1000 pixels. In the next check, 400 pixels at 2 degrees give about 14 rows, so 12 leaves
    // some room.
    EXPECT_LE(inkSpan(out->image, cv::Rect(326, 300, 1000, 600), true), 7);
    // The short bar is now tilted by about 2 degrees: ~21 rows over 600 px.
    EXPECT_GE(inkSpan(out->image, cv::Rect(626, 1500, 400, 400), true), 12);
}

TEST(AutoRotate, ImagesItCannotWorkOnAreRefusedNotThrown)
{
    // Three channels: the line finder takes one channel only.
    cv::Mat colour(300, 400, CV_8UC3, cv::Scalar::all(255));
    // The line is level and dark, so the channel count is what stands in the way, not a missing
    // line.
    cv::line(colour, {20, 150}, {380, 150}, cv::Scalar::all(0), 3);
    Handle h = handleOf(colour);
    AssitImg* out = kUntouched;
    EXPECT_FALSE(autoRotate(h.get(), &out));
    EXPECT_EQ(out, kUntouched);
    Handle empty = handleOf(cv::Mat());
    EXPECT_FALSE(autoRotate(empty.get(), &out));
    EXPECT_EQ(out, kUntouched);
}
