#pragma once

#include <QList>
#include <QSortFilterProxyModel>
#include <QVector>

// A filter that keeps, from a flat source, the first row of each distinct
// value of one column among the rows a subclass admits, and that one column.
// Which rows pass is worked out for the whole source in one linear pass,
// kept until the source changes; every change of the source re-runs the
// filter over all rows, as a row's change can decide which of its equals is
// the first.
class DistinctValueFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit DistinctValueFilter(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *source) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;

    // The column whose values are listed.
    virtual int listColumn() const = 0;
    // Whether a source row takes part at all.
    virtual bool admits(int sourceRow) const { Q_UNUSED(sourceRow); return true; }
    // Whether the listed values or admits() read this column; changes to
    // other columns (an upload state, say) leave the list as it is.
    virtual bool readsColumn(int column) const { return column == listColumn(); }

    // Forgets the pass and re-runs the filter.
    void refilter();
    QString valueAt(int sourceRow, int column) const;

private:
    void markDirty() { m_dirty = true; }
    bool readsAnyColumn(const QModelIndex &topLeft, const QModelIndex &bottomRight) const;
    void computeFirsts() const;

    mutable QVector<bool> m_first;
    mutable bool m_dirty = true;
    QList<QMetaObject::Connection> m_connections;
};
