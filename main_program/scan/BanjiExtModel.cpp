/*
 * Words the list's prompt row, and resets the model when the arrangement changes so views reread
 * it.
 */
#include "BanjiExtModel.h"

void BanjiExtModel::setArrangement(int arrangement)
{
    beginResetModel();
    m_arrangement = arrangement;
    endResetModel();
}

QString BanjiExtModel::firstRowText() const
{
    return m_arrangement == 1 ? QStringLiteral("请选择考场") : QStringLiteral("请选择班级");
}
