#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVariantList>

class QLineEdit;

// The drop-down view of the question-number picker: a tree that reports every
// change of the check states in its check column.
class MyTreeView : public QTreeView
{
    Q_OBJECT
public:
    explicit MyTreeView(QWidget *parent = nullptr);

    // Follows the model's dataChanged from now on (and leaves the old one's).
    void setModel(QAbstractItemModel *model) override;

    int checkColumn = 0;

signals:
    void checkedIndexsChanged();

public slots:
    void OnModelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);
};

// Toggles a checkable item on a left click on its check box or its text, or
// on Space, and keeps the item's children and its parent consistent.
class MyItemDelegate : public QStyledItemDelegate
{
public:
    explicit MyItemDelegate(QObject *parent = nullptr);

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // Sets the state on the index and its direct children, then derives the
    // direct parent's state from its children (when the parent is checkable).
    static bool applyCheckState(QAbstractItemModel *model, const QModelIndex &index, Qt::CheckState state);
};

// The question-number picker of the attribute panels: a combo box whose field
// shows the chosen numbers ("1、2、3") and whose drop-down is a tree of
// checkable numbers. The field follows every tick; closing the drop-down ends
// the choice (selectQuestionCompleted). It never keeps a current item.
class TihaoComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit TihaoComboBox(QWidget *parent = nullptr);
    ~TihaoComboBox() override;

    // Shows the model (not taken over), fully expanded, and reads the choice
    // from its check states.
    void setQuestionModel(QAbstractItemModel *model);
    // The numbers of the checked items, in tree order.
    QVariantList checkedValues() const { return m_values; }
    // Whether the checked numbers differ from those checked when the
    // drop-down last opened: a list opened and closed without a change
    // leaves them as they were.
    bool choiceChanged() const { return m_values != m_valuesAtOpen; }
    MyTreeView *treeView() const { return m_view; }
    QLineEdit *field() const { return m_field; }

    // Reads the chosen numbers and texts from the model's check states.
    void refreshSelection();
    // Opens every branch, deepest first.
    void expandBranches();

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void selectQuestionCompleted();

protected:
    // The picker keeps no current item, so the wheel has nothing to step
    // through: it goes on to what lies under the picker (the panel's
    // scrolling area).
    void wheelEvent(QWheelEvent *event) override;

private:
    void expandBelow(const QModelIndex &parent);

    QLineEdit *m_field = nullptr;
    MyTreeView *m_view = nullptr;
    MyItemDelegate *m_delegate = nullptr;
    QVariantList m_values;
    QVariantList m_valuesAtOpen;
};
