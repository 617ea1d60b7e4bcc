#include "BorderShadow.h"

#include <QPainter>
#include <QPainterPath>

BorderShadow::BorderShadow(QObject *parent)
    : QGraphicsEffect(parent)
{
}

QRectF BorderShadow::boundingRectFor(const QRectF &rect) const
{
    const QRectF b = QGraphicsEffect::boundingRectFor(rect);
    return QRectF(b.x() - 5, b.y() - 5, b.width() + 5, b.height() + 10);
}

void BorderShadow::draw(QPainter *painter)
{
    const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
    const int w = int(source.width());
    const int h = int(source.height());

    painter->save();
    painter->setPen(Qt::NoPen);
    // Ring k lies between two rounded rectangles given by their inclusive
    // corner pixels; their radii grow with the ring.
    for (int k = 0, a = 380; k < 5; ++k, a -= 76) {
        QPainterPath inner;
        inner.addRoundedRect(QRectF(QRect(QPoint(-k, -k), QPoint(w + 9 + k, h - 1 + k))), 5 + k, 5 + k);
        QPainterPath outer;
        outer.addRoundedRect(QRectF(QRect(QPoint(-k - 1, -k - 1), QPoint(w + 10 + k, h + k))), 6 + k, 6 + k);
        painter->fillPath(outer.subtracted(inner), QColor(0, 0, 0, a / 5));
    }
    painter->restore();

    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    painter->drawPixmap(offset, pixmap);
}
