#pragma once

#include "AttrEditDlgBase.h"

class QPushButton;
class TihaoLabelView;
class TihaoSelectView;

// Attributes of an optional-question marks region (type 9): the optional
// questions its boxes stand for, picked a whole optional-question group at a
// click; numbers another marks region holds show disabled. "保存" writes the
// choice and the box count the panel would write for it; the frame and the
// box size stay as they are. "取消" writes nothing.
class XuanzuotiAttrEditDlg : public AttrEditDlgBase
{
    Q_OBJECT
public:
    explicit XuanzuotiAttrEditDlg(QWidget *parent = nullptr);
    ~XuanzuotiAttrEditDlg() override;

    void loadFromModel() override;
    void hook() override;
    int check(QString &message) override;
    void saveToModel() override;

    TihaoSelectView *selectView() const { return m_tihaoSelectView; }
    TihaoLabelView *labelView() const { return m_tihaoLabelView; }

private:
    TihaoLabelView *m_tihaoLabelView = nullptr;
    TihaoSelectView *m_tihaoSelectView = nullptr;
    QPushButton *m_btnCancel = nullptr;
    QPushButton *m_btnSave = nullptr;
};
