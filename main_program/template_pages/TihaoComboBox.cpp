/*
 * Turns a combo box into a picker of several items from a checkable tree. A click or key reaches
 * the delegate, which writes check states to the model; the model's dataChanged passes through the
 * view as checkedIndexsChanged, and the combo box then rereads the whole tree into its values and
 * its field. The model's check states are thus the only source of the choice, and changes made by
 * other code show up in the same way. Showing and hiding the popup container mark the start and
 * end of a choice.
 */
#include "TihaoComboBox.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStringList>
#include <QWheelEvent>

MyTreeView::MyTreeView(QWidget *parent) : QTreeView(parent) {}

void MyTreeView::setModel(QAbstractItemModel *model)
{
    // The old model has to be disconnected before the base call replaces model(); otherwise its
    // later changes would still refresh the picker.
    if (QAbstractItemModel *old = this->model())
        disconnect(old, &QAbstractItemModel::dataChanged, this, &MyTreeView::OnModelDataChanged);
    QTreeView::setModel(model);
    if (this->model())
        connect(this->model(), &QAbstractItemModel::dataChanged, this, &MyTreeView::OnModelDataChanged);
    // A new model brings its own check states without a dataChanged, so listeners are told to read
    // again.
    emit checkedIndexsChanged();
}

void MyTreeView::OnModelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                    const QVector<int> &roles)
{
    // The changed block must include the check column: with checkColumn 0, columns 0 to 2 pass and
    // columns 1 to 2 are ignored.
    if (checkColumn < topLeft.column() || checkColumn > bottomRight.column())
        return;
    // In Qt an empty role list means that every role may have changed, so it counts as a check
    // change too.
    if (!roles.isEmpty() && !roles.contains(Qt::CheckStateRole))
        return;
    emit checkedIndexsChanged();
}

MyItemDelegate::MyItemDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

// Returning false leaves the event to the view's normal handling; returning true consumes it. The
// state changes on the mouse release or the key press, so one click toggles once.
bool MyItemDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    const Qt::ItemFlags flags = index.flags();
    if (!(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled) || !(option.state & QStyle::State_Enabled))
        return false;
    const QVariant current = index.data(Qt::CheckStateRole);
    if (!current.isValid())
        return false;

    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        QStyleOptionViewItem item(option);
        // Fills in the item's text and check box, without which the style could not work out the
        // two rectangles tested below. The view's own style is asked because a style sheet can
        // move them.
        initStyleOption(&item, index);
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        const QRect check = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, widget);
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || (!check.contains(mouse->pos()) && !text.contains(mouse->pos())))
            return false;
        if (event->type() != QEvent::MouseButtonRelease)
            return true; // taken, so the view neither selects nor edits
        break;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
        break;
    }
    default:
        return false;
    }

    const auto state = static_cast<Qt::CheckState>(current.toInt());
    Qt::CheckState next;
    // A user-tristate item cycles 0, 1, 2, 0, that is unchecked, partial, checked, unchecked.
    // Other items switch between two states, and a partial one becomes checked.
    if (flags & Qt::ItemIsUserTristate)
        next = static_cast<Qt::CheckState>((state + 1) % 3);
    else
        next = state == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    return applyCheckState(model, index, next);
}

// Works one level down and one level up; deeper descendants and higher ancestors keep their
// states. Each setData may raise dataChanged, so the picker can refresh several times for one
// click.
bool MyItemDelegate::applyCheckState(QAbstractItemModel *model, const QModelIndex &index, Qt::CheckState state)
{
    model->setData(index, state, Qt::CheckStateRole);
    // Children hang below column 0 of a row, so the count is taken there even when the index lies
    // in another column.
    const QModelIndex first = index.sibling(index.row(), 0);
    for (int r = 0; r < model->rowCount(first); ++r)
        model->setData(model->index(r, 0, first), state, Qt::CheckStateRole);

    const QModelIndex parent = index.parent();
    if (!parent.isValid() || !(parent.flags() & Qt::ItemIsUserCheckable))
        return true;
    const QModelIndex parentFirst = parent.sibling(parent.row(), 0);
    int checked = 0, unchecked = 0;
    const int children = model->rowCount(parentFirst);
    for (int r = 0; r < children; ++r) {
        const int s = model->index(r, 0, parentFirst).data(Qt::CheckStateRole).toInt();
        if (s == Qt::Checked)
            ++checked;
        else if (s == Qt::Unchecked)
            ++unchecked;
    }
    // Partial children count on neither side, which makes the parent partial as well. With three
    // children, two checked and one unchecked, neither 2 nor 1 equals 3, so the parent is partial;
    // three checked make it checked.
    const Qt::CheckState parentState = checked == children ? Qt::Checked
                                       : unchecked == children ? Qt::Unchecked
                                                               : Qt::PartiallyChecked;
    model->setData(parent, parentState, Qt::CheckStateRole);
    return true;
}

TihaoComboBox::TihaoComboBox(QWidget *parent) : QComboBox(parent)
{
    m_field = new QLineEdit(this);
    m_field->setReadOnly(true);
    // An editable combo box shows its line edit instead of the current item, which lets the field
    // hold a joined list; being read-only, it takes no typing.
    setEditable(true);
    setLineEdit(m_field);
    // A read-only field completes nothing.
    m_field->setCompleter(nullptr);

    m_view = new MyTreeView(this);
    m_view->checkColumn = 0;
    m_view->setStyleSheet(QStringLiteral(
        "QTreeView{background:#FFFFFF;border:none;border-radius:4px;padding-top:4px;padding-bottom:4px;outline:0px;"
        "font-family:\"微软雅黑\";font-size:14px;color:#495060;}"
        "QTreeView::item{height:30px;padding-left:5px;padding-right:5px;}"
        "QTreeView::item:selected{background:#2AD48D;color:#FFFFFF;}"
        "QTreeView::indicator:checked{image:url(:/Korvane/Resources/imgs/xuanzhong.png);}"
        "QTreeView::indicator:unchecked{image:url(:/Korvane/Resources/imgs/weixuanzhong.png);}"
        "QTreeView::indicator:indeterminate{image:url(:/Korvane/Resources/imgs/bufenxuanzhong.png);}"
        "QTreeView::branch:has-children:!has-siblings:closed,QTreeView::branch:closed:has-children:has-siblings"
        "{border-image:none;image:url(:/Korvane/Resources/imgs/branch-right.png);}"
        "QTreeView::branch:open:has-children:!has-siblings,QTreeView::branch:open:has-children:has-siblings"
        "{border-image:none;image:url(:/Korvane/Resources/imgs/branch-down.png);}"));
    m_view->header()->hide();
    m_delegate = new MyItemDelegate(this);
    m_view->setItemDelegateForColumn(0, m_delegate);
    connect(m_view, &MyTreeView::checkedIndexsChanged, this, &TihaoComboBox::refreshSelection);
    // Gives the view the box's model, which already triggers refreshSelection, so m_field has to
    // exist by now. It also moves the view into the popup container, hence the parent is looked up
    // only afterwards.
    setView(m_view);
    if (QWidget *container = m_view->parentWidget()) {
        container->setMinimumHeight(200);
        container->installEventFilter(this);
    }

    // Undoes any selection of a current item, including the one QComboBox makes when it gets a new
    // model. Setting -1 emits the signal again, and the guard ends that second call. The selection
    // has overwritten the field with one item's text, so the joined list is put back.
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (index < 0)
            return;
        setCurrentIndex(-1);
        refreshSelection();
    });
}

TihaoComboBox::~TihaoComboBox()
{
    // The view goes with the combo box; it must not report into a half
    // destroyed picker.
    disconnect(m_view, &MyTreeView::checkedIndexsChanged, this, &TihaoComboBox::refreshSelection);
}

void TihaoComboBox::setQuestionModel(QAbstractItemModel *model)
{
    setModel(model);
    expandBranches();
    refreshSelection();
    // Takes the initial choice as the baseline, so choiceChanged is false until a check state
    // changes.
    m_valuesAtOpen = m_values;
}

void TihaoComboBox::refreshSelection()
{
    QVariantList values;
    QStringList texts;
    const QAbstractItemModel *m = model();
    auto take = [&](const QModelIndex &index) {
        // One item can add several values, as its user data is a list, but it adds only one text.
        values += index.data(Qt::UserRole).toList();
        texts << index.data(Qt::DisplayRole).toString();
    };
    // An item without a check state converts to 0 and so counts as unchecked.
    auto state = [](const QModelIndex &index) { return index.data(Qt::CheckStateRole).toInt(); };
    for (int r = 0; m && r < m->rowCount(); ++r) {
        const QModelIndex top = m->index(r, 0);
        // A top item counts only when it is checkable and checked; its children are read in either
        // case.
        if ((top.flags() & Qt::ItemIsUserCheckable) && state(top) == Qt::Checked)
            take(top);
        for (int c = 0; c < m->rowCount(top); ++c) {
            const QModelIndex child = m->index(c, 0, top);
            const int s = state(child);
            if (s == Qt::Unchecked)
                continue;
            // A child with children of its own isn't taken itself; only its checked ones are. If
            // "1" is checked, and "2" is partial with "2.1" checked and "2.2" not, the field shows
            // "1、2.1".
            const int grandchildren = m->rowCount(child);
            if (s == Qt::Checked && grandchildren == 0) {
                take(child);
                continue;
            }
            if (s != Qt::Checked && s != Qt::PartiallyChecked)
                continue;
            for (int g = 0; g < grandchildren; ++g) {
                const QModelIndex grandchild = m->index(g, 0, child);
                if (state(grandchild) == Qt::Checked)
                    take(grandchild);
            }
        }
    }
    m_values = values;
    const QString text = texts.join(QStringLiteral("、"));
    m_field->setText(text);
    // A list wider than the field shows its first numbers, not its last.
    m_field->setCursorPosition(0);
    m_field->setToolTip(text);
}

void TihaoComboBox::expandBranches()
{
    const QAbstractItemModel *m = model();
    for (int r = 0; m && r < m->rowCount(); ++r) {
        const QModelIndex top = m->index(r, 0);
        if (!m->hasChildren(top))
            continue;
        expandBelow(top);
        m_view->expand(top);
    }
}

// Recurses to any depth, while refreshSelection reads three levels.
void TihaoComboBox::expandBelow(const QModelIndex &parent)
{
    const QAbstractItemModel *m = model();
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex child = m->index(r, 0, parent);
        if (!m->hasChildren(child))
            continue;
        expandBelow(child);
        m_view->expand(child);
    }
}

bool TihaoComboBox::eventFilter(QObject *watched, QEvent *event)
{
    if (m_view && watched == m_view->parentWidget()) {
        // The values are remembered at opening and stay until the next opening, so a receiver of
        // selectQuestionCompleted can still ask choiceChanged. The signal comes at each hiding,
        // changed or not, and the event itself goes on to the base class.
        if (event->type() == QEvent::Show)
            m_valuesAtOpen = m_values;
        else if (event->type() == QEvent::Hide)
            emit selectQuestionCompleted();
    }
    return QComboBox::eventFilter(watched, event);
}

void TihaoComboBox::wheelEvent(QWheelEvent *event) { event->ignore(); }
