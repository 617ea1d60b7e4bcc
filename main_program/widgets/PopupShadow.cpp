/*
 * Paints a white rounded card and, around it, four one-pixel shadow rings that darken towards it,
 * then restores the painter's state.
 */
#include "PopupShadow.h"

#include <QPainter>
#include <QPainterPath>

void paintPopupShadowCard(QPainter &painter, int w, int h)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(4, 4, w - 8, h - 8), 4, 4);
    painter.fillPath(card, Qt::white);

    QPainterPath outside;
    outside.addRect(QRectF(0, 0, w, h));
    // The rings start lower than the card and would cross its top; clipping the card out keeps it
    // pure white.
    painter.setClipPath(outside.subtracted(card), Qt::ReplaceClip);
    for (int k = 0; k < 4; ++k) {
        QPainterPath outer;
        outer.addRoundedRect(QRectF(k, 4 + k, w - 2 * k, h - 4 - 2 * k), 8 - k, 8 - k);
        QPainterPath inner;
        inner.addRoundedRect(QRectF(k + 1, 5 + k, w - 2 - 2 * k, h - 6 - 2 * k), 7 - k, 7 - k);
        painter.fillPath(outer.subtracted(inner), QColor(0, 0, 0, 25 * (k + 1) / 4));
    }
    painter.restore();
}
