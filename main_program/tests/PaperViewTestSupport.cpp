/*
 * Produces what a view test needs: an image on disk, a model row that can point to it, and mouse
 * input. The two mouse functions convert their start point to screen coordinates once, and the
 * shared sender maps back to widget coordinates for each event, so a widget that scrolls during a
 * drag still gets a matching local position.
 */
#include "PaperViewTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace korvanetest {

QString writeSheet(const QString &dir, const QString &name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // A tenth of each dimension, but at least one pixel, so even a sheet narrower than 10 pixels
    // has its mark.
    p.fillRect(0, 0, std::max(1, width / 10), std::max(1, height / 10), Qt::black);
    p.setPen(QPen(Qt::gray, 3));
    for (int y = height / 5; y < height; y += height / 5)
        p.drawLine(width / 20, y, width - width / 20, y);
    // Painting has to end before the image is saved, while no painter is active on it.
    p.end();
    const QString path = QDir(dir).filePath(name);
    image.save(path, "PNG");
    return path;
}

void appendViewSurface(QStandardItemModel &model, const ViewSurfaceRow &r)
{
    QList<QStandardItem *> items;
    for (int c = 0; c < 15; ++c)
        items.append(new QStandardItem);
    items[0]->setData(r.id, Qt::DisplayRole);
    items[1]->setData(r.paperId, Qt::DisplayRole);
    items[2]->setData(r.batch, Qt::DisplayRole);
    items[3]->setData(r.sheet, Qt::DisplayRole);
    items[7]->setData(r.surfaceNum, Qt::DisplayRole);
    items[8]->setData(r.location, Qt::DisplayRole);
    items[13]->setData(r.status, Qt::DisplayRole);
    items[14]->setData(r.scanTime, Qt::DisplayRole);
    model.appendRow(items);
}

namespace {

// Sent as the platform delivers them (QTest's helpers treat the point (0,0)
// as "the centre", and their moves carry no buttons).
// The screen position stays where the mouse is, while the widget under it
// may scroll away.
void send(QWidget *widget, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, widget->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

void clickAt(QWidget *widget, QPoint pos)
{
    const QPoint global = widget->mapToGlobal(pos);
    // The last argument is the button state after the event: left is held after the press, and
    // nothing after the release.
    send(widget, QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton);
    send(widget, QEvent::MouseButtonRelease, global, Qt::LeftButton, Qt::NoButton);
}

void dragBy(QWidget *widget, QPoint from, QPoint delta)
{
    const QPoint start = widget->mapToGlobal(from);
    send(widget, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // Multiplying before dividing makes the last step land exactly on delta. For a delta of 10 the
    // moves are at 3, 5, 8 and 10, as QPoint rounds its division; dividing first would end at 12.
    for (int i = 1; i <= 4; ++i)
        send(widget, QEvent::MouseMove, start + delta * i / 4, Qt::NoButton, Qt::LeftButton);
    send(widget, QEvent::MouseButtonRelease, start + delta, Qt::LeftButton, Qt::NoButton);
}

} // namespace korvanetest
