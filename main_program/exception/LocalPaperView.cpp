#include "LocalPaperView.h"

#include <QLabel>
#include <QVBoxLayout>

LocalPaperView::LocalPaperView(QWidget *parent) : MaskDialog(parent)
{
    setObjectName(QStringLiteral("LocalPaperView"));
    contentWidget()->setFixedSize(600, 400);
    auto *layout = new QVBoxLayout(contentWidget());
    m_title = new QLabel(contentWidget());
    m_title->setObjectName(QStringLiteral("labelTitle"));
    layout->addWidget(m_title);
    layout->addStretch(1);
}

void LocalPaperView::showRemoteExam(QSharedPointer<pm::ExamEngine>, QString examineeId)
{
    m_title->setText(examineeId);
}
