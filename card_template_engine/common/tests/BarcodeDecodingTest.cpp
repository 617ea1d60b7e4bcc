/*
 * Checks the barcode and QR readers from two sides. Generated symbols, clean or degraded, go
 * through the real decoders and must give their digits or nothing. Separately, the ladders run
 * with a recording or counting attempt in place of a decoder, which exposes the number, order and
 * shape of the prepared images. The noise uses fixed seeds, so each run sees the same pixels.
 */
#include "recognition/BarcodeDecoding.h"

#include "cards/SymbolImages.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

using recognition::readBarcodeText;
using recognition::readQRCodeText;
using tallmark::test::makeCode128;
using tallmark::test::makeQRCode;

namespace {

// The white border gives the decoders a quiet zone and leaves room for rotated() to turn the
// symbol.
cv::Mat padded(const cv::Mat& symbol, int pad)
{
    cv::Mat out;
    cv::copyMakeBorder(symbol, out, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(255));
    return out;
}

cv::Mat rotated(const cv::Mat& image, double deg)
{
    // The canvas keeps its size, so corners turned outside it are cut off and uncovered areas
    // become white.
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(image.cols / 2.0f, image.rows / 2.0f), deg, 1.0);
    cv::Mat out;
    cv::warpAffine(image, out, m, image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
    return out;
}

cv::Mat lowContrast(const cv::Mat& image)
{
    cv::Mat out;
    // Maps black 0 to 150 and white 255 to 210, leaving 60 grey levels between them before the
    // blur softens the edges.
    image.convertTo(out, CV_8U, (210.0 - 150.0) / 255.0, 150.0);
    cv::GaussianBlur(out, out, cv::Size(3, 3), 0);
    return out;
}

cv::Mat noisy(const cv::Mat& image, double sigma, uint64_t seed)
{
    cv::RNG rng(seed);
    // The noise is added in floating point so that sums below 0 or above 255 survive until the
    // final conversion, which clamps them instead of wrapping.
    cv::Mat noise(image.size(), CV_32F), f;
    rng.fill(noise, cv::RNG::NORMAL, 0.0, sigma);
    image.convertTo(f, CV_32F);
    f += noise;
    cv::Mat out;
    f.convertTo(out, CV_8U);
    return out;
}

struct SymbolCase
{
    const char* name;
    bool qr;
    cv::Mat image;
    std::string expected; // "" = must read nothing
};

// Builds the table for TableOfSymbols. The letter cases hold perfectly readable symbols, so their
// empty result tests the digits-only rule, while the white images test that nothing is made up.
std::vector<SymbolCase> symbolCases()
{
    const cv::Mat bar = padded(makeCode128("20240001"), 10);
    const cv::Mat qr = padded(makeQRCode("123456789012"), 6);
    std::vector<SymbolCase> cases = {
        {"code128 clean", false, bar, "20240001"},
        {"code128 noisy", false, noisy(bar, 12, 3), "20240001"},
        {"code128 low contrast", false, lowContrast(bar), "20240001"},
        {"code128 rotated 2 deg", false, rotated(bar, 2.0), "20240001"},
        {"code128 letters", false, padded(makeCode128("AB12CD34"), 10), ""},
        {"code128 white", false, cv::Mat(90, 260, CV_8UC1, cv::Scalar(255)), ""},
        {"qr clean", true, qr, "123456789012"},
        {"qr noisy", true, noisy(qr, 12, 5), "123456789012"},
        {"qr rotated 5 deg", true, rotated(qr, 5.0), "123456789012"},
        {"qr quarter turn", true, rotated(qr, 90.0), "123456789012"},
        {"qr letters", true, padded(makeQRCode("HELLO-2024"), 6), ""},
        {"qr white", true, cv::Mat(120, 120, CV_8UC1, cv::Scalar(255)), ""},
    };
    cv::Mat colour;
    cv::cvtColor(bar, colour, cv::COLOR_GRAY2BGR);
    cases.push_back({"code128 bgr", false, colour, "20240001"});
    // A pushed case shares its pixels with colour. This second conversion leaves the first case
    // alone as long as the two symbols differ in size, since OpenCV then allocates a new buffer.
    cv::cvtColor(qr, colour, cv::COLOR_GRAY2BGR);
    cases.push_back({"qr bgr", true, colour, "123456789012"});
    return cases;
}

TEST(BarcodeDecoding, TableOfSymbols)
{
    for (const SymbolCase& c : symbolCases()) {
        const std::string text = c.qr ? readQRCodeText(c.image) : readBarcodeText(c.image);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(BarcodeDecoding, QrRegionHoldingADigitBarcodeReadsADigitSymbol)
{
    // zbar runs first with every symbology, so either digit symbol may win,
    // but never the letters of the QR code.
    const cv::Mat qr = makeQRCode("NOTDIGITS", 4, 4);
    const cv::Mat bar = makeCode128("5566", 2, 40, 10);
    // The height holds both symbols stacked, the width the wider one, and the extra 20 leaves 10
    // white pixels on each side.
    cv::Mat region(qr.rows + bar.rows + 20, std::max(qr.cols, bar.cols) + 20, CV_8UC1, cv::Scalar(255));
    qr.copyTo(region(cv::Rect(10, 10, qr.cols, qr.rows)));
    bar.copyTo(region(cv::Rect(10, 10 + qr.rows, bar.cols, bar.rows)));
    EXPECT_EQ(readQRCodeText(region), "5566");
}

TEST(BarcodeDecoding, RegionCutFromALargerImageIsReadAsItsOwnPixels)
{
    const cv::Mat bar = padded(makeCode128("20240001"), 10);
    cv::Mat page(bar.rows + 200, bar.cols + 300, CV_8UC1, cv::Scalar(0));
    bar.copyTo(page(cv::Rect(150, 100, bar.cols, bar.rows)));
    // A view keeps the row stride of the wider page, so its rows are not contiguous. The black
    // surroundings would spoil the symbol if a reader stepped through memory without regard to the
    // stride.
    const cv::Mat view = page(cv::Rect(150, 100, bar.cols, bar.rows));
    ASSERT_FALSE(view.isContinuous());
    // zbarReadDigits refuses gaps between rows, hence the clone; the next check passes the view
    // itself, so the ladder has to supply contiguous rows.
    EXPECT_EQ(recognition::zbarReadDigits(view.clone()), "20240001");
    EXPECT_EQ(readBarcodeText(view), "20240001");
    const cv::Mat qr = padded(makeQRCode("9876543210"), 6);
    cv::Mat page2(qr.rows + 100, qr.cols + 100, CV_8UC1, cv::Scalar(0));
    qr.copyTo(page2(cv::Rect(50, 50, qr.cols, qr.rows)));
    EXPECT_EQ(readQRCodeText(page2(cv::Rect(50, 50, qr.cols, qr.rows))), "9876543210");
}

TEST(BarcodeDecoding, OtherChannelCountsAreRefusedBeforeAnyAttempt)
{
    for (int type : {CV_8UC2, CV_8UC4}) {
        const cv::Mat image(40, 40, type, cv::Scalar::all(255));
        int attempts = 0;
        const recognition::DecodeAttempt count = [&](const cv::Mat&) {
            ++attempts;
            return std::string();
        };
        // Both ladders have the same signature, so one loop covers them, and the counter adds up
        // over both.
        for (auto ladder : {&recognition::runBarcodeLadder, &recognition::runQRCodeLadder}) {
            try {
                ladder(image, count);
                // Reached only when the ladder returned without throwing.
                ADD_FAILURE() << "no exception for type " << type;
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "只支持1通道或3通道图像");
            }
        }
        // The public readers must raise the same type of exception; they use their own decoders,
        // so the counter says nothing about them.
        EXPECT_THROW(readBarcodeText(image), std::runtime_error);
        EXPECT_THROW(readQRCodeText(image), std::runtime_error);
        EXPECT_EQ(attempts, 0);
    }
}

// What recordLadder keeps of one prepared image: enough to tell enlargement, thresholding and a
// change in the amount of white apart without storing pixels.
struct Rung
{
    cv::Size size;
    bool binary;
    int nonZero;
};

// Runs a ladder with an attempt that notes each image and returns "42" on attempt number
// succeedAt, counted from 1. With 0 no attempt succeeds, so the whole ladder is recorded.
std::vector<Rung> recordLadder(bool qr, const cv::Mat& image, int succeedAt, std::string* text)
{
    std::vector<Rung> rungs;
    const recognition::DecodeAttempt attempt = [&](const cv::Mat& m) {
        EXPECT_EQ(m.channels(), 1);
        EXPECT_TRUE(m.isContinuous());
        cv::Mat mid;
        // Marks values strictly between black and white; when none exist the image has only 0 and
        // 255 and counts as binary.
        cv::inRange(m, 1, 254, mid);
        rungs.push_back({m.size(), cv::countNonZero(mid) == 0, cv::countNonZero(m)});
        // The rung is already stored, so the size is the number of the current attempt.
        return static_cast<int>(rungs.size()) == succeedAt ? std::string("42") : std::string();
    };
    *text = qr ? recognition::runQRCodeLadder(image, attempt) : recognition::runBarcodeLadder(image, attempt);
    return rungs;
}

TEST(BarcodeDecoding, LadderMakesThirteenAttemptsInItsFixedOrder)
{
    // A grey ramp, so thresholds at Otsu, Otsu + 30 and Otsu - 30 differ.
    cv::Mat ramp(30, 64, CV_8UC1);
    // Columns run from 0 to 252 in steps of 4, so shifting the threshold by 30 moves several
    // columns across it.
    for (int x = 0; x < ramp.cols; ++x)
        ramp.col(x).setTo(x * 4);
    for (bool qr : {false, true}) {
        const int f = qr ? 3 : 2;
        std::string text;
        const std::vector<Rung> rungs = recordLadder(qr, ramp, 0, &text);
        EXPECT_EQ(text, "");
        // One grey attempt plus three passes of four: threshold, closing, dilation, erosion. The
        // passes start at indices 1, 5 and 9.
        ASSERT_EQ(rungs.size(), 13u);
        EXPECT_EQ(rungs[0].size, ramp.size());
        EXPECT_FALSE(rungs[0].binary);
        for (size_t i = 1; i < rungs.size(); ++i) {
            EXPECT_EQ(rungs[i].size, cv::Size(64 * f, 30 * f)) << i;
            EXPECT_TRUE(rungs[i].binary) << i;
        }
        // Otsu (1), pass 1 threshold Otsu + 30 (5): fewer white pixels;
        // pass 2 threshold Otsu - 30 (9): more.
        EXPECT_LT(rungs[5].nonZero, rungs[1].nonZero);
        EXPECT_GT(rungs[9].nonZero, rungs[1].nonZero);
        // In each pass: closing, then dilation (more white), erosion (less).
        for (int closed : {2, 6, 10}) {
            // Dilation and erosion are each compared with the closed image of their own pass, two
            // and one places back at most, because the passes use different thresholds.
            EXPECT_GE(rungs[closed + 1].nonZero, rungs[closed].nonZero) << closed;
            EXPECT_LE(rungs[closed + 2].nonZero, rungs[closed].nonZero) << closed;
        }
    }
}

TEST(BarcodeDecoding, LadderStopsAtTheFirstText)
{
    cv::Mat grey(20, 40, CV_8UC1, cv::Scalar(200));
    // These stops are the grey image, the first threshold, the closing of the second pass and the
    // last rung. An exact count shows that no attempt follows a success.
    for (int at : {1, 2, 6, 13}) {
        std::string text;
        const std::vector<Rung> rungs = recordLadder(false, grey, at, &text);
        EXPECT_EQ(text, "42");
        EXPECT_EQ(static_cast<int>(rungs.size()), at);
    }
}

TEST(BarcodeDecoding, LettersFailEveryRungOfBothLibraries)
{
    const cv::Mat letters = padded(makeCode128("AB12CD34"), 10);
    int attempts = 0;
    std::vector<std::string> zxingTexts;
    const recognition::DecodeAttempt attempt = [&](const cv::Mat& m) {
        ++attempts;
        // ZXing is also called directly because decodeBarcodeAttempt gives "" both for an
        // unreadable symbol and for one with letters; the raw text tells the two apart.
        zxingTexts.push_back(recognition::zxingReadCode128(m));
        return recognition::decodeBarcodeAttempt(m);
    };
    EXPECT_EQ(recognition::runBarcodeLadder(letters, attempt), "");
    EXPECT_EQ(attempts, 13);
    EXPECT_EQ(zxingTexts.front(), "AB12CD34"); // decoded, then refused as not digits
}

TEST(BarcodeDecoding, DigitTest)
{
    EXPECT_TRUE(recognition::isAllDigits("0123456789"));
    EXPECT_FALSE(recognition::isAllDigits(""));
    EXPECT_FALSE(recognition::isAllDigits("12 3"));
    EXPECT_FALSE(recognition::isAllDigits("１２")); // full-width digits are not ASCII
    // The length of 3 keeps the NUL in the string; built from the literal alone it would end at
    // "12" and pass as digits.
    EXPECT_FALSE(recognition::isAllDigits(std::string("12\0", 3)));
}

} // namespace
