#pragma once

#include <QAbstractProxyModel>

// A flat list with a first row that asks the user to choose ("请选择学校"),
// in front of the rows of its source, so that index 0 of a box means "any".
class SchoolExtModel : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit SchoolExtModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *source) override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

protected:
    // The text of the first row.
    virtual QString firstRowText() const;

private:
    QList<QMetaObject::Connection> m_connections;
};
