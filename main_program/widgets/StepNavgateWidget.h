#pragma once

#include "Navigatable.h"

#include <QList>
#include <QMap>
#include <QVariant>
#include <QWidget>

class StepNavgateWidget;

// One step of a step-by-step flow: asks its wizard to go back, go on or cancel
// and answers whether it may be left in either direction.
class StepNavgateContentWidget : public QWidget, public Leaveable
{
    Q_OBJECT
public:
    explicit StepNavgateContentWidget(QWidget *parent = nullptr);

    // The values the steps of the wizard share; valid once the step is added.
    QMap<QString, QVariant> &wizardValues();
    StepNavgateWidget *wizard() const { return m_wizard; }

    virtual bool canGoPreStep() { return true; }
    virtual bool canGoNextStep() { return true; }

    bool canLeave() override { return true; }
    void onLeave() override {}

signals:
    void requestPreStep();
    void requestNextStep();
    void requestCancel();

private:
    friend class StepNavgateWidget;
    StepNavgateWidget *m_wizard = nullptr;
};

// The base of a step-by-step flow: the steps in order, the current one and the
// values they share. It decides whether a move is allowed and calls the
// steps' leave and enter hooks; a subclass shows the steps.
class StepNavgateWidget : public QWidget
{
public:
    explicit StepNavgateWidget(QWidget *parent = nullptr);

    void addStep(StepNavgateContentWidget *step);
    void restart();
    bool goToStep(int index);
    bool nextStep();
    bool preStep();
    int currentStep() const { return m_currentIndex; }
    const QList<StepNavgateContentWidget *> &steps() const { return m_steps; }
    QMap<QString, QVariant> &values() { return m_values; }

    virtual void resetSteps() = 0;
    virtual void showPreStep() = 0;
    virtual void showNextStep() = 0;
    virtual void showStep(int index) = 0;
    virtual void cancelStep() = 0;

private:
    QList<StepNavgateContentWidget *> m_steps;
    int m_currentIndex = 0;
    QMap<QString, QVariant> m_values;
};
