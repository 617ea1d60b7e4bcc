/*
 * Fills a masked dialog with a content area of at least 600 x 600 pixels: a title row on top and,
 * below it, a picture from the application's resources. All of it is built in the constructor,
 * inside the content widget that MaskDialog supplies.
 */
#include "MarkTipDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

MarkTipDlg::MarkTipDlg(QWidget *parent)
    : MaskDialog(parent)
{
    QWidget *content = contentWidget();
    content->resize(600, 600);
    content->setMinimumSize(600, 600);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *title = new QWidget(content);
    title->setObjectName(QStringLiteral("widgetTitle"));
    title->setMinimumHeight(51);
    auto *titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(20, 16, 0, 16);
    auto *labelTitle = new QLabel(tr("手动标记示例"), title);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    labelTitle->setStyleSheet(QStringLiteral("font-family:\"微软雅黑\";font-size:14px;color:#4A4A4A;"));
    titleLayout->addWidget(labelTitle);
    titleLayout->addStretch();
    layout->addWidget(title);

    auto *labelImg = new QLabel(content);
    labelImg->setObjectName(QStringLiteral("labelImg"));
    labelImg->setAlignment(Qt::AlignCenter);
    labelImg->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/marktip.png")));
    // Stretch 1 gives the picture all the height the title row leaves.
    layout->addWidget(labelImg, 1);
}
