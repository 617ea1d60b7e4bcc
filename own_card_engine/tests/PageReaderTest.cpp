// The page reader on hand-built pages: the page frame and its failures, the
// exam-number grid's positions, regions at the page edge, templates with
// empty parts, and the score text.

#include "AFWrapper/AFComponent.h"
#include "AFWrapper/CropWriter.h"
#include "AFWrapper/ScoreText.h"
#include "LogCapture.h"
#include "cards/SymbolImages.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <clocale>

namespace {

QLNFPosInfo pos(int cut, int x, int y, int w, int h)
{
    return QLNFPosInfo{cut, x, y, w, h};
}

// A page 600 x 800 at scale 1 with origin 0: template pixels are page pixels.
struct FlatPage {
    cv::Mat grey = cv::Mat(800, 600, CV_8U, cv::Scalar(245));
    void fill(const QLNFPosInfo& p, int level = 25)
    {
        cv::rectangle(grey, cv::Rect(p.x, p.y, p.width, p.height), cv::Scalar(level), cv::FILLED);
    }
    void outline(const QLNFPosInfo& p)
    {
        cv::rectangle(grey, cv::Rect(p.x, p.y, p.width, p.height), cv::Scalar(130), 1);
    }
};

QLNFOneRowColInfo digitRow(int position, int x)
{
    QLNFOneRowColInfo row;
    row.oneRowColNum = position;
    for (int d = 0; d < 10; ++d)
        row.oneRowColInput.push_back({std::to_string(d), pos(0, x, 100 + 40 * d, 38, 20)});
    return row;
}

}  // namespace

TEST(PageReaderExamNumber, PositionsComeFromTheRowsAndNeverHoldNul)
{
    FlatPage page;
    QLNFOnePageInfo info;
    info.examinationType = 2;
    // Rows listed out of order; the third position has no row of its own.
    info.examineeIDInfo.idRows = {digitRow(2, 200), digitRow(1, 100), digitRow(4, 300), digitRow(9, 400)};
    for (const auto& row : info.examineeIDInfo.idRows)
        for (const auto& item : row.oneRowColInput)
            page.outline(item.itemPos);
    page.fill(info.examineeIDInfo.idRows[0].oneRowColInput[7].itemPos);  // position 2: 7
    page.fill(info.examineeIDInfo.idRows[1].oneRowColInput[3].itemPos);  // position 1: 3 and 5, the later wins
    page.fill(info.examineeIDInfo.idRows[1].oneRowColInput[5].itemPos);
    // position 4: nothing marked
    page.fill(info.examineeIDInfo.idRows[3].oneRowColInput[1].itemPos);  // a row outside the number
    QTemporaryDir dir;
    AFComponent reader;
    reader.setPage(page.grey, 0, 0, 1, 1, 1, dir.path().toStdString());
    tallmark::test::LogCapture log;
    std::string number;
    EXPECT_TRUE(reader.ComputeNorVelDigitArabicNumber2(info, info.examineeIDInfo.idRows, 1, 1, number));
    EXPECT_EQ(number, "57!!");
    EXPECT_EQ(number.find('\0'), std::string::npos);
    EXPECT_TRUE(log.contains("outside"));

    // A bubble without area stops the reading; what was read stays.
    QLNFOnePageInfo broken = info;
    broken.examineeIDInfo.idRows[1].oneRowColInput[0].itemPos.width = 0;
    EXPECT_FALSE(reader.ComputeNorVelDigitArabicNumber2(broken, broken.examineeIDInfo.idRows, 1, 1, number));
    EXPECT_EQ(number, "!7!!");

    std::string none = "x";
    EXPECT_TRUE(reader.ComputeNorVelDigitArabicNumber2(info, {}, 1, 1, none));
    EXPECT_EQ(none, "");
}

TEST(PageReaderExamNumber, BubbleCropsAreWritten)
{
    FlatPage page;
    QLNFOnePageInfo info;
    info.examinationType = 2;
    info.examineeIDInfo.idRows = {digitRow(1, 100)};
    info.examineeIDInfo.idRows[0].oneRowColInput[4].itemPos.whetherCutImg = 1;
    page.fill(info.examineeIDInfo.idRows[0].oneRowColInput[4].itemPos);
    QTemporaryDir dir;
    AFComponent reader;
    reader.setPage(page.grey, 0, 0, 1, 1, 1, dir.path().toStdString());
    EXPECT_TRUE(reader.RecogniseExamineeNumber(info, 0, 0));
    EXPECT_EQ(reader.pageResultRef().norvelID, "4");
    EXPECT_TRUE(QFile::exists(dir.filePath("ExamineeID_0_4.jpg")));
    EXPECT_TRUE(reader.pageResultRef().norvelIDImageURL.empty());  // the grid itself asks for no crop
}

TEST(PageReaderEdges, RegionsAtThePageEdgeAreCutToThePage)
{
    FlatPage page;
    QLNFOnePageInfo info;
    info.examinationType = 1;
    info.barCodePos = pos(1, 560, 770, 200, 80);      // mostly off the page
    info.absentPos = pos(1, 599, 799, 30, 15);        // clamped to no width at all
    info.subjectIDPos = pos(1, 580, -40, 70, 70);
    QLNFOneQuestionBlock block;
    block.questionBlockNum = 1;
    block.questionBlockPos = pos(1, 0, 700, 600, 200);
    QLNFOneObjective noOptions;
    noOptions.questionNum = 7;
    noOptions.objectivePos = pos(1, 10, 710, 100, 20);
    block.objectives.push_back(noOptions);
    QLNFOneObjective edge;
    edge.questionNum = 8;
    edge.objectivePos = pos(1, 500, 780, 200, 20);
    edge.itemInfo = {{"A", pos(1, 590, 790, 38, 20)}};
    block.objectives.push_back(edge);
    QLNFOneSubjective grid;
    grid.questionNum = 9;
    grid.visibility = 1;
    grid.markType = 3;
    grid.scoreGrid.x = 590;
    grid.scoreGrid.y = 790;
    grid.scoreGrid.width = 162;
    grid.scoreGrid.height = 18;
    grid.scoreGrid.whetherCutImg = 1;  // and no cells
    block.subjectives.push_back(grid);
    QLNFOneSubjective extra;
    extra.questionNum = 10;
    extra.isAdditionalQuestion = 1;
    extra.needAnalyze = 1;
    extra.itemInfo = {{"23", pos(0, 595, 795, 20, 12)}};
    block.subjectives.push_back(extra);
    info.questionBlocks.push_back(block);

    QTemporaryDir dir;
    AFComponent reader;
    reader.setPage(page.grey, 0, 0, 1, 1, 1, dir.path().toStdString());
    EXPECT_NO_THROW(reader.RecogniseSubjectCode(info));
    EXPECT_NO_THROW(reader.RecogniseExamineeNumber(info, 0, 0));
    EXPECT_NO_THROW(reader.RecogniseAbsent(info, 0, 0));
    ImagePageInfo images;
    EXPECT_NO_THROW(reader.AnalyzeAndCutBlockImage(info, 0, 0, images));
    const QLNFOnePageResult& r = reader.pageResultRef();
    EXPECT_EQ(r.norvelID, "");
    EXPECT_EQ(r.absent, "0");
    ASSERT_EQ(r.recognitionResult.size(), 4u);
    EXPECT_EQ(r.recognitionResult[0].questionNum, 7);
    EXPECT_EQ(r.recognitionResult[0].recognitionItem, "");
    EXPECT_EQ(r.recognitionResult[1].recognitionItem, "");
    EXPECT_EQ(r.recognitionResult[2].score, "");  // a grid without cells: empty score
    EXPECT_EQ(r.recognitionResult[3].additionalQuestionRecognitionItem, "");
    // The crops of regions at the edge can be stored without error.
    EXPECT_EQ(afw::writePageCrops(r, page.grey), 0);
}

namespace {

// A page result of a hand-built located page: marks at the page corners of
// a 700 x 900 page; template marks 1 at (50, 50) and 3 at (600, 800).
ImagePageInfo located(int pageNum)
{
    ImagePageInfo p;
    p.image = cv::Mat(900, 700, CV_8U, cv::Scalar(245));
    PageMark m1, m2, m3;
    m1.rect = cv::Rect(50, 50, 20, 20);
    m1.center = {59.5, 59.5};
    m2.center = {607.5, 59.5};  // scale 1: 607.5 - 59.5 + 1 = 549 = dx
    m3.center = {607.5, 807.5};
    p.topMarks = {{m1}, {m2}};
    p.bottomMarks = {{m3}};
    p.pageNum = pageNum;
    p.layoutWidth = 1653;
    p.layoutHeight = 2338;
    return p;
}

QLNFMarkCardStruct cardWith(std::vector<int> pageNums, int blockY)
{
    QLNFMarkCardStruct card;
    card.sheetType = "A4";
    QLNFOneSurfaceInfo surface;
    for (int n : pageNums) {
        QLNFOnePageInfo page;
        page.pageNum = n;
        page.locationInfo = {{1, pos(0, 50, 50, 20, 20)}, {2, pos(0, 600, 50, 20, 20)},
                             {3, pos(0, 600, 800, 20, 20)}, {4, pos(0, 50, 800, 20, 20)}};
        QLNFOneQuestionBlock block;
        block.questionBlockNum = 1;
        block.questionBlockPos = pos(1, 60, blockY, 500, 100);
        page.questionBlocks.push_back(block);
        surface.pages.push_back(page);
    }
    card.surfaces.push_back(surface);
    return card;
}

}  // namespace

TEST(PageReaderFrame, PageFailuresKeepOnlyTheImageEntry)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    struct Case {
        const char* name;
        QLNFMarkCardStruct card;
        int pageNum;
        bool ok;
    };
    QLNFMarkCardStruct flat = cardWith({1}, 300);
    flat.surfaces[0].pages[0].locationInfo[2].locationPos.y = 50 - 20 + 21 - 1;  // dy = 0
    QLNFMarkCardStruct noThree = cardWith({1}, 300);
    noThree.surfaces[0].pages[0].locationInfo.erase(noThree.surfaces[0].pages[0].locationInfo.begin() + 2);
    const Case cases[] = {
        {"read", cardWith({1}, 300), 1, true},
        {"distance zero", flat, 1, false},
        {"no mark three", noThree, 1, false},
        {"page not in template", cardWith({1}, 300), 2, false},
        {"block too high for the top cut", cardWith({1}, 20), 1, false},
        {"later pages have no top cut", cardWith({1, 2}, 20), 2, true},
    };
    for (const Case& c : cases) {
        AFComponent reader;
        const bool ok = reader.AnalyzeMarkCard(located(c.pageNum), c.card, "/scan.png", folder);
        QLNFOnePageResult r;
        reader.GetPageResult(r);
        EXPECT_EQ(ok, c.ok) << c.name;
        ASSERT_EQ(r.onePageImage.size(), 1u) << c.name;
        EXPECT_EQ(r.onePageImage[0].orgImageURL, "/scan.png");
        if (!c.ok && std::string(c.name) != "block too high for the top cut") {
            EXPECT_TRUE(r.onePageImage[0].imageURL.empty()) << c.name;
            EXPECT_EQ(r.onePageImage[0].pageNum, 0) << c.name;
        }
        if (c.ok) {
            EXPECT_EQ(r.onePageImage[0].imageURL, folder + "/p" + std::to_string(c.pageNum) + ".jpg");
            const QLNFRegionPos& at = r.onePageCutInfo.pageImgPosAtCol;
            if (c.pageNum == 1) {
                // (int)((float)(int)(300 * 1) + 50) - 82 * 1
                EXPECT_EQ(at.y, 268) << c.name;
            } else {
                EXPECT_EQ(at.y, 0) << c.name;
            }
            EXPECT_EQ(at.height, 900 - at.y);
            EXPECT_EQ(r.onePageCutInfo.orgImgResizedWidth, 1653);
        }
    }
}

TEST(PageReaderFrame, LaterTemplatePageWinsAndResultsShareNothing)
{
    QLNFMarkCardStruct card = cardWith({2, 2}, 300);
    card.surfaces[0].pages[1].questionBlocks[0].questionBlockNum = 5;
    QTemporaryDir dir;
    AFComponent reader;
    ASSERT_TRUE(reader.AnalyzeMarkCard(located(2), card, "/scan.png", dir.path().toStdString()));
    QLNFOnePageResult first;
    reader.GetPageResult(first);
    ASSERT_EQ(first.questionBlockImage.size(), 1u);
    EXPECT_EQ(first.questionBlockImage[0].questionBlockNum, 5);
    ASSERT_FALSE(reader.AnalyzeMarkCard(located(3), card, "/scan.png", dir.path().toStdString()));
    QLNFOnePageResult second;
    reader.GetPageResult(second);
    EXPECT_TRUE(second.questionBlockImage.empty());
    EXPECT_EQ(first.questionBlockImage.size(), 1u);
}

TEST(PageReaderScore, SixDecimalsWithAPointWhateverTheLocale)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "C"}) {
        std::setlocale(LC_NUMERIC, locale);
        EXPECT_EQ(afw::scoreText(7.5f), "7.500000");
        EXPECT_EQ(afw::scoreText(25.0f), "25.000000");
        EXPECT_EQ(afw::scoreText(0.0f), "0.000000");
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(PageReaderFiles, FailedWritesAreReportedAndRewritesAreWhole)
{
    QTemporaryDir dir;
    const cv::Mat image(20, 30, CV_8U, cv::Scalar(128));
    std::string why;
    EXPECT_FALSE(afw::writeImageAtomically(dir.filePath("missing/q1.jpg").toStdString(), image, {}, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(afw::writeImageAtomically(dir.filePath("empty.jpg").toStdString(), cv::Mat(), {}, &why));

    const std::string path = dir.filePath("p1.jpg").toStdString();
    ASSERT_TRUE(afw::writeImageAtomically(path, image, {}, &why));
    const cv::Mat bigger(40, 60, CV_8U, cv::Scalar(90));
    ASSERT_TRUE(afw::writeImageAtomically(path, bigger, {}, &why));
    EXPECT_EQ(cv::imread(path, cv::IMREAD_GRAYSCALE).size(), bigger.size());
    // An encoder that refuses leaves the old file as it was and no temporary beside it.
    EXPECT_FALSE(afw::writeImageAtomically(path, cv::Mat(4, 4, CV_32FC(7)), {}, &why));
    EXPECT_EQ(cv::imread(path, cv::IMREAD_GRAYSCALE).size(), bigger.size());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

TEST(PageReaderFiles, TemplateNamesNeverLeaveThePageFolder)
{
    EXPECT_EQ(afw::fileNamePart("A"), "A");
    EXPECT_EQ(afw::fileNamePart("../../etc/x"), ".._.._etc_x");
    EXPECT_EQ(afw::fileNamePart("..\\x"), ".._x");
    EXPECT_EQ(afw::fileNamePart(std::string("a\0b\n", 4)), "a_b_");

    // An option named with a path asks for a crop inside the page folder.
    FlatPage page;
    QLNFOnePageInfo info;
    QLNFOneQuestionBlock block;
    QLNFOneObjective q;
    q.questionNum = 3;
    q.itemInfo = {{"../../evil", pos(1, 100, 100, 38, 20)}};
    block.objectives.push_back(q);
    info.questionBlocks.push_back(block);
    QTemporaryDir dir;
    AFComponent reader;
    reader.setPage(page.grey, 0, 0, 1, 1, 1, dir.path().toStdString());
    ImagePageInfo images;
    reader.AnalyzeAndCutBlockImage(info, 0, 0, images);
    const auto& blocks = reader.pageResultRef().onePageCutInfo.blockInfos;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].imgName, "q3_.._.._evil.jpg");
    EXPECT_EQ(afw::writePageCrops(reader.pageResultRef(), page.grey), 0);
    EXPECT_TRUE(QFile::exists(dir.filePath("q3_.._.._evil.jpg")));
}

namespace {

void paste(cv::Mat& page, const cv::Mat& symbol, int x, int y)
{
    symbol.copyTo(page(cv::Rect(x, y, symbol.cols, symbol.rows)));
}

}  // namespace

TEST(PageReaderIdentity, SubjectCodeAndBarcodeAreDigitsOnly)
{
    struct Case {
        const char* name;
        std::string qr;
        int qrX;  // page x of the code; the box starts at 300
        std::string barcode;
        std::string subject;
        std::string number;
    } cases[] = {
        {"digits", "4711", 300, "20240017", "4711", "20240017"},
        {"letters", "AB12", 300, "A2024", "", ""},
        {"slightly outside its box", "815", 288, "123456", "815", "123456"},
    };
    for (const Case& c : cases) {
        FlatPage page;
        paste(page.grey, tallmark::test::makeQRCode(c.qr, 4, 4), c.qrX, 100);
        paste(page.grey, tallmark::test::makeCode128(c.barcode, 3, 60, 20), 50, 400);
        QLNFOnePageInfo info;
        info.examinationType = 1;
        info.subjectIDPos = pos(1, 300, 100, 120, 120);
        info.barCodePos = pos(1, 40, 390, 500, 90);
        QTemporaryDir dir;
        AFComponent reader;
        reader.setPage(page.grey, 0, 0, 1, 1, 1, dir.path().toStdString());
        EXPECT_EQ(reader.RecogniseSubjectCode(info), !c.subject.empty()) << c.name;
        EXPECT_TRUE(reader.RecogniseExamineeNumber(info, 0, 0));
        const QLNFOnePageResult& r = reader.pageResultRef();
        EXPECT_EQ(r.classSubjectCode, c.subject) << c.name;
        EXPECT_EQ(r.norvelID, c.number) << c.name;
        EXPECT_EQ(r.classSubjectCodeImageURL.empty(), c.subject.empty()) << c.name;
        // The barcode's crop is asked for whether or not it decoded.
        ASSERT_FALSE(r.onePageCutInfo.blockInfos.empty());
        EXPECT_EQ(r.onePageCutInfo.blockInfos.back().blockType, 2) << c.name;
        EXPECT_EQ(r.onePageCutInfo.blockInfos.back().imgName, "barCode.jpg");
    }
}

TEST(PageReaderIdentity, OtherExamNumberKindsReadNothing)
{
    FlatPage page;
    QLNFOnePageInfo info;
    info.examinationType = 3;
    info.barCodePos = pos(1, 40, 390, 500, 90);
    QTemporaryDir dir;
    AFComponent reader;
    reader.setPage(page.grey, 0, 0, 1, 1, 1, dir.path().toStdString());
    EXPECT_TRUE(reader.RecogniseExamineeNumber(info, 0, 0));
    EXPECT_TRUE(reader.pageResultRef().norvelID.empty());
    EXPECT_TRUE(reader.pageResultRef().onePageCutInfo.blockInfos.empty());
    // The paper number only asks for its crop.
    info.paperCodePos = pos(1, 10, 10, 100, 30);
    EXPECT_TRUE(reader.RecognisePaperNumber(info, 0, 0));
    ASSERT_EQ(reader.pageResultRef().onePageCutInfo.blockInfos.size(), 1u);
    EXPECT_EQ(reader.pageResultRef().onePageCutInfo.blockInfos[0].blockType, 6);
    EXPECT_EQ(reader.pageResultRef().onePageCutInfo.blockInfos[0].imgName, "PaperNumber.jpg");
}
