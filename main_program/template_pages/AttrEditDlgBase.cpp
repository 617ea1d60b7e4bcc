/*
 * Carries the shared behaviour of the region attribute dialogs: loading a region, checking and
 * saving it, undoing on cancel, and building the common form parts. setObject() must run first,
 * since it sets the model and index that the cell accessors use. The loading, checking, saving and
 * reverting steps are called as hooks, with m_loading and m_saving blocking a nested trySave()
 * while fields or cells change. The question lists all come from questionList(), and
 * showQuestionList() puts one of them behind both the picker and the chips.
 */
#include "AttrEditDlgBase.h"

#include "SchemaModel.h"
#include "TihaoLabelView.h"
#include "TihaoPopupTip.h"
#include "TihaoSelectView.h"
#include "ToastTip.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QToolButton>

#include <memory>

namespace {

using M = SchemaModel;

// A missing cell or a value that is no number gives 0, which questionList() reads as an ordinary
// flag value.
int shownCellInt(const QStandardItem *parent, int row, int column)
{
    const QStandardItem *cell = parent ? parent->child(row, column) : nullptr;
    return cell ? cell->data(Qt::DisplayRole).toInt() : 0;
}

} // namespace

AttrEditDlgBase::AttrEditDlgBase(QWidget *parent) : MoveableDlg(parent)
{
    // The frame's close button ends the dialog the way "取消" does.
    QObject::disconnect(closeButton(), &QPushButton::clicked, this, nullptr);
    // This has to follow the disconnect: the lambda is connected with this as its receiver, so a
    // later disconnect of everything on this would remove it too.
    QObject::connect(closeButton(), &QPushButton::clicked, this, [this] { reject(); });
}

AttrEditDlgBase::~AttrEditDlgBase() = default;

// The model and index are stored before loadFromModel() so that regionCell() already reads the new
// region. m_loading is up meanwhile, so a trySave() set off by filling the fields returns false
// and writes nothing.
void AttrEditDlgBase::setObject(SchemaModel *model, const QModelIndex &index)
{
    m_model = model;
    m_index = index;
    m_loading = true;
    loadFromModel();
    m_loading = false;
}

// Returns true only when check() gave 0 and saveToModel() ran. A result of 2 also shows the
// message as a toast for 3000 ms, while other results refuse silently. A call made during loading,
// saving or reverting is turned away before check().
bool AttrEditDlgBase::trySave()
{
    if (m_loading || m_saving)
        return false;
    QString message;
    switch (check(message)) {
    case 0:
        m_saving = true;
        saveToModel();
        // The guard above let the call through only with m_saving false, so plain false is the
        // right value to go back to.
        m_saving = false;
        return true;
    case 2:
        showToast(window(), message, 3000);
        return false;
    default:
        return false;
    }
}

// A refused save leaves the dialog open and its result untouched. The result is set before
// dialogDone is emitted, so a directly connected receiver can already read it.
bool AttrEditDlgBase::accept()
{
    if (!trySave())
        return false;
    setResult(1);
    emit dialogDone();
    return close();
}

void AttrEditDlgBase::reject()
{
    // Unlike trySave(), this has no guard and may run while a save is in progress, so the earlier
    // flag value is put back instead of false. Raising the flag keeps trySave() from saving again
    // while revertModel() restores cells.
    const bool wasSaving = m_saving;
    m_saving = true;
    revertModel();
    m_saving = wasSaving;
    setResult(0);
    emit dialogDone();
    close();
}

// Whichever column m_index points at, the value comes from the given column of the same row.
// Without a valid index the result is an invalid QVariant, which converts to 0 or an empty list.
QVariant AttrEditDlgBase::regionCell(int column) const
{
    return m_index.isValid() ? m_index.sibling(m_index.row(), column).data(Qt::EditRole) : QVariant();
}

// Returns false when there is no model or region, and otherwise whatever the model's setData()
// reports, so a rejected write shows in the result.
bool AttrEditDlgBase::setRegionCell(int column, const QVariant &value)
{
    if (!m_model || !m_index.isValid())
        return false;
    return m_model->setData(m_index.sibling(m_index.row(), column), value, Qt::EditRole);
}

// The list is created as a child of the dialog, so it lives until the dialog goes or
// showQuestionList() replaces it. Each call builds a new one.
QStandardItemModel *AttrEditDlgBase::keguantiTihaoModel(SchemaModel *model, const QModelIndex &editedIndex,
                                                        bool markUsed)
{
    return questionList(QuestionList::Objective, model, editedIndex, markUsed, this);
}

QStandardItemModel *AttrEditDlgBase::xuanzuotiTihaoModel(SchemaModel *model, const QModelIndex &editedIndex,
                                                         bool markUsed)
{
    return questionList(QuestionList::Optional, model, editedIndex, markUsed, this);
}

// No region is passed and nothing is marked, so every number in this list stays selectable even if
// another region holds it.
QStandardItemModel *AttrEditDlgBase::zhuguantiTihaoModel(SchemaModel *model)
{
    return questionList(QuestionList::Subjective, model, QModelIndex(), false, this);
}

QString AttrEditDlgBase::questionsText(QuestionList list, SchemaModel *model, const QVariantList &picked)
{
    // Built without a parent because the list is needed only for this call; the unique_ptr frees
    // it once the text is made.
    const std::unique_ptr<QStandardItemModel> rows(questionList(list, model, QModelIndex(), false, nullptr));
    return TihaoLabelView::text(rows.get(), 0, picked);
}

// Builds a fresh two-column list: the label in column 0, with the question number under
// Qt::UserRole, and the group value in column 1. It first gathers the numbers in use, then walks
// sections, questions and sub-questions in model order. The caller owns the result if parent is
// null. A null model gives an empty list.
QStandardItemModel *AttrEditDlgBase::questionList(QuestionList list, SchemaModel *model, const QModelIndex &editedIndex,
                                                  bool markUsed, QObject *parent)
{
    // Numbers that other regions of the same kind already answer.
    QSet<int> used;
    // Brought to the ObjectId column so that it can be compared with the id cell of each row. It
    // stays invalid when no region is given, and then no row is skipped as the edited one.
    const QModelIndex edited = editedIndex.isValid() ? editedIndex.sibling(editedIndex.row(), M::ObjectId)
                                                     : QModelIndex();
    const QStandardItem *surfaces = model ? model->surfacesItem() : nullptr;
    if (markUsed && surfaces && list != QuestionList::Subjective) {
        const int kind = list == QuestionList::Objective ? M::Keguanti : M::Xuanzuoti;
        for (int p = 0; p < surfaces->rowCount(); ++p) {
            const QStandardItem *elements = surfaces->child(p, M::SurfaceElements);
            for (int r = 0; elements && r < elements->rowCount(); ++r) {
                const QStandardItem *type = elements->child(r, M::ObjectType);
                const QStandardItem *id = elements->child(r, M::ObjectId);
                const QStandardItem *mcsns = elements->child(r, M::ObjectQuestionMcsns);
                if (!type || type->data(Qt::EditRole).toInt() != kind || !mcsns)
                    continue;
                // The edited region's own numbers must stay enabled, or the user could not pick
                // again what the region already holds.
                if (id && id->index() == edited)
                    continue;
                for (const QVariant &v : mcsns->data(Qt::EditRole).toList())
                    used.insert(v.toInt());
            }
        }
    }

    auto *out = new QStandardItemModel(0, 2, parent);
    // The flag pairs are (0, 0) for Objective, (1, 1) for Optional and (1, 0) for Subjective. A
    // question with (0, 1) appears in none of the lists.
    auto qualifies = [list](int objective, int isOption) {
        switch (list) {
        case QuestionList::Objective:
            return objective == 0 && isOption == 0;
        case QuestionList::Optional:
            return objective == 1 && isOption == 1;
        case QuestionList::Subjective:
            return objective == 1 && isOption == 0;
        }
        return false;
    };
    // One row for the question (or sub-question) at `row` under `parent`.
    auto addRow = [&](const QStandardItem *parent, int row) {
        const QStandardItem *label = parent->child(row, M::QuestionCode);
        const int mcsn = shownCellInt(parent, row, M::QuestionMcsn);
        auto *number = new QStandardItem(label ? label->data(Qt::DisplayRole).toString() : QString());
        number->setData(mcsn, Qt::UserRole);
        number->setData(int(Qt::AlignCenter), Qt::TextAlignmentRole);
        // Used numbers are disabled, not dropped, so they still show in the list. For the
        // Subjective list the set is empty and all rows stay enabled.
        if (markUsed)
            number->setEnabled(!used.contains(mcsn));
        auto *group = new QStandardItem;
        // Only the Optional list fills the group cell; the others still get an empty one, so each
        // row has two columns.
        if (list == QuestionList::Optional) {
            if (const QStandardItem *optionNo = parent->child(row, M::QuestionOptionNo))
                group->setData(optionNo->data(Qt::DisplayRole), Qt::EditRole);
        }
        out->appendRow({number, group});
    };

    const QStandardItem *sections = model ? model->questionsItem() : nullptr;
    for (int s = 0; sections && s < sections->rowCount(); ++s) {
        // Children hang under the QuestionCode cell of their parent row, for questions in a
        // section as well as for sub-questions in a question.
        const QStandardItem *section = sections->child(s, M::QuestionCode);
        for (int q = 0; section && q < section->rowCount(); ++q) {
            const QStandardItem *question = section->child(q, M::QuestionCode);
            const int subCount = question ? question->rowCount() : 0;
            // Tracks whether a sub-question entered the list. In the Optional list, a question
            // with two sub-questions of which one qualifies gives one row, for that sub-question,
            // and is not listed itself.
            bool subAdded = false;
            for (int k = 0; k < subCount; ++k) {
                if (qualifies(shownCellInt(question, k, M::QuestionObjective),
                              shownCellInt(question, k, M::QuestionIsOption))) {
                    addRow(question, k);
                    subAdded = true;
                }
            }
            // The optional list takes a question whose sub-questions were all
            // left out; the other two take only questions without any.
            const bool takeItself = list == QuestionList::Optional ? !subAdded : subCount == 0;
            if (takeItself
                && qualifies(shownCellInt(section, q, M::QuestionObjective), shownCellInt(section, q, M::QuestionIsOption)))
                addRow(section, q);
        }
    }
    return out;
}

// The # selectors depend on the object names given in addButtonBar() and makeQuestionNumberRow(),
// so a renamed widget loses its look without any error. The tip button's 16px content plus a 1px
// border on each side makes 18px, the fixed size set in makeQuestionNumberRow(); change both
// together.
QString AttrEditDlgBase::formStyleSheet()
{
    return QStringLiteral(
        "QLabel{font-family:\"微软雅黑\";font-size:12px;color:#474D5E;}"
        "QComboBox,QSpinBox,QLineEdit{font-family:\"微软雅黑\";font-size:12px;color:#474D5E;background:#FFFFFF;"
        "border:1px solid #D2E2E5;border-radius:2px;min-height:26px;padding-left:8px;}"
        "QComboBox:focus,QSpinBox:focus,QLineEdit:focus{border:1px solid #28D489;}"
        "QComboBox::drop-down{border:none;width:22px;}"
        "QComboBox::down-arrow{image:url(:/Korvane/Resources/imgs/tihao-combo-arrow.png);width:9px;height:6px;}"
        "QSpinBox{padding-right:20px;}"
        "QSpinBox::up-button,QSpinBox::down-button{subcontrol-origin:border;width:18px;border:none;"
        "border-left:1px solid #D2E2E5;background:#F6F9FC;}"
        "QSpinBox::up-button{subcontrol-position:top right;border-bottom:1px solid #D2E2E5;}"
        "QSpinBox::down-button{subcontrol-position:bottom right;}"
        "QSpinBox::up-arrow{image:url(:/Korvane/Resources/imgs/tihao-spin-up.png);width:7px;height:4px;}"
        "QSpinBox::down-arrow{image:url(:/Korvane/Resources/imgs/tihao-spin-down.png);width:7px;height:4px;}"
        "QComboBox QAbstractItemView{border:1px solid #D2E2E5;background:#FFFFFF;color:#474D5E;"
        "selection-background-color:#E8F9F1;selection-color:#28D489;outline:0px;}"
        "QRadioButton{font-family:\"微软雅黑\";font-size:12px;color:#474D5E;spacing:6px;}"
        "QRadioButton::indicator{width:14px;height:14px;}"
        "QRadioButton::indicator:unchecked{image:url(:/Korvane/Resources/imgs/radio-normal.png);}"
        "QRadioButton::indicator:checked{image:url(:/Korvane/Resources/imgs/radio-checked.png);}"
        "QRadioButton::indicator:disabled{image:url(:/Korvane/Resources/imgs/radio-disabled.png);}"
        "QToolButton#btnTihaoTip{min-width:16px;max-width:16px;min-height:16px;max-height:16px;background:#FFFFFF;"
        "border:1px solid #E0E7EE;border-radius:8px;font-size:12px;color:#44C5FF;padding:0px;}"
        "TihaoLabelView,TihaoSelectView{border:none;background:transparent;}"
        "#widgetButtons{border-top:1px solid #E0E7EE;}"
        "QPushButton#btnSave,QPushButton#btnCancel{min-width:58px;max-width:58px;min-height:30px;max-height:30px;"
        "border-radius:4px;font-family:\"微软雅黑\";font-size:14px;}"
        "QPushButton#btnSave{background:#28D489;color:#FFFFFF;border:none;}"
        "QPushButton#btnSave:hover{background:#24C47E;}"
        "QPushButton#btnCancel{background:#FFFFFF;color:#485465;border:1px solid rgba(4,16,37,0.15);}"
        "QPushButton#btnCancel:hover{color:#28D489;border:1px solid #28D489;}");
}

// Hands back both buttons unconnected, so the caller has to wire them to its own actions. Both
// output pointers are written unconditionally and must not be null.
void AttrEditDlgBase::addButtonBar(QBoxLayout *column, QPushButton **cancel, QPushButton **save)
{
    // A layout not yet installed on a widget has no parentWidget(), so the content widget serves
    // as parent for the bar.
    QWidget *owner = column->parentWidget() ? column->parentWidget() : contentWidget();
    auto *bar = new QWidget(owner);
    bar->setObjectName(QStringLiteral("widgetButtons"));
    // Lets the plain container paint its style sheet box, including the top border set for
    // #widgetButtons.
    bar->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(bar);
    row->setSpacing(20);
    row->setContentsMargins(10, 10, 20, 10);
    // The stretch takes up the spare width and pushes both buttons to the right edge.
    row->addStretch(1);
    auto *btnCancel = new QPushButton(QCoreApplication::translate("AttrEditDlgBase", "取消"), bar);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setCursor(Qt::PointingHandCursor);
    auto *btnSave = new QPushButton(QCoreApplication::translate("AttrEditDlgBase", "保存"), bar);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setCursor(Qt::PointingHandCursor);
    row->addWidget(btnCancel);
    row->addWidget(btnSave);
    column->addWidget(bar);
    *cancel = btnCancel;
    *save = btnSave;
}

// The widgets belong to the form, but the returned layout has no parent until the caller adds it
// to another layout. The chips have no model yet; showQuestionList() supplies it. Both output
// pointers must be non-null.
QHBoxLayout *AttrEditDlgBase::makeQuestionNumberRow(QWidget *form, TihaoLabelView **chips, QToolButton **tipButton,
                                                    int captionHeight)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *caption = new QLabel(tr("试题题号"), form);
    caption->setObjectName(QStringLiteral("label304"));
    // Zero or a negative height leaves the caption at its natural height.
    if (captionHeight > 0)
        caption->setMinimumHeight(captionHeight);
    // Top alignment keeps the caption beside the first line of chips when the chip view grows
    // taller; the tip button is aligned the same way.
    row->addWidget(caption, 0, Qt::AlignTop);
    *chips = new TihaoLabelView(form);
    (*chips)->setObjectName(QStringLiteral("tihaoLabelView"));
    (*chips)->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    (*chips)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(*chips, 1);
    *tipButton = new QToolButton(form);
    (*tipButton)->setObjectName(QStringLiteral("btnTihaoTip"));
    (*tipButton)->setFixedSize(18, 18);
    (*tipButton)->setCursor(Qt::PointingHandCursor);
    (*tipButton)->setText(QStringLiteral("?"));
    row->addWidget(*tipButton, 0, Qt::AlignTop);
    return row;
}

// The picker comes back without a model and stays empty until showQuestionList() gives it one.
TihaoSelectView *AttrEditDlgBase::makeQuestionPicker(QWidget *form)
{
    auto *picker = new TihaoSelectView(form);
    picker->setObjectName(QStringLiteral("tihaoSelectView"));
    picker->setFrameShape(QFrame::NoFrame);
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return picker;
}

// Shows one list in both views and shares one selection between them, so picking a number also
// changes the chips. The list must be heap-allocated, since the next call with a different list
// deletes it. Passing the same list again keeps it.
void AttrEditDlgBase::showQuestionList(TihaoSelectView *picker, TihaoLabelView *chips, QStandardItemModel *list,
                                       bool grouped, const QVariantList &selected)
{
    // Remembered through a QPointer, which turns null if the old list has been destroyed
    // elsewhere, so it cannot be deleted twice.
    QPointer<QStandardItemModel> previous = m_shownList;
    m_shownList = list;
    picker->setModel(list);
    picker->setModelColumn(0);
    // Column 1 is where questionList() puts the group value; -1 stands for no grouping.
    picker->setGroupColumn(grouped ? 1 : -1);
    picker->selectValues(selected);
    chips->setModel(list);
    // This comes after both setModel() calls because a Qt item view makes its own selection model
    // whenever its model is set, and a shared selection model must work on the same model as the
    // view.
    chips->setSelectionModel(picker->selectionModel());
    // Both views hold the new list now; the old one has no user left.
    if (previous && previous != list)
        delete previous.data();
}

void AttrEditDlgBase::popPickingHintUnder(const QToolButton *tipButton, bool grouped)
{
    // The point is the middle of the button's lower edge in screen coordinates; for the 18 by 18
    // tip button that is (9, 18) from its top left corner.
    const QPoint spot = tipButton->mapToGlobal(QPoint(tipButton->width() / 2, tipButton->height()));
    TihaoPopupTip::popup(spot.x(), spot.y(), 0, grouped ? TihaoPopupTip::Groups : TihaoPopupTip::Ranges);
}
