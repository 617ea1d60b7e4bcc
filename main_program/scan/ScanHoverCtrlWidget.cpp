#include "ScanHoverCtrlWidget.h"

#include <QHBoxLayout>
#include <QPushButton>

ScanHoverCtrlWidget::ScanHoverCtrlWidget(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(48, 48);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("btnCtrl"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFixedSize(56, 56);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_running)
            emit requestStop();
        else
            emit requestStart();
    });
    setRunning(false);
}

ScanHoverCtrlWidget::~ScanHoverCtrlWidget() = default;

void ScanHoverCtrlWidget::setRunning(bool running)
{
    m_running = running;
    m_button->setText(running ? QStringLiteral("停止") : QStringLiteral("开始"));
    m_button->setToolTip(running ? QStringLiteral("停止扫描") : QStringLiteral("开始扫描"));
    m_button->setStyleSheet(QStringLiteral("QPushButton{border-radius:28px;color:white;font:12px \"微软雅黑\";background:%1;}")
                                .arg(running ? QStringLiteral("#FF6C59") : QStringLiteral("#2BD48D")));
}
