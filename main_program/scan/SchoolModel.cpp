#include "SchoolModel.h"

SchoolModel::SchoolModel(QObject *parent) : DistinctValueFilter(parent) {}
