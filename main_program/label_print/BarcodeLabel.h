#pragma once

#include <QSize>
#include <QSizeF>
#include <QString>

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
// student name. A code that cannot be encoded (empty, over 32 characters, not
// ASCII) draws nothing at all. Texts use the painter's pen; the name font is
// left set on the painter.
void drawBarcodeLabel(QPainter &painter, int labelType, const QString &code, const QString &className,
                      const QString &studentName);

// True when drawBarcodeLabel draws a symbol for this code.
bool isPrintableCode(const QString &code);
