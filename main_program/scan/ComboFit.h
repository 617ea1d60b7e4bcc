#pragma once

#include <QComboBox>
#include <QFontMetrics>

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
