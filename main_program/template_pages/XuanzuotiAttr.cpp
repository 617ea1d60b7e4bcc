/*
 * Edits an optional-question marks region in a side panel: values go from the region's model row
 * into a picker and frame boxes, and back on saving. check() tests the choice and then the frame,
 * and saveToModel() writes the row and announces it. The static helpers work on a passed model and
 * list alone, so they need no panel.
 */
#include "XuanzuotiAttr.h"

#include "AttrEditDlgBase.h"
#include "QuestionConflicts.h"
#include "SchemaModel.h"
#include "TihaoComboBox.h"

#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

using M = SchemaModel;

} // namespace

XuanzuotiAttr::XuanzuotiAttr(QWidget *parent) : ObjAttrEditor(parent)
{
    QVBoxLayout *column = beginForm("XuanzuotiAttr", QSize(152, 379), tr("选做题题号填涂"));
    m_cbxTihao = addQuestionPicker(column);
    column->addSpacing(6);
    m_frame = addFrameSection(column);
    column->addStretch(1);
}

XuanzuotiAttr::~XuanzuotiAttr() = default;

void XuanzuotiAttr::loadFromModel()
{
    reloadQuestionPicker();
    loadFrame(m_frame);
}

// Takes the choice from the stored cell, not from the picker, so checks not yet saved are lost on
// a reload. Held numbers are marked before the picker receives the model.
void XuanzuotiAttr::reloadQuestionPicker()
{
    // The field shows the checked groups; the stored text is not shown.
    QStandardItemModel *groups = optionalQuestionModel(model(), regionCell(M::ObjectQuestionMcsns).toList());
    markHeldNumbers(groups, heldQuestionPages(model(), objectIndex(), {M::Xuanzuoti}));
    setPickerModel(m_cbxTihao, groups);
}

void XuanzuotiAttr::hook() {}

// Returns the first failure, so message describes the reuse problem when the frame is wrong too.
int XuanzuotiAttr::check(QString &message)
{
    const int reuse = checkReuse(model(), objectIndex(), m_cbxTihao->checkedValues(), message);
    if (reuse != 0)
        return reuse;
    return checkFrame(m_frame, message);
}

void XuanzuotiAttr::saveToModel()
{
    // Read once, so the box count, the text and the stored numbers all describe the same choice.
    const QVariantList chosen = m_cbxTihao->checkedValues();
    setRegionCell(M::ObjectOrientation, 1);
    setRegionCell(M::ObjectRows, 1);
    setRegionCell(M::ObjectCols, markColumns(model(), chosen));
    saveFrame(m_frame);
    saveQuestionNumbers(chosen, AttrEditDlgBase::questionsText(AttrEditDlgBase::QuestionList::Optional, model(), chosen));
    // Emitted last, so listeners find the whole row written.
    emit objectAttrSaved();
}

int XuanzuotiAttr::checkReuse(const SchemaModel *model, const QModelIndex &edited, const QVariantList &chosen,
                              QString &message)
{
    return checkQuestionReuse(model, edited, {M::Xuanzuoti}, chosen, message);
}

// An empty choice gives 0. Without a model every lookup misses, so any non-empty choice gives 1.
int XuanzuotiAttr::distinctShownNumbers(const SchemaModel *model, const QVariantList &chosen)
{
    const QMap<int, QModelIndex> questions = model ? model->questionIndexMap() : QMap<int, QModelIndex>();
    QVariantList shown;
    for (const QVariant &v : chosen) {
        const QModelIndex question = questions.value(v.toInt());
        // A number missing from the structure gives the invalid value, shared
        // by all such numbers.
        const QVariant sn = question.isValid() ? question.sibling(question.row(), M::QuestionSn).data(Qt::EditRole)
                                               : QVariant();
        if (!shown.contains(sn))
            shown.append(sn);
    }
    return shown.size();
}

// Sub-questions sharing shown number 21 give one distinct number, so two of them get 2 boxes;
// adding question 22 makes two distinct numbers and the three choices still get 2 boxes. An empty
// choice gives 0.
int XuanzuotiAttr::markColumns(const SchemaModel *model, const QVariantList &chosen)
{
    const int distinct = distinctShownNumbers(model, chosen);
    return distinct > 1 ? distinct : chosen.size();
}
