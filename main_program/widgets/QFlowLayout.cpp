/*
 * Arranges items in wrapping rows. heightForWidth and setGeometry run the same doLayout, the first
 * only measuring, so the height reported for a width agrees with the later placement. The layout
 * owns its items from addItem until takeAt hands one to the caller, and deletes those left at the
 * end.
 */
#include "QFlowLayout.h"

#include <QApplication>
#include <QWidget>

QFlowLayout::QFlowLayout(QWidget *parent, int hSpacing, int vSpacing)
    : QLayout(parent)
    , m_hSpace(hSpacing)
    , m_vSpace(vSpacing)
{
}

QFlowLayout::~QFlowLayout()
{
    // The item wrappers are ours; the widgets stay with their parent widgets.
    qDeleteAll(m_items);
    m_items.clear();
}

void QFlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int QFlowLayout::count() const
{
    return m_items.size();
}

QLayoutItem *QFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *QFlowLayout::takeAt(int index)
{
    // Returning null past the end lets callers empty the layout by calling takeAt(0) until nothing
    // comes back.
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    // The rest moves up: lay out again, as the widget's other layouts do.
    invalidate();
    return item;
}

int QFlowLayout::horizontalSpacing() const
{
    return m_hSpace >= 0 ? m_hSpace : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int QFlowLayout::verticalSpacing() const
{
    return m_vSpace >= 0 ? m_vSpace : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

Qt::Orientations QFlowLayout::expandingDirections() const
{
    return {};
}

bool QFlowLayout::hasHeightForWidth() const
{
    return true;
}

int QFlowLayout::heightForWidth(int width) const
{
    // The rectangle's height can be 0 because doLayout wraps by width alone.
    return doLayout(QRect(0, 0, width, 0), true);
}

void QFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

QSize QFlowLayout::sizeHint() const
{
    // The preferred size is a single row: three 50 x 20 items with spacing 10 and no margins ask
    // for 170 x 20.
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : m_items) {
        const QSize hint = item->sizeHint();
        width += hint.width();
        height = qMax(height, hint.height());
    }
    if (m_items.size() >= 2)
        width += (m_items.size() - 1) * m_hSpace;
    const int margin = uniformMargin();
    return QSize(width + 2 * margin, height + 2 * margin);
}

QSize QFlowLayout::minimumSize() const
{
    // Rows can wrap down to one item each, so the largest single minimum is enough here.
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const int margin = uniformMargin();
    return size + QSize(2 * margin, 2 * margin);
}

int QFlowLayout::uniformMargin() const
{
    const QMargins m = contentsMargins();
    if (m.left() == m.top() && m.left() == m.right() && m.left() == m.bottom())
        return m.left();
    return -1;
}

int QFlowLayout::smartSpacing(QStyle::PixelMetric pm) const
{
    QObject *owner = parent();
    if (!owner)
        return -1;
    if (owner->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(owner);
        return widget->style()->pixelMetric(pm, nullptr, widget);
    }
    // A layout's parent is either a widget or another layout, which is what makes this cast valid.
    return static_cast<QLayout *>(owner)->spacing();
}

int QFlowLayout::doLayout(const QRect &rect, bool testOnly) const
{
    const QMargins m = contentsMargins();
    const QRect effective = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = effective.x();
    int y = effective.y();
    int lineHeight = 0;
    const int hSpace = horizontalSpacing();
    const int vSpace = verticalSpacing();

    for (QLayoutItem *item : m_items) {
        // A spacer has no widget of its own: the application's style stands in.
        const QWidget *widget = item->widget();
        QStyle *style = widget ? widget->style() : QApplication::style();
        int spaceX = hSpace;
        // -1 means that neither the constructor nor the parent settled a spacing, so the item's
        // style decides, as if between two push buttons.
        if (spaceX == -1)
            spaceX = style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
        int spaceY = vSpace;
        if (spaceY == -1)
            spaceY = style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Vertical);

        const QSize hint = item->sizeHint();
        if (!testOnly)
            item->setGeometry(QRect(QPoint(x, y), hint));
        lineHeight = qMax(lineHeight, hint.height());
        x += hint.width() + spaceX;
        // The wrap is decided after placing an item. In a width of 100 with 40 x 20 items and
        // spacing 10, the second item moves x to 100, past the right edge at 99, so the third
        // starts at y 30. The height test keeps a row of zero-height items from adding a gap.
        if (x >= effective.right() && lineHeight > 0) {
            x = effective.x();
            y += spaceY + lineHeight;
            lineHeight = 0;
        }
    }
    // y started below the top margin, so subtracting rect.y() leaves that margin in the height;
    // the three items above give 30 + 20 = 50.
    return y + lineHeight - rect.y() + m.bottom();
}
