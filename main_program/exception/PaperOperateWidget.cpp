#include "PaperOperateWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

PaperOperateWidget::PaperOperateWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PaperOperateWidget"));
    setStyleSheet(QStringLiteral(
        "QPushButton{border:none;background:transparent;font-family:\"微软雅黑\";font-size:14px;}"
        "#btnHandle{color:#FF6C59;}"
        "#btnView{color:#2BD48D;}"));
    auto *column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->setContentsMargins(11, 11, 11, 11);
    column->addStretch();
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    row->addStretch();
    m_btnHandle = new QPushButton(tr("立刻处理"), this);
    m_btnHandle->setObjectName(QStringLiteral("btnHandle"));
    m_btnHandle->setCursor(Qt::PointingHandCursor);
    m_btnView = new QPushButton(tr("查看/修改"), this);
    m_btnView->setObjectName(QStringLiteral("btnView"));
    m_btnView->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_btnHandle);
    row->addWidget(m_btnView);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    QMetaObject::connectSlotsByName(this);
    setPaper(-1, 0);
}

void PaperOperateWidget::setPaper(int paperId, int status)
{
    m_paperId = paperId;
    m_status = status;
    const bool exception = (status & 0xbb000) != 0;
    m_btnHandle->setVisible(exception);
    m_btnView->setVisible(!exception);
}

void PaperOperateWidget::on_btnHandle_clicked()
{
    emit showHandle(m_paperId);
}

void PaperOperateWidget::on_btnView_clicked()
{
    emit showView(m_paperId);
}
