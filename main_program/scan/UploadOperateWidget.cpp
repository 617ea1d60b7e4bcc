/*
 * Builds the upload cell of one student row and reports which student's upload is to be viewed.
 * setExaminee() fills the cell and stores the id that a click on the button later sends out
 * through requestView, so it has to be called before the cell is used.
 */
#include "UploadOperateWidget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

UploadOperateWidget::UploadOperateWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("UploadOperateWidget"));
    resize(620, 23);
    // Looks come from the page's style sheet (#labelStatus, #btnView).
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    // Equal expanding spacers on both sides keep the 80 pixel box centred.
    layout->addSpacerItem(new QSpacerItem(152, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("widget"));
    box->setFixedWidth(80);
    layout->addWidget(box);
    layout->addSpacerItem(new QSpacerItem(152, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *grid = new QGridLayout(box);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    m_labelStatus = new QLabel(QStringLiteral("已上传"), box);
    m_labelStatus->setObjectName(QStringLiteral("labelStatus"));
    grid->addWidget(m_labelStatus, 0, 0);
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 1);
    grid->setColumnStretch(1, 1);
    m_btnView = new QPushButton(QStringLiteral("查看"), box);
    m_btnView->setObjectName(QStringLiteral("btnView"));
    m_btnView->setCursor(Qt::PointingHandCursor);
    grid->addWidget(m_btnView, 0, 2);
    // Connects btnView to on_btnView_clicked() by object name, so it has to come after the button
    // is created and named.
    QMetaObject::connectSlotsByName(this);
}

void UploadOperateWidget::setExaminee(const QString &examineeID, bool uploaded)
{
    m_examineeId = examineeID;
    m_labelStatus->setText(uploaded ? QStringLiteral("已上传") : QStringLiteral("未上传"));
    m_btnView->setVisible(uploaded);
}

void UploadOperateWidget::on_btnView_clicked() { emit requestView(m_examineeId); }
