#pragma once

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>

// Widens a combo box of the scan pages to its longest item, with room for
// its right padding and drop-down arrow, so its text is never elided (a new
// model or root leaves the box's own measure in place).
inline void fitComboToContents(QComboBox *box)
{
    box->ensurePolished();
    const QFontMetrics metrics(box->font());
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(box->itemText(i)));
    box->setMinimumWidth(widest + 56);
    box->updateGeometry();
}

// The read-only tables of the scan pages: no focus, no editing, no selection,
// alternating rows, no row header, rows 40 px high.
inline void setupReadOnlyTable(QTableView *table)
{
    table->setFocusPolicy(Qt::NoFocus);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(40);
    table->verticalHeader()->setMinimumSectionSize(40);
}
