/*
 * Checks how the flow layout places items in rows and which sizes it reports. Tiles with fixed
 * size hints make every coordinate computable, and most tests call setGeometry directly, so no
 * window or event loop takes part. The same row breaking must serve both placing and
 * heightForWidth, which is why positions and heights are checked side by side. Only the last test
 * shows a window and waits for Qt to run the layout itself.
 */
#include "QFlowLayout.h"

#include "WaitUntil.h"

#include <QApplication>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using tallmark::test::waitUntil;

namespace {

// The hint is fixed, so no style or font can change the expected positions.
class Tile : public QWidget
{
public:
    Tile(QSize hint, QWidget *parent)
        : QWidget(parent)
        , m_hint(hint)
    {
    }
    QSize sizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

// A holder whose flow layout has no margins and the given spacings, with one
// tile per width, all 20 high.
struct Flow
{
    Flow(const QList<int> &widths, int hSpacing = 10, int vSpacing = 10)
    {
        // Given the holder as parent, the layout is installed on it and owned by it; the tiles are
        // its children too.
        layout = new QFlowLayout(&holder, hSpacing, vSpacing);
        // Style margins would shift every position.
        layout->setContentsMargins(0, 0, 0, 0);
        for (int w : widths) {
            auto *tile = new Tile(QSize(w, 20), &holder);
            layout->addWidget(tile);
            tiles.append(tile);
        }
    }
    QList<QPoint> positions() const
    {
        QList<QPoint> out;
        for (const QWidget *t : tiles)
            out.append(t->pos());
        return out;
    }

    QWidget holder;
    QFlowLayout *layout;
    QList<QWidget *> tiles;
};

} // namespace

TEST(QFlowLayout, ItemsFlowIntoRowsAndOverhangEndsARow)
{
    Flow flow({60, 60, 60});
    flow.layout->setGeometry(QRect(0, 0, 100, 200));
    // After the first tile x is 70, still inside the row, so the second is placed there although
    // it reaches 130. Only then does the row end, and the third starts at y = 20 + 10 = 30.
    EXPECT_EQ(flow.positions(), (QList<QPoint>{{0, 0}, {70, 0}, {0, 30}}));
    EXPECT_EQ(flow.tiles[1]->size(), QSize(60, 20)) << "an item keeps its size hint, overhanging the edge";
    EXPECT_EQ(flow.layout->heightForWidth(100), 50);
}

TEST(QFlowLayout, PlacementTable)
{
    struct Row
    {
        QList<int> widths;
        int width;
        QList<QPoint> positions;
        int height;
    };
    // In width 100 the last pixel column is 99. Widths 40 and 39 end at 89, and adding the spacing
    // gives 99, so the row ends and the height is 20 + 10 = 30. With 38 the sum is 98, the row
    // stays open and the height is 20.
    const QList<Row> rows = {
        // the last item ends its row: one vertical spacing after it, the new row empty
        {{60, 60}, 100, {{0, 0}, {70, 0}}, 30},
        // a row ends when x + spacing reaches the last pixel column
        {{40, 39}, 100, {{0, 0}, {50, 0}}, 30},
        {{40, 38}, 100, {{0, 0}, {50, 0}}, 20},
        // an item wider than the whole row still goes on a row of its own
        {{150, 20}, 100, {{0, 0}, {0, 30}}, 50},
        {{20, 20, 20}, 300, {{0, 0}, {30, 0}, {60, 0}}, 20},
        {{}, 100, {}, 0},
    };
    for (const Row &r : rows) {
        Flow flow(r.widths);
        flow.layout->setGeometry(QRect(0, 0, r.width, 200));
        EXPECT_EQ(flow.positions(), r.positions) << r.widths.size() << " items in " << r.width;
        EXPECT_EQ(flow.layout->heightForWidth(r.width), r.height) << r.widths.size() << " items in " << r.width;
    }
}

TEST(QFlowLayout, MarginsAndOffsetRectangle)
{
    Flow flow({60, 60, 60});
    flow.layout->setContentsMargins(5, 7, 5, 3);
    flow.layout->setGeometry(QRect(10, 20, 110, 200));
    // The rectangle's corner plus the left and top margins gives (15, 27). The inner width is 110
    // - 10 = 100, so the rows break as they do without margins.
    EXPECT_EQ(flow.positions(), (QList<QPoint>{{15, 27}, {85, 27}, {15, 57}}));
    EXPECT_EQ(flow.layout->heightForWidth(110), 7 + 30 + 20 + 3);
}

TEST(QFlowLayout, HeightForWidthGrowsAsWidthShrinksAndMovesNothing)
{
    Flow flow({50, 50, 50, 50, 50});
    ASSERT_TRUE(flow.layout->hasHeightForWidth());
    flow.layout->setGeometry(QRect(0, 0, 400, 200));
    const QList<QPoint> placed = flow.positions();
    int previous = 0;
    for (int width : {400, 250, 180, 120, 60, 30}) {
        const int h = flow.layout->heightForWidth(width);
        EXPECT_GE(h, previous) << width;
        previous = h;
    }
    EXPECT_EQ(flow.layout->heightForWidth(400), 20);
    // Every tile is wider than the row and ends it, the last one included, so each adds 20 + 10.
    EXPECT_EQ(flow.layout->heightForWidth(30), 5 * 30);
    // heightForWidth must only calculate; had it placed the tiles, they would now lie as for width
    // 30.
    EXPECT_EQ(flow.positions(), placed);
}

TEST(QFlowLayout, SizeHintIsOneRowAndMinimumIsTheLargestItem)
{
    Flow flow({30, 40, 50});
    flow.tiles[1]->setMinimumSize(35, 25);
    // The width is 30 + 40 + 50 plus two spacings of 10.
    EXPECT_EQ(flow.layout->sizeHint(), QSize(140, 25)) << "the tallest item, raised to its minimum";
    // Tiles without a minimum of their own contribute nothing here, as only their size hint is
    // defined.
    EXPECT_EQ(flow.layout->minimumSize(), QSize(35, 25));
    flow.layout->setContentsMargins(4, 4, 4, 4);
    EXPECT_EQ(flow.layout->sizeHint(), QSize(148, 33));
    EXPECT_EQ(flow.layout->minimumSize(), QSize(43, 33));

    Flow one({30});
    EXPECT_EQ(one.layout->sizeHint(), QSize(30, 20));
    EXPECT_EQ(one.layout->expandingDirections(), Qt::Orientations());
}

TEST(QFlowLayout, NegativeSpacingAsksTheStyleOrTheParentLayout)
{
    QWidget holder;
    auto *layout = new QFlowLayout(&holder, -1, -1);
    EXPECT_EQ(layout->horizontalSpacing(), holder.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &holder));
    EXPECT_EQ(layout->verticalSpacing(), holder.style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, &holder));

    // With neither widget nor parent layout there is nobody to ask, so -1 is passed through, while
    // the given 6 is used as it stands.
    QFlowLayout orphan(nullptr, -1, 6);
    EXPECT_EQ(orphan.horizontalSpacing(), -1);
    EXPECT_EQ(orphan.verticalSpacing(), 6);

    QWidget outer;
    auto *column = new QVBoxLayout(&outer);
    column->setSpacing(13);
    auto *inner = new QFlowLayout(nullptr, -1, -1);
    // The column layout takes ownership and becomes the source of both spacings.
    column->addLayout(inner);
    EXPECT_EQ(inner->horizontalSpacing(), 13);
    EXPECT_EQ(inner->verticalSpacing(), 13);
}

TEST(QFlowLayout, ListAccessOutOfRangeGivesNull)
{
    Flow flow({10, 20});
    EXPECT_EQ(flow.layout->count(), 2);
    EXPECT_EQ(flow.layout->itemAt(-1), nullptr);
    EXPECT_EQ(flow.layout->itemAt(2), nullptr);
    EXPECT_EQ(flow.layout->takeAt(5), nullptr);
    QLayoutItem *taken = flow.layout->takeAt(0);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->widget(), flow.tiles[0]);
    // takeAt passes ownership of the item to the caller. Deleting the item leaves the tile itself
    // alive, since it belongs to the holder.
    delete taken;
    EXPECT_EQ(flow.layout->count(), 1);
    EXPECT_EQ(flow.layout->itemAt(0)->widget(), flow.tiles[1]);
}

TEST(QFlowLayout, SpacerWithoutWidgetIsPlacedToo)
{
    QWidget holder;
    auto *layout = new QFlowLayout(&holder, -1, -1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addItem(new QSpacerItem(30, 10));
    auto *button = new QPushButton(QStringLiteral("甲"), &holder);
    layout->addWidget(button);
    layout->setGeometry(QRect(0, 0, 400, 100));
    // The spacing between the two comes from the style, so only the spacer's 30 pixels can be
    // counted on.
    EXPECT_GE(button->x(), 30);
}

TEST(QFlowLayout, ShownWidgetFollowsItsWidth)
{
    Flow flow({60, 60, 60});
    flow.holder.resize(100, 200);
    flow.holder.show();
    // Showing and resizing lay out through events, so the position has to be waited for. At width
    // 300 all three tiles fit in one row, the third at 2 * 70 = 140.
    EXPECT_TRUE(waitUntil([&] { return flow.tiles[2]->pos() == QPoint(0, 30); }));
    flow.holder.resize(300, 200);
    EXPECT_TRUE(waitUntil([&] { return flow.tiles[2]->pos() == QPoint(140, 0); }));
}
