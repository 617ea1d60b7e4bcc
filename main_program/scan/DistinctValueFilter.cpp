/*
 * Lists each distinct value of one column once, keeping the first admitted row that holds it.
 * computeFirsts fills m_first in one pass, filterAcceptsRow only looks its answer up there, and
 * m_dirty tells when the pass must be redone. The source's signals are hooked on both sides of the
 * base class's own handlers: those before mark the pass stale, those after filter again.
 */
#include "DistinctValueFilter.h"

#include <QSet>

DistinctValueFilter::DistinctValueFilter(QObject *parent) : QSortFilterProxyModel(parent) {}

void DistinctValueFilter::setSourceModel(QAbstractItemModel *source)
{
    // The previous source's connections go first; otherwise the old model would still mark this
    // filter stale and make it run again.
    for (const QMetaObject::Connection &c : qAsConst(m_connections))
        disconnect(c);
    m_connections.clear();
    m_dirty = true;
    if (source) {
        // Connected before the base class's own handlers, so the pass is
        // stale before the base filters any changed row.
        auto dirty = [this] { markDirty(); };
        m_connections << connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, dirty)
                      << connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, dirty)
                      << connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this, dirty)
                      << connect(source, &QAbstractItemModel::modelAboutToBeReset, this, dirty)
                      << connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, dirty)
                      << connect(source, &QAbstractItemModel::dataChanged, this,
                                 [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                                     if (readsAnyColumn(topLeft, bottomRight))
                                         markDirty();
                                 });
    }
    QSortFilterProxyModel::setSourceModel(source);
    if (source) {
        // After the base class: the rows it did not look at again are
        // filtered anew.
        auto again = [this] { refilter(); };
        m_connections << connect(source, &QAbstractItemModel::rowsInserted, this, again)
                      << connect(source, &QAbstractItemModel::rowsRemoved, this, again)
                      << connect(source, &QAbstractItemModel::rowsMoved, this, again)
                      << connect(source, &QAbstractItemModel::dataChanged, this,
                                 [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                                     if (readsAnyColumn(topLeft, bottomRight))
                                         refilter();
                                 })
                      << connect(source, &QAbstractItemModel::layoutChanged, this, again);
    }
}

bool DistinctValueFilter::readsAnyColumn(const QModelIndex &topLeft, const QModelIndex &bottomRight) const
{
    // An invalid corner gives no column range, so the change is taken to touch the listed values.
    if (!topLeft.isValid() || !bottomRight.isValid())
        return true;
    for (int c = topLeft.column(); c <= bottomRight.column(); ++c) {
        if (readsColumn(c))
            return true;
    }
    return false;
}

void DistinctValueFilter::refilter()
{
    // The flag is set before invalidateFilter, which can call filterAcceptsRow straight away and
    // would otherwise get answers from the old pass.
    m_dirty = true;
    invalidateFilter();
}

QString DistinctValueFilter::valueAt(int sourceRow, int column) const
{
    QAbstractItemModel *source = sourceModel();
    return source->index(sourceRow, column).data(Qt::DisplayRole).toString();
}

void DistinctValueFilter::computeFirsts() const
{
    QAbstractItemModel *source = sourceModel();
    const int rows = source ? source->rowCount() : 0;
    m_first.fill(false, rows);
    const int column = listColumn();
    QSet<QString> seen;
    seen.reserve(64);
    // With the values A, B, A, C and all rows admitted, m_first becomes true, true, false, true. A
    // row that is not admitted leaves nothing in seen, so a later equal row can still be the
    // first.
    for (int r = 0; r < rows; ++r) {
        if (!admits(r))
            continue;
        const QString value = valueAt(r, column);
        if (seen.contains(value))
            continue;
        seen.insert(value);
        m_first[r] = true;
    }
    m_dirty = false;
}

bool DistinctValueFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (sourceParent.isValid() || !sourceModel())
        return false;
    // The size check catches a row count that changed without the flag being set. The pass runs on
    // demand from this const method, hence the mutable members.
    if (m_dirty || m_first.size() != sourceModel()->rowCount())
        computeFirsts();
    return sourceRow >= 0 && sourceRow < m_first.size() && m_first.at(sourceRow);
}

bool DistinctValueFilter::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const
{
    return sourceColumn == listColumn();
}
