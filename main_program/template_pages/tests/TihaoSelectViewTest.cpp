// The question-number picker driven by real mouse event sequences on its
// viewport, its layouts and scroll ranges, and how its squares are painted.
#include "DialogTestSupport.h"

#include "EventCounter.h"
#include "TihaoSelectView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace dialogtest;
using Pos = TihaoSelectView::ItemPosition;

namespace {

// Fixture with a single picker in a white host window. Tests act through row-based mouse helpers
// and then read three separate things: the selection model, the picked values and the drawn
// pixels. Row r shows number r + 1 throughout.
class Picker : public ::testing::Test
{
protected:
    // A picker of `count` numbers whose viewport is width x height.
    void showPicker(QStandardItemModel *numbers, int width = 370, int height = 200, int groupColumn = -1)
    {
        // A repeated call destroys the previous window together with its picker and model, so a
        // test can build one picker after another.
        host = std::make_unique<QWidget>();
        // The style rule below selects by this name, which keeps the white background off the
        // picker itself.
        host->setObjectName(QStringLiteral("host"));
        host->setStyleSheet(QStringLiteral("#host{background:#FFFFFF;}"));
        host->resize(width + 40, height + 40);
        view = new TihaoSelectView(host.get());
        // Without a frame or visible scroll bars the viewport is exactly width x height. The bars
        // still exist and keep their ranges, which the layout tests read.
        view->setFrameShape(QFrame::NoFrame);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setGeometry(20, 20, width, height);
        numbers->setParent(host.get());
        view->setModel(numbers);
        view->setModelColumn(0);
        // -1 means no grouping; any other value names the model column that holds the groups.
        view->setGroupColumn(groupColumn);
        host->show();
        QCoreApplication::processEvents();
    }

    QModelIndex row(int r) const { return view->model()->index(r, 0); }
    // The raw selection, which may include a disabled row inside a span; picked() leaves such rows
    // out.
    bool selected(int r) const { return view->selectionModel()->isSelected(row(r)); }
    QList<int> picked() const { return ints(view->selectedValues()); }

    // The window as drawn.
    QImage shot() const { return host->grab().toImage(); }
    // The colour inside a square, clear of its border and its number.
    QColor look(const QImage &shot, int r) const
    {
        // visualRect() is in viewport coordinates while the image shows the host, so the point is
        // mapped before the pixel is read.
        const QRect square = view->visualRect(row(r));
        return shot.pixelColor(view->viewport()->mapTo(host.get(), square.topLeft() + QPoint(5, 5)));
    }

    std::unique_ptr<QWidget> host;
    TihaoSelectView *view = nullptr;
};

// Both ends are included; the result is empty when from is greater than to.
QList<int> range(int from, int to)
{
    QList<int> out;
    for (int n = from; n <= to; ++n)
        out << n;
    return out;
}

TEST_F(Picker, FirstAndLastClickPickARangeInEitherOrder)
{
    showPicker(numberList(20));
    clickRow(view, 2); // number 3
    EXPECT_TRUE(view->isSelecting());
    EXPECT_TRUE(picked().isEmpty()) << "a range is picked only when it is closed";
    clickRow(view, 6);
    EXPECT_FALSE(view->isSelecting());
    EXPECT_EQ(picked(), range(3, 7));

    // Clears the first pick, because a click on a picked number would deselect its run instead of
    // opening a range.
    view->selectValues({});
    clickRow(view, 6);
    clickRow(view, 2);
    EXPECT_EQ(picked(), range(3, 7));
}

TEST_F(Picker, OpenRangePreviewFollowsThePointer)
{
    showPicker(numberList(20));
    clickRow(view, 6); // number 7
    hoverRow(view, 4); // resting on 5
    EXPECT_EQ(view->hoveredEnd(), row(4));
    // Rows 0 to 7. The range was opened at 7 and the pointer rests on 5, so the lower end is the
    // hovered one: 5 and 7 are ends, 6 is the middle.
    const QList<Pos> expected = {Pos::None, Pos::None, Pos::None, Pos::None, Pos::Ends, Pos::Middle, Pos::Ends,
                                 Pos::None};
    for (int r = 0; r < expected.size(); ++r)
        EXPECT_EQ(view->itemPosition(row(r)), expected.at(r)) << "number " << r + 1;

    // As drawn: 5 and 7 solid green, 6 light green, 4 and 8 plain.
    const QImage drawn = shot();
    EXPECT_EQ(look(drawn, 4), QColor(43, 212, 141));
    EXPECT_EQ(look(drawn, 6), QColor(43, 212, 141));
    const QColor middle = look(drawn, 5);
    // The light green is compared within 3 per channel, the solid colours exactly.
    EXPECT_NEAR(middle.red(), 222, 3);
    EXPECT_NEAR(middle.green(), 248, 3);
    EXPECT_NEAR(middle.blue(), 237, 3);
    EXPECT_EQ(look(drawn, 3), QColor(Qt::white));
    EXPECT_EQ(look(drawn, 7), QColor(Qt::white));

    // A disabled number does not become the hovered end.
    view->setModel(numberList(20, {6}, {}, host.get()));
    // The new model closed the range opened above, so this click opens another at 7.
    clickRow(view, 6);
    hoverRow(view, 4);
    ASSERT_EQ(view->hoveredEnd(), row(4));
    // Row 5 is the disabled 6, so the hovered end has to stay on 5.
    hoverRow(view, 5);
    EXPECT_EQ(view->hoveredEnd(), row(4));
}

TEST_F(Picker, DoubleClickAddsExactlyOneNumber)
{
    showPicker(numberList(20));
    view->selectValues({1, 2});
    // A double click begins with an ordinary press and release, which alone would open a range at
    // 9. The picker has to end with 9 picked, no range open and the earlier picks kept.
    doubleClickRow(view, 8); // number 9
    EXPECT_FALSE(view->isSelecting());
    EXPECT_EQ(picked(), (QList<int>{1, 2, 9}));
}

TEST_F(Picker, ClickInsideARunDeselectsTheWholeRun)
{
    showPicker(numberList(20));
    view->selectValues({3, 4, 5, 6, 7, 10});
    // 3 to 7 is one run and 10 another, so the click on 5 drops five numbers and leaves 10.
    clickRow(view, 4); // number 5
    EXPECT_FALSE(view->isSelecting()) << "a click on a picked number opens no range";
    EXPECT_EQ(picked(), QList<int>{10});
}

TEST_F(Picker, DisabledNumbersAreNeitherPickedNorCounted)
{
    showPicker(numberList(10, {4, 8}));
    clickRow(view, 3); // disabled 4
    EXPECT_FALSE(view->isSelecting());
    EXPECT_TRUE(picked().isEmpty());

    // A span across a disabled number: the selection model holds the span,
    // the picked values leave 4 out.
    clickRow(view, 1);
    clickRow(view, 5);
    EXPECT_TRUE(selected(3));
    EXPECT_EQ(picked(), (QList<int>{2, 3, 5, 6}));

    // A click on the disabled 8 while a range is open leaves the range open.
    clickRow(view, 9);
    clickRow(view, 7);
    EXPECT_TRUE(view->isSelecting());
    // The second click on 10 closes the range on its own start, which picks just that number.
    clickRow(view, 9);
    EXPECT_EQ(picked(), (QList<int>{2, 3, 5, 6, 10}));
}

TEST_F(Picker, SelectedValuesAreInRowOrderAndSelectValuesReplaces)
{
    showPicker(numberList(12));
    // Picked in the order 10, 2, 6 but reported as 2, 6, 10.
    doubleClickRow(view, 9);
    doubleClickRow(view, 1);
    doubleClickRow(view, 5);
    EXPECT_EQ(picked(), (QList<int>{2, 6, 10}));
    // The order of the argument does not matter either, and nothing of the earlier pick is kept.
    view->selectValues({12, 3});
    EXPECT_EQ(picked(), (QList<int>{3, 12}));
    view->selectValues({});
    EXPECT_TRUE(picked().isEmpty());
}

TEST_F(Picker, GroupedModePicksOneWholeGroup)
{
    // Groups by column 1: 1-3 in group 7, 4-5 in group 8 (5 disabled), 6 in group 9.
    showPicker(numberList(6, {5}, {7, 7, 7, 8, 8, 9}), 370, 200, 1);
    // Each group starts a line of its own, even though all six squares would fit into one.
    EXPECT_EQ(view->layoutLines(), 3);
    // Number 5 is second in the second line. Squares are 30 wide and high, with gaps of 8 across
    // and 10 down, so x is 30 + 8 and y is 30 + 10.
    EXPECT_EQ(view->visualRect(row(4)).topLeft(), QPoint(38, 40));

    clickRow(view, 1);
    EXPECT_FALSE(view->isSelecting()) << "grouped picking opens no range";
    EXPECT_EQ(picked(), (QList<int>{1, 2, 3}));
    clickRow(view, 3);
    EXPECT_EQ(picked(), QList<int>{4}) << "the other group is dropped; the disabled 5 is not counted";
    clickRow(view, 4);
    EXPECT_EQ(picked(), QList<int>{4}) << "a click on a disabled number does nothing";
    clickRow(view, 3);
    EXPECT_TRUE(picked().isEmpty()) << "a click on the picked group deselects it";
}

TEST_F(Picker, FlowingColumnsAndScrollRanges)
{
    struct Case
    {
        // The size is that of the viewport; group is the group column, or -1 for none.
        int width, height, count, group;
        int columns, lines, hMax, vMax;
    };
    // Ungrouped, the columns are the largest n with n x 38 - 8 no more than the width, but at
    // least one. The content height is lines x 40 - 10, and a scroll range is content minus
    // viewport, not below 0. For the first row: 10 x 38 - 8 = 372 is too wide, so there are 9
    // columns and 12 lines, and 12 x 40 - 10 - 200 = 270. For the grouped row: 15 x 38 - 8 - 370 =
    // 192.
    const Case cases[] = {
        {370, 200, 100, -1, 9, 12, 0, 270}, // 9 x 38 - 8 = 334
        {67, 100, 5, -1, 1, 5, 0, 90},      // narrower than 68: one column
        {68, 100, 5, -1, 2, 3, 0, 10},
        {20, 100, 3, -1, 1, 3, 10, 10},     // one square wider than the view
        {370, 20, 0, -1, 9, 1, 0, 10},      // empty: max(0, 30 - height)
        {370, 200, 15, 1, 15, 1, 192, 0},   // one group of 15 in a line
    };
    for (const Case &c : cases) {
        // Puts all numbers into one group; the list is handed over only in the grouped case.
        QVector<int> groups(c.count, 1);
        showPicker(numberList(c.count, {}, c.group >= 0 ? groups : QVector<int>()), c.width, c.height, c.group);
        // Lays out at once, so the columns and scroll ranges read below belong to this case.
        view->doItemsLayout();
        SCOPED_TRACE(QStringLiteral("%1 x %2, %3 numbers").arg(c.width).arg(c.height).arg(c.count).toStdString());
        EXPECT_EQ(view->layoutColumns(), c.columns);
        EXPECT_EQ(view->layoutLines(), c.lines);
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), c.hMax);
        EXPECT_EQ(view->verticalScrollBar()->maximum(), c.vMax);
        // Only an ungrouped list with more numbers than columns has a second line to look at.
        if (c.count > c.columns && c.group < 0) {
            EXPECT_EQ(view->visualRect(row(c.columns)), QRect(0, 40, 30, 30)) << "the next line starts at the left";
            EXPECT_EQ(view->visualRect(row(c.columns - 1)).left(), (c.columns - 1) * 38);
        }
    }
}

TEST_F(Picker, ScrollingMovesSquaresAndHits)
{
    showPicker(numberList(100), 370, 120);
    view->scrollTo(row(50), QAbstractItemView::PositionAtTop);
    EXPECT_EQ(view->verticalScrollBar()->value(), 200); // number 51 is on line 5
    EXPECT_EQ(view->visualRect(row(50)).top(), 0);
    EXPECT_EQ(view->indexAt(view->visualRect(row(50)).center()), row(50));

    // Row 49 is on the same line as row 50.
    view->scrollTo(row(49), QAbstractItemView::EnsureVisible);
    EXPECT_EQ(view->verticalScrollBar()->value(), 200) << "a square in view does not scroll";
    view->scrollTo(row(0), QAbstractItemView::EnsureVisible);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    view->scrollTo(row(99), QAbstractItemView::PositionAtCenter);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());

    // A click after scrolling picks the number under the pointer.
    view->verticalScrollBar()->setValue(80);
    doubleClickRow(view, 30);
    EXPECT_EQ(picked(), QList<int>{31});
}

TEST_F(Picker, ANewModelOrAResetClosesTheRange)
{
    showPicker(numberList(10));
    clickRow(view, 2);
    ASSERT_TRUE(view->isSelecting());
    auto *numbers = static_cast<QStandardItemModel *>(view->model());
    // clear() resets the model, so the row where the range began no longer exists.
    numbers->clear();
    EXPECT_FALSE(view->isSelecting());

    view->setModel(numberList(10, {}, {}, host.get()));
    clickRow(view, 2);
    ASSERT_TRUE(view->isSelecting());
    view->setModel(numberList(10, {}, {}, host.get()));
    EXPECT_FALSE(view->isSelecting()) << "a range of the previous model is not left open on the next";
    // Shows that no old start is left: with the range still open at 3, this click would close it
    // as 3 to 5 instead of opening one at 5.
    clickRow(view, 4);
    clickRow(view, 5);
    EXPECT_EQ(picked(), (QList<int>{5, 6}));
}

TEST_F(Picker, OneUpdateGivesABoundedNumberOfPaintsAndEachItemKeepsItsLook)
{
    showPicker(numberList(30, {12}));
    // A form style sheet like the dialogs': rules for the view itself change
    // its palette and background whenever it is re-polished.
    host->setStyleSheet(QStringLiteral("#host{background:#FFFFFF;}"
                                       "TihaoSelectView{border:none;background:transparent;color:#474D5E;}"));
    view->selectValues({2, 3, 4, 8});
    // Opens a range at 20 and rests on 22, so picked runs, a preview and a disabled number are all
    // on view at once.
    clickRow(view, 19);
    hoverRow(view, 21);
    // Lets the repaints caused by the style sheet, the pick and the hover finish before counting
    // starts.
    for (int pass = 0; pass < 10; ++pass)
        QCoreApplication::processEvents();

    tallmark::test::EventCounter paints(view->viewport());
    view->viewport()->update();
    // Many rounds, because a paint that asked for another would add to the count again and again
    // and soon pass the limit.
    for (int pass = 0; pass < 40; ++pass)
        QCoreApplication::processEvents();
    EXPECT_GE(paints.count(), 1);
    EXPECT_LE(paints.count(), 2) << "painting must not schedule further paints";

    // Taken after the count has been checked, since grabbing the window paints it too.
    const QImage drawn = shot();
    const QColor ends(43, 212, 141);
    EXPECT_EQ(look(drawn, 1), ends);  // 2: start of the run 2-4
    EXPECT_EQ(look(drawn, 3), ends);  // 4: its end
    EXPECT_NE(look(drawn, 2), ends);  // 3: its middle
    EXPECT_EQ(look(drawn, 7), ends);  // 8 alone
    EXPECT_EQ(look(drawn, 19), ends); // 20 and 22: the previewed range
    EXPECT_EQ(look(drawn, 21), ends);
    EXPECT_NE(look(drawn, 20), ends);
    EXPECT_EQ(look(drawn, 11), QColor(242, 246, 249)); // the disabled 12
    EXPECT_EQ(look(drawn, 0), QColor(Qt::white));
    EXPECT_EQ(look(drawn, 25), QColor(Qt::white));
}

} // namespace

// A number wider than its square is drawn smaller, never cut; one that fits
// keeps the view's font.
TEST(PickerText, ANumberWiderThanItsSquareIsDrawnInAFontItFitsIn)
{
    QFont base = QApplication::font();
    // A fixed size, so the result does not hang on the application's default font size.
    base.setPointSizeF(9.0);
    const struct
    {
        const char *text;
        bool keepsFont;
    } cases[] = {{"7", true}, {"25", true}, {"25.1", false}, {"125.12", false}};
    for (const auto &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        const QFont fitted = TihaoSelectView::fittedFont(base, text);
        SCOPED_TRACE(c.text);
        if (c.keepsFont) {
            EXPECT_EQ(fitted, base);
            continue;
        }
        // A number that does not fit must come back smaller, but not below the smallest size. At
        // that limit it may still be wider than the room, which the last check allows for.
        EXPECT_LT(fitted.pointSizeF(), base.pointSizeF());
        EXPECT_GE(fitted.pointSizeF(), TihaoSelectView::kSmallestTextPoint);
        EXPECT_TRUE(QFontMetrics(fitted).horizontalAdvance(text) <= TihaoSelectView::kTextRoom
                    || fitted.pointSizeF() == TihaoSelectView::kSmallestTextPoint);
    }
    // Guards the test itself: with a font narrow enough for "25.1", expecting a smaller one would
    // be wrong.
    EXPECT_GT(QFontMetrics(base).horizontalAdvance(QStringLiteral("25.1")), TihaoSelectView::kTextRoom)
        << "the case must be one the view's font does not fit";
}
