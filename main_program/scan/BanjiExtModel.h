#pragma once

#include "SchoolExtModel.h"

// The class (or exam-room) list with its first row "请选择班级" (or
// "请选择考场" with arrangement 1).
class BanjiExtModel : public SchoolExtModel
{
    Q_OBJECT
public:
    using SchoolExtModel::SchoolExtModel;

    void setArrangement(int arrangement);

protected:
    QString firstRowText() const override;

private:
    int m_arrangement = 0;
};
