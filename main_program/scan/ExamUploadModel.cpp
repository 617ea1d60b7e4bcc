/*
 * Filters student rows and adds a row number cell at the end of each. Calls about such a cell are
 * answered here, while those for other cells go on to the sort-filter base, which maps them to the
 * source model. isRowNumber makes that choice in nearly every override, so an override that passes
 * an index to the base has to test it first. The filter fields are set together by setFilter and
 * read back in filterAcceptsRow when the base rebuilds its mapping.
 */
#include "ExamUploadModel.h"

#include <QSize>

namespace {

// Source columns that the filter and the cell display read; they must stay in step with the source
// model's layout.
enum UploadStudentColumn { ColId = 0, ColSchoolId = 7, ColClassName = 11, ColName = 12, ColUploadState = 22 };
constexpr int kSourceColumns = 24;
constexpr int kCentred = Qt::AlignHCenter | Qt::AlignVCenter; // 132

// Titles for sections 1 to 24, stored one place lower: section 7 reads entry 6, "学校ID", and
// section 24 reads entry 23, "序号". Section 0 has no entry because its title depends on the id
// type.
const char *const kUploadHeaders[] = {"省份编号", "省份名称", "城市编号", "城市名称", "区县编号", "区县名称",
                                "学校ID",   "学校",     "学校名称拼音", "班级id", "班级",     "姓名",
                                "姓名拼音", "考号类型", "NORVEL号", "学号",     "考号",     "是否分配考场",
                                "考场",     "考场编号", "座位号",   "试卷状态", "上传人ID", "序号"};

} // namespace

ExamUploadModel::ExamUploadModel(QObject *parent) : QSortFilterProxyModel(parent) {}

void ExamUploadModel::setFilter(const QString &schoolId, const QString &className, int uploadState, const QString &key)
{
    m_schoolId = schoolId;
    m_className = className;
    m_uploadState = uploadState;
    m_key = key;
    // Runs only after all four fields are stored, so rows are never tested against a mix of old
    // and new criteria.
    invalidateFilter();
}

void ExamUploadModel::setStudentIdType(int type)
{
    m_studentIdType = type;
    // Only titles change; the rows need no new filtering, since the key is matched against column
    // 0 whatever the type.
    emit headerDataChanged(Qt::Horizontal, 0, kSourceColumns - 1);
}

bool ExamUploadModel::isRowNumber(const QModelIndex &index) const
{
    // The address of m_marker differs for each model instance and cannot equal a pointer the base
    // puts in its own indexes, so it identifies the cell without looking at the column.
    return index.isValid() && index.model() == this && index.internalPointer() == &m_marker;
}

QModelIndex ExamUploadModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column == RowNumberColumn) {
        // Only top-level rows that pass the filter get a number cell; with 5 rows listed, rows 0
        // to 4 are valid.
        if (parent.isValid() || row < 0 || row >= rowCount())
            return {};
        return createIndex(row, column, const_cast<char *>(&m_marker));
    }
    if (isRowNumber(parent) || column > RowNumberColumn)
        return {};
    return QSortFilterProxyModel::index(row, column, parent);
}

QModelIndex ExamUploadModel::parent(const QModelIndex &child) const
{
    if (isRowNumber(child))
        return {};
    return QSortFilterProxyModel::parent(child);
}

QModelIndex ExamUploadModel::sibling(int row, int column, const QModelIndex &idx) const
{
    if (!idx.isValid())
        return {};
    // Both directions need index(): moving to the number column, and moving from it to an ordinary
    // one, as the base cannot interpret the marker.
    if (column == RowNumberColumn || isRowNumber(idx))
        return index(row, column, parent(idx));
    return QSortFilterProxyModel::sibling(row, column, idx);
}

int ExamUploadModel::rowCount(const QModelIndex &parent) const
{
    if (isRowNumber(parent))
        return 0;
    return QSortFilterProxyModel::rowCount(parent);
}

int ExamUploadModel::columnCount(const QModelIndex &parent) const
{
    // Without a source there are no columns at all, not a lone number column.
    if (!parent.isValid())
        return sourceModel() ? RowNumberColumn + 1 : 0;
    if (isRowNumber(parent))
        return 0;
    return QSortFilterProxyModel::columnCount(parent);
}

bool ExamUploadModel::hasChildren(const QModelIndex &parent) const
{
    if (isRowNumber(parent))
        return false;
    return QSortFilterProxyModel::hasChildren(parent);
}

QVariant ExamUploadModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::TextAlignmentRole)
        return kCentred;
    // Numbers follow the proxy row, so the first listed row shows 1 whatever its source row is.
    if (isRowNumber(index))
        return role == Qt::DisplayRole ? QVariant(index.row() + 1) : QVariant();
    // The upload state cell is covered by the row widget.
    if (index.column() == ColUploadState && role == Qt::DisplayRole)
        return {};
    return QSortFilterProxyModel::data(index, role);
}

bool ExamUploadModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (isRowNumber(index))
        return false;
    return QSortFilterProxyModel::setData(index, value, role);
}

QMap<int, QVariant> ExamUploadModel::itemData(const QModelIndex &index) const
{
    // The QAbstractItemModel version gathers roles through data(), whereas the proxy version would
    // look for a source cell.
    if (isRowNumber(index))
        return QAbstractItemModel::itemData(index);
    return QSortFilterProxyModel::itemData(index);
}

QVariant ExamUploadModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole && section == 0) {
            switch (m_studentIdType) {
            case 1: return QStringLiteral("考号");
            case 2: return QStringLiteral("学号");
            default: return QStringLiteral("NORVEL号");
            }
        }
        if (role == Qt::DisplayRole && section >= 1 && section <= RowNumberColumn)
            return QString::fromUtf8(kUploadHeaders[section - 1]);
        if (section == RowNumberColumn)
            return {};
    }
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

Qt::ItemFlags ExamUploadModel::flags(const QModelIndex &index) const
{
    if (isRowNumber(index))
        return Qt::NoItemFlags;
    return QSortFilterProxyModel::flags(index);
}

QModelIndex ExamUploadModel::buddy(const QModelIndex &index) const
{
    if (isRowNumber(index))
        return index;
    return QSortFilterProxyModel::buddy(index);
}

QSize ExamUploadModel::span(const QModelIndex &index) const
{
    if (isRowNumber(index))
        return QSize(1, 1);
    return QSortFilterProxyModel::span(index);
}

bool ExamUploadModel::canFetchMore(const QModelIndex &parent) const
{
    if (isRowNumber(parent))
        return false;
    return QSortFilterProxyModel::canFetchMore(parent);
}

void ExamUploadModel::fetchMore(const QModelIndex &parent)
{
    if (!isRowNumber(parent))
        QSortFilterProxyModel::fetchMore(parent);
}

QModelIndex ExamUploadModel::mapToSource(const QModelIndex &proxyIndex) const
{
    // A number cell has no source counterpart, so callers get an invalid index and must allow for
    // it.
    if (isRowNumber(proxyIndex))
        return {};
    return QSortFilterProxyModel::mapToSource(proxyIndex);
}

// A row must pass every criterion that is set; a negative state or an empty string switches its
// test off. School and class must match exactly, while key "12" accepts id "3120" or a name
// containing "12".
bool ExamUploadModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *source = sourceModel();
    auto value = [&](int column) { return source->index(sourceRow, column, sourceParent).data(Qt::DisplayRole); };
    if (m_uploadState >= 0 && value(ColUploadState).toInt() != m_uploadState)
        return false;
    if (!m_schoolId.isEmpty() && value(ColSchoolId).toString() != m_schoolId)
        return false;
    if (!m_className.isEmpty() && value(ColClassName).toString() != m_className)
        return false;
    if (!m_key.isEmpty() && !value(ColId).toString().contains(m_key, Qt::CaseSensitive) &&
        !value(ColName).toString().contains(m_key, Qt::CaseSensitive))
        return false;
    return true;
}
