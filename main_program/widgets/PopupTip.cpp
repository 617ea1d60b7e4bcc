/*
 * Draws an arrowed pop-up, works out where it belongs on the screen and controls how it closes.
 * popupAt places a finished tip as it is, while popupMessageOver builds one, makes it ignore
 * input, fits it into a window and passes the resulting arrow offset on to paintEvent. A hide,
 * whatever caused it, reaches hideEvent, which closes the widget so that the delete-on-close
 * attribute takes effect.
 */
#include "PopupTip.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

PopupTip::PopupTip(QWidget *parent, int arrowSide)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_arrowSide(arrowSide)
{
    setObjectName(QStringLiteral("PopupTip"));
    // Leaves the area beside the arrow and outside the rounded corners see-through, since
    // paintEvent covers only the outline's inside.
    setAttribute(Qt::WA_TranslucentBackground);
    resize(314, 123);
    setStyleSheet(QStringLiteral("#labelMsg{font-family:\"微软雅黑\";font-size:12px;color:#FF6C59;}"));
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *inner = new QVBoxLayout;
    inner->setSpacing(0);
    // Reserves the arrow's height on its own side, so the content stays off it: side 1 gets a
    // bottom margin of 8, the others 0.
    inner->setContentsMargins(arrowSide == 2 ? kArrowHeight : 0, arrowSide == 0 ? kArrowHeight : 0,
                              arrowSide == 3 ? kArrowHeight : 0, arrowSide == 1 ? kArrowHeight : 0);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("widgetContent"));
    inner->addWidget(m_content);
    outer->addLayout(inner);
}

QRect PopupTip::placement(const QSize &size, const QPoint &spot, int direction)
{
    const int w = size.width();
    const int h = size.height();
    // The middle of one edge touches the spot: the tip lies below it for 0, above for 1, to the
    // right for 2 and to the left for 3. A 100 x 40 tip for spot (200, 300) and direction 1 starts
    // at (150, 260).
    switch (direction) {
    case 0:
        return QRect(spot.x() - w / 2, spot.y(), w, h);
    case 1:
        return QRect(spot.x() - w / 2, spot.y() - h, w, h);
    case 2:
        return QRect(spot.x(), spot.y() - h / 2, w, h);
    case 3:
        return QRect(spot.x() - w, spot.y() - h / 2, w, h);
    default:
        return QRect(0, 0, 0, 0);
    }
}

QRect PopupTip::placementWithin(const QSize &size, const QPoint &spot, int direction, const QRect &bounds,
                                int *arrowShift)
{
    QRect at = placement(size, spot, direction);
    if (arrowShift)
        *arrowShift = 0;
    if (at.isNull() || !bounds.isValid())
        return at;
    // Moved along the arrow's side only: across it, the arrow would no
    // longer reach the spot.
    const bool across = direction == 0 || direction == 1;
    const int start = across ? at.left() : at.top();
    const int length = across ? at.width() : at.height();
    const int low = across ? bounds.left() : bounds.top();
    // QRect's right and bottom are the last pixel inside, hence the + 1. Bounds starting at 0 and
    // 300 wide give a 100 wide tip a highest start of 200.
    const int high = (across ? bounds.right() : bounds.bottom()) + 1 - length;
    // std::clamp requires low <= high, so a tip longer than the bounds is pinned to their start
    // instead.
    const int moved = high < low ? low : std::clamp(start, low, high);
    if (across)
        at.moveLeft(moved);
    else
        at.moveTop(moved);
    // A tip that wanted to start at 250 but was moved to 200 gets a shift of 50, which puts the
    // arrow back over the spot.
    if (arrowShift)
        *arrowShift = start - moved;
    return at;
}

void PopupTip::popupAt(PopupTip *tip, const QPoint &spot, int direction)
{
    // The tip deletes itself once closed, so it must come from new and the caller must not keep
    // using the pointer.
    tip->setAttribute(Qt::WA_DeleteOnClose);
    tip->setGeometry(placement(tip->sizeHint(), spot, direction));
    tip->show();
}

void PopupTip::setArrowShift(int shift)
{
    m_arrowShift = shift;
    update();
}

void PopupTip::takeNoClick()
{
    m_noClick = true;
    // Replaces the flags from the constructor, Qt::Popup included, because a pop-up window would
    // grab the mouse. Changing flags hides a visible widget, so this belongs before show.
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput
                   | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Presses no longer arrive at the tip itself, so it watches the events of the whole
    // application. Qt drops the filter when the tip is destroyed.
    qApp->installEventFilter(this);
}

bool PopupTip::eventFilter(QObject *watched, QEvent *event)
{
    // Only looked at: the press goes on to what it pressed.
    if (m_noClick && isVisible()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::TouchBegin:
            hide();
            break;
        case QEvent::Hide:
            if (watched == parentWidget())
                hide();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PopupTip::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    hide();
}

void PopupTip::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hiding alone does not honour WA_DeleteOnClose; close does, and it defers the deletion, so
    // the handlers still running stay valid.
    close();
}

void PopupTip::paintEvent(QPaintEvent *)
{
    // The missing pixel and the 0.5 offsets centre the one-pixel pen on pixels. At height 50 with
    // the arrow at the bottom, the body ends at 41.5 and the arrow's point at 49.5, still inside
    // the widget.
    const qreal W = width() - 1;
    const qreal H = height() - 1;
    const qreal a = kArrowHeight;
    const qreal b = kArrowWidth;
    const qreal r = kCornerRadius;
    const qreal d = 2 * kCornerRadius;
    qreal L = 0, T = 0, BW = 0, BH = 0;
    switch (m_arrowSide) {
    case 0: L = 0.5; T = a + 0.5; BW = W; BH = H - a; break;
    case 1: L = 0.5; T = 0.5; BW = W; BH = H - a; break;
    case 2: L = a + 0.5; T = 0.5; BW = W - a; BH = H; break;
    case 3: L = 0.5; T = 0.5; BW = W - a; BH = H; break;
    default: break;
    }
    const qreal R = L + BW;
    const qreal B = T + BH;
    // Where the arrow meets its side, off the rounded corners.
    const qreal side = (m_arrowSide == 2 || m_arrowSide == 3) ? BH : BW;
    // On a side of 100 the arrow's middle stays between 12 and 88. On a side of 20 both limits
    // become 10, which centres the arrow and keeps the clamp's bounds in order.
    const qreal mid = std::clamp(side / 2 + m_arrowShift, std::min(r + b / 2, side / 2),
                                 std::max(side - r - b / 2, side / 2));
    // The outline runs down the left side, along the bottom, up the right side and back along the
    // top. Each arrow's three points must follow that direction, or the outline would cross
    // itself; the last arc ends at the starting point.
    QPainterPath path;
    path.moveTo(L, T + r);
    if (m_arrowSide == 2) {
        path.lineTo(L, T + mid - b / 2);
        path.lineTo(L - a, T + mid);
        path.lineTo(L, T + mid + b / 2);
    }
    path.lineTo(L, B - r);
    path.arcTo(QRectF(L, B - d, d, d), 180, 90);
    if (m_arrowSide == 1) {
        path.lineTo(L + mid - b / 2, B);
        path.lineTo(L + mid, B + a);
        path.lineTo(L + mid + b / 2, B);
    }
    path.lineTo(R - r, B);
    path.arcTo(QRectF(R - d, B - d, d, d), 270, 90);
    if (m_arrowSide == 3) {
        path.lineTo(R, T + mid + b / 2);
        path.lineTo(R + a, T + mid);
        path.lineTo(R, T + mid - b / 2);
    }
    path.lineTo(R, T + r);
    path.arcTo(QRectF(R - d, T, d, d), 0, 90);
    if (m_arrowSide == 0) {
        path.lineTo(L + mid + b / 2, T);
        path.lineTo(L + mid, T - a);
        path.lineTo(L + mid - b / 2, T);
    }
    path.lineTo(L + r, T);
    path.arcTo(QRectF(L, T, d, d), 90, 90);

    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(QPen(m_borderColor, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawPath(path);
    painter.fillPath(path, m_fillColor);
}

SimplePopupTip::SimplePopupTip(const QString &text, QWidget *parent, int arrowSide) : PopupTip(parent, arrowSide)
{
    QWidget *content = contentWidget();
    content->resize(94, 41);
    content->setStyleSheet(QStringLiteral("#labelMsg{font-family:\"微软雅黑\";font-size:12px;color:#FF6C59;}"));
    auto *column = new QVBoxLayout(content);
    column->setSpacing(0);
    column->setContentsMargins(10, 12, 10, 12);
    m_labelMsg = new QLabel(QStringLiteral("消息"), content);
    m_labelMsg->setObjectName(QStringLiteral("labelMsg"));
    m_labelMsg->setAlignment(Qt::AlignCenter);
    column->addWidget(m_labelMsg);
    m_labelMsg->setText(text);
}

SimplePopupTip *SimplePopupTip::popupMessageOver(QWidget *window, const QString &text, const QPoint &spot,
                                                 int direction)
{
    auto *tip = new SimplePopupTip(text, window, 1);
    tip->setBorderColor(QColor(255, 108, 89, 102));
    tip->setFillColor(QColor(255, 108, 89, 20));
    tip->takeNoClick();
    tip->setAttribute(Qt::WA_DeleteOnClose);
    // The spot is in global coordinates, so the window's rectangle is converted to them too.
    const QRect bounds = window ? QRect(window->mapToGlobal(QPoint(0, 0)), window->size()) : QRect();
    QSize size = tip->sizeHint();
    if (bounds.isValid() && size.width() > bounds.width()) {
        // Wider than the window: the words wrap to its width. The tip is
        // not shown yet, so its layouts are told of the label's new hints
        // here rather than by the events of a shown widget.
        tip->m_labelMsg->setWordWrap(true);
        tip->contentWidget()->updateGeometry();
        for (QLayout *layout : tip->findChildren<QLayout *>())
            layout->invalidate();
        const int height = tip->hasHeightForWidth() ? tip->heightForWidth(bounds.width()) : -1;
        // A missing or smaller height for this width falls back to the height of the original
        // hint.
        size = QSize(bounds.width(), std::max(height, size.height()));
    }
    int shift = 0;
    tip->setGeometry(placementWithin(size, spot, direction, bounds, &shift));
    tip->setArrowShift(shift);
    tip->show();
    return tip;
}
