#include "ViewportCellWidgets.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QScrollBar>
#include <QTableView>

#include <utility>

ViewportCellWidgets::ViewportCellWidgets(QTableView *view, int column, Make make, Update update, QObject *parent)
    : QObject(parent), m_view(view), m_column(column), m_make(std::move(make)), m_update(std::move(update))
{
    // Connected after the view's own connections, so the view has taken the
    // change in (released the widgets of removed rows, moved its header)
    // before the rows in view are looked at.
    if (QAbstractItemModel *model = view->model()) {
        const auto again = [this] { refresh(); };
        connect(model, &QAbstractItemModel::rowsInserted, this, again);
        connect(model, &QAbstractItemModel::rowsRemoved, this, again);
        connect(model, &QAbstractItemModel::rowsMoved, this, again);
        connect(model, &QAbstractItemModel::layoutChanged, this, again);
        connect(model, &QAbstractItemModel::modelReset, this, again);
    }
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { refresh(); });
    view->viewport()->installEventFilter(this);
    refresh();
}

bool ViewportCellWidgets::ours(const Cell &cell) const
{
    // A reset or a removed row makes the view drop the widget itself.
    return cell.widget && cell.index.isValid() && m_view->indexWidget(cell.index) == cell.widget;
}

void ViewportCellWidgets::refresh()
{
    // A widget made or dropped may bring the view back here (a scroll, a
    // resize): that pass runs again once this one ends.
    if (m_refreshing) {
        m_again = true;
        return;
    }
    m_refreshing = true;
    do {
        m_again = false;
        placeWidgets();
    } while (m_again);
    m_refreshing = false;
}

void ViewportCellWidgets::placeWidgets()
{
    QAbstractItemModel *model = m_view->model();
    const QModelIndex root = m_view->rootIndex();
    const int rows = model ? model->rowCount(root) : 0;
    int first = 0;
    int last = -1;
    if (rows > 0 && m_column < model->columnCount(root)) {
        int top = m_view->rowAt(0);
        int bottom = m_view->rowAt(m_view->viewport()->height() - 1);
        if (top < 0) // scrolled past rows just removed: the view is about to move up
            top = rows - 1;
        if (bottom < 0) // the rows end above the bottom of the viewport
            bottom = rows - 1;
        first = qMax(0, top - m_margin);
        last = qMin(rows - 1, qMax(top, bottom) + m_margin);
    }

    QVector<Cell> kept;
    kept.reserve(last - first + 1);
    for (const Cell &cell : std::as_const(m_cells)) {
        if (!ours(cell))
            continue;
        const int row = cell.index.row();
        if (row < first || row > last) {
            m_view->setIndexWidget(cell.index, nullptr); // the view deletes it
            continue;
        }
        kept.push_back(cell);
    }
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model->index(row, m_column, root);
        if (m_view->indexWidget(index))
            continue;
        QWidget *widget = m_make(index);
        if (!widget)
            continue;
        m_view->setIndexWidget(index, widget);
        kept.push_back({QPersistentModelIndex(index), widget});
    }
    m_cells = std::move(kept);
}

void ViewportCellWidgets::updateRows(int first, int last)
{
    for (const Cell &cell : std::as_const(m_cells)) {
        if (!ours(cell))
            continue;
        const int row = cell.index.row();
        if (row >= first && row <= last)
            m_update(cell.widget, cell.index);
    }
}

int ViewportCellWidgets::widgetCount() const
{
    int n = 0;
    for (const Cell &cell : m_cells)
        n += ours(cell) ? 1 : 0;
    return n;
}

bool ViewportCellWidgets::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::Resize)
        refresh();
    return QObject::eventFilter(watched, event);
}
