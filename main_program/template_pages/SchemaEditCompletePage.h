#pragma once

#include "StepNavgateWidget.h"

class QLabel;
class QPushButton;

// The last step of the template editor: the template has been submitted.
// "查看模板记录" opens the template list; "扫描作答题卡" opens the scan import
// page with the exam and subject of the submitted template (the wizard values
// "examID" and "examSubjectID", read when the button is clicked) chosen.
class SchemaEditCompletePage : public StepNavgateContentWidget
{
    Q_OBJECT
public:
    explicit SchemaEditCompletePage(QWidget *parent = nullptr);

    void onEnter() override;

    QPushButton *viewListButton() const { return m_btnViewMubanList; }
    QPushButton *scanButton() const { return m_btnScanCard; }
    QLabel *messageLabel() const { return m_labelMsg; }

private:
    void viewTemplateList();
    void scanAnswerCards();

    QLabel *m_labelMsg = nullptr;
    QPushButton *m_btnViewMubanList = nullptr;
    QPushButton *m_btnScanCard = nullptr;
};
