#pragma once

#include <QAbstractProxyModel>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

// The upload tasks of the upload progress dialog: a filter over the upload
// manager's task model (13 columns) by scan exam, exam and subject, newest
// commit first, with the row number, progress, remaining papers and the
// displayed state worked out from the task's columns. Tasks in state 32 or
// 64 are not listed.
class UploadModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit UploadModel(QObject *parent = nullptr);

    void setFilter(const QString &scanExamId, const QString &examId, const QString &subjectId);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    QString m_scanExamId;
    QString m_examId;
    QString m_subjectId;
};

// The workspace's exam tree with a placeholder row in front of the exams
// ("请选择考试", column 1) and in front of every exam's subjects ("请选择科目",
// column 4), so that index 0 of the exam and subject boxes means "any".
// A proxy index keeps its parent's position in its internal id: 0 at the top
// level, parent row * 100 + parent column + 100 below it.
class ExExamModel : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit ExExamModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *source) override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

private:
    void onRowsAboutToBeInserted(const QModelIndex &parent, int first, int last);
    void onRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);
    QList<QMetaObject::Connection> m_connections;
};

// "第%1次" for the batch number of a task.
class PiciItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant &value, const QLocale &locale) const override;
};

// The name of an upload task state.
class UploadStatusItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant &value, const QLocale &locale) const override;
    static QString stateText(int state);
};
