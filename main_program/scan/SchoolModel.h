#pragma once

// The school and class (or exam-room) lists of a student model, and their
// "please choose" wrappers for combo boxes.

#include <QAbstractProxyModel>
#include <QSortFilterProxyModel>

// Each school name (column 8) once, at its first student.
class SchoolModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SchoolModel(QObject *parent = nullptr);
    ~SchoolModel() override;

protected:
    bool filterAcceptsColumn(int source_column, const QModelIndex &source_parent) const override;
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;
};

// Each class name (column 11), or exam room (column 19) with arrangement 1,
// once; optionally only of one school (column 7).
class BanjiKaochangModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit BanjiKaochangModel(QObject *parent = nullptr);
    ~BanjiKaochangModel() override;
    void setSchoolId(const QString &schoolId);
    void setArrangement(int arrangement);

protected:
    bool filterAcceptsColumn(int source_column, const QModelIndex &source_parent) const override;
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;

private:
    int m_arrangement = 0;
    QString m_schoolId;
};

// A flat list with a first row asking the user to choose, then the source's
// rows. Every change of the source resets this model, so rows never shift
// under a view.
class ChoiceExtModel : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit ChoiceExtModel(QObject *parent = nullptr);
    ~ChoiceExtModel() override;

    void setSourceModel(QAbstractItemModel *source) override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

protected:
    virtual QString firstRowText() const = 0;
};

class SchoolExtModel : public ChoiceExtModel
{
    Q_OBJECT
public:
    using ChoiceExtModel::ChoiceExtModel;

protected:
    QString firstRowText() const override { return QStringLiteral("请选择学校"); }
};

class BanjiExtModel : public ChoiceExtModel
{
    Q_OBJECT
public:
    using ChoiceExtModel::ChoiceExtModel;
    void setArrangement(int arrangement);

protected:
    QString firstRowText() const override
    {
        return m_arrangement == 1 ? QStringLiteral("请选择考场") : QStringLiteral("请选择班级");
    }

private:
    int m_arrangement = 0;
};
