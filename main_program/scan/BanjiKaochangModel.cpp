#include "BanjiKaochangModel.h"

void BanjiKaochangModel::setSchoolId(QString schoolId)
{
    m_schoolId = schoolId;
    invalidateFilter();
}

void BanjiKaochangModel::setArrangement(int arrangement)
{
    m_arrangement = arrangement;
    invalidate();
}

bool BanjiKaochangModel::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const
{
    return sourceColumn == (m_arrangement == 1 ? 19 : 11);
}

bool BanjiKaochangModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *source = sourceModel();
    auto value = [&](int r, int c) { return source->index(r, c, sourceParent).data(); };
    if (!m_schoolId.isEmpty() && value(sourceRow, 7).toString() != m_schoolId)
        return false;
    const int column = m_arrangement == 1 ? 19 : 11;
    const QVariant name = value(sourceRow, column);
    // Once per name among the rows of the chosen school, so a class name that
    // another school also uses is still listed for this one.
    for (int r = sourceRow - 1; r >= 0; --r) {
        if (!m_schoolId.isEmpty() && value(r, 7).toString() != m_schoolId)
            continue;
        if (value(r, column) == name)
            return false;
    }
    return true;
}
