#pragma once

#include <QGraphicsEffect>
#include <QPixmap>
#include <QSize>

// A soft dark shadow around a widget with rounded corners: five one-pixel
// rounded rings whose black fades from alpha 76 next to the widget to 15 at
// the outside. The rings surround a rectangle 10 pixels wider than the widget
// that starts at its left edge, so the shadow reaches 5 pixels beyond the
// left, top and bottom edges and 15 beyond the right one. Handed to the
// widget with QWidget::setGraphicsEffect, which takes ownership.
class BorderShadow : public QGraphicsEffect
{
    Q_OBJECT

public:
    explicit BorderShadow(QObject *parent = nullptr);

    // The source's rectangle grown by 5 to the left, above and below.
    QRectF boundingRectFor(const QRectF &rect) const override;

    // The five rings around a source of w x h logical pixels, as drawn at
    // (-5, -5) from the source's top left.
    static QPixmap rings(int w, int h, qreal devicePixelRatio = 1.0);

protected:
    void draw(QPainter *painter) override;

private:
    QPixmap m_rings;
    QSize m_ringsSize;
};
