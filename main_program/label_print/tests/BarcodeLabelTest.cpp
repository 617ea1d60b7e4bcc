// One label drawn at its physical size on devices of different resolutions,
// measured on the pixels and read back as a scanner would.
#include "BarcodeLabel.h"
#include "Code128.h"
#include "LabelTestSupport.h"

#include "labels/LabelDecode.h"

#include <QFontMetricsF>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using labeltest::whiteImage;
using tallmark::test::darkSpan;
using tallmark::test::decodeCode128;
using tallmark::test::inkBounds;
using tallmark::test::inkRowRuns;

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
    // A NUL would end the encoder's text early: the barcode would read "1234"
    // under the text "12345678".
    const QString withNul = QString::fromLatin1("1234\0" "5678", 9);
    for (const QString &code : {QString(), QStringLiteral("考号1234"), QString(33, QLatin1Char('7')), withNul,
                                QString::fromLatin1("\0", 1)}) {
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

// The rows of a label below its barcode's text (where the names go), and the
// rows above them (bars and the barcode's text).
QImage belowCode(const QImage &label, int type, int dpi)
{
    const QSize size = labelSizePixels(type, dpi, dpi);
    const int top = size.height() - int(px(6.2, dpi));
    return label.copy(0, top, label.width(), label.height() - top).convertToFormat(QImage::Format_Grayscale8);
}
QImage aboveNames(const QImage &label, int type, int dpi)
{
    const QSize size = labelSizePixels(type, dpi, dpi);
    return label.copy(0, 0, label.width(), size.height() - int(px(6.2, dpi))).convertToFormat(QImage::Format_Grayscale8);
}

// Names too long for the row keep every letter that tells one student from
// another: two labels whose names differ in one letter look different, at a
// legible size, inside the label, and the barcode and its text stay exactly
// as they are with short names.
TEST(LabelNames, LongNamesKeepWhatTellsStudentsApart)
{
    const QString longClass = QStringLiteral("第一实验中学初中部八年级(12)班");
    const QString longerClass = QStringLiteral("市第一实验中学初中部国际课程实验八年级(12)班");
    const QString longerStudent = QStringLiteral("欧阳司马诸葛上官皇甫慕容娜娜17");
    struct Case
    {
        const char *what;
        QString className;
        QString student;
        QString otherClassName;
        QString otherStudent;
    };
    const QList<Case> cases = {
        {"the student's number", QStringLiteral("八年级(12)班"), QStringLiteral("大班学生17"),
         QStringLiteral("八年级(12)班"), QStringLiteral("大班学生18")},
        {"the student's last letter", QStringLiteral("八年级(12)班"), QStringLiteral("欧阳娜娜"),
         QStringLiteral("八年级(12)班"), QStringLiteral("欧阳娜")},
        {"the class's number", QStringLiteral("八年级(12)班"), QStringLiteral("欧阳娜娜"),
         QStringLiteral("八年级(13)班"), QStringLiteral("欧阳娜娜")},
        {"on two lines", longClass, QStringLiteral("司马相如"), longClass, QStringLiteral("司马相")},
        {"the class's first letter on two lines", longClass, QStringLiteral("司马相如"),
         QStringLiteral("第二实验中学初中部八年级(12)班"), QStringLiteral("司马相如")},
        {"the student's number after an ellipsis", longerClass, longerStudent, longerClass,
         QStringLiteral("欧阳司马诸葛上官皇甫慕容娜娜18")},
        {"the class's number after an ellipsis", longerClass, longerStudent,
         QStringLiteral("市第一实验中学初中部国际课程实验八年级(13)班"), longerStudent},
    };
    const QString code = QStringLiteral("2024001301");
    for (const int type : {0, 3}) {
        for (const int dpi : {300, 600}) {
            const QImage plain = drawLabel(type, code, dpi, QStringLiteral("一班"), QStringLiteral("张三"));
            for (const Case &c : cases) {
                SCOPED_TRACE(QStringLiteral("type %1, %2 dpi: %3").arg(type).arg(dpi).arg(QLatin1String(c.what)).toStdString());
                const QImage one = drawLabel(type, code, dpi, c.className, c.student);
                const QImage other = drawLabel(type, code, dpi, c.otherClassName, c.otherStudent);
                EXPECT_NE(belowCode(one, type, dpi), belowCode(other, type, dpi)) << "the two labels read alike";
                // The barcode and its text are those of a label with short names.
                EXPECT_EQ(aboveNames(one, type, dpi), aboveNames(plain, type, dpi));
                EXPECT_EQ(decodeCode128(one, int(px(10, dpi))), code);
                // Inside the label, 1 mm clear of its sides and bottom.
                const QSize size = labelSizePixels(type, dpi, dpi);
                const QRect ink = inkBounds(belowCode(one, type, dpi));
                ASSERT_FALSE(ink.isNull());
                EXPECT_GE(ink.left(), px(1, dpi));
                EXPECT_LE(ink.right(), size.width() - px(1, dpi));
                EXPECT_LE(ink.bottom() + size.height() - int(px(6.2, dpi)), size.height() - px(0.5, dpi));
                // One or two lines, each at least 1.4 mm tall (the size of
                // the smallest names is about 1.8 mm).
                const QList<QPair<int, int>> lines = inkRowRuns(belowCode(one, type, dpi));
                ASSERT_GE(lines.size(), 1);
                EXPECT_LE(lines.size(), 2);
                for (const auto &line : lines)
                    EXPECT_GE(line.second - line.first + 1, px(1.4, dpi));
            }
        }
    }
}

// Names that fit keep the row as it always was: one line, the class right
// before a 7 mm gap, the student after it, the pair centred.
TEST(LabelNames, ShortNamesShareOneLine)
{
    const int dpi = 600;
    const QImage label = drawLabel(0, QStringLiteral("1234567"), dpi, QStringLiteral("一班"), QStringLiteral("张三"));
    const QList<QPair<int, int>> lines = inkRowRuns(belowCode(label, 0, dpi));
    ASSERT_EQ(lines.size(), 1);
    // The band from 14.8 mm to 18 mm holds the line.
    const int top = labelSizePixels(0, dpi, dpi).height() - int(px(6.2, dpi));
    EXPECT_GE(lines.first().first + top, px(14.8, dpi) - 2);
    EXPECT_LE(lines.first().second + top, px(18, dpi) + 2);
    // The widest gap between inked columns is about the 7 mm between the names.
    const QImage band = belowCode(label, 0, dpi);
    const QRect ink = inkBounds(band);
    int widest = 0;
    int run = 0;
    for (int x = ink.left(); x <= ink.right(); ++x) {
        bool dark = false;
        for (int y = 0; y < band.height() && !dark; ++y)
            dark = band.constScanLine(y)[x] < 128;
        run = dark ? 0 : run + 1;
        widest = qMax(widest, run);
    }
    EXPECT_GE(widest, px(7, dpi) - px(0.5, dpi));
    EXPECT_LE(widest, px(7, dpi) + px(1.5, dpi));
}

TEST(LabelNames, EllipsisKeepsTheNumber)
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(20);
    const QFontMetricsF metrics(font);
    const QString ellipsis(QChar(0x2026));
    struct Case
    {
        QString text;
        qreal width;
        QString kept; // the end that must stay
    };
    const QList<Case> cases = {
        {QStringLiteral("大班学生17"), 1000, QStringLiteral("大班学生17")},
        {QStringLiteral("超长的学生名字甲乙丙丁17"), 110, QStringLiteral("17")},
        {QStringLiteral("第一实验中学初中部八年级(12)班"), 150, QStringLiteral("(12)班")},
        {QStringLiteral("第一实验中学初中部八年级（12）班"), 150, QStringLiteral("（12）班")},
        {QStringLiteral("学号123456学生"), 140, QStringLiteral("123456学生")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString shown = elideKeepingNumber(metrics, c.text, c.width);
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width);
        EXPECT_TRUE(shown.endsWith(c.kept)) << shown.toStdString();
        if (metrics.horizontalAdvance(c.text) <= c.width) {
            EXPECT_EQ(shown, c.text);
        } else {
            EXPECT_TRUE(shown.contains(ellipsis));
            EXPECT_TRUE(c.text.startsWith(shown.section(ellipsis, 0, 0))) << shown.toStdString();
        }
    }
    // Without a number the middle goes: both ends stay.
    const QString shown = elideKeepingNumber(metrics, QStringLiteral("欧阳司马诸葛上官皇甫慕容"), 120);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("欧"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("容"))) << shown.toStdString();
}

} // namespace
