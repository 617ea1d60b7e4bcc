#pragma once

#include "AttrEditDlgBase.h"

class QLineEdit;
class QPushButton;
class StudentIdTypeButtons;

// Attributes of a filled exam-number region (type 5): the kind of student
// number filled in and its number of digits (1 to 20); the grid is ten rows
// of digit bubbles by one column per digit.
class TiantukaohaoAttrEditDlg : public AttrEditDlgBase
{
    Q_OBJECT
public:
    explicit TiantukaohaoAttrEditDlg(QWidget *parent = nullptr);
    ~TiantukaohaoAttrEditDlg() override;

    void loadFromModel() override;
    void hook() override;
    int check(QString &message) override;
    void saveToModel() override;

    QLineEdit *digitsEdit() const { return m_lineEditKaohaoweishu; }
    StudentIdTypeButtons *kindButtons() const { return m_kinds; }

private:
    StudentIdTypeButtons *m_kinds = nullptr;
    QLineEdit *m_lineEditKaohaoweishu = nullptr;
    QPushButton *m_btnCancel = nullptr;
    QPushButton *m_btnSave = nullptr;
};
