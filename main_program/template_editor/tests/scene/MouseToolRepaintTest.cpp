// The overlay covers the whole page; it repaints only what changed (the hover
// buttons, the rubber band's outline, the selected region), never its whole
// page-sized rectangle on a hover move.
#include "PageScene.h"

#include "WaitUntil.h"

#include <QPaintEvent>

#include <gtest/gtest.h>

using namespace scenetest;

namespace {

// What the viewport paints.
class PaintLog : public QObject
{
public:
    explicit PaintLog(QWidget *viewport)
    {
        viewport->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent *>(event)->region();
            ++paints;
        }
        return false;
    }

    void clear()
    {
        painted = QRegion();
        paints = 0;
    }

    qint64 area() const
    {
        qint64 a = 0;
        for (const QRect &r : painted)
            a += qint64(r.width()) * r.height();
        return a;
    }

    QRegion painted;
    int paints = 0;
};

// The region covers the whole rectangle.
bool covers(const QRegion &region, const QRect &rect)
{
    return (QRegion(rect) - region).isEmpty();
}

// Runs what is queued (the scene's dirty areas, the view's update request)
// twice over, so everything an action asked to repaint has been painted.
void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

struct RepaintScene : PageScene
{
    RepaintScene()
        : PageScene(QSize(1000, 800), QSize(800, 600))
        , log(view.viewport())
    {
        objective = addGrid(M::Keguanti, QRect(40, 40, 300, 120), 5, 4, 30, 14);
        subjective = addRegion(M::Zhuguanti, QRect(420, 40, 200, 150));
        barcode = addRegion(M::Tiaoma, QRect(40, 260, 250, 80));
        for (int i = 0; i < 8; ++i)
            addGrid(M::Quekao, QRect(420 + (i % 4) * 60, 260 + (i / 4) * 60, 40, 30), 1, 1, 30, 20);
        view.viewport()->update();
        EXPECT_TRUE(tallmark::test::waitUntil([&] { return log.paints > 0; }));
        settle();
    }

    void settle()
    {
        drain();
        log.clear();
    }

    // Waits for the paint an action asked for, then for anything after it.
    void awaitPaint()
    {
        EXPECT_TRUE(tallmark::test::waitUntil([&] { return log.paints > 0; }));
        drain();
    }

    qint64 viewportArea() const { return qint64(view.viewport()->width()) * view.viewport()->height(); }

    PaintLog log;
    SchemaObjectItem *objective = nullptr;
    SchemaObjectItem *subjective = nullptr;
    SchemaObjectItem *barcode = nullptr;
};

} // namespace

TEST(MouseToolRepaint, HoverMovesRepaintOnlyTheButtons)
{
    RepaintScene page;
    page.hover(page.objective->objectRect().center());
    page.awaitPaint();
    const QRect objectiveButtons = page.overlay->deleteTool()->deleteButton().united(
        page.overlay->deleteTool()->adjustButton());
    EXPECT_TRUE(covers(page.log.painted, objectiveButtons));
    EXPECT_LT(page.log.area(), page.viewportArea() / 20);
    page.settle();

    // Over another region: the old buttons go, the new ones come.
    page.hover(page.subjective->objectRect().center());
    page.awaitPaint();
    const QRect subjectiveButton = page.overlay->deleteTool()->deleteButton();
    EXPECT_TRUE(covers(page.log.painted, objectiveButtons));
    EXPECT_TRUE(covers(page.log.painted, subjectiveButton));
    EXPECT_LT(page.log.area(), page.viewportArea() / 20);
    page.settle();

    // Moves that change nothing paint nothing: inside a region, over the
    // left of a grid whose buttons sit at its right, and over empty page.
    page.hover(page.subjective->objectRect().center() + QPointF(30, 20));
    page.hover(page.objective->objectRect().topLeft() + QPointF(20, 60));
    page.settle();
    page.hover(page.objective->objectRect().topLeft() + QPointF(25, 65));
    page.hover(page.objective->objectRect().topLeft() + QPointF(40, 70));
    drain();
    EXPECT_EQ(page.log.paints, 0);
    page.hover({680, 450});
    page.settle();
    page.hover({690, 460});
    drain();
    EXPECT_EQ(page.log.paints, 0);
}

TEST(MouseToolRepaint, BandRepaintsItsOutlineOnly)
{
    RepaintScene page;
    page.press({100, 380});
    page.moveTo({600, 480});
    page.settle();
    page.moveTo({605, 485});
    page.awaitPaint();
    EXPECT_TRUE(covers(page.log.painted, QRect(page.viewPoint({599, 479}), page.viewPoint({606, 486}))));
    EXPECT_TRUE(covers(page.log.painted, QRect(page.viewPoint({100, 379}), page.viewPoint({605, 381}))));
    // The band is 505 x 105 units; its outline strips are a small part of it.
    EXPECT_LT(page.log.area(), page.viewportArea() / 12);
    EXPECT_FALSE(page.log.painted.contains(page.viewPoint({350, 430})));
    page.release({605, 485});
}

TEST(MouseToolRepaint, SelectionRepaintsTheRegionsItChanges)
{
    RepaintScene page;
    page.click(page.barcode->objectRect().center());
    page.awaitPaint();
    const QRect barcode = page.overlay->viewRect(page.barcode->boundingRect());
    EXPECT_TRUE(covers(page.log.painted, barcode.adjusted(2, 2, -2, -2)));
    EXPECT_TRUE((page.log.painted - barcode.adjusted(-4, -4, 4, 4)).isEmpty());
    page.settle();

    page.click(page.subjective->objectRect().center());
    page.awaitPaint();
    const QRect subjective = page.overlay->viewRect(page.subjective->boundingRect());
    EXPECT_TRUE((page.log.painted - barcode.adjusted(-4, -4, 4, 4) - subjective.adjusted(-4, -4, 4, 4)).isEmpty());
    EXPECT_TRUE(covers(page.log.painted, subjective.adjusted(2, 2, -2, -2)));
}
