#include "BanjiExtModel.h"

BanjiExtModel::BanjiExtModel(QObject *parent) : QAbstractProxyModel(parent) {}

void BanjiExtModel::setSourceModel(QAbstractItemModel *source)
{
    beginResetModel();
    for (const QMetaObject::Connection &c : qAsConst(m_connections))
        disconnect(c);
    m_connections.clear();
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        // Row changes of the source shift by one here: the list is read again.
        auto reset = [this] { beginResetModel(); };
        auto done = [this] { endResetModel(); };
        for (auto about : {&QAbstractItemModel::rowsAboutToBeInserted, &QAbstractItemModel::rowsAboutToBeRemoved})
            m_connections << connect(source, about, this, reset);
        for (auto after : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            m_connections << connect(source, after, this, done);
        m_connections << connect(source, &QAbstractItemModel::modelAboutToBeReset, this, reset)
                      << connect(source, &QAbstractItemModel::modelReset, this, done)
                      << connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, reset)
                      << connect(source, &QAbstractItemModel::layoutChanged, this, done)
                      << connect(source, &QAbstractItemModel::dataChanged, this,
                                 [this](const QModelIndex &a, const QModelIndex &b, const QVector<int> &roles) {
                                     emit dataChanged(mapFromSource(a), mapFromSource(b), roles);
                                 });
    }
    endResetModel();
}

QModelIndex BanjiExtModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column != 0 || row >= rowCount())
        return {};
    return createIndex(row, column);
}

QModelIndex BanjiExtModel::parent(const QModelIndex &) const { return {}; }

int BanjiExtModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return sourceModel() ? sourceModel()->rowCount() + 1 : 1;
}

int BanjiExtModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 1; }

QString BanjiExtModel::firstRowText() const
{
    return m_arrangement == 1 ? QStringLiteral("请选择考场") : QStringLiteral("请选择班级");
}

void BanjiExtModel::setArrangement(int arrangement)
{
    beginResetModel();
    m_arrangement = arrangement;
    endResetModel();
}

QVariant BanjiExtModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.row() == 0)
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(firstRowText()) : QVariant();
    return QAbstractProxyModel::data(index, role);
}

Qt::ItemFlags BanjiExtModel::flags(const QModelIndex &index) const
{
    if (index.isValid() && index.row() == 0)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled |
               Qt::ItemIsEnabled;
    return QAbstractProxyModel::flags(index);
}

QModelIndex BanjiExtModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!sourceModel() || !proxyIndex.isValid() || proxyIndex.row() == 0)
        return {};
    return sourceModel()->index(proxyIndex.row() - 1, proxyIndex.column());
}

QModelIndex BanjiExtModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid())
        return {};
    return createIndex(sourceIndex.row() + 1, sourceIndex.column());
}
