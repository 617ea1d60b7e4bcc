#pragma once

#include <QCursor>
#include <QGraphicsItem>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <memory>

class QGraphicsScene;
class QGraphicsSceneMouseEvent;
class QGraphicsView;
class SchemaEditWidget;
class SchemaMouseOperateTool;
class SchemaObjectChangeNotifier;
class SchemaObjectItem;

// The mouse tools of a template page.
//
// All mouse work on a page goes through one overlay item,
// SchemaMouseOperateTool, that lies above the page image and the region items
// and holds the mouse grab. It owns five tools and hands each mouse event to
// the first enabled tool that accepts it. The tools frame a new region with a
// rubber band, select a region, resize the selected region by its edges and
// corners, delete a region or ask for its frame-adjustment dialog through two
// small buttons drawn above it, and pan the view by dragging. They never
// change the template model: they report what the user did through the
// editor's SchemaObjectChangeNotifier, whose handlers create, delete, open
// dialogs for and move regions.
//
// Two coordinate systems meet here: scene coordinates (page-image pixels) and
// view pixels (the viewport's own pixels). A scene rectangle compared with the
// pointer is mapped into the view and taken as its bounding integer
// rectangle; the pointer is the event's screen position mapped into the
// viewport.
//
// The tools keep no pointer to a region item across events: the selection and
// the hovered region are held as persistent model indexes and their items are
// looked up in the scene when needed, so an item that the editor takes out of
// the scene and frees (a cancelled new region, a deleted one) is simply gone.
// Selection reasons: 0 the editor selected a region it has just created, 1 the
// adjust button, 2 a click on a region, 3 unselecting before a deletion.

// Base of the five tools. Every operation does nothing by default; `cursor`
// answers the arrow cursor.
class SchemaToolBase
{
public:
    explicit SchemaToolBase(SchemaMouseOperateTool *owner);
    virtual ~SchemaToolBase();

    virtual void activate();
    virtual void deactivate();
    virtual QCursor cursor(QGraphicsSceneMouseEvent *event);
    // True for a tool that follows the pointer while no tool is active.
    virtual bool tracksMoves();
    // Whether the tool takes the press of `event`.
    virtual bool canStart(QGraphicsSceneMouseEvent *event);
    virtual void press(QGraphicsSceneMouseEvent *event);
    virtual void move(QGraphicsSceneMouseEvent *event);
    virtual void release(QGraphicsSceneMouseEvent *event);
    virtual void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget);

    SchemaMouseOperateTool *owner() const { return owner_; }

protected:
    SchemaMouseOperateTool *owner_;
};

// Scrolls the view while the pointer is held near or beyond the edges of the
// page area it shows: every 20 ms while the timer runs, by `step` of the
// pointer's place in that area (the part of the view that shows the page, the
// whole view when the page fills it). An edge's zone that held the press acts
// only once the pointer has left it (or gone beyond that edge), so that a
// frame started at the first visible line of the page, just under the hint
// bar, does not scroll the page away under the pointer.
class AutoScroll : public QObject
{
    Q_OBJECT

public:
    explicit AutoScroll(QGraphicsView *view, QObject *parent = nullptr);

    // The page's rectangle in scene coordinates (empty: the whole view counts).
    void setPageBounds(const QRectF &page) { page_ = page; }
    // Starts the ticks for a press at `pressed` (view pixels).
    void start(const QPoint &pressed);
    void stop();
    bool isActive() const { return timer_.isActive(); }
    QTimer *timer() { return &timer_; }
    // The page area of the view in view pixels.
    QRect pageArea() const;

    // The scroll step for a pointer at `pos` (view pixels, one axis) in a
    // view `extent` pixels long: -3 x (1 + |pos / 20|) in the 20 pixels at
    // the start and beyond, 3 x (1 + |((extent - 1) - pos - 19) / 20|) in the
    // 19 at the end and beyond (the end wins when both hold), 0 between; the
    // divisions truncate towards zero.
    static int step(int pos, int extent);

public slots:
    // One step: the global cursor position mapped into the view.
    void tick();

private:
    enum Edge { Left, Top, Right, Bottom };
    // Whether view point `p` lies in an edge's zone of `area`, and beyond it.
    static bool inZone(Edge edge, const QPoint &p, const QRect &area);
    static bool beyond(Edge edge, const QPoint &p, const QRect &area);

    QTimer timer_;
    QPointer<QGraphicsView> view_;
    QRectF page_;
    bool armed_[4] = {true, true, true, true};
};

// Tool bit 4: selects the region under a click.
class ObjectSelectTool : public SchemaToolBase
{
public:
    using SchemaToolBase::SchemaToolBase;

    // False while the editor has a pending region; else whether a region is
    // under the pointer.
    bool canStart(QGraphicsSceneMouseEvent *event) override;
    void press(QGraphicsSceneMouseEvent *event) override;

    // Makes `item` (null: none) the selection and reports the change:
    // objectSelectAgain (reason 2 only) for the item already selected,
    // objectSelected, objectSelectChanged or objectUnSelected otherwise.
    void select(SchemaObjectItem *item, int reason);

    // The selected region's item while it is in the scene, else null.
    SchemaObjectItem *selectedItem() const;
    // Cell 0 of the selected region row; invalid when none.
    QModelIndex selectedIndex() const { return selectedIndex_; }
    // The selected region's rectangle (scene coordinates).
    QRectF selectionRect() const { return selectionRect_; }
    void setSelectionRect(const QRectF &rect) { selectionRect_ = rect; }

private:
    QPersistentModelIndex selectedIndex_;
    QRectF selectionRect_;
};

// Tool bit 2: resizes the selected region by the handles in a 6-pixel ring
// around it (view pixels), numbered like a telephone key pad: 1 top-left, 2
// top, 3 top-right, 4 left, 6 right, 7 bottom-left, 8 bottom, 9
// bottom-right; -1 no handle. A dragged edge is held inside the page, and an
// edge dragged more than one unit beyond the opposite edge stays where it was
// at the previous mouse event, so a region cannot be turned over; nor is a
// dragged side left shorter than one unit, so a region cannot be flattened.
class SingleObjectSelectAdjustTool : public SchemaToolBase
{
public:
    using SchemaToolBase::SchemaToolBase;

    QCursor cursor(QGraphicsSceneMouseEvent *event) override;
    bool canStart(QGraphicsSceneMouseEvent *event) override;
    void press(QGraphicsSceneMouseEvent *event) override;
    // While active: the new rectangle, and objectLocationChanged (index,
    // rectangle at press, new rectangle) on every move and on release.
    void move(QGraphicsSceneMouseEvent *event) override;
    void release(QGraphicsSceneMouseEvent *event) override;
    // The selection tool's selection rectangle.
    virtual QRectF selectionRect() const;

    void setBounds(const QRectF &bounds) { bounds_ = bounds; }
    QRectF bounds() const { return bounds_; }
    bool isActive() const { return active_; }

    // The handle of view point `p` around view rectangle `r`.
    static int handleAt(const QRectF &r, const QPointF &p);
    // The rectangle after dragging `handle` of the rectangle at press `atPress`
    // to `q` (already held inside the page), with `current` the rectangle at
    // the previous event and `minimum` the smallest size allowed; a dragged
    // side is never left shorter than one unit.
    static QRectF adjustedRect(const QRectF &atPress, const QRectF &current, int handle, const QSizeF &minimum,
                               const QPointF &q);

private:
    bool usable() const;
    int handleUnder(QGraphicsSceneMouseEvent *event) const;
    void step(QGraphicsSceneMouseEvent *event);

    QRectF rectAtPress_;
    int handle_ = -1;
    QSizeF minimumSize_{-1, -1};
    QRectF bounds_;
    bool active_ = false;
};

// Tool bit 1: follows the pointer over the regions and draws, above the
// hovered one, the "删除" button and, for the grids that can be fine-tuned
// (types 5, 7 and 9), the "微调" button; releasing over a button deletes the
// region or asks for its frame-adjustment dialog. The buttons keep their
// screen size at every zoom.
class ObjectDeleteTool : public SchemaToolBase
{
public:
    using SchemaToolBase::SchemaToolBase;

    bool tracksMoves() override { return true; }
    void move(QGraphicsSceneMouseEvent *event) override;
    bool canStart(QGraphicsSceneMouseEvent *event) override;
    void release(QGraphicsSceneMouseEvent *event) override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // The hovered region's item while it is in the scene, else null.
    SchemaObjectItem *hoveredItem() const;
    QModelIndex hoveredIndex() const { return hovered_; }

    // Types whose regions have the "微调" button.
    static bool hasAdjustButton(int type);
    // The buttons of an item whose object rectangle lies at `frame` (bounding
    // integer rectangle in view or device pixels, already grown by 4).
    static QRect deleteButtonRect(const QRect &frame);
    static QRect adjustButtonRect(const QRect &frame);
    // The hovered item's buttons in view pixels; empty when nothing is hovered
    // (or, for the adjust button, when the type has none).
    QRect deleteButton() const;
    QRect adjustButton() const;

    // Repaints where the buttons were drawn and where they are now when the
    // two differ, or both when `always`.
    void refreshButtons(bool always = false);

private:
    void setHovered(SchemaObjectItem *item);
    // Scene area covered by the hovered item's buttons; empty when none.
    QRectF buttonsArea() const;

    QPersistentModelIndex hovered_;
    QRectF drawnArea_;
};

// Tool bit 8: frames a new region with a rubber band, cut at the page, and
// reports it (objectCreate) when it is more than 10 units wide and high.
class ObjectCreateTool : public SchemaToolBase
{
public:
    using SchemaToolBase::SchemaToolBase;
    ~ObjectCreateTool() override;

    // Creates (deletes) the auto-scroll of the view.
    void activate() override;
    void deactivate() override;
    QCursor cursor(QGraphicsSceneMouseEvent *event) override;
    // True while the editor has no pending region.
    bool canStart(QGraphicsSceneMouseEvent *event) override;
    void press(QGraphicsSceneMouseEvent *event) override;
    void move(QGraphicsSceneMouseEvent *event) override;
    void release(QGraphicsSceneMouseEvent *event) override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // The page's rectangle: the band is cut at it, and the auto-scroll
    // measures its zones from the part of it the view shows.
    void setBounds(const QRectF &bounds);
    QRectF bounds() const { return bounds_; }
    void setCreateType(int type) { createType_ = type; }
    int createType() const { return createType_; }
    bool isActive() const { return active_; }
    // The band as drawn: the rectangle spanned by the press and the pointer,
    // cut at the page.
    QRectF bandRect() const;
    AutoScroll *autoScroll() const { return autoScroll_; }

private:
    void repaintBand(const QRectF &band);

    bool active_ = false;
    QPointF start_;
    QPointF current_;
    QRectF bounds_;
    AutoScroll *autoScroll_ = nullptr;
    int createType_ = 0;
};

class DragTool;

// Pans the view while the left button is held on its viewport. It only
// watches the events; they continue as usual.
class DragEventFilter : public QObject
{
    Q_OBJECT

public:
    DragEventFilter(QGraphicsView *view, DragTool *tool, QObject *parent = nullptr);

    bool eventFilter(QObject *watched, QEvent *event) override;
    bool isDragging() const { return dragging_; }

private:
    bool dragging_ = false;
    DragTool *tool_;
    QPointer<QGraphicsView> view_;
    QPointer<QObject> viewport_;
    QPoint pressPoint_;
    QPointF centreAtPress_;
};

// Tool bit 16: takes every press so no other tool sees it, while its event
// filter on the viewport pans the view.
class DragTool : public SchemaToolBase
{
public:
    using SchemaToolBase::SchemaToolBase;
    ~DragTool() override;

    void activate() override;
    void deactivate() override;
    bool canStart(QGraphicsSceneMouseEvent *event) override;

    DragEventFilter *eventFilter() const { return filter_; }

private:
    DragEventFilter *filter_ = nullptr;
};

// The overlay of a page's scene (stacking value 10000). Dispatch: a press goes
// to the first enabled tool, in the order delete, adjust, select, create,
// drag, whose canStart takes it, which stays the active tool until the
// release; a move goes to the active tool, or else sets the cursor of the
// first enabled tool that could start there (the arrow cursor when none) and
// lets the tools that track moves follow the pointer. The scene set-up adds
// it to the scene, lets it grab the mouse and turns on mouse tracking of the
// view's viewport, so it also receives moves without a pressed button.
class SchemaMouseOperateTool : public QGraphicsItem
{
public:
    enum ToolBit {
        DeleteToolBit = 1,
        AdjustToolBit = 2,
        SelectToolBit = 4,
        CreateToolBit = 8,
        DragToolBit = 16,
    };
    // Editing: every tool but dragging. Panning (and a read-only page): drag only.
    static constexpr int EditMask = 15;
    static constexpr int DragMask = 16;

    // The five tools, tool mask 0, no notifier, no editor.
    explicit SchemaMouseOperateTool(QGraphicsView *view);
    // The overlay of a page as a scene is set up: made on `view` with its
    // links, the page image's rectangle as its bounding rectangle and the
    // tools' bounds, the create type and the mask; added to `scene` (which
    // owns it) holding the mouse grab.
    static SchemaMouseOperateTool *addToScene(QGraphicsScene *scene, QGraphicsView *view, const QRectF &page,
                                              SchemaObjectChangeNotifier *notifier, SchemaEditWidget *editor,
                                              int createType, int mask);
    // Turns every tool off (mask 0), then deletes them.
    ~SchemaMouseOperateTool() override;

    // Deactivates the tools whose bit leaves the mask, then activates those
    // whose bit joins it.
    void setToolMask(int mask);
    int toolMask() const { return mask_; }

    // Where the tools report; without one they still work but report nothing.
    void setNotifier(SchemaObjectChangeNotifier *notifier);
    SchemaObjectChangeNotifier *notifier() const;
    // Asked whether a new region is pending (then neither framing nor
    // selecting starts).
    void setEditor(SchemaEditWidget *editor);
    SchemaEditWidget *editor() const;
    QGraphicsView *view() const;

    // The page image's rectangle.
    void setBoundingRect(const QRectF &rect);
    QRectF boundingRect() const override;
    // The page's rectangle, for framing and resizing.
    void setImageBounds(const QRectF &bounds);
    // The region type that framing creates.
    void setCreateType(int type);
    int createType() const;

    // Selects the topmost region item of `index` (a region row's cell), if it
    // is in the scene, with the selection tool.
    void selectObject(const QModelIndex &index, int reason);
    // The selection tool's selection rectangle (scene coordinates).
    void setSelectionRect(const QRectF &rect);

    ObjectSelectTool *selectTool() const { return select_.get(); }
    SingleObjectSelectAdjustTool *adjustTool() const { return adjust_.get(); }
    ObjectDeleteTool *deleteTool() const { return delete_.get(); }
    ObjectCreateTool *createTool() const { return create_.get(); }
    DragTool *dragTool() const { return drag_.get(); }
    SchemaToolBase *activeTool() const { return active_; }

    // --- for the tools
    bool hasPendingObject() const;
    // The event's screen position in viewport pixels.
    QPoint viewPos(const QGraphicsSceneMouseEvent *event) const;
    // Bounding integer rectangle of a scene rectangle mapped into the view.
    QRect viewRect(const QRectF &sceneRect) const;
    // Scene area covered by a view rectangle (with a pixel to spare).
    QRectF sceneArea(const QRect &viewRect) const;
    // The topmost region item of a region row in the scene, or null.
    SchemaObjectItem *itemForIndex(const QModelIndex &index) const;
    // Repaints one scene area, leaving the rest of the overlay alone.
    void repaintArea(const QRectF &sceneRect);

    // Bounding integer rectangle of `rect` under `transform`.
    static QRect mappedRect(const QTransform &transform, const QRectF &rect);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    struct Entry
    {
        int bit;
        SchemaToolBase *tool;
    };

    QRectF bounding_;
    int mask_ = 0;
    QPointer<SchemaObjectChangeNotifier> notifier_;
    QPointer<SchemaEditWidget> editor_;
    QPointer<QGraphicsView> view_;
    SchemaToolBase *active_ = nullptr;
    std::unique_ptr<ObjectSelectTool> select_;
    std::unique_ptr<SingleObjectSelectAdjustTool> adjust_;
    std::unique_ptr<ObjectDeleteTool> delete_;
    std::unique_ptr<ObjectCreateTool> create_;
    std::unique_ptr<DragTool> drag_;
    Entry table_[5];
};

// The size cursor of a handle (1 and 9, 2 and 8, 3 and 7, 4 and 6), the arrow
// cursor for any other value. Made once, on first use.
QCursor sizeCursor(int handle);
// The framing cursor of the create tool.
QCursor framingCursor();
// The region item under a scene point (its bounding rectangle contains it),
// leaving out the overlay itself; null when none. Of the regions there, one
// lying inside another (a grid under a seal area over it) is taken before
// the one around it, so every region can be reached; otherwise the topmost.
SchemaObjectItem *topItemAt(const SchemaMouseOperateTool *overlay, const QPointF &scenePos);
// Whether the region rectangle `inner` lies inside `outer` and is not the same.
bool liesInside(const QRectF &inner, const QRectF &outer);
