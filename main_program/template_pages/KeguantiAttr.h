#pragma once

#include "ObjAttrEditor.h"

class QComboBox;
class TihaoComboBox;

// The attribute panel of an objective area (a grid of option bubbles, one
// question per line): question type, options per question and their
// direction, the questions it covers, its frame and the size of one option.
// A question number that another objective or subjective area holds is
// refused, naming that area's page.
class KeguantiAttr : public ObjAttrEditor
{
    Q_OBJECT
public:
    explicit KeguantiAttr(QWidget *parent = nullptr);
    ~KeguantiAttr() override;

    void loadFromModel() override;
    void hook() override;
    void reloadQuestionPicker() override;
    int check(QString &message) override;
    void saveToModel() override;

    QComboBox *questionTypeBox() const { return m_cbxTixing; }
    QComboBox *optionCountBox() const { return m_cbxXuanxiangshu; }
    QComboBox *orientationBox() const { return m_cbxXuanxiangpailie; }
    TihaoComboBox *picker() const { return m_cbxTihao; }
    const FrameBoxes &frame() const { return m_frame; }

private:
    // The picker over the objective questions, `numbers` checked, showing `text`.
    void showQuestions(const QVariantList &numbers, const QString &text);
    QComboBox *m_cbxTixing = nullptr;
    QComboBox *m_cbxXuanxiangshu = nullptr;
    QComboBox *m_cbxXuanxiangpailie = nullptr;
    TihaoComboBox *m_cbxTihao = nullptr;
    FrameBoxes m_frame;
};
