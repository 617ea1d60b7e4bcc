#pragma once

// The scan and upload status page of one exam subject. This is the part the
// scan section drives; its tables join it later.

#include "Navigatable.h"

#include <QSharedPointer>
#include <QWidget>

#include "ScanEngines.h"

class QLabel;

class ExamScanStatus : public QWidget, public FinalNavigatableBase
{
    Q_OBJECT
public:
    explicit ExamScanStatus(QWidget *parent = nullptr);
    ~ExamScanStatus() override;

    QSharedPointer<pm::ExamEngine> currentExamEngine() const { return m_examEngine; }

signals:
    void requestBack();

public slots:
    void showExam(QSharedPointer<pm::ExamEngine> examEngine);
    void reset();

private:
    QSharedPointer<pm::ExamEngine> m_examEngine;
    QLabel *m_title = nullptr;
};
