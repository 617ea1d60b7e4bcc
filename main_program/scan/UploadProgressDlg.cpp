#include "UploadProgressDlg.h"

#include <QLabel>
#include <QVBoxLayout>

UploadProgressDlg::UploadProgressDlg(QWidget *parent) : MaskDialog(parent)
{
    QWidget *content = contentWidget();
    content->setMinimumSize(720, 420);
    auto *layout = new QVBoxLayout(content);
    auto *title = new QLabel(QStringLiteral("上传进度"), content);
    title->setObjectName(QStringLiteral("labelTitle"));
    title->setStyleSheet(QStringLiteral("font:bold 18px \"微软雅黑\";color:#2B3440;"));
    layout->addWidget(title);
    layout->addStretch();
}

UploadProgressDlg::~UploadProgressDlg() = default;

void UploadProgressDlg::selectExam(const QString &scanExamId)
{
    m_selected = scanExamId;
}
