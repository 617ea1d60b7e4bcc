#include "SchoolModel.h"

bool SchoolModel::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const { return sourceColumn == 8; }

bool SchoolModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *source = sourceModel();
    const QVariant name = source->index(sourceRow, 8, sourceParent).data();
    for (int r = sourceRow - 1; r >= 0; --r) {
        if (source->index(r, 8, sourceParent).data() == name)
            return false;
    }
    return true;
}
