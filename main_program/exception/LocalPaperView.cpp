#include "LocalPaperView.h"

#include <QLabel>
#include <QVBoxLayout>

LocalPaperView::LocalPaperView(QWidget *parent) : MaskDialog(parent)
{
    QWidget *content = contentWidget();
    content->setMinimumSize(720, 480);
    auto *layout = new QVBoxLayout(content);
    m_title = new QLabel(content);
    m_title->setObjectName(QStringLiteral("labelTitle"));
    m_title->setStyleSheet(QStringLiteral("font:bold 16px \"微软雅黑\";color:#2B3440;"));
    layout->addWidget(m_title);
    layout->addStretch();
}

LocalPaperView::~LocalPaperView() = default;

void LocalPaperView::showBatch(QSharedPointer<pm::BatchEngine> batch, int paper_id)
{
    m_batch = batch;
    m_paperId = paper_id;
    m_title->setText(QStringLiteral("试卷 %1").arg(paper_id));
}
