// Score grids and subjective areas read from a drawn upright page (template
// pixels scaled by s, no cutting): values of struck cells, groups, a
// crossing wiped out, grids that cannot be located; the last-area extension,
// score-box sizes, visibility and additional questions.

#include "AFWrapper/AFComponent.h"
#include "owncard/FilledCard.h"
#include "owncard/ScoreGridCard.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <QTemporaryDir>

using namespace tallmark::test::owncard;

namespace {

// Template pixels times this give page pixels. The factor is about 1.739, so the 950 x 1344
// template becomes a page 1652 wide and 2337 high once int() drops the fractions.
constexpr double kScale = 200.0 / 115.0;

// Ties together a card, its drawn first page and a reader already set on that page. The reader
// works on pixels handed over in draw(), while the tests pass it areas from the card, so a change
// made through area() alters what the reader is told without altering the ink. Paint changes have
// to go through draw().
struct DrawnPage {
    CardTruth truth;
    QLNFMarkCardStruct card;
    cv::Mat page;
    QTemporaryDir dir;
    AFComponent reader;

    explicit DrawnPage(CardTruth t) : truth(std::move(t))
    {
        card = makeFilledCard(truth);
        draw();
    }
    // Starts again from a blank light grey page each time, so nothing from an earlier call stays.
    // The hook runs after the card is drawn and before setPage, which lets a test spoil or add ink
    // that the reader will then see.
    void draw(const std::function<void(cv::Mat&)>& after = {})
    {
        page = cv::Mat(int(1344 * kScale), int(950 * kScale), CV_8U, cv::Scalar(245));
        drawFilledSurface(card, truth, 0, page, kScale);
        if (after)
            after(page);
        const cv::Point mark = templateMarkOne(info());
        const float s = float(kScale);
        // The page is upright and uncut, so the matrix from template to page is a plain scaling,
        // and the mark position is the template one times the same factor.
        reader.setPage(page, float(mark.x) * s, float(mark.y) * s, s, s, 1, dir.path().toStdString(),
                       cv::Matx33d(kScale, 0, 0, 0, kScale, 0, 0, 0, 1));
    }
    const QLNFOnePageInfo& info() const { return card.surfaces[0].pages[0]; }
    // Returns a changeable reference into the card. questionBlocks[1] is the block that holds the
    // three subjective areas used here; area 0 carries the score grid.
    QLNFOneSubjective& area(int k) { return card.surfaces[0].pages[0].questionBlocks[1].subjectives[k]; }
    SubjectiveTruth& areaTruth(int k) { return truth.pages[0].subjectives[k]; }
};

// struck holds indexes into cells, not the values printed in them. The two agree only when the
// list is digits() alone.
CardTruth gridTruth(std::vector<GridCellTruth> cells, std::vector<int> struck)
{
    CardTruth t = randomTruth(3, 3);
    t.pages[0].subjectives[0].cells = std::move(cells);
    t.pages[0].subjectives[0].struck = std::move(struck);
    return t;
}

// Ten cells, 0 to 9 in order and all in one group, so the index of a cell equals its value until
// other cells are put in front.
std::vector<GridCellTruth> digits(int group = 0)
{
    std::vector<GridCellTruth> c;
    for (int d = 0; d < 10; ++d)
        c.push_back({std::to_string(d), group, std::to_string(d)});
    return c;
}

}  // namespace

TEST(ScoreGridReading, StruckCellGivesItsValue)
{
    DrawnPage p(gridTruth(digits(), {7}));
    std::string score;
    EXPECT_TRUE(p.reader.ReadGridScore(p.area(0), score));
    EXPECT_EQ(score, "7.000000");
}

TEST(ScoreGridReading, GroupsAddUpAndNegativeGroupsNeverCount)
{
    // Two cells come before the digits, so index 7 is the digit 5. Struck are 20 (index 1), 5
    // (index 7), 0.5 (index 12) and the cell of group -1 (index 13): 20 + 5 + 0.5 = 25.5, and the
    // 100 of the last one is left out.
    std::vector<GridCellTruth> cells = {{"10", 1, "10"}, {"20", 1, "20"}};
    for (const GridCellTruth& d : digits())
        cells.push_back(d);
    cells.push_back({".5", 2, "0.5"});
    cells.push_back({"x", -1, "100"});
    DrawnPage p(gridTruth(cells, {1, 7, 12, 13}));
    std::string score;
    EXPECT_TRUE(p.reader.ReadGridScore(p.area(0), score));
    EXPECT_EQ(score, "25.500000");
}

TEST(ScoreGridReading, NoStrokeReadsEmptyButLocated)
{
    DrawnPage p(gridTruth(digits(), {}));
    // The preset text shows that the reader clears the score itself. A located grid without
    // strokes returns true with an empty score, which keeps "not marked" apart from a struck 0.
    std::string score = "x";
    EXPECT_TRUE(p.reader.ReadGridScore(p.area(0), score));
    EXPECT_EQ(score, "");
}

TEST(ScoreGridReading, AWipedCrossingIsCompletedFromItsLine)
{
    DrawnPage p(gridTruth(digits(), {4}));
    const QLNFScoreGrid& g = p.area(0).scoreGrid;
    // Wipe the top end of the second vertical line (and the top line around it).
    const double x = g.x + 1 + 16, y = g.y + 1;
    // Draws the page afresh and then paints a square 6 template pixels wide, 10 on the page, in
    // the background grey over the crossing. The struck cell 4 lies further along the row, so its
    // own ink stays whole.
    p.draw([&](cv::Mat& page) {
        cv::rectangle(page, cv::Rect(int((x - 3) * kScale), int((y - 3) * kScale), int(6 * kScale), int(6 * kScale)),
                      cv::Scalar(245), cv::FILLED);
    });
    std::string score;
    EXPECT_TRUE(p.reader.ReadGridScore(p.area(0), score));
    EXPECT_EQ(score, "4.000000");
}

// Teachers' strokes run into the grid's crossings and over its lines: the
// crossings they touch shift, and the frame a stroke must leave ink in is
// only a few pixels wide. Every stroke style reads in the end cells and in
// the middle of the row.
TEST(ScoreGridReading, StrokesThroughCrossingsAndOverLinesRead)
{
    for (GridStroke stroke : {GridStroke::Backslash, GridStroke::Slash, GridStroke::Overshoot, GridStroke::Short}) {
        // With 10 and 20 in front, the digits take indexes 2 to 11 and the half point index 12.
        // The three sets therefore mean 10 + 0.5 = 10.5, 20 + 4 = 24 and 10 + 9 + 0.5 = 19.5.
        for (const std::vector<int>& struck : std::vector<std::vector<int>>{{0, 12}, {1, 6}, {0, 11, 12}}) {
            std::vector<GridCellTruth> cells = {{"10", 1, "10"}, {"20", 1, "20"}};
            for (const GridCellTruth& d : digits())
                cells.push_back(d);
            cells.push_back({".5", 2, "0.5"});
            // The truth has no struck cells, so the strokes on the page come solely from
            // drawScoreGrid in the chosen style.
            DrawnPage p(gridTruth(cells, {}));
            const QLNFScoreGrid grid = p.area(0).scoreGrid;
            p.draw([&](cv::Mat& page) { drawScoreGrid(page, grid, struck, stroke, kScale); });
            // The wanted score is worked out from this design, not from the cells listed above, so
            // the two must keep the same order and values for the indexes in struck to mean the
            // same cells.
            ScoreGridTruth truth = scoreGridDesign(1);
            truth.struck = struck;
            std::string score;
            EXPECT_TRUE(p.reader.ReadGridScore(p.area(0), score));
            EXPECT_EQ(score, expectedGridScore(truth)) << "stroke " << int(stroke) << ", first struck " << struck[0];
        }
    }
}

TEST(ScoreGridReading, UnlocatableGridFailsWithAnEmptyScoreAndKeepsItsCrop)
{
    DrawnPage p(gridTruth(digits(), {4}));
    const QLNFScoreGrid& g = p.area(0).scoreGrid;
    // Paints out the whole grid with a margin of 4 template pixels on every side, so no line is
    // left to locate it by.
    p.draw([&](cv::Mat& page) {
        cv::rectangle(page, cv::Rect(int((g.x - 4) * kScale), int((g.y - 4) * kScale), int((g.width + 8) * kScale),
                                     int((g.height + 8) * kScale)),
                      cv::Scalar(245), cv::FILLED);
    });
    std::string score = "x";
    EXPECT_FALSE(p.reader.ReadGridScore(p.area(0), score));
    EXPECT_EQ(score, "");
    QLNFQuestionResult r;
    const cv::Point mark = templateMarkOne(p.info());
    // Here the mark is given in template pixels, unlike in setPage. The 99 is the question number
    // and comes back in the crop's file name.
    p.reader.ReadAndCutGridScore(p.area(0), mark.x, mark.y, p.info(), 99, p.info().questionBlocks[1], r);
    EXPECT_EQ(r.score, "");
    const auto& blocks = p.reader.pageResultRef().onePageCutInfo.blockInfos;
    // One block in total: the earlier ReadGridScore call added none, and the failed reading still
    // leaves its crop for a person to look at.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].blockType, 12);
    EXPECT_EQ(blocks[0].imgName, "grid_score99.jpg");
    EXPECT_EQ(blocks[0].questionBlockNum, 2);
}

TEST(SubjectiveAreas, ExtensionSizesVisibilityAndChoices)
{
    CardTruth t = randomTruth(9, 3);
    t.pages[0].subjectives[2].chosen = {0, 2};
    t.pages[0].subjectives[2].expectedChoices = "23,25";
    DrawnPage p(t);
    QLNFOneSubjective& box = p.area(1);
    box.subjectiveScorePos.width = box.subjectiveScorePos.height;  // exactly square once placed
    // This copy must be taken after the score box was made square, since the reader is given the
    // copy and not the card.
    QLNFOnePageInfo info = p.info();
    const cv::Point mark = templateMarkOne(info);
    ImagePageInfo images;
    ASSERT_TRUE(p.reader.AnalyzeAndCutBlockImage(info, mark.x, mark.y, images));
    const QLNFOnePageResult& r = p.reader.pageResultRef();
    // Looking up a name that is not there inserts a default block, so a crop that was never cut
    // shows up as a failed comparison below.
    std::map<std::string, QLNFBlockInfo> byName;
    for (const QLNFBlockInfo& b : r.onePageCutInfo.blockInfos)
        byName[b.imgName] = b;
    const int q = info.questionBlocks[1].subjectives[0].questionNum;
    // Only the last block and its last area get the extra 13.58 template pixels.
    const auto height = [&](const QLNFPosInfo& p) { return int(float(p.height) * float(kScale)); };
    // The extended height is cut to a whole template pixel before scaling and cut again after it.
    // A height of 100 becomes 113 and then 196, against 173 without the extension. The float casts
    // are part of the expected rounding.
    const auto extended = [&](const QLNFPosInfo& p) { return int(float(int(p.height + 13.58267716535433)) * float(kScale)); };
    EXPECT_EQ(byName["b1.jpg"].posAtPageImg.height, height(info.questionBlocks[0].questionBlockPos));
    EXPECT_EQ(byName["b2.jpg"].posAtPageImg.height, extended(info.questionBlocks[1].questionBlockPos));
    EXPECT_EQ(byName["q" + std::to_string(q) + ".jpg"].posAtPageImg.height, height(info.questionBlocks[1].subjectives[0].subjectivePos));
    EXPECT_EQ(byName["q" + std::to_string(q + 2) + ".jpg"].posAtPageImg.height,
              extended(info.questionBlocks[1].subjectives[2].subjectivePos));
    // Crops are named by question number, with q for the area and s for its score box; q + 1 is
    // the area whose box was made square above.
    const QLNFBlockInfo& s = byName["s" + std::to_string(q + 1) + ".jpg"];
    EXPECT_EQ(s.blockType, 3);
    EXPECT_EQ(s.posAtPageImg.width, s.posAtPageImg.height);
    EXPECT_EQ(s.destWidth, 95);
    EXPECT_EQ(s.destHeight, 125);
    // The additional question is the last result on the page. Its chosen items 0 and 2 come out as
    // 23 and 25, joined by a comma.
    const QLNFQuestionResult& extra = r.recognitionResult.back();
    EXPECT_EQ(extra.additionalQuestionRecognitionItem, "23,25");
    EXPECT_EQ(extra.isObjective, 1);

    // Visibility 0: neither a score crop nor a score; needAnalyze 0: no choices read.
    DrawnPage hidden(t);
    // The page was already drawn by the constructor, so grid, score box and choices are still
    // there as ink. The flags alone must keep them from being read or cut.
    hidden.area(0).visibility = 0;
    hidden.area(1).visibility = 0;
    hidden.area(2).needAnalyze = 0;
    QLNFOnePageInfo hiddenInfo = hidden.info();
    ASSERT_TRUE(hidden.reader.AnalyzeAndCutBlockImage(hiddenInfo, mark.x, mark.y, images));
    for (const QLNFBlockInfo& b : hidden.reader.pageResultRef().onePageCutInfo.blockInfos) {
        EXPECT_NE(b.blockType, 3);
        EXPECT_NE(b.blockType, 12);
    }
    for (const QLNFQuestionResult& res : hidden.reader.pageResultRef().recognitionResult) {
        EXPECT_EQ(res.score, "");
        EXPECT_EQ(res.scoreimgURL, "");
        EXPECT_EQ(res.additionalQuestionRecognitionItem, "");
    }
}
