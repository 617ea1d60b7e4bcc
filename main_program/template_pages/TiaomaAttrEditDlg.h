#pragma once

#include "AttrEditDlgBase.h"

class QPushButton;
class StudentIdTypeButtons;

// Attributes of a barcode region (type 6): the kind of student number the
// barcode holds. It writes nothing else.
class TiaomaAttrEditDlg : public AttrEditDlgBase
{
    Q_OBJECT
public:
    explicit TiaomaAttrEditDlg(QWidget *parent = nullptr);
    ~TiaomaAttrEditDlg() override;

    void loadFromModel() override;
    void hook() override;
    int check(QString &message) override;
    void saveToModel() override;

    StudentIdTypeButtons *kindButtons() const { return m_kinds; }

private:
    StudentIdTypeButtons *m_kinds = nullptr;
    QPushButton *m_btnCancel = nullptr;
    QPushButton *m_btnSave = nullptr;
};
