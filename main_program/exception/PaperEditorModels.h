#pragma once

#include <QIdentityProxyModel>
#include <QRect>
#include <QSortFilterProxyModel>

class QComboBox;
class QTableView;

// The papers of one examinee for the strip above the paper image, committed
// papers first, each labelled "第%1个" by its place in the strip.
class BatchSameExamineeIdPaperModel : public QSortFilterProxyModel
{
public:
    explicit BatchSameExamineeIdPaperModel(QObject *parent = nullptr);

    void setFilter(const QString &examineeId, int batchId, bool exceptionOnly);
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    QString m_examineeId;
    int m_batchId = -1;
    bool m_exceptionOnly = false;
};

// The surfaces (pages) of one paper, in the order of the surface model.
class PaperSurfaceModel : public QSortFilterProxyModel
{
public:
    explicit PaperSurfaceModel(QObject *parent = nullptr);
    void setPaperId(int paperId);
    int paperId() const { return m_paperId; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    int m_paperId = -1;
};

// The exam's students, with headers that follow the exam's kind of student id.
class ExStudentModel : public QIdentityProxyModel
{
public:
    explicit ExStudentModel(QObject *parent = nullptr);
    void setStudentIdType(int type);
    int studentIdType() const { return m_studentIdType; }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    int m_studentIdType = 0;
};

// Swallows input-method text that is still being composed, so the completer
// of a student field filters on committed text only.
class PreEditFilter : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Keeps the completer popup of a student field a little wider than the field
// and 2 to 10 rows high, wherever the completer puts it.
class ZWFilter : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyHeight(QWidget *view);
    QRect m_geometry;
    bool m_shown = false;
};

// Makes an editable combo box a student search field over the student model:
// a drop-down table and a "contains" completer on the given column.
void setupStudentSearchField(QComboBox *combo, ExStudentModel *students, int column);
// Which third column the field's tables show: the exam room under
// arrangement 1, else the class.
void setStudentFieldArrangement(QComboBox *combo, int arrangement);
