#include "BanjiExtModel.h"

BanjiExtModel::BanjiExtModel(QObject *parent) : PlaceholderRowProxyModel(parent) {}

void BanjiExtModel::setArrangement(int arrangement)
{
    beginResetModel();
    m_arrangement = arrangement;
    endResetModel();
}

QString BanjiExtModel::placeholderText() const
{
    return m_arrangement == 1 ? QStringLiteral("请选择考场") : QStringLiteral("请选择班级");
}
