/*
 * Gives its base proxy the prompt "请选择学校" as placeholder text.
 */
#include "SchoolExtModel.h"

SchoolExtModel::SchoolExtModel(QObject *parent) : PlaceholderRowProxyModel(parent) {}

QString SchoolExtModel::placeholderText() const { return QStringLiteral("请选择学校"); }
