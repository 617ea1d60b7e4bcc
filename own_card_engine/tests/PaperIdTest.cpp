// The paper-ID reader: candidate rectangles, QR codes on generated sheets.

#include "PageCutter/ZWOwnParseor.h"
#include "owncard/OwnCardSheets.h"

#include <gtest/gtest.h>

#include <recognition/BarcodeDecoding.h>

#include <opencv2/imgcodecs.hpp>

#include <QTemporaryDir>

namespace oc = tallmark::test::owncard;

TEST(PaperId, CandidateRectangles)
{
    struct Case {
        int w, h;
        std::vector<cv::Rect> expected;  // the first ones tried
    };
    const Case cases[] = {
        // A4 portrait at 300 dpi: row 1 as it stands, then turned half round
        {2480, 3508, {{1190, 500, 760, 610}, {530, 2398, 760, 610}}},
        {1240, 1754, {{595, 250, 380, 305}}},
        // A4 turned a quarter: row 1 in its two quarter turns, then row 2 scaled
        {3508, 2480, {{2398, 1190, 610, 760}, {500, 530, 610, 760}, {3508 * 1090 / 4961, 2480 * 500 / 3508,
                                                                      3508 * 760 / 4961, 2480 * 610 / 3508}}},
        // A3 landscape: row 1 turned, then rows 2 and 3 upright and half turned
        {4961, 3508, {{4961 * 2398 / 3508, 3508 * 1190 / 2480, 4961 * 610 / 3508, 3508 * 760 / 2480},
                      {4961 * 500 / 3508, 3508 * 530 / 2480, 4961 * 610 / 3508, 3508 * 760 / 2480},
                      {1090, 500, 760, 610},
                      {3111, 2398, 760, 610},
                      {1150, 800, 760, 610}}},
    };
    for (const Case& c : cases) {
        const std::vector<cv::Rect> rects = ZWOwnParseor::candidateRects(c.w, c.h);
        EXPECT_EQ(rects.size(), 6u);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(rects[i], c.expected[i]) << c.w << "x" << c.h << " #" << i;
    }
    // a square scan counts as portrait
    EXPECT_EQ(ZWOwnParseor::candidateRects(3000, 3000)[0],
              cv::Rect(3000 * 1190 / 2480, 3000 * 500 / 3508, 3000 * 760 / 2480, 3000 * 610 / 3508));
}

TEST(PaperId, ReadsTheCodeInEveryDirection)
{
    const std::string id = "2024031512345";
    struct Where {
        const char* sheetType;
        cv::Point2d centreMm;  // (0, 0): inside every rectangle of the sheet's shape
    };
    // the last lies in the third rectangle only (below the second one)
    for (const Where where : {Where{"A4", {}}, Where{"A3-3", {}}, Where{"A3-2", {129.5, 107.0}}}) {
        const char* sheetType = where.sheetType;
        const QLNFMarkCardStruct card = oc::makeCard(sheetType, 1, id);
        for (int dpi : {200, 300}) {
            for (int direction : {1, 2, 4, 8}) {
                oc::SheetRequest request;
                request.dpi = dpi;
                request.direction = direction;
                request.paperId = id;
                request.qrCentreMm = where.centreMm;
                request.distortion.rotationDeg = 0.5;
                request.distortion.noiseSigma = 4;
                request.distortion.jpegQuality = 85;
                request.distortion.seed = std::uint64_t(dpi + direction);
                const oc::Sheet sheet = oc::renderSheet(card, request);
                std::string text = "before";
                int attempts = 0;
                const bool ok = ZWOwnParseor::parseImage(sheet.image, text, [&](const cv::Mat& region) {
                    ++attempts;
                    const std::string t = recognition::zxingReadQRCode(region);
                    return recognition::isAllDigits(t) ? t : std::string();
                });
                EXPECT_TRUE(ok) << sheetType << " " << dpi << " dpi, direction " << direction;
                EXPECT_EQ(text, id);
                EXPECT_LE(attempts, 6);
            }
        }
    }
}

TEST(PaperId, NothingFoundLeavesTheTextAlone)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    for (int direction : {1, 2}) {
        oc::SheetRequest request;
        request.direction = direction;
        request.dpi = 150;
        const oc::Sheet sheet = oc::renderSheet(card, request);
        std::string text = "unchanged";
        int attempts = 0;
        EXPECT_FALSE(ZWOwnParseor::parseImage(sheet.image, text, [&](const cv::Mat& region) {
            ++attempts;
            return recognition::readQRCodeText(region);
        }));
        EXPECT_EQ(text, "unchanged");
        EXPECT_EQ(attempts, 6);
    }
}

TEST(PaperId, ReadsFromAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    oc::SheetRequest request;
    request.paperId = "880012";
    request.direction = 4;
    std::string path = dir.filePath("scan.jpg").toStdString();
    ASSERT_TRUE(cv::imwrite(path, oc::renderSheet(card, request).image));
    std::string text;
    ZWOwnParseor reader;
    EXPECT_TRUE(reader.parse(path, text));
    EXPECT_EQ(text, "880012");

    std::string missing = dir.filePath("none.jpg").toStdString();
    text = "kept";
    EXPECT_FALSE(reader.parse(missing, text));
    EXPECT_EQ(text, "kept");
}
