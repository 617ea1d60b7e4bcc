/*
 * Offers one table row a choice of two flat buttons, of which setPaper leaves one visible
 * according to the status bits; a click sends out the paper id stored by the last setPaper call.
 */
#include "PaperOperateWidget.h"

#include <QHBoxLayout>
#include <QPushButton>

PaperOperateWidget::PaperOperateWidget(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_handle = new QPushButton(QStringLiteral("立刻处理"), this);
    m_handle->setObjectName(QStringLiteral("btnHandle"));
    m_view = new QPushButton(QStringLiteral("查看/修改"), this);
    m_view->setObjectName(QStringLiteral("btnView"));
    for (QPushButton *b : {m_handle, m_view}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setFlat(true);
        layout->addWidget(b, 0, Qt::AlignCenter);
    }
    setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;font:12px \"微软雅黑\";}"
                                 "#btnHandle{color:#FF6C59;} #btnView{color:#2BD48D;}"));
    connect(m_handle, &QPushButton::clicked, this, [this] { emit showHandle(m_paperId); });
    connect(m_view, &QPushButton::clicked, this, [this] { emit showView(m_paperId); });
    // Hides one of the two buttons before a paper is set; id -1 stands for no paper.
    setPaper(-1, 0);
}

PaperOperateWidget::~PaperOperateWidget() = default;

void PaperOperateWidget::setPaper(int paper_id, int status)
{
    m_paperId = paper_id;
    m_status = status;
    // One bit of the mask is enough: 0x2000 gives the handle button, while 0x4000 lies outside
    // 0xbb000 and gives the view button.
    const bool exception = (status & 0xbb000) != 0;
    m_handle->setVisible(exception);
    m_view->setVisible(!exception);
}
