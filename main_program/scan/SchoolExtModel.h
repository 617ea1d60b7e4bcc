#pragma once

#include "PlaceholderRowProxyModel.h"

// The school list with a first row "请选择学校".
class SchoolExtModel : public PlaceholderRowProxyModel
{
    Q_OBJECT
public:
    explicit SchoolExtModel(QObject *parent = nullptr);

protected:
    QString placeholderText() const override;
};
