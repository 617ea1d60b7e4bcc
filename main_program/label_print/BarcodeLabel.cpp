#include "BarcodeLabel.h"

#include "Code128.h"

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QRectF>

namespace {

const QSizeF kLabelSizes[] = {{40, 20}, {40, 25}, {40, 30}, {50, 30}};

} // namespace

QSizeF labelSizeMm(int labelType)
{
    if (labelType < 0 || labelType > 3)
        return {};
    return kLabelSizes[labelType];
}

float mmToPixels(float mm, int dpi) { return mm * float(dpi) / 25.4f; }

QSize labelSizePixels(int labelType, int dpiX, int dpiY)
{
    const QSizeF size = labelSizeMm(labelType);
    return QSize(int(mmToPixels(float(size.width()), dpiX)), int(mmToPixels(float(size.height()), dpiY)));
}

namespace {

// The code as the bytes the encoder reads, or false when a character has no
// place in the symbol: anything beyond ASCII, and NUL, which would end the
// encoder's text early and leave a barcode of only the part before it.
bool codeBytes(const QString &code, QByteArray &bytes)
{
    bytes.clear();
    bytes.reserve(code.size());
    for (const QChar ch : code) {
        const ushort u = ch.unicode();
        if (u == 0 || u > 127)
            return false;
        bytes.append(char(u));
    }
    return true;
}

// Names are set in this size when they fit, and shrink in half-point steps
// down to the smallest size a label printer still prints legibly.
constexpr qreal kNamePoints = 9.0;
constexpr qreal kMinNamePoints = 6.0;
constexpr qreal kNamePointStep = 0.5;
// The least room kept between the class and the student on one line.
constexpr float kMinGapMm = 2.0f;
// Two lines share the room between the barcode's text and this margin at the
// bottom, each line 1.15 em high.
constexpr float kTwoLineBottomMm = 0.8f;
constexpr qreal kLinePitchEm = 1.15;

QFont nameFont(qreal points)
{
    QFont font(QStringLiteral("微软雅黑"), 9, 25);
    font.setPointSizeF(points);
    return font;
}

bool isOpeningBracket(QChar ch)
{
    return ch == QLatin1Char('(') || ch == QChar(0xFF08) || ch == QLatin1Char('[') || ch == QChar(0x3010);
}

} // namespace

QString elideKeepingNumber(const QFontMetricsF &metrics, const QString &text, qreal width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString ellipsis(QChar(0x2026));
    // The last run of digits (a student's or a class's number) and what
    // follows it stay; the ellipsis takes the place of text before them.
    int end = text.size();
    while (end > 0 && !text.at(end - 1).isDigit())
        --end;
    if (end == 0)
        return metrics.elidedText(text, Qt::ElideMiddle, width);
    int start = end;
    while (start > 0 && text.at(start - 1).isDigit())
        --start;
    if (start > 0 && isOpeningBracket(text.at(start - 1)))
        --start;
    const QString tail = text.mid(start);
    if (metrics.horizontalAdvance(ellipsis + tail) > width)
        return metrics.elidedText(text, Qt::ElideLeft, width);
    int headLength = start;
    auto fits = [&](int length) { return metrics.horizontalAdvance(text.left(length) + ellipsis + tail) <= width; };
    while (headLength > 0 && !fits(headLength))
        --headLength;
    // Neither a number of the kept part nor a character is cut in two.
    while (headLength > 0 && headLength < text.size() &&
           ((text.at(headLength - 1).isDigit() && text.at(headLength).isDigit()) ||
            text.at(headLength - 1).isHighSurrogate()))
        --headLength;
    return text.left(headLength) + ellipsis + tail;
}

bool isPrintableCode(const QString &code)
{
    QByteArray bytes;
    char bars[kCode128BufferSize];
    return codeBytes(code, bytes) && encodeCode128(bars, bytes.constData(), 4, true) == 0;
}

namespace {

// The class and the student under the barcode's text. As one line, 7 mm
// apart and centred as a block, when they fit at the name size; otherwise
// the largest smaller size (down to the least) at which they fit on one line
// with at least 2 mm between them; then each on a line of its own, centred;
// and at the least size on two lines, a text still too wide loses letters
// before its number to an ellipsis. The barcode and its text keep their sizes.
void drawNames(QPainter &painter, int widthPx, int heightPx, int dpiX, int dpiY, const QString &className,
               const QString &studentName)
{
    auto x = [dpiX](float mm) { return mmToPixels(mm, dpiX); };
    auto y = [dpiY](float mm) { return mmToPixels(mm, dpiY); };
    const float bandTop = float(heightPx) - y(5.2f);
    const float bandHeight = y(3.2f);
    const float room = float(widthPx) - x(4);

    painter.setFont(nameFont(kNamePoints));
    {
        const QFontMetrics metrics = painter.fontMetrics();
        const int w1 = metrics.horizontalAdvance(className);
        const int w2 = metrics.horizontalAdvance(studentName);
        const float gap = x(7);
        if (float(w1 + w2) + gap <= room) {
            const int start = (widthPx - int(float(w1 + w2) + gap)) / 2;
            painter.drawText(QRectF(x(2), bandTop, float(start + w1) - x(2), bandHeight),
                             Qt::AlignRight | Qt::AlignVCenter, className);
            const float nameLeft = float(start + w1) + gap;
            painter.drawText(QRectF(nameLeft, bandTop, (float(widthPx) - x(4)) - (nameLeft - x(2)), bandHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, studentName);
            return;
        }
    }

    for (qreal points = kNamePoints; points >= kMinNamePoints; points -= kNamePointStep) {
        const QFont font = nameFont(points);
        const QFontMetricsF metrics(font, painter.device());
        const qreal w1 = metrics.horizontalAdvance(className);
        const qreal w2 = metrics.horizontalAdvance(studentName);
        const qreal slack = qreal(room) - w1 - w2;
        if (slack < qreal(x(kMinGapMm)))
            continue;
        const qreal gap = qMin(slack, qreal(x(7)));
        const qreal left = (qreal(widthPx) - (w1 + gap + w2)) / 2;
        painter.setFont(font);
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip;
        painter.drawText(QRectF(left, qreal(bandTop), w1, qreal(bandHeight)), flags, className);
        painter.drawText(QRectF(left + w1 + gap, qreal(bandTop), w2, qreal(bandHeight)), flags, studentName);
        return;
    }

    // Two lines between the barcode's text and the bottom margin.
    const float twoLineTop = float(heightPx) - y(6.2f);
    const float twoLineRoom = (float(heightPx) - y(kTwoLineBottomMm)) - twoLineTop;
    QStringList lines;
    for (const QString &text : {className, studentName})
        if (!text.isEmpty())
            lines.append(text);
    qreal points = kMinNamePoints;
    bool whole = false;
    if (lines.size() == 2) {
        for (qreal p = kNamePoints; p >= kMinNamePoints; p -= kNamePointStep) {
            const QFont font = nameFont(p);
            const QFontMetricsF metrics(font, painter.device());
            const qreal pitch = kLinePitchEm * p * dpiY / 72.0;
            if (2 * pitch > qreal(twoLineRoom))
                continue;
            if (metrics.horizontalAdvance(lines.at(0)) <= qreal(room) &&
                metrics.horizontalAdvance(lines.at(1)) <= qreal(room)) {
                points = p;
                whole = true;
                break;
            }
        }
    }
    const QFont font = nameFont(points);
    const QFontMetricsF metrics(font, painter.device());
    painter.setFont(font);
    const int flags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextDontClip;
    if (lines.size() < 2) {
        // A single text too wide for the line at the least size.
        const QString text = lines.value(0);
        painter.drawText(QRectF(x(2), bandTop, room, bandHeight), flags,
                         elideKeepingNumber(metrics, text, qreal(room)));
        return;
    }
    const qreal pitch = kLinePitchEm * points * dpiY / 72.0;
    const qreal top = qreal(twoLineTop) + (qreal(twoLineRoom) - 2 * pitch) / 2;
    for (int i = 0; i < 2; ++i) {
        const QString text = whole ? lines.at(i) : elideKeepingNumber(metrics, lines.at(i), qreal(room));
        painter.drawText(QRectF(qreal(x(2)), top + i * pitch, qreal(room), pitch), flags, text);
    }
}

} // namespace

void drawBarcodeLabel(QPainter &painter, int labelType, const QString &code, const QString &className,
                      const QString &studentName)
{
    QByteArray bytes;
    char bars[kCode128BufferSize];
    if (!codeBytes(code, bytes) || encodeCode128(bars, bytes.constData(), 4, true) != 0)
        return;
    const QSizeF size = labelSizeMm(labelType);
    if (size.isEmpty())
        return;
    const int dpiX = painter.device()->logicalDpiX();
    const int dpiY = painter.device()->logicalDpiY();
    auto x = [dpiX](float mm) { return mmToPixels(mm, dpiX); };
    auto y = [dpiY](float mm) { return mmToPixels(mm, dpiY); };
    const QSize sizePx = labelSizePixels(labelType, dpiX, dpiY);
    const int widthPx = sizePx.width();
    const int heightPx = sizePx.height();

    // Bars and spaces, each filled, from 2 mm inside the left, top and right
    // edges down to 9.4 mm above the bottom edge.
    const float left = x(2);
    const float top = y(2);
    const float barWidth = float(widthPx) - x(4);
    const float barHeight = (float(heightPx) - y(9.4f)) - y(2);
    int modules = 0;
    for (const char *p = bars; *p; ++p)
        modules += *p - '0';
    const float unit = barWidth / float(modules);
    int offset = 0;
    for (int j = 0; bars[j]; ++j) {
        const int digit = bars[j] - '0';
        painter.fillRect(QRectF(left + float(offset) * unit, top, float(digit) * unit, barHeight),
                         j % 2 == 0 ? Qt::black : Qt::white);
        offset += digit;
    }

    QFont codeFont(QStringLiteral("Arial"), 9);
    codeFont.setPointSizeF(9.0);
    painter.setFont(codeFont);
    painter.drawText(QRectF(x(2), float(heightPx) - y(9.4f), float(widthPx) - x(4), y(3.2f)), Qt::AlignCenter, code);

    drawNames(painter, widthPx, heightPx, dpiX, dpiY, className, studentName);
}
