#pragma once

#include "MaskDialog.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QToolButton;

// The summary of a stopped batch. It closes with 1 (handle exceptions),
// 2 (delete the batch, confirmed), 3 (continue scanning) or 4 (submit).
class ScanComplete : public MaskDialog
{
    Q_OBJECT
public:
    explicit ScanComplete(QWidget *parent = nullptr);
    ~ScanComplete() override;

    void setScanResult(const QString &examName, const QString &courseName, int total, int exceptions, int normal,
                       int absent);

private slots:
    void on_btnDelete_clicked();
    void on_btnContinue_clicked();
    void on_btnHandle_clicked();

private:
    QLabel *m_exam = nullptr;
    QLabel *m_subject = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_handle = nullptr;
};
