#pragma once

#include "PellmorExport.h"

#include <QAbstractProxyModel>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QPair>
#include <QPersistentModelIndex>
#include <QSharedPointer>
#include <QVariant>
#include <QVector>

namespace pm::groupmodel {

// The values of a row's group columns, normalised so that equal values of
// different types (int and qlonglong, a QByteArray and a QString) form one
// key, while values that only convert into each other (5 and "5") do not.
// Keys have a strict total order, so they can index a QMap safely.
struct PELLMOR_EXPORT GroupKey
{
    QList<QVariant> values;

    static QVariant normalised(const QVariant &value);
    // Negative, zero or positive as a orders before, equal to or after b.
    static int compareValues(const QVariant &a, const QVariant &b);
    static int compare(const GroupKey &a, const GroupKey &b);
};

inline bool operator<(const GroupKey &a, const GroupKey &b) { return GroupKey::compare(a, b) < 0; }
inline bool operator==(const GroupKey &a, const GroupKey &b) { return GroupKey::compare(a, b) == 0; }
inline bool operator!=(const GroupKey &a, const GroupKey &b) { return !(a == b); }

// One proxy row: the source rows sharing a key.
struct Group
{
    int row = 0;
    GroupKey key;
    QPersistentModelIndex representative;
    QVector<QPersistentModelIndex> members;
};
using GroupPtr = QSharedPointer<Group>;

// A flat proxy with one row per group of top-level source rows whose group
// columns hold equal values. A row shows the data columns of its group's
// representative (the member with the lowest source row); rows are ordered by
// their representatives. Inserts, removals, moves and data changes of the
// source are followed incrementally with the matching notifications, so views
// keep their selections and persistent indexes.
class PELLMOR_EXPORT GroupModel : public QAbstractProxyModel
{
public:
    explicit GroupModel(QObject *parent = nullptr);
    ~GroupModel() override;

    // Groups by the (source column, item role) pairs and shows the data
    // columns. Throws std::invalid_argument when a model is given with an
    // empty column list; the model is then unchanged.
    virtual void setSource(QAbstractItemModel *model, const QVector<QPair<int, int>> &groupColumns,
                           const QVector<int> &dataColumns);
    // The same with the display role of each group column.
    virtual void setSource(QAbstractItemModel *model, const QVector<int> &groupColumns,
                           const QVector<int> &dataColumns);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void setSourceModel(QAbstractItemModel *sourceModel) override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

private:
    void clear();
    void onSourceDestroyed();
    void rebuild();
    void beginSourceReset();
    void endSourceReset();
    GroupKey keyOfRow(int row) const;
    bool updateRepresentative(const GroupPtr &group, bool notify);
    void emitRowChanged(const GroupPtr &group, int firstColumn, int lastColumn, const QVector<int> &roles);
    void removeGroupRow(const GroupPtr &group);
    void insertGroups(QVector<GroupPtr> fresh);
    void repositionGroups(QVector<GroupPtr> moved);
    void renumber(int from, int to);

    void onRowsInserted(const QModelIndex &parent, int first, int last);
    void onRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void onRowsAboutToBeMoved(const QModelIndex &sourceParent, int start, int end,
                              const QModelIndex &destinationParent, int row);
    void onRowsMoved(const QModelIndex &sourceParent, int start, int end,
                     const QModelIndex &destinationParent, int row);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);

    QVector<QPair<int, int>> m_groupColumns;
    QVector<int> m_dataColumns;
    QMap<int, int> m_columnMap;
    QPersistentModelIndex m_root;
    QVector<GroupPtr> m_groups;
    QVector<GroupPtr> m_rowGroups;
    QMap<GroupKey, GroupPtr> m_keyIndex;
    QVector<QMetaObject::Connection> m_sourceConnections;
    QMetaObject::Connection m_destroyedConnection;
    bool m_sourceResetting = false;
};

} // namespace pm::groupmodel
