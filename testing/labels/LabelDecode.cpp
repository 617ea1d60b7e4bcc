/*
 * Reads barcodes back from rendered label pages and measures where ink lies in an image. Decoding
 * a label cuts its millimetre rectangle out of the page, surrounds the cut with white and passes
 * the grey pixels to ZXing. The ink functions stand apart from that: each converts its input to
 * 8-bit grey and counts values below 128 as dark.
 */
#include "labels/LabelDecode.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <QPainter>

namespace tallmark::test {

QString decodeCode128(const QImage &image, int padPx)
{
    if (image.isNull())
        return QString();
    QImage padded(image.width() + 2 * padPx, image.height() + 2 * padPx, QImage::Format_Grayscale8);
    // The painter must be finished before the pixels are read, hence its own scope below.
    padded.fill(Qt::white);
    {
        QPainter painter(&padded);
        painter.drawImage(padPx, padPx, image);
    }
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Code128);
    hints.setTryHarder(true);
    // Without rotation attempts, a symbol printed sideways does not count as readable.
    hints.setTryRotate(false);
    // The view only points into the padded image, which must outlive it. The stride is passed
    // because QImage aligns rows to four bytes: a width of 101 takes 104.
    const ZXing::ImageView view(padded.constBits(), padded.width(), padded.height(), ZXing::ImageFormat::Lum,
                                int(padded.bytesPerLine()));
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return QString();
    return QString::fromStdString(result.text());
}

QImage cropMm(const QImage &page, double dpi, const QRectF &mm)
{
    const QRect px(mmToPx(mm.left(), dpi), mmToPx(mm.top(), dpi), mmToPx(mm.width(), dpi),
                   mmToPx(mm.height(), dpi));
    return page.copy(px.intersected(page.rect()));
}

QString decodeLabelAt(const QImage &page, double dpi, const QRectF &mm)
{
    // Padding after cropping keeps neighbouring labels out of the quiet zone. At 300 dpi it is 118
    // pixels a side.
    return decodeCode128(cropMm(page, dpi, mm), mmToPx(10, dpi));
}

QPair<int, int> darkSpan(const QImage &image, int y)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    int first = -1;
    int last = -1;
    // A row outside the image gives the same -1, -1 as a row without ink.
    if (y < 0 || y >= grey.height())
        return {first, last};
    const uchar *row = grey.constScanLine(y);
    for (int x = 0; x < grey.width(); ++x) {
        if (row[x] < 128) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    return {first, last};
}

QRect inkBounds(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // Uniting with a null rectangle yields the other one, so the first dark pixel needs no special
    // case.
    QRect bounds;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            if (row[x] < 128)
                bounds |= QRect(x, y, 1, 1);
    }
    return bounds;
}

QList<QPair<int, int>> inkRowRuns(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    QList<QPair<int, int>> runs;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        bool ink = false;
        for (int x = 0; x < grey.width() && !ink; ++x)
            ink = row[x] < 128;
        if (!ink)
            continue;
        // Only directly adjacent rows join: ink in rows 3, 4, 5 and 9 gives {3, 5} and {9, 9}, so
        // one blank row is enough to split a run.
        if (!runs.isEmpty() && runs.last().second == y - 1)
            runs.last().second = y;
        else
            runs.append({y, y});
    }
    return runs;
}

} // namespace tallmark::test
