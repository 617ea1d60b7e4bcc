/*
 * Checks ORB page matching from the template's side through to a full worker run. Template key
 * points are sorted into overlapping grid cells, each with a descriptor index where needed, and
 * cells may be marked inactive; scan key points come only from a frame along the page edges.
 * Pairing then turns each scan point upright, looks in the cell it falls into, and limits
 * descriptor distance and angle. The pairing tests inject hand-made key points, so exact limits
 * can be tried without running a detector. The last test uses a generated scan and shows that the
 * worker shares one detection between calls.
 */
#include "MatchingFixtures.h"

#include "page_matcher/matching/ORBFeatureSurfaceMatcher.h"
#include "page_matcher/matching/OrbTemplateInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace marlet;
using analysis::FeatureBlock;
using analysis::TemplateSurfaceBaseMatchInfo;
using analysis::TemplateSurfaceORBMatchInfo;

// Rows are ORB's 32 bytes, 256 bits. Rows with the same fill are at distance 0 from each other, so
// in tests that use them only cell, angle and neighbour count decide.
cv::Mat descriptorRows(int rows, uchar fill = 0)
{
    return cv::Mat(rows, 32, CV_8UC1, cv::Scalar(fill));
}

// Cells overlap, so one key point can be listed in several. Returns the columns of one grid row
// that hold it, in grid order, or nothing if the row does not have it.
std::vector<int> colsOf(const TemplateSurfaceORBMatchInfo& info, int keypoint, int row)
{
    std::vector<int> cols;
    for (const FeatureBlock& b : info.blocks[row]) {
        const auto& k = b.keypointIndices;
        if (std::find(k.begin(), k.end(), keypoint) != k.end())
            cols.push_back(b.col);
    }
    return cols;
}

TEST(OrbTemplateInfo, GridSizeAndCellMembership)
{
    struct Case
    {
        int width, height, rows, cols;
    };
    // The expected counts agree with cells of about 250 pixels, rounded to the nearest whole
    // number and at least one: 1240 / 250 = 4.96 gives 5 columns, 600 / 250 = 2.4 gives 2 rows.
    for (const Case c : {Case{1000, 600, 2, 4}, Case{200, 200, 1, 1}, Case{1240, 1754, 7, 5}, Case{235, 1000, 4, 1}}) {
        TemplateSurfaceORBMatchInfo info;
        // Without key points the grid is still built in full, with each cell active and none
        // indexed.
        divideFeatureBlocks({}, cv::Mat(), c.width, c.height, info);
        EXPECT_EQ(info.blockRows, c.rows) << c.width << "x" << c.height;
        EXPECT_EQ(info.blockCols, c.cols) << c.width << "x" << c.height;
        ASSERT_EQ(static_cast<int>(info.blocks.size()), c.rows);
        for (const auto& row : info.blocks)
            for (const FeatureBlock& b : row) {
                EXPECT_TRUE(b.active);
                EXPECT_FALSE(b.index);
            }
    }

    // 1000 x 600, 2 x 4 cells; centres in integer arithmetic.
    std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(100, 300, 31), cv::KeyPoint(990, 10, 31),
                                           cv::KeyPoint(500, 150, 31)};
    TemplateSurfaceORBMatchInfo info;
    divideFeatureBlocks(keypoints, descriptorRows(3), 1000, 600, info);
    // Cells are 250 wide and 300 high here, so row 1, column 2 covers x 500 to 750 and y 300 to
    // 600.
    EXPECT_EQ(info.blocks[1][2].center, cv::Point2f(625, 450));
    // (100 - 157) * 4 / 1000 < 1 -> 0; (100 + 157) * 4 / 1000 = 1.03 -> 1.
    EXPECT_EQ(colsOf(info, 0, 0), (std::vector<int>{0, 1}));
    EXPECT_EQ(colsOf(info, 0, 1), (std::vector<int>{0, 1}));
    // For the point (990, 10), (990 - 157) * 4 / 1000 = 3.3 gives column 3, and the far side, 4.6,
    // is past the last column. Downwards, (10 + 157) * 2 / 600 = 0.56 stays in row 0, so row 1 has
    // nothing.
    EXPECT_EQ(colsOf(info, 1, 0), (std::vector<int>{3}));
    EXPECT_TRUE(colsOf(info, 1, 1).empty());
    // The point (500, 150) reaches columns 343 * 4 / 1000 = 1.4 to 657 * 4 / 1000 = 2.6. Its lower
    // side, 307 * 2 / 600 = 1.02, just enters row 1.
    EXPECT_EQ(colsOf(info, 2, 0), (std::vector<int>{1, 2}));
    EXPECT_EQ(colsOf(info, 2, 1), (std::vector<int>{1, 2}));
    // With 6 rows or fewer every non-empty cell is indexed.
    for (const auto& row : info.blocks)
        for (const FeatureBlock& b : row) {
            EXPECT_EQ(static_cast<bool>(b.index), !b.keypointIndices.empty());
            if (b.index) {
                EXPECT_EQ(b.descriptors.rows, static_cast<int>(b.keypointIndices.size()));
                EXPECT_EQ(b.index->size(), b.descriptors.rows);
            }
        }
}

TEST(OrbTemplateInfo, CellsFarFromTheEdgeGetNoIndex)
{
    // 2000 x 2000: an 8 x 8 grid; cells 3 and 4 are more than 3 from the edge.
    std::vector<cv::KeyPoint> keypoints;
    // A 20 x 20 lattice of 400 points puts some in each cell of 250 pixels.
    for (int y = 50; y < 2000; y += 100)
        for (int x = 50; x < 2000; x += 100)
            keypoints.emplace_back(static_cast<float>(x), static_cast<float>(y), 31.0f);
    TemplateSurfaceORBMatchInfo info;
    divideFeatureBlocks(keypoints, descriptorRows(static_cast<int>(keypoints.size())), 2000, 2000, info);
    ASSERT_EQ(info.blockRows, 8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            // Only the four cells that are inner in both directions go without an index. They do
            // hold key points, as checked below, so their position and not emptiness is the
            // reason.
            const bool inner = r >= 3 && r < 5 && c >= 3 && c < 5;
            EXPECT_EQ(static_cast<bool>(info.blocks[r][c].index), !inner) << r << "," << c;
            EXPECT_FALSE(info.blocks[r][c].keypointIndices.empty());
        }
}

// Builds a grid whose cells hold the given numbers of key points. The indices are all 0, since
// these tests vary only how many a cell has.
std::vector<std::vector<FeatureBlock>> gridWithCounts(int rows, int cols, const std::vector<std::vector<int>>& counts)
{
    std::vector<std::vector<FeatureBlock>> grid(rows, std::vector<FeatureBlock>(cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            grid[r][c].row = r;
            grid[r][c].col = c;
            grid[r][c].keypointIndices.assign(counts[r][c], 0);
        }
    return grid;
}

TEST(OrbTemplateInfo, ActiveBlocksFollowTheRichOuterCells)
{
    // 5 x 5; outer ring rich enough on every side. Inside = rows/cols 1..3
    // strictly between the first and last sides that pass 300.
    std::vector<std::vector<int>> counts(5, std::vector<int>(5, 0));
    // Each side adds up to 5 * 70 = 350, above 300, and all 16 cells of the ring are rich.
    for (int i = 0; i < 5; ++i) {
        counts[0][i] = 70;
        counts[4][i] = 70;
        counts[i][0] = 70;
        counts[i][4] = 70;
    }
    counts[2][2] = 5; // poor inner cell
    auto grid = gridWithCounts(5, 5, counts);
    markActiveFeatureBlocks(5, 5, grid);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            // In a 5 x 5 grid only the centre (2, 2) is neither in the ring nor next to it, so it
            // alone becomes inactive.
            const bool touchesOuter = r <= 1 || r >= 3 || c <= 1 || c >= 3;
            EXPECT_EQ(grid[r][c].active, touchesOuter) << r << "," << c;
        }

    // Fewer than 10 rich outer cells (only the four corners): everything stays active.
    std::vector<std::vector<int>> few(5, std::vector<int>(5, 0));
    // Each side still passes 300 with 2 * 310 = 620, so the low number of rich cells is what keeps
    // the grid active.
    few[0][0] = few[0][4] = few[4][0] = few[4][4] = 310;
    auto grid2 = gridWithCounts(5, 5, few);
    markActiveFeatureBlocks(5, 5, grid2);
    for (const auto& row : grid2)
        for (const FeatureBlock& b : row)
            EXPECT_TRUE(b.active);

    // A side that never passes 300: everything stays active.
    std::vector<std::vector<int>> thin(5, std::vector<int>(5, 25));
    auto grid3 = gridWithCounts(5, 5, thin);
    markActiveFeatureBlocks(5, 5, grid3);
    for (const auto& row : grid3)
        for (const FeatureBlock& b : row)
            EXPECT_TRUE(b.active);
}

TEST(OrbTemplateInfo, ARichCellInTheLastColumnMarksItsLeftNeighbours)
{
    // 9 x 9 grid: the first and last rows are rich in their four left cells,
    // the first column all along, the last column only in row 4.
    std::vector<std::vector<int>> counts(9, std::vector<int>(9, 0));
    // All four sides pass 300: 400 at the top and bottom, 900 on the left, and 400 on the right
    // from a single cell. There are 16 rich outer cells, so marking does take place.
    for (int i = 0; i < 4; ++i) {
        counts[0][i] = 100;
        counts[8][i] = 100;
    }
    for (int i = 0; i < 9; ++i)
        counts[i][0] = 100;
    counts[4][8] = 400;
    auto grid = gridWithCounts(9, 9, counts);
    markActiveFeatureBlocks(9, 9, grid);
    // The rich cell (4, 8) keeps itself and its direct neighbours, rows 3 to 5 and columns 7 to 8.
    // Row 2, row 6 and column 6 are two steps away and go inactive.
    for (int r = 3; r <= 5; ++r) {
        EXPECT_TRUE(grid[r][7].active) << r;
        EXPECT_TRUE(grid[r][8].active) << r;
    }
    EXPECT_FALSE(grid[2][7].active);
    EXPECT_FALSE(grid[6][7].active);
    EXPECT_FALSE(grid[2][8].active);
    EXPECT_FALSE(grid[4][6].active);
    EXPECT_TRUE(grid[1][4].active);  // beside the rich (0, 3)
    EXPECT_FALSE(grid[1][5].active);
}

TEST(OrbScanMask, FrameAlongTheEdges)
{
    // cv::Size is width first, so this mask has 1000 rows and 1200 columns. The top band covers
    // rows 78 to 549 and the bottom band 450 to 921, which puts the overlap at rows 450 to 549.
    const cv::Mat mask = orbScanMask(cv::Size(1200, 1000));
    // 1000 rows: the side bands have height 0; top and bottom bands overlap.
    EXPECT_EQ(mask.at<uchar>(77, 600), 0);
    EXPECT_EQ(mask.at<uchar>(78, 600), 255);
    EXPECT_EQ(mask.at<uchar>(549, 1199), 255);  // runs to the right edge
    EXPECT_EQ(mask.at<uchar>(600, 77), 0);
    EXPECT_EQ(mask.at<uchar>(921, 100), 255);   // bottom band 450 .. 921
    EXPECT_EQ(mask.at<uchar>(922, 100), 0);

    // Row 1500 lies between the top and bottom bands, so it meets only the side bands: columns 78
    // to 549 on the left and 1930 to 2401 on the right. Column 1200 then meets only the horizontal
    // bands, the lower one covering rows 2958 to 3429.
    const cv::Mat tall = orbScanMask(cv::Size(2480, 3508));
    EXPECT_EQ(tall.at<uchar>(1500, 77), 0);
    EXPECT_EQ(tall.at<uchar>(1500, 78), 255);
    EXPECT_EQ(tall.at<uchar>(1500, 549), 255);
    EXPECT_EQ(tall.at<uchar>(1500, 550), 0);
    EXPECT_EQ(tall.at<uchar>(1500, 2480 - 550), 255);
    EXPECT_EQ(tall.at<uchar>(1500, 2480 - 79), 255);
    EXPECT_EQ(tall.at<uchar>(1500, 2480 - 78), 0);
    EXPECT_EQ(tall.at<uchar>(1500, 1200), 0);
    EXPECT_EQ(tall.at<uchar>(3508 - 550, 1200), 255);
    EXPECT_EQ(tall.at<uchar>(3508 - 79, 1200), 255);
    EXPECT_EQ(tall.at<uchar>(3508 - 78, 1200), 0);
}

TEST(OrbPairing, AngleRuleIsOneSided)
{
    // The template angle comes first. A full turn is made up for in one direction only: 10 + 360 -
    // 350 = 20, while 350 - 10 stays 340. Swapping the arguments would change which points pair.
    EXPECT_DOUBLE_EQ(orbAngleDifference(350, 10), 340); // template 350, image 10: not paired
    EXPECT_DOUBLE_EQ(orbAngleDifference(10, 350), 20);  // template 10, image 350: paired
    EXPECT_DOUBLE_EQ(orbAngleOffset(1), 0);
    // The offset is what must be added to a scan angle to make it upright; codes 2 and 8 are
    // opposite quarter turns, so theirs add up to 360.
    EXPECT_DOUBLE_EQ(orbAngleOffset(2), 270);
    EXPECT_DOUBLE_EQ(orbAngleOffset(4), 180);
    EXPECT_DOUBLE_EQ(orbAngleOffset(8), 90);
}

// A template page of 1000 x 1000 with one key point per case in its own
// cell; the scan's key points are injected with chosen descriptors and angles.
struct PairingFixture : ::testing::Test
{
    void SetUp() override
    {
        base.width = 1000;
        base.height = 1000;
        base.surfaceNum = 1;
        // Points into the fixture itself, so base lives as long as info does.
        info.base = &base;
    }

    // Replaces the key points and descriptors and sorts them into cells again, so a test can
    // switch templates halfway. Row i of descriptors must belong to key point i.
    void setTemplate(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors)
    {
        info.keypoints = std::make_shared<std::vector<cv::KeyPoint>>(keypoints);
        info.descriptors = descriptors;
        divideFeatureBlocks(keypoints, descriptors, 1000, 1000, info);
    }

    // Calls the static pairing step directly, without a worker or a detector. It expects success
    // even when nothing pairs, since finding no pair is not a failure; a missing match list is
    // read as empty.
    std::vector<cv::DMatch> pairScan(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors,
                                     int direction, cv::Size size = cv::Size(1000, 1000))
    {
        FeatureMatchResult result;
        const bool ok = ORBFeatureSurfaceMatcher::pair(info, size, direction,
                                                       std::make_shared<std::vector<cv::KeyPoint>>(keypoints),
                                                       descriptors, result);
        EXPECT_TRUE(ok);
        return result.matches ? *result.matches : std::vector<cv::DMatch>{};
    }

    TemplateSurfaceBaseMatchInfo base;
    TemplateSurfaceORBMatchInfo info;
};

// Descriptor with the first `bits` bits set.
cv::Mat withBits(int bits)
{
    cv::Mat d = descriptorRows(1);
    for (int i = 0; i < bits; ++i)
        d.at<uchar>(0, i / 8) |= static_cast<uchar>(1u << (i % 8));
    return d;
}

TEST_F(PairingFixture, DistanceAndAngleLimitsAreInclusive)
{
    setTemplate({cv::KeyPoint(500, 500, 31, 100)}, descriptorRows(1));
    struct Case
    {
        int bits;
        float angle;
        bool paired;
    };
    // Around a template angle of 100, a distance of 38 and a difference of 30 degrees still pair;
    // 39 bits or 30.5 degrees do not, on either side.
    const Case cases[] = {{0, 100, true},  {38, 100, true},  {39, 100, false},
                          {0, 130, true},  {0, 70, true},    {0, 130.5f, false}, {0, 69.5f, false}};
    for (const Case& c : cases) {
        const auto pairs = pairScan({cv::KeyPoint(500, 500, 31, c.angle)}, withBits(c.bits), 1);
        EXPECT_EQ(pairs.size(), c.paired ? 1u : 0u) << c.bits << " bits, angle " << c.angle;
        if (c.paired && !pairs.empty()) {
            EXPECT_EQ(pairs[0].queryIdx, 0);
            EXPECT_EQ(pairs[0].trainIdx, 0);
            // imgIdx keeps cv::DMatch's default of -1, and distance is the plain bit count.
            EXPECT_EQ(pairs[0].imgIdx, -1);
            EXPECT_EQ(pairs[0].distance, static_cast<float>(c.bits));
        }
    }
    // Near the wrap: template 10 pairs with image 350; template 350 does not pair with image 10.
    setTemplate({cv::KeyPoint(500, 500, 31, 10)}, descriptorRows(1));
    EXPECT_EQ(pairScan({cv::KeyPoint(500, 500, 31, 350)}, descriptorRows(1), 1).size(), 1u);
    setTemplate({cv::KeyPoint(500, 500, 31, 350)}, descriptorRows(1));
    EXPECT_EQ(pairScan({cv::KeyPoint(500, 500, 31, 10)}, descriptorRows(1), 1).size(), 0u);
}

// Each matching scan point is made by undoing the turn by hand. For direction 2, (899, 900)
// becomes (900, 1000 - 899 - 1) = (900, 100), and the angle 130 + 270 = 400 is 40 again. The other
// turns work alike: 310 + 90 and 220 + 180 are also 400.
TEST_F(PairingFixture, TurnedScanPointsFallIntoTheUprightCell)
{
    // Template key point in the top-right corner cell at angle 40.
    setTemplate({cv::KeyPoint(900, 100, 31, 40)}, descriptorRows(1));
    // Direction 2: image (x, y) is upright (y, cols - x - 1); the scan's
    // angle plus 270 must match.
    // Upright (900, 100) in a 1000 x 1000 scan: image (899, 900).
    EXPECT_EQ(pairScan({cv::KeyPoint(899, 900, 31, 130)}, descriptorRows(1), 2).size(), 1u);
    EXPECT_EQ(pairScan({cv::KeyPoint(899, 900, 31, 40)}, descriptorRows(1), 2).size(), 0u);   // angle not turned
    // Turned upright, this point is (100, 99), at the opposite end of the top row from the
    // template's point.
    EXPECT_EQ(pairScan({cv::KeyPoint(900, 100, 31, 130)}, descriptorRows(1), 2).size(), 0u);  // wrong cell
    // Direction 8: upright (h - y - 1, x): upright (900, 100) is image (100, 99); offset 90.
    EXPECT_EQ(pairScan({cv::KeyPoint(100, 99, 31, 310)}, descriptorRows(1), 8).size(), 1u);
    // Direction 4: offset 180.
    EXPECT_EQ(pairScan({cv::KeyPoint(99, 899, 31, 220)}, descriptorRows(1), 4).size(), 1u);
}

TEST_F(PairingFixture, NeighbourCountIsTheCellSizeUpTo25)
{
    // 40 equal template key points in one cell, and one with 10: every scan
    // key point pairs with 25 and with 10 of them.
    std::vector<cv::KeyPoint> keypoints;
    for (int i = 0; i < 40; ++i)
        keypoints.emplace_back(100.0f + i, 100.0f, 31.0f, 0.0f);
    for (int i = 0; i < 10; ++i)
        keypoints.emplace_back(900.0f - i, 900.0f, 31.0f, 0.0f);
    // Equal descriptors and angles let each candidate pass both limits, so the number of pairs is
    // the number of neighbours asked for.
    setTemplate(keypoints, descriptorRows(50));
    EXPECT_EQ(pairScan({cv::KeyPoint(100, 100, 31, 0)}, descriptorRows(1), 1).size(), 25u);
    EXPECT_EQ(pairScan({cv::KeyPoint(900, 900, 31, 0)}, descriptorRows(1), 1).size(), 10u);
}

TEST_F(PairingFixture, ShapeMismatchFailsWithALogLine)
{
    setTemplate({cv::KeyPoint(500, 500, 31, 100)}, descriptorRows(1));
    test::DebugLines lines;
    FeatureMatchResult result;
    // A side of 199 is below the smallest size the shape check accepts, so pairing stops there and
    // the empty key point list does not matter. The log collector has to exist before this call to
    // catch the line.
    EXPECT_FALSE(ORBFeatureSurfaceMatcher::pair(info, cv::Size(1000, 199), 1,
                                                std::make_shared<std::vector<cv::KeyPoint>>(), descriptorRows(0),
                                                result));
    EXPECT_TRUE(lines.contains("匹配模板第1页方向1未通过宽高检查"));
}

TEST(OrbWorker, ComputesTheScanOnceAndSharesItsKeypoints)
{
    tallmark::test::TemplatePageOptions options;
    const auto pages = tallmark::test::makeTemplatePages(1, options);
    auto engine = test::makeMatchingEngine(pages);
    tallmark::test::TemplateScanOptions scanOptions;
    scanOptions.direction = 2;
    const auto scan = tallmark::test::scanTemplatePage(pages[0], scanOptions);

    ORBFeatureSurfaceMatcher worker;
    worker.setContext(engine->context.get());
    FeatureMatchResult first, second, wrongShape;
    worker.detectMatch(scan.image, 1, 2, first);
    // Success is asserted first because the lists read below are only expected after a match that
    // went through.
    ASSERT_TRUE(first.success);
    EXPECT_TRUE(worker.computed());
    ASSERT_TRUE(first.imageKeypoints);
    EXPECT_FALSE(first.imageKeypoints->empty());
    EXPECT_FALSE(first.matches->empty());
    // Every key point lies in the edge frame.
    const cv::Mat mask = orbScanMask(scan.image.size());
    for (const cv::KeyPoint& k : *first.imageKeypoints)
        EXPECT_EQ(mask.at<uchar>(cvRound(k.pt.y), cvRound(k.pt.x)), 255);

    // Direction 8 also expects a landscape scan, so it passes the shape check although the page
    // lies the other way round. Success here means that pairing ran, not that the direction is
    // right.
    worker.detectMatch(scan.image, 1, 8, second);
    EXPECT_TRUE(second.success);
    // Compares the pointers, not the contents: the second call must reuse the first detection, and
    // the template's list must be the provider's own.
    EXPECT_EQ(second.imageKeypoints, first.imageKeypoints);
    EXPECT_EQ(second.templateKeypoints, engine->context->orbProvider->getMatchInfo(1)->keypoints);

    // A landscape scan against the portrait page in direction 1: no pairing.
    worker.detectMatch(scan.image, 1, 1, wrongShape);
    EXPECT_FALSE(wrongShape.success);
    // The scan's key points are handed out even when the shape check fails, still from the same
    // detection.
    EXPECT_EQ(wrongShape.imageKeypoints, first.imageKeypoints);
    // An invalid direction code is a caller's error and throws, unlike a shape mismatch, which
    // only reports no success.
    EXPECT_THROW(worker.detectMatch(scan.image, 1, 3, wrongShape), std::exception);
}

} // namespace
