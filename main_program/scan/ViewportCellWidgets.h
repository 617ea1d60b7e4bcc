#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QVector>

#include <functional>

class QAbstractItemModel;
class QTableView;
class QWidget;

// Cell widgets of one column of a table view, kept only for the rows on
// screen and a few rows around them. A widget in every row of a long table
// (a batch of thousands of papers) makes each insert, scroll and re-layout
// of the view move and hide all of them; here a row gets its widget when it
// comes into view and loses it when it scrolls away, so the view carries
// about a screenful of widgets whatever the number of rows.
//
// The helper follows the view's model (the one set when it is made): rows
// inserted, removed or moved, a new layout and a reset; the view's scroll
// position and its viewport's size. When the view is destroyed first the
// helper lets go of it and does nothing more.
class ViewportCellWidgets : public QObject
{
public:
    // Makes the widget of a cell coming into view, without parent (the view
    // takes it over).
    using Make = std::function<QWidget *(const QModelIndex &cell)>;
    // Brings the widget of a cell in view up to date with the cell's row.
    using Update = std::function<void(QWidget *widget, const QModelIndex &cell)>;

    ViewportCellWidgets(QTableView *view, int column, Make make, Update update, QObject *parent = nullptr);

    // Gives every row in view (and the margin) its widget and takes the
    // widget from every other row.
    void refresh();
    // The rows first to last changed: their widgets, where they have one,
    // are brought up to date.
    void updateRows(int first, int last);

    // Rows kept with a widget above and below those in view.
    void setMargin(int rows) { m_margin = rows < 0 ? 0 : rows; }
    int margin() const { return m_margin; }
    // The widgets now in the view.
    int widgetCount() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Cell
    {
        QPersistentModelIndex index;
        QPointer<QWidget> widget;
    };

    bool ours(const Cell &cell) const;
    void placeWidgets();
    void forgetView();

    QTableView *m_view; // null once the view is gone
    QPointer<QWidget> m_viewport;
    QPointer<QAbstractItemModel> m_model;
    int m_column;
    Make m_make;
    Update m_update;
    int m_margin = 4;
    bool m_refreshing = false;
    bool m_again = false;
    QVector<Cell> m_cells;
};
