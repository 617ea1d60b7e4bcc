/*
 * Clips a widget to a rounded rectangle and recomputes the mask after each resize, which it
 * notices through an event filter. The object is a child of the widget and so does not outlive it.
 */
#include "RoundedMask.h"

#include <QEvent>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

RoundedMask::RoundedMask(QWidget *widget, int radius) : QObject(widget), m_widget(widget), m_radius(radius)
{
    widget->installEventFilter(this);
    apply();
}

void RoundedMask::setEnabled(bool on)
{
    m_enabled = on;
    apply();
}

void RoundedMask::setRadius(int radius)
{
    m_radius = radius;
    apply();
}

bool RoundedMask::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget && event->type() == QEvent::Resize)
        apply();
    return QObject::eventFilter(watched, event);
}

void RoundedMask::apply()
{
    const QSize size = m_widget->size();
    // Disabled, without a radius or empty, the widget gets its plain rectangular shape back.
    if (!m_enabled || m_radius <= 0 || size.isEmpty()) {
        m_widget->clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), m_radius, m_radius);
    m_widget->setMask(QRegion(path.toFillPolygon().toPolygon()));
}
