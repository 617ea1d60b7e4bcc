#pragma once

#include <QAbstractItemView>
#include <QFont>
#include <QPersistentModelIndex>
#include <QVariantList>
#include <QVector>

// The question-number picker of the attribute dialogs: the rows of a list
// model as 30 x 30 squares, flowing in a grid, or one line per group when a
// group column is set. Clicks pick into the selection model:
//  - flowing: the first click on an unselected number opens a range, the next
//    click on an enabled number selects every row between the two (a double
//    click so picks one number); a click on a selected number, with no range
//    open, deselects its run of adjacent selected rows;
//  - grouped: a click on an enabled number selects its whole group alone, or
//    deselects the group when it is already selected.
// Items are drawn by the item delegate under the view's style sheet, whose
// rules follow the dynamic property "item_group_position" ("none", "ends" or
// "middle") that the view sets for each item it paints.
class TihaoSelectView : public QAbstractItemView
{
    Q_OBJECT
public:
    static constexpr int kItemSide = 30;
    static constexpr int kColumnPitch = 38; // 8 px between columns
    static constexpr int kLinePitch = 40;   // 10 px between lines
    // Room for a number's text inside a square's border and text margins.
    static constexpr int kTextRoom = kItemSide - 10;
    static constexpr qreal kSmallestTextPoint = 6.0;

    // The font a number is drawn in: the view's own, or, for a number such
    // as "25.1" that is wider than a square, a smaller one (down to a floor)
    // in which it fits, so that it is not cut to "2…".
    static QFont fittedFont(const QFont &font, const QString &text);

    enum class ItemPosition { None, Ends, Middle };

    explicit TihaoSelectView(QWidget *parent = nullptr);
    ~TihaoSelectView() override;

    // The column whose items are shown and picked (0 at first).
    void setModelColumn(int column);
    int modelColumn() const { return m_modelColumn; }
    // The column whose display data groups the rows; below 0 (the default)
    // for the flowing grid.
    void setGroupColumn(int column);
    int groupColumn() const { return m_groupColumn; }

    // Selects exactly the rows whose item has a user-role value in the list.
    void selectValues(const QVariantList &values);
    // The user-role values of the selected enabled items, in row order.
    QVariantList selectedValues() const;
    // A range has been opened by a first click and not closed yet.
    bool isSelecting() const { return m_rangeStart.isValid(); }
    QModelIndex rangeStart() const { return m_rangeStart; }
    QModelIndex hoveredEnd() const { return m_hoverEnd; }

    // The look the next paint gives the item: its place in a selected run,
    // or in the range being previewed.
    ItemPosition itemPosition(const QModelIndex &index) const;
    // Columns and lines of the last layout.
    int layoutColumns() const { return m_columns; }
    int layoutLines() const { return m_lines; }

    QSize sizeHint() const override;
    void setModel(QAbstractItemModel *model) override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void doItemsLayout() override;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;

private:
    struct Item
    {
        QPersistentModelIndex index;
        QRect rect; // content coordinates
    };

    void pick(const QModelIndex &index);
    void pickGroup(const QModelIndex &index);
    void closeRange();
    // The stored square of the index; null when it has none.
    QRect storedRect(const QModelIndex &index) const;
    QModelIndex cell(int row) const;
    bool isSelectedRow(int row) const;
    bool isEnabledRow(int row) const;
    void layoutIfPending() const;
    // Sets item_group_position and re-polishes the view so that its style
    // sheet draws the next item in that look; a look already in force is
    // kept. The re-polish schedules no paint of its own.
    void applyItemLook(ItemPosition position);

    QPersistentModelIndex m_rangeStart;
    QPersistentModelIndex m_hoverEnd;
    int m_groupColumn = -1;
    int m_modelColumn = 0;
    QVector<Item> m_items; // in row order
    QVector<QVector<int>> m_groups;
    QVariantList m_groupKeys; // group key -> position in m_groups
    int m_columns = 1;
    int m_lines = 1;
    // Drops the paint requests of a re-polish (see applyItemLook).
    QObject *m_restyleGuard = nullptr;
};
