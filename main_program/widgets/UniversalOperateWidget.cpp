/*
 * Builds a row of flat text buttons centred between two stretches, and turns a click into
 * buttonClicked with the id captured when the button was added.
 */
#include "UniversalOperateWidget.h"

#include <QHBoxLayout>
#include <QPushButton>

UniversalOperateWidget::UniversalOperateWidget(QWidget *parent) : QWidget(parent)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addStretch(1);
    m_layout->addStretch(1);
}

void UniversalOperateWidget::addButton(int id, QString text, bool enabled, int type)
{
    static const char *const colours[] = {"#2BD48D", "#FF6C59", "#BDC5CD"};
    // Other kinds add no button; the check also keeps the index inside colours.
    if (type < 0 || type > 2)
        return;
    auto *button = new QPushButton(text, this);
    button->setCursor(Qt::PointingHandCursor);
    button->setEnabled(enabled);
    button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;font-size:14px;"
                                         "font-family:\"微软雅黑\";color:%1;}")
                              .arg(QLatin1String(colours[type])));
    connect(button, &QPushButton::clicked, this, [this, id] { emit buttonClicked(id); });
    // Inserts before the last stretch: index 1 of 2 items for the first button, 2 of 3 for the
    // second, so buttons keep the order of the calls.
    m_layout->insertWidget(m_layout->count() - 1, button);
}

void UniversalOperateWidget::setButtonData(int key, QVariant value) { m_data.insert(key, value); }

QVariant UniversalOperateWidget::buttonData(int key) const { return m_data.value(key); }
