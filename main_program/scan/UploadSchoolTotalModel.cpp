/*
 * Counts students per school and per group and presents the result as a flat table with one row
 * per group. Signals of the student model only set a dirty flag; regroup does the work, called
 * directly after a new model or arrangement and otherwise by the timer, so a burst of changes
 * costs one rebuild. A rebuild tallies all source rows in hashes, sorts the keys, then writes the
 * rows together with the spans and shading that depend on that order.
 */
#include "UploadSchoolTotalModel.h"

#include <QHash>
#include <QSize>

#include <algorithm>

namespace {

// Column positions in the student model. The numbers are used directly with index(), so they must
// follow that model's column order.
enum SchoolStudentColumn {
    StId = 0,
    StSchoolId = 7,
    StSchoolName = 8,
    StClassId = 10,
    StClassName = 11,
    StExamRoom = 19,
    StExamRoomNumber = 20,
    StUploadState = 22,
    StUploader = 23,
};

struct Counts
{
    int mine = 0;
    int uploaded = 0;
    int all = 0;
    QString progress() const { return QStringLiteral("%1/%2/%3").arg(mine).arg(uploaded).arg(all); }
};

struct Group
{
    QString schoolId;
    QString schoolName;
    QString groupId;
    QString groupName;
    Counts counts;
};

} // namespace

UploadSchoolTotalModel::UploadSchoolTotalModel(QObject *parent) : QAbstractProxyModel(parent)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &UploadSchoolTotalModel::regroup);
    m_timer.start();
}

void UploadSchoolTotalModel::setStudentModel(QAbstractItemModel *students, const QString &loginId)
{
    // The same model with the same login leaves the rows, the connections and the dirty flag
    // alone.
    if (students == sourceModel() && loginId == m_loginId)
        return;
    // Cuts just the connections made by this method; any that the base class holds on its source
    // stay.
    for (const QMetaObject::Connection &c : qAsConst(m_connections))
        disconnect(c);
    m_connections.clear();
    m_loginId = loginId;
    if (students) {
        m_connections << connect(students, &QAbstractItemModel::modelReset, this, &UploadSchoolTotalModel::markDirty)
                      << connect(students, &QAbstractItemModel::rowsInserted, this, &UploadSchoolTotalModel::markDirty)
                      << connect(students, &QAbstractItemModel::rowsRemoved, this, &UploadSchoolTotalModel::markDirty)
                      << connect(students, &QAbstractItemModel::dataChanged, this,
                                 &UploadSchoolTotalModel::onSourceDataChanged);
    }
    beginResetModel();
    QAbstractProxyModel::setSourceModel(students);
    endResetModel();
    // Without the flag regroup would return at once and the rows of the former model would stay.
    m_dirty = true;
    regroup();
}

void UploadSchoolTotalModel::onSourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    // Tests whether the changed column range touches a watched column: a change over columns 9 to
    // 21 marks nothing, one over 20 to 22 does.
    for (int c : {StId, StUploadState, StUploader}) {
        if (topLeft.column() <= c && c <= bottomRight.column()) {
            m_dirty = true;
            return;
        }
    }
}

void UploadSchoolTotalModel::setArrangement(int arrangement)
{
    // The same arrangement over rows that are current changes nothing: no
    // second rebuild (and no second set of row widgets) right after a new
    // student model.
    if (arrangement == m_arrangement && !m_dirty) {
        emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
        return;
    }
    beginResetModel();
    m_arrangement = arrangement;
    m_dirty = true;
    // The rebuild below is a reset of its own; this one only frames the change.
    endResetModel();
    regroup();
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void UploadSchoolTotalModel::setSchoolFilter(const QString &schoolName)
{
    // Takes effect at the next regroup, not at once. The name must match exactly, and an empty
    // filter lets every school through.
    m_schoolFilter = schoolName;
    m_dirty = true;
}

void UploadSchoolTotalModel::regroup()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    ++m_regroups;
    // Each way out from here on must pass endResetModel, including the early return without a
    // source.
    beginResetModel();
    m_rows.clear();
    m_spans.clear();
    m_alternate.clear();
    const QAbstractItemModel *source = sourceModel();
    if (!source) {
        endResetModel();
        return;
    }

    const bool byRoom = m_arrangement == 1;
    QHash<QString, Counts> schools;
    QHash<QPair<QString, QString>, Group> groups;
    const int rows = source->rowCount();
    for (int r = 0; r < rows; ++r) {
        auto text = [&](int c) { return source->index(r, c).data(Qt::DisplayRole).toString(); };
        const QString schoolId = text(StSchoolId);
        const QString schoolName = text(StSchoolName);
        if (!m_schoolFilter.isEmpty() && m_schoolFilter != schoolName)
            continue;
        const QString groupId = text(byRoom ? StExamRoomNumber : StClassId);
        const int state = source->index(r, StUploadState).data(Qt::DisplayRole).toInt();
        const QString uploader = text(StUploader);
        // Keys are ordered by school id, then group id, each compared as text
        // on its own ("1" before "12", whatever the group ids).
        const QPair<QString, QString> key(schoolId, groupId);
        auto found = groups.find(key);
        if (found == groups.end())
            found = groups.insert(key, Group{schoolId, schoolName, groupId, text(byRoom ? StExamRoom : StClassName), {}});
        // A student counts in the school and in the group alike. Mine is counted inside uploaded,
        // so mine <= uploaded <= all holds in both.
        Counts &school = schools[schoolId];
        ++school.all;
        ++found->counts.all;
        if (state == 1) {
            ++school.uploaded;
            ++found->counts.uploaded;
            // The test for an empty login keeps students with a blank uploader from counting as
            // mine when nobody is logged in.
            if (!m_loginId.isEmpty() && m_loginId == uploader) {
                ++school.mine;
                ++found->counts.mine;
            }
        }
    }

    QList<QPair<QString, QString>> keys = groups.keys();
    // Hash order is arbitrary; sorting puts the groups of a school next to each other, which the
    // spans below rely on.
    std::sort(keys.begin(), keys.end());
    int sequence = 0;
    // -1 means no school has begun. It makes the first row open a school even when its id is empty
    // and so equals previousSchool.
    int groupStart = -1;
    QString previousSchool;
    bool alternate = true;
    m_rows.reserve(keys.size());
    // With groups 1 and 2 in school A and group 1 in school B, rows 0 and 1 get sequence 1 and row
    // 2 gets sequence 2; the spans are 0 to 2 rows and 2 to 1 row, and only row 2 is alternate.
    for (const auto &key : qAsConst(keys)) {
        const Group &g = groups.value(key);
        if (groupStart < 0 || g.schoolId != previousSchool) {
            if (groupStart >= 0)
                m_spans.insert(groupStart, m_rows.size() - groupStart);
            groupStart = m_rows.size();
            previousSchool = g.schoolId;
            ++sequence;
            alternate = !alternate;
        }
        // The values stand in the order of the Column enum, since data() indexes them by column;
        // the last one, for ColOperate, stays empty.
        m_rows.append({sequence, g.schoolId, g.schoolName, schools.value(g.schoolId).progress(), g.groupId,
                       g.groupName, g.counts.progress(), QVariant()});
        m_alternate.append(alternate);
    }
    // The loop closes a school when the next one begins, so the last is closed here.
    if (groupStart >= 0)
        m_spans.insert(groupStart, m_rows.size() - groupStart);
    endResetModel();
}

QModelIndex UploadSchoolTotalModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= m_rows.size() || column >= ColumnCount)
        return {};
    return createIndex(row, column);
}

QModelIndex UploadSchoolTotalModel::parent(const QModelIndex &) const { return {}; }

QModelIndex UploadSchoolTotalModel::sibling(int row, int column, const QModelIndex &idx) const
{
    return idx.isValid() ? index(row, column) : QModelIndex();
}

int UploadSchoolTotalModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int UploadSchoolTotalModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

bool UploadSchoolTotalModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_rows.isEmpty();
}

QVariant UploadSchoolTotalModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
        return {};
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= ColumnCount)
        return {};
    return m_rows.at(index.row()).at(index.column());
}

QMap<int, QVariant> UploadSchoolTotalModel::itemData(const QModelIndex &index) const
{
    // Collects the roles through data() of this model, with no source index involved.
    return QAbstractItemModel::itemData(index);
}

QVariant UploadSchoolTotalModel::headerData(int section, Qt::Orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    const bool byRoom = m_arrangement == 1;
    switch (section) {
    case ColSequence: return QStringLiteral("序号");
    case ColSchoolName: return byRoom ? QStringLiteral("考试学校") : QStringLiteral("所属学校");
    case ColSchoolProgress:
        return byRoom ? QStringLiteral("考试学校扫描进度\n(我的上传/全部上传/全部考生)")
                      : QStringLiteral("所属学校扫描进度\n(我的上传/全部上传/全部考生)");
    case ColGroupName: return byRoom ? QStringLiteral("考场") : QStringLiteral("班级");
    case ColGroupProgress:
        return byRoom ? QStringLiteral("考场扫描进度\n(我的上传/全部上传/全部考生)")
                      : QStringLiteral("班级扫描进度\n(我的上传/全部上传/全部考生)");
    case ColOperate: return QStringLiteral("操作");
    default: return {};
    }
}

Qt::ItemFlags UploadSchoolTotalModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

// Only the first row of a school reports the tall span. For a school on rows 0 and 1, row 0 gives
// one column by two rows and row 1 gives one by one.
QSize UploadSchoolTotalModel::span(const QModelIndex &index) const
{
    const int c = index.column();
    if (c == ColSequence || c == ColSchoolName || c == ColSchoolProgress) {
        const int rows = m_spans.value(index.row(), 0);
        if (rows > 0)
            return QSize(1, rows);
    }
    return QSize(1, 1);
}

// A row here stands for many students, so no single source index fits it. For that reason the
// methods above answer from m_rows instead of forwarding to the source.
QModelIndex UploadSchoolTotalModel::mapToSource(const QModelIndex &) const { return {}; }
QModelIndex UploadSchoolTotalModel::mapFromSource(const QModelIndex &) const { return {}; }
