/*
 * Edits the attributes of one objective-question region in a side panel. loadFromModel copies the
 * region row into the widgets; a change in one of the three plain combo boxes calls trySave, and
 * saveToModel writes the whole form back and emits objectAttrSaved. The orientation decides which
 * of the row and column cells holds the number of questions and which the number of options, so
 * loading and saving must read it the same way.
 */
#include "KeguantiAttr.h"

#include "AttrEditDlgBase.h"
#include "QuestionConflicts.h"
#include "SchemaModel.h"
#include "TihaoComboBox.h"
#include "ToastTip.h"

#include <QComboBox>
#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

using M = SchemaModel;

} // namespace

KeguantiAttr::KeguantiAttr(QWidget *parent) : ObjAttrEditor(parent)
{
    QVBoxLayout *column = beginForm("KeguantiAttr", QSize(152, 572), tr("客观题属性"));
    auto combo = [this, column](const char *labelName, const QString &label, const char *name) {
        addLabel(column, labelName, label);
        auto *box = new QComboBox(this);
        box->setObjectName(QLatin1String(name));
        column->addWidget(box);
        return box;
    };
    m_cbxTixing = combo("label301", tr("试题类型"), "cbxTixing");
    m_cbxTixing->addItems({tr("单选题"), tr("多选题"), tr("判断题")});
    m_cbxXuanxiangshu = combo("label302", tr("选项个数"), "cbxXuanxiangshu");
    // Entry 0 is "2" and entry 8 is "10"; saveToModel relies on this and takes index + 2 as the
    // option count.
    for (int count = 2; count <= 10; ++count)
        m_cbxXuanxiangshu->addItem(QString::number(count));
    m_cbxXuanxiangpailie = combo("label303", tr("选项排列"), "cbxXuanxiangpailie");
    m_cbxXuanxiangpailie->addItems({tr("横排"), tr("竖排")});
    m_cbxTihao = addQuestionPicker(column);
    column->addSpacing(6);
    m_frame = addFrameSection(column);
    column->addStretch(1);

    // Connected only after the boxes are filled, because adding the first item to an empty combo
    // box changes its current index and would call trySave during construction.
    for (QComboBox *box : {m_cbxTixing, m_cbxXuanxiangshu, m_cbxXuanxiangpailie})
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { trySave(); });
}

KeguantiAttr::~KeguantiAttr() = default;

void KeguantiAttr::loadFromModel()
{
    const int questionType = M::cellInt(regionCell(M::ObjectQuestionType));
    // Any stored value other than 2, an empty cell included, is shown as orientation 1, the first
    // entry.
    const int orientation = M::cellInt(regionCell(M::ObjectOrientation)) == 2 ? 2 : 1;
    const int rows = M::cellInt(regionCell(M::ObjectRows));
    const int cols = M::cellInt(regionCell(M::ObjectCols));
    const QVariantList numbers = regionCell(M::ObjectQuestionMcsns).toList();
    const QString numbersText = regionCell(M::ObjectQuestionsText).toString();

    // A stored value without an entry leaves its combo box as it is.
    if (questionType >= 0 && questionType < m_cbxTixing->count())
        m_cbxTixing->setCurrentIndex(questionType);
    m_cbxXuanxiangpailie->setCurrentIndex(orientation == 1 ? 0 : 1);
    // With orientation 1 the options lie along the columns, with 2 along the rows: 5 rows and 4
    // columns in orientation 1 select "4". A count outside 2 to 10 is not found and changes
    // nothing.
    const int count = m_cbxXuanxiangshu->findText(QString::number(orientation == 1 ? cols : rows));
    if (count >= 0)
        m_cbxXuanxiangshu->setCurrentIndex(count);
    showQuestions(numbers, numbersText);
    loadFrame(m_frame);
}

void KeguantiAttr::showQuestions(const QVariantList &numbers, const QString &text)
{
    // The region's own numbers go into building the list, and its index goes into the search for
    // held numbers. The two region kinds searched must match those in check, or the picker and the
    // check would disagree about which numbers are taken.
    QStandardItemModel *questions = objectiveQuestionModel(model(), numbers);
    // Numbers other objective and subjective areas hold are refused here.
    markHeldNumbers(questions, heldQuestionPages(model(), objectIndex(), {M::Keguanti, M::Zhuguanti}));
    setPickerModel(m_cbxTihao, questions);
    m_cbxTihao->setCurrentText(text);
}

void KeguantiAttr::reloadQuestionPicker()
{
    // Reads the stored cells again, so a pick not yet saved gives way to what the row holds; the
    // other widgets keep their state.
    showQuestions(regionCell(M::ObjectQuestionMcsns).toList(), regionCell(M::ObjectQuestionsText).toString());
}

void KeguantiAttr::hook() {}

int KeguantiAttr::check(QString &message)
{
    // A number conflict is reported first and ends the check; the frame is looked at only when the
    // numbers pass, so message carries one reason at a time.
    const int reuse =
        checkQuestionReuse(model(), objectIndex(), {M::Keguanti, M::Zhuguanti}, m_cbxTihao->checkedValues(), message);
    if (reuse != 0)
        return reuse;
    return checkFrame(m_frame, message);
}

void KeguantiAttr::saveToModel()
{
    const int orientation = m_cbxXuanxiangpailie->currentIndex() == 1 ? 2 : 1;
    const QVariantList chosen = m_cbxTihao->checkedValues();
    const int n = chosen.size();
    const int k = m_cbxXuanxiangshu->currentIndex() + 2;
    // Must be worked out before the cells are written, as it compares the old orientation, rows
    // and columns with the new choice.
    const QString regrid =
        objectiveRegridNote(M::cellInt(regionCell(M::ObjectOrientation)), orientation,
                            M::cellInt(regionCell(M::ObjectRows)), M::cellInt(regionCell(M::ObjectCols)), n);
    // The entry's index is itself the stored type, so the order of the entries in the constructor
    // must not change.
    setRegionCell(M::ObjectQuestionType, m_cbxTixing->currentIndex());
    setRegionCell(M::ObjectIsOption, 0);
    setRegionCell(M::ObjectOrientation, orientation);
    // Five questions with four options give 5 rows by 4 columns in orientation 1, and 4 rows by 5
    // columns in orientation 2.
    setRegionCell(M::ObjectRows, orientation == 1 ? n : k);
    setRegionCell(M::ObjectCols, orientation == 1 ? k : n);
    saveFrame(m_frame);
    saveQuestionNumbers(chosen, AttrEditDlgBase::questionsText(AttrEditDlgBase::QuestionList::Objective, model(), chosen));
    if (!regrid.isEmpty())
        showToast(window(), regrid, 3000);
    // Emitted last, so that listeners find the complete row in the model.
    emit objectAttrSaved();
}
