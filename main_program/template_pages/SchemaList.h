#pragma once

#include "Navigatable.h"
#include "StepNavgateWidget.h"

#include <functional>

class QStackedWidget;

// Makes a step of the template list: 0 the list of the account's templates,
// 1 the read-only view of one of them. The step is a child of `parent`.
StepNavgateContentWidget *makeSchemaListStep(int index, QWidget *parent);

// The template list of the template section at "/korvane/schemapage/schemalist":
// a two-step wizard whose list step hands one template to the view step
// (through the wizard values "examID", "examSubjectID", "courseName",
// "examName", "templateEditable") and whose view step returns to the list.
// Every navigation to its path starts again on the list and reloads it,
// whatever the parameters; its leave check is the shown step's.
class SchemaList : public StepNavgateWidget, public ParentNavigatableBase, public Leaveable
{
    Q_OBJECT
public:
    using StepFactory = std::function<StepNavgateContentWidget *(int index, QWidget *parent)>;

    // The steps come from `makeStep` (0, then 1).
    explicit SchemaList(QWidget *parent = nullptr, const StepFactory &makeStep = makeSchemaListStep);
    ~SchemaList() override;

    // Wizard hooks: which step the stack shows.
    void resetSteps() override;
    void showPreStep() override;
    void showNextStep() override;
    void showStep(int index) override;
    void cancelStep() override;

    using ParentNavigatableBase::navigate;
    void activate(const QVariantList &params) override;

    bool canLeave() override;
    void onLeave() override;
    void onEnter() override;

    QStackedWidget *stackedWidget() const { return m_stack; }
    StepNavgateContentWidget *listStep() const { return m_list; }
    StepNavgateContentWidget *viewStep() const { return m_view; }

private:
    Leaveable *shownStep() const;

    QStackedWidget *m_stack = nullptr;
    StepNavgateContentWidget *m_list = nullptr;
    StepNavgateContentWidget *m_view = nullptr;
};
