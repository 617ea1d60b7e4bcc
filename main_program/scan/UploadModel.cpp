/*
 * Prepares two source models for the upload progress dialog. UploadModel filters and sorts the
 * task list and works out some cells, such as the progress, from other source columns; the
 * remaining values pass through. ExExamModel rebuilds an exam and subject tree with one extra row
 * at the head of each list. Its index, parent and mapping methods share one internal id encoding
 * and must change together. Source signals are either shifted by that extra row or turned into a
 * full reset. The delegates turn batch and state numbers into text.
 */
#include "UploadModel.h"

#include <QDateTime>

namespace {

// Positions in the source and the proxy alike, since UploadModel neither filters nor reorders
// columns. ColPapers differs in content: the source holds the task's total, the proxy displays
// what is left of it.
enum TaskColumn {
    ColNumber = 0,
    ColScanExam = 1,
    ColExam = 2,
    ColExamName = 3,
    ColSubject = 4,
    ColProgress = 7,
    ColCommitTime = 8,
    ColState = 9,
    ColUploaded = 10,
    ColPapers = 11,
    TaskColumns = 13,
};

QDateTime commitTime(const QVariant &value)
{
    QDateTime time = value.toDateTime();
    if (!time.isValid())
        time = QDateTime::fromString(value.toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return time;
}

const char *const kHeaders[TaskColumns] = {"序号", "扫描考试ID", "考试ID", "考试名称", "学科ID", "学科", "扫描批次",
                                           "上传进度", "提交时间", "上传状态", "已上传", "未上传", "操作"};

} // namespace

UploadModel::UploadModel(QObject *parent) : QSortFilterProxyModel(parent) {}

void UploadModel::setFilter(const QString &scanExamId, const QString &examId, const QString &subjectId)
{
    m_scanExamId = scanExamId;
    m_examId = examId;
    m_subjectId = subjectId;
    invalidateFilter();
}

// Stays at 13 even with no source attached. UploadProgressDlg sizes and moves header sections by
// number before it attaches the source, so the sections have to exist by then.
int UploadModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : TaskColumns;
}

QVariant UploadModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int column = index.column();
    // Reads raw cells from the source. This model's own cells would be the worked-out ones: column
    // 11 would already have the uploaded count subtracted.
    auto sourceValue = [&](int c) {
        return sourceModel()->index(mapToSource(index).row(), c).data(Qt::DisplayRole);
    };
    if (role == Qt::DisplayRole) {
        switch (column) {
        // The displayed number is the row's current place, so it changes with filter and sorting.
        // Qt::EditRole falls through to the source, and the dialog reads the task id that way.
        case ColNumber:
            return index.row() + 1;
        case ColProgress: {
            const int uploaded = sourceValue(ColUploaded).toInt();
            const int papers = sourceValue(ColPapers).toInt();
            // Guards the division for a task without papers. Integer division rounds down: 7 of 30
            // papers gives 700 / 30 = 23, shown as 23%.
            if (papers > 0)
                return QStringLiteral("%1%").arg(uploaded * 100 / papers);
            return QStringLiteral("0%");
        }
        case ColState: {
            const int state = sourceValue(ColState).toInt();
            // A running task that has not stored anything yet still counts as not started.
            if (state == 1 && sourceValue(ColUploaded).toInt() < 1)
                return 0;
            return state;
        }
        case ColPapers:
            return sourceValue(ColPapers).toInt() - sourceValue(ColUploaded).toInt();
        default:
            break;
        }
    } else if (role == Qt::TextAlignmentRole && column == ColNumber) {
        return int(Qt::AlignCenter);
    } else if (role == Qt::ToolTipRole && column == ColExamName) {
        return data(index, Qt::DisplayRole);
    }
    return QSortFilterProxyModel::data(index, role);
}

QVariant UploadModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < TaskColumns) {
        if (role == Qt::DisplayRole)
            return QString::fromUtf8(kHeaders[section]);
        if (role == Qt::TextAlignmentRole)
            return section == ColNumber ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

bool UploadModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *source = sourceModel();
    auto text = [&](int column) { return source->index(sourceRow, column, sourceParent).data(Qt::DisplayRole).toString(); };
    const int state = source->index(sourceRow, ColState, sourceParent).data(Qt::EditRole).toInt();
    if (state == 32 || state == 64)
        return false;
    if (!m_scanExamId.isEmpty() && text(ColScanExam) != m_scanExamId)
        return false;
    if (!m_examId.isEmpty() && text(ColExam) != m_examId)
        return false;
    if (!m_subjectId.isEmpty() && text(ColSubject) != m_subjectId)
        return false;
    return true;
}

// Compares the cells of the sorted column as times, whichever column that is, so sorting has to
// stay on one that holds times; the dialog uses column 8.
bool UploadModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    return commitTime(left.data(Qt::DisplayRole)) < commitTime(right.data(Qt::DisplayRole));
}

// ---------------------------------------------------------------------------

ExExamModel::ExExamModel(QObject *parent) : QAbstractProxyModel(parent) {}

void ExExamModel::setSourceModel(QAbstractItemModel *source)
{
    if (source == sourceModel())
        return;
    beginResetModel();
    // Some connections go to lambdas, which can only be disconnected through the stored handles.
    // Left in place, they would let the former source go on resetting this model.
    for (const QMetaObject::Connection &c : qAsConst(m_connections))
        disconnect(c);
    m_connections.clear();
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        // Moves, layout changes and column changes become a full reset instead of being
        // translated. Each beginning signal is wired with its ending one, because
        // beginResetModel() and endResetModel() have to match.
        auto reset = [this] { beginResetModel(); };
        auto resetDone = [this] { endResetModel(); };
        m_connections << connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, &ExExamModel::onRowsAboutToBeInserted)
                      << connect(source, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); })
                      << connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ExExamModel::onRowsAboutToBeRemoved)
                      << connect(source, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); })
                      << connect(source, &QAbstractItemModel::dataChanged, this, &ExExamModel::onDataChanged)
                      << connect(source, &QAbstractItemModel::modelAboutToBeReset, this, reset)
                      << connect(source, &QAbstractItemModel::modelReset, this, resetDone)
                      << connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, reset)
                      << connect(source, &QAbstractItemModel::layoutChanged, this, resetDone)
                      << connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this, reset)
                      << connect(source, &QAbstractItemModel::rowsMoved, this, resetDone)
                      << connect(source, &QAbstractItemModel::columnsAboutToBeInserted, this, reset)
                      << connect(source, &QAbstractItemModel::columnsInserted, this, resetDone)
                      << connect(source, &QAbstractItemModel::columnsAboutToBeRemoved, this, reset)
                      << connect(source, &QAbstractItemModel::columnsRemoved, this, resetDone)
                      << connect(source, &QAbstractItemModel::columnsAboutToBeMoved, this, reset)
                      << connect(source, &QAbstractItemModel::columnsMoved, this, resetDone);
    }
    endResetModel();
}

void ExExamModel::onRowsAboutToBeInserted(const QModelIndex &parent, int first, int last)
{
    // Every list keeps its placeholder in front: source rows move down by one.
    beginInsertRows(mapFromSource(parent), first + 1, last + 1);
}

// Removing source rows 0 to 1 removes proxy rows 1 to 2. An invalid parent maps to an invalid
// index, which stands for the top level here too.
void ExExamModel::onRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    beginRemoveRows(mapFromSource(parent), first + 1, last + 1);
}

void ExExamModel::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles)
{
    const QModelIndex from = mapFromSource(topLeft);
    const QModelIndex to = mapFromSource(bottomRight);
    if (from.isValid() && to.isValid())
        emit dataChanged(from, to, roles);
}

QModelIndex ExExamModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || row >= rowCount(parent) || column >= columnCount(parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, quintptr(0));
    if (parent.internalId() != 0)
        return {};
    // For the exam in proxy row 3, column 0, the subjects get id 3 * 100 + 0 + 100 = 400. The
    // added 100 keeps children of row 0 apart from the top level's id 0; parent columns must stay
    // below 100.
    return createIndex(row, column, quintptr(parent.row() * 100 + parent.column() + 100));
}

// Undoes the encoding of index(): id 400 gives row 400 / 100 - 1 = 3 and column 400 % 100 = 0.
QModelIndex ExExamModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.model() != this)
        return {};
    const quintptr id = child.internalId();
    if (id / 100 == 0)
        return {};
    return createIndex(int(id / 100 - 1), int(id % 100), quintptr(0));
}

int ExExamModel::rowCount(const QModelIndex &parent) const
{
    const QAbstractItemModel *source = sourceModel();
    if (!source)
        return 0;
    if (!parent.isValid())
        return source->rowCount() + 1;
    if (parent.model() != this || parent.internalId() != 0 || parent.column() != 0)
        return 0;
    // The placeholder exam has one child, the subject placeholder, so the subject box has a row to
    // show while no exam is chosen.
    if (parent.row() == 0)
        return 1;
    return source->rowCount(mapToSource(parent)) + 1;
}

// At least 5 columns, so that the placeholder text in column 4 can be reached even when the source
// has fewer.
int ExExamModel::columnCount(const QModelIndex &parent) const
{
    const QAbstractItemModel *source = sourceModel();
    if (!source)
        return 0;
    const QModelIndex sourceParent = mapToSource(parent);
    if (parent.isValid() && sourceParent.isValid())
        return std::max(source->columnCount(sourceParent), 5);
    return std::max(source->columnCount(), 5);
}

// Answered from this model's row count, because the source knows nothing of the placeholder rows.
bool ExExamModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QVariant ExExamModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // Row 0 is the placeholder at both levels and offers both texts on each; the model column of
    // the combo box picks the one shown. The other columns stay empty, which the dialog passes on
    // as "no condition".
    if (index.row() == 0) {
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        if (index.column() == 1)
            return QStringLiteral("请选择考试");
        if (index.column() == 4)
            return QStringLiteral("请选择科目");
        return {};
    }
    if (role == Qt::ToolTipRole)
        return data(index, Qt::DisplayRole);
    return QAbstractProxyModel::data(index, role);
}

Qt::ItemFlags ExExamModel::flags(const QModelIndex &index) const
{
    // The placeholder has no source index to take flags from, so it gets its own; without the
    // enabled flag a combo box could not offer it.
    if (index.isValid() && index.row() == 0)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled |
               Qt::ItemIsEnabled;
    return QAbstractProxyModel::flags(index);
}

QModelIndex ExExamModel::sibling(int row, int column, const QModelIndex &idx) const
{
    return idx.isValid() ? index(row, column, parent(idx)) : QModelIndex();
}

// Placeholders map to an invalid index. Elsewhere both levels lose one row: proxy row 2 with id
// 400 is source row 1 under source exam row 3 - 1 = 2.
QModelIndex ExExamModel::mapToSource(const QModelIndex &proxyIndex) const
{
    const QAbstractItemModel *source = sourceModel();
    if (!source || !proxyIndex.isValid() || proxyIndex.model() != this || proxyIndex.row() == 0)
        return {};
    const quintptr id = proxyIndex.internalId();
    if (id / 100 == 0)
        return source->index(proxyIndex.row() - 1, proxyIndex.column());
    const int parentRow = int(id / 100 - 1);
    if (parentRow == 0)
        return {};
    const QModelIndex sourceParent = source->index(parentRow - 1, int(id % 100));
    return source->index(proxyIndex.row() - 1, proxyIndex.column(), sourceParent);
}

// Has to build the same id as index(): source exam row 2 is proxy row 3, so its subjects get (2 +
// 1) * 100 + 0 + 100 = 400.
QModelIndex ExExamModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel())
        return {};
    const QModelIndex sourceParent = sourceIndex.parent();
    if (!sourceParent.isValid())
        return createIndex(sourceIndex.row() + 1, sourceIndex.column(), quintptr(0));
    if (sourceParent.parent().isValid())
        return {};
    return createIndex(sourceIndex.row() + 1, sourceIndex.column(),
                       quintptr((sourceParent.row() + 1) * 100 + sourceParent.column() + 100));
}

// ---------------------------------------------------------------------------

QString PiciItemDelegate::displayText(const QVariant &value, const QLocale &) const
{
    return QStringLiteral("第%1次").arg(value.toInt());
}

// Numbers are compared whole, so a value outside this list, combined bits included, gives an empty
// text. UploadModel drops rows in state 32 or 64, so the dialog's table does not show those two
// names.
QString UploadStatusItemDelegate::stateText(int state)
{
    switch (state) {
    case 0: return QStringLiteral("未开始");
    case 1: return QStringLiteral("上传中");
    case 2: return QStringLiteral("暂停上传");
    case 4: return QStringLiteral("已完成");
    case 8: return QStringLiteral("努力上传");
    case 16: return QStringLiteral("已取消");
    case 32: return QStringLiteral("等待删除");
    case 64: return QStringLiteral("已删除");
    default: return QString();
    }
}

QString UploadStatusItemDelegate::displayText(const QVariant &value, const QLocale &) const
{
    return stateText(value.toInt());
}
