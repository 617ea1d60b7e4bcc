#pragma once

#include "AttrEditDlgBase.h"

class QComboBox;
class QPushButton;
class QStandardItemModel;
class QToolButton;
class TihaoLabelView;
class TihaoSelectView;

// Attributes of a subjective answer area (type 8): required or optional
// questions, the questions it covers, picked from a grid (ranges of required
// questions, whole groups of optional ones) and its answer-area number. A
// kind without questions in the structure has no button; with no required
// questions at all the dialog opens on the optional ones, so the kind saved is
// always the kind of the list shown. Saving is refused while a range is half
// picked, with nothing picked, when an objective area holds a picked question
// or when areas linked through shared questions would repeat an answer-area
// number.
class ZhuguantiAttrEditDlg : public AttrEditDlgBase
{
    Q_OBJECT
public:
    explicit ZhuguantiAttrEditDlg(QWidget *parent = nullptr);
    ~ZhuguantiAttrEditDlg() override;

    void loadFromModel() override;
    void hook() override;
    int check(QString &message) override;
    void saveToModel() override;

    // Shows a new list of the kind now checked; the stored numbers are
    // selected again when a subjective panel or dialog saved the area
    // (question_type 1), otherwise nothing is.
    void switchQuestionKind();
    // Pops up the picking hint under the "?" button.
    void showTihaoTip();

    QPushButton *requiredButton() const { return m_btnFeixuanzuo; }
    QPushButton *optionalButton() const { return m_btnXuanzuo; }
    TihaoSelectView *selectView() const { return m_tihaoSelectView; }
    TihaoLabelView *labelView() const { return m_tihaoLabelView; }
    QComboBox *areaNumberBox() const { return m_cbxZuodaquhao; }

private:
    QPushButton *m_btnFeixuanzuo = nullptr;
    QPushButton *m_btnXuanzuo = nullptr;
    TihaoLabelView *m_tihaoLabelView = nullptr;
    QToolButton *m_btnTihaoTip = nullptr;
    TihaoSelectView *m_tihaoSelectView = nullptr;
    QComboBox *m_cbxZuodaquhao = nullptr;
    QPushButton *m_btnCancel = nullptr;
    QPushButton *m_btnSave = nullptr;
};
