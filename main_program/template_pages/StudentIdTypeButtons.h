#pragma once

#include <QObject>

class QButtonGroup;
class QHBoxLayout;
class QRadioButton;
class QWidget;

// The row of three exclusive radio buttons that choose the kind of student
// number an exam-number or barcode region holds ("studentIDType"):
// "学号" 2, "NORVEL号" 0, "考号" 1, in this order, "学号" checked at first.
class StudentIdTypeButtons : public QObject
{
    Q_OBJECT
public:
    explicit StudentIdTypeButtons(QWidget *form);

    QHBoxLayout *layout() const { return m_row; }
    QRadioButton *xuehao() const { return m_xuehao; }
    QRadioButton *norvel() const { return m_norvel; }
    QRadioButton *kaohao() const { return m_kaohao; }

    // Checks the button of a kind; any other value leaves the check as it is.
    void setKind(int kind);
    // The checked kind (0 for "NORVEL号", 2 for "学号", else 1).
    int kind() const;
    bool anyChecked() const;

private:
    QHBoxLayout *m_row = nullptr;
    QButtonGroup *m_group = nullptr;
    QRadioButton *m_xuehao = nullptr;
    QRadioButton *m_norvel = nullptr;
    QRadioButton *m_kaohao = nullptr;
};
