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

QPixmap BorderShadow::rings(int w, int h, qreal dpr)
{
    // The rings reach from -5 to w + 14 across and from -5 to h + 4 down.
    const QSize size(w + 20, h + 10);
    QPixmap out(size * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.translate(5, 5);
    p.setPen(Qt::NoPen);
    // Ring k lies between two rounded rectangles given by their inclusive
    // corner pixels; their radii grow with the ring.
    for (int k = 0, a = 380; k < 5; ++k, a -= 76) {
        QPainterPath inner;
        inner.addRoundedRect(QRectF(QRect(QPoint(-k, -k), QPoint(w + 9 + k, h - 1 + k))), 5 + k, 5 + k);
        QPainterPath outer;
        outer.addRoundedRect(QRectF(QRect(QPoint(-k - 1, -k - 1), QPoint(w + 10 + k, h + k))), 6 + k, 6 + k);
        p.fillPath(outer.subtracted(inner), QColor(0, 0, 0, a / 5));
    }
    return out;
}

void BorderShadow::draw(QPainter *painter)
{
    const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
    const int w = int(source.width());
    const int h = int(source.height());
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    // The rings depend on the size alone: drawn once per size, not at every
    // paint of the panel inside.
    if (m_rings.isNull() || m_ringsSize != QSize(w, h) || !qFuzzyCompare(m_rings.devicePixelRatioF(), dpr)) {
        m_rings = rings(w, h, dpr);
        m_ringsSize = QSize(w, h);
    }
    painter->drawPixmap(QPointF(-5, -5), m_rings);

    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    painter->drawPixmap(offset, pixmap);
}
