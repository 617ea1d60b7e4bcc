#pragma once

#include "PlaceholderRowProxyModel.h"

// The class (or exam-room) list with a first row "请选择班级" (or, with
// arrangement 1, "请选择考场").
class BanjiExtModel : public PlaceholderRowProxyModel
{
    Q_OBJECT
public:
    explicit BanjiExtModel(QObject *parent = nullptr);

    void setArrangement(int arrangement);
    int arrangement() const { return m_arrangement; }

protected:
    QString placeholderText() const override;

private:
    int m_arrangement = 0;
};
