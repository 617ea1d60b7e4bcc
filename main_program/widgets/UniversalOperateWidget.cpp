#include "UniversalOperateWidget.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace {

// The style of a button kind; empty for an unknown kind. Built once.
const QString &styleOfType(int type)
{
    static const QString styles[] = {
        QStringLiteral("QPushButton{border:none;font-size:14px;font-family:\"微软雅黑\";color:#2BD48D;}"),
        QStringLiteral("QPushButton{border:none;font-size:14px;font-family:\"微软雅黑\";color:#FF6C59;}"),
        QStringLiteral("QPushButton{border:none;font-size:14px;font-family:\"微软雅黑\";color:#BDC5CD;}"),
    };
    static const QString none;
    return type >= 0 && type < 3 ? styles[type] : none;
}

} // namespace

UniversalOperateWidget::UniversalOperateWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("UniversalOperateWidget"));
    auto *row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    row->addItem(new QSpacerItem(400, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_buttonLayout = new QHBoxLayout;
    m_buttonLayout->setSpacing(20);
    row->addLayout(m_buttonLayout);
    row->addItem(new QSpacerItem(400, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

void UniversalOperateWidget::addButton(int id, const QString &text, bool enabled, int type)
{
    const QString &style = styleOfType(type);
    if (style.isEmpty())
        return;
    auto *button = new QPushButton(text, this);
    button->setEnabled(enabled);
    button->setStyleSheet(style);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this, id] { emit buttonClicked(id); });
    m_buttons.insert(id, button);
    m_buttonLayout->addWidget(button);
}

void UniversalOperateWidget::setButtonData(int id, const QVariant &value) { m_buttonValues.insert(id, value); }

QVariant UniversalOperateWidget::buttonData(int id) const { return m_buttonValues.value(id); }
