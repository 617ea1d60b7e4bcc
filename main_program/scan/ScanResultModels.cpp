/*
 * Adapts source tables for the views: two paper filters, a batch filter, an exam proxy that limits
 * the columns, and two delegates that turn numbers into text. The filters read source cells by
 * fixed column numbers, so the column order of the source is a contract: the paper status is in
 * column 9, the batch state in column 6. A changed filter setting takes effect through
 * invalidateFilter, which tests the rows again. The status filter and the status delegate both
 * take their wording from exceptionFlagText, so the two agree.
 */
#include "ScanResultModels.h"

#include "ExceptionFlags.h"

namespace {

// The result tells a real 0 from a value that is no number; in the second case out is 0 as well.
bool intOf(const QVariant &v, int &out)
{
    bool ok = false;
    out = v.toInt(&ok);
    return ok;
}

} // namespace

OperatablePaperModel::OperatablePaperModel(QObject *parent) : QSortFilterProxyModel(parent) {}
OperatablePaperModel::~OperatablePaperModel() = default;

int OperatablePaperModel::columnCount(const QModelIndex &) const
{
    return 11;
}

// One status bit hides a paper, whatever the others say: 0x100001 is filtered out, 0x000001 stays.
// A status that is no number reads as 0 and stays.
bool OperatablePaperModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    const int status = sourceModel()->index(source_row, 9, source_parent).data().toInt();
    return (status & 0x100000) == 0;
}

PaperQueryModel::PaperQueryModel(QObject *parent) : QSortFilterProxyModel(parent) {}
PaperQueryModel::~PaperQueryModel() = default;

void PaperQueryModel::setFilter(const QString &school_, const QString &banjiKaochang_, const QString &statusText_,
                                const QString &key_)
{
    school = school_;
    banjiKaochang = banjiKaochang_;
    statusText = statusText_;
    key = key_;
    invalidateFilter();
}

void PaperQueryModel::setStudentIdType(int studentIDType_, int examRoomArrangement_)
{
    studentIDType = studentIDType_;
    examRoomArrangement = examRoomArrangement_;
    emit headerDataChanged(Qt::Horizontal, 4, 4);
    // The arrangement also selects the column that banjiKaochang is compared with, so the rows
    // have to be tested again.
    invalidateFilter();
}

int PaperQueryModel::columnCount(const QModelIndex &) const
{
    return 11;
}

// A row has to pass every condition that is not empty. Status, school and class or room must match
// as a whole, while key only has to occur in column 4 or 5: key 12 keeps 3120 and drops 102.
bool PaperQueryModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    const QAbstractItemModel *src = sourceModel();
    auto text = [&](int column) { return src->index(source_row, column, source_parent).data().toString(); };
    if (!statusText.isEmpty()
        && exceptionFlagText(src->index(source_row, 9, source_parent).data().toInt()) != statusText)
        return false;
    if (!school.isEmpty() && text(6) != school)
        return false;
    if (!banjiKaochang.isEmpty() && text(examRoomArrangement == 1 ? 8 : 7) != banjiKaochang)
        return false;
    if (!key.isEmpty() && !text(4).contains(key) && !text(5).contains(key))
        return false;
    return true;
}

QVariant PaperQueryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // Numbered by proxy row, so the sequence has no gaps after filtering or sorting: if source
    // rows 0 and 4 remain, they show 1 and 2.
    if (index.column() == 2 && role == Qt::DisplayRole)
        return index.row() + 1;
    if (index.column() == 2 && role == Qt::CheckStateRole) {
        const QVariant v = QSortFilterProxyModel::data(index, role);
        // Views draw a check box only for a valid value, so a missing state becomes 0, unchecked.
        return v.isValid() ? v : QVariant(0);
    }
    // 132 is 4 + 128, Qt::AlignHCenter together with Qt::AlignVCenter.
    if (role == Qt::TextAlignmentRole)
        return 132;
    return QSortFilterProxyModel::data(index, role);
}

QVariant PaperQueryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section <= 10) {
        switch (section) {
        case 0: return QStringLiteral("试卷id");
        case 1: return QStringLiteral("批次");
        case 2: return QStringLiteral("序号");
        case 3: return QStringLiteral("NORVEL号");
        case 4:
            return studentIDType == 1 ? QStringLiteral("考号")
                                      : studentIDType == 2 ? QStringLiteral("学号") : QStringLiteral("NORVEL号");
        case 5: return QStringLiteral("姓名");
        case 6: return examRoomArrangement == 1 ? QStringLiteral("考试学校") : QStringLiteral("所属学校");
        case 7: return QStringLiteral("班级");
        case 8: return QStringLiteral("考场");
        case 9: return QStringLiteral("试卷状态");
        default: return QStringLiteral("操作");
        }
    }
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

Qt::ItemFlags PaperQueryModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QSortFilterProxyModel::flags(index);
    // Without this flag the check box would be drawn but would not react to clicks.
    if (index.isValid() && index.column() == 2)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

ZWBatchModel::ZWBatchModel(QObject *parent) : QSortFilterProxyModel(parent) {}
ZWBatchModel::~ZWBatchModel() = default;

int ZWBatchModel::columnCount(const QModelIndex &) const
{
    return 7;
}

QVariant ZWBatchModel::data(const QModelIndex &index, int role) const
{
    if (index.isValid() && index.column() == 0 && role == Qt::TextAlignmentRole)
        return 132;
    return QSortFilterProxyModel::data(index, role);
}

void ZWBatchModel::setKeptBatches(const QSet<int> &batches)
{
    if (batches == keptBatches)
        return;
    keptBatches = batches;
    invalidateFilter();
}

// States 0 and 1 always stay. State 2 needs at least 1 in column 1, or its number from column 0 in
// keptBatches. State 3 stays while column 2 is below column 1: 9 of 10 is kept, 10 of 10 is
// hidden. Other states are hidden.
bool ZWBatchModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    const QAbstractItemModel *src = sourceModel();
    auto value = [&](int column) { return src->index(source_row, column, source_parent).data().toInt(); };
    const int state = value(6);
    if (state == 0 || state == 1)
        return true;
    if (state == 2)
        return value(1) >= 1 || keptBatches.contains(value(0));
    if (state == 3)
        return value(2) < value(1);
    return false;
}

ZWExamModel::ZWExamModel(QObject *parent) : QIdentityProxyModel(parent) {}
ZWExamModel::~ZWExamModel() = default;

int ZWExamModel::columnCount(const QModelIndex &parent) const
{
    // At most two columns at the top level, fewer if the source has fewer, and none while no
    // source is set.
    if (!parent.isValid())
        return sourceModel() ? qMin(2, sourceModel()->columnCount()) : 0;
    return QIdentityProxyModel::columnCount(parent);
}

PiciItem::PiciItem(QObject *parent) : QStyledItemDelegate(parent) {}
PiciItem::~PiciItem() = default;

QString PiciItem::displayText(const QVariant &value, const QLocale &) const
{
    int n = 0;
    // 3 becomes 第3次扫描; a value that is no number leaves the cell blank.
    return intOf(value, n) ? QStringLiteral("第%1次扫描").arg(n) : QString();
}

ZhuangTaiItem::ZhuangTaiItem(QObject *parent) : QStyledItemDelegate(parent) {}
ZhuangTaiItem::~ZhuangTaiItem() = default;

QString ZhuangTaiItem::displayText(const QVariant &value, const QLocale &) const
{
    int status = 0;
    // A value that is no number is left blank instead of being shown as status 0.
    return intOf(value, status) ? exceptionFlagText(status) : QString();
}
