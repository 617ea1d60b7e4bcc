#include "ExHandlePage.h"

#include "ScanEngines.h"

#include "engine/ExamEngine.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ExHandlePage::ExHandlePage(QWidget *parent) : QWidget(parent), FinalNavigatableBase(QString())
{
    setObjectName(QStringLiteral("ExHandlePage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 20, 40, 20);
    auto *top = new QHBoxLayout;
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("label_yichangkaosheng"));
    m_back = new QPushButton(QStringLiteral("返回"), this);
    m_back->setObjectName(QStringLiteral("btnFanhui"));
    m_back->setCursor(Qt::PointingHandCursor);
    top->addWidget(m_title);
    top->addStretch();
    top->addWidget(m_back);
    layout->addLayout(top);
    m_emptyTip = new QLabel(this);
    m_emptyTip->setObjectName(QStringLiteral("labelEmptyTip"));
    m_emptyTip->setAlignment(Qt::AlignCenter);
    m_emptyTip->setWordWrap(true);
    layout->addWidget(m_emptyTip, 1);
    setStyleSheet(QStringLiteral("ExHandlePage{background:white;} QLabel{font:14px \"微软雅黑\";color:#2B3440;}"
                                 "#labelEmptyTip{color:#92A0AF;}"
                                 "#btnFanhui{font:14px \"微软雅黑\";color:#92A0AF;border:1px solid rgba(227,238,243,255);"
                                 "border-radius:4px;min-width:72px;min-height:30px;background:white;}"));
    QMetaObject::connectSlotsByName(this);
    setExceptionMode(true);
}

ExHandlePage::~ExHandlePage() = default;

void ExHandlePage::setExceptionMode(bool on)
{
    m_exceptionMode = on;
    m_title->setText(on ? QStringLiteral("异常考生") : QStringLiteral("正常/缺考考生"));
    m_emptyTip->setText(on ? QStringLiteral("本次异常已处理完成，您可以前往扫描结果处上传学生作答！")
                           : QStringLiteral("暂无正常或缺考试卷，赶快点击右上角的“返回”按钮吧..."));
    m_back->setVisible(!on);
}

void ExHandlePage::showExam(QSharedPointer<pm::ExamEngine> examEngine)
{
    m_examEngine = examEngine;
    m_batchEngine.reset();
    if (examEngine)
        ScanEngines::instance()->setLastExamEngine(examEngine->scanExamId());
}

void ExHandlePage::showBatch(QSharedPointer<pm::BatchEngine> batchEngine, int)
{
    m_batchEngine = batchEngine;
    m_examEngine = ScanEngines::instance()->examOfBatch(batchEngine);
}

void ExHandlePage::reset()
{
    m_examEngine.reset();
    m_batchEngine.reset();
}

void ExHandlePage::on_btnFanhui_clicked()
{
    emit requestBack();
}
