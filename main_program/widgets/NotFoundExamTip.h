#pragma once

#include "MaskDialog.h"

class QPushButton;

// What to check when the exam or subject to be scanned cannot be found.
class NotFoundExamTip : public MaskDialog
{
    Q_OBJECT
public:
    explicit NotFoundExamTip(QWidget *parent = nullptr);
    QPushButton *okButton() const { return m_btnOK; }

private:
    QPushButton *m_btnOK = nullptr;
};
