#pragma once

// The proxies and delegates between the engines' item models and the views
// of the scan result page.

#include <QIdentityProxyModel>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

// The papers of a batch that are not committed for upload yet.
class OperatablePaperModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit OperatablePaperModel(QObject *parent = nullptr);
    ~OperatablePaperModel() override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;
};

// The page's four filters, the table's headers, row numbers, check boxes and
// centred cells.
class PaperQueryModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit PaperQueryModel(QObject *parent = nullptr);
    ~PaperQueryModel() override;

    void setFilter(const QString &school, const QString &banjiKaochang, const QString &statusText, const QString &key);
    void setStudentIdType(int studentIDType, int examRoomArrangement);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;

private:
    QString school;
    QString banjiKaochang;
    QString statusText;
    QString key;
    int studentIDType = 0;
    int examRoomArrangement = 0;
};

// The batches worth listing.
class ZWBatchModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit ZWBatchModel(QObject *parent = nullptr);
    ~ZWBatchModel() override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Batches that keep images not recognised yet are listed also while
    // they have no paper, so that they can be found and run again.
    void setKeptBatches(const QSet<int> &batches);

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;

private:
    QSet<int> keptBatches;
};

// The exam tree with its exam level limited to exam id and name.
class ZWExamModel : public QIdentityProxyModel
{
    Q_OBJECT
public:
    explicit ZWExamModel(QObject *parent = nullptr);
    ~ZWExamModel() override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
};

// "第%1次扫描" for a batch number.
class PiciItem : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit PiciItem(QObject *parent = nullptr);
    ~PiciItem() override;
    QString displayText(const QVariant &value, const QLocale &locale) const override;
};

// The status text of a paper status.
class ZhuangTaiItem : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ZhuangTaiItem(QObject *parent = nullptr);
    ~ZhuangTaiItem() override;
    QString displayText(const QVariant &value, const QLocale &locale) const override;
};
