// The steps of the template list. Until the list and view pages are in this
// build, both are plain steps with the section's title; the view step goes
// back to the list.

#include "SchemaList.h"

#include "SectionPlaceholder.h"

#include <QVBoxLayout>

namespace {

class PlainSchemaListStep : public StepNavgateContentWidget
{
public:
    PlainSchemaListStep(const QString &title, QWidget *parent) : StepNavgateContentWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SectionPlaceholder(title, this));
    }
    void onEnter() override {}
};

} // namespace

StepNavgateContentWidget *makeSchemaListStep(int index, QWidget *parent)
{
    auto *step = new PlainSchemaListStep(index == 0 ? QStringLiteral("模板记录") : QStringLiteral("查看模板"), parent);
    step->setObjectName(index == 0 ? QStringLiteral("schemaListPage") : QStringLiteral("viewSchemaPage"));
    return step;
}
