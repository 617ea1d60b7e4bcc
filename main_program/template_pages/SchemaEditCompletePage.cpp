/*
 * Lays out a picture, a message and two buttons as the wizard's closing page and turns each
 * button's click into a navigation to another route. The constructor does all the building and
 * connecting, and the page stores nothing but pointers to its child widgets. What the scan route
 * needs is looked up in the wizard's shared values at click time, so entering the step requires no
 * preparation. Both clicks go through the Korvane instance and do nothing while there is none.
 */
#include "SchemaEditCompletePage.h"

#include "Korvane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

SchemaEditCompletePage::SchemaEditCompletePage(QWidget *parent) : StepNavgateContentWidget(parent)
{
    setObjectName(QStringLiteral("SchemaEditCompletePage"));
    setWindowTitle(QStringLiteral("SchemaEditCompletePage"));
    resize(832, 590);
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the white background rule would have no effect.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#SchemaEditCompletePage{background-color:#FFFFFF;}"
        "#labelMsg{font-family:\"微软雅黑\";font-size:18px;color:#2B3440;}"
        "#btnViewMubanList{border:1px solid #E3EEF3;border-radius:4px;font-family:\"微软雅黑\";font-size:14px;"
        "color:#92A0AF;background-color:#FFFFFF;}"
        "#btnScanCard{border:none;border-radius:4px;background-color:#2BD48D;font-family:\"微软雅黑\";"
        "font-size:14px;color:#FFFFFF;}"));

    auto *column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    // This spacer and the one closing the column both expand, with nearly equal hints (160 and
    // 159), so spare height is split between them and the content stays about centred.
    column->addItem(new QSpacerItem(20, 160, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("labelPicture"));
    picture->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/ok112x112.png")));
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    column->addItem(new QSpacerItem(20, 52, QSizePolicy::Minimum, QSizePolicy::Fixed));

    m_labelMsg = new QLabel(tr("题卡模板提交完成！"), this);
    m_labelMsg->setObjectName(QStringLiteral("labelMsg"));
    m_labelMsg->setAlignment(Qt::AlignCenter);
    column->addWidget(m_labelMsg);
    column->addItem(new QSpacerItem(20, 37, QSizePolicy::Minimum, QSizePolicy::Fixed));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnViewMubanList = new QPushButton(tr("查看模板记录"), this);
    m_btnViewMubanList->setObjectName(QStringLiteral("btnViewMubanList"));
    m_btnViewMubanList->setFixedSize(110, 36);
    m_btnViewMubanList->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(m_btnViewMubanList);
    m_btnScanCard = new QPushButton(tr("扫描作答题卡"), this);
    m_btnScanCard->setObjectName(QStringLiteral("btnScanCard"));
    m_btnScanCard->setFixedSize(124, 36);
    m_btnScanCard->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(m_btnScanCard);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(buttons);
    column->addItem(new QSpacerItem(20, 159, QSizePolicy::Minimum, QSizePolicy::Expanding));

    connect(m_btnViewMubanList, &QPushButton::clicked, this, &SchemaEditCompletePage::viewTemplateList);
    connect(m_btnScanCard, &QPushButton::clicked, this, &SchemaEditCompletePage::scanAnswerCards);
}

// Nothing to refresh on entry: the texts are fixed and the ids are read on click.
void SchemaEditCompletePage::onEnter() {}

void SchemaEditCompletePage::viewTemplateList()
{
    if (Korvane *root = Korvane::instance())
        root->navigate(QStringLiteral("/korvane/schemapage/schemalist"), QVariantList());
}

void SchemaEditCompletePage::scanAnswerCards()
{
    // Both ids stay 0 when the page is used outside a wizard. A key missing from the values also
    // gives 0, because an invalid QVariant converts to 0.
    qint64 examId = 0;
    qint64 examSubjectId = 0;
    if (wizard()) {
        const QMap<QString, QVariant> &values = wizardValues();
        examId = values.value(QStringLiteral("examID")).toLongLong();
        examSubjectId = values.value(QStringLiteral("examSubjectID")).toLongLong();
    }
    if (Korvane *root = Korvane::instance())
        root->navigate(QStringLiteral("/korvane/scanpage/scanimportpage"),
                       QVariantList{QStringLiteral("importexam"), examId, examSubjectId});
}
