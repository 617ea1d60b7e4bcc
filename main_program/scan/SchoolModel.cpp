/*
 * Turns a wide table of rows into short choice lists. Two filters cut the source down to one
 * column and keep the first row of each distinct value, the second one optionally within a single
 * school. A separate proxy puts a prompt row in front of its source, so its row numbers run one
 * ahead of the source's. The filters' setters rerun the filtering, while the prompt proxy answers
 * structural changes of its source with a full reset.
 */
#include "SchoolModel.h"

SchoolModel::SchoolModel(QObject *parent) : QSortFilterProxyModel(parent) {}
SchoolModel::~SchoolModel() = default;

bool SchoolModel::filterAcceptsColumn(int source_column, const QModelIndex &) const
{
    // The one column left becomes column 0 of the proxy, which a combo box shows by default.
    return source_column == 8;
}

bool SchoolModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    const QAbstractItemModel *src = sourceModel();
    const QVariant value = src->index(source_row, 8, source_parent).data();
    // Looks back through the unfiltered source for the same value: of rows A, B, A the third is
    // rejected because row 0 already holds A. Each row may scan all rows before it, so the cost
    // grows with the square of the row count.
    for (int r = source_row - 1; r >= 0; --r)
        if (src->index(r, 8, source_parent).data() == value)
            return false;
    return true;
}

BanjiKaochangModel::BanjiKaochangModel(QObject *parent) : QSortFilterProxyModel(parent) {}
BanjiKaochangModel::~BanjiKaochangModel() = default;

void BanjiKaochangModel::setSchoolId(const QString &schoolId)
{
    m_schoolId = schoolId;
    invalidateFilter();
}

void BanjiKaochangModel::setArrangement(int arrangement)
{
    m_arrangement = arrangement;
    // Reruns the column filter as well as the row filter; both depend on the arrangement.
    invalidateFilter();
}

bool BanjiKaochangModel::filterAcceptsColumn(int source_column, const QModelIndex &) const
{
    return source_column == (m_arrangement == 1 ? 19 : 11);
}

bool BanjiKaochangModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    const QAbstractItemModel *src = sourceModel();
    // An empty id means no restriction: rows of every school pass, and a value found in two
    // schools is listed once.
    if (!m_schoolId.isEmpty() && src->index(source_row, 7, source_parent).data().toString() != m_schoolId)
        return false;
    // Has to be the same column that filterAcceptsColumn() keeps, or duplicates would be judged by
    // a value that is not shown.
    const int column = m_arrangement == 1 ? 19 : 11;
    const QVariant value = src->index(source_row, column, source_parent).data();
    // Once per school: earlier rows of other schools do not hide a class of
    // the chosen one.
    for (int r = source_row - 1; r >= 0; --r) {
        // With id "2" and rows (1, A), (2, A), the second row stays because the first is skipped
        // here; without an id the second would be hidden as a duplicate.
        if (!m_schoolId.isEmpty() && src->index(r, 7, source_parent).data().toString() != m_schoolId)
            continue;
        if (src->index(r, column, source_parent).data() == value)
            return false;
    }
    return true;
}

ChoiceExtModel::ChoiceExtModel(QObject *parent) : QAbstractProxyModel(parent) {}
ChoiceExtModel::~ChoiceExtModel() = default;

void ChoiceExtModel::setSourceModel(QAbstractItemModel *source)
{
    beginResetModel();
    // Otherwise a replaced source would go on resetting this model.
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        // Changes in the source's structure are passed on as a complete reset instead of shifted
        // row ranges, so indexes held by views or callers do not survive them.
        auto resetAll = [this] {
            beginResetModel();
            endResetModel();
        };
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(source, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
        connect(source, &QAbstractItemModel::rowsInserted, this, resetAll);
        connect(source, &QAbstractItemModel::rowsRemoved, this, resetAll);
        connect(source, &QAbstractItemModel::rowsMoved, this, resetAll);
        connect(source, &QAbstractItemModel::layoutChanged, this, resetAll);
        connect(source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &tl, const QModelIndex &br) {
                    // Shifted by the prompt row: a change in source rows 2 to 4 is reported for
                    // rows 3 to 5. Source columns collapse into column 0, and the roles are not
                    // passed on, which tells views that any role may have changed.
                    emit dataChanged(index(tl.row() + 1, 0), index(br.row() + 1, 0));
                });
    }
    endResetModel();
}

QModelIndex ChoiceExtModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column != 0 || row >= rowCount())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex ChoiceExtModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int ChoiceExtModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // The prompt row exists even without a source: no source gives 1 row, three source rows give
    // 4.
    return sourceModel() ? sourceModel()->rowCount() + 1 : 1;
}

int ChoiceExtModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

bool ChoiceExtModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && rowCount() > 0;
}

QModelIndex ChoiceExtModel::sibling(int row, int column, const QModelIndex &) const
{
    return index(row, column);
}

QVariant ChoiceExtModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // The prompt row has text only; other roles, such as user data, come back invalid.
    if (index.row() == 0)
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(firstRowText()) : QVariant();
    return sourceModel() ? sourceModel()->data(mapToSource(index), role) : QVariant();
}

Qt::ItemFlags ChoiceExtModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.row() == 0)
        return Qt::ItemFlags(47);
    return sourceModel() ? sourceModel()->flags(mapToSource(index)) : Qt::NoItemFlags;
}

QModelIndex ChoiceExtModel::mapToSource(const QModelIndex &proxyIndex) const
{
    // The prompt row has no counterpart in the source, so callers get an invalid index for it. Row
    // 3 maps to source row 2.
    if (!proxyIndex.isValid() || proxyIndex.row() == 0 || !sourceModel())
        return QModelIndex();
    return sourceModel()->index(proxyIndex.row() - 1, proxyIndex.column());
}

QModelIndex ChoiceExtModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid())
        return QModelIndex();
    // The source's column is dropped: any cell of source row 2 maps to row 3, column 0.
    return index(sourceIndex.row() + 1, 0);
}

void BanjiExtModel::setArrangement(int arrangement)
{
    // Resets even if the arrangement is unchanged, so views read every row again and indexes held
    // before the call become invalid.
    beginResetModel();
    m_arrangement = arrangement;
    endResetModel();
}
