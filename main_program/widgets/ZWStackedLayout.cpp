/*
 * Lays items over one another: setGeometry hands the same rectangle to each, and the size hints
 * take the largest width and the largest height found. The constructor either installs the layout
 * on a bare widget or moves an existing layout's items into m_items and nests itself there. The
 * layout owns the item objects until takeAt hands one out.
 */
#include "ZWStackedLayout.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QWidget>

ZWStackedLayout::ZWStackedLayout(QWidget *widget)
    : QLayout(widget && !widget->layout() ? widget : nullptr)
{
    // On a bare widget the base constructor has already installed this layout, so old equals this
    // and nothing is moved.
    QLayout *old = widget ? widget->layout() : nullptr;
    if (old && old != this) {
        QList<QLayoutItem *> taken;
        while (old->count() > 0) {
            QLayoutItem *item = old->takeAt(0);
            if (item)
                taken.append(item);
        }
        for (QLayoutItem *item : taken)
            addItem(item);
        if (auto *box = qobject_cast<QBoxLayout *>(old))
            box->addLayout(this);
        else if (auto *grid = qobject_cast<QGridLayout *>(old))
            grid->addLayout(this, 0, 0);
        else
            old->addItem(this);
    }
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

ZWStackedLayout::ZWStackedLayout() = default;

ZWStackedLayout::~ZWStackedLayout()
{
    // Widgets belong to their parent widgets; only the item objects go here.
    while (!m_items.isEmpty())
        delete m_items.takeFirst();
}

void ZWStackedLayout::addItem(QLayoutItem *item)
{
    if (!item)
        return;
    if (QLayout *child = item->layout(); child && !child->parent())
        addChildLayout(child);
    m_items.append(item);
    invalidate();
}

int ZWStackedLayout::count() const { return m_items.size(); }

QLayoutItem *ZWStackedLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *ZWStackedLayout::takeAt(int index)
{
    QLayoutItem *item = nullptr;
    if (index >= 0 && index < m_items.size()) {
        item = m_items.takeAt(index);
        // Frees the child layout for a new parent; the caller now owns the item. A bad index gives
        // null.
        if (QLayout *child = item->layout(); child && child->parent() == this)
            child->setParent(nullptr);
    }
    invalidate();
    return item;
}

void ZWStackedLayout::setGeometry(const QRect &rect)
{
    for (QLayoutItem *item : qAsConst(m_items))
        item->setGeometry(rect);
    QLayout::setGeometry(rect);
}

QSize ZWStackedLayout::sizeHint() const
{
    // Hints of 100x20 and 40x60 give 100x60; no items give 0x0.
    QSize size(0, 0);
    for (QLayoutItem *item : m_items)
        size = size.expandedTo(item->sizeHint());
    return size;
}

QSize ZWStackedLayout::minimumSize() const
{
    // Without items the result stays (-1, -1), an invalid size.
    QSize size(-1, -1);
    for (QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    return size;
}
