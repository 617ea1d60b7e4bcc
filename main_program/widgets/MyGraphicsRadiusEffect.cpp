/*
 * Draws the source widget as a pixmap through a rounded clip path.
 */
#include "MyGraphicsRadiusEffect.h"

#include <QPainter>
#include <QPainterPath>

MyGraphicsRadiusEffect::MyGraphicsRadiusEffect(QObject *parent) : QGraphicsEffect(parent) {}

MyGraphicsRadiusEffect::~MyGraphicsRadiusEffect() = default;

void MyGraphicsRadiusEffect::setRadius(int radius)
{
    m_radius = radius;
    update();
}

void MyGraphicsRadiusEffect::draw(QPainter *painter)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (!pixmap.isNull()) {
        // The pixmap's size is in device pixels but the path is in logical ones: 200 pixels at a
        // ratio of 2 make 100.
        const QSizeF logical = QSizeF(pixmap.size()) / pixmap.devicePixelRatioF();
        QPainterPath path;
        path.addRoundedRect(QRectF(offset, logical), m_radius, m_radius, Qt::AbsoluteSize);
        // Replaces whatever clip the painter had; the surrounding save() and restore() bring it
        // back.
        painter->setClipPath(path, Qt::ReplaceClip);
        painter->drawPixmap(offset, pixmap);
    }
    painter->restore();
}
