/*
 * Dialog for one objective region: it loads option count, direction and chosen questions from the
 * region's row, checks the choice against the question structure and the other regions, and writes
 * back a grid derived from the choice. The grid is not typed in; one side is the number of chosen
 * questions, the other the option count. The save button goes through accept(), and saveToModel()
 * relies on what check() has established, such as a choice that is not empty. The red error state
 * is kept apart from the messages and is cleared by a new check or a new option count.
 */
#include "KeguantiAttrEditDlg.h"

#include "QuestionConflicts.h"
#include "SchemaModel.h"
#include "TihaoLabelView.h"
#include "TihaoPopupTip.h"
#include "TihaoSelectView.h"
#include "ToastTip.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using M = SchemaModel;

} // namespace

KeguantiAttrEditDlg::KeguantiAttrEditDlg(QWidget *parent) : AttrEditDlgBase(parent)
{
    QWidget *form = contentWidget();
    form->setMinimumWidth(420);
    // The red border hangs on a selector over the box's "error_status" property, so the object
    // name and the property name here must match those used in the constructor and in
    // setErrorState().
    form->setStyleSheet(formStyleSheet()
                        + QStringLiteral("QComboBox#cbxXuanxiangshu[error_status=\"true\"]{border:1px solid #DD1B1B;}"
                                         "#labelXuanxianshuErrorTip{font-size:11px;color:#DD1B1B;}"));
    auto *column = new QVBoxLayout(form);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto *fields = new QVBoxLayout;
    fields->setSpacing(0);
    fields->setContentsMargins(20, 16, 20, 10);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    auto *label302 = new QLabel(tr("选项个数"), form);
    label302->setObjectName(QStringLiteral("label302"));
    m_cbxXuanxiangshu = new QComboBox(form);
    m_cbxXuanxiangshu->setObjectName(QStringLiteral("cbxXuanxiangshu"));
    m_cbxXuanxiangshu->setMinimumWidth(100);
    // The entries start at 2 and have no gaps, so the count is the current index plus 2: index 2
    // is "4". check() and saveToModel() both calculate with that offset and must change together
    // with this loop.
    for (int count = 2; count <= 10; ++count)
        m_cbxXuanxiangshu->addItem(QString::number(count));
    auto *label303 = new QLabel(tr("选项排列"), form);
    label303->setObjectName(QStringLiteral("label303"));
    m_cbxXuanxiangpailie = new QComboBox(form);
    m_cbxXuanxiangpailie->setObjectName(QStringLiteral("cbxXuanxiangpailie"));
    m_cbxXuanxiangpailie->setMinimumWidth(100);
    // The order is fixed by the code that reads it: index 0 is saved as orientation 1 (options
    // across a row), index 1 as orientation 2 (options down a column).
    m_cbxXuanxiangpailie->addItems({tr("横排"), tr("竖排")});
    grid->addWidget(label302, 0, 0);
    grid->addWidget(m_cbxXuanxiangshu, 0, 1);
    grid->addWidget(label303, 1, 0);
    grid->addWidget(m_cbxXuanxiangpailie, 1, 1);
    grid->setColumnStretch(2, 1);
    fields->addLayout(grid);

    // The red line stands in a row of its own, kept when it is hidden.
    auto *errorRow = new QWidget(form);
    errorRow->setFixedHeight(29);
    auto *errorLayout = new QHBoxLayout(errorRow);
    // The left margin is the width of the first label plus the grid's horizontal spacing of 12,
    // which brings the red line roughly under the combo box.
    errorLayout->setContentsMargins(label302->sizeHint().width() + 12, 0, 0, 0);
    m_labelErrorTip = new QLabel(tr("框选选项个数与试题结构设置的选项个数不一致，请您核对！"), errorRow);
    m_labelErrorTip->setObjectName(QStringLiteral("labelXuanxianshuErrorTip"));
    errorLayout->addWidget(m_labelErrorTip);
    fields->addWidget(errorRow);

    fields->addLayout(makeQuestionNumberRow(form, &m_tihaoLabelView, &m_btnTihaoTip));
    fields->addSpacing(10);
    m_tihaoSelectView = makeQuestionPicker(form);
    fields->addWidget(m_tihaoSelectView, 1);
    column->addLayout(fields, 1);
    addButtonBar(column, &m_btnCancel, &m_btnSave);

    resizeFrame(420, 384);
    setTitle(tr("客观题设置"));
    centerFrame();
    connect(m_btnSave, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_btnTihaoTip, &QToolButton::clicked, this, &KeguantiAttrEditDlg::showTihaoTip);
    // Gives the property its first value and hides the red line before the dialog is shown.
    setErrorState(false);
    // Another option count makes the last verdict out of date, so the red goes at once and comes
    // back only if the next check() finds a mismatch.
    connect(m_cbxXuanxiangshu, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { setErrorState(false); });
}

KeguantiAttrEditDlg::~KeguantiAttrEditDlg() = default;

// The state is stored in the combo box's property, not in a member. A style sheet does not look at
// a changed property by itself; unpolish() followed by polish() makes the style evaluate the
// selector again, and without them the border would keep its old colour.
void KeguantiAttrEditDlg::setErrorState(bool on)
{
    m_cbxXuanxiangshu->setProperty("error_status", on);
    m_cbxXuanxiangshu->style()->unpolish(m_cbxXuanxiangshu);
    m_cbxXuanxiangshu->style()->polish(m_cbxXuanxiangshu);
    m_cbxXuanxiangshu->update();
    m_labelErrorTip->setVisible(on);
}

bool KeguantiAttrEditDlg::isErrorState() const { return m_cbxXuanxiangshu->property("error_status").toBool(); }

void KeguantiAttrEditDlg::showTihaoTip() { popPickingHintUnder(m_btnTihaoTip); }

void KeguantiAttrEditDlg::hook() {}

void KeguantiAttrEditDlg::loadFromModel()
{
    // Without a model or a valid region the widgets stay as they are.
    const QModelIndex region = objectIndex();
    if (!model() || !region.isValid())
        return;
    const int orientation = regionCell(M::ObjectOrientation).toInt();
    const int rows = regionCell(M::ObjectRows).toInt();
    const int cols = regionCell(M::ObjectCols).toInt();
    const QVariantList chosen = regionCell(M::ObjectQuestionMcsns).toList();
    // Any orientation other than 2, including an empty cell read as 0, is shown as the first
    // entry.
    m_cbxXuanxiangpailie->setCurrentIndex(orientation == 2 ? 1 : 0);
    // The option count sits in the columns when options run across and in the rows when they run
    // down: orientation 2 with 4 rows and 10 columns looks for "4". A count outside 2 to 10 has no
    // entry, and the box then keeps its current one.
    const int item = m_cbxXuanxiangshu->findText(QString::number(orientation == 2 ? rows : cols));
    if (item >= 0)
        m_cbxXuanxiangshu->setCurrentIndex(item);

    showQuestionList(m_tihaoSelectView, m_tihaoLabelView, keguantiTihaoModel(model(), region, true), false, chosen);
}

// Returns 0 when the choice may be saved, 2 when it is refused with a text in `message`, and 3
// when the red state already tells the reason and `message` is left alone. The tests run from the
// cheapest to the search through other regions, and the first failure ends them.
int KeguantiAttrEditDlg::check(QString &message)
{
    setErrorState(false);
    // With only one end of a range picked, the selected values are not final, so this test comes
    // before they are read.
    if (m_tihaoSelectView->isSelecting()) {
        showTihaoTip();
        message = tr("请先完成题号选择");
        return 2;
    }
    const int count = m_cbxXuanxiangshu->currentIndex() + 2;
    const QVariantList chosen = m_tihaoSelectView->selectedValues();
    if (chosen.isEmpty()) {
        message = tr("请选择题号");
        return 2;
    }
    SchemaModel *schema = model();
    if (!schema)
        return 0;
    const QMap<int, QModelIndex> questions = schema->questionIndexMap();
    for (const QVariant &v : chosen) {
        const QModelIndex label = questions.value(v.toInt());
        // A number that the question structure does not know counts as 0 options. As the box
        // offers at least 2, such a question is refused as a mismatch too.
        const int optionCount =
            label.isValid() ? label.sibling(label.row(), M::QuestionOptionCount).data(Qt::EditRole).toInt() : 0;
        // One differing question is enough: with 4 in the box, questions of 4, 4 and 5 options
        // stop at the third.
        if (optionCount != count) {
            setErrorState(true);
            return 3;
        }
    }

    // Objective and subjective regions are both searched, because a question may belong to only
    // one region of either kind.
    const HeldQuestion held = findHeldQuestion(schema, objectIndex(), {M::Keguanti, M::Zhuguanti}, chosen);
    if (held.found) {
        const QString label = questionLabel(schema, held.mcsn);
        message = heldQuestionMessage(label.isEmpty() ? QString::number(held.mcsn) : label, held.surfaceNum);
        return 2;
    }
    return 0;
}

// Turns the choice into a grid and writes the region's row. Ten questions with 4 options give 10
// rows by 4 columns for orientation 1, and 4 rows by 10 columns for orientation 2.
void KeguantiAttrEditDlg::saveToModel()
{
    const int orientation = m_cbxXuanxiangpailie->currentIndex() == 0 ? 1 : 2;
    const QVariantList chosen = m_tihaoSelectView->selectedValues();
    const int n = chosen.size();
    const int count = m_cbxXuanxiangshu->currentIndex() + 2;
    // The grid found when the block was framed gives way to one line per
    // chosen question; a different count is told.
    const QString regrid = objectiveRegridNote(regionCell(M::ObjectOrientation).toInt(), orientation,
                                               regionCell(M::ObjectRows).toInt(), regionCell(M::ObjectCols).toInt(), n);
    // Writing starts only here: the note above compares the old orientation, rows and columns with
    // the new choice, and these cells are about to be overwritten.
    setRegionCell(M::ObjectIsOption, 0);
    setRegionCell(M::ObjectOrientation, orientation);
    setRegionCell(M::ObjectRows, orientation == 1 ? n : count);
    setRegionCell(M::ObjectCols, orientation == 1 ? count : n);
    setRegionCell(M::ObjectQuestionMcsns, chosen);
    setRegionCell(M::ObjectQuestionsText, m_tihaoLabelView->text());
    if (!regrid.isEmpty())
        showToast(window(), regrid, 3000);
}
