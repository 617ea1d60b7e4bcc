#include "engine/ExamPaperModel.h"

namespace pm {

ExamPaperModel::ValidSurfaceFilterProxyModel::~ValidSurfaceFilterProxyModel() = default;

bool ExamPaperModel::ValidSurfaceFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    const QAbstractItemModel *source = sourceModel();
    if (!source)
        return false;
    const int status = source->index(sourceRow, kStatusColumn).data(Qt::DisplayRole).toInt();
    return (status & kInvalidMask) == 0;
}

ExamPaperModel::ExamPaperModel(QObject *parent)
    : GroupModel(parent)
{
}

ExamPaperModel::~ExamPaperModel() = default;

void ExamPaperModel::setSourceModel(QAbstractItemModel *surfaceModel)
{
    ValidSurfaceFilterProxyModel *previous = m_filter;
    m_filter = new ValidSurfaceFilterProxyModel(this);
    m_filter->setSourceModel(surfaceModel);
    // Regrouping over the new filter also lets go of the old one (and of its
    // destroyed signal), so deleting it later leaves this model alone.
    setSource(m_filter, QVector<QPair<int, int>>{{2, Qt::DisplayRole}, {1, Qt::DisplayRole}},
              QVector<int>{1, 2, 3, 5, 6, 9, 10, 11, 12, 13, 15});
    if (previous)
        previous->deleteLater();
}

} // namespace pm
