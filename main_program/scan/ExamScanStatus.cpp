#include "ExamScanStatus.h"

#include "engine/ExamEngine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ExamScanStatus::ExamScanStatus(QWidget *parent)
    : QWidget(parent), FinalNavigatableBase(QStringLiteral("/korvane/scanpage/examscanstatuspage"))
{
    setObjectName(QStringLiteral("ExamScanStatus"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 20, 40, 20);
    auto *top = new QHBoxLayout;
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("labelExamName"));
    auto *back = new QPushButton(QStringLiteral("返回"), this);
    back->setObjectName(QStringLiteral("btnBack"));
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QPushButton::clicked, this, &ExamScanStatus::requestBack);
    top->addWidget(m_title);
    top->addStretch();
    top->addWidget(back);
    layout->addLayout(top);
    layout->addStretch();
}

ExamScanStatus::~ExamScanStatus() = default;

void ExamScanStatus::showExam(QSharedPointer<pm::ExamEngine> examEngine)
{
    m_examEngine = examEngine;
    m_title->setText(examEngine ? examEngine->examname() + QLatin1Char(' ') + examEngine->coursename() : QString());
}

void ExamScanStatus::reset()
{
    m_examEngine.reset();
    m_title->clear();
}
