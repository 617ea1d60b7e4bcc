#pragma once

// Reading PDF files back with poppler's tools (pdfinfo, pdffonts, pdftoppm).

#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>

namespace tallmark::test {

struct PdfInfo
{
    bool ok = false;
    int pages = 0;
    // The size of every page in points, in page order.
    QList<QSizeF> pageSizesPt;
    QString error;
};

struct PdfFont
{
    QString name;
    QString type;
    bool embedded = false;
};

PdfInfo pdfInfo(const QString &path);
// The fonts the file uses; empty when it uses none or cannot be read.
QList<PdfFont> pdfFonts(const QString &path);
// Pages first to last (1-based; last -1: to the end) as grey images at dpi.
QList<QImage> renderPdf(const QString &path, int dpi, int first = 1, int last = -1);

} // namespace tallmark::test
