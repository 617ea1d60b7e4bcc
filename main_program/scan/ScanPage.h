#pragma once

#include "Navigatable.h"

#include <QWidget>

class QStackedWidget;

// The scan section at "/korvane/scanpage". Its import, result, exception,
// status and upload pages register here as children when they are built.
class ScanPage : public QWidget, public ParentNavigatableBase
{
    Q_OBJECT
public:
    explicit ScanPage(QWidget *parent = nullptr);
    ~ScanPage() override;

    void activate(const QVariantList &params) override;
    void showChild(Navigatable *child, const QVariantList &params) override;

    int activations() const { return m_activations; }
    QVariantList lastParams() const { return m_lastParams; }

private:
    QStackedWidget *m_stack = nullptr;
    int m_activations = 0;
    QVariantList m_lastParams;
};
