#pragma once

#include <QGraphicsEffect>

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

protected:
    void draw(QPainter *painter) override;
};
