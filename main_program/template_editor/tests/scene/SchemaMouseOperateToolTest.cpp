// The mouse tools on an offscreen view, driven by real press / move / release
// events sent to the viewport.
#include "PageScene.h"

#include "WaitUntil.h"

#include <QCursor>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

using namespace scenetest;

namespace {

// Every notifier signal in the order emitted, as "name" or "name:reason".
struct SignalLog
{
    // The lambdas keep the address of this log and the connections have no context object, so Qt
    // does not cut them when the log is destroyed. The log must not be copied or moved, and
    // nothing may emit through the notifier after it is gone.
    explicit SignalLog(SchemaObjectChangeNotifier *n)
    {
        QObject::connect(n, &SchemaObjectChangeNotifier::objectCreate, [this](int, QRectF) { names << "create"; });
        // The reason is kept in the name because the tests tell by it how a selection came about:
        // 2 for a click on the region, 1 for its adjust button, 0 for a call to selectObject made
        // with that value.
        QObject::connect(n, &SchemaObjectChangeNotifier::objectSelected,
                         [this](QModelIndex, int r) { names << QStringLiteral("selected:%1").arg(r); });
        QObject::connect(n, &SchemaObjectChangeNotifier::objectSelectAgain,
                         [this](QModelIndex, int r) { names << QStringLiteral("again:%1").arg(r); });
        QObject::connect(n, &SchemaObjectChangeNotifier::objectSelectChanged,
                         [this](QModelIndex, QModelIndex, int r) { names << QStringLiteral("changed:%1").arg(r); });
        // The rectangles are dropped here. Tests that care about them use a QSignalSpy on the same
        // signal.
        QObject::connect(n, &SchemaObjectChangeNotifier::objectLocationChanged,
                         [this](QModelIndex, QRectF, QRectF) { names << "location"; });
        QObject::connect(n, &SchemaObjectChangeNotifier::objectUnSelected, [this](QModelIndex) { names << "unselected"; });
        QObject::connect(n, &SchemaObjectChangeNotifier::objectDeleted, [this](QModelIndex) { names << "deleted"; });
        QObject::connect(n, &SchemaObjectChangeNotifier::objectAdjustRequest, [this](QModelIndex) { names << "adjust"; });
    }
    QStringList names;
};

// Reads the item at the moment of the call, so it must not be used once the item has been freed. A
// test that needs the place afterwards has to store it first.
QPointF centreOf(const SchemaObjectItem *item)
{
    return item->objectRect().center();
}

} // namespace

// The limit applies to each side, after the band has been cut to the page, and must be exceeded:
// 10 x 50 creates nothing while 11 x 11 does. The band from (580, 50) to (650, 90) is 70 wide,
// keeps 20 inside the page and is created; the one from x = 595 keeps 5 and is dropped.
TEST(ObjectCreateTool, BandCreatesOnlyAboveTenUnitsAndIsCutAtThePage)
{
    struct Case
    {
        QPointF from, to;
        QRectF expected; // null: nothing created
    };
    // The page is 600 x 400.
    const Case cases[] = {
        {{100, 100}, {110, 150}, {}},                      // 10 x 50
        {{100, 100}, {150, 110}, {}},                      // 50 x 10
        {{100, 100}, {111, 111}, {100, 100, 11, 11}},
        {{130, 160}, {100, 100}, {100, 100, 30, 60}},      // dragged up and left
        {{580, 50}, {650, 90}, {580, 50, 20, 40}},         // past the right edge
        {{-50, -60}, {30, 40}, {0, 0, 30, 40}},            // started beside the page
        {{595, 300}, {690, 380}, {}},                      // 5 wide once cut
        {{100, 390}, {200, 460}, {}},                      // 10 high once cut
    };
    for (const Case &c : cases) {
        // Each case gets a page of its own, so no selection, band or scroll position carries over.
        PageScene page;
        QSignalSpy created(page.notifier(), &SchemaObjectChangeNotifier::objectCreate);
        page.drag(c.from, c.to);
        if (c.expected.isNull()) {
            EXPECT_EQ(created.count(), 0) << c.from.x() << "," << c.from.y();
            continue;
        }
        ASSERT_EQ(created.count(), 1) << c.from.x() << "," << c.from.y();
        EXPECT_EQ(created.at(0).at(0).toInt(), M::Keguanti);
        EXPECT_EQ(created.at(0).at(1).toRectF(), c.expected);
        // The release must end the band whether or not the pointer was still over the page.
        EXPECT_FALSE(page.overlay->createTool()->isActive());
    }
}

TEST(ObjectCreateTool, PressOnEmptyPageStartsBandAndKeepsTheSelection)
{
    PageScene page;
    SchemaObjectItem *region = page.addRegion(M::Zhuguanti, QRect(50, 50, 100, 80));
    SignalLog log(page.notifier());
    page.click(centreOf(region));
    ASSERT_EQ(log.names, QStringList{"selected:2"});

    page.press({300, 300});
    EXPECT_TRUE(page.overlay->createTool()->isActive());
    page.moveTo({320, 330});
    EXPECT_EQ(page.overlay->createTool()->bandRect(), QRectF(300, 300, 20, 30));
    // The release position decides, not the largest band shown on the way. At (320, 330) the band
    // measured 20 x 30 and would have been created; released at (305, 305) it is 5 x 5, so no
    // create signal follows.
    page.release({305, 305});
    EXPECT_EQ(log.names, QStringList{"selected:2"});
    EXPECT_TRUE(region->isObjectSelected());
    EXPECT_EQ(page.overlay->selectTool()->selectedIndex(), region->index());
}

TEST(ObjectSelectTool, ClicksSelectReselectAndMoveTheSelection)
{
    PageScene page;
    SchemaObjectItem *a = page.addRegion(M::Zhuguanti, QRect(50, 50, 100, 80));
    SchemaObjectItem *b = page.addGrid(M::Keguanti, QRect(300, 100, 120, 60), 3, 4, 20, 12);
    QSignalSpy changed(page.notifier(), &SchemaObjectChangeNotifier::objectSelectChanged);
    QSignalSpy again(page.notifier(), &SchemaObjectChangeNotifier::objectSelectAgain);
    SignalLog log(page.notifier());

    // The first click finds nothing selected and emits "selected", the second finds the same
    // region and emits "again". A click on another region emits a single "changed" carrying the
    // old and the new index, with no separate unselect.
    page.click(centreOf(a));
    page.click(centreOf(a));
    ASSERT_EQ(again.count(), 1);
    EXPECT_EQ(again.at(0).at(0).toModelIndex(), a->index());
    EXPECT_EQ(again.at(0).at(1).toInt(), 2);

    page.click(centreOf(b));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), a->index());
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), b->index());
    EXPECT_EQ(changed.at(0).at(2).toInt(), 2);
    EXPECT_FALSE(a->isObjectSelected());
    EXPECT_TRUE(b->isObjectSelected());
    EXPECT_EQ(page.overlay->selectTool()->selectionRect(), QRectF(300, 100, 120, 60));

    // The editor selects a region it has just made with reason 0.
    page.overlay->selectObject(a->index(), 0);
    EXPECT_EQ(log.names, (QStringList{"selected:2", "again:2", "changed:2", "changed:0"}));
    EXPECT_TRUE(a->isObjectSelected());
    EXPECT_FALSE(b->isObjectSelected());

    // A region's label margin belongs to its item: a click there selects it.
    page.click({310, 100 - 15});
    // The point lies 15 units above the region's rectangle. Region a was selected just before, so
    // this click also has to move the selection back.
    EXPECT_TRUE(b->isObjectSelected());
}

TEST(ObjectSelectTool, SelectionRectangleReadsTheRowRounded)
{
    PageScene page;
    SchemaObjectItem *a = page.addRegion(M::Zhuguanti, QRect(50, 50, 100, 80));
    const QModelIndex row = a->index();
    // The values are written to the row after the item was made. X 60.6 rounds up to 61 and width
    // 89.4 down to 89, each on its own; truncation would give 60 for x.
    page.model().setData(row.sibling(row.row(), M::ObjectX), 60.6, Qt::EditRole);
    page.model().setData(row.sibling(row.row(), M::ObjectWidth), 89.4, Qt::EditRole);
    page.click(centreOf(a));
    EXPECT_EQ(page.overlay->selectTool()->selectionRect(), QRectF(61, 50, 89, 80));
}

// A region pending its dialog blocks selecting and framing; the buttons and
// the handles of the selection still work.
TEST(MouseTools, PendingRegionBlocksSelectAndCreateButNotButtonsOrHandles)
{
    PageScene page;
    SchemaObjectItem *fresh = page.addGrid(M::Keguanti, QRect(50, 60, 120, 60), 3, 4, 20, 12);
    SchemaObjectItem *other = page.addGrid(M::Tiantu, QRect(300, 80, 200, 200), 10, 8, 16, 12);
    // The region is marked pending before it is selected, and the log starts only afterwards. The
    // selection with reason 0 is therefore not among the names checked below.
    page.editor.setPendingObject(fresh->index());
    page.overlay->selectObject(fresh->index(), 0);
    SignalLog log(page.notifier());

    page.click(centreOf(other));
    page.drag({250, 320}, {350, 390});
    EXPECT_TRUE(log.names.isEmpty()) << log.names.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(other->isObjectSelected());
    EXPECT_TRUE(fresh->isObjectSelected());

    // The right-hand handle of the selected region (view ring 6 px wide).
    page.drag({174, 90}, {200, 90});
    // A drag sends two moves and a release, and each of the three reports a new location.
    EXPECT_EQ(log.names, (QStringList{"location", "location", "location"}));
    // The edge jumps to the pointer and keeps no grab offset: the press was at 174, 4 beyond the
    // edge at 170, yet the release at 200 gives the full width 200 - 50 = 150.
    EXPECT_EQ(page.overlay->selectTool()->selectionRect(), QRectF(50, 60, 150, 60));

    log.names.clear();
    page.hover(centreOf(other));
    ASSERT_FALSE(page.overlay->deleteTool()->adjustButton().isEmpty());
    page.clickView(page.overlay->deleteTool()->adjustButton());
    // The selection moves before the request goes out, so a receiver of "adjust" finds that region
    // already selected. The pending region does not prevent it.
    EXPECT_EQ(log.names, (QStringList{"changed:1", "adjust"}));

    log.names.clear();
    // PageScene has disconnected the editor's own reactions, so the adjust request changed nothing
    // on the page and the same region can be hovered again for its other button.
    page.hover(centreOf(other));
    page.clickView(page.overlay->deleteTool()->deleteButton());
    // Region "other" became the selection through its adjust button, which is why deleting it
    // unselects first. Nothing here removes the row; the signals are all that is tested.
    EXPECT_EQ(log.names, (QStringList{"unselected", "deleted"}));
}

// Every handle resizes the selection; the pointer's scene position becomes the
// dragged corner or edge.
TEST(SingleObjectSelectAdjustTool, EveryHandleResizes)
{
    struct Case
    {
        // The handles are numbered row by row as in a 3 x 3 grid: 1 to 3 along the top, 4 and 6 at
        // the sides, 7 to 9 along the bottom. The middle, 5, is no handle.
        int handle;
        QPointF from, to;
        // The sides opposite the handle stay put. Handle 1 dragged to (170, 180) keeps the corner
        // (300, 280), which gives 130 x 100. An edge handle uses one coordinate only: handle 2
        // dragged to (240, 150) takes y = 150 and ignores x, so the height becomes 280 - 150 =
        // 130.
        QRectF expected;
    };
    // The selection is (200, 200, 100, 80); at 100 % its handles lie 1 to 6
    // view pixels outside it.
    const Case cases[] = {
        {1, {197, 197}, {170, 180}, {170, 180, 130, 100}},
        {2, {250, 197}, {240, 150}, {200, 150, 100, 130}},
        {3, {304, 197}, {330, 185}, {200, 185, 130, 95}},
        {4, {197, 240}, {150, 260}, {150, 200, 150, 80}},
        {6, {304, 240}, {340, 200}, {200, 200, 140, 80}},
        {7, {197, 284}, {180, 300}, {180, 200, 120, 100}},
        {8, {250, 284}, {260, 320}, {200, 200, 100, 120}},
        {9, {304, 284}, {320, 300}, {200, 200, 120, 100}},
        {9, {304, 284}, {700, 500}, {200, 200, 400, 200}}, // held inside the 600 x 400 page
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "handle " << c.handle);
        PageScene page;
        SchemaObjectItem *region = page.addGrid(M::Keguanti, QRect(200, 200, 100, 80), 2, 2, 10, 10);
        page.click(centreOf(region));
        QSignalSpy moved(page.notifier(), &SchemaObjectChangeNotifier::objectLocationChanged);
        // Handles are found in view pixels, so both the rectangle and the point are mapped first.
        // This also confirms that the drag below starts on the intended handle and not on empty
        // page, where it would open a band.
        EXPECT_EQ(SingleObjectSelectAdjustTool::handleAt(QRectF(page.overlay->viewRect(region->objectRect())),
                                                         QPointF(page.viewPoint(c.from))),
                  c.handle);
        page.drag(c.from, c.to);
        ASSERT_EQ(moved.count(), 3); // two moves and the release
        EXPECT_EQ(moved.last().at(0).toModelIndex(), region->index());
        // The old rectangle in the last signal is still the one from the press, although the
        // earlier moves had already resized the region. A receiver gets the change of the whole
        // drag, not the last step.
        EXPECT_EQ(moved.last().at(1).toRectF(), QRectF(200, 200, 100, 80));
        EXPECT_EQ(moved.last().at(2).toRectF(), c.expected);
        EXPECT_EQ(page.overlay->selectTool()->selectionRect(), c.expected);
        EXPECT_FALSE(page.overlay->adjustTool()->isActive());
    }
}

// An edge dragged over the opposite edge stays where it was at the last mouse
// event before it passed.
TEST(SingleObjectSelectAdjustTool, DraggedEdgeNeverTurnsTheRegionOver)
{
    struct Case
    {
        QPointF from;
        // Each x is one mouse event. In the first case the left edge goes to 150 and 190, then 250
        // lies past the right edge at 200 and is ignored, leaving 190 with width 10. In the
        // second, 201 is one unit over and gives the strip from 200 to 201; 280 no longer changes
        // it.
        std::vector<qreal> xs;
        QRectF expected;
    };
    const Case cases[] = {
        {{97, 130}, {150, 190, 250, 260}, {190, 100, 10, 60}},  // left edge to the right
        {{97, 130}, {150, 201, 280}, {200, 100, 1, 60}},        // one unit over still counts
        {{204, 130}, {150, 110, 50}, {100, 100, 10, 60}},       // right edge to the left
    };
    for (const Case &c : cases) {
        PageScene page;
        SchemaObjectItem *region = page.addRegion(M::Zhuguanti, QRect(100, 100, 100, 60));
        page.click(centreOf(region));
        page.press(c.from);
        for (qreal x : c.xs)
            page.moveTo({x, c.from.y()});
        // The release repeats the last position and must be refused like the move before it, or
        // the region would jump at the very end of the drag.
        page.release({c.xs.back(), c.from.y()});
        EXPECT_EQ(page.overlay->selectTool()->selectionRect(), c.expected) << c.from.x();
    }
}

// A dragged side is never left shorter than one unit, not even by a corner
// drag or a fraction of a unit at a larger zoom: the region keeps the side it
// had at the last mouse event, and its panel can still take its frame.
TEST(SingleObjectSelectAdjustTool, ADragNeverFlattensTheRegion)
{
    struct Case
    {
        const char *name;
        qreal zoom;
        QRect region;
        QPointF from; // on the handle
        // The two directions are judged separately. In the corner case the first move gives 150 x
        // 30; the second, to (260, 100), would make the height 0. The width still follows to 160
        // while the height stays 30. At zoom 2 a height of 0.5 is refused in the same way and 30
        // is kept.
        std::vector<QPointF> moves;
        QRectF expected;
    };
    const Case cases[] = {
        {"corner to the top edge", 1, {100, 100, 100, 60}, {203, 163}, {{250, 130}, {260, 100}}, {100, 100, 160, 30}},
        {"right edge onto the left", 1, {100, 100, 100, 60}, {203, 130}, {{150, 130}, {100, 130}}, {100, 100, 50, 60}},
        {"bottom edge half a unit below the top", 2, {10, 10, 100, 60}, {60, 72}, {{60, 40}, {60, 10.5}},
         {10, 10, 100, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageScene page;
        // Scene points are turned into view pixels through the current transform, so the zoom has
        // to be set before any event is sent. At zoom 2 the press at y = 72, two units below the
        // region, lies 4 pixels outside and so still within the handle ring.
        page.setZoom(c.zoom);
        SchemaObjectItem *region = page.addRegion(M::Zhuguanti, c.region);
        page.click(centreOf(region));
        ASSERT_TRUE(page.overlay->selectTool()->selectedIndex().isValid());
        page.press(c.from);
        // If the press missed the handle, the moves would not resize anything and the final
        // rectangle would say nothing about flattening, so the test stops here.
        ASSERT_TRUE(page.overlay->adjustTool()->isActive());
        for (const QPointF &p : c.moves)
            page.moveTo(p);
        page.release(c.moves.back());
        EXPECT_EQ(page.overlay->selectTool()->selectionRect(), c.expected);
    }
}

TEST(SingleObjectSelectAdjustTool, HandleRingAroundTheViewRectangle)
{
    // The right edge lies at 201 and the bottom at 181. The ring reaches 6 pixels out: x = 94 is
    // still a handle and 93 is not, while 208 is 7 beyond the right edge. A point on the edge
    // itself belongs to the region.
    const QRectF r(100, 100, 101, 81);
    struct Case
    {
        QPointF p;
        int handle;
    };
    const Case cases[] = {
        {{95, 95}, 1},   {{150, 95}, 2},   {{205, 95}, 3},  {{95, 140}, 4},   {{205, 140}, 6},
        {{95, 185}, 7},  {{150, 185}, 8},  {{205, 185}, 9}, {{150, 140}, -1}, // inside
        {{93, 140}, -1}, {{208, 140}, -1}, {{94, 140}, 4},  {{100, 140}, -1}, // on the edge: inside
    };
    for (const Case &c : cases)
        EXPECT_EQ(SingleObjectSelectAdjustTool::handleAt(r, c.p), c.handle) << c.p.x() << "," << c.p.y();
    // Number 5 moves no side, so the rectangle comes back as it was however far the pointer has
    // gone.
    EXPECT_EQ(SingleObjectSelectAdjustTool::adjustedRect({0, 0, 10, 10}, {0, 0, 10, 10}, 5, {-1, -1}, {50, 50}),
              QRectF(0, 0, 10, 10));
}

// "微调" is shown and works only on the exam-number grid, objective items and
// optional-question marks; "删除" on every region.
TEST(ObjectDeleteTool, AdjustButtonOnlyOnTypesFiveSevenAndNine)
{
    for (int type = 1; type <= 11; ++type) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        PageScene page;
        // The same grid is used for every type, including those that are no grids, so that only
        // the type can decide about the adjust button.
        SchemaObjectItem *region = page.addGrid(type, QRect(150, 200, 300, 80), 2, 3, 20, 12);
        SignalLog log(page.notifier());
        page.hover(centreOf(region));
        ObjectDeleteTool *tool = page.overlay->deleteTool();
        ASSERT_EQ(tool->hoveredItem(), region);
        const QRect frame = page.overlay->viewRect(region->objectRect()).adjusted(-4, -4, 4, 4);
        // The button is 31 x 19 and starts 22 pixels above the frame, which leaves three rows free
        // between them. QRect::right() is the last column inside the rectangle, so the button's
        // own last column is frame.right() - 1.
        EXPECT_EQ(tool->deleteButton(), QRect(frame.right() - 31, frame.top() - 22, 31, 19));
        const bool adjustable = type == 5 || type == 7 || type == 9;
        EXPECT_EQ(ObjectDeleteTool::hasAdjustButton(type), adjustable);
        EXPECT_EQ(tool->adjustButton().isEmpty(), !adjustable);

        // What the view shows: both buttons in the region's colour.
        const QImage shown = page.view.viewport()->grab().toImage();
        const QRect del = tool->deleteButton();
        // Taken from the static function because the tool's own adjustButton() is empty for the
        // other types. The test can then look at and click the very spot where the button would
        // be.
        const QRect adj = ObjectDeleteTool::adjustButtonRect(frame);
        EXPECT_EQ(shown.pixelColor(del.left() + 1, del.center().y()), QColor(255, 147, 0));
        EXPECT_EQ(shown.pixelColor(adj.left() + 1, adj.center().y()) == QColor(255, 147, 0), adjustable);

        page.clickView(adj);
        EXPECT_EQ(log.names.contains(QStringLiteral("adjust")), adjustable);
        if (adjustable) {
            // Nothing was selected before, hence "selected" and not "changed". Reason 1 marks a
            // selection made through the button.
            EXPECT_EQ(log.names, (QStringList{"selected:1", "adjust"}));
            EXPECT_TRUE(region->isObjectSelected());
        }
    }
}

TEST(ObjectDeleteTool, DeleteButtonUnselectsThenDeletes)
{
    PageScene page;
    SchemaObjectItem *region = page.addRegion(M::Tiaoma, QRect(100, 100, 200, 60));
    SchemaObjectItem *other = page.addRegion(M::Zhuguanti, QRect(100, 250, 200, 60));
    page.click(centreOf(region));
    // Qt calls receivers in the order they were connected. The spy and the log come before the
    // lambda that frees the region, so both have recorded the signal by the time the item and its
    // row are gone.
    QSignalSpy deleted(page.notifier(), &SchemaObjectChangeNotifier::objectDeleted);
    SignalLog log(page.notifier());
    // The editor removes the row on objectDeleted, as it does.
    QObject::connect(page.notifier(), &SchemaObjectChangeNotifier::objectDeleted, [&](QModelIndex index) {
        for (QGraphicsItem *item : page.scene.items()) {
            // The scene also holds the page image and the overlay, which the cast filters out.
            if (auto *r = dynamic_cast<SchemaObjectItem *>(item); r && r->index() == index) {
                page.removeRegion(r);
                // The loop has to end here: the list still contains the pointer to the item just
                // freed, and the row the index referred to is gone.
                break;
            }
        }
    });

    page.hover(centreOf(region));
    const QRect button = page.overlay->deleteTool()->deleteButton();
    // The buttons are drawn green over a selected region.
    EXPECT_EQ(page.view.viewport()->grab().toImage().pixelColor(button.left() + 1, button.center().y()),
              QColor(43, 212, 141));
    page.clickView(button);
    EXPECT_EQ(log.names, (QStringList{"unselected", "deleted"}));
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(page.model().rowCount(schematest::elements(page.model(), 0)->index()), 1);
    // The region was freed while the click on its button was still being handled. The tools must
    // already have let go of it, both as the hovered item and as the selection.
    EXPECT_EQ(page.overlay->deleteTool()->hoveredItem(), nullptr);
    EXPECT_FALSE(page.overlay->selectTool()->selectedIndex().isValid());

    // The page goes on as usual.
    page.click(centreOf(other));
    // "selected" and not "changed" shows that the deleted region no longer counts as the previous
    // selection.
    EXPECT_EQ(log.names.last(), QStringLiteral("selected:2"));
}

// The buttons keep their screen size at every zoom and are drawn exactly where
// a click reaches them: 22 pixels above the region's view frame grown by 4,
// flush with its right edge.
TEST(ObjectDeleteTool, ButtonsDrawnWhereTheyAreHitAtEveryZoom)
{
    for (qreal zoom : {0.5, 1.0, 2.0, 4.0}) {
        SCOPED_TRACE(::testing::Message() << "zoom " << zoom);
        PageScene page;
        SchemaObjectItem *region = page.addGrid(M::Xuanzuoti, QRect(120, 80, 60, 30), 1, 3, 14, 10);
        page.setZoom(zoom);
        // The region is centred after zooming so that its buttons stay inside the view at 4.0. The
        // hover comes last because the button rectangles are in view pixels and depend on both
        // zoom and scroll position.
        page.view.centerOn(region->objectRect().center());
        page.hover(centreOf(region));
        ObjectDeleteTool *tool = page.overlay->deleteTool();
        const QRect del = tool->deleteButton();
        const QRect adj = tool->adjustButton();
        ASSERT_EQ(del.size(), QSize(31, 19));
        ASSERT_EQ(adj.size(), QSize(31, 19));
        // The adjust button sits to the left of the delete button: 31 pixels of its own width and
        // a gap of 10.
        EXPECT_EQ(del.left() - adj.left(), 41);
        const QImage shown = page.view.viewport()->grab().toImage();
        const QColor orange(255, 147, 0);
        // The samples lie one pixel inside the borders and corners, and the last two lie just
        // outside. Together they hold the painted button to the rectangle used for clicks, so one
        // drawn at another scale or place fails.
        for (const QRect &b : {del, adj}) {
            EXPECT_EQ(shown.pixelColor(b.left() + 1, b.center().y()), orange);
            EXPECT_EQ(shown.pixelColor(b.right() - 1, b.center().y()), orange);
            EXPECT_EQ(shown.pixelColor(b.left() + 1, b.top() + 1), orange);
            EXPECT_EQ(shown.pixelColor(b.right() - 1, b.bottom() - 1), orange);
            EXPECT_NE(shown.pixelColor(b.right() + 2, b.center().y()), orange);
            EXPECT_NE(shown.pixelColor(b.center().x(), b.top() - 2), orange);
        }
        QSignalSpy adjust(page.notifier(), &SchemaObjectChangeNotifier::objectAdjustRequest);
        // QRect::bottomRight() is the last pixel still inside the rectangle, so the press tests
        // the outermost corner of the area that must react.
        page.sendAtView(QEvent::MouseButtonPress, adj.bottomRight(), Qt::LeftButton, Qt::LeftButton);
        page.sendAtView(QEvent::MouseButtonRelease, adj.bottomRight(), Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(adjust.count(), 1);
    }
}

// A region left while hovered keeps its buttons only while the pointer is in
// their band above it.
TEST(ObjectDeleteTool, HoverFollowsThePointer)
{
    PageScene page;
    SchemaObjectItem *a = page.addRegion(M::Zhuguanti, QRect(100, 100, 200, 100));
    SchemaObjectItem *b = page.addRegion(M::Zhuguanti, QRect(100, 260, 200, 100));
    ObjectDeleteTool *tool = page.overlay->deleteTool();
    page.hover(centreOf(a));
    EXPECT_EQ(tool->hoveredItem(), a);
    const QRect button = tool->deleteButton();
    // On its way to a button the pointer leaves the region itself. If the hover ended there, the
    // button would vanish before it could be clicked.
    page.sendAtView(QEvent::MouseMove, button.center(), Qt::NoButton, Qt::NoButton); // above the region
    EXPECT_EQ(tool->hoveredItem(), a);
    page.hover({450, 150});
    EXPECT_EQ(tool->hoveredItem(), nullptr);
    page.hover(centreOf(b));
    EXPECT_EQ(tool->hoveredItem(), b);
}

TEST(DragTool, PansWithTheLeftButtonOnly)
{
    PageScene page(QSize(2000, 2000), QSize(600, 400), SchemaMouseOperateTool::DragMask);
    SchemaObjectItem *region = page.addRegion(M::Zhuguanti, QRect(900, 900, 200, 100));
    page.view.centerOn(1000, 1000);
    SignalLog log(page.notifier());
    const QPoint middle(300, 200);
    // The scene point under a fixed view pixel measures panning without relying on scroll bar
    // values.
    auto centre = [&] { return page.view.mapToScene(middle); };
    const QPointF before = centre();

    page.sendAtView(QEvent::MouseMove, QPoint(310, 210), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(page.view.viewport()->cursor().shape(), Qt::ArrowCursor);

    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        // The pointer moves 50 pixels each way with the button held, as in the drag below. The
        // centre must stay exactly equal, so even a single step of panning would show.
        page.sendAtView(QEvent::MouseButtonPress, middle, button, button);
        page.sendAtView(QEvent::MouseMove, QPoint(250, 150), Qt::NoButton, button);
        page.sendAtView(QEvent::MouseButtonRelease, QPoint(250, 150), button, Qt::NoButton);
        EXPECT_EQ(centre(), before);
    }

    page.sendAtView(QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
    page.sendAtView(QEvent::MouseMove, QPoint(280, 190), Qt::NoButton, Qt::LeftButton);
    page.sendAtView(QEvent::MouseMove, QPoint(250, 150), Qt::NoButton, Qt::LeftButton);
    page.sendAtView(QEvent::MouseButtonRelease, QPoint(250, 150), Qt::LeftButton, Qt::NoButton);
    const QPointF after = centre();
    // The page follows the pointer: 50 pixels to the left and up bring scene points 50 further
    // right and down to the middle. One unit is allowed for rounding to whole pixels.
    EXPECT_NEAR(after.x() - before.x(), 50, 1);
    EXPECT_NEAR(after.y() - before.y(), 50, 1);
    // Panning is all a press does in this mode.
    EXPECT_TRUE(log.names.isEmpty());
    EXPECT_FALSE(region->isObjectSelected());
    EXPECT_FALSE(page.overlay->dragTool()->eventFilter()->isDragging());
}

TEST(AutoScroll, StepByPlaceOfThePointer)
{
    struct Case
    {
        int pos, extent, step;
    };
    // The two ends are not mirror images. At the start the step stays 3 from 19 down to -1 and is
    // 6 at -20; at the end it is 6 as soon as the pointer reaches 800. With an extent of 30 the
    // end zone begins past 30 - 20 = 10, so 10 lies in the start zone alone and 11 in both.
    const Case cases[] = {
        {-45, 800, -9}, {-20, 800, -6}, {-1, 800, -3}, {0, 800, -3},  {19, 800, -3},  {20, 800, 0},
        {400, 800, 0},  {780, 800, 0},  {781, 800, 3}, {799, 800, 3}, {800, 800, 6},  {819, 800, 6},
        {820, 800, 9},  {10, 30, -3},   {11, 30, 3},   // both zones hold: the end wins
    };
    for (const Case &c : cases)
        EXPECT_EQ(AutoScroll::step(c.pos, c.extent), c.step) << c.pos << " of " << c.extent;
}

// While a band is held, the pointer 45 px left of the view scrolls left by 9
// pixels per tick of 20 ms.
TEST(AutoScroll, PointerLeftOfTheViewScrollsNinePixelsPerTick)
{
    PageScene page(QSize(3000, 2000), QSize(600, 400));
    // Centred so that there is room to scroll in each direction. The baselines below are read
    // afterwards, so this jump is not taken for a scroll step.
    page.view.centerOn(1500, 1000);
    QScrollBar *h = page.view.horizontalScrollBar();
    QScrollBar *v = page.view.verticalScrollBar();
    const int vertical = v->value();
    std::vector<int> steps;
    int last = h->value();
    QObject::connect(h, &QScrollBar::valueChanged, [&](int value) {
        steps.push_back(value - last);
        last = value;
    });
    page.press({1400, 1000});
    ASSERT_TRUE(page.overlay->createTool()->autoScroll()->isActive());
    QCursor::setPos(page.view.mapToGlobal(QPoint(-45, 200)));
    // The expected step holds only if the platform really put the cursor there. At -45 the step is
    // -9, while the vertical position 200 is well inside a view 400 high and moves nothing.
    ASSERT_EQ(page.view.mapFromGlobal(QCursor::pos()), QPoint(-45, 200));
    // The ticks come from a running timer, so the test waits for at least three steps and checks
    // each one, without counting on an exact number.
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return steps.size() >= 3; }));
    for (int s : steps)
        EXPECT_EQ(s, -9);
    EXPECT_EQ(v->value(), vertical);
    page.release({1300, 1000});
    EXPECT_FALSE(page.overlay->createTool()->autoScroll()->isActive());
}

// The left and top edge zones are 20 pixels wide, the right and bottom 19.
TEST(AutoScroll, EdgeZonesOfTheView)
{
    PageScene page(QSize(3000, 2000), QSize(600, 400));
    page.view.centerOn(1500, 1000);
    AutoScroll *scroll = page.overlay->createTool()->autoScroll();
    ASSERT_NE(scroll, nullptr);
    // The timer must be idle, so that the tick() called by hand is the only thing that scrolls
    // between two readings.
    ASSERT_FALSE(scroll->isActive());
    struct Case
    {
        QPoint at;
        int dx, dy;
    };
    const int w = page.view.width(), h = page.view.height();
    const Case cases[] = {
        {{19, 200}, -3, 0},    {{20, 200}, 0, 0},    {{w - 19, 200}, 3, 0}, {{w - 20, 200}, 0, 0},
        {{300, 19}, 0, -3},    {{300, 20}, 0, 0},    {{300, h - 19}, 0, 3}, {{300, h - 20}, 0, 0},
        {{w + 5, h + 25}, 6, 9},
    };
    // Earlier ticks have already moved the view, so each case reads the scroll bars again and
    // compares differences. The last case shows the directions working apart: 5 beyond the right
    // edge gives 6, 25 below the bottom gives 9.
    for (const Case &c : cases) {
        QCursor::setPos(page.view.mapToGlobal(c.at));
        const int x = page.view.horizontalScrollBar()->value();
        const int y = page.view.verticalScrollBar()->value();
        scroll->tick();
        EXPECT_EQ(page.view.horizontalScrollBar()->value() - x, c.dx) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(page.view.verticalScrollBar()->value() - y, c.dy) << c.at.x() << "," << c.at.y();
    }
}

TEST(MouseCursors, SizeCursorsByHandleAndCursorsShownOnThePage)
{
    // Copies of a pixmap share their cache key and a newly drawn one has its own. Equal keys
    // therefore mean that opposite handles hand out one kept pixmap and do not draw another at
    // each call.
    const qint64 diagonalDown = sizeCursor(1).pixmap().cacheKey();
    EXPECT_EQ(sizeCursor(9).pixmap().cacheKey(), diagonalDown);
    EXPECT_EQ(sizeCursor(2).pixmap().cacheKey(), sizeCursor(8).pixmap().cacheKey());
    EXPECT_EQ(sizeCursor(3).pixmap().cacheKey(), sizeCursor(7).pixmap().cacheKey());
    EXPECT_EQ(sizeCursor(4).pixmap().cacheKey(), sizeCursor(6).pixmap().cacheKey());
    QSet<qint64> distinct;
    for (int h : {1, 2, 3, 4}) {
        const QCursor c = sizeCursor(h);
        EXPECT_FALSE(c.pixmap().isNull()) << h;
        // With the hot spot in the middle, the double arrow is centred on the point being dragged.
        EXPECT_EQ(c.hotSpot(), QPoint(c.pixmap().width() / 2, c.pixmap().height() / 2)) << h;
        distinct.insert(c.pixmap().cacheKey());
    }
    EXPECT_EQ(distinct.size(), 4);
    for (int h : {-1, 0, 5, 10})
        EXPECT_EQ(sizeCursor(h).shape(), Qt::ArrowCursor) << h;
    EXPECT_FALSE(framingCursor().pixmap().isNull());

    PageScene page;
    SchemaObjectItem *region = page.addRegion(M::Zhuguanti, QRect(200, 200, 100, 80));
    auto shown = [&] { return page.view.viewport()->cursor().pixmap().cacheKey(); };
    page.hover({450, 350});
    EXPECT_EQ(shown(), framingCursor().pixmap().cacheKey());
    page.hover(centreOf(region));
    EXPECT_EQ(page.view.viewport()->cursor().shape(), Qt::ArrowCursor);
    page.click(centreOf(region));
    // The size cursors appear only around a selected region, hence the click first. This point is
    // 3 units outside the top left corner, on handle 1; the next one is 4 below the bottom edge,
    // on handle 8.
    page.hover({197, 197});
    EXPECT_EQ(shown(), diagonalDown);
    page.hover({250, 284});
    EXPECT_EQ(shown(), sizeCursor(8).pixmap().cacheKey());
}

TEST(MouseTools, TopItemAtFindsTheTopmostRegionButNeverTheOverlay)
{
    PageScene page;
    SchemaObjectItem *below = page.addRegion(M::Zhuguanti, QRect(100, 100, 200, 200));
    // Added later and therefore stacked above. It also lies inside the other region, so nesting
    // and stacking order agree on it here.
    SchemaObjectItem *above = page.addRegion(M::LocatePoint, QRect(150, 150, 40, 40));
    EXPECT_EQ(topItemAt(page.overlay, {160, 160}), above);
    EXPECT_EQ(topItemAt(page.overlay, {250, 250}), below);
    EXPECT_EQ(topItemAt(page.overlay, {98.5, 200}), below); // inside its margin
    EXPECT_EQ(topItemAt(page.overlay, {500, 350}), nullptr);
    EXPECT_EQ(topItemAt(nullptr, {160, 160}), nullptr);
    page.click({160, 160});
    EXPECT_TRUE(above->isObjectSelected());
    EXPECT_FALSE(below->isObjectSelected());
}

// A seal area framed over an exam-number grid (and so above it) no longer
// hides the grid: a region lying inside another is reached first, in either
// order; regions that do not nest keep the order of the scene.
TEST(MouseTools, ARegionLyingInsideAnotherIsReachedFirst)
{
    struct Case
    {
        const char *what;
        QRect first, second; // added in this order: the second lies above
        QPointF at;
        int expected; // 1 the first, 2 the second, 0 none
    };
    const Case cases[] = {
        {"grid under a seal area over it", {100, 100, 120, 200}, {80, 80, 200, 260}, {150, 150}, 1},
        {"seal area around it, outside the grid", {100, 100, 120, 200}, {80, 80, 200, 260}, {250, 320}, 2},
        {"grid framed after the seal area", {80, 80, 200, 260}, {100, 100, 120, 200}, {150, 150}, 2},
        {"overlapping, not nested: the upper", {100, 100, 150, 150}, {200, 200, 150, 150}, {220, 220}, 2},
        {"overlapping, not nested: only the lower", {100, 100, 150, 150}, {200, 200, 150, 150}, {150, 150}, 1},
        {"the same rectangle twice: the upper", {100, 100, 150, 150}, {100, 100, 150, 150}, {150, 150}, 2},
        {"inner sharing an edge with the outer", {100, 100, 150, 150}, {100, 100, 150, 60}, {150, 120}, 2},
        {"no region there", {100, 100, 50, 50}, {300, 300, 50, 50}, {500, 350}, 0},
    };
    for (const Case &c : cases) {
        PageScene page;
        SchemaObjectItem *first = page.addRegion(M::Tiantu, c.first);
        SchemaObjectItem *second = page.addRegion(M::InfoMaskArea, c.second);
        // Translated to an item pointer only after both regions exist. Null stands for the case in
        // which no region may be found.
        SchemaObjectItem *expected = c.expected == 1 ? first : c.expected == 2 ? second : nullptr;
        EXPECT_EQ(topItemAt(page.overlay, c.at), expected) << c.what;
        if (!expected)
            continue;
        // A click selects it, and hovering shows its buttons.
        page.hover(c.at);
        EXPECT_EQ(page.overlay->deleteTool()->hoveredItem(), expected) << c.what;
        page.click(c.at);
        EXPECT_EQ(page.overlay->selectTool()->selectedItem(), expected) << c.what;
    }
    // Three deep, and a region beside the middle one that it does not nest with.
    PageScene page;
    // The results fit one rule: leave out each region that contains another one under the point,
    // then take the topmost of the rest. At (160, 180) the two seal areas contain the inner region
    // and drop out, and "beside" lies above it. At (200, 200) only the large area drops out, and
    // "middle" lies above "beside".
    SchemaObjectItem *inner = page.addRegion(M::Keguanti, QRect(150, 150, 40, 40));
    SchemaObjectItem *beside = page.addRegion(M::Zhuguanti, QRect(120, 170, 200, 100));
    page.addRegion(M::InfoMaskArea, QRect(50, 50, 400, 300));
    SchemaObjectItem *middle = page.addRegion(M::InfoMaskArea, QRect(100, 100, 150, 150));
    EXPECT_EQ(topItemAt(page.overlay, {160, 160}), inner);
    EXPECT_EQ(topItemAt(page.overlay, {160, 180}), beside); // above the inner one, not nested with it
    EXPECT_EQ(topItemAt(page.overlay, {200, 200}), middle); // above the one beside, not nested with it
    EXPECT_EQ(topItemAt(page.overlay, {300, 260}), beside);
}

TEST(MouseTools, ToolMaskActivatesAndDeactivatesTools)
{
    // With mask 0 no tool is active: the scrolling helper and the drag filter do not exist yet,
    // and clicks and drags pass without effect.
    PageScene page(QSize(600, 400), QSize(800, 600), 0);
    QWidget *viewport = page.view.viewport();
    EXPECT_EQ(page.overlay->createTool()->autoScroll(), nullptr);
    EXPECT_EQ(page.overlay->dragTool()->eventFilter(), nullptr);
    SchemaObjectItem *region = page.addRegion(M::Zhuguanti, QRect(100, 100, 100, 100));
    QSignalSpy created(page.notifier(), &SchemaObjectChangeNotifier::objectCreate);
    page.click(centreOf(region));
    page.drag({300, 300}, {400, 380});
    EXPECT_FALSE(region->isObjectSelected());
    EXPECT_EQ(created.count(), 0);

    page.overlay->setToolMask(SchemaMouseOperateTool::EditMask);
    EXPECT_NE(page.overlay->createTool()->autoScroll(), nullptr);
    EXPECT_EQ(page.overlay->dragTool()->eventFilter(), nullptr);
    page.overlay->setToolMask(SchemaMouseOperateTool::DragMask);
    // Switching to dragging takes the create tool's helper away, so autoScroll() has to be fetched
    // again after a change of mask and must not be kept.
    EXPECT_EQ(page.overlay->createTool()->autoScroll(), nullptr);
    ASSERT_NE(page.overlay->dragTool()->eventFilter(), nullptr);
    EXPECT_TRUE(viewport->hasMouseTracking());
    page.overlay->setToolMask(SchemaMouseOperateTool::EditMask);
    EXPECT_EQ(page.overlay->dragTool()->eventFilter(), nullptr);
    page.drag({300, 300}, {400, 380});
    // One signal after going from editing to dragging and back: the create tool is active again
    // and reacts only once to a drag.
    EXPECT_EQ(created.count(), 1);
}

// Without a notifier the tools still select, resize and hover, and say nothing.
TEST(MouseTools, WorkWithoutANotifier)
{
    PageScene page;
    // Taken away before any event, so each of the following actions has to manage without a
    // receiver.
    page.overlay->setNotifier(nullptr);
    SchemaObjectItem *region = page.addRegion(M::Zhuguanti, QRect(100, 100, 100, 100));
    page.click(centreOf(region));
    EXPECT_TRUE(region->isObjectSelected());
    page.drag({204, 150}, {250, 150});
    EXPECT_EQ(page.overlay->selectTool()->selectionRect(), QRectF(100, 100, 150, 100));
    page.hover(centreOf(region));
    // The delete button still clears the selection. The region itself stays, because removing it
    // is left to whoever receives the signal.
    page.clickView(page.overlay->deleteTool()->deleteButton());
    EXPECT_FALSE(region->isObjectSelected());
    // A band of this size would normally emit objectCreate. There is no result to check; the drag
    // only has to run through.
    page.drag({300, 300}, {400, 380});
}

// A new region is selected for its dialog; the dialog is cancelled, so the
// editor frees the item and removes the row. The tools must not touch the
// freed item again: hovering, painting and the next click go on as if it had
// never been selected (built with TALLMARK_ASAN, any such touch aborts).
TEST(MouseTools, RegionRemovedWhileSelectedAndHoveredIsForgotten)
{
    PageScene page;
    SchemaObjectItem *kept = page.addRegion(M::Zhuguanti, QRect(300, 100, 200, 100));
    SchemaObjectItem *fresh = page.addGrid(M::Keguanti, QRect(50, 200, 150, 80), 4, 4, 20, 12);
    // The state of an open dialog: the region is pending, selected with reason 0 and hovered, so
    // both the select and the delete tool refer to the item when it is freed.
    page.editor.setPendingObject(fresh->index());
    page.overlay->selectObject(fresh->index(), 0);
    page.hover(centreOf(fresh));
    ASSERT_EQ(page.overlay->deleteTool()->hoveredItem(), fresh);
    // Stored now, because centreOf() would read the freed item later.
    const QPointF where = centreOf(fresh);

    page.removeRegion(fresh);
    page.editor.setPendingObject(QModelIndex());
    SignalLog log(page.notifier());

    EXPECT_EQ(page.overlay->selectTool()->selectedItem(), nullptr);
    EXPECT_EQ(page.overlay->deleteTool()->hoveredItem(), nullptr);
    // Grabbing the viewport forces a paint, which would draw the selection frame and the buttons
    // of the removed region if a tool still held it.
    page.view.viewport()->grab();
    page.hover(where);
    page.hover({120, 240});
    page.view.viewport()->grab();
    // Pressing where the region used to be now meets empty page and opens a band. Released on the
    // same spot it has no size, so nothing is created and the log stays empty.
    page.press(where);
    page.release(where);
    page.click(centreOf(kept));
    // Only the click on the kept region is reported, and as a first selection: neither a "changed"
    // from the removed region nor a late "unselected" for it.
    EXPECT_EQ(log.names, QStringList{"selected:2"});
    EXPECT_TRUE(kept->isObjectSelected());
    page.hover(centreOf(kept));
    EXPECT_EQ(page.overlay->deleteTool()->hoveredItem(), kept);
    page.view.viewport()->grab();
}
