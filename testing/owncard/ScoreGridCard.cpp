/*
 * Makes cards of score grids whose right answers are known, so that what a reader finds can be
 * compared with them. A fixed table of designs gives the cells; randomScoreGridTruth picks
 * designs, places them by the page's locate marks and strikes cells, all from one seed.
 * makeScoreGridCard turns that truth into a card template, and drawScoreGridSurface prints the
 * grids and strokes of one surface. Positions stay in template pixels until drawing multiplies
 * them by s0. While drawing, the question number is the link between template and truth, so the
 * two passed in must belong together.
 */
#include "owncard/ScoreGridCard.h"

#include "owncard/OwnCardSheets.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace tallmark::test::owncard {

namespace {

// One grid layout. Cells stand left to right in list order, and the struck indexes later point
// into this order. The value is kept apart from the label so that ".5" can be printed while "0.5"
// is counted; a group below 0 adds nothing to the score.
struct Design {
    int cellWidth;
    int cellHeight;
    int gap;
    std::vector<std::tuple<const char*, int, const char*>> cells;  // label, group, value
};

// Label and value are the same digit. count can be at most 10, the length of the names table.
std::vector<std::tuple<const char*, int, const char*>> digitCells(int group, int count = 10)
{
    static const char* const names[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    std::vector<std::tuple<const char*, int, const char*>> c;
    for (int d = 0; d < count; ++d)
        c.emplace_back(names[d], group, names[d]);
    return c;
}

// Appends the lists in argument order, which becomes the printed order: join(tens, digits, half)
// puts the half point rightmost.
template <typename... Lists>
std::vector<std::tuple<const char*, int, const char*>> join(Lists... lists)
{
    std::vector<std::tuple<const char*, int, const char*>> out;
    (out.insert(out.end(), lists.begin(), lists.end()), ...);
    return out;
}

// Both the order and the length of this table feed the random choice in randomScoreGridTruth, so
// adding, removing or moving a design changes the cards that existing seeds give.
const std::vector<Design>& designs()
{
    using Cells = std::vector<std::tuple<const char*, int, const char*>>;
    static const std::vector<Design> all = {
        // a plain digit row
        {14, 14, 2, digitCells(0)},
        // tens, units and a half point
        {14, 14, 2, join(Cells{{"10", 1, "10"}, {"20", 1, "20"}}, digitCells(0), Cells{{".5", 2, "0.5"}})},
        // the half point first, three tens
        {14, 14, 2, join(Cells{{".5", 2, "0.5"}, {"10", 1, "10"}, {"20", 1, "20"}, {"30", 1, "30"}}, digitCells(0))},
        // a row of half points in one group
        {16, 16, 2,
         Cells{{"0", 0, "0"}, {".5", 0, "0.5"}, {"1", 0, "1"}, {"1.5", 0, "1.5"}, {"2", 0, "2"}, {"2.5", 0, "2.5"},
               {"3", 0, "3"}, {"3.5", 0, "3.5"}}},
        // wide cells, wide gaps
        {22, 14, 3, digitCells(0, 6)},
        // small cells and a cell that never counts
        {12, 12, 2, join(digitCells(0), Cells{{"x", -1, "100"}})},
        // four tens and the units, narrow gaps
        {16, 16, 1, join(Cells{{"10", 1, "10"}, {"20", 1, "20"}, {"30", 1, "30"}, {"40", 1, "40"}}, digitCells(0))},
        // tall cells: a few points and a half point of their own
        {14, 20, 2, join(digitCells(0, 5), Cells{{".5", 1, "0.5"}})},
    };
    return all;
}

cv::Point sheetPoint(double x, double y, double s0)
{
    return cv::Point(int(std::lround(x * s0)), int(std::lround(y * s0)));
}

}  // namespace

int scoreGridDesigns()
{
    return int(designs().size());
}

// Fills in the layout alone; place, question number, stroke and struck cells keep their defaults
// until the caller sets them. An index outside the table, a negative one included, makes at()
// throw.
ScoreGridTruth scoreGridDesign(int design)
{
    const Design& d = designs().at(size_t(design));
    ScoreGridTruth g;
    g.cellWidth = d.cellWidth;
    g.cellHeight = d.cellHeight;
    g.gap = d.gap;
    for (const auto& [label, group, value] : d.cells) {
        g.numbers.emplace_back(label);
        g.groups.push_back(group);
        g.reps.emplace_back(value);
    }
    return g;
}

// Example with the tens, units and half point design: struck {1, 9, 12} are "20", "7" and ".5" in
// groups 1, 0 and 2, which gives "27.500000". A struck "0" gives "0.000000", not the empty text of
// a clean grid.
std::string expectedGridScore(const ScoreGridTruth& grid)
{
    std::map<int, float> byGroup;
    // A later index of the same group replaces the earlier value, so two struck cells of one group
    // are not added up. If the struck cells all have negative groups, the map stays empty and so
    // does the score.
    for (int i : grid.struck) {
        if (grid.groups.at(size_t(i)) >= 0)
            byGroup[grid.groups[size_t(i)]] = std::stof(grid.reps[size_t(i)]);
    }
    if (byGroup.empty())
        return {};
    float sum = 0.0f;
    for (const auto& [group, value] : byGroup)
        sum += value;
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", double(sum));
    return text;
}

// The draws come in a fixed order for each grid: design, stroke, clean or not, then the groups.
// Adding or moving a draw shifts everything drawn after it, and old seeds then give other cards.
ScoreGridCardTruth randomScoreGridTruth(std::uint64_t seed, const std::string& sheetType, int surfaces, int perPage)
{
    ScoreGridCardTruth truth;
    truth.sheetType = sheetType;
    truth.seed = seed;
    // Serves for its pages and locate marks only; makeScoreGridCard builds the template anew from
    // the sheet type.
    const QLNFMarkCardStruct frame = makeCard(sheetType, surfaces);
    cv::RNG rng(seed);
    // Runs on across pages and surfaces, so no number repeats within a card and
    // drawScoreGridSurface can look grids up by it.
    int questionNum = 1;
    const GridStroke strokes[] = {GridStroke::Backslash, GridStroke::Slash, GridStroke::Overshoot, GridStroke::Short};
    for (const QLNFOneSurfaceInfo& surface : frame.surfaces) {
        for (const QLNFOnePageInfo& page : surface.pages) {
            const cv::Rect frame = markFrame(page);
            const int left = frame.x, right = frame.br().x, top = frame.y, bottom = frame.br().y;
            ScoreGridPageTruth pt;
            pt.pageNum = page.pageNum;
            for (int k = 0; k < std::min(perPage, 4); ++k) {
                ScoreGridTruth g = scoreGridDesign(rng.uniform(0, scoreGridDesigns()));
                g.questionNum = questionNum++;
                g.stroke = strokes[rng.uniform(0, 4)];
                const int n = int(g.numbers.size());
                // There is a gap at both ends, hence n + 1: ten cells of 14 with gap 2 are 10 * 14
                // + 11 * 2 = 162 wide. makeScoreGridCard uses the same formula, and the grid would
                // not fit its place if they differed.
                const int w = n * g.cellWidth + (n + 1) * g.gap;
                const int h = g.cellHeight + 2 * g.gap;
                switch (k) {
                case 0:  // top left
                    g.at = cv::Point(left + 30, top + 110);
                    break;
                case 1:  // top right
                    g.at = cv::Point(right - w - 25, top + 170);
                    break;
                case 2:  // middle
                    g.at = cv::Point((left + right - w) / 2, (top + bottom - h) / 2);
                    break;
                default:  // bottom right
                    g.at = cv::Point(right - w - 25, bottom - 60 - h);
                    break;
                }
                // One struck cell per group, now and then none; a cell that
                // never counts is struck now and then too.
                std::map<int, std::vector<int>> members;
                // The ordered map hands out the groups in ascending order, -1 first, which keeps
                // the draws below repeatable.
                for (int i = 0; i < n; ++i)
                    members[g.groups[size_t(i)]].push_back(i);
                // About one grid in eight stays clean. In the others each group is left out with a
                // chance of one in four, and otherwise exactly one of its cells is struck.
                const bool clean = rng.uniform(0, 8) == 0;
                for (const auto& [group, cells] : members) {
                    if (clean || rng.uniform(0, 4) == 0)
                        continue;
                    g.struck.push_back(cells[size_t(rng.uniform(0, int(cells.size())))]);
                }
                // Group order is not cell order: where the tens (group 1) stand before the units
                // (group 0), the loop may give {9, 1}, sorted here to {1, 9}.
                std::sort(g.struck.begin(), g.struck.end());
                g.expectedScore = expectedGridScore(g);
                pt.grids.push_back(g);
            }
            truth.pages.push_back(pt);
        }
    }
    return truth;
}

// Pages of the truth fill the template's pages in card order, surface after surface, with k
// counting across them.
QLNFMarkCardStruct makeScoreGridCard(const ScoreGridCardTruth& truth)
{
    int perSurface = 1;
    if (truth.sheetType == "A3-3" || truth.sheetType == "8k-3")
        perSurface = 3;
    else if (truth.sheetType == "A3-2" || truth.sheetType == "8k-2")
        perSurface = 2;
    // Rounds up so that a partly filled surface counts: 7 pages at 3 a surface give (7 + 2) / 3 =
    // 3. A truth without pages still gets one surface.
    const int surfaces = std::max(1, (int(truth.pages.size()) + perSurface - 1) / perSurface);
    QLNFMarkCardStruct card = makeCard(truth.sheetType, surfaces);
    card.subjectID = "0";
    size_t k = 0;
    for (QLNFOneSurfaceInfo& surface : card.surfaces) {
        for (QLNFOnePageInfo& page : surface.pages) {
            page.questionBlocks.clear();
            page.examinationType = 0;
            // Pages beyond the end of the truth stay in the card, without question blocks.
            if (k >= truth.pages.size())
                continue;
            const ScoreGridPageTruth& pt = truth.pages[k++];
            page.pageNum = pt.pageNum;
            QLNFOneQuestionBlock block;
            block.questionBlockNum = 1;
            // Starts inside out so that the first grid sets the box. With no grid the differences
            // are negative, and the max below turns them into size 0.
            int x0 = 1 << 30, y0 = 1 << 30, x1 = 0, y1 = 0;
            for (const ScoreGridTruth& g : pt.grids) {
                const int n = int(g.numbers.size());
                QLNFOneSubjective a;
                a.questionNum = g.questionNum;
                a.visibility = 1;
                // The mark type that drawScoreGridSurface looks for; areas with another one are
                // not drawn.
                a.markType = 3;
                QLNFScoreGrid& s = a.scoreGrid;
                s.x = float(g.at.x);
                s.y = float(g.at.y);
                s.width = float(n * g.cellWidth + (n + 1) * g.gap);
                s.height = float(g.cellHeight + 2 * g.gap);
                s.cellWidth = g.cellWidth;
                s.cellHeight = g.cellHeight;
                s.whetherCutImg = 1;
                for (int i = 0; i < n; ++i)
                    s.cells.push_back({g.numbers[size_t(i)], g.groups[size_t(i)], std::stof(g.reps[size_t(i)])});
                // The score position is the grid itself. The subjective area around it reaches 10
                // template px further on every side, hence 20 more in width and height.
                a.subjectiveScorePos = QLNFPosInfo{1, g.at.x, g.at.y, int(s.width), int(s.height)};
                a.subjectivePos = QLNFPosInfo{0, g.at.x - 10, g.at.y - 10, int(s.width) + 20, int(s.height) + 20};
                x0 = std::min(x0, a.subjectivePos.x);
                y0 = std::min(y0, a.subjectivePos.y);
                x1 = std::max(x1, a.subjectivePos.x + a.subjectivePos.width);
                y1 = std::max(y1, a.subjectivePos.y + a.subjectivePos.height);
                block.subjectives.push_back(a);
            }
            block.questionBlockPos = QLNFPosInfo{0, x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
            page.questionBlocks.push_back(block);
        }
    }
    return card;
}

void drawScoreGrid(cv::Mat& img, const QLNFScoreGrid& g, const std::vector<int>& struck, GridStroke stroke, double s0)
{
    const int n = int(g.cells.size());
    if (n == 0)
        return;
    // Works the gap back out of the outer size, since the template does not carry it: (162 - 10 *
    // 14) / 11 = 2.
    const double gapX = (g.width - float(n * g.cellWidth)) / float(n + 1);
    const double gapY = (g.height - float(g.cellHeight)) / 2.0;
    const int lineW = std::max(2, int(std::lround(1.4 * s0)));
    // Lines run along the middle of the gaps, so neighbouring cells share one. With gap 2 and cell
    // height 14, top is y + 1 and bottom y + 17.
    const double top = g.y + gapY / 2.0, bottom = g.y + g.cellHeight + 1.5 * gapY;
    const double pitch = g.cellWidth + gapX;
    const double left = g.x + gapX / 2.0, right = left + n * pitch;
    cv::line(img, sheetPoint(left, top, s0), sheetPoint(right, top, s0), cv::Scalar(40), lineW);
    cv::line(img, sheetPoint(left, bottom, s0), sheetPoint(right, bottom, s0), cv::Scalar(40), lineW);
    for (int j = 0; j <= n; ++j)
        cv::line(img, sheetPoint(left + j * pitch, top, s0), sheetPoint(left + j * pitch, bottom, s0), cv::Scalar(40),
                 lineW);
    // Labels stay clear of the frame the reader looks at: about 4 template
    // px from every line.
    for (int i = 0; i < n; ++i) {
        const std::string& label = g.cells[size_t(i)].number;
        const double roomW = (pitch - 8.0) * s0, roomH = (bottom - top - 8.0) * s0;
        // The size goes down in steps of a tenth until the label fits. The loop ends at 0.2 at the
        // latest, so a long label may still be larger than its room.
        double scale = s0 * 0.16;
        int base = 0;
        cv::Size ts = cv::getTextSize(label, cv::FONT_HERSHEY_PLAIN, scale, 1, &base);
        while (scale > 0.2 && (ts.width > roomW || ts.height > roomH)) {
            scale *= 0.9;
            ts = cv::getTextSize(label, cv::FONT_HERSHEY_PLAIN, scale, 1, &base);
        }
        const cv::Point c = sheetPoint(left + (i + 0.5) * pitch, (top + bottom) / 2.0, s0);
        // putText takes the lower left corner of the text, so half the width is subtracted and
        // half the height added to centre it.
        cv::putText(img, label, cv::Point(c.x - ts.width / 2, c.y + ts.height / 2), cv::FONT_HERSHEY_PLAIN, scale,
                    cv::Scalar(110), 1, cv::LINE_AA);
    }
    for (int i : struck) {
        // Cell i lies between the vertical lines i and i + 1. Indexes are not checked against n
        // here.
        const double x0 = left + i * pitch, x1 = x0 + pitch;
        const int thick = std::max(4, int(std::lround(3.0 * s0)));
        switch (stroke) {
        case GridStroke::Backslash:
            cv::line(img, sheetPoint(x0 + 0.9, top + 0.9, s0), sheetPoint(x1 - 0.9, bottom - 0.9, s0), cv::Scalar(60),
                     thick, cv::LINE_AA);
            break;
        case GridStroke::Slash:
            cv::line(img, sheetPoint(x0 + 0.9, bottom - 0.9, s0), sheetPoint(x1 - 0.9, top + 0.9, s0), cv::Scalar(60),
                     thick, cv::LINE_AA);
            break;
        case GridStroke::Overshoot:
            cv::line(img, sheetPoint(x0 - 2.0, top - 2.0, s0), sheetPoint(x1 + 2.0, bottom + 2.0, s0), cv::Scalar(50),
                     thick, cv::LINE_AA);
            break;
        case GridStroke::Short:
            // Covers only the middle 30 % of the pitch: for a pitch of 16 it runs from 5.6 to 10.4
            // px, which makes it steep.
            cv::line(img, sheetPoint(x0 + 0.35 * pitch, bottom - 0.5, s0),
                     sheetPoint(x1 - 0.35 * pitch, top + 0.5, s0), cv::Scalar(60), thick, cv::LINE_AA);
            break;
        }
    }
}

// Takes the geometry from the card and the strikes from the truth. The position must exist in the
// card, or at() throws.
void drawScoreGridSurface(const QLNFMarkCardStruct& card, const ScoreGridCardTruth& truth, int surfacePosition,
                          cv::Mat& img, double s0)
{
    // Points into truth, which outlives this call, so no grid is copied.
    std::map<int, const ScoreGridTruth*> byQuestion;
    for (const ScoreGridPageTruth& p : truth.pages)
        for (const ScoreGridTruth& g : p.grids)
            byQuestion[g.questionNum] = &g;
    for (const QLNFOnePageInfo& page : card.surfaces.at(size_t(surfacePosition)).pages)
        for (const QLNFOneQuestionBlock& block : page.questionBlocks)
            for (const QLNFOneSubjective& a : block.subjectives) {
                const auto it = byQuestion.find(a.questionNum);
                if (a.markType == 3 && it != byQuestion.end())
                    drawScoreGrid(img, a.scoreGrid, it->second->struck, it->second->stroke, s0);
            }
}

}  // namespace tallmark::test::owncard
