#pragma once

#include "AttrEditDlgBase.h"

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class TihaoLabelView;
class TihaoSelectView;

// Attributes of an objective region (type 7): the option count, whether a
// question's options run across a row or down a column, and the objective
// questions it answers, from which the grid size follows. Saving is refused
// while a range is half picked, with nothing picked, when a picked question
// has another option count in the question structure (the option-count box
// turns red) or when another objective or subjective region holds a picked
// question.
class KeguantiAttrEditDlg : public AttrEditDlgBase
{
    Q_OBJECT
public:
    explicit KeguantiAttrEditDlg(QWidget *parent = nullptr);
    ~KeguantiAttrEditDlg() override;

    void loadFromModel() override;
    void hook() override;
    int check(QString &message) override;
    void saveToModel() override;

    // The red state of the option count: the box's "error_status" property
    // and the red line below it.
    void setErrorState(bool on);
    bool isErrorState() const;

    TihaoSelectView *selectView() const { return m_tihaoSelectView; }
    TihaoLabelView *labelView() const { return m_tihaoLabelView; }

private:
    void showTihaoTip();

    QComboBox *m_cbxXuanxiangshu = nullptr;
    QComboBox *m_cbxXuanxiangpailie = nullptr;
    QLabel *m_labelErrorTip = nullptr;
    TihaoLabelView *m_tihaoLabelView = nullptr;
    QToolButton *m_btnTihaoTip = nullptr;
    TihaoSelectView *m_tihaoSelectView = nullptr;
    QPushButton *m_btnCancel = nullptr;
    QPushButton *m_btnSave = nullptr;
};
