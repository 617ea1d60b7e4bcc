#include "SchemaPage.h"

#include "SchemaList.h"
#include "SectionPlaceholder.h"

#include <QStackedWidget>
#include <QVBoxLayout>

SchemaPage::SchemaPage(QWidget *parent) : QWidget(parent), ParentNavigatableBase(QStringLiteral("/korvane/schemapage"))
{
    setObjectName(QStringLiteral("SchemaPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(new SectionPlaceholder(QStringLiteral("框选题卡"), m_stack));
    m_schemaList = new SchemaList(m_stack);
    m_stack->addWidget(m_schemaList);
    layout->addWidget(m_stack);
    addChild(m_schemaList);
}

SchemaPage::~SchemaPage() = default;

void SchemaPage::activate(const QVariantList &) {}

void SchemaPage::showChild(Navigatable *child, const QVariantList &)
{
    if (auto *page = dynamic_cast<QWidget *>(child); page && m_stack->indexOf(page) >= 0)
        m_stack->setCurrentWidget(page);
}

bool SchemaPage::canLeave()
{
    auto *step = dynamic_cast<Leaveable *>(m_stack->currentWidget());
    return step ? step->canLeave() : true;
}

void SchemaPage::onLeave()
{
    if (auto *step = dynamic_cast<Leaveable *>(m_stack->currentWidget()))
        step->onLeave();
}

void SchemaPage::onEnter() {}
