#pragma once

// Driving the question-number picker of the attribute panels as a user does:
// the drop-down opened, items ticked by a press and release on their text or
// check box, the drop-down closed; numbers entered into the spin boxes.

#include "TihaoComboBox.h"

#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

#include <gtest/gtest.h>

namespace paneltest {

// The first item with the text, depth first.
inline QModelIndex findItem(const QAbstractItemModel *m, const QString &text, const QModelIndex &parent = {})
{
    for (int r = 0; m && r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        if (i.data().toString() == text)
            return i;
        const QModelIndex below = findItem(m, text, i);
        if (below.isValid())
            return below;
    }
    return {};
}

// A press and release on the item in the open drop-down: on its text or on
// its check box.
inline void clickItem(TihaoComboBox *picker, const QString &text, Qt::MouseButton button = Qt::LeftButton,
                      bool onCheckBox = false)
{
    MyTreeView *view = picker->treeView();
    ASSERT_TRUE(view->isVisible()) << "the drop-down is closed";
    const QModelIndex i = findItem(picker->model(), text);
    ASSERT_TRUE(i.isValid()) << text.toStdString();
    view->scrollTo(i);
    const QRect r = view->visualRect(i);
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.rect = r;
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = text;
    const QRect check = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
    // On the text: halfway between the check box and the cell's right end,
    // clear of the item's padding.
    const QPoint at = onCheckBox ? check.center() : QPoint((check.right() + r.right()) / 2, r.center().y());
    QTest::mousePress(view->viewport(), button, Qt::NoModifier, at);
    QTest::mouseRelease(view->viewport(), button, Qt::NoModifier, at);
}

// Opens the drop-down, ticks the items and closes it.
inline void pick(TihaoComboBox *picker, const QStringList &texts)
{
    picker->showPopup();
    for (const QString &t : texts)
        clickItem(picker, t);
    picker->hidePopup();
}

// Types a value into a spin box and enters it, as a user does.
inline void enter(QSpinBox *box, int value)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
    QTest::keyClick(box, Qt::Key_Return);
}

} // namespace paneltest
