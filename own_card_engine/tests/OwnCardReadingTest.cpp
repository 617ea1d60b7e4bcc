// Whole own-card sheets, drawn with known marks, read through the engine's
// public call: every answer, the exam number, absent mark, subject code,
// scores, additional choices and the crops must come out as the truth says.

#include "MarkingCardAnalyzeEngine.h"
#include "owncard/FilledCard.h"
#include "owncard/OwnCardSheets.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <map>

using namespace tallmark::test::owncard;

namespace {

struct SheetRun {
    QLNSurfaceParseResult result;
    QString folder;
};

SheetRun readSheet(QTemporaryDir& dir, const QLNFMarkCardStruct& card, const CardTruth& truth, int surface,
              const SheetRequest& base, const QString& name)
{
    SheetRequest request = base;
    request.surfacePosition = surface;
    request.draw = [&](cv::Mat& upright, double s0) { drawFilledSurface(card, truth, surface, upright, s0); };
    const Sheet sheet = renderSheet(card, request);
    const QString path = dir.filePath(name + ".png");
    cv::imwrite(path.toStdString(), sheet.image);
    const QString out = dir.filePath(name);
    QDir().mkpath(out);
    SheetRun run;
    run.folder = out;
    MarkingCardAnalyzeEngine().Analyze(path, 1, card, out, 0, run.result);
    return run;
}

// Compares one page result with its truth; returns the number of mismatches.
void expectPage(const QLNOnePageResult& page, const CardTruth& truth, const PageTruth& pt,
                const QLNFMarkCardStruct& card, const std::string& where)
{
    SCOPED_TRACE(where);
    ASSERT_FALSE(page.onePageImage.isEmpty());
    EXPECT_EQ(page.onePageImage[0].isParseSuccess, 1);
    EXPECT_EQ(page.onePageImage[0].pageNum, pt.pageNum);
    if (pt.pageNum == 1) {
        EXPECT_EQ(page.norvelID.toStdString(), truth.expectedExamNumber);
        EXPECT_EQ(page.absent.toStdString(), truth.absent ? "1" : "0");
        EXPECT_EQ(page.classSubjectCodeInfoCode.toStdString(), truth.expectedSubjectCode);
    } else {
        EXPECT_TRUE(page.norvelID.isEmpty());
        EXPECT_TRUE(page.absent.isEmpty());
    }
    std::map<int, QLNQuestionResult> byNumber;
    for (const QLNQuestionResult& r : page.recognitionResult)
        byNumber[r.questionNum] = r;
    ASSERT_EQ(page.recognitionResult.size(), int(pt.objectives.size() + pt.subjectives.size()));
    for (const ObjectiveTruth& q : pt.objectives) {
        std::string fills;
        for (Fill f : q.fills)
            fills += std::string(fillName(f)) + " ";
        EXPECT_EQ(byNumber[q.questionNum].recognitionItem.toStdString(), q.expected)
            << "question " << q.questionNum << ": " << fills;
        EXPECT_EQ(byNumber[q.questionNum].isObjective, 0);
    }
    for (const SubjectiveTruth& s : pt.subjectives) {
        const QLNQuestionResult& r = byNumber[s.questionNum];
        EXPECT_EQ(r.isObjective, 1);
        EXPECT_EQ(r.score.toStdString(), s.expectedScore) << "question " << s.questionNum;
        EXPECT_EQ(r.additionalQuestionRecognitionItem.toStdString(), s.expectedChoices) << "question " << s.questionNum;
    }
    const std::vector<ExpectedCrop> crops = expectedCrops(card, pt.pageNum);
    const auto& blocks = page.onePageCutInfo.blockInfos;
    ASSERT_EQ(blocks.size(), crops.size());
    for (size_t i = 0; i < crops.size(); ++i) {
        EXPECT_EQ(blocks[i].blockType, crops[i].blockType) << crops[i].name;
        EXPECT_EQ(blocks[i].imgName.toStdString(), crops[i].name);
        EXPECT_EQ(blocks[i].destWidth, crops[i].destWidth);
        EXPECT_EQ(blocks[i].destHeight, crops[i].destHeight);
        const QImageReader image(blocks[i].imgURL);
        EXPECT_TRUE(QFileInfo::exists(blocks[i].imgURL)) << blocks[i].imgURL.toStdString();
        if (crops[i].destWidth > 0) {
            EXPECT_EQ(image.size().width(), crops[i].destWidth);
            EXPECT_EQ(image.size().height(), crops[i].destHeight);
        } else {
            EXPECT_EQ(image.size().width(), blocks[i].posAtPageImg.width) << crops[i].name;
            EXPECT_EQ(image.size().height(), blocks[i].posAtPageImg.height) << crops[i].name;
        }
    }
    EXPECT_TRUE(QFileInfo::exists(page.onePageImage[0].imageURL));
}

struct SheetCase {
    const char* name;
    std::uint64_t seed;
    int dpi;
    int direction;
    Distortion distortion;
};

}  // namespace

class OwnCardReading : public ::testing::TestWithParam<SheetCase> {};

TEST_P(OwnCardReading, OneCallReturnsTheTruth)
{
    const SheetCase& c = GetParam();
    const CardTruth truth = randomTruth(c.seed, 21);
    const QLNFMarkCardStruct card = makeFilledCard(truth);
    QTemporaryDir dir;
    SheetRequest request;
    request.dpi = c.dpi;
    request.direction = c.direction;
    request.filler = false;
    request.distortion = c.distortion;
    const SheetRun run = readSheet(dir, card, truth, 0, request, "sheet");
    ASSERT_EQ(run.result.pages.size(), 1);
    expectPage(run.result.pages[0], truth, truth.pages[0], card, c.name);
}

static Distortion jitter(double dx, double dy, double rot, double noise, double blur, std::uint64_t seed)
{
    Distortion d;
    d.shiftXmm = dx;
    d.shiftYmm = dy;
    d.rotationDeg = rot;
    d.noiseSigma = noise;
    d.blurSigma = blur;
    d.seed = seed;
    return d;
}

INSTANTIATE_TEST_SUITE_P(Sheets, OwnCardReading,
                         ::testing::Values(SheetCase{"clean", 11, 200, 1, Distortion()},
                                           SheetCase{"shifted", 12, 200, 1, jitter(1.2, -0.8, 0.3, 2.0, 0.5, 3)},
                                           SheetCase{"turned", 13, 200, 4, jitter(-0.7, 0.5, -0.25, 3.0, 0.6, 4)},
                                           SheetCase{"dpi300", 14, 300, 1, jitter(0.5, 0.5, 0.2, 2.0, 0.7, 5)}),
                         [](const auto& info) { return std::string(info.param.name); });
