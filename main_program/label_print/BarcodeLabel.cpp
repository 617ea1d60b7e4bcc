#include "BarcodeLabel.h"

#include "Code128.h"

#include <QFont>
#include <QFontMetrics>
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

bool isPrintableCode(const QString &code)
{
    char bars[kCode128BufferSize];
    return encodeCode128(bars, code.toUtf8().constData(), 4, true) == 0;
}

void drawBarcodeLabel(QPainter &painter, int labelType, const QString &code, const QString &className,
                      const QString &studentName)
{
    char bars[kCode128BufferSize];
    if (encodeCode128(bars, code.toUtf8().constData(), 4, true) != 0)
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

    // Class and student name as one block centred on the label, 7 mm apart.
    QFont nameFont(QStringLiteral("微软雅黑"), 9, 25);
    nameFont.setPointSizeF(9.0);
    painter.setFont(nameFont);
    const QFontMetrics metrics = painter.fontMetrics();
    const int w1 = metrics.horizontalAdvance(className);
    const int w2 = metrics.horizontalAdvance(studentName);
    const float gap = x(7);
    const int start = (widthPx - int(float(w1 + w2) + gap)) / 2;
    const float bandTop = float(heightPx) - y(5.2f);
    const float bandHeight = y(3.2f);
    painter.drawText(QRectF(x(2), bandTop, float(start + w1) - x(2), bandHeight), Qt::AlignRight | Qt::AlignVCenter,
                     className);
    const float nameLeft = float(start + w1) + gap;
    painter.drawText(QRectF(nameLeft, bandTop, (float(widthPx) - x(4)) - (nameLeft - x(2)), bandHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, studentName);
}
