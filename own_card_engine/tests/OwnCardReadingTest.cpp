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

// One engine call's result with the directory handed to the call. expectPage opens files by the
// paths the result holds, so the QTemporaryDir has to live until the checks are done.
struct SheetRun {
    QLNSurfaceParseResult result;
    QString folder;
};

// Surface position and draw callback of base are replaced; everything else in it, such as
// resolution, direction and distortion, is kept. The PNG and the output directory share name, so
// two sheets in one dir need different names.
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
    // Added to each failure below, since one test may check several pages. A failing ASSERT leaves
    // only this function; the calling test goes on.
    SCOPED_TRACE(where);
    ASSERT_FALSE(page.onePageImage.isEmpty());
    EXPECT_EQ(page.onePageImage[0].isParseSuccess, 1);
    EXPECT_EQ(page.onePageImage[0].pageNum, pt.pageNum);
    // Identification is expected on page 1 only. There a present student gives "0", while later
    // pages must leave the field empty, so "0" and empty are different answers.
    if (pt.pageNum == 1) {
        EXPECT_EQ(page.norvelID.toStdString(), truth.expectedExamNumber);
        EXPECT_EQ(page.absent.toStdString(), truth.absent ? "1" : "0");
        EXPECT_EQ(page.classSubjectCodeInfoCode.toStdString(), truth.expectedSubjectCode);
    } else {
        EXPECT_TRUE(page.norvelID.isEmpty());
        EXPECT_TRUE(page.absent.isEmpty());
    }
    // Looked up by question number, so the order of the results does not matter. A number left out
    // is created empty by operator[] and fails wherever an answer was expected.
    std::map<int, QLNQuestionResult> byNumber;
    for (const QLNQuestionResult& r : page.recognitionResult)
        byNumber[r.questionNum] = r;
    // The lookup by number alone would not notice surplus results; the count does.
    ASSERT_EQ(page.recognitionResult.size(), int(pt.objectives.size() + pt.subjectives.size()));
    for (const ObjectiveTruth& q : pt.objectives) {
        std::string fills;
        for (Fill f : q.fills)
            fills += std::string(fillName(f)) + " ";
        EXPECT_EQ(byNumber[q.questionNum].recognitionItem.toStdString(), q.expected)
            << "question " << q.questionNum << ": " << fills;
        // Here 0 stands for an objective question and 1, as below, for a subjective one.
        EXPECT_EQ(byNumber[q.questionNum].isObjective, 0);
    }
    for (const SubjectiveTruth& s : pt.subjectives) {
        const QLNQuestionResult& r = byNumber[s.questionNum];
        EXPECT_EQ(r.isObjective, 1);
        EXPECT_EQ(r.score.toStdString(), s.expectedScore) << "question " << s.questionNum;
        EXPECT_EQ(r.additionalQuestionRecognitionItem.toStdString(), s.expectedChoices) << "question " << s.questionNum;
    }
    // Computed from the card and page number alone, so a page left empty must yield the same crops
    // as a filled one. Blocks are compared by index, which makes their order part of the check.
    const std::vector<ExpectedCrop> crops = expectedCrops(card, pt.pageNum);
    const auto& blocks = page.onePageCutInfo.blockInfos;
    ASSERT_EQ(blocks.size(), crops.size());
    for (size_t i = 0; i < crops.size(); ++i) {
        EXPECT_EQ(blocks[i].blockType, crops[i].blockType) << crops[i].name;
        EXPECT_EQ(blocks[i].imgName.toStdString(), crops[i].name);
        EXPECT_EQ(blocks[i].destWidth, crops[i].destWidth);
        EXPECT_EQ(blocks[i].destHeight, crops[i].destHeight);
        // Used for the image size only. For a missing file QImageReader returns an invalid size of
        // -1 by -1, so the size checks fail too.
        const QImageReader image(blocks[i].imgURL);
        EXPECT_TRUE(QFileInfo::exists(blocks[i].imgURL)) << blocks[i].imgURL.toStdString();
        // A positive destination width means a crop of fixed size. Otherwise the saved file must
        // keep the size of its rectangle on the page image.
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
    // Becomes the test's name suffix and the trace label. GoogleTest accepts only letters, digits
    // and underscores there and needs each name to be unique.
    const char* name;
    std::uint64_t seed;
    int dpi;
    int direction;
    Distortion distortion;
    // The defaults let a row end at the distortion. Rows are filled by position, so a case that
    // changes questions must also state examinationType, as "sixty" does with 2, 60.
    int examinationType = 2;
    int questions = 21;
};

// The truth of a case, taken through its truth file (JSON) as a hand-edited
// case would be.
CardTruth truthOf(const SheetCase& c)
{
    CardTruth truth = randomTruth(c.seed, c.questions);
    // With type 1 no column is left empty, so the whole exam number is expected back. The change
    // comes before the JSON pass and so has to survive it too.
    if (c.examinationType == 1) {
        truth.examinationType = 1;
        truth.emptyColumns.clear();
        truth.expectedExamNumber = truth.examNumber;
    }
    return truthFromJson(truthToJson(truth));
}

}  // namespace

class OwnCardReading : public ::testing::TestWithParam<SheetCase> {};

TEST_P(OwnCardReading, OneCallReturnsTheTruth)
{
    const SheetCase& c = GetParam();
    const CardTruth truth = truthOf(c);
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

// Fields not set here keep their defaults. For example, jitter(0.3, -1.0, 0.15, 2.0, 0.4, 6, 1.01)
// shifts by 0.3 and -1.0 mm, turns by 0.15 degrees, uses noise sigma 2.0, blur sigma 0.4 and seed
// 6, and scales by 1.01.
static Distortion jitter(double dx, double dy, double rot, double noise, double blur, std::uint64_t seed,
                         double scale = 1.0)
{
    Distortion d;
    d.shiftXmm = dx;
    d.shiftYmm = dy;
    d.rotationDeg = rot;
    d.noiseSigma = noise;
    d.blurSigma = blur;
    d.seed = seed;
    d.scale = scale;
    return d;
}

// The rows cover directions 1, 2, 4 and 8, 200 and 300 dpi, and examination types 1 and 2. Seeds
// are fixed, so a failing case can be repeated.
INSTANTIATE_TEST_SUITE_P(
    Sheets, OwnCardReading,
    ::testing::Values(SheetCase{"clean", 11, 200, 1, Distortion()},
                      SheetCase{"shifted", 12, 200, 1, jitter(1.2, -0.8, 0.3, 2.0, 0.5, 3)},
                      SheetCase{"turned", 13, 200, 4, jitter(-0.7, 0.5, -0.25, 3.0, 0.6, 4)},
                      SheetCase{"dpi300", 14, 300, 1, jitter(0.5, 0.5, 0.2, 2.0, 0.7, 5)},
                      SheetCase{"quarterTurn", 15, 200, 2, jitter(0.3, -1.0, 0.15, 2.0, 0.4, 6, 1.01)},
                      SheetCase{"otherQuarter", 16, 200, 8, jitter(-1.0, 0.4, -0.3, 2.5, 0.5, 7, 0.99)},
                      SheetCase{"barcode", 17, 200, 1, jitter(0.6, 0.6, 0.1, 2.0, 0.4, 8), 1},
                      SheetCase{"barcode300", 18, 300, 4, jitter(-0.5, 0.2, -0.2, 2.0, 0.6, 9), 1},
                      SheetCase{"sixty", 19, 200, 1, jitter(0.9, 0.9, 0.25, 2.0, 0.5, 10), 2, 60},
                      SheetCase{"seed20", 20, 300, 1, jitter(0.0, -0.6, -0.3, 3.0, 0.7, 11), 2, 30},
                      SheetCase{"seed21", 21, 200, 4, jitter(0.4, 0.0, 0.3, 2.0, 0.5, 12), 2, 30},
                      SheetCase{"seed22", 22, 200, 1, jitter(-0.9, 0.9, -0.1, 2.0, 0.5, 13, 1.015), 2, 30}),
    [](const auto& info) { return std::string(info.param.name); });

// A card of two pages (two sheets): page 1 scanned upside down, page 2 left
// empty by the student; and a blank sheet, which is not located at all.
TEST(OwnCardReadingCard, TwoPagesOneTurnedOneEmptyAndABlankSheet)
{
    CardTruth truth = randomTruth(31, 12, 2);
    // Marks and expected values are emptied together and before the card is built; clearing one
    // side only would make sheet and truth disagree. An unscored question is expected to give an
    // empty score, not 0.
    for (ObjectiveTruth& q : truth.pages[1].objectives) {
        std::fill(q.fills.begin(), q.fills.end(), Fill::Empty);
        q.expected.clear();
    }
    for (SubjectiveTruth& s : truth.pages[1].subjectives) {
        s.struck.clear();
        s.chosen.clear();
        s.handwriting = false;
        s.expectedScore.clear();
        s.expectedChoices.clear();
    }
    const QLNFMarkCardStruct card = makeFilledCard(truth);
    ASSERT_EQ(card.surfaces.size(), 2u);
    QTemporaryDir dir;
    SheetRequest turned;
    turned.direction = 4;
    turned.filler = false;
    turned.distortion = jitter(0.5, -0.5, 0.2, 2.0, 0.5, 21);
    const SheetRun first = readSheet(dir, card, truth, 0, turned, "page1");
    ASSERT_EQ(first.result.pages.size(), 1);
    expectPage(first.result.pages[0], truth, truth.pages[0], card, "page 1");

    SheetRequest upright;
    upright.filler = false;
    upright.distortion = jitter(-0.4, 0.3, -0.15, 2.0, 0.5, 22);
    const SheetRun second = readSheet(dir, card, truth, 1, upright, "page2");
    ASSERT_EQ(second.result.pages.size(), 1);
    expectPage(second.result.pages[0], truth, truth.pages[1], card, "page 2");

    // A sheet with nothing printed: one failed page, reported blank.
    SheetRequest blank;
    // readSheet is bypassed because no answers may be drawn here. The failed reading still has to
    // return one page, with the blank flags set on page and surface and no answers.
    blank.marks = false;
    blank.filler = false;
    blank.distortion = jitter(0, 0, 0, 2.0, 0.5, 23);
    const Sheet sheet = renderSheet(card, blank);
    const QString path = dir.filePath("blank.png");
    cv::imwrite(path.toStdString(), sheet.image);
    QLNSurfaceParseResult result;
    MarkingCardAnalyzeEngine().Analyze(path, 3, card, dir.filePath("blank"), 0, result);
    ASSERT_EQ(result.pages.size(), 1);
    ASSERT_EQ(result.pages[0].onePageImage.size(), 1);
    EXPECT_EQ(result.pages[0].onePageImage[0].isParseSuccess, 0);
    EXPECT_TRUE(result.pages[0].onePageImage[0].isBlankPage);
    EXPECT_TRUE(result.isBlankSurface);
    EXPECT_TRUE(result.pages[0].recognitionResult.isEmpty());
}

// Two pages side by side on one A3 surface: one call reads both, the second
// without the identification readers.
TEST(OwnCardReadingCard, TwoPagesOfOneA3Sheet)
{
    CardTruth truth = randomTruth(37, 15, 2);
    // Has to be set before the card is built, because the sheet type decides how pages are spread:
    // here both share one surface, while the two-page card above takes two.
    truth.sheetType = "A3-2";
    const QLNFMarkCardStruct card = makeFilledCard(truth);
    ASSERT_EQ(card.surfaces.size(), 1u);
    ASSERT_EQ(card.surfaces[0].pages.size(), 2u);
    QTemporaryDir dir;
    SheetRequest request;
    request.filler = false;
    request.direction = 4;
    request.distortion = jitter(0.8, -0.6, 0.2, 2.0, 0.5, 41);
    const SheetRun run = readSheet(dir, card, truth, 0, request, "a3");
    ASSERT_EQ(run.result.pages.size(), 2);
    // The sheet is scanned upside down, yet results must come in page order, not in the order the
    // pages lie in the scan.
    expectPage(run.result.pages[0], truth, truth.pages[0], card, "page 1");
    expectPage(run.result.pages[1], truth, truth.pages[1], card, "page 2");
}
