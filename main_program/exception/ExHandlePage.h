#pragma once

// The exception page of the scan section: one instance lists the exception
// papers of an exam or batch, the other the normal and absent ones. This is
// the part the scan section drives; the paper list and editor join it later.

#include "Navigatable.h"

#include <QSharedPointer>
#include <QWidget>

class QLabel;
class QPushButton;

#include "ScanEngines.h"

class ExHandlePage : public QWidget, public FinalNavigatableBase
{
    Q_OBJECT
public:
    explicit ExHandlePage(QWidget *parent = nullptr);
    ~ExHandlePage() override;

    QString path() const override { return route; }
    void setExceptionMode(bool on);
    bool exceptionMode() const { return m_exceptionMode; }

    QSharedPointer<pm::ExamEngine> currentExamEngine() const { return m_examEngine; }
    QSharedPointer<pm::BatchEngine> currentBatchEngine() const { return m_batchEngine; }

    QString route;

signals:
    void requestBack();

public slots:
    void showExam(QSharedPointer<pm::ExamEngine> examEngine);
    void showBatch(QSharedPointer<pm::BatchEngine> batchEngine, int paper_id = -1);
    void reset();
    void on_btnFanhui_clicked();

private:
    bool m_exceptionMode = true;
    QSharedPointer<pm::ExamEngine> m_examEngine;
    QSharedPointer<pm::BatchEngine> m_batchEngine;
    QLabel *m_title = nullptr;
    QLabel *m_emptyTip = nullptr;
    QPushButton *m_back = nullptr;
};
