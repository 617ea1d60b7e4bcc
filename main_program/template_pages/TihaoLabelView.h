#pragma once

#include <QAbstractItemView>
#include <QList>
#include <QVariantList>

class QFlowLayout;
class TihaoLabel;

// The picked question numbers as chips: every run of consecutive selected
// rows of its selection model (shared with the picker) becomes one chip in a
// wrapping flow, and a chip's delete button deselects its run. It draws no
// items itself.
class TihaoLabelView : public QAbstractItemView
{
    Q_OBJECT
public:
    explicit TihaoLabelView(QWidget *parent = nullptr);
    ~TihaoLabelView() override;

    // The column whose items form the runs (0 at first).
    void setModelColumn(int column);
    int modelColumn() const { return m_modelColumn; }
    // The chips' texts joined with "、" and followed by "题" ("1-5、7题");
    // empty without chips.
    QString text() const;
    // The same text for `values` picked from `list` without a view: each
    // run of consecutive rows whose user-role value (in `column`) is among
    // the values gives a chip, as the view would show them picked.
    static QString text(const QAbstractItemModel *list, int column, const QVariantList &values);
    // The chips in layout order.
    QList<TihaoLabel *> chips() const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSizeHint() const override;
    void setSelectionModel(QItemSelectionModel *selectionModel) override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void doItemsLayout() override;

protected:
    void scrollContentsBy(int dx, int dy) override;
    QSize viewportSizeHint() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;

private:
    void removeChipAt(int position);
    void cancelChip();

    int m_modelColumn = 0;
    QFlowLayout *m_flow = nullptr;
    QMetaObject::Connection m_selectionFollow;
    QMetaObject::Connection m_selectionGone;
};
