/*
 * Puts one extra row in front of a flat source model without copying any of its data. Proxy row 0
 * belongs to the proxy itself and row n stands for source row n - 1, so mapToSource and
 * mapFromSource carry the whole arithmetic and data and flags go through them. setSourceModel
 * wires the source's change signals to the proxy's own, shifted by one, with each "about to"
 * signal opening what its counterpart closes. Layout changes take two steps that share
 * m_layoutProxy and m_layoutSource, filled before the source reorders and used up after it.
 */
#include "PlaceholderRowProxyModel.h"

PlaceholderRowProxyModel::PlaceholderRowProxyModel(QObject *parent) : QAbstractProxyModel(parent) {}

// Swaps the source inside one model reset, so views drop their old indexes and read the rows
// again. A null source is allowed and leaves the placeholder row alone.
void PlaceholderRowProxyModel::setSourceModel(QAbstractItemModel *source)
{
    beginResetModel();
    // Only the connections made here are undone, by handle; a blanket disconnect from the old
    // source would also cut those the base class keeps for itself.
    for (const QMetaObject::Connection &c : qAsConst(m_connections))
        disconnect(c);
    m_connections.clear();
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        // Only changes at the top level of the source count, as rows under an item have no place
        // in this list.
        auto top = [](const QModelIndex &parent) { return !parent.isValid(); };
        m_connections
            << connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
                       [this, top](const QModelIndex &p, int first, int last) {
                           // Source rows 0 to 1 become proxy rows 1 to 2. The begin call has to
                           // run before the source changes and the end call after it, because
                           // rowCount reads the source live.
                           if (top(p))
                               beginInsertRows(QModelIndex(), first + 1, last + 1);
                       })
            << connect(source, &QAbstractItemModel::rowsInserted, this,
                       [this, top](const QModelIndex &p) {
                           if (top(p))
                               endInsertRows();
                       })
            << connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                       [this, top](const QModelIndex &p, int first, int last) {
                           if (top(p))
                               beginRemoveRows(QModelIndex(), first + 1, last + 1);
                       })
            << connect(source, &QAbstractItemModel::rowsRemoved, this,
                       [this, top](const QModelIndex &p) {
                           if (top(p))
                               endRemoveRows();
                       })
            << connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this,
                       [this, top](const QModelIndex &from, int first, int last, const QModelIndex &to, int row) {
                           // The destination shifts like the rows themselves: moving source rows 2
                           // to 3 before row 5 is announced as rows 3 to 4 before row 6.
                           if (top(from) && top(to))
                               beginMoveRows(QModelIndex(), first + 1, last + 1, QModelIndex(), row + 1);
                       })
            << connect(source, &QAbstractItemModel::rowsMoved, this,
                       [this, top](const QModelIndex &from, int, int, const QModelIndex &to) {
                           if (top(from) && top(to))
                               endMoveRows();
                       })
            << connect(source, &QAbstractItemModel::dataChanged, this,
                       [this](const QModelIndex &tl, const QModelIndex &br, const QVector<int> &roles) {
                           if (!tl.isValid() || !br.isValid() || tl.parent().isValid())
                               return;
                           // The source columns are dropped: a change in whichever column is
                           // reported for column 0, which may cause a needless repaint but misses
                           // none.
                           emit dataChanged(index(tl.row() + 1, 0), index(br.row() + 1, 0), roles);
                       })
            << connect(source, &QAbstractItemModel::headerDataChanged, this,
                       [this](Qt::Orientation o, int, int) {
                           // The proxy has a single horizontal section, so 0 is announced
                           // whichever source sections changed. Vertical headers are numbered by
                           // the proxy and don't depend on the source.
                           if (o == Qt::Horizontal)
                               emit headerDataChanged(o, 0, 0);
                       })
            << connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); })
            << connect(source, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); })
            << connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this,
                       [this] { sourceLayoutAboutToBeChanged(); })
            << connect(source, &QAbstractItemModel::layoutChanged, this, [this] { sourceLayoutChanged(); })
            // Columns come and go in the source (a filter choosing another
            // column); the list shows its first column whichever it is.
            << connect(source, &QAbstractItemModel::columnsInserted, this,
                       [this] { emit dataChanged(index(1, 0), index(rowCount() - 1, 0)); })
            << connect(source, &QAbstractItemModel::columnsRemoved, this, [this] {
                   if (rowCount() > 1)
                       emit dataChanged(index(1, 0), index(rowCount() - 1, 0));
               });
    }
    endResetModel();
}

void PlaceholderRowProxyModel::sourceLayoutAboutToBeChanged()
{
    // Emitted before the persistent indexes are gathered, since a listener may create some in
    // answer to it and those must be carried over too.
    emit layoutAboutToBeChanged();
    m_layoutProxy.clear();
    m_layoutSource.clear();
    for (const QModelIndex &proxy : persistentIndexList()) {
        // The placeholder stays at row 0 however the source is sorted, so its indexes need no
        // update.
        if (proxy.row() == 0)
            continue;
        m_layoutProxy << proxy;
        // Held as a persistent index, which the source itself moves along with its row during the
        // change; a plain index would still name the old position.
        m_layoutSource << QPersistentModelIndex(mapToSource(proxy));
    }
}

void PlaceholderRowProxyModel::sourceLayoutChanged()
{
    // Both lists run in parallel, entry i of one belonging to entry i of the other. If the source
    // dropped a row, its index is invalid by now and the proxy's becomes invalid as well.
    for (int i = 0; i < m_layoutProxy.size(); ++i)
        changePersistentIndex(m_layoutProxy.at(i), mapFromSource(m_layoutSource.at(i)));
    m_layoutProxy.clear();
    m_layoutSource.clear();
    // Comes last, as listeners use their persistent indexes at once and must find them already
    // moved.
    emit layoutChanged();
}

QModelIndex PlaceholderRowProxyModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column != 0 || row >= rowCount())
        return QModelIndex();
    // Row and column are enough to identify an item in a flat list, so no internal pointer is
    // stored.
    return createIndex(row, column);
}

QModelIndex PlaceholderRowProxyModel::parent(const QModelIndex &) const { return QModelIndex(); }

QModelIndex PlaceholderRowProxyModel::sibling(int row, int column, const QModelIndex &idx) const
{
    return idx.isValid() ? index(row, column) : QModelIndex();
}

int PlaceholderRowProxyModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // The placeholder counts even without a source: a source of 5 rows gives 6, an empty or absent
    // one gives 1.
    return sourceModel() ? sourceModel()->rowCount() + 1 : 1;
}

int PlaceholderRowProxyModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 1; }

// Answered here because the base class asks the source, where an empty model would deny the
// placeholder row, and the placeholder, mapping to the invalid root index, would seem to have
// children.
bool PlaceholderRowProxyModel::hasChildren(const QModelIndex &parent) const { return !parent.isValid(); }

QVariant PlaceholderRowProxyModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // Roles other than text yield an invalid value for the placeholder, so a lookup of user data
    // on row 0 finds nothing.
    if (index.row() == 0)
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(placeholderText()) : QVariant();
    const QModelIndex source = mapToSource(index);
    return source.isValid() ? source.data(role) : QVariant();
}

QVariant PlaceholderRowProxyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == 0 && sourceModel())
        return sourceModel()->headerData(0, orientation, role);
    // Skips the proxy base class, which would map the section to the source; the plain model
    // numbers rows from 1, the placeholder included.
    return QAbstractItemModel::headerData(section, orientation, role);
}

Qt::ItemFlags PlaceholderRowProxyModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Row 0 has no source item to ask, so its flags are fixed here; it must be enabled and
    // selectable for the user to go back to it.
    if (index.row() == 0)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
               | Qt::ItemIsEnabled;
    const QModelIndex source = mapToSource(index);
    return source.isValid() ? sourceModel()->flags(source) : Qt::NoItemFlags;
}

// Each item is its own buddy. Asking the source, as the base class does, would give an invalid
// index for the placeholder.
QModelIndex PlaceholderRowProxyModel::buddy(const QModelIndex &index) const { return index; }

QModelIndex PlaceholderRowProxyModel::mapToSource(const QModelIndex &proxyIndex) const
{
    // An invalid result also stands for the placeholder, so callers must check it before use; to
    // the source it would mean the root.
    if (!sourceModel() || !proxyIndex.isValid() || proxyIndex.row() == 0)
        return QModelIndex();
    return sourceModel()->index(proxyIndex.row() - 1, proxyIndex.column());
}

QModelIndex PlaceholderRowProxyModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceModel() || !sourceIndex.isValid() || sourceIndex.parent().isValid())
        return QModelIndex();
    // The column is discarded: a source index at row 4, column 2 maps to proxy row 5, column 0.
    return index(sourceIndex.row() + 1, 0);
}
