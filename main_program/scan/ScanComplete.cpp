#include "ScanComplete.h"

#include "MyMessageBox.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

ScanComplete::ScanComplete(QWidget *parent) : MaskDialog(parent)
{
    QWidget *content = contentWidget();
    content->setMinimumSize(560, 360);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(30, 30, 30, 30);
    auto *title = new QLabel(QStringLiteral("恭喜您，本次扫描完成！"), content);
    title->setObjectName(QStringLiteral("labelTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto *names = new QHBoxLayout;
    names->addStretch();
    names->addWidget(new QLabel(QStringLiteral("考试名称:"), content));
    m_exam = new QLabel(content);
    m_exam->setObjectName(QStringLiteral("label22"));
    names->addWidget(m_exam);
    names->addSpacing(20);
    names->addWidget(new QLabel(QStringLiteral("学科:"), content));
    m_subject = new QLabel(content);
    m_subject->setObjectName(QStringLiteral("label24"));
    names->addWidget(m_subject);
    names->addStretch();
    layout->addLayout(names);
    m_table = new QTableWidget(1, 4, content);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("本次扫描"), QStringLiteral("正常试卷"), QStringLiteral("缺考"),
                                        QStringLiteral("异常试卷")});
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->setFixedHeight(80);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setShowGrid(false);
    layout->addWidget(m_table);
    auto *deleteRow = new QHBoxLayout;
    deleteRow->addStretch();
    auto *btnDelete = new QToolButton(content);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnDelete->setText(QStringLiteral("扫描错了，删除本批次"));
    btnDelete->setCursor(Qt::PointingHandCursor);
    deleteRow->addWidget(btnDelete);
    layout->addLayout(deleteRow);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *btnContinue = new QPushButton(QStringLiteral("继续扫描"), content);
    btnContinue->setObjectName(QStringLiteral("btnContinue"));
    m_handle = new QPushButton(QStringLiteral("异常处理"), content);
    m_handle->setObjectName(QStringLiteral("btnHandle"));
    for (QPushButton *b : {btnContinue, m_handle}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setFixedSize(100, 36);
    }
    buttons->addWidget(btnContinue);
    buttons->addSpacing(20);
    buttons->addWidget(m_handle);
    buttons->addStretch();
    layout->addLayout(buttons);
    content->setStyleSheet(QStringLiteral(
        "QLabel{font:14px \"微软雅黑\";color:#7F8FA0;} #label22,#label24{color:#2B3440;}"
        "#labelTitle{font:bold 18px \"微软雅黑\";color:#2B3440;}"
        "#btnDelete{border:none;color:#44C4FF;font:14px \"微软雅黑\";background:transparent;}"
        "#btnContinue{border:1px solid #E3EEF3;border-radius:4px;color:#92A0AF;font:14px \"微软雅黑\";background:white;}"
        "#btnHandle{border:none;border-radius:4px;color:white;font:14px \"微软雅黑\";background:rgb(43,212,141);}"
        "#tableWidget{border:none;border-bottom:1px solid #E3EEF3;font:14px \"微软雅黑\";color:#2B3440;}"
        "#tableWidget QHeaderView::section{background:#F6F9FC;color:#8091A3;border:none;min-height:40px;"
        "font:14px \"微软雅黑\";}"));
    QMetaObject::connectSlotsByName(this);
}

ScanComplete::~ScanComplete() = default;

void ScanComplete::setScanResult(const QString &examName, const QString &courseName, int total, int exceptions,
                                 int normal, int absent)
{
    m_exam->setText(examName);
    m_subject->setText(courseName);
    const int values[] = {total, normal, absent, exceptions};
    for (int c = 0; c < 4; ++c) {
        auto *item = new QTableWidgetItem(QString::number(values[c]));
        item->setTextAlignment(Qt::AlignCenter);
        if (c == 3)
            item->setForeground(QColor(0xFF, 0x6C, 0x59));
        m_table->setItem(0, c, item);
    }
    if (exceptions > 0) {
        m_handle->setText(QStringLiteral("异常处理"));
        m_handle->show();
    } else if (normal > 0) {
        m_handle->setText(QStringLiteral("点击上传"));
        m_handle->show();
    } else {
        m_handle->hide();
    }
}

void ScanComplete::on_btnDelete_clicked()
{
    const int answer = MyMessageBox::question(dialogWidget(), QStringLiteral("删除后将不能恢复，您确定要删除吗？"), QString(),
                                              {MyMessageBox::secondaryButton(QStringLiteral("取消"), 0),
                                               MyMessageBox::primaryButton(QStringLiteral("确定"), 1)});
    if (answer == 1)
        done(2);
}

void ScanComplete::on_btnContinue_clicked()
{
    done(3);
}

void ScanComplete::on_btnHandle_clicked()
{
    if (m_handle->text() == QStringLiteral("异常处理"))
        done(1);
    else if (m_handle->text() == QStringLiteral("点击上传"))
        done(4);
}
