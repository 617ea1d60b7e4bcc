/*
 * Common base of the region attribute panels: it builds the shared form parts, moves values
 * between widgets and the region's row in the model, and builds the question lists for the picker.
 * A change in a widget runs trySave(), which asks the subclass's check() and, on success, its
 * saveToModel(). Two flags break the loops: `loading` stops widget changes caused by loading from
 * being saved, and `m_saving` stops the panel from reloading because of its own writes.
 * setObject() is the entry point and expects the subclass to have built its widgets already.
 */
#include "ObjAttrEditor.h"

#include "SchemaModel.h"
#include "TihaoComboBox.h"
#include "ToastTip.h"

#include <QAbstractSpinBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QSpinBox>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <tuple>

namespace {

using M = SchemaModel;

// A missing parent or cell reads as 0, so callers need no tests of their own; they cannot tell an
// absent number from a stored 0.
int cellInt(const QStandardItem *parent, int row, int column)
{
    const QStandardItem *cell = parent ? parent->child(row, column) : nullptr;
    return cell ? cell->data(Qt::EditRole).toInt() : 0;
}

QString cellText(const QStandardItem *parent, int row, int column)
{
    const QStandardItem *cell = parent ? parent->child(row, column) : nullptr;
    return cell ? cell->data(Qt::EditRole).toString() : QString();
}

// The item has no owner until it is appended to a model or another item; until then the caller
// must delete it if it is not used. Items that are not checkable serve as headings.
QStandardItem *newItem(const QString &text, bool checkable)
{
    auto *item = new QStandardItem(text);
    item->setFlags(checkable ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::ItemIsEnabled);
    return item;
}

// A question (or sub-question) offered on its own: its number is its choice.
QStandardItem *numberItem(const QStandardItem *parent, int row, const QVariantList &chosen)
{
    const int mcsn = cellInt(parent, row, M::QuestionMcsn);
    QStandardItem *item = newItem(cellText(parent, row, M::QuestionCode), true);
    item->setData(chosen.contains(QVariant(mcsn)) ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    item->setData(QVariantList{mcsn}, Qt::UserRole);
    return item;
}

} // namespace

ObjAttrEditor::ObjAttrEditor(QWidget *parent) : QWidget(parent)
{
    // A QWidget subclass does not paint a style sheet background unless this attribute is set, and
    // the panel's white background comes from panelStyleSheet().
    setAttribute(Qt::WA_StyledBackground);
}

ObjAttrEditor::~ObjAttrEditor()
{
    // Widgets going away with the panel save nothing.
    loading = true;
}

void ObjAttrEditor::setObject(SchemaModel *model, const QModelIndex &index)
{
    // Done at the first call and not in the constructor, because the boxes are created by the
    // subclass, whose constructor runs later. The flag keeps the filter from being installed again
    // for each new region.
    if (!m_wheelGuarded) {
        m_wheelGuarded = true;
        QList<QWidget *> boxes;
        for (QComboBox *box : findChildren<QComboBox *>())
            boxes << box;
        for (QAbstractSpinBox *box : findChildren<QAbstractSpinBox *>())
            boxes << box;
        for (QWidget *box : qAsConst(boxes)) {
            // The default policy of these boxes also gives focus by wheel, which would defeat the
            // focus test in eventFilter().
            box->setFocusPolicy(Qt::StrongFocus);
            box->installEventFilter(this);
        }
    }
    // Drops the connection to the previous model before taking the new one; otherwise repeated
    // calls would stack up handlers.
    QObject::disconnect(m_followFrame);
    m_model = model;
    m_index = index;
    if (m_model)
        m_followFrame = connect(m_model, &QAbstractItemModel::dataChanged, this, &ObjAttrEditor::onModelDataChanged);
    // Setting the widgets emits their change signals. With the flag up, trySave() returns at once
    // and half-loaded values are not written into the region.
    loading = true;
    loadFromModel();
    loading = false;
}

// Keeps the wheel from changing a box that merely lies under the pointer while the user scrolls.
// Returning true keeps the event from the box, and ignoring it lets a parent, such as a scroll
// area, use it. A box with focus still turns by wheel.
bool ObjAttrEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && watched->isWidgetType() && !static_cast<QWidget *>(watched)->hasFocus()) {
        // Not taken here: the event goes on to the parents.
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ObjAttrEditor::onModelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    // A null `top` means that the panel has no frame section and nothing to follow. Changes under
    // other parents or outside the region's row are dropped as well, as are the panel's own
    // writes.
    if (m_saving || !m_index.isValid() || !m_frameBoxes.top || topLeft.parent() != m_index.parent()
        || m_index.row() < topLeft.row() || m_index.row() > bottomRight.row())
        return;
    const auto covers = [&](int column) { return column >= topLeft.column() && column <= bottomRight.column(); };
    if (covers(SchemaModel::ObjectX) || covers(SchemaModel::ObjectY) || covers(SchemaModel::ObjectWidth)
        || covers(SchemaModel::ObjectHeight) || covers(SchemaModel::ObjectOptionWidth)
        || covers(SchemaModel::ObjectOptionHeight))
        reloadFrame();
}

void ObjAttrEditor::reloadFrame()
{
    if (!m_frameBoxes.top)
        return;
    // The former value is put back instead of false, so a reload in the middle of a load does not
    // end the loading state too early.
    const bool wasLoading = loading;
    loading = true;
    loadFrame(m_frameBoxes);
    loading = wasLoading;
}

// Returns true when nothing remains to be objected to, which includes the loading case where
// nothing is written. A result of 2 from check() shows its message; any other result except 0
// refuses without one, leaving the subclass to show the reason.
bool ObjAttrEditor::trySave()
{
    if (loading)
        return true;
    QString message;
    switch (check(message)) {
    case 0: {
        // The panel's own writes are no news to it.
        const bool wasSaving = m_saving;
        m_saving = true;
        saveToModel();
        m_saving = wasSaving;
        return true;
    }
    case 2:
        showToast(window(), message, 3000);
        return false;
    default:
        return false;
    }
}

// Takes ownership of `questions` and hands it to the picker. The order matters: the old model is
// deleted only after the picker has switched, so the picker does not point to a deleted model in
// between.
void ObjAttrEditor::setPickerModel(TihaoComboBox *picker, QStandardItemModel *questions)
{
    // A guarded pointer, which turns null if the old model is destroyed during the switch, so it
    // is not deleted twice.
    QPointer<QStandardItemModel> previous = m_pickerModel;
    if (questions)
        questions->setParent(this);
    m_pickerModel = questions;
    picker->setQuestionModel(questions);
    // The picker holds the new model now; the old one has no user left.
    if (previous && previous != questions)
        delete previous.data();
}

// The object name is what ties the label to its rule in panelStyleSheet(); a name without a rule
// there gets no colour or font from it.
QLabel *ObjAttrEditor::addLabel(QVBoxLayout *column, const char *objectName, const QString &text)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(QLatin1String(objectName));
    column->addWidget(label);
    return label;
}

// Starts the panel's only top-level layout and returns it for the subclass to fill. `extraStyle`
// is appended after the common sheet, so it wins over rules of equal weight.
QVBoxLayout *ObjAttrEditor::beginForm(const char *objectName, const QSize &size, const QString &title,
                                      const QString &extraStyle)
{
    setObjectName(QLatin1String(objectName));
    resize(size);
    setStyleSheet(panelStyleSheet() + extraStyle);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->setContentsMargins(11, 11, 11, 11);
    addLabel(column, "label101", title);
    return column;
}

TihaoComboBox *ObjAttrEditor::addQuestionPicker(QVBoxLayout *column)
{
    addLabel(column, "label304", tr("试题题号"));
    auto *picker = new TihaoComboBox(this);
    picker->setObjectName(QStringLiteral("cbxTihao"));
    column->addWidget(picker);
    // Three outcomes: an unchanged choice is only checked, a changed and accepted one is saved,
    // and a changed and refused one is replaced by what the region holds.
    connect(picker, &TihaoComboBox::selectQuestionCompleted, this, [this, picker] {
        if (!picker->choiceChanged()) {
            // Opened and closed without a change: the region keeps what it
            // holds as it holds it. What is wrong with it is still told.
            QString message;
            if (!loading && check(message) == 2)
                showToast(window(), message, 3000);
            return;
        }
        if (trySave())
            return;
        // A refused choice is not the region's: the field shows what the
        // region holds again, not the numbers that were just refused. The
        // picker gets its new list once its drop-down has finished closing.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Reloading the picker must not count as a new choice by the user. The call is
                // bound to this panel, so it is dropped if the panel is destroyed before the event
                // loop gets to it.
                const bool wasLoading = loading;
                loading = true;
                reloadQuestionPicker();
                loading = wasLoading;
            },
            Qt::QueuedConnection);
    });
    return picker;
}

ObjAttrEditor::FrameBoxes ObjAttrEditor::addFrameSection(QVBoxLayout *column)
{
    auto *section = new QVBoxLayout;
    section->setSpacing(9);
    section->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(tr("框选设置"), this);
    title->setObjectName(QStringLiteral("label102"));
    section->addWidget(title);

    // A caption between two separator lines.
    auto caption = [this, section](const char *leftLine, const char *labelName, const QString &text,
                                   const char *rightLine) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        for (const char *name : {leftLine, labelName, rightLine}) {
            // Compares pointers, not text. That works because the list is made of the very
            // pointers passed in; a caller must give the caption a name different from both lines.
            if (name == labelName) {
                auto *label = new QLabel(text, this);
                label->setObjectName(QLatin1String(name));
                row->addWidget(label);
                continue;
            }
            auto *line = new QFrame(this);
            line->setObjectName(QLatin1String(name));
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            line->setFixedHeight(1);
            row->addWidget(line, 1);
        }
        section->addLayout(row);
    };
    auto spin = [this](const char *name) {
        auto *box = new QSpinBox(this);
        box->setObjectName(QLatin1String(name));
        box->setRange(0, 9999);
        box->setSingleStep(1);
        box->setMaximumWidth(60);
        // A typed number counts once it is entered, not at every digit.
        box->setKeyboardTracking(false);
        // Any single box saves the whole panel, so the subclass's check() sees all values together
        // and not just the changed one.
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { trySave(); });
        return box;
    };
    // Two spin boxes side by side, each under its centred label.
    auto pair = [this, section](const char *leftLabel, const QString &leftText, QSpinBox *leftBox,
                                const char *rightLabel, const QString &rightText, QSpinBox *rightBox) {
        auto *grid = new QGridLayout;
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(5);
        int col = 0;
        // The first pass fills column 0 and the second column 1, with the label in row 0 and its
        // box below in row 1.
        for (auto [name, text, box] : {std::make_tuple(leftLabel, leftText, leftBox),
                                       std::make_tuple(rightLabel, rightText, rightBox)}) {
            auto *label = new QLabel(text, this);
            label->setObjectName(QLatin1String(name));
            label->setAlignment(Qt::AlignCenter);
            grid->addWidget(label, 0, col);
            grid->addWidget(box, 1, col);
            ++col;
        }
        section->addLayout(grid);
    };

    FrameBoxes frame;
    // All six boxes are created before the captions and grids that place them. By Qt's default,
    // this order is also the order of the Tab key.
    frame.top = spin("spinBoxShang");
    frame.bottom = spin("spinBoxXia");
    frame.left = spin("spinBoxZuo");
    frame.right = spin("spinBoxYou");
    frame.width = spin("spinBoxKuan");
    frame.height = spin("spinBoxGao");
    caption("line101", "label201", tr("外框"), "line102");
    pair("label305", tr("上"), frame.top, "label306", tr("下"), frame.bottom);
    pair("label307", tr("左"), frame.left, "label308", tr("右"), frame.right);
    caption("line201", "label202", tr("内框"), "line202");
    pair("label309", tr("宽"), frame.width, "label310", tr("高"), frame.height);
    column->addLayout(section);
    // From here on onModelDataChanged() and reloadFrame() have boxes to work with; before, they
    // return without doing anything.
    m_frameBoxes = frame;
    return frame;
}

// Converts the stored position and size into inclusive edges: y 100 and height 50 show top 100 and
// bottom 149. Must run with `loading` set, since each setValue() may emit a change and would
// otherwise save a mix of old and new edges.
void ObjAttrEditor::loadFrame(const FrameBoxes &frame)
{
    const int x = SchemaModel::cellInt(regionCell(SchemaModel::ObjectX));
    const int y = SchemaModel::cellInt(regionCell(SchemaModel::ObjectY));
    const int w = SchemaModel::cellInt(regionCell(SchemaModel::ObjectWidth));
    const int h = SchemaModel::cellInt(regionCell(SchemaModel::ObjectHeight));
    frame.top->setValue(y);
    // A height of 0 at y 100 gives 99, one above the top, which checkFrame() refuses. The box
    // itself cuts values outside 0 to 9999.
    frame.bottom->setValue(y + h - 1);
    frame.left->setValue(x);
    frame.right->setValue(x + w - 1);
    frame.width->setValue(SchemaModel::cellInt(regionCell(SchemaModel::ObjectOptionWidth)));
    frame.height->setValue(SchemaModel::cellInt(regionCell(SchemaModel::ObjectOptionHeight)));
}

void ObjAttrEditor::saveFrame(const FrameBoxes &frame)
{
    // The boxes are read before the first write: each write is a change of
    // the frame that the boxes would otherwise follow half-way.
    const int left = frame.left->value();
    const int top = frame.top->value();
    // The reverse of loadFrame(): both edges belong to the frame, so top 100 and bottom 149 are 50
    // pixels.
    const int width = frame.right->value() - left + 1;
    const int height = frame.bottom->value() - top + 1;
    const int optionWidth = frame.width->value();
    const int optionHeight = frame.height->value();
    // Within trySave() the flag is already up; it is raised here too so that a direct call also
    // does not reload the boxes between the six writes. Restoring the old value leaves the outer
    // state intact.
    const bool wasSaving = m_saving;
    m_saving = true;
    setRegionCell(SchemaModel::ObjectX, left);
    setRegionCell(SchemaModel::ObjectY, top);
    setRegionCell(SchemaModel::ObjectWidth, width);
    setRegionCell(SchemaModel::ObjectHeight, height);
    setRegionCell(SchemaModel::ObjectOptionWidth, optionWidth);
    setRegionCell(SchemaModel::ObjectOptionHeight, optionHeight);
    m_saving = wasSaving;
}

// Equal edges pass as a frame one pixel wide or high. The vertical pair is tested first, so with
// both pairs out of order only its message is given.
int ObjAttrEditor::checkFrame(const FrameBoxes &frame, QString &message)
{
    if (frame.bottom->value() < frame.top->value()) {
        message = tr("外框的下边不能在上边之上");
        return 2;
    }
    if (frame.right->value() < frame.left->value()) {
        message = tr("外框的右边不能在左边之左");
        return 2;
    }
    return 0;
}

// Compares as sorted integers, so neither the order of the numbers nor the type they are stored as
// matters: 3, 1, 2 equals 1, 2, 3. Repeated numbers do count, as 1, 1 is not 1.
bool ObjAttrEditor::holdsStoredNumbers(const QVariantList &chosen) const
{
    const auto sorted = [](const QVariantList &values) {
        QList<int> numbers;
        for (const QVariant &v : values)
            numbers.append(v.toInt());
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    return sorted(chosen) == sorted(regionCell(SchemaModel::ObjectQuestionMcsns).toList());
}

// An unchanged set of questions leaves both cells alone, including the stored order and the stored
// text, which may be worded differently from `text`.
void ObjAttrEditor::saveQuestionNumbers(const QVariantList &chosen, const QString &text)
{
    if (holdsStoredNumbers(chosen))
        return;
    QVariantList numbers;
    // Numbers are stored as plain integers, whatever type the picker delivered.
    for (const QVariant &v : chosen)
        numbers.append(v.toInt());
    setRegionCell(SchemaModel::ObjectQuestionMcsns, numbers);
    setRegionCell(SchemaModel::ObjectQuestionsText, text);
}

// An invalid region reads as an empty QVariant, which converts to 0, an empty text or an empty
// list.
QVariant ObjAttrEditor::regionCell(int column) const
{
    return m_index.isValid() ? m_index.sibling(m_index.row(), column).data(Qt::EditRole) : QVariant();
}

// Does nothing without a model or a valid region; the result of setData() is not passed on.
void ObjAttrEditor::setRegionCell(int column, const QVariant &value)
{
    if (m_model && m_index.isValid())
        m_model->setData(m_index.sibling(m_index.row(), column), value, Qt::EditRole);
}

QStandardItemModel *ObjAttrEditor::objectiveQuestionModel(const SchemaModel *model, const QVariantList &chosen)
{
    return questionTree(Kind::Objective, model, chosen);
}

QStandardItemModel *ObjAttrEditor::subjectiveQuestionModel(const SchemaModel *model, const QVariantList &chosen)
{
    return questionTree(Kind::Subjective, model, chosen);
}

// Builds section, question and sub-question levels for one kind, leaving out questions marked as
// optional, which optionalQuestionModel() handles. The returned model has no parent: the caller
// owns it until it hands it over, for example to setPickerModel().
QStandardItemModel *ObjAttrEditor::questionTree(Kind kind, const SchemaModel *model, const QVariantList &chosen)
{
    auto *out = new QStandardItemModel;
    const int objective = kind == Kind::Objective ? 0 : 1;
    auto qualifies = [objective](const QStandardItem *parent, int row) {
        // An absent cell reads as 0, so a question without these values passes as objective and
        // not optional.
        return cellInt(parent, row, M::QuestionObjective) == objective && cellInt(parent, row, M::QuestionIsOption) == 0;
    };
    const QStandardItem *sections = model ? model->questionsItem() : nullptr;
    for (int s = 0; sections && s < sections->rowCount(); ++s) {
        const QStandardItem *section = sections->child(s, M::QuestionCode);
        QStandardItem *sectionItem = newItem(cellText(sections, s, M::QuestionCode), false);
        for (int q = 0; section && q < section->rowCount(); ++q) {
            const QStandardItem *question = section->child(q, M::QuestionCode);
            // Counts all sub-questions, not just those of the wanted kind; the check state below
            // depends on that.
            const int subCount = question ? question->rowCount() : 0;
            QStandardItem *questionItem = newItem(cellText(section, q, M::QuestionCode), true);
            int checkedChildren = 0;
            for (int k = 0; k < subCount; ++k) {
                if (!qualifies(question, k))
                    continue;
                // Only these leaf items carry numbers under Qt::UserRole; the question above them
                // gets a check state but no numbers.
                QStandardItem *sub = numberItem(question, k, chosen);
                if (sub->checkState() == Qt::Checked)
                    ++checkedChildren;
                questionItem->appendRow(sub);
            }
            if (questionItem->hasChildren()) {
                // Full when every sub-question is chosen, counting those of
                // the other kind, which this list cannot offer.
                const Qt::CheckState state = checkedChildren == subCount ? Qt::Checked
                                             : checkedChildren > 0      ? Qt::PartiallyChecked
                                                                        : Qt::Unchecked;
                // With 3 sub-questions of which 2 are offered here and both chosen, 2 is not 3 and
                // the question shows as partly checked.
                questionItem->setData(state, Qt::CheckStateRole);
                sectionItem->appendRow(questionItem);
            } else {
                // No sub-question qualified, so the prepared parent is unused and, belonging to no
                // model, must be deleted here. The question may still qualify on its own and then
                // becomes a leaf.
                delete questionItem;
                if (qualifies(section, q))
                    sectionItem->appendRow(numberItem(section, q, chosen));
            }
        }
        // Sections without a fitting question are left out, so no empty headings appear.
        if (sectionItem->hasChildren())
            out->appendRow(sectionItem);
        else
            delete sectionItem;
    }
    return out;
}

// Offers each group of optional subjective questions as one entry that is chosen as a whole.
// Groups are collected by their number across all sections, so equal numbers in different sections
// fall into one entry. The maps keep groups and shown numbers in ascending order, which the range
// test below needs. The caller owns the returned model.
QStandardItemModel *ObjAttrEditor::optionalQuestionModel(const SchemaModel *model, const QVariantList &chosen)
{
    // group number -> shown number (sn) -> numbers (mcsn)
    QMap<int, QMap<int, QVariantList>> groups;
    auto qualifies = [](const QStandardItem *parent, int row) {
        return cellInt(parent, row, M::QuestionObjective) == 1 && cellInt(parent, row, M::QuestionIsOption) == 1;
    };
    auto add = [&groups](const QStandardItem *parent, int row, int sn) {
        groups[cellInt(parent, row, M::QuestionOptionNo)][sn].append(cellInt(parent, row, M::QuestionMcsn));
    };
    const QStandardItem *sections = model ? model->questionsItem() : nullptr;
    for (int s = 0; sections && s < sections->rowCount(); ++s) {
        const QStandardItem *section = sections->child(s, M::QuestionCode);
        for (int q = 0; section && q < section->rowCount(); ++q) {
            const QStandardItem *question = section->child(q, M::QuestionCode);
            const int sn = cellInt(section, q, M::QuestionSn);
            bool added = false;
            for (int k = 0; question && k < question->rowCount(); ++k) {
                if (qualifies(question, k)) {
                    // Sub-questions are filed under the shown number of their question, so several
                    // of them add several values but only one number to the text.
                    add(question, k, sn);
                    added = true;
                }
            }
            // The question itself counts only when none of its sub-questions did, so it is not
            // entered a second time.
            if (!added && qualifies(section, q))
                add(section, q, sn);
        }
    }

    auto *out = new QStandardItemModel;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        const QList<int> shown = group.value().keys();
        QVariantList values;
        for (const QVariantList &numbers : group.value())
            values += numbers;
        // The keys are distinct and ascending, so a run means that each is one more than the last:
        // 21, 22, 23 becomes "21-23", while 21, 23 is listed one by one. A single number is not a
        // run.
        bool run = shown.size() > 1;
        for (int i = 1; run && i < shown.size(); ++i)
            run = shown.at(i) == shown.at(i - 1) + 1;
        QString text;
        if (run) {
            text = QStringLiteral("%1-%2").arg(shown.first()).arg(shown.last());
        } else {
            QStringList parts;
            for (int sn : shown)
                parts << QString::number(sn);
            text = parts.join(QStringLiteral("、"));
        }
        // Checked only if every number of the group is chosen; there is no partial state here, so
        // a group chosen in part shows as unchecked.
        bool all = !values.isEmpty();
        for (const QVariant &v : qAsConst(values))
            all = all && chosen.contains(v);
        QStandardItem *item = newItem(text, true);
        item->setData(all ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
        item->setData(values, Qt::UserRole);
        out->appendRow(item);
    }
    return out;
}

// `held` maps a question number to the page of the region that holds it. Matching entries turn
// grey and get a tooltip, but their flags are not touched, so they can still be checked; refusing
// them is left to the check on saving.
void ObjAttrEditor::markHeldNumbers(QStandardItemModel *questions, const QHash<int, int> &held)
{
    if (!questions || held.isEmpty())
        return;
    // A std::function and not a plain lambda, because it calls itself for the children.
    std::function<void(QStandardItem *)> mark = [&](QStandardItem *item) {
        int page = 0;
        for (const QVariant &v : item->data(Qt::UserRole).toList()) {
            if (held.contains(v.toInt())) {
                // The first held number decides the page shown, so an optional group spread over
                // pages 2 and 3 names only one of them.
                page = held.value(v.toInt());
                break;
            }
        }
        // Page 0 stands for not held; a number mapped to page 0 would stay unmarked.
        if (page > 0) {
            item->setData(QColor(146, 160, 175), Qt::ForegroundRole);
            item->setData(tr("已用于第%1页的其他区域").arg(page), Qt::ToolTipRole);
        }
        for (int r = 0; r < item->rowCount(); ++r)
            if (QStandardItem *child = item->child(r))
                mark(child);
    };
    for (int r = 0; r < questions->rowCount(); ++r)
        if (QStandardItem *item = questions->item(r))
            mark(item);
}

QString ObjAttrEditor::panelStyleSheet()
{
    // The first selector matches by class and so covers subclasses too. Most others go by object
    // name and depend on the names given in addLabel(), addQuestionPicker() and addFrameSection();
    // renaming a widget there silently drops its style.
    return QStringLiteral(
        "ObjAttrEditor{background:#FFFFFF;}"
        "QLabel#label101,QLabel#label102{font-family:\"微软雅黑\";font-size:14px;color:#2BD48D;}"
        "QLabel#label201,QLabel#label202,QLabel#label301,QLabel#label302,QLabel#label303,QLabel#label304,"
        "QLabel#label305,QLabel#label306,QLabel#label307,QLabel#label308,QLabel#label309,QLabel#label310"
        "{font-family:\"微软雅黑\";font-size:12px;color:#8091A3;}"
        "QLabel#label399{font-family:\"微软雅黑\";font-size:12px;color:#FF6C59;}"
        "QComboBox{font-family:\"微软雅黑\";font-size:12px;color:#495060;background:#FFFFFF;min-height:30px;"
        "max-height:30px;border:1px solid #E1ECF2;border-radius:2px;padding-left:6px;}"
        "QComboBox::drop-down{border:none;width:20px;}"
        "QComboBox::down-arrow{image:url(:/Korvane/Resources/imgs/xialasanjiao.png);}"
        "QComboBox#cbxTihao{padding-right:10px;}"
        "QComboBox#cbxTihao QLineEdit{border:none;background:transparent;color:#495060;}"
        "QSpinBox{font-family:\"微软雅黑\";font-size:12px;color:#495060;"
        "min-height:30px;max-height:30px;border:1px solid #E1ECF2;border-radius:2px;padding-left:4px;}"
        "QSpinBox:focus{border:1px solid #2BD48D;}"
        "QSpinBox::up-button,QSpinBox::down-button{subcontrol-origin:border;width:16px;border:none;background:transparent;}"
        "QSpinBox::up-button{subcontrol-position:top right;}"
        "QSpinBox::down-button{subcontrol-position:bottom right;}"
        "QSpinBox::up-arrow{image:url(:/Korvane/Resources/imgs/spinboxup.png);width:7px;height:4px;}"
        "QSpinBox::down-arrow{image:url(:/Korvane/Resources/imgs/spinboxdown.png);width:7px;height:4px;}"
        "QFrame#line101,QFrame#line102,QFrame#line201,QFrame#line202{border:none;background:#E3EEF3;"
        "min-height:1px;max-height:1px;}"
        "QPushButton#btnXuanzuo,QPushButton#btnFeixuanzuo{font-family:\"微软雅黑\";font-size:12px;background:#FFFFFF;"
        "color:#8091A3;border:1px solid #E1ECF2;min-height:28px;}"
        "QPushButton#btnXuanzuo:checked,QPushButton#btnFeixuanzuo:checked{background:#2BD48D;color:#FFFFFF;"
        "border:1px solid #2BD48D;}");
}
