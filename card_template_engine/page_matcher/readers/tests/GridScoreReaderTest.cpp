// Score grids: fitting the grid onto its crossings, filling in lost
// crossings, the ink along each cell's edges and the score.

#include "CardSchema.h"

#include "page_matcher/matching/BasicLineCrossPointDetector.h"
#include "page_matcher/readers/GridScoreReader.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

using namespace marlet;
using detail::kGridWindowMargin;

// Builds the one-row grid that the tests here start from. idealCrossings turns it into detector
// output in window coordinates, correctedOf gives its rectangle, and locateGridPoints has to bring
// the three together again. The tests then damage the crossings, by shifting, erasing or doubling
// them, and check which points are rebuilt and when the fit is refused. Later tests go on from the
// points to the ink in each cell, the score, and the whole reader with a replaced detector.
schema::SchemaScoreGrid gridOf(int cells, float cellWidth = 60.0f, float height = 40.0f)
{
    schema::SchemaScoreGrid g;
    g.type = schema::kTypeScoreGrid;
    g.x = 100.0f;
    g.y = 200.0f;
    g.width = cellWidth * static_cast<float>(cells);
    g.height = height;
    // Every cell is in group 1 and cell j is worth j + 1, so a stroke in the third cell scores 3.
    for (int j = 0; j < cells; ++j)
        g.cells.push_back({j, 1, static_cast<float>(j + 1)});
    return g;
}

// The ideal crossings of the grid in window coordinates, one per grid
// point, moved by `shift`.
std::vector<LineCrossPoint> idealCrossings(const schema::SchemaScoreGrid& g, cv::Point shift = {0, 0})
{
    std::vector<LineCrossPoint> out;
    const int n = static_cast<int>(g.cells.size());
    // n cells have n + 1 vertical lines, and each line gives its top and then its bottom. Grid
    // point 2i is therefore the top of line i and 2i + 1 its bottom; the indexes used in the tests
    // depend on this order.
    for (int i = 0; i <= n; ++i)
        for (int bottom = 0; bottom < 2; ++bottom) {
            LineCrossPoint p;
            p.point = cv::Point(kGridWindowMargin + static_cast<int>(g.width) * i / n,
                                kGridWindowMargin + (bottom ? static_cast<int>(g.height) : 0)) +
                      shift;
            out.push_back(p);
        }
    return out;
}

// The corrected rectangle has the template's own position and size, so no scaling comes between
// the schema and the window.
cv::Rect correctedOf(const schema::SchemaScoreGrid& g)
{
    return cv::Rect(static_cast<int>(g.x), static_cast<int>(g.y), static_cast<int>(g.width),
                    static_cast<int>(g.height));
}

// Eight cells give 9 lines and 18 points. The first crossing (10, 10) moved by (2, -1) is (12, 9),
// and the last line lies at 10 + 480 + 2 = 492: the found crossings are returned, not the places
// the schema predicts.
TEST(GridPoints, IdealCrossingsAreTheGridPoints)
{
    const schema::SchemaScoreGrid g = gridOf(8);
    std::vector<cv::Point2f> points;
    ASSERT_TRUE(detail::locateGridPoints(idealCrossings(g, {2, -1}), g, correctedOf(g), points));
    ASSERT_EQ(points.size(), 18u);
    EXPECT_EQ(points[0], cv::Point2f(12, 9));
    EXPECT_EQ(points[1], cv::Point2f(12, 49));
    EXPECT_EQ(points[16], cv::Point2f(492, 9));
    EXPECT_EQ(points[17], cv::Point2f(492, 49));
}

TEST(GridPoints, LostCrossingIsFilledInFromItsEdge)
{
    const schema::SchemaScoreGrid g = gridOf(8);
    std::vector<LineCrossPoint> crossings = idealCrossings(g);
    crossings.erase(crossings.begin() + 16); // top-right
    std::vector<cv::Point2f> points;
    ASSERT_TRUE(detail::locateGridPoints(crossings, g, correctedOf(g), points));
    // From the two nearest found top points (14 and 12), extended by index.
    EXPECT_NEAR(points[16].x, 490.0f, 1e-4);
    // Tops 12 and 14 lie at x 370 and 430, so one more step of 60 gives 490.
    EXPECT_NEAR(points[16].y, 10.0f, 1e-4);

    // A crossing in the middle: the lower anchor first, then the higher.
    crossings = idealCrossings(g);
    crossings[7].point.y += 2;           // bottom of line 3 a little low
    crossings.erase(crossings.begin() + 8); // top of line 4 lost
    ASSERT_TRUE(detail::locateGridPoints(crossings, g, correctedOf(g), points));
    EXPECT_NEAR(points[8].x, 250.0f, 1e-4);
    EXPECT_NEAR(points[8].y, 10.0f, 1e-4);
}

TEST(GridPoints, DoublyNamedPointIsFilledIn)
{
    const schema::SchemaScoreGrid g = gridOf(8);
    std::vector<LineCrossPoint> crossings = idealCrossings(g);
    LineCrossPoint extra = crossings[4];
    extra.point.x += 2; // a second crossing for grid point 4
    crossings.push_back(extra);
    std::vector<cv::Point2f> points;
    // Points 2 and 6 lie at x 70 and 190, with 130 in the middle. An average of the two rival
    // crossings would give 131, and the later one 132.
    ASSERT_TRUE(detail::locateGridPoints(crossings, g, correctedOf(g), points));
    EXPECT_NEAR(points[4].x, 130.0f, 1e-4); // from points 2 and 6, not either crossing
}

TEST(GridPoints, TooFewCrossingsFail)
{
    const schema::SchemaScoreGrid g = gridOf(8);
    std::vector<cv::Point2f> points;
    std::vector<LineCrossPoint> crossings = idealCrossings(g);
    EXPECT_FALSE(detail::locateGridPoints({crossings[0], crossings[1]}, g, correctedOf(g), points));
    // Thirteen agreeing crossings are fewer than the 14 needed.
    crossings.resize(13);
    EXPECT_FALSE(detail::locateGridPoints(crossings, g, correctedOf(g), points));
    // Crossings far from any grid line are not matched.
    std::vector<LineCrossPoint> stray = idealCrossings(g, {25, 0});
    // A shift of 25 is less than half a cell of 60, so taking the nearest line without a distance
    // limit would still match every crossing.
    EXPECT_FALSE(detail::locateGridPoints(stray, g, correctedOf(g), points));
}

TEST(GridPoints, SmallGridsNeedAllButTwoPoints)
{
    // A grid of n cells has 2(n + 1) points: 16, 14 and 12 for 7, 6 and 5 cells, two more than is
    // asked for each. With 8 cells there are 18 points, but the demand stays at 14.
    EXPECT_EQ(detail::requiredInliers(8), 14);
    EXPECT_EQ(detail::requiredInliers(7), 14);
    EXPECT_EQ(detail::requiredInliers(6), 12);
    EXPECT_EQ(detail::requiredInliers(5), 10);
    // Five cells: 12 grid points; two may be lost, three may not.
    const schema::SchemaScoreGrid five = gridOf(5);
    std::vector<LineCrossPoint> crossings = idealCrossings(five);
    std::vector<cv::Point2f> points;
    EXPECT_TRUE(detail::locateGridPoints(crossings, five, correctedOf(five), points));
    crossings.erase(crossings.begin() + 10); // top-right
    crossings.erase(crossings.begin() + 3);  // bottom of line 1
    ASSERT_TRUE(detail::locateGridPoints(crossings, five, correctedOf(five), points));
    EXPECT_NEAR(points[10].x, 310.0f, 1e-4);
    EXPECT_NEAR(points[3].y, 50.0f, 1e-4);
    // The third loss leaves 9 crossings where 10 are needed.
    crossings.erase(crossings.begin());
    EXPECT_FALSE(detail::locateGridPoints(crossings, five, correctedOf(five), points));
}

TEST(GridPoints, EdgeWithoutTwoAnchorsFails)
{
    // Top edge: only line 0's top is found; the bottom edge is complete.
    const schema::SchemaScoreGrid g = gridOf(12);
    // Thirteen bottom points and one top point make 14 crossings, as many as the 8-cell grid
    // needs. What is missing is a second top point, without which the top edge has no direction to
    // fill in along.
    std::vector<LineCrossPoint> crossings;
    for (const LineCrossPoint& p : idealCrossings(g))
        if (p.point.y > kGridWindowMargin || p.point.x == kGridWindowMargin)
            crossings.push_back(p);
    std::vector<cv::Point2f> points;
    EXPECT_FALSE(detail::locateGridPoints(crossings, g, correctedOf(g), points));
}

struct ScoreCase
{
    const char* what;
    std::vector<int> ink;
    std::vector<int> groups;
    float score;
};

// Each group gives the value of its cell with the most ink, if that is above 10, and the groups
// are summed: 40 in the third cell and 25 in the fifth give 3 + 5 = 8.
TEST(GridScore, PickPerGroup)
{
    const ScoreCase cases[] = {
        {"one struck cell", {0, 0, 40, 2, 0}, {1, 1, 1, 1, 1}, 3.0f},
        {"ink of 10 does not count", {10, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, 0.0f},
        {"the most ink wins", {11, 30, 12, 0, 0}, {1, 1, 1, 1, 1}, 2.0f},
        {"the earlier cell on a tie", {0, 30, 30, 0, 0}, {1, 1, 1, 1, 1}, 2.0f},
        {"groups add up", {0, 0, 40, 0, 25}, {1, 1, 1, 2, 2}, 8.0f},
        {"group 0 never scores", {50, 0, 0, 0, 0}, {0, 1, 1, 1, 1}, 0.0f},
    };
    for (const ScoreCase& c : cases) {
        std::vector<schema::ScoreGridCell> cells;
        for (size_t j = 0; j < c.groups.size(); ++j)
            cells.push_back({0, c.groups[j], static_cast<float>(j + 1)});
        EXPECT_FLOAT_EQ(detail::pickScore(c.ink, cells), c.score) << c.what;
    }
    EXPECT_EQ(std::to_string(3.0f), "3.000000");
}

TEST(GridScore, InkAlongTheEdgesNotInTheMiddle)
{
    const schema::SchemaScoreGrid g = gridOf(8);
    // The grid with the margin of 10 on every side, 500 by 60.
    const cv::Size window(static_cast<int>(g.width) + 20, static_cast<int>(g.height) + 20);
    cv::Mat binary = cv::Mat::zeros(window, CV_8UC1);
    std::vector<cv::Point2f> points;
    for (const LineCrossPoint& p : idealCrossings(g))
        points.emplace_back(p.point);
    // The printed lines.
    for (size_t i = 0; i + 1 < points.size(); i += 2)
        cv::line(binary, cv::Point(points[i]), cv::Point(points[i + 1]), cv::Scalar(255), 2);
    // Points 0 and 16 are the ends of the top edge, 1 and 17 those of the bottom edge.
    cv::line(binary, cv::Point(points[0]), cv::Point(points[16]), cv::Scalar(255), 2);
    cv::line(binary, cv::Point(points[1]), cv::Point(points[17]), cv::Scalar(255), 2);
    // A large digit in the middle of cell 1, a stroke through cell 2.
    cv::putText(binary, "2", cv::Point(90, 40), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255), 2);
    // Cell 2 covers x 130 to 190 and y 10 to 50, so the stroke runs from corner to corner and
    // crosses the zone along the edges, which the digit in cell 1 stays out of.
    cv::line(binary, cv::Point(134, 14), cv::Point(186, 46), cv::Scalar(255), 3);
    const std::vector<int> ink = detail::cellInk(binary, points, 8);
    ASSERT_EQ(ink.size(), 8u);
    // 10 is the most ink that pickScore still ignores, so neither the printed lines nor the digit
    // can score.
    EXPECT_LE(ink[0], 10);
    EXPECT_LE(ink[1], 10);
    EXPECT_GT(ink[2], 10);
    for (size_t j = 3; j < 8; ++j)
        EXPECT_LE(ink[j], 10) << j;
}

// A detector that reports given crossings, whatever the image.
class FixedCrossDetector : public LineCrossPointDetector
{
public:
    explicit FixedCrossDetector(std::vector<LineCrossPoint> points)
        : points_(std::move(points))
    {
    }
    void detect(const cv::Mat&, const cv::Mat&, const cv::Mat&, std::vector<LineCrossPoint>& out) override
    {
        out.insert(out.end(), points_.begin(), points_.end());
    }

private:
    std::vector<LineCrossPoint> points_;
};

TEST(GridScoreReader, ReadsThroughTheInstalledDetector)
{
    // The grid's lines are not printed; the installed detector reports its
    // ideal crossings, and the stroke through the third cell is read.
    schema::SchemaPage page;
    page.index = 0;
    page.width = 600;
    page.height = 200;
    page.dpi = 200.0f;
    // Moving the grid to (50, 50) leaves idealCrossings unchanged, because those are relative to
    // the window.
    auto grid = std::make_shared<schema::SchemaScoreGrid>(gridOf(8));
    grid->id = 5;
    grid->x = 50;
    grid->y = 50;
    page.elements = {grid};
    cv::Mat scan(200, 600, CV_8UC1, cv::Scalar(250));
    // The third cell covers x 170 to 230 and y 50 to 90 on the page.
    cv::line(scan, cv::Point(175, 54), cv::Point(225, 86), cv::Scalar(30), 3);
    test::ReadingFixture fixture(scan, 1, cv::Matx33d::eye(), page);

    const std::vector<LineCrossPoint> ideal = idealCrossings(*grid);
    LineCrossPointDetectorFactory previous = setLineCrossPointDetectorFactory(
        [ideal] { return std::make_unique<FixedCrossDetector>(ideal); });
    GridScoreReader reader;
    result::PageResult r;
    const bool ok = reader.read(scan, &fixture.context, &page, &fixture.match, r);
    // Put back before the first assertion: a failing ASSERT leaves the test at once, and the fixed
    // detector would stay installed for whatever runs next.
    setLineCrossPointDetectorFactory(previous);
    ASSERT_TRUE(ok);
    ASSERT_EQ(r.objResult.size(), 1u);
    const auto* score = dynamic_cast<const result::SchemaGridScoreResult*>(r.objResult[0].get());
    ASSERT_NE(score, nullptr);
    EXPECT_EQ(score->score, "3.000000");
    EXPECT_EQ(score->schema_obj_id, 5);
    // Both end points count: x 50 to 530 and y 50 to 90 make 481 by 41, one more than the schema's
    // 480 by 40.
    EXPECT_EQ(cv::Rect(score->corrected_x, score->corrected_y, score->corrected_width, score->corrected_height),
              cv::Rect(50, 50, 481, 41));

    // With the basic detector there are no lines to find: not located.
    result::PageResult again;
    // The same reader object is used again, so the factory has to be asked at each read and not
    // once at construction.
    EXPECT_FALSE(reader.read(scan, &fixture.context, &page, &fixture.match, again));
    EXPECT_TRUE(again.objResult.empty());
}

TEST(BasicLineCrossPointDetector, CrossingsOfPrintedLines)
{
    cv::Mat binary = cv::Mat::zeros(80, 200, CV_8UC1);
    for (int x : {10, 70, 130, 190})
        cv::line(binary, cv::Point(x, 10), cv::Point(x, 60), cv::Scalar(255), 2);
    cv::line(binary, cv::Point(10, 10), cv::Point(190, 10), cv::Scalar(255), 2);
    cv::line(binary, cv::Point(10, 60), cv::Point(190, 60), cv::Scalar(255), 2);
    cv::putText(binary, "7", cv::Point(35, 45), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255), 2);
    BasicLineCrossPointDetector detector;
    std::vector<LineCrossPoint> points;
    detector.detect(cv::Mat(), binary, cv::Mat(), points);
    // Four vertical lines meet two horizontal ones; the corner inside the printed 7 must not be
    // added.
    ASSERT_EQ(points.size(), 8u);
    for (const LineCrossPoint& p : points) {
        EXPECT_TRUE(p.point.y <= 11 || p.point.y >= 59) << p.point;
        // One bit of each pair is enough, since a corner of the grid has just one arm in each
        // direction.
        EXPECT_NE(p.armMask & 3, 0);
        EXPECT_NE(p.armMask & 12, 0);
    }

    // A blot over a crossing hides it; an empty area has none.
    cv::circle(binary, cv::Point(190, 10), 6, cv::Scalar(255), cv::FILLED);
    // Emptied before each further call, so that the count belongs to that call alone.
    points.clear();
    detector.detect(cv::Mat(), binary, cv::Mat(), points);
    EXPECT_EQ(points.size(), 7u);
    points.clear();
    detector.detect(cv::Mat(), cv::Mat::zeros(50, 50, CV_8UC1), cv::Mat(), points);
    EXPECT_TRUE(points.empty());
}

} // namespace
