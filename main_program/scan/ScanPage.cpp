#include "ScanPage.h"

#include "SectionPlaceholder.h"

#include <QStackedWidget>
#include <QVBoxLayout>

ScanPage::ScanPage(QWidget *parent) : QWidget(parent), ParentNavigatableBase(QStringLiteral("/korvane/scanpage"))
{
    setObjectName(QStringLiteral("ScanPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(new SectionPlaceholder(QStringLiteral("扫描题卡"), m_stack));
    layout->addWidget(m_stack);
}

ScanPage::~ScanPage() = default;

void ScanPage::activate(const QVariantList &params)
{
    ++m_activations;
    m_lastParams = params;
}

void ScanPage::showChild(Navigatable *child, const QVariantList &)
{
    if (auto *page = dynamic_cast<QWidget *>(child); page && m_stack->indexOf(page) >= 0)
        m_stack->setCurrentWidget(page);
}
