#pragma once

#include <QAbstractProxyModel>

// A flat list with a first row that asks the user to choose, in front of the
// rows of its source, so that index 0 of a box means "any".
class BanjiExtModel : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit BanjiExtModel(QObject *parent = nullptr);

    void setArrangement(int arrangement);

    void setSourceModel(QAbstractItemModel *source) override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

private:
    QString firstRowText() const;
    QList<QMetaObject::Connection> m_connections;
    int m_arrangement = 0;
};
