#pragma once

#include "ObjAttrEditor.h"

class QComboBox;
class QLabel;
class QPushButton;
class TihaoComboBox;

// The attribute panel of a subjective answer area: whether it belongs to
// required or optional questions, the questions it covers and its answer-area
// number (1 to 10, in order when one question needs several areas). A number
// that an objective area holds is refused, and so is an answer-area number
// that another area linked to it through shared questions already carries;
// the red "编号重复！" shows while the last check found such a repeat.
class ZhuguantiAttr : public ObjAttrEditor
{
    Q_OBJECT
public:
    explicit ZhuguantiAttr(QWidget *parent = nullptr);
    ~ZhuguantiAttr() override;

    void loadFromModel() override;
    void hook() override;
    void reloadQuestionPicker() override;
    int check(QString &message) override;
    void saveToModel() override;

    // Rebuilds the picker for the kind now checked, without saving: the
    // stored numbers are checked again when the area was saved by a subjective
    // panel or dialog (question_type 1).
    void switchQuestionKind();

    QPushButton *requiredButton() const { return m_btnFeixuanzuo; }
    QPushButton *optionalButton() const { return m_btnXuanzuo; }
    TihaoComboBox *picker() const { return m_cbxTihao; }
    QComboBox *areaNumberBox() const { return m_cbxZuodaquhao; }
    QLabel *repeatLabel() const { return m_label399; }

private:
    // The picker over the subjective (or the optional) questions, `numbers` checked.
    void showQuestions(bool optional, const QVariantList &numbers);
    QPushButton *m_btnFeixuanzuo = nullptr;
    QPushButton *m_btnXuanzuo = nullptr;
    TihaoComboBox *m_cbxTihao = nullptr;
    QComboBox *m_cbxZuodaquhao = nullptr;
    QLabel *m_label399 = nullptr;
};
