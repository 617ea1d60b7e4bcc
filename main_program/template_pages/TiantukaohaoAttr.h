#pragma once

#include "ObjAttrEditor.h"

class QComboBox;

// The attribute panel of a filled-in exam-number area (ten rows of bubbles,
// one column per digit): the number of digits, the frame and the size of one
// bubble. The kind of number is the area's dialog's business.
class TiantukaohaoAttr : public ObjAttrEditor
{
    Q_OBJECT
public:
    explicit TiantukaohaoAttr(QWidget *parent = nullptr);
    ~TiantukaohaoAttr() override;

    void loadFromModel() override;
    // Writes what saveToModel writes, without announcing it.
    void hook() override;
    int check(QString &message) override;
    void saveToModel() override;

    QComboBox *digitsBox() const { return m_cbxKaohaoweishu; }
    const FrameBoxes &frame() const { return m_frame; }

private:
    void writeRow();

    QComboBox *m_cbxKaohaoweishu = nullptr;
    FrameBoxes m_frame;
};
