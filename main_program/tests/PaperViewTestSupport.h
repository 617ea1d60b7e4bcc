#pragma once

#include <QImage>
#include <QPoint>
#include <QStandardItemModel>
#include <QString>

class QWidget;

namespace korvanetest {

// A plain sheet of the given size with a dark block at its top-left corner
// (so a quarter turn can be told from the pixels), written as a PNG file.
QString writeSheet(const QString &dir, const QString &name, int width, int height);

// One surface row in the surface-list layout the image view reads
// (0 id, 1 paper id, 2 batch, 3 sheet, 7 surface number, 8 image location,
// 13 status bits, 14 scan time); 15 columns.
struct ViewSurfaceRow
{
    int id = 0;
    int paperId = 0;
    int surfaceNum = 1;
    QString location;
    int status = 0;
    QString scanTime = QStringLiteral("2024-06-01 09:30:00");
    int batch = 1;
    int sheet = 1;
};
void appendViewSurface(QStandardItemModel &model, const ViewSurfaceRow &row);

// Mouse press and release at pos of widget, sent as a user's click.
void clickAt(QWidget *widget, QPoint pos);
// A left-button drag over widget from `from` by `delta`, moves included.
void dragBy(QWidget *widget, QPoint from, QPoint delta);

} // namespace korvanetest
