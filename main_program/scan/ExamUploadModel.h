#pragma once

#include <QSortFilterProxyModel>

// The students of the exam scan status page: a filter over the exam
// subject's student model (24 columns) by upload state, school, class name
// and a search key, with a 25th column, 24, that numbers the listed rows.
// Indexes of column 24 belong to this model alone (they carry its marker) and
// never reach the sort-filter base, which knows only its own mapping.
class ExamUploadModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    static constexpr int RowNumberColumn = 24;

    explicit ExamUploadModel(QObject *parent = nullptr);

    // uploadState -1: any; key: a substring of the id (column 0) or the name (12).
    void setFilter(const QString &schoolId, const QString &className, int uploadState, const QString &key);
    // 1 exam number, 2 student number, other: the platform number; names the id column.
    void setStudentIdType(int type);
    int studentIdType() const { return m_studentIdType; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QMap<int, QVariant> itemData(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QModelIndex buddy(const QModelIndex &index) const override;
    QSize span(const QModelIndex &index) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool isRowNumber(const QModelIndex &index) const;

    QString m_schoolId;
    QString m_className;
    int m_uploadState = -1;
    QString m_key;
    int m_studentIdType = 0;
    char m_marker = 0;
};
