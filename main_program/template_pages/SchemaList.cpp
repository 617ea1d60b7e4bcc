/*
 * Shows one of two wizard steps, a list and a view of one entry, in a stacked widget. The show
 * hooks only swap the visible widget, and the stack's current widget decides who answers
 * canLeave() and onLeave(). Navigation and onEnter() both end in restart(), whatever parameters
 * came.
 */
#include "SchemaList.h"

#include <QStackedWidget>
#include <QVBoxLayout>

SchemaList::SchemaList(QWidget *parent, const StepFactory &makeStep)
    : StepNavgateWidget(parent), ParentNavigatableBase(QStringLiteral("/korvane/schemapage/schemalist"))
{
    setObjectName(QStringLiteral("SchemaList"));
    setWindowTitle(QStringLiteral("SchemaList"));
    resize(400, 300);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    layout->addWidget(m_stack);

    // The order matters: 0 is the list and 1 the view in showStep(), and addStep() below follows
    // the same order.
    m_list = makeStep(0, m_stack);
    m_view = makeStep(1, m_stack);
    Q_ASSERT(m_list && m_view);
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_view);
    addStep(m_list);
    addStep(m_view);
}

SchemaList::~SchemaList() = default;

void SchemaList::resetSteps() { m_stack->setCurrentWidget(m_list); }

void SchemaList::showPreStep()
{
    if (currentStep() > 0)
        m_stack->setCurrentWidget(m_list);
}

void SchemaList::showNextStep()
{
    if (currentStep() <= 0)
        m_stack->setCurrentWidget(m_view);
}

void SchemaList::showStep(int index)
{
    if (index == 0)
        m_stack->setCurrentWidget(m_list);
    else if (index == 1)
        m_stack->setCurrentWidget(m_view);
}

void SchemaList::cancelStep() {}

void SchemaList::activate(const QVariantList &)
{
    // The list starts again whatever was asked for.
    onEnter();
}

// Null when the shown widget is not Leaveable; canLeave() then agrees and onLeave() does nothing.
Leaveable *SchemaList::shownStep() const { return dynamic_cast<Leaveable *>(m_stack->currentWidget()); }

bool SchemaList::canLeave()
{
    Leaveable *step = shownStep();
    return step ? step->canLeave() : true;
}

void SchemaList::onLeave()
{
    if (Leaveable *step = shownStep())
        step->onLeave();
}

void SchemaList::onEnter() { restart(); }
