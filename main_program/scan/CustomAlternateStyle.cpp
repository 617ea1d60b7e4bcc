/*
 * Shades table rows by school group: drawPrimitive copies the row's style option, sets or clears
 * its Alternate flag from the model's answer, and lets the base style paint. Another element,
 * widget or option type, or a model already deleted, goes through unchanged.
 */
#include "CustomAlternateStyle.h"

#include "UploadSchoolTotalModel.h"

#include <QStyleOptionViewItem>
#include <QTableView>

CustomAlternateStyle::CustomAlternateStyle(QStyle *base, UploadSchoolTotalModel *model)
    : QProxyStyle(base), m_model(model)
{
}

void CustomAlternateStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                         const QWidget *widget) const
{
    const auto *view = qobject_cast<const QTableView *>(widget);
    const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option);
    if (element != PE_PanelItemViewRow || !view || !item || !m_model) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    QStyleOptionViewItem copy(*item);
    // The row is looked up from the centre of the painted rectangle; where no row lies there, the
    // view's own flag stays.
    const QModelIndex index = view->indexAt(option->rect.center());
    if (index.isValid()) {
        if (m_model->isAlternate(index.row()))
            copy.features |= QStyleOptionViewItem::Alternate;
        else
            copy.features &= ~QStyleOptionViewItem::Alternate;
    }
    QProxyStyle::drawPrimitive(element, &copy, painter, widget);
}
