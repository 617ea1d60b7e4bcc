/*
 * Runs the moves between steps: a step's request signal reaches the wizard, which checks the move,
 * calls onLeave() on the old step, has the subclass show the new one, then updates the index and
 * calls onEnter().
 */
#include "StepNavgateWidget.h"

StepNavgateContentWidget::StepNavgateContentWidget(QWidget *parent) : QWidget(parent) {}

// Needs addStep() first, which sets m_wizard.
QMap<QString, QVariant> &StepNavgateContentWidget::wizardValues() { return m_wizard->values(); }

StepNavgateWidget::StepNavgateWidget(QWidget *parent) : QWidget(parent) {}

void StepNavgateWidget::addStep(StepNavgateContentWidget *step)
{
    connect(step, &StepNavgateContentWidget::requestPreStep, this, [this] { preStep(); });
    connect(step, &StepNavgateContentWidget::requestNextStep, this, [this] { nextStep(); });
    connect(step, &StepNavgateContentWidget::requestCancel, this, [this] { cancelStep(); });
    step->m_wizard = this;
    m_steps.append(step);
}

// Starts over at the first step without calling onLeave() on the current one.
void StepNavgateWidget::restart()
{
    resetSteps();
    m_currentIndex = 0;
    if (!m_steps.isEmpty())
        m_steps.first()->onEnter();
}

// Jumps without asking canGoNextStep() or canGoPreStep(). During showStep(), currentStep() still
// gives the old index.
bool StepNavgateWidget::goToStep(int index)
{
    if (index < 0 || index >= m_steps.size())
        return false;
    if (m_currentIndex >= 0 && m_currentIndex < m_steps.size())
        m_steps.at(m_currentIndex)->onLeave();
    showStep(index);
    m_currentIndex = index;
    m_steps.at(index)->onEnter();
    return true;
}

bool StepNavgateWidget::nextStep()
{
    // With three steps, index 2 is the last: 2 + 1 >= 3 refuses the move.
    if (m_currentIndex + 1 >= m_steps.size())
        return false;
    StepNavgateContentWidget *current = m_steps.at(m_currentIndex);
    if (!current->canGoNextStep())
        return false;
    current->onLeave();
    showNextStep();
    ++m_currentIndex;
    m_steps.at(m_currentIndex)->onEnter();
    return true;
}

bool StepNavgateWidget::preStep()
{
    if (m_currentIndex < 1 || m_currentIndex >= m_steps.size())
        return false;
    StepNavgateContentWidget *current = m_steps.at(m_currentIndex);
    if (!current->canGoPreStep())
        return false;
    current->onLeave();
    showPreStep();
    --m_currentIndex;
    m_steps.at(m_currentIndex)->onEnter();
    return true;
}
