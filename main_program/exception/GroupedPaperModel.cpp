/*
 * Mirrors a paper table as a flat, filtered list whose rows keep their identity while the source
 * changes. Source signals only mark rows as changed and queue one refresh(); that reads the marked
 * rows again, builds the wanted rows and groups, and hands both to applyRows(), which turns the
 * difference into inserts, updates and removals. m_rows and m_groups run in parallel, one entry
 * per visible row, and must change together. m_sourceRows and m_changed run parallel to the source
 * rows instead. Column 5 is worked out in data() from the status in column 9, while the other
 * columns return the copied values.
 */
#include "GroupedPaperModel.h"

#include "ExceptionFlags.h"

#include <QAction>
#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace {

// The sum of the six flags handled below: 0x80000 + 0x20000 + 0x10000 + 0x8000 + 0x2000 + 0x1000.
// The absent bit 0x40000 is not among them, so a paper that is merely absent counts as normal. A
// new exception flag has to be added to both masks and to the switches.
constexpr int kExceptionBits = 0xbb000;
constexpr int kNormalExcluded = 0x1bb000;   // exception bits and committed
constexpr int kAbsentBit = 0x40000;

QIcon kindIcon(int top, int status)
{
    // Icons are built once per name and then shared, since views ask for the decoration on each
    // repaint.
    static QHash<QString, QIcon> cache;
    QString name;
    switch (top) {
    case 0x1000: name = QStringLiteral("shijuanchongfu"); break;
    case 0x8000: name = QStringLiteral("shijuanqueye"); break;
    case 0x10000: name = QStringLiteral("shunxuyichang"); break;
    case 0x20000: name = QStringLiteral("shibieshibai"); break;
    case 0x80000: name = QStringLiteral("kemiyichang"); break;
    case 0x2000: name = QStringLiteral("weizhaodao"); break;
    default:
        name = (status & kAbsentBit) ? QStringLiteral("quekao") : QStringLiteral("zhengchang");
        break;
    }
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.insert(name, GroupedPaperModel::makeKindIcon(
                                    QStringLiteral(":/Korvane/Resources/imgs/%1.png").arg(name)));
    return *it;
}

QString kindToolTip(int top, int status)
{
    switch (top) {
    case 0x1000: return QStringLiteral("试卷重复");
    case 0x2000: return QStringLiteral("考生未找到");
    case 0x8000: return QStringLiteral("题卡缺页");
    case 0x10000: return QStringLiteral("题卡顺序异常");
    case 0x20000: return QStringLiteral("识别失败");
    case 0x80000: return QStringLiteral("考试科目异常");
    default: return (status & kAbsentBit) ? QStringLiteral("缺考") : QStringLiteral("正常试卷");
    }
}

} // namespace

QVariant GroupedPaperModel::RowTable::value(int column, int role) const
{
    // Cells lie column by column, 15 roles each: column 5, role 1 is at 5 * 15 + 1 = 76. Roles
    // from 15 up, such as Qt::UserRole, and columns the source does not have are looked up in
    // extra.
    if (role >= 0 && role < kCopiedRoles && column >= 0 && column < columns) {
        const QVariant &v = cells.at(column * kCopiedRoles + role);
        if (v.isValid() || extra.isEmpty())
            return v;
    }
    return extra.value(qMakePair(column, role));
}

GroupedPaperModel::GroupedPaperModel(QObject *parent)
    : QAbstractItemModel(parent)
{
    m_refreshTrigger = new QAction(this);
    // The queued connection is what delays the work: scheduleRefresh() emits triggered, and the
    // slot runs once control is back in the event loop. A burst of source signals thus costs one
    // refresh.
    connect(m_refreshTrigger, &QAction::triggered, this, [this] {
        refresh();
        m_refreshPending = false;
    }, Qt::QueuedConnection);
}

GroupedPaperModel::~GroupedPaperModel()
{
    // QObject would cut these connections too, but only after the members that the slots use are
    // gone.
    disconnectSource();
}

QModelIndex GroupedPaperModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= m_rows.size() || column >= kColumns)
        return QModelIndex();
    return createIndex(row, column, quintptr(0));
}

QModelIndex GroupedPaperModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int GroupedPaperModel::rowCount(const QModelIndex &parent) const
{
    // Flat: rows hang under the root only, so views never walk into a row.
    return parent.isValid() ? 0 : m_rows.size();
}

int GroupedPaperModel::columnCount(const QModelIndex &) const
{
    return kColumns;
}

QVariant GroupedPaperModel::data(const QModelIndex &index, int role) const
{
    if (index.model() != this || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    const RowTable &table = m_rows.at(index.row());
    if (index.column() != 5)
        return table.value(index.column(), role);

    // Icon, tooltip and text all derive from the status in column 9 of the same row, so a changed
    // status changes this column even when the copied name stays the same.
    const int status = data(this->index(index.row(), 9), Qt::DisplayRole).toInt();
    const int top = topExceptionFlag(status);
    switch (role) {
    case Qt::DecorationRole:
        return kindIcon(top, status);
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ToolTipRole:
        return kindToolTip(top, status);
    case Qt::DisplayRole: {
        if (top == 0x20000)
            return QStringLiteral("识别失败");
        // The raw bit: a paper of another subject whose student was not found
        // reads "not found" as well.
        if (status & 0x2000)
            return QStringLiteral("考生未找到");
        // A failed recognition and a missing student hide the name. With other flags the name is
        // shown if there is one, and the exception is then told by icon and tooltip alone.
        const QVariant cached = table.value(5, Qt::DisplayRole);
        if (!cached.toString().isEmpty())
            return cached;
        switch (top) {
        case 0x80000: return QStringLiteral("考试科目异常");
        case 0x10000: return QStringLiteral("题卡顺序异常");
        case 0x8000: return QStringLiteral("题卡缺页");
        case 0x1000: return QStringLiteral("试卷重复");
        default: return cached;
        }
    }
    default:
        return table.value(5, role);
    }
}

bool GroupedPaperModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (index.model() != this || index.row() < 0 || index.row() >= m_rows.size())
        return false;
    RowTable &table = m_rows[index.row()];
    // The value goes into this model's copy and not to the source. The next refresh() compares the
    // row with what was read from the source, finds it different and puts the source's values
    // back.
    if (role >= 0 && role < kCopiedRoles && index.column() < table.columns)
        table.cells[index.column() * kCopiedRoles + role] = value;
    else
        table.extra.insert(qMakePair(index.column(), role), value);
    return true;
}

void GroupedPaperModel::disconnectSource()
{
    for (const QMetaObject::Connection &c : qAsConst(m_sourceConnections))
        disconnect(c);
    m_sourceConnections.clear();
}

void GroupedPaperModel::setSourceModel(QAbstractItemModel *source)
{
    if (source == m_source)
        return;
    beginResetModel();
    if (m_source) {
        // The old rows go before the new source is read, so no row of one source is matched with a
        // paper of another. Serials go on counting when one source replaces another.
        disconnectSource();
        m_rows.clear();
        m_groups.clear();
    }
    m_source = source;
    markAllChanged();
    if (m_source) {
        auto schedule = [this] {
            markAllChanged();
            scheduleRefresh();
        };
        m_sourceConnections
            << connect(m_source, &QAbstractItemModel::dataChanged, this,
                       [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                           markChanged(topLeft, bottomRight);
                           scheduleRefresh();
                       })
            << connect(m_source, &QAbstractItemModel::layoutChanged, this, schedule)
            << connect(m_source, &QAbstractItemModel::rowsInserted, this, schedule)
            << connect(m_source, &QAbstractItemModel::rowsRemoved, this, schedule)
            << connect(m_source, &QAbstractItemModel::rowsMoved, this, schedule)
            << connect(m_source, &QAbstractItemModel::columnsInserted, this, schedule)
            << connect(m_source, &QAbstractItemModel::columnsMoved, this, schedule)
            << connect(m_source, &QAbstractItemModel::columnsRemoved, this, schedule)
            << connect(m_source, &QAbstractItemModel::modelReset, this, schedule)
            << connect(m_source, &QObject::destroyed, this, [this](QObject *gone) {
                   // The source is already being destroyed at this point, so its address is
                   // compared and none of its model functions are called.
                   if (gone == m_source)
                       setSourceModel(nullptr);
               });
    }
    refresh();
    endResetModel();
}

void GroupedPaperModel::markChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    if (m_allChanged)
        return;
    // Row numbers fit m_changed only within the size of the last refresh. A range outside it, an
    // invalid index (row -1) or a change below a child row cannot be placed, so everything is read
    // again.
    if (topLeft.parent().isValid() || bottomRight.row() >= m_changed.size() || topLeft.row() < 0) {
        markAllChanged();
        return;
    }
    for (int r = topLeft.row(); r <= bottomRight.row(); ++r)
        m_changed[r] = true;
}

void GroupedPaperModel::markAllChanged()
{
    m_allChanged = true;
}

void GroupedPaperModel::setExceptionMode(bool on)
{
    m_exceptionMode = on;
    // Whether a row is kept was decided for the old mode, so the stored answers are void and all
    // rows must be read again.
    markAllChanged();
    refresh();
}

void GroupedPaperModel::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    emit m_refreshTrigger->triggered(false);
}

void GroupedPaperModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_groups.clear();
    m_nextSerial = 1;
    endResetModel();
    // Runs after the reset has ended, so the rows come back as ordinary inserts with serials from
    // 1. Source rows not marked as changed are taken from m_sourceRows without asking the source.
    refresh();
}

GroupedPaperModel::RowTable GroupedPaperModel::copyRow(int sourceRow, int columns) const
{
    RowTable table;
    table.columns = columns;
    table.cells.resize(columns * kCopiedRoles);
    for (int c = 0; c < columns; ++c) {
        const QModelIndex idx = m_source->index(sourceRow, c);
        QVariant *cell = table.cells.data() + c * kCopiedRoles;
        for (int role = 0; role < kCopiedRoles; ++role)
            cell[role] = idx.data(role);   // an invalid value stands for "not held"
    }
    return table;
}

void GroupedPaperModel::refresh()
{
    if (!m_source) {
        m_sourceRows.clear();
        m_changed.clear();
        m_allChanged = true;
        if (!m_rows.isEmpty()) {
            beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
            m_rows.clear();
            m_groups.clear();
            m_nextSerial = 1;
            endRemoveRows();
        } else {
            m_nextSerial = 1;
        }
        return;
    }

    // Only the rows the source reported changed are read again (all of them
    // after a structural change); the others keep what the last refresh read.
    const int sourceRows = m_source->rowCount();
    const int columns = m_source->columnCount();
    // The size checks also catch a source whose shape changed before its signal was handled; the
    // loop below indexes both vectors by source row.
    if (m_allChanged || m_sourceRows.size() != sourceRows || m_sourceColumns != columns) {
        m_sourceRows = QVector<SourceRow>(sourceRows);
        m_changed = QVector<bool>(sourceRows, true);
        m_sourceColumns = columns;
        m_allChanged = false;
    }
    QVector<RowTable> newRows;
    QVector<PaperGroup> newGroups;
    QHash<QString, int> byKey;
    for (int r = 0; r < sourceRows; ++r) {
        SourceRow &src = m_sourceRows[r];
        if (m_changed.at(r)) {
            m_changed[r] = false;
            src.status = m_source->index(r, 9).data(Qt::DisplayRole).toInt();
            src.id = m_source->index(r, 0).data(Qt::DisplayRole).toInt();
            src.key = m_source->index(r, 4).data(Qt::DisplayRole).toString();
            // Status 0x42000 (absent, not found) has an exception bit and is kept in exception
            // mode only. Status 0x40000 is kept in normal mode only, and 0x100000, committed
            // without an exception, in neither.
            src.kept = m_exceptionMode ? (src.status & kExceptionBits) != 0 : (src.status & kNormalExcluded) == 0;
            src.table = src.kept ? copyRow(r, columns) : RowTable();
        }
        if (!src.kept)
            continue;
        // Papers 7 and 9 of one examinee become one row that shows the values of 7 and lists both
        // ids. Papers without an examinee id are never folded, as an empty key does not say that
        // they belong together.
        if (m_exceptionMode && !src.key.isEmpty()) {
            auto it = byKey.constFind(src.key);
            if (it != byKey.constEnd()) {
                newGroups[*it].paperIds.append(src.id);
                continue;
            }
            // The size before the append below is the index this group is about to get.
            byKey.insert(src.key, newGroups.size());
        }
        newRows.append(src.table);
        newGroups.append(PaperGroup{-1, src.key, {src.id}});
    }
    applyRows(newRows, newGroups);
}

// Matches new rows to old ones first by examinee, then by paper, and only then changes the model.
// Rows that survive keep their place and serial, and new ones go to the bottom, so the list
// follows the order of arrival and not that of the source.
void GroupedPaperModel::applyRows(QVector<RowTable> &newRows, QVector<PaperGroup> &newGroups)
{
    const int oldCount = m_rows.size();
    QHash<QString, int> oldByKey;
    QHash<int, int> oldById;
    for (int v = 0; v < oldCount; ++v) {
        const PaperGroup &g = m_groups.at(v);
        if (!g.key.isEmpty())
            oldByKey.insert(g.key, v);
        for (int id : g.paperIds)
            oldById.insert(id, v);
    }
    QVector<bool> used(oldCount, false);
    QVector<int> match(newRows.size(), -1);

    // By key. Only the first new row with a key may take that key's old row;
    // a second new row with the same key (possible in normal mode) goes on to
    // the paper pass, so no old row is ever matched twice.
    for (int n = 0; n < newRows.size(); ++n) {
        const QString &key = newGroups.at(n).key;
        if (key.isEmpty())
            continue;
        auto it = oldByKey.constFind(key);
        if (it != oldByKey.constEnd() && !used.at(*it)) {
            match[n] = *it;
            used[*it] = true;
        }
    }
    // By paper id.
    for (int n = 0; n < newRows.size(); ++n) {
        if (match.at(n) >= 0)
            continue;
        // Catches a row whose examinee id was edited: if paper 12 moves from A to B and B has no
        // row yet, the key finds nothing, but id 12 leads to the old row, which is updated in
        // place.
        for (int id : qAsConst(newGroups.at(n).paperIds)) {
            auto it = oldById.constFind(id);
            if (it != oldById.constEnd() && !used.at(*it)) {
                match[n] = *it;
                used[*it] = true;
                break;
            }
        }
    }
    // Update matched rows in place, append the others.
    for (int n = 0; n < newRows.size(); ++n) {
        const int v = match.at(n);
        PaperGroup &group = newGroups[n];
        if (v < 0) {
            group.serial = m_nextSerial++;
            // Appending leaves the old row numbers in match and used valid; an insert further up
            // would shift them.
            const int at = m_rows.size();
            beginInsertRows(QModelIndex(), at, at);
            m_rows.append(std::move(newRows[n]));
            m_groups.append(group);
            endInsertRows();
            continue;
        }
        group.serial = m_groups.at(v).serial;
        // The group is replaced even if the cells are equal, since another paper may have joined
        // the row. It is stored before dataChanged, so a slot that calls groupAt() gets the new
        // one.
        m_groups[v] = group;
        if (m_rows.at(v) != newRows.at(n)) {
            m_rows[v] = std::move(newRows[n]);
            emit dataChanged(createIndex(v, 0, quintptr(0)), createIndex(v, kColumns - 1, quintptr(0)), {});
        }
    }
    // Remove the unused old rows in runs, from the bottom up.
    for (int last = oldCount - 1; last >= 0; --last) {
        if (used.at(last))
            continue;
        int first = last;
        while (first > 0 && !used.at(first - 1))
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        m_groups.erase(m_groups.begin() + first, m_groups.begin() + last + 1);
        endRemoveRows();
        last = first;
    }
}

QModelIndex GroupedPaperModel::indexOfPaper(int paperId) const
{
    for (int r = 0; r < m_groups.size(); ++r) {
        if (m_groups.at(r).paperIds.contains(paperId))
            return index(r, 0);
    }
    return QModelIndex();
}

// Finds the successor of a row that is gone. With serials 3 and 8 left, asking for 5 gives the row
// of 8; this relies on serials rising from top to bottom.
QModelIndex GroupedPaperModel::indexAfterKey(int serial) const
{
    for (int r = 0; r < m_groups.size(); ++r) {
        if (m_groups.at(r).serial > serial)
            return index(r, 0);
    }
    return QModelIndex();
}

// The pointer leads into m_groups and is good only until the next refresh, clear or change of
// source.
const PaperGroup *GroupedPaperModel::groupAt(int row) const
{
    return row >= 0 && row < m_groups.size() ? &m_groups.at(row) : nullptr;
}

QIcon GroupedPaperModel::makeKindIcon(const QString &imagePath)
{
    const QPixmap image(imagePath);
    QPixmap pixmap(8, 6);
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is copied into the icon.
        QPainter painter(&pixmap);
        painter.drawPixmap(0, 0, image);
    }
    QIcon icon;
    // The same pixmap for each mode and state keeps Qt from deriving a greyed or tinted one for
    // disabled and selected rows.
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
        icon.addPixmap(pixmap, mode, QIcon::On);
        icon.addPixmap(pixmap, mode, QIcon::Off);
    }
    return icon;
}
