#pragma once

#include "Navigatable.h"

#include <QWidget>

class BarcodePrint;
class QToolButton;

// The barcode-label section at "/korvane/barcodeprintpage": a header with the
// home tab and the section's tab over the label wizard, which every
// activation restarts at its first step.
class BarcodePrintPage : public QWidget, public ParentNavigatableBase
{
    Q_OBJECT
public:
    explicit BarcodePrintPage(QWidget *parent = nullptr);
    ~BarcodePrintPage() override;

    void activate(const QVariantList &params) override;
    BarcodePrint *wizard() const { return m_wizard; }

public slots:
    void showBarcodePrint();
    void on_btnTiaomadayin_clicked();
    void on_btnHome_clicked();

private:
    BarcodePrint *m_wizard = nullptr;
    QToolButton *m_btnHome = nullptr;
    QToolButton *m_btnTiaomadayin = nullptr;
};
