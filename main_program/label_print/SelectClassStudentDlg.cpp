/*
 * Lets the user pick students of one class from checkable buttons, arranged in one grid row per
 * group. setClassData walks the model from class to groups to students and ties each button to its
 * model row. Until the dialog is confirmed the choice lives in the buttons alone: updateSummary
 * counts them for the heading and the three-state box, and onSelectAll sets them together. onOk
 * writes the states back to column 0 of the model, while cancelling leaves the model as it was.
 * setClassData has to run before there is anything to choose.
 */
#include "SelectClassStudentDlg.h"

#include "BarcodeLabel.h"
#include "QFlowLayout.h"
#include "SmallWidgets.h"
#include "ToastTip.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Student chips: 80 px wide at least, growing with the name up to 200 px
// (border included), with room on each side of the text.
constexpr int kChipMinWidth = 80;
constexpr int kChipMaxWidth = 200;
constexpr int kChipPadding = 6;

// Puts a plain widget item (which asks its widget for the size hint every
// time) in place of the item that holds widget, so the layout follows a list
// that grows.
void useUncachedItem(QBoxLayout *layout, QWidget *widget)
{
    // A widget that is not in this layout gives -1, and the layout is left unchanged.
    const int index = layout->indexOf(widget);
    if (index < 0)
        return;
    // takeAt passes ownership of the item, so it is deleted here; that does not delete the widget.
    // The alignment has to be read before that.
    QLayoutItem *old = layout->takeAt(index);
    const Qt::Alignment alignment = old->alignment();
    delete old;
    auto *item = new QWidgetItem(widget);
    item->setAlignment(alignment);
    layout->insertItem(index, item);
}

} // namespace

// Empties a layout without deleting the layout itself. Nested layouts are handed to the callback
// before their item is deleted; with an empty callback the widgets inside them would stay behind
// on their parent.
void clearLayout(const std::function<void(QLayout *)> &nested, QLayout *layout)
{
    if (!layout)
        return;
    // Runs from the back because takeAt closes the gap, so the indexes still to come stay valid.
    for (int i = layout->count() - 1; i >= 0; --i) {
        QLayoutItem *item = layout->takeAt(i);
        if (!item)
            continue;
        if (QLayout *inner = item->layout()) {
            if (nested)
                nested(inner);
        }
        if (QWidget *widget = item->widget()) {
            // The widget vanishes at once, but its deletion waits for the event loop, so a widget
            // whose signal is still being handled is not destroyed under its own code.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

SelectClassStudentDlg::SelectClassStudentDlg(QWidget *parent) : MaskDialog(parent)
{
    QWidget *content = contentWidget();
    content->setObjectName(QStringLiteral("SelectClassStudentDlg"));
    content->resize(1001, 638);
    content->setMinimumSize(809, 638);
    // Style sheet widths exclude padding and border, so both are subtracted: %1 = 200 - 2 * 6 - 2
    // = 186 and %3 = 80 - 2 * 6 - 2 = 66, with %2 = 6 as the padding. arg fills the lowest marker
    // first, whatever its place in the text.
    content->setStyleSheet(QStringLiteral(
        "#SelectClassStudentDlg{background:#FFFFFF;}"
        "QScrollArea,#scrollAreaWidgetContents{border:none;background:#FFFFFF;}"
        "#scrollAreaWidgetContents QLabel{font-size:14px;font-family:\"微软雅黑\";color:#92A0AF;}"
        "#scrollAreaWidgetContents QPushButton{min-width:%3px;max-width:%1px;min-height:28px;max-height:28px;"
        "padding:0px %2px;border:1px solid #E3EEF3;border-radius:4px;background:#FFFFFF;color:#2B3440;"
        "font-size:12px;font-family:\"微软雅黑\";}"
        "#scrollAreaWidgetContents QPushButton:checked{border:none;background:#28D489;color:#FFFFFF;}"
        "#line{background:#E0E7EE;border:none;max-height:1px;min-height:1px;}"
        "#checkBox{font-size:14px;font-family:\"微软雅黑\";color:#2B3440;}"
        "#checkBox::indicator{width:16px;height:16px;}"
        "#checkBox::indicator:unchecked{image:url(:/Korvane/Resources/imgs/weixuanzhong.png);}"
        "#checkBox::indicator:checked{image:url(:/Korvane/Resources/imgs/xuanzhong.png);}"
        "#checkBox::indicator:indeterminate{image:url(:/Korvane/Resources/imgs/bufenxuanzhong.png);}"
        "#btnCancel,#btnOk{min-width:84px;min-height:32px;border-radius:4px;font-size:12px;"
        "font-family:\"微软雅黑\";}"
        "#btnCancel{border:1px solid #E3EEF3;color:#92A0AF;background:#FFFFFF;}"
        "#btnCancel:hover{background:#eeeeee;}"
        "#btnOk{border:none;color:#FFFFFF;background:#2BD48D;}"
        "#btnOk:hover{background:rgba(43,212,141,180);}")
                                .arg(kChipMaxWidth - 2 * kChipPadding - 2)
                                .arg(kChipPadding)
                                .arg(kChipMinWidth - 2 * kChipPadding - 2));

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 30, 0, 30);
    column->setSpacing(0);
    m_label = new QLabel(content);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setContentsMargins(20, 0, 0, 0);
    // updateSummary sets the heading as HTML with coloured spans.
    m_label->setTextFormat(Qt::RichText);
    column->addWidget(m_label);
    column->addSpacing(30);

    auto *widgetStudent = new QWidget(content);
    widgetStudent->setObjectName(QStringLiteral("widgetStudent"));
    auto *studentLayout = new QVBoxLayout(widgetStudent);
    studentLayout->setContentsMargins(20, 0, 20, 0);
    auto *scrollArea = new MyScrollArea(widgetStudent);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    // The contents follow the width of the scroll area, so the chips wrap to the visible width.
    scrollArea->setWidgetResizable(true);
    scrollArea->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollContents = new QWidget;
    m_scrollContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    m_grid = new QGridLayout(m_scrollContents);
    m_grid->setObjectName(QStringLiteral("gridLayoutStudents"));
    m_grid->setContentsMargins(0, 0, 0, 0);
    // The grid is already set on the contents at this point; a layout added after setWidget may
    // leave the contents invisible. The scroll area takes ownership of the parentless widget.
    scrollArea->setWidget(m_scrollContents);
    studentLayout->addWidget(scrollArea);
    column->addWidget(widgetStudent, 1);
    column->addSpacing(20);

    auto *line = new QFrame(content);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    column->addSpacing(10);

    auto *selectAll = new QGridLayout;
    selectAll->setContentsMargins(20, 0, 20, 0);
    // Uses the same 20 px side margins and 95 px first column as the student list, so the box
    // stands under the chips as long as the group names fit that width.
    selectAll->setColumnMinimumWidth(0, 95);
    m_checkBox = new QCheckBox(QStringLiteral("全选"), content);
    m_checkBox->setObjectName(QStringLiteral("checkBox"));
    m_checkBox->setTristate(true);
    m_checkBox->setCursor(Qt::PointingHandCursor);
    selectAll->addWidget(m_checkBox, 0, 1);
    selectAll->setColumnStretch(1, 1);
    column->addLayout(selectAll);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 20, 0, 0);
    buttonRow->setSpacing(20);
    buttonRow->addStretch(1);
    m_btnCancel = new QPushButton(QStringLiteral("取消"), content);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    m_btnOk = new QPushButton(QStringLiteral("确定"), content);
    m_btnOk->setObjectName(QStringLiteral("btnOk"));
    for (QPushButton *button : {m_btnCancel, m_btnOk}) {
        button->setCursor(Qt::PointingHandCursor);
        buttonRow->addWidget(button);
    }
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);

    // Both levels are replaced, since a remembered size in either would hold the list at its old
    // height. The widgets must already be in their layouts by now.
    useUncachedItem(column, widgetStudent);
    useUncachedItem(studentLayout, scrollArea);

    // Listens to clicked, which setCheckState does not emit, so updateSummary can set the box
    // without triggering onSelectAll.
    connect(m_checkBox, &QCheckBox::clicked, this, &SelectClassStudentDlg::onSelectAll);
    connect(m_btnOk, &QPushButton::clicked, this, &SelectClassStudentDlg::onOk);
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { done(0); });
    updateSummary();
}

// Can be called again for another class; the old rows are removed first. Student columns read here
// are 0 for the chosen state, 1 for the name and 3, 4 or 5 for the tip.
void SelectClassStudentDlg::setClassData(int idType, QAbstractItemModel *model, const QModelIndex &classIndex)
{
    m_model = model;
    m_classIndex = classIndex;
    // Dropped before the widgets are, so that no pointer to a button awaiting deletion is counted
    // or written back.
    m_buttons.clear();
    // The function refers to itself to reach layouts at any depth. It is captured by reference,
    // which holds because it is used only while this call runs.
    std::function<void(QLayout *)> clearNested;
    clearNested = [&clearNested](QLayout *inner) { clearLayout(clearNested, inner); };
    clearLayout(clearNested, m_grid);
    // Without a model or a valid class the list stays empty and the heading shows zero for both
    // counts.
    if (!model || !classIndex.isValid()) {
        updateSummary();
        return;
    }
    // Groups are looked up below column 0 of the class row, whichever column the caller's index
    // points to.
    const QModelIndex classKey = classIndex.siblingAtColumn(0);
    const int groups = model->rowCount(classKey);
    for (int g = 0; g < groups; ++g) {
        const QModelIndex group = model->index(g, 0, classKey);
        auto *groupLabel = new QLabel(group.data().toString(), m_scrollContents);
        m_grid->addWidget(groupLabel, g, 0, Qt::AlignRight | Qt::AlignTop);
        auto *flow = new QFlowLayout(nullptr, 20, 10);
        // The grid takes over the flow, so the next clearLayout finds it as a nested layout and
        // removes its chips.
        m_grid->addLayout(flow, g, 1);
        const int students = model->rowCount(group);
        // Becomes the flow's right margin, less one: a widest chip of 120 px keeps 119 px free. In
        // a group without students it stays 0, and qMax turns the resulting -1 into 0.
        int widest = 0;
        for (int s = 0; s < students; ++s) {
            const QModelIndex student = model->index(s, 0, group);
            const QString name = model->index(s, 1, group).data().toString();
            auto *button = new QPushButton(m_scrollContents);
            button->setCheckable(true);
            // A chip grows with its name; a name longer than the widest chip
            // ends in an ellipsis (its number kept) and is shown whole in the tip.
            button->ensurePolished();
            // The button was polished first so that its metrics are those of the 12 px style sheet
            // font; 186 px remain for the text.
            const QString shown = elideKeepingNumber(QFontMetricsF(button->fontMetrics()), name,
                                                     kChipMaxWidth - 2 * kChipPadding - 2);
            button->setText(shown);
            button->setCursor(Qt::PointingHandCursor);
            // The row, not the student's number: two students with the same
            // (or no) number are still told apart.
            UserData<QPersistentModelIndex>::attach(button, kStudentRowData, QPersistentModelIndex(student));
            // Just the value 1 counts as chosen; missing or other data leaves the chip unchecked.
            button->setChecked(student.data().toInt() == 1);
            // idType picks what the tip shows: 0 takes column 5 as it is, 1 column 3 and 2 column
            // 4, both with a caption. Other values give no tip unless the name was shortened.
            QString tip;
            if (idType == 0)
                tip = model->index(s, 5, group).data().toString();
            else if (idType == 1)
                tip = QStringLiteral("学号:") + model->index(s, 3, group).data().toString();
            else if (idType == 2)
                tip = QStringLiteral("考号:") + model->index(s, 4, group).data().toString();
            if (shown != name)
                tip = tip.isEmpty() ? name : name + QStringLiteral("  ") + tip;
            if (!tip.isEmpty())
                MyToopTip::installHoverTip(contentWidget(), button, tip);
            // setChecked does not emit clicked, so onSelectAll can switch a whole class and count
            // once at the end.
            connect(button, &QPushButton::clicked, this, &SelectClassStudentDlg::updateSummary);
            flow->addWidget(button);
            button->show();
            m_buttons.append(button);
            widest = qMax(widest, button->sizeHint().width());
        }
        // The flow starts a new row only after a chip that reaches its right
        // edge, so that chip would stand out of the list: the room a chip
        // needs is kept free at the right.
        flow->setContentsMargins(0, 0, qMax(0, widest - 1), 0);
    }
    // The groups stay together at the top; the room below is left empty.
    m_grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), groups, 0);
    // The grid keeps its row stretches when its items are taken out. After a class with 3 groups
    // row 3 still stretches, and for a class with 5 groups it has to go back to 0.
    for (int g = 0; g < groups; ++g)
        m_grid->setRowStretch(g, 0);
    m_grid->setRowStretch(groups, 1);
    m_grid->setColumnMinimumWidth(0, 95);
    m_grid->setColumnStretch(1, 1);
    m_grid->setVerticalSpacing(20);
    updateSummary();
}

// Counts afresh from the buttons, so it can be called after any change. With 12 of 30 chosen the
// box is partly checked and the heading shows 12 and 18.
void SelectClassStudentDlg::updateSummary()
{
    const int total = m_buttons.size();
    int selected = 0;
    for (const QPushButton *button : qAsConst(m_buttons))
        selected += button->isChecked() ? 1 : 0;
    // An empty list must be caught first; with 0 of 0 the last branch would show the box as
    // checked.
    if (total < 1 || selected < 1)
        m_checkBox->setCheckState(Qt::Unchecked);
    else if (selected < total)
        m_checkBox->setCheckState(Qt::PartiallyChecked);
    else
        m_checkBox->setCheckState(Qt::Checked);
    const QString grey = QStringLiteral("<span style=\"color:#92A0AF;\">%1</span>");
    const QString orange = QStringLiteral("<span style=\"color:#FB7E1E;\">%1</span>");
    m_label->setText(QStringLiteral("<span style=\"font-family:'微软雅黑';font-size:14px;\">"
                                    "<span style=\"color:#4a4a4a;\">学生信息</span>") +
                     grey.arg(QStringLiteral("（已选学生")) + orange.arg(selected) +
                     grey.arg(QStringLiteral("个；未选学生")) + orange.arg(total - selected) +
                     grey.arg(QStringLiteral("个）")) + QStringLiteral("</span>"));
}

// A click moves the three-state box on from unchecked to partly checked to checked and round
// again, and isChecked is true for both of the latter. A click on an unchecked or partly checked
// box therefore selects everybody, and one on a checked box clears the choice. updateSummary then
// replaces the passing partial state with the real one.
void SelectClassStudentDlg::onSelectAll()
{
    const bool checked = m_checkBox->isChecked();
    for (QPushButton *button : qAsConst(m_buttons))
        button->setChecked(checked);
    updateSummary();
}

void SelectClassStudentDlg::onOk()
{
    if (m_model) {
        for (const QPushButton *button : qAsConst(m_buttons)) {
            const QPersistentModelIndex row = UserData<QPersistentModelIndex>::of(button, kStudentRowData);
            // A persistent index turns invalid when its row leaves the model, so students removed
            // while the dialog was open are skipped.
            if (row.isValid())
                m_model->setData(QModelIndex(row).siblingAtColumn(0), button->isChecked() ? 1 : 0);
        }
    }
    // Comes after the writes, so a caller that sees result 1 finds the model up to date;
    // cancelling gives 0.
    done(1);
}
