// Cell widgets kept for the rows on screen: after each change a view goes
// through (scrolls, rows inserted and removed above, in and below the view, a
// new order, a filter, a reset, a resize) every row on screen shows the
// widget of its own row, rows far off screen carry none, and the widgets
// taken away are deleted.

#include "ViewportCellWidgets.h"

#include "WaitUntil.h"

#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using tallmark::test::waitUntil;

namespace {

constexpr int kRowHeight = 20;
constexpr int kMargin = 3;

QList<QStandardItem *> numberedRow(int n)
{
    return {new QStandardItem(QStringLiteral("row%1").arg(n)), new QStandardItem};
}

// A table of 500 numbered rows behind a sort/filter proxy; column 1 carries
// a label naming its row.
struct Table
{
    QStandardItemModel source{0, 2};
    QSortFilterProxyModel proxy;
    QTableView view;
    std::unique_ptr<ViewportCellWidgets> cells;
    int made = 0;

    Table()
    {
        for (int i = 0; i < 500; ++i)
            source.appendRow(numberedRow(i));
        proxy.setSourceModel(&source);
        view.setModel(&proxy);
        view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view.verticalHeader()->setMinimumSectionSize(kRowHeight);
        view.verticalHeader()->setDefaultSectionSize(kRowHeight);
        view.verticalHeader()->hide();
        view.resize(300, 220);
        cells = std::make_unique<ViewportCellWidgets>(
            &view, 1,
            [this](const QModelIndex &cell) {
                ++made;
                return new QLabel(cell.siblingAtColumn(0).data().toString());
            },
            [](QWidget *w, const QModelIndex &cell) {
                static_cast<QLabel *>(w)->setText(cell.siblingAtColumn(0).data().toString());
            });
        cells->setMargin(kMargin);
        view.show();
    }
    QScrollBar *bar() { return view.verticalScrollBar(); }
    QLabel *label(int row) { return qobject_cast<QLabel *>(view.indexWidget(proxy.index(row, 1))); }
};

// Rows whose cell lies in the viewport have their own label where the cell
// is drawn; rows further than the margin from it have none; no widget is left
// behind in the viewport beyond those the helper keeps.
::testing::AssertionResult cellsFollowTheView(Table &t)
{
    // The view places cell widgets in its delayed layout; deleted ones go
    // with the deferred deletes.
    waitUntil([&] {
        for (int r = 0; r < t.proxy.rowCount(); ++r)
            if (QLabel *l = t.label(r))
                if (l->geometry() != t.view.visualRect(t.proxy.index(r, 1)))
                    return false;
        return t.view.viewport()->findChildren<QLabel *>().size() == t.cells->widgetCount();
    }, 2000);
    const QRect screen = t.view.viewport()->rect();
    const int rowHeight = t.proxy.rowCount() > 0 ? t.view.rowHeight(0) : 0;
    if (rowHeight != kRowHeight && rowHeight != 0)
        return ::testing::AssertionFailure() << "rows " << rowHeight << " high";
    const QRect kept = screen.adjusted(0, -kMargin * rowHeight, 0, kMargin * rowHeight);
    int onScreen = 0;
    for (int r = 0; r < t.proxy.rowCount(); ++r) {
        const QRect cell = t.view.visualRect(t.proxy.index(r, 1));
        QLabel *l = t.label(r);
        if (cell.intersects(screen)) {
            ++onScreen;
            const QString name = t.proxy.index(r, 0).data().toString();
            if (!l)
                return ::testing::AssertionFailure() << "row " << r << " on screen has no widget";
            if (l->text() != name)
                return ::testing::AssertionFailure() << "row " << r << " shows " << l->text().toStdString() << ", not "
                                                     << name.toStdString();
            if (!l->isVisible() || l->geometry() != cell)
                return ::testing::AssertionFailure() << "row " << r << ": widget not shown over its cell";
        } else if (l && !cell.intersects(kept)) {
            return ::testing::AssertionFailure() << "row " << r << " far off screen keeps a widget";
        }
    }
    if (t.proxy.rowCount() > 0 && onScreen == 0)
        return ::testing::AssertionFailure() << "no row on screen";
    const int live = t.view.viewport()->findChildren<QLabel *>().size();
    if (live != t.cells->widgetCount() || live > onScreen + 2 * kMargin + 2)
        return ::testing::AssertionFailure() << live << " widgets alive for " << onScreen << " rows on screen";
    return ::testing::AssertionSuccess();
}

void scrollTo(Table &t, double fraction)
{
    t.bar()->setValue(static_cast<int>(t.bar()->maximum() * fraction));
}

struct ViewChange
{
    const char *name;
    std::function<void(Table &)> act;
};

const ViewChange kChanges[] = {
    {"first show", [](Table &) {}},
    {"scrolled to the end", [](Table &t) { scrollTo(t, 1.0); }},
    {"scrolled to the middle and back to the top",
     [](Table &t) {
         scrollTo(t, 0.5);
         scrollTo(t, 0.0);
     }},
    {"rows on screen removed",
     [](Table &t) {
         scrollTo(t, 0.5);
         t.source.removeRows(t.view.rowAt(0), 4);
     }},
    {"rows inserted above the view",
     [](Table &t) {
         scrollTo(t, 0.5);
         for (int i = 0; i < 3; ++i)
             t.source.insertRow(0, numberedRow(1000 + i));
     }},
    {"rows inserted inside the view",
     [](Table &t) {
         scrollTo(t, 0.5);
         t.source.insertRow(t.view.rowAt(0) + 2, numberedRow(2000));
     }},
    {"rows appended at the end while it shows",
     [](Table &t) {
         scrollTo(t, 1.0);
         for (int i = 0; i < 5; ++i) {
             t.source.appendRow(numberedRow(3000 + i));
             t.bar()->setValue(t.bar()->maximum());
         }
     }},
    {"the last rows removed while the end shows",
     [](Table &t) {
         scrollTo(t, 1.0);
         t.source.removeRows(t.source.rowCount() - 20, 20);
     }},
    {"the order reversed", [](Table &t) { t.proxy.sort(0, Qt::DescendingOrder); }},
    {"filtered to rows ending in 7",
     [](Table &t) {
         scrollTo(t, 0.3);
         t.proxy.setFilterRegularExpression(QStringLiteral("7$"));
     }},
    {"the source replaced",
     [](Table &t) {
         scrollTo(t, 0.5);
         auto *other = new QStandardItemModel(0, 2, &t.view);
         for (int i = 0; i < 30; ++i)
             other->appendRow(numberedRow(5000 + i));
         t.proxy.setSourceModel(other);
     }},
    {"the view made taller", [](Table &t) { t.view.resize(300, 600); }},
    {"the view made shorter", [](Table &t) { t.view.resize(300, 90); }},
    {"every row removed", [](Table &t) { t.source.removeRows(0, t.source.rowCount()); }},
};

} // namespace

TEST(ViewportCellWidgets, RowsOnScreenCarryTheirOwnWidgetAfterEachChange)
{
    for (const ViewChange &change : kChanges) {
        SCOPED_TRACE(change.name);
        Table t;
        ASSERT_TRUE(cellsFollowTheView(t));
        change.act(t);
        EXPECT_TRUE(cellsFollowTheView(t));
    }
}

TEST(ViewportCellWidgets, ALongTableMakesWidgetsOnlyForWhatScrollsIntoView)
{
    Table t;
    const int firstScreen = t.made;
    EXPECT_GT(firstScreen, 0);
    EXPECT_LT(firstScreen, 30);
    // A thousand rows more below the view make nothing.
    for (int i = 0; i < 1000; ++i)
        t.source.appendRow(numberedRow(10000 + i));
    EXPECT_EQ(t.made, firstScreen);
    // Paging down once makes the widgets of about one screen.
    t.bar()->setValue(t.bar()->value() + t.bar()->pageStep());
    EXPECT_GT(t.made, firstScreen);
    EXPECT_LT(t.made, 2 * firstScreen + 2 * kMargin);
    EXPECT_TRUE(cellsFollowTheView(t));
}

TEST(ViewportCellWidgets, UpdateRowsRefreshesTheWidgetsOfTheGivenRowsOnly)
{
    Table t;
    QPointer<QLabel> second = t.label(1);
    QPointer<QLabel> third = t.label(2);
    ASSERT_TRUE(second && third);
    t.source.item(1, 0)->setText(QStringLiteral("renamed1"));
    t.source.item(2, 0)->setText(QStringLiteral("renamed2"));
    t.cells->updateRows(1, 1);
    EXPECT_EQ(second->text(), QStringLiteral("renamed1"));
    EXPECT_EQ(third->text(), QStringLiteral("row2")) << "row 2 was not named";
    EXPECT_EQ(t.label(1), second) << "the widget is kept, not made again";
    // Rows without a widget are passed over.
    t.cells->updateRows(400, 499);
    EXPECT_EQ(third->text(), QStringLiteral("row2"));
}

// A view destroyed before its helper (a page whose table goes first): the
// viewport's last events on the way out, later changes of the model and
// calls on the helper leave the view alone, and no widget is made any more.
TEST(ViewportCellWidgets, AViewDestroyedFirstIsLetGo)
{
    QStandardItemModel model(0, 2);
    for (int i = 0; i < 50; ++i)
        model.appendRow(numberedRow(i));
    auto view = std::make_unique<QTableView>();
    view->setModel(&model);
    view->resize(300, 220);
    int made = 0;
    ViewportCellWidgets cells(
        view.get(), 1,
        [&made](const QModelIndex &) {
            ++made;
            return new QLabel;
        },
        [](QWidget *, const QModelIndex &) {});
    view->show();
    ASSERT_GT(cells.widgetCount(), 0);
    QPointer<QWidget> viewport = view->viewport();
    // A shown view hides its viewport while it is being destroyed.
    view.reset();
    EXPECT_FALSE(viewport);
    EXPECT_EQ(cells.widgetCount(), 0);
    const int before = made;
    model.appendRow(numberedRow(50));
    model.removeRows(0, 10);
    cells.refresh();
    cells.updateRows(0, 40);
    EXPECT_EQ(made, before) << "no widget is made for a view that is gone";
}
