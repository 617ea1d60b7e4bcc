#include "ViewportCellWidgets.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QScrollBar>
#include <QTableView>

#include <utility>

ViewportCellWidgets::ViewportCellWidgets(QTableView *view, int column, Make make, Update update, QObject *parent)
    : QObject(parent), m_view(view), m_viewport(view->viewport()), m_model(view->model()), m_column(column),
      m_make(std::move(make)), m_update(std::move(update))
{
    // Connected after the view's own connections, so the view has taken the
    // change in (released the widgets of removed rows, moved its header)
    // before the rows in view are looked at.
    if (QAbstractItemModel *model = m_model) {
        const auto again = [this] { refresh(); };
        connect(model, &QAbstractItemModel::rowsInserted, this, again);
        connect(model, &QAbstractItemModel::rowsRemoved, this, again);
        connect(model, &QAbstractItemModel::rowsMoved, this, again);
        connect(model, &QAbstractItemModel::layoutChanged, this, again);
        connect(model, &QAbstractItemModel::modelReset, this, again);
    }
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { refresh(); });
    m_viewport->installEventFilter(this);
    // The view tells of its end before it deletes its viewport and the
    // widgets in it; from then on nothing here touches it.
    connect(view, &QObject::destroyed, this, &ViewportCellWidgets::forgetView);
    refresh();
}

void ViewportCellWidgets::forgetView()
{
    if (m_viewport)
        m_viewport->removeEventFilter(this);
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_view = nullptr;
    m_cells.clear();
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
    if (!m_view)
        return;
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
    if (!m_view)
        return;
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
    // The viewport still sends events (a hide) while the view is being
    // destroyed, when the view is no longer one to ask anything.
    if (watched == m_viewport.data() && event->type() == QEvent::Resize && m_view)
        refresh();
    return QObject::eventFilter(watched, event);
}
