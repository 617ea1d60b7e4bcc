#pragma once

// Reading printed labels back, as a scanner would: Code 128 symbols decoded
// with zxing-cpp from page images, after padding with white (the labels' own
// 2 mm margin is narrower than the symbol's quiet zone).

#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QRectF>
#include <QString>

namespace tallmark::test {

// The text of the one Code 128 symbol in image after padPx white pixels are
// added on every side; empty when nothing reads.
QString decodeCode128(const QImage &image, int padPx);

// Millimetres as pixels of an image at dpi.
inline int mmToPx(double mm, double dpi) { return int(mm * dpi / 25.4 + 0.5); }

// The part of a page image (at dpi) inside a rectangle given in millimetres,
// clipped to the image.
QImage cropMm(const QImage &page, double dpi, const QRectF &mm);

// Decodes the label in the rectangle (millimetres) of a page image at dpi,
// padded with 10 mm of white.
QString decodeLabelAt(const QImage &page, double dpi, const QRectF &mm);

// The first and last columns (x) of the image that hold a dark pixel
// (below 128) in row y; -1, -1 when the row has none.
QPair<int, int> darkSpan(const QImage &image, int y);

// The smallest rectangle holding every dark pixel (below 128) of the image;
// null when there is none.
QRect inkBounds(const QImage &image);

// The runs of rows that hold a dark pixel, top to bottom, as first and last
// row: the lines of text in a band of text.
QList<QPair<int, int>> inkRowRuns(const QImage &image);

} // namespace tallmark::test
