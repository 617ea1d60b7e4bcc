// Score grids on every page of whole sheets, read through the engine's
// public call: one-, two- and three-page sheets in all four turns, turned a
// little, at 200 and 300 dpi, with grids of several designs (half-point
// cells, tens and units, cells that never count, wide, small and tall cells)
// and strokes of several styles. Every grid must give the score of its
// struck cells.

#include "MarkingCardAnalyzeEngine.h"
#include "owncard/OwnCardSheets.h"
#include "owncard/ScoreGridCard.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QTemporaryDir>

#include <map>
#include <sstream>

using namespace tallmark::test::owncard;

namespace {

struct GridSheetCase {
    const char* name;
    const char* sheetType;
    int dpi;
    double rotationDeg;
    std::uint64_t seed;
};

const char* strokeName(GridStroke s)
{
    switch (s) {
    case GridStroke::Backslash: return "backslash";
    case GridStroke::Slash: return "slash";
    case GridStroke::Overshoot: return "overshoot";
    case GridStroke::Short: return "short";
    }
    return "?";
}

// Reads one surface of the card in one direction; returns the grids read
// right and appends a line per wrong grid to `wrong`.
int readSurface(const QLNFMarkCardStruct& card, const ScoreGridCardTruth& truth, int surface, int direction,
                const GridSheetCase& c, QTemporaryDir& dir, std::string& wrong)
{
    SheetRequest request;
    request.surfacePosition = surface;
    request.dpi = c.dpi;
    request.direction = direction;
    request.filler = false;
    request.distortion.rotationDeg = c.rotationDeg;
    request.distortion.shiftXmm = 0.8;
    request.distortion.shiftYmm = -0.6;
    request.distortion.noiseSigma = 2.0;
    request.distortion.blurSigma = 0.5;
    request.distortion.seed = c.seed * 10 + std::uint64_t(direction);
    request.draw = [&](cv::Mat& upright, double s0) { drawScoreGridSurface(card, truth, surface, upright, s0); };
    const Sheet sheet = renderSheet(card, request);
    const QString stem = QString("%1_s%2_d%3").arg(c.name).arg(surface).arg(direction);
    const QString path = dir.filePath(stem + ".png");
    cv::imwrite(path.toStdString(), sheet.image);
    const QString out = dir.filePath(stem);
    QDir().mkpath(out);
    QLNSurfaceParseResult result;
    MarkingCardAnalyzeEngine().Analyze(path, 1, card, out, 0, result);

    std::map<int, QString> scores;
    std::map<int, int> gridCrops;
    for (const QLNOnePageResult& page : result.pages) {
        for (const QLNQuestionResult& r : page.recognitionResult)
            scores[r.questionNum] = r.score;
        for (const auto& b : page.onePageCutInfo.blockInfos)
            if (b.blockType == 12)
                ++gridCrops[b.questionNum];
    }
    int right = 0;
    const size_t first = size_t(surface) * card.surfaces.at(0).pages.size();
    for (size_t p = first; p < first + card.surfaces.at(size_t(surface)).pages.size(); ++p) {
        for (const ScoreGridTruth& g : truth.pages.at(p).grids) {
            const auto it = scores.find(g.questionNum);
            const std::string got = it == scores.end() ? "<no result>" : it->second.toStdString();
            if (got == g.expectedScore && gridCrops[g.questionNum] == 1) {
                ++right;
                continue;
            }
            std::ostringstream line;
            line << stem.toStdString() << " page " << truth.pages[p].pageNum << " question " << g.questionNum << " ("
                 << g.numbers.size() << " cells " << g.cellWidth << "x" << g.cellHeight << " gap " << g.gap << ", "
                 << strokeName(g.stroke) << ", struck";
            for (int i : g.struck)
                line << " " << g.numbers[size_t(i)];
            line << "): got \"" << got << "\", want \"" << g.expectedScore << "\", crops "
                 << gridCrops[g.questionNum] << "\n";
            wrong += line.str();
        }
    }
    return right;
}

}  // namespace

class ScoreGridSheets : public ::testing::TestWithParam<GridSheetCase> {};

// Every grid of every page reads right in each of the four turns.
TEST_P(ScoreGridSheets, EveryGridOfEveryPageInEveryTurn)
{
    const GridSheetCase& c = GetParam();
    const ScoreGridCardTruth truth = randomScoreGridTruth(c.seed, c.sheetType, 1);
    const QLNFMarkCardStruct card = makeScoreGridCard(truth);
    int total = 0;
    for (const ScoreGridPageTruth& p : truth.pages)
        total += int(p.grids.size());
    QTemporaryDir dir;
    for (int direction : {1, 2, 4, 8}) {
        std::string wrong;
        const int right = readSurface(card, truth, 0, direction, c, dir, wrong);
        EXPECT_EQ(right, total) << c.name << " direction " << direction << "\n" << wrong;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, ScoreGridSheets,
    ::testing::Values(GridSheetCase{"a3three", "A3-3", 200, 0.0, 101}, GridSheetCase{"a3threeTilted", "A3-3", 200, 0.8, 102},
                      GridSheetCase{"a3threeBack", "A3-3", 200, -1.1, 103},
                      GridSheetCase{"a3three300", "A3-3", 300, 0.5, 104},
                      GridSheetCase{"eightKtwo", "8k-2", 200, 0.0, 105},
                      GridSheetCase{"eightKtwoTilted", "8k-2", 200, 1.0, 106},
                      GridSheetCase{"eightKtwoBack", "8k-2", 200, -0.7, 107},
                      GridSheetCase{"eightKtwo300", "8k-2", 300, -0.4, 108},
                      GridSheetCase{"a3two", "A3-2", 200, 0.6, 109}, GridSheetCase{"eightKthree", "8k-3", 200, -0.9, 110},
                      GridSheetCase{"a4", "A4", 200, 1.2, 111}, GridSheetCase{"a4at300", "A4", 300, -1.0, 112}),
    [](const auto& info) { return std::string(info.param.name); });
