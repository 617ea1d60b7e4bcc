#include "BanjiKaochangModel.h"

BanjiKaochangModel::BanjiKaochangModel(QObject *parent) : DistinctValueFilter(parent) {}

void BanjiKaochangModel::setSchoolId(QString schoolId)
{
    m_schoolId = std::move(schoolId);
    refilter();
}

void BanjiKaochangModel::setArrangement(int arrangement)
{
    m_arrangement = arrangement;
    refilter();
}

bool BanjiKaochangModel::admits(int sourceRow) const
{
    return m_schoolId.isEmpty() || valueAt(sourceRow, kSchoolIdColumn) == m_schoolId;
}
