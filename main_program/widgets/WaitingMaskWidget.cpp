#include "WaitingMaskWidget.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>

WaitingMaskWidget::WaitingMaskWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WaitingMaskWidget"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#WaitingMaskWidget{background:rgba(255,255,255,0);}"
                                 "#widgetMsgContainer{border-radius:6px;background:rgba(0,0,0,178);}"
                                 "#labelMsg{font-size:16px;font-family:\"微软雅黑\";color:#FFFFFF;}"));
    auto *grid = new QGridLayout(this);
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("widgetMsgContainer"));
    box->setAttribute(Qt::WA_StyledBackground);
    auto *boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(36, 24, 36, 24);
    m_labelMsg = new QLabel(QStringLiteral("消息..."), box);
    m_labelMsg->setObjectName(QStringLiteral("labelMsg"));
    m_labelMsg->setAlignment(Qt::AlignCenter);
    boxLayout->addWidget(m_labelMsg);
    grid->addWidget(box, 1, 1);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(0, 0, parent->width(), parent->height());
    }
    hide();
}

void WaitingMaskWidget::startWait(const QString &msg)
{
    m_labelMsg->setText(msg);
    show();
}

void WaitingMaskWidget::endWait() { hide(); }

bool WaitingMaskWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(0, 0, static_cast<QResizeEvent *>(event)->size().width(),
                    static_cast<QResizeEvent *>(event)->size().height());
    return false;
}
