#pragma once

#include "MaskDialog.h"

// The upload progress dialog of the workspace. This is the part the scan
// section opens; its task list joins it later.
class UploadProgressDlg : public MaskDialog
{
    Q_OBJECT
public:
    explicit UploadProgressDlg(QWidget *parent = nullptr);
    ~UploadProgressDlg() override;

    void selectExam(const QString &scanExamId);
    QString selectedExam() const { return m_selected; }

private:
    QString m_selected;
};
