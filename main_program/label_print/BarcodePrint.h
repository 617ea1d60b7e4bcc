#pragma once

#include "BarcodePrintConfig.h"
#include "StepNavgateWidget.h"

#include <memory>

class PrintPreview;
class PrintSetting;
class QPushButton;
class QStackedWidget;
class SelectStudent;

// The three-step label wizard: choose students ("勾选班级"), the printer and
// paper ("标签设置"), then preview, print and export ("打印预览"). It owns
// the record the steps share; every restart empties its labels and loads the
// nine saved print settings over the defaults.
class BarcodePrint : public StepNavgateWidget
{
    Q_OBJECT
public:
    explicit BarcodePrint(QWidget *parent = nullptr);
    ~BarcodePrint() override;

    BarcodePrintConfig *config() const { return m_config.get(); }
    SelectStudent *selectStudentStep() const { return m_selectStudent; }
    PrintSetting *printSettingStep() const { return m_printSetting; }
    PrintPreview *printPreviewStep() const { return m_printPreview; }
    QStackedWidget *stackedWidget() const { return m_stack; }
    QPushButton *stepButton(int index) const { return m_stepButtons.value(index); }

    void resetSteps() override;
    void showPreStep() override;
    void showNextStep() override;
    void showStep(int index) override;
    void cancelStep() override;

signals:
    void requestGoHome();

private:
    void updateStepButtons();
    BarcodePrintNavContentWidget *stepAt(int index) const;

    std::unique_ptr<BarcodePrintConfig> m_config;
    QStackedWidget *m_stack = nullptr;
    SelectStudent *m_selectStudent = nullptr;
    PrintSetting *m_printSetting = nullptr;
    PrintPreview *m_printPreview = nullptr;
    QList<QPushButton *> m_stepButtons;
};
