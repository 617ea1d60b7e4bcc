/*
 * Shows that a new version is available and returns 1 when the user chooses to update. Callers set
 * the version text before exec(), which both the box and the line on stderr use. The update button
 * ends the dialog with 1, and the inherited close button with 0. An environment variable can make
 * exec() answer at once without showing anything.
 */
#include "NewVersionDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

NewVersionDlg::NewVersionDlg(QWidget *parent) : MaskDialog(parent)
{
    QWidget *content = contentWidget();
    content->setFixedSize(320, 300);
    content->setStyleSheet(QStringLiteral(
        "#widgetTop{border-image:url(:/Korvane/Resources/imgs/update_bg.png);}"
        "#btnUpdate{min-width:220px;max-width:220px;min-height:44px;max-height:44px;border:none;"
        "background-color:#2BD48D;border-radius:22px;font:14px \"微软雅黑\";color:#ffffff;}"
        "#labelTip{font:14px \"微软雅黑\";color:#56686E;}"
        "#labelVersion{font:15px \"微软雅黑\";color:#2BD48D;}"));

    auto *column = new QVBoxLayout(content);
    column->setObjectName(QStringLiteral("verticalLayout_2"));
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    auto *top = new QWidget(content);
    top->setObjectName(QStringLiteral("widgetTop"));
    top->setAttribute(Qt::WA_StyledBackground);
    top->setFixedHeight(143);
    // Shown until setVersion() replaces it. The label is placed by hand because the top area has
    // no layout, so it does not grow with its text.
    m_labelVersion = new QLabel(QStringLiteral("v1.2.1"), top);
    m_labelVersion->setObjectName(QStringLiteral("labelVersion"));
    m_labelVersion->setGeometry(130, 60, 54, 12);
    column->addWidget(top);

    auto *lower = new QVBoxLayout;
    lower->setSpacing(6);
    // Of the fixed height of 300 the top takes 143 and these margins 70, leaving 87 for the tip,
    // the gap and the button.
    lower->setContentsMargins(0, 40, 0, 30);
    auto *tipRow = new QHBoxLayout;
    tipRow->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *tip = new QLabel(QStringLiteral("发现新版本，请立即更新!"), content);
    tip->setObjectName(QStringLiteral("labelTip"));
    tipRow->addWidget(tip);
    tipRow->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    lower->addLayout(tipRow);
    lower->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnUpdate = new QPushButton(QStringLiteral("立即更新"), content);
    m_btnUpdate->setObjectName(QStringLiteral("btnUpdate"));
    m_btnUpdate->setCursor(Qt::PointingHandCursor);
    buttonRow->addWidget(m_btnUpdate);
    buttonRow->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    lower->addLayout(buttonRow);
    column->addLayout(lower);

    // Links on_btnUpdate_clicked() to the child named "btnUpdate", so it must run after the button
    // is named. Renaming only one of the two breaks the link without a compile error.
    QMetaObject::connectSlotsByName(this);
}

void NewVersionDlg::setVersion(const QString &version) { m_labelVersion->setText(version); }

int NewVersionDlg::exec()
{
    // Only the value 1 counts; an unset or non-numeric variable reads as 0 and the box is shown.
    // execAsyn() does not pass through here.
    if (qEnvironmentVariableIntValue("TALLMARK_ANSWER_STARTUP_BOXES") == 1) {
        std::fprintf(stderr, "发现新版本: %s (立即更新)\n", m_labelVersion->text().toUtf8().constData());
        std::fflush(stderr);
        // Keeps result() in step with the return value. No signal is emitted on this path.
        setResult(1);
        return 1;
    }
    return MaskDialog::exec();
}

void NewVersionDlg::on_btnUpdate_clicked() { done(1); }
