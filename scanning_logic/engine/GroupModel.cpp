/*
 * Keeps a flat, grouped view of a source model in step with it. setSource takes the columns,
 * connects the source's signals and lets rebuild fill the groups; from then on row and data
 * signals update them in place, while resets and layout changes rebuild everything. The same state
 * is held three ways that must agree: m_groups in proxy order, m_rowGroups with one entry per
 * source row, and m_keyIndex by key. The change handlers first fix memberships and
 * representatives, then put existing groups back in order, and insert new groups last, because
 * insertGroups relies on that order.
 */
#include "engine/GroupModel.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace pm::groupmodel {

namespace {

// The order of the enumerators is the order between kinds: compareValues sorts integers before
// real numbers, and both before text. Moving one changes the key order.
enum ValueKind { NoValue, IntegerValue, RealValue, TextValue, OtherValue };

ValueKind kindOf(const QVariant &v)
{
    switch (v.userType()) {
    case QMetaType::UnknownType:
        return NoValue;
    case QMetaType::LongLong:
        return IntegerValue;
    case QMetaType::Double:
        return RealValue;
    case QMetaType::QString:
        return TextValue;
    default:
        return OtherValue;
    }
}

// Groups made during one change of the source, not yet shown.
struct NewGroups
{
    // groups holds what insertGroups will show; byKey is needed because m_keyIndex does not know
    // these groups yet. Without it, two inserted rows with the same new key would make two groups.
    QVector<GroupPtr> groups;
    QMap<GroupKey, GroupPtr> byKey;

    // The new group of the key, made on first use, joined by the row.
    GroupPtr join(const GroupKey &key, const QPersistentModelIndex &row)
    {
        GroupPtr group = byKey.value(key);
        if (!group) {
            group = GroupPtr::create();
            group->key = key;
            group->representative = row;
            byKey.insert(key, group);
            groups.append(group);
        }
        group->members.append(row);
        return group;
    }
};

template <typename T>
int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

QVariant GroupKey::normalised(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QVariant();
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        // An unsigned value that fits in qlonglong becomes one, so 7 as qulonglong matches 7 as
        // int. From 9223372036854775808 upwards it no longer fits and is kept as a double.
        const qulonglong u = value.toULongLong();
        if (u <= qulonglong(std::numeric_limits<qlonglong>::max()))
            return QVariant(qlonglong(u));
        return QVariant(double(u));
    }
    case QMetaType::Float:
    case QMetaType::Double: {
        // The bound 9.2e18 lies just under the qlonglong maximum of about 9.223e18, so the cast
        // below cannot overflow. 2.5, infinity and not-a-number fail the test and stay doubles.
        const double d = value.toDouble();
        // Whole numbers compare as integers, so 3.0 and 3 form one key.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
            return QVariant(qlonglong(d));
        return QVariant(d);
    }
    case QMetaType::QString:
        return value;
    case QMetaType::QChar:
    case QMetaType::QByteArray:
        return QVariant(value.toString());
    default:
        return value;
    }
}

int GroupKey::compareValues(const QVariant &a, const QVariant &b)
{
    const ValueKind ka = kindOf(a);
    const ValueKind kb = kindOf(b);
    // Kinds are compared before values, so 2.5 orders after 3: one is a real number, the other an
    // integer. The order need not be numeric, since it serves the key lookup and not the row
    // order, but QMap needs it to be consistent.
    if (ka != kb)
        return ka < kb ? -1 : 1;
    switch (ka) {
    case NoValue:
        return 0;
    case IntegerValue:
        return threeWay(a.toLongLong(), b.toLongLong());
    case RealValue: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        // Not-a-number is one value, after every other.
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? 1 : -1);
        return threeWay(x, y);
    }
    case TextValue:
        return threeWay(a.toString().compare(b.toString(), Qt::CaseSensitive), 0);
    case OtherValue:
        if (a.userType() != b.userType())
            return threeWay(a.userType(), b.userType());
        return threeWay(a.toString().compare(b.toString(), Qt::CaseSensitive), 0);
    }
    return 0;
}

// Compares value by value and stops at the first difference: (1, 9) orders before (2, 3). Keys
// from one model have one value per group column, so the length decides only between keys of
// different column sets.
int GroupKey::compare(const GroupKey &a, const GroupKey &b)
{
    const int n = std::min(a.values.size(), b.values.size());
    for (int i = 0; i < n; ++i) {
        const int c = compareValues(a.values.at(i), b.values.at(i));
        if (c != 0)
            return c;
    }
    return threeWay(a.values.size(), b.values.size());
}

GroupModel::GroupModel(QObject *parent) : QAbstractProxyModel(parent) {}

GroupModel::~GroupModel()
{
    for (const auto &c : qAsConst(m_sourceConnections))
        disconnect(c);
    disconnect(m_destroyedConnection);
}

void GroupModel::setSource(QAbstractItemModel *model, const QVector<QPair<int, int>> &groupColumns,
                           const QVector<int> &dataColumns)
{
    if (model && (groupColumns.isEmpty() || dataColumns.isEmpty()))
        throw std::invalid_argument("设置源时，分组列和数据列不能为空");
    if (model == sourceModel() && groupColumns == m_groupColumns && dataColumns == m_dataColumns)
        return;

    beginResetModel();
    clear();
    if (model) {
        m_groupColumns = groupColumns;
        m_dataColumns = dataColumns;
        m_sourceConnections = {
            connect(model, &QAbstractItemModel::rowsInserted, this, &GroupModel::onRowsInserted),
            connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, &GroupModel::onRowsAboutToBeMoved),
            connect(model, &QAbstractItemModel::rowsMoved, this, &GroupModel::onRowsMoved),
            connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                    &GroupModel::onRowsAboutToBeRemoved),
            connect(model, &QAbstractItemModel::dataChanged, this, &GroupModel::onDataChanged),
            // A reset or a new layout of the source leaves nothing of the
            // groups' row bookkeeping valid: regroup from scratch.
            connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &GroupModel::beginSourceReset),
            connect(model, &QAbstractItemModel::modelReset, this, &GroupModel::endSourceReset),
            connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, &GroupModel::beginSourceReset),
            connect(model, &QAbstractItemModel::layoutChanged, this, &GroupModel::endSourceReset),
        };
    }
    // A mere change of columns skips this part: the base keeps its source, and the destroyed
    // connection, which clear leaves alone, stays in force.
    if (model != sourceModel()) {
        disconnect(m_destroyedConnection);
        // Called on the base by name. ExamPaperModel overrides setSourceModel to call setSource,
        // so a virtual call from here would run in a circle.
        QAbstractProxyModel::setSourceModel(model);
        // Connected after the base, so that the base has let go of the
        // source by the time the structures are emptied.
        if (model)
            m_destroyedConnection = connect(model, &QObject::destroyed, this, &GroupModel::onSourceDestroyed);
    }
    rebuild();
    endResetModel();
}

void GroupModel::setSource(QAbstractItemModel *model, const QVector<int> &groupColumns,
                           const QVector<int> &dataColumns)
{
    QVector<QPair<int, int>> pairs;
    pairs.reserve(groupColumns.size());
    for (int column : groupColumns)
        pairs.append(qMakePair(column, int(Qt::DisplayRole)));
    setSource(model, pairs, dataColumns);
}

void GroupModel::clear()
{
    for (const auto &c : qAsConst(m_sourceConnections))
        disconnect(c);
    m_sourceConnections.clear();
    m_groupColumns.clear();
    m_dataColumns.clear();
    m_columnMap.clear();
    m_groups.clear();
    m_rowGroups.clear();
    m_keyIndex.clear();
    // An invalid root stands for the top level of the source. The handlers compare parents with it
    // and so ignore changes deeper in a tree.
    m_root = QPersistentModelIndex();
}

void GroupModel::onSourceDestroyed()
{
    // Views must not keep rows of a model that is gone.
    if (!m_sourceResetting)
        beginResetModel();
    m_sourceResetting = false;
    clear();
    endResetModel();
}

void GroupModel::beginSourceReset()
{
    // Reset and layout signals share this pair of handlers. If one kind is nested in the other,
    // the second opening is ignored, so beginResetModel and endResetModel stay paired.
    if (m_sourceResetting)
        return;
    m_sourceResetting = true;
    beginResetModel();
}

void GroupModel::endSourceReset()
{
    if (!m_sourceResetting)
        return;
    rebuild();
    m_sourceResetting = false;
    endResetModel();
}

// Emits no signals and so must run inside a reset. Rows are read from top to bottom, so the first
// row of a key is its representative and groups are created already in order. Keys A, B, A, C give
// groups A (rows 0 and 2), B (row 1) and C (row 3), while m_rowGroups holds A, B, A, C.
void GroupModel::rebuild()
{
    m_columnMap.clear();
    for (int i = 0; i < m_dataColumns.size(); ++i)
        m_columnMap.insert(m_dataColumns.at(i), i);
    m_keyIndex.clear();
    m_groups.clear();
    m_rowGroups.clear();
    QAbstractItemModel *source = sourceModel();
    if (!source || m_groupColumns.isEmpty())
        return;
    const int rows = source->rowCount(m_root);
    m_rowGroups.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        const GroupKey key = keyOfRow(r);
        const QPersistentModelIndex idx(source->index(r, 0, m_root));
        GroupPtr group = m_keyIndex.value(key);
        if (group) {
            group->members.append(idx);
        } else {
            group = GroupPtr::create();
            group->row = m_groups.size();
            group->key = key;
            group->representative = idx;
            group->members.append(idx);
            m_keyIndex.insert(key, group);
            m_groups.append(group);
        }
        m_rowGroups.append(group);
    }
}

// Each group column is read under its own role. The live source is read, so in onDataChanged this
// gives the new key while the stored group still has the old one.
GroupKey GroupModel::keyOfRow(int row) const
{
    GroupKey key;
    const QAbstractItemModel *source = sourceModel();
    for (const auto &column : m_groupColumns)
        key.values.append(GroupKey::normalised(source->index(row, column.first, m_root).data(column.second)));
    return key;
}

// Picks the member with the lowest current row and returns whether that is a different member. It
// does not move the group; callers see to that through repositionGroups. notify is false for
// groups that have no proxy row yet.
bool GroupModel::updateRepresentative(const GroupPtr &group, bool notify)
{
    if (group->members.isEmpty())
        return false;
    const QPersistentModelIndex *best = &group->members.first();
    for (const auto &member : qAsConst(group->members)) {
        if (member.row() < best->row())
            best = &member;
    }
    if (*best == group->representative)
        return false;
    group->representative = *best;
    if (notify)
        emitRowChanged(group, 0, m_dataColumns.size() - 1, {});
    return true;
}

void GroupModel::emitRowChanged(const GroupPtr &group, int firstColumn, int lastColumn, const QVector<int> &roles)
{
    emit dataChanged(createIndex(group->row, firstColumn), createIndex(group->row, lastColumn), roles);
}

void GroupModel::renumber(int from, int to)
{
    for (int i = std::max(from, 0); i <= to && i < m_groups.size(); ++i)
        m_groups[i]->row = i;
}

// The caller must hold a pointer of its own: a reference into m_groups or m_keyIndex would no
// longer be valid once the entry is removed.
void GroupModel::removeGroupRow(const GroupPtr &group)
{
    const int row = group->row;
    beginRemoveRows(QModelIndex(), row, row);
    m_groups.removeAt(row);
    renumber(row, m_groups.size() - 1);
    m_keyIndex.remove(group->key);
    endRemoveRows();
}

// Adds groups in runs, with one insert notification for each stretch that lands between two
// existing groups. With representatives at rows 0 and 5 and new ones at 2, 3 and 7, the run 2, 3
// goes in at position 1 and 7 goes in at position 4.
void GroupModel::insertGroups(QVector<GroupPtr> fresh)
{
    std::stable_sort(fresh.begin(), fresh.end(), [](const GroupPtr &a, const GroupPtr &b) {
        return a->representative.row() < b->representative.row();
    });
    int pos = 0;
    int i = 0;
    while (i < fresh.size()) {
        const int rep = fresh.at(i)->representative.row();
        while (pos < m_groups.size() && m_groups.at(pos)->representative.row() < rep)
            ++pos;
        int run = 0;
        while (i + run < fresh.size()
               && (pos == m_groups.size()
                   || fresh.at(i + run)->representative.row() < m_groups.at(pos)->representative.row()))
            ++run;
        beginInsertRows(QModelIndex(), pos, pos + run - 1);
        for (int k = 0; k < run; ++k) {
            const GroupPtr &group = fresh.at(i + k);
            m_groups.insert(pos + k, group);
            m_keyIndex.insert(group->key, group);
        }
        renumber(pos, m_groups.size() - 1);
        endInsertRows();
        pos += run;
        i += run;
    }
}

// Moves each listed group to the place its representative demands, one move notification at a
// time, so persistent indexes follow. With representatives 6, 2, 4 and the first group listed,
// both others are lower, target is 2, and the order becomes 2, 4, 6.
void GroupModel::repositionGroups(QVector<GroupPtr> moved)
{
    std::stable_sort(moved.begin(), moved.end(), [](const GroupPtr &a, const GroupPtr &b) {
        return a->representative.row() < b->representative.row();
    });
    // Groups still waiting here may stand anywhere; every other group is in
    // order, so each group is placed among those.
    QSet<const Group *> pending;
    for (const auto &group : qAsConst(moved))
        pending.insert(group.data());
    for (const auto &group : qAsConst(moved)) {
        pending.remove(group.data());
        const int rep = group->representative.row();
        const int cur = group->row;
        // Just after the last placed group with a lower representative,
        // counted in the vector without this group.
        int target = 0;
        int position = 0;
        for (const auto &other : qAsConst(m_groups)) {
            if (other == group)
                continue;
            ++position;
            if (!pending.contains(other.data()) && other->representative.row() < rep)
                target = position;
        }
        if (target == cur)
            continue;
        // beginMoveRows wants the row before which the group lands, counted while the group is
        // still in place. Moving down from 0 to 2 therefore needs 3; moving up needs no
        // correction. A target equal to cur was skipped above, since Qt rejects such a move.
        const int destination = target > cur ? target + 1 : target;
        beginMoveRows(QModelIndex(), cur, cur, QModelIndex(), destination);
        m_groups.removeAt(cur);
        m_groups.insert(target, group);
        renumber(std::min(cur, target), std::max(cur, target));
        endMoveRows();
    }
}

void GroupModel::onRowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent != m_root)
        return;
    QAbstractItemModel *source = sourceModel();
    QVector<GroupPtr> grown;
    NewGroups fresh;
    for (int r = first; r <= last; ++r) {
        const GroupKey key = keyOfRow(r);
        const QPersistentModelIndex idx(source->index(r, 0, m_root));
        GroupPtr group = m_keyIndex.value(key);
        if (group) {
            group->members.append(idx);
            if (!grown.contains(group))
                grown.append(group);
        } else {
            group = fresh.join(key, idx);
        }
        m_rowGroups.insert(r, group);
    }
    QVector<GroupPtr> changed;
    for (const auto &group : qAsConst(grown)) {
        if (updateRepresentative(group, true))
            changed.append(group);
    }
    repositionGroups(changed);
    for (const auto &group : qAsConst(fresh.groups))
        updateRepresentative(group, false);
    insertGroups(fresh.groups);
}

// Handled before the removal, because the persistent indexes of the leaving rows still match the
// members then; afterwards they would be invalid. The later shift of the remaining rows keeps
// their relative order, so the groups stay sorted.
void GroupModel::onRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent != m_root)
        return;
    QAbstractItemModel *source = sourceModel();
    QMap<GroupKey, QVector<QPersistentModelIndex>> leaving;
    for (int r = first; r <= last && r < m_rowGroups.size(); ++r)
        leaving[m_rowGroups.at(r)->key].append(QPersistentModelIndex(source->index(r, 0, m_root)));
    QVector<GroupPtr> changed;
    for (auto it = leaving.cbegin(); it != leaving.cend(); ++it) {
        const GroupPtr group = m_keyIndex.value(it.key());
        if (!group)
            continue;
        for (const auto &idx : it.value())
            group->members.removeOne(idx);
        if (group->members.isEmpty()) {
            removeGroupRow(group);
            changed.removeOne(group);
        } else if (updateRepresentative(group, true)) {
            changed.append(group);
        }
    }
    repositionGroups(changed);
    // Cut last, because the source still holds these rows while views react to the notifications
    // above, and mapFromSource looks them up here.
    const int end = std::min(last, m_rowGroups.size() - 1);
    if (end >= first)
        m_rowGroups.remove(first, end - first + 1);
}

// Rows that leave the top level for another parent count as removed, which has to happen before
// the move, while their indexes still have the old parent. Moves within the top level wait for
// onRowsMoved.
void GroupModel::onRowsAboutToBeMoved(const QModelIndex &sourceParent, int start, int end,
                                      const QModelIndex &destinationParent, int /*row*/)
{
    if (sourceParent == m_root && destinationParent != m_root)
        onRowsAboutToBeRemoved(sourceParent, start, end);
}

void GroupModel::onRowsMoved(const QModelIndex &sourceParent, int start, int end,
                             const QModelIndex &destinationParent, int row)
{
    const bool fromRoot = sourceParent == m_root;
    const bool toRoot = destinationParent == m_root;
    if (toRoot && !fromRoot) {
        onRowsInserted(destinationParent, row, row + end - start);
        return;
    }
    if (!toRoot || !fromRoot)
        return;
    const int count = end - start + 1;
    if (start < 0 || end >= m_rowGroups.size() || count <= 0)
        return;
    // Rearrange the row groups as the source rows were moved.
    const QVector<GroupPtr> block = m_rowGroups.mid(start, count);
    m_rowGroups.remove(start, count);
    // row is counted before the move. Rows 1 and 2 moved to row 5 leave a gap of two above it, so
    // the block goes in at 3; a move upwards needs no correction.
    const int insertAt = row > start ? row - count : row;
    for (int k = 0; k < count; ++k)
        m_rowGroups.insert(insertAt + k, block.at(k));

    // Only rows between the old and the new place changed their numbers: in that example lo is 1
    // and hi is 4.
    const int lo = std::min(start, insertAt);
    const int hi = std::min(std::max(end, insertAt + count - 1), m_rowGroups.size() - 1);
    QVector<GroupPtr> touched;
    for (int r = lo; r <= hi; ++r) {
        const GroupPtr &group = m_rowGroups.at(r);
        if (!touched.contains(group))
            touched.append(group);
    }
    for (const auto &group : qAsConst(touched))
        updateRepresentative(group, true);
    // The touched groups are all passed, not just those with a new representative: the same member
    // may now have another row number and so another place.
    repositionGroups(touched);
}

void GroupModel::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid() || topLeft.parent() != m_root)
        return;
    const int left = topLeft.column();
    const int right = bottomRight.column();
    bool keyTouched = false;
    for (const auto &column : qAsConst(m_groupColumns)) {
        if (column.first >= left && column.first <= right && (roles.isEmpty() || roles.contains(column.second))) {
            keyTouched = true;
            break;
        }
    }
    // Turns the changed source columns into a span of proxy columns. With data columns 1, 2, 5, 6
    // and a change of source columns 3 to 5, lowerBound stops at 5 and both ends become 2. Minimum
    // and maximum are needed since the data columns may be given in any order.
    int firstData = -1;
    int lastData = -1;
    for (auto it = m_columnMap.lowerBound(left); it != m_columnMap.cend() && it.key() <= right; ++it) {
        firstData = firstData < 0 ? it.value() : std::min(firstData, it.value());
        lastData = std::max(lastData, it.value());
    }
    const bool dataTouched = firstData >= 0;
    const int top = topLeft.row();
    const int bottom = std::min(bottomRight.row(), m_rowGroups.size() - 1);

    if (!keyTouched) {
        if (!dataTouched)
            return;
        for (int r = top; r <= bottom; ++r) {
            const GroupPtr &group = m_rowGroups.at(r);
            if (group->representative.row() == r)
                emitRowChanged(group, firstData, lastData, roles);
        }
        return;
    }

    QAbstractItemModel *source = sourceModel();
    QVector<GroupKey> touchedKeys;
    auto touch = [&touchedKeys](const GroupKey &key) {
        if (!touchedKeys.contains(key))
            touchedKeys.append(key);
    };
    NewGroups fresh;
    for (int r = top; r <= bottom; ++r) {
        const GroupPtr old = m_rowGroups.at(r);
        touch(old->key);
        const GroupKey key = keyOfRow(r);
        if (key == old->key)
            continue;
        const QPersistentModelIndex idx(source->index(r, 0, m_root));
        // An emptied group is not removed yet: a later row of the same range may still join it by
        // its key, which saves a removal and an insertion.
        old->members.removeOne(idx);
        GroupPtr group = m_keyIndex.value(key);
        if (group) {
            touch(key);
            group->members.append(idx);
        } else {
            group = fresh.join(key, idx);
        }
        m_rowGroups[r] = group;
    }
    QVector<GroupPtr> changed;
    for (const auto &key : qAsConst(touchedKeys)) {
        const GroupPtr group = m_keyIndex.value(key);
        if (!group)
            continue;
        if (group->members.isEmpty()) {
            removeGroupRow(group);
        } else if (updateRepresentative(group, true)) {
            changed.append(group);
        } else if (dataTouched) {
            emitRowChanged(group, firstData, lastData, roles);
        }
    }
    repositionGroups(changed);
    for (const auto &group : qAsConst(fresh.groups))
        updateRepresentative(group, false);
    insertGroups(fresh.groups);
}

QModelIndex GroupModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        if (row >= 0 && row < m_groups.size() && column >= 0 && column < m_dataColumns.size())
            return createIndex(row, column);
        return QModelIndex();
    }
    const QModelIndex sourceParent = mapToSource(parent);
    if (sourceParent.isValid() && sourceModel()->hasIndex(row, column, sourceParent))
        return createIndex(row, column);
    return QModelIndex();
}

QModelIndex GroupModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int GroupModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_groups.size();
    const QModelIndex sourceParent = mapToSource(parent);
    return sourceParent.isValid() ? sourceModel()->rowCount(sourceParent) : 0;
}

int GroupModel::columnCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_dataColumns.size();
    const QModelIndex sourceParent = mapToSource(parent);
    return sourceParent.isValid() ? sourceModel()->columnCount(sourceParent) : 0;
}

bool GroupModel::hasChildren(const QModelIndex &parent) const
{
    // Flat: the root has the groups, items have nothing below them.
    return !parent.isValid() && rowCount() > 0;
}

QVariant GroupModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= m_dataColumns.size() || !sourceModel())
            return QVariant();
        return sourceModel()->headerData(m_dataColumns.at(section), orientation, role);
    }
    return QAbstractProxyModel::headerData(section, orientation, role);
}

void GroupModel::setSourceModel(QAbstractItemModel *sourceModel)
{
    QAbstractProxyModel::setSourceModel(sourceModel);
}

// The columns of a proxy row all lead to the representative, so reading data through the base
// gives the values of the group's lowest row.
QModelIndex GroupModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.row() < 0 || proxyIndex.row() >= m_groups.size()
        || proxyIndex.column() < 0 || proxyIndex.column() >= m_dataColumns.size() || !sourceModel())
        return QModelIndex();
    const GroupPtr &group = m_groups.at(proxyIndex.row());
    return sourceModel()->index(group->representative.row(), m_dataColumns.at(proxyIndex.column()), m_root);
}

// The inverse of mapToSource exists only for representatives and data columns. For a group on rows
// 2 and 7, row 2 maps to the group and row 7 gives an invalid index.
QModelIndex GroupModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.parent() != m_root)
        return QModelIndex();
    const int r = sourceIndex.row();
    if (r < 0 || r >= m_rowGroups.size())
        return QModelIndex();
    const GroupPtr &group = m_rowGroups.at(r);
    if (group->representative.row() != r)
        return QModelIndex();
    const auto column = m_columnMap.constFind(sourceIndex.column());
    if (column == m_columnMap.cend())
        return QModelIndex();
    return createIndex(group->row, column.value());
}

} // namespace pm::groupmodel
