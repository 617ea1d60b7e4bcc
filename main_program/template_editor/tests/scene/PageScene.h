#pragma once

// A template page on a real view, shown offscreen: a white page image at the
// scene origin, one item per region row (made by the item factory, as the
// editor makes them), and the mouse-tool overlay on top holding the mouse
// grab. Mouse events are real press / move / release events, mapped from
// scene coordinates and sent to the viewport with their screen positions.

#include "SchemaMouseOperateTool.h"
#include "SchemaObjectItem.h"
#include "SchemaTestModel.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace scenetest {

using M = SchemaModel;

class PageScene
{
public:
    // The scene reaches 100 units beyond the page on every side; the view is
    // aligned to its top left and scrolled to its start, so at 100 % scene
    // point (x, y) lies at view pixel (x + 100, y + 100).
    explicit PageScene(QSize page = QSize(600, 400), QSize viewSize = QSize(800, 600),
                       int mask = SchemaMouseOperateTool::EditMask)
        : pageRect(QPointF(0, 0), QSizeF(page))
    {
        // The scene is driven here without the editor's own reactions: the
        // editor only holds the model, the notifier and the pending region.
        QObject::disconnect(editor.changeNotifier().data(), nullptr, &editor, nullptr);
        QObject::disconnect(editor.schemaModel().data(), nullptr, &editor, nullptr);
        schematest::addPage(model(), QStringLiteral("page-1"), page.width(), page.height());
        QPixmap white(page);
        white.fill(Qt::white);
        pageItem = scene.addPixmap(white);
        scene.setSceneRect(pageRect.adjusted(-100, -100, 100, 100));

        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view.setScene(&scene);
        view.resize(viewSize);

        overlay = SchemaMouseOperateTool::addToScene(&scene, &view, pageItem->boundingRect(), notifier(), &editor,
                                                     M::Keguanti, mask);
        view.viewport()->setMouseTracking(true);

        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        scrollToStart();
    }

    SchemaModel &model() { return *editor.schemaModel(); }
    SchemaObjectChangeNotifier *notifier() { return editor.changeNotifier().data(); }

    void scrollToStart()
    {
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->minimum());
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->minimum());
    }

    void setZoom(qreal zoom) { view.setTransform(QTransform::fromScale(zoom, zoom)); }

    // A region row on the page and its item in the scene; returns the item.
    SchemaObjectItem *addRegion(int type, const QRect &r, schematest::Cells extra = {})
    {
        QStandardItem *cell0 = schematest::addRegion(model(), 0, {
            {M::ObjectId, nextId++}, {M::ObjectType, type},
            {M::ObjectX, r.x()}, {M::ObjectY, r.y()}, {M::ObjectWidth, r.width()}, {M::ObjectHeight, r.height()}});
        for (const auto &[column, value] : extra)
            cell0->parent()->child(cell0->row(), column)->setData(value, Qt::EditRole);
        SchemaObjectItem *item = createSchemaObjectItem(cell0->index());
        scene.addItem(item);
        return item;
    }

    // A grid region (types 4, 5, 7, 9).
    SchemaObjectItem *addGrid(int type, const QRect &r, int rows, int cols, int ow, int oh)
    {
        return addRegion(type, r, {{M::ObjectRows, rows}, {M::ObjectCols, cols},
                                   {M::ObjectOptionWidth, ow}, {M::ObjectOptionHeight, oh}});
    }

    // What the editor does when a region's dialog is cancelled: the item leaves
    // the scene and is freed, then the row is removed.
    void removeRegion(SchemaObjectItem *item)
    {
        const QPersistentModelIndex index = item->index();
        scene.removeItem(item);
        delete item;
        model().removeRow(index.row(), index.parent());
    }

    QPoint viewPoint(const QPointF &scenePoint) const { return view.mapFromScene(scenePoint); }

    void sendAtView(QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget *viewport = view.viewport();
        QMouseEvent event(type, QPointF(at), QPointF(viewport->mapTo(viewport->window(), at)),
                          QPointF(viewport->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }

    void press(const QPointF &p, Qt::MouseButton button = Qt::LeftButton)
    {
        sendAtView(QEvent::MouseButtonPress, viewPoint(p), button, button);
    }
    void moveTo(const QPointF &p, Qt::MouseButtons held = Qt::LeftButton)
    {
        sendAtView(QEvent::MouseMove, viewPoint(p), Qt::NoButton, held);
    }
    void hover(const QPointF &p) { moveTo(p, Qt::NoButton); }
    void release(const QPointF &p, Qt::MouseButton button = Qt::LeftButton)
    {
        sendAtView(QEvent::MouseButtonRelease, viewPoint(p), button, Qt::NoButton);
    }
    void click(const QPointF &p)
    {
        press(p);
        release(p);
    }
    // Press, two moves on the way and release, all with `button` held.
    void drag(const QPointF &from, const QPointF &to, Qt::MouseButton button = Qt::LeftButton)
    {
        press(from, button);
        moveTo((from + to) / 2, button);
        moveTo(to, button);
        release(to, button);
    }

    // Clicks the centre of a view-pixel rectangle (a hover button).
    void clickView(const QRect &r)
    {
        const QPoint c = r.center();
        sendAtView(QEvent::MouseMove, c, Qt::NoButton, Qt::NoButton);
        sendAtView(QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
        sendAtView(QEvent::MouseButtonRelease, c, Qt::LeftButton, Qt::NoButton);
    }

    SchemaEditWidget editor;
    QRectF pageRect;
    QGraphicsScene scene;
    QGraphicsView view;
    QGraphicsPixmapItem *pageItem = nullptr;
    SchemaMouseOperateTool *overlay = nullptr;
    int nextId = 10001;
};

} // namespace scenetest
