/*
 * Makes a scroll area take its size from its content and scroll through overlay bars of its own.
 * The standard bars stay hidden but still do the scrolling: range and value flow from them to the
 * overlay bars, and a drag on an overlay bar flows back as a value. A resize of the area or a
 * layout request from the content calls updateGeometry, which makes the parent layout ask for the
 * hints again.
 */
#include "AutoExpandScrollArea.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>

AutoExpandScrollArea::AutoExpandScrollArea(QWidget *parent) : QScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_vbar = new QScrollBar(Qt::Vertical, this);
    m_vbar->setObjectName(QStringLiteral("overlayVerticalBar"));
    m_vbar->setRange(0, 0);
    m_vbar->hide();
    m_hbar = new QScrollBar(Qt::Horizontal, this);
    m_hbar->setObjectName(QStringLiteral("overlayHorizontalBar"));
    m_hbar->setRange(0, 0);
    m_hbar->hide();

    QScrollBar *baseV = verticalScrollBar();
    QScrollBar *baseH = horizontalScrollBar();
    // The value is tied both ways without looping, as setValue emits valueChanged only when the
    // value really changes.
    connect(baseV, &QScrollBar::valueChanged, m_vbar, &QScrollBar::setValue);
    connect(baseH, &QScrollBar::valueChanged, m_hbar, &QScrollBar::setValue);
    connect(m_vbar, &QScrollBar::valueChanged, baseV, &QScrollBar::setValue);
    connect(m_hbar, &QScrollBar::valueChanged, baseH, &QScrollBar::setValue);
    // The range alone decides visibility: a maximum of 0 means the content fits, so the bar hides.
    connect(m_vbar, &QScrollBar::rangeChanged, this, [this](int, int max) { m_vbar->setVisible(max > 0); });
    connect(m_hbar, &QScrollBar::rangeChanged, this, [this](int, int max) { m_hbar->setVisible(max > 0); });
    connect(baseV, &QScrollBar::rangeChanged, m_vbar, &QScrollBar::setRange);
    connect(baseH, &QScrollBar::rangeChanged, m_hbar, &QScrollBar::setRange);
}

void AutoExpandScrollArea::resizeEvent(QResizeEvent *event)
{
    const int w = width();
    const int h = height();
    // QRect takes both corners as inclusive: at w = 200 the bar covers x 192 to 199, which is 8
    // px.
    m_vbar->setGeometry(QRect(QPoint(w - kBarThickness, 0), QPoint(w - 1, h - 1)));
    m_hbar->setGeometry(QRect(QPoint(0, h - kBarThickness), QPoint(w - 1, h - 1)));
    QScrollArea::resizeEvent(event);
    updateGeometry();
}

QSize AutoExpandScrollArea::sizeHint() const
{
    const QWidget *content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    QSize hint = content->sizeHint();
    if (content->hasHeightForWidth()) {
        const QRect r = content->rect();
        // The height is computed for the width the content has now, so the hint is out of date
        // after each resize until updateGeometry has it asked for again.
        hint.setHeight(content->heightForWidth(r.right() - r.left() + 1));
    }
    return hint;
}

QSize AutoExpandScrollArea::minimumSizeHint() const
{
    // The base asks room for its (hidden) bars' arrows, more than a row of
    // small content needs.
    const QSize base = QScrollArea::minimumSizeHint();
    if (!widget())
        return base;
    const QSize hint = sizeHint();
    // With a base minimum of 75 px, content 40 px high lowers it to 40, while content 300 px high
    // leaves it at 75 and scrolls.
    return QSize(qMin(base.width(), hint.width()), qMin(base.height(), hint.height()));
}

// Saying false keeps layouts on sizeHint, which already includes the wrapped height;
// heightForWidth still answers direct callers.
bool AutoExpandScrollArea::hasHeightForWidth() const { return false; }

int AutoExpandScrollArea::heightForWidth(int width) const
{
    if (const QWidget *content = widget())
        return content->heightForWidth(width);
    return QWidget::heightForWidth(width);
}

bool AutoExpandScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    // QScrollArea installs itself as event filter on its widget, which is how the content's layout
    // requests arrive here.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

void AutoExpandScrollArea::enterEvent(QEvent *event) { QWidget::enterEvent(event); }

void AutoExpandScrollArea::leaveEvent(QEvent *event) { QWidget::leaveEvent(event); }

void AutoExpandScrollArea::moveEvent(QMoveEvent *event) { QWidget::moveEvent(event); }
