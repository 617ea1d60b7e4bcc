/*
 * Builds a checklist dialog entirely in its constructor: a bold heading, three rows of icon and
 * text in a grid, and a confirm button below them. Everything goes into the content widget that
 * the MaskDialog base supplies, and the button leads straight to the base's accept.
 */
#include "NotFoundExamTip.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

NotFoundExamTip::NotFoundExamTip(QWidget *parent) : MaskDialog(parent)
{
    QWidget *content = contentWidget();
    content->resize(460, 252);
    content->setMinimumSize(460, 252);
    // The # selectors match the object names set below, so renaming labelM or btnOK loses the bold
    // heading or the green button.
    content->setStyleSheet(QStringLiteral(
        "QLabel{font-family:\"微软雅黑\";font-size:14px;color:#474D5E;line-height:28px;}"
        "#labelM{font-weight:bold;}"
        "#btnOK{border:none;width:80px;height:36px;background:#2BD48D;border-radius:4px;font-family:\"微软雅黑\";"
        "font-size:14px;color:#FFFFFF;text-align:center;}"));
    auto *column = new QVBoxLayout(content);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(8);
    // This expanding spacer and its twin in row 5 share the spare height, which keeps the heading
    // and the rows vertically centred.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    auto *heading = new QLabel(QStringLiteral("若找不到要扫描的考试及科目，请先确认以下几点："), content);
    heading->setObjectName(QStringLiteral("labelM"));
    grid->addWidget(heading, 1, 1, 1, 2);
    const QStringList rows = {QStringLiteral("是否已设置参与考试的学生信息；"), QStringLiteral("是否已设置试卷；"),
                              QStringLiteral("是否已制题卡（三方题卡需制题卡模板）")};
    // Row i lands in grid row 2 + i, so three texts fill rows 2 to 4; a fourth would share row 5
    // with the bottom spacer.
    for (int i = 0; i < rows.size(); ++i) {
        auto *icon = new QLabel(content);
        icon->setObjectName(QStringLiteral("labelIcon%1").arg(i + 1));
        icon->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/tip-c.png")));
        grid->addWidget(icon, 2 + i, 1);
        auto *text = new QLabel(rows.at(i), content);
        text->setObjectName(QStringLiteral("labelText%1").arg(i + 1));
        grid->addWidget(text, 2 + i, 2);
    }
    grid->addItem(new QSpacerItem(37, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 2, 0);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 3);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 1);
    // The heading's width goes to the text column, so the icons stay beside their texts.
    grid->setColumnStretch(2, 1);
    column->addLayout(grid);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->setContentsMargins(0, 0, 0, 40);
    // Equal expanding spacers on both sides keep the button centred.
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnOK = new QPushButton(QStringLiteral("确定"), content);
    m_btnOK->setObjectName(QStringLiteral("btnOK"));
    buttons->addWidget(m_btnOK);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(buttons);
    connect(m_btnOK, &QPushButton::clicked, this, &MaskDialog::accept);
}
