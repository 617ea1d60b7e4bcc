#pragma once

#include <QSortFilterProxyModel>

// Each class (column 11) once, or each exam room (column 19) with
// arrangement 1, optionally only of one school (column 7).
class BanjiKaochangModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setSchoolId(QString schoolId);
    void setArrangement(int arrangement);

protected:
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    int m_arrangement = 0;
    QString m_schoolId;
};
