#pragma once

#include "ObjAttrEditor.h"

class TihaoComboBox;

// The attribute panel of an optional-question marks region: one row of boxes
// in which the student marks which optional question was answered. It sets
// the optional-question groups the boxes stand for, the outer frame and the
// size of one box. A number that another marks region (on any page) already
// holds is refused, as is a frame whose far edge lies before its near one.
//
// The reuse check and the box count are also the marks dialog's, so that
// both write the same row for the same choice.
class XuanzuotiAttr : public ObjAttrEditor
{
    Q_OBJECT
public:
    explicit XuanzuotiAttr(QWidget *parent = nullptr);
    ~XuanzuotiAttr() override;

    void loadFromModel() override;
    void hook() override;
    void reloadQuestionPicker() override;
    int check(QString &message) override;
    void saveToModel() override;

    TihaoComboBox *picker() const { return m_cbxTihao; }
    const FrameBoxes &frame() const { return m_frame; }

    // "请选择题号" (2) when nothing is chosen; "题目[<label>]已存在于第[<page>]页"
    // (2) for the first other marks region, in page and region order, that
    // holds one of the chosen numbers (the first of them in chosen order);
    // else 0. Objective and subjective areas never conflict with marks, nor
    // does the edited region (any cell of its row) with itself.
    static int checkReuse(const SchemaModel *model, const QModelIndex &edited, const QVariantList &chosen,
                          QString &message);
    // How many different shown numbers (sn) the chosen numbers have: the
    // sub-questions of one question share one; numbers missing from the
    // question structure together count as one.
    static int distinctShownNumbers(const SchemaModel *model, const QVariantList &chosen);
    // The boxes of the row: one per shown number when there are several,
    // otherwise one per chosen number (two optional sub-questions of one
    // question get a box each).
    static int markColumns(const SchemaModel *model, const QVariantList &chosen);

private:
    TihaoComboBox *m_cbxTihao = nullptr;
    FrameBoxes m_frame;
};
