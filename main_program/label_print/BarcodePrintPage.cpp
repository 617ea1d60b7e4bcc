#include "BarcodePrintPage.h"

#include "SectionPlaceholder.h"

#include <QVBoxLayout>

BarcodePrintPage::BarcodePrintPage(QWidget *parent)
    : QWidget(parent), ParentNavigatableBase(QStringLiteral("/korvane/barcodeprintpage"))
{
    setObjectName(QStringLiteral("BarcodePrintPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SectionPlaceholder(QStringLiteral("条码打印"), this));
}

BarcodePrintPage::~BarcodePrintPage() = default;

void BarcodePrintPage::activate(const QVariantList &) {}
