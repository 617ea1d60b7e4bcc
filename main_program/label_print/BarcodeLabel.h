#pragma once

#include <QSize>
#include <QSizeF>
#include <QString>

class QFontMetricsF;
class QPainter;

// Label sizes in millimetres by label type: 0 40 x 20, 1 40 x 25, 2 40 x 30,
// 3 50 x 30. The type must be 0 to 3.
QSizeF labelSizeMm(int labelType);

// Millimetres as device pixels at dpi.
float mmToPixels(float mm, int dpi);

// A label's size in whole device pixels (truncated) at the given resolution.
QSize labelSizePixels(int labelType, int dpiX, int dpiY);

// Draws one label with its top-left corner at the painter's origin, at its
// physical size on the painter's device (its logical resolution): the Code 128
// symbol of code, the code under it, and a row with the class name and the
// student name. Names too long for the row are set smaller (down to a least
// legible size), then on two lines, and only then shortened with an ellipsis
// that keeps their number; the barcode and its text never shrink. A code that
// cannot be encoded (empty, over 32 characters, not ASCII, holding a NUL)
// draws nothing at all. Texts use the painter's pen; the name font is left
// set on the painter.
void drawBarcodeLabel(QPainter &painter, int labelType, const QString &code, const QString &className,
                      const QString &studentName);

// True when drawBarcodeLabel draws a symbol for this code.
bool isPrintableCode(const QString &code);

// text when it fits width; otherwise text with an ellipsis in place of the
// letters before its last number, so "(12)班" or "学生17" stays whole (with
// no number, the middle goes).
QString elideKeepingNumber(const QFontMetricsF &metrics, const QString &text, qreal width);
