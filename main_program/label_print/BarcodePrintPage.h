#pragma once

#include "Navigatable.h"

#include <QWidget>

// The barcode-label printing section at "/korvane/barcodeprintpage".
class BarcodePrintPage : public QWidget, public ParentNavigatableBase
{
    Q_OBJECT
public:
    explicit BarcodePrintPage(QWidget *parent = nullptr);
    ~BarcodePrintPage() override;

    void activate(const QVariantList &params) override;
};
