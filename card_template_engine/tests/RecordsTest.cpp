/*
 * Pins the starting values of the plain records, the arithmetic of the four page directions, and
 * the rounding used for page sizes and rectangles. Most tests keep inputs and expected results in
 * a local table and loop over it, streaming the case into the message so that one run shows each
 * failing row. The tests share no state and may run in any order.
 */
#include "Directions.h"
#include "ParseParams.h"
#include "page_matcher/DefaultResultReader.h"
#include "page_matcher/ObjReader.h"
#include "page_matcher/ParserContext.h"
#include "page_matcher/matching/PageMatchResult.h"
#include "result/PageResult.h"
#include "schema/SchemaRecords.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

using namespace marlet;

// Both values are widened to long long so that flags, sizes, codes and null checks fit one table;
// name tells which row failed.
struct IntField
{
    const char* name;
    long long actual;
    long long expected;
};

TEST(Records, DefaultsOfNewRecords)
{
    const schema::SchemaPage page;
    const result::PageResult pr;
    const result::BarcodeExamNumberResult region;
    const ParseParam pp;
    const analysis::PageMatchResult m;
    const ParserContext pc;
    // Sizes need the cast because narrowing from size_t is not allowed inside braces. Pointers
    // enter as a comparison with nullptr, so an expected 1 means "is null".
    const IntField fields[] = {
        {"page.index", page.index, -1},
        {"page.width", page.width, -1},
        {"page.height", page.height, -1},
        {"page.type", page.type, 10001},
        {"page.elements", static_cast<long long>(page.elements.size()), 0},
        {"result.parse_success", pr.parse_success, 0},
        {"result.blank", pr.blank, 0},
        {"result.match_surface_num", pr.match_surface_num, 0},
        {"result.image_orientation", pr.image_orientation, 0},
        {"result.objResult", static_cast<long long>(pr.objResult.size()), 0},
        {"result.upright_jpeg", static_cast<long long>(pr.upright_jpeg.size()), 0},
        {"result.corrected_img_width", pr.corrected_img_width, 0},
        {"region.x", region.x, 0},
        {"region.y", region.y, 0},
        {"region.width", region.width, -1},
        {"region.height", region.height, -1},
        {"region.corners", static_cast<long long>(region.vertexsOnOrgImg.size()), 0},
        {"region.orientation", region.orientation, 0},
        {"param.preferred_surface", pp.preferred_surface, 0},
        {"param.preferred_direction", pp.preferred_direction, 0},
        {"match.matched", m.matched, 0},
        {"match.pageIndex", m.pageIndex, -1},
        {"match.page", m.page == nullptr, 1},
        {"match.direction", m.direction, 0},
        {"match.match", m.match == nullptr, 1},
        {"match.candidates", static_cast<long long>(m.candidates.size()), 0},
        {"context.blankDecided", pc.blankDecided, 0},
        {"context.preferredSurfaceNum", pc.preferredSurfaceNum, 0},
        {"context.correctedWidth", pc.correctedWidth, 0},
        {"context.colorProvider", pc.colorProvider == nullptr, 1},
    };
    for (const IntField& f : fields)
        EXPECT_EQ(f.actual, f.expected) << f.name;
    // The resolution is a float and would lose its fraction in the integer table, so it is
    // compared on its own.
    EXPECT_FLOAT_EQ(page.dpi, 150.0f);
    EXPECT_TRUE(pr.schema_obj_name.empty());
    EXPECT_TRUE(region.result.empty());
}

TEST(Directions, OrderAndRelativeTable)
{
    EXPECT_EQ(allDirections(), (std::vector<int>{1, 2, 4, 8}));
    // Rows: chosen; columns: candidate 1, 2, 4, 8.
    const int table[4][4] = {{1, 8, 4, 2}, {2, 1, 8, 4}, {4, 2, 1, 8}, {8, 4, 2, 1}};
    const int codes[4] = {1, 2, 4, 8};
    // Each entry is the chosen turn minus the candidate turn, in quarter turns modulo four. Chosen
    // 2 is one turn and candidate 8 is three: 1 - 3 = -2 wraps to 2 turns, which is code 4.
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(relativeDirection(codes[a], codes[b]), table[a][b]) << codes[a] << "," << codes[b];
    EXPECT_EQ(relativeDirection(1, 2), 8);
    EXPECT_EQ(relativeDirection(2, 1), 2);
    EXPECT_EQ(relativeDirection(4, 8), 8); // 180 - 270 = -90, a 270-degree turn
    EXPECT_EQ(relativeDirection(8, 2), 4);
    // Code 3 is not one of the four directions. The try block pins the message as well as the
    // type, and ADD_FAILURE catches the case where nothing is thrown.
    try {
        relativeDirection(3, 1);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
}

TEST(Directions, ToUprightAgreesWithTheTurnedImage)
{
    // A 5 x 3 image with one marked pixel: the marked pixel of the turned
    // image is where toUpright puts it.
    const int cols = 5, rows = 3;
    struct Case
    {
        int code;
        cv::Point2f p;
        cv::Point2f expected;
    };
    // For code 2 a point (x, y) goes to (y, cols - 1 - x), so (1, 2) becomes (2, 3). For code 8 it
    // goes to (rows - 1 - y, x), so (1, 2) becomes (0, 1).
    const Case cases[] = {
        {1, {1, 2}, {1, 2}}, {2, {1, 2}, {2, 3}}, {4, {1, 2}, {3, 0}}, {8, {1, 2}, {0, 1}},
        {8, {0, 0}, {rows - 1, 0}}, {3, {1, 2}, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toUpright(c.code, c.p, cols, rows), c.expected) << c.code;
        // For this unknown code toUpright answers with the origin, and there is no turned image to
        // compare it with.
        if (c.code == 3)
            continue;
        cv::Mat image(rows, cols, CV_8UC1, cv::Scalar(0));
        // Indexing by cv::Point takes x first, unlike the (row, column) overload.
        image.at<uchar>(cv::Point(c.p)) = 255;
        const cv::Mat upright = turnUpright(image, c.code);
        cv::Point at;
        // The background is zero, so the marked pixel is the only maximum and its position is
        // unambiguous.
        cv::minMaxLoc(upright, nullptr, nullptr, nullptr, &at);
        EXPECT_EQ(cv::Point2f(at), c.expected) << c.code;
        // A quarter turn swaps the sides. cv::Size takes the width first, so the 5 x 3 image must
        // become 3 wide and 5 high.
        if (c.code == 2 || c.code == 8) {
            EXPECT_EQ(upright.size(), cv::Size(rows, cols));
        }
    }
    try {
        turnUpright(cv::Mat(2, 2, CV_8UC1), 16);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "unknow orientation");
    }
    // Direction 1 needs no turn and returns a header on the same pixels, so writing to the result
    // would also change the input.
    const cv::Mat shared(4, 4, CV_8UC1);
    EXPECT_EQ(turnUpright(shared, 1).data, shared.data);
}

TEST(Geometry, CorrectedSizeRoundsHalfAwayFromZero)
{
    struct Case
    {
        int w, h;
        float dpi;
        cv::Size expected;
    };
    // Each side is scaled by 200 / dpi and then rounded: 1240 at 150 dpi gives 1653.33, hence
    // 1653.
    const Case cases[] = {
        {2480, 3508, 300.0f, {1653, 2339}}, // 1653.33 and 2338.67
        {1654, 2339, 200.0f, {1654, 2339}},
        {3, 5, 400.0f, {2, 3}},             // 1.5 -> 2, 2.5 -> 3 (half-even would give 2)
        {1240, 1754, 150.0f, {1653, 2339}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(correctedPageSize(c.w, c.h, c.dpi), c.expected) << c.w << "x" << c.h << "@" << c.dpi;
}

TEST(Geometry, RectanglesUseInclusiveCornersAndFlooredBounds)
{
    // Corners name the last pixel inside, not the one after it: x = 10 with width 5 ends at 14.
    EXPECT_EQ(rectCorners(cv::Rect(10, 20, 5, 3)),
              (std::vector<cv::Point2f>{{10, 20}, {14, 20}, {14, 22}, {10, 22}}));
    // boundingRect of float points: (floor(min), floor(max) - floor(min) + 1).
    EXPECT_EQ(cv::boundingRect(std::vector<cv::Point2f>{{1.2f, 1.7f}, {4.9f, 3.1f}}), cv::Rect(1, 1, 4, 3));
    // The shift moves the x corners to 10.5 and 14.5. Flooring gives 10 and 14, and 14 - 10 + 1
    // keeps the width at 5.
    const cv::Mat shift = (cv::Mat_<double>(3, 3) << 1, 0, 0.5, 0, 1, 0.25, 0, 0, 1);
    EXPECT_EQ(ReaderUtilBase::mapTemplateRect(cv::Rect(10, 20, 5, 3), shift), cv::Rect(10, 20, 5, 3));
    // Doubling yields 9 x 5 rather than 10 x 6 because corners are mapped, not sizes: x runs from
    // 20 to 28, and 28 - 20 + 1 = 9.
    const cv::Mat twice = (cv::Mat_<double>(3, 3) << 2, 0, 0, 0, 2, 0, 0, 0, 1);
    EXPECT_EQ(ReaderUtilBase::mapTemplateRect(cv::Rect(10, 20, 5, 3), twice), cv::Rect(20, 40, 9, 5));
    schema::SchemaObject e;
    e.x = 10.9f;
    // Template values are cut toward zero, not floored: -0.5 becomes 0 instead of -1, and 5.99
    // becomes 5.
    e.y = -0.5f;
    e.width = 5.99f;
    e.height = 3.0f;
    EXPECT_EQ(ReaderUtilBase::templateRect(e), cv::Rect(10, 0, 5, 3));
}

} // namespace
