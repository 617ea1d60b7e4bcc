// The page-number panel's scroll area: as tall as its wrapped content when
// there is room, thin overlay bars mirroring the hidden ones when there is not.
#include "AutoExpandScrollArea.h"
#include "QFlowLayout.h"

#include "WaitUntil.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

using tallmark::test::waitUntil;

namespace {

// The edit step's left panel in small: a fixed-size column with the scroll
// area over a flow of 25 x 22 page buttons, then the room the panel's other
// parts take.
class PagePanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        panel = std::make_unique<QWidget>();
        panel->setFixedSize(160, 260);
        auto *column = new QVBoxLayout(panel.get());
        column->setContentsMargins(15, 0, 15, 0);
        column->setSpacing(0);
        area = new AutoExpandScrollArea(panel.get());
        area->setFrameShape(QFrame::NoFrame);
        area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
        area->setWidgetResizable(true);
        area->setAlignment(Qt::AlignCenter);
        content = new QWidget;
        content->setMaximumWidth(130);
        flow = new QFlowLayout(content, 10, 12);
        flow->setContentsMargins(0, 0, 0, 0);
        area->setWidget(content);
        column->addWidget(area);
        column->addStretch(1);
        panel->show();
    }

    void addPages(int n)
    {
        for (int i = 0; i < n; ++i) {
            auto *b = new QPushButton(QString::number(flow->count() + 1), content);
            b->setFixedSize(25, 22);
            flow->addWidget(b);
        }
        settle();
    }

    void removePages(int n)
    {
        for (int i = 0; i < n && flow->count() > 0; ++i)
        {
            QLayoutItem *item = flow->takeAt(flow->count() - 1);
            delete item->widget();
            delete item;
        }
        settle();
    }

    // Posted layout requests and the geometry they cause.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    std::unique_ptr<QWidget> panel;
    AutoExpandScrollArea *area = nullptr;
    QWidget *content = nullptr;
    QFlowLayout *flow = nullptr;
};

TEST_F(PagePanel, ContentThatFitsGivesTheAreaItsHeightAndNoBar)
{
    addPages(6); // two rows: four, then two
    EXPECT_EQ(content->width(), 130);
    EXPECT_EQ(area->height(), flow->heightForWidth(130));
    EXPECT_EQ(area->height(), 22 + 12 + 22);
    EXPECT_EQ(area->sizeHint().height(), area->height());
    EXPECT_FALSE(area->overlayVerticalBar()->isVisible());
    EXPECT_FALSE(area->overlayHorizontalBar()->isVisible());
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(area->hasHeightForWidth());
    EXPECT_EQ(area->heightForWidth(130), flow->heightForWidth(130));
}

TEST_F(PagePanel, ANewRowRaisesTheSizeHintWithoutAResize)
{
    addPages(3); // one row, room for one more
    const int oneRow = area->sizeHint().height();
    EXPECT_EQ(oneRow, 22);
    EXPECT_EQ(area->height(), oneRow);
    const QSize before = area->size();
    for (int i = 4; i <= 5; ++i) {
        auto *b = new QPushButton(QString::number(i), content);
        b->setFixedSize(25, 22);
        flow->addWidget(b);
    }
    // Nothing resized the area: the content's layout request alone raises
    // the hint, and the panel's layout then gives the room.
    // (The new buttons take room once shown, which the layout does next.)
    const int twoRows = 22 + 12 + 22;
    EXPECT_TRUE(waitUntil([&] { return area->sizeHint().height() == twoRows; }, 2000)) << area->sizeHint().height();
    EXPECT_TRUE(waitUntil([&] { return area->height() == twoRows; }, 2000)) << area->height();
    EXPECT_NE(area->size(), before);
}

TEST_F(PagePanel, FortyPagesShowTheOverlayBarMirroredBothWaysUntilTheyFitAgain)
{
    addPages(40); // ten rows of four in a 260 px panel
    const int tall = flow->heightForWidth(130);
    ASSERT_GT(tall, 260);
    ASSERT_TRUE(waitUntil([&] { return area->overlayVerticalBar()->isVisible(); }, 2000));
    QScrollBar *own = area->overlayVerticalBar();
    QScrollBar *base = area->verticalScrollBar();
    EXPECT_FALSE(base->isVisible());
    EXPECT_FALSE(area->overlayHorizontalBar()->isVisible());
    EXPECT_EQ(area->height(), 260);
    EXPECT_EQ(own->geometry(), QRect(area->width() - 8, 0, 8, area->height()));
    EXPECT_EQ(area->overlayHorizontalBar()->geometry(), QRect(0, area->height() - 8, area->width(), 8));
    EXPECT_EQ(own->maximum(), base->maximum());
    EXPECT_EQ(own->maximum(), tall - 260);

    // Either bar moves the other, and the content with them.
    own->setValue(30);
    EXPECT_EQ(base->value(), 30);
    EXPECT_EQ(content->y(), -30);
    base->setValue(own->maximum());
    EXPECT_EQ(own->value(), base->maximum());
    QWheelEvent wheel(QPointF(20, 20), area->viewport()->mapToGlobal(QPoint(20, 20)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &wheel);
    EXPECT_LT(base->value(), base->maximum()) << "the wheel scrolls up";
    EXPECT_EQ(own->value(), base->value());

    removePages(22); // four and a half rows fit
    EXPECT_TRUE(waitUntil([&] { return !own->isVisible(); }, 2000));
    EXPECT_EQ(own->maximum(), 0);
    EXPECT_EQ(base->maximum(), 0);
    EXPECT_EQ(area->height(), flow->heightForWidth(130));
    EXPECT_EQ(area->height(), 4 * (22 + 12) + 22);
}

} // namespace
