// One label drawn at its physical size on devices of different resolutions,
// measured on the pixels and read back as a scanner would.
#include "BarcodeLabel.h"
#include "Code128.h"
#include "LabelTestSupport.h"

#include "labels/LabelDecode.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

using labeltest::whiteImage;
using tallmark::test::darkSpan;
using tallmark::test::decodeCode128;

QImage drawLabel(int labelType, const QString &code, int dpi, const QString &className = QStringLiteral("高一(3)班"),
                 const QString &studentName = QStringLiteral("张三"))
{
    const QSize size = labelSizePixels(labelType, dpi, dpi);
    // Room beyond the label shows anything drawn outside it.
    QImage image = whiteImage(size.width() + 40, size.height() + 40, dpi);
    QPainter painter(&image);
    drawBarcodeLabel(painter, labelType, code, className, studentName);
    return image;
}

double px(double mm, int dpi) { return mm * dpi / 25.4; }

// The last row (from the top) in which column x is dark, searching down from y0.
int lastDarkRow(const QImage &image, int x, int y0)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    int last = -1;
    for (int y = y0; y < grey.height(); ++y) {
        if (grey.constScanLine(y)[x] < 128)
            last = y;
        else if (last >= 0)
            break;
    }
    return last;
}

TEST(LabelSize, TruncatesToWholePixels)
{
    EXPECT_EQ(labelSizePixels(0, 96, 96), QSize(151, 75));
    EXPECT_EQ(labelSizePixels(3, 96, 96), QSize(188, 113));
    EXPECT_EQ(labelSizePixels(0, 300, 600), QSize(472, 472));
    EXPECT_EQ(labelSizeMm(1), QSizeF(40, 25));
    EXPECT_EQ(labelSizeMm(2), QSizeF(40, 30));
    EXPECT_FLOAT_EQ(mmToPixels(25.4f, 300), 300.0f);
}

// The bars span 2 mm to W - 2 mm and end 9.4 mm above the bottom, at every
// resolution.
TEST(LabelDrawing, BarsSitAtTheirMillimetrePositions)
{
    for (const int dpi : {96, 300, 600}) {
        SCOPED_TRACE(dpi);
        const QImage image = drawLabel(0, QStringLiteral("1234567"), dpi);
        const QSize size = labelSizePixels(0, dpi, dpi);
        const int row = int(px(4, dpi));
        const auto span = darkSpan(image, row);
        EXPECT_NEAR(span.first, px(2, dpi), 1.0);
        EXPECT_NEAR(span.second + 1, size.width() - px(2, dpi), 1.0);
        const int barBottom = lastDarkRow(image, span.first + 1, row);
        EXPECT_NEAR(barBottom + 1, size.height() - px(9.4, dpi), 1.0);
        // Nothing is drawn outside the label.
        for (int y = size.height(); y < image.height(); ++y)
            ASSERT_EQ(darkSpan(image, y).first, -1) << "row " << y;
        for (int y = 0; y < size.height(); ++y)
            ASSERT_LT(darkSpan(image, y).second, size.width()) << "row " << y;
    }
}

TEST(LabelDrawing, TallerLabelHasTallerBars)
{
    const int dpi = 300;
    const QImage low = drawLabel(0, QStringLiteral("1234567"), dpi);
    const QImage high = drawLabel(1, QStringLiteral("1234567"), dpi);
    const int row = int(px(4, dpi));
    const int x = darkSpan(low, row).first + 1;
    EXPECT_EQ(darkSpan(low, int(px(2, dpi)) + 1).first, darkSpan(high, int(px(2, dpi)) + 1).first);
    EXPECT_NEAR(lastDarkRow(high, x, row) - lastDarkRow(low, x, row), px(5, dpi), 1.0);
}

// Across a row of bars the runs of black and white measure the encoder's
// digits times one module.
TEST(LabelDrawing, RunWidthsFollowTheEncoding)
{
    const int dpi = 600;
    const QString code = QStringLiteral("1234567");
    char bars[kCode128BufferSize];
    ASSERT_EQ(encodeCode128(bars, "1234567", 4, true), 0);
    std::vector<int> digits;
    int modules = 0;
    for (const char *p = bars; *p; ++p) {
        digits.push_back(*p - '0');
        modules += *p - '0';
    }
    EXPECT_EQ(modules, 90); // start C, 12, 34, 56, switch, 7, check: 7 x 11, stop 13
    const QImage image = drawLabel(0, code, dpi).convertToFormat(QImage::Format_Grayscale8);
    const int row = int(px(4, dpi));
    const auto span = darkSpan(image, row);
    const double unit = (labelSizePixels(0, dpi, dpi).width() - px(4, dpi)) / modules;
    std::vector<int> runs;
    const uchar *line = image.constScanLine(row);
    int runStart = span.first;
    for (int x = span.first + 1; x <= span.second + 1; ++x) {
        if ((line[x] < 128) != (line[x - 1] < 128) || x == span.second + 1) {
            runs.push_back(x - runStart);
            runStart = x;
        }
    }
    ASSERT_EQ(runs.size(), digits.size());
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_NEAR(runs[i], digits[i] * unit, 1.5) << "element " << i;
}

TEST(LabelDrawing, CodeThatCannotBeEncodedDrawsNothing)
{
    for (const QString &code : {QString(), QStringLiteral("考号1234"), QString(33, QLatin1Char('7'))}) {
        SCOPED_TRACE(code.toStdString());
        const QImage image = drawLabel(0, code, 300);
        const QImage blank = whiteImage(image.width(), image.height(), 300);
        EXPECT_EQ(image, blank);
        EXPECT_FALSE(isPrintableCode(code));
    }
    EXPECT_TRUE(isPrintableCode(QStringLiteral("1234567")));
}

// A label printed at 300 or 600 dpi reads back as its code once it has a
// quiet zone around it (the label's own 2 mm margin is too narrow).
TEST(LabelDrawing, LabelsDecodeToTheirCode)
{
    const QStringList codes = {QStringLiteral("1234567"), QStringLiteral("AB1234"), QStringLiteral("2024001301"),
                               QStringLiteral("S-17/a x"), QStringLiteral("99")};
    for (const int dpi : {300, 600}) {
        for (int type = 0; type < 4; ++type) {
            for (const QString &code : codes) {
                SCOPED_TRACE(QStringLiteral("%1 dpi, type %2, %3").arg(dpi).arg(type).arg(code).toStdString());
                const QImage label = drawLabel(type, code, dpi);
                EXPECT_EQ(decodeCode128(label, int(px(10, dpi))), code);
            }
        }
    }
    // The longest code, whose modules are about 0.09 mm wide, at 600 dpi.
    const QString longest = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    EXPECT_EQ(decodeCode128(drawLabel(3, longest, 600), int(px(10, 600))), longest);
}

} // namespace
