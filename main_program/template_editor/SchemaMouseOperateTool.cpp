/*
 * Turns mouse input on a template page into selecting, resizing, deleting, framing and panning. An
 * overlay item grabs the mouse and, on a press, hands the drag to the first enabled tool in table
 * order whose canStart agrees; that tool gets the moves and the release. With no drag running,
 * moves set the cursor and feed the tools that track them. The tools share the selection kept by
 * the select tool and report changes through the notifier's signals rather than writing to the
 * model. Frames are kept in scene coordinates, while handles and buttons are hit in viewport
 * pixels.
 */
#include "SchemaMouseOperateTool.h"

#include "SchemaEditWidget.h"
#include "SchemaModel.h"
#include "SchemaObjectChangeNotifier.h"
#include "SchemaObjectItem.h"

#include <QDebug>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVector>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

// Outside any namespace, as Qt's resource initialiser must be.
static void initTemplateEditorResources()
{
    Q_INIT_RESOURCE(template_editor);
}

namespace {

QCursor pictureCursor(const QString &path)
{
    // The static runs the resource registration once, before the first picture is loaded; the
    // pictures have ":/" paths and cannot be found until their resource is registered.
    static const bool loaded = (initTemplateEditorResources(), true);
    Q_UNUSED(loaded);
    const QPixmap picture(path);
    // The hot spot is the middle of the picture.
    return QCursor(picture, picture.width() / 2, picture.height() / 2);
}

// Handles that move a horizontal edge (top or bottom), and a vertical one.
// The smallest side a resize leaves a region with: the attribute panels take
// a frame down to one pixel each way (an inclusive edge pair), no thinner.
constexpr qreal kSmallestSide = 1.0;

bool movesHorizontalEdge(int handle)
{
    return handle == 1 || handle == 2 || handle == 3 || handle == 7 || handle == 8 || handle == 9;
}

bool movesVerticalEdge(int handle)
{
    return handle == 1 || handle == 3 || handle == 4 || handle == 6 || handle == 7 || handle == 9;
}

// Expects a painter without a transform, as rect is in device pixels. It leaves pen, brush and
// font changed, so the caller has to save and restore the painter.
void paintButton(QPainter *painter, const QRect &rect, const QColor &colour, const QString &text)
{
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    painter->drawRoundedRect(QRectF(rect), 3, 3);
    painter->setPen(QColor(255, 255, 255));
    painter->setFont(SchemaObjectItem::itemFont(9));
    painter->drawText(rect, Qt::AlignCenter, text);
}

} // namespace

QCursor sizeCursor(int handle)
{
    // Kept until the program ends (a cursor must not outlive the application
    // object in a static destructor).
    static const std::array<QCursor, 4> *cursors = new std::array<QCursor, 4>{
        pictureCursor(QStringLiteral(":/Korvane/Resources/imgs/size1.png")),
        pictureCursor(QStringLiteral(":/Korvane/Resources/imgs/size2.png")),
        pictureCursor(QStringLiteral(":/Korvane/Resources/imgs/size3.png")),
        pictureCursor(QStringLiteral(":/Korvane/Resources/imgs/size4.png")),
    };
    // Opposite handles share a picture, since they pull along the same line. Anything else,
    // including the -1 of handleAt, gives the arrow.
    switch (handle) {
    case 3:
    case 7:
        return cursors->at(0);
    case 2:
    case 8:
        return cursors->at(1);
    case 1:
    case 9:
        return cursors->at(2);
    case 4:
    case 6:
        return cursors->at(3);
    default:
        return QCursor(Qt::ArrowCursor);
    }
}

// Allocated once and kept, for the same reason as the cursors of sizeCursor.
QCursor framingCursor()
{
    static const QCursor *cursor = new QCursor(pictureCursor(QStringLiteral(":/Korvane/Resources/imgs/kuangxuan.png")));
    return *cursor;
}

// Equal frames do not lie inside each other. If they did, two identical regions would each hold
// the other and topItemAt would find neither.
bool liesInside(const QRectF &inner, const QRectF &outer)
{
    const QRectF a = inner.normalized();
    const QRectF b = outer.normalized();
    return a != b && b.contains(a);
}

SchemaObjectItem *topItemAt(const SchemaMouseOperateTool *overlay, const QPointF &scenePos)
{
    if (!overlay || !overlay->scene())
        return nullptr;
    // Descending order puts the topmost item first, so the first candidate that passes below is
    // also the uppermost one.
    const QList<QGraphicsItem *> items = overlay->scene()->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder);
    QVector<SchemaObjectItem *> under;
    for (QGraphicsItem *item : items) {
        if (item == overlay)
            continue;
        if (auto *region = dynamic_cast<SchemaObjectItem *>(item))
            under.append(region);
    }
    // A region lying inside another counts as above it, whatever their order
    // in the scene: the topmost region under the point that holds none of the
    // others. Lying inside is a strict order, so one always qualifies; where
    // no region under the point lies inside another, it is the topmost one.
    for (SchemaObjectItem *candidate : qAsConst(under)) {
        const QRectF outer = candidate->objectRect();
        const bool holdsAnother = std::any_of(under.cbegin(), under.cend(), [&](const SchemaObjectItem *other) {
            return other != candidate && liesInside(other->objectRect(), outer);
        });
        if (!holdsAnother)
            return candidate;
    }
    return nullptr;
}

// --- SchemaToolBase

SchemaToolBase::SchemaToolBase(SchemaMouseOperateTool *owner)
    : owner_(owner)
{
}

SchemaToolBase::~SchemaToolBase() = default;

// setToolMask calls these when a tool's bit enters or leaves the mask; a tool that holds no timer
// or filter can leave them empty.
void SchemaToolBase::activate() {}
void SchemaToolBase::deactivate() {}

QCursor SchemaToolBase::cursor(QGraphicsSceneMouseEvent *)
{
    return QCursor(Qt::ArrowCursor);
}

// A tool that answers true also receives move() while no drag is running, which lets it follow the
// pointer.
bool SchemaToolBase::tracksMoves()
{
    return false;
}

// The overlay asks this on hovering moves as well as on presses, so an override must not change
// any state.
bool SchemaToolBase::canStart(QGraphicsSceneMouseEvent *)
{
    return false;
}

void SchemaToolBase::press(QGraphicsSceneMouseEvent *) {}
void SchemaToolBase::move(QGraphicsSceneMouseEvent *) {}
void SchemaToolBase::release(QGraphicsSceneMouseEvent *) {}
void SchemaToolBase::paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *) {}

// --- AutoScroll

AutoScroll::AutoScroll(QGraphicsView *view, QObject *parent)
    : QObject(parent)
    , view_(view)
{
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, &AutoScroll::tick);
}

// The visible part of the page in viewport pixels, so scrolling begins at the page's edge even
// when the viewport shows empty space around it. With no page set, or none of it in sight, the
// whole viewport counts.
QRect AutoScroll::pageArea() const
{
    if (!view_)
        return QRect();
    const QRect whole = view_->viewport()->rect();
    if (page_.isEmpty())
        return whole;
    const QRect shown = SchemaMouseOperateTool::mappedRect(view_->viewportTransform(), page_) & whole;
    return shown.isEmpty() ? whole : shown;
}

// The sign of step() tells the side, so zones and scrolling speed cannot disagree.
bool AutoScroll::inZone(Edge edge, const QPoint &p, const QRect &area)
{
    switch (edge) {
    case Left: return step(p.x() - area.left(), area.width()) < 0;
    case Right: return step(p.x() - area.left(), area.width()) > 0;
    case Top: return step(p.y() - area.top(), area.height()) < 0;
    case Bottom: return step(p.y() - area.top(), area.height()) > 0;
    }
    return false;
}

bool AutoScroll::beyond(Edge edge, const QPoint &p, const QRect &area)
{
    switch (edge) {
    case Left: return p.x() < area.left();
    case Right: return p.x() > area.right();
    case Top: return p.y() < area.top();
    case Bottom: return p.y() > area.bottom();
    }
    return false;
}

// An edge zone that already holds the press point starts disarmed. Otherwise a frame begun close
// to the page's edge would make the view scroll at once.
void AutoScroll::start(const QPoint &pressed)
{
    const QRect area = pageArea();
    for (Edge edge : {Left, Top, Right, Bottom})
        armed_[edge] = !inZone(edge, pressed, area);
    timer_.start();
}

void AutoScroll::stop()
{
    // All zones are armed again, so nothing from this drag carries over to the next one.
    timer_.stop();
    for (bool &armed : armed_)
        armed = true;
}

// Scroll distance for one tick: 3 within 20 pixels of an edge, and 3 more for each further 20
// pixels outside. Position 5 gives -3 and -45 gives -9; in an extent of 100, position 90 gives 3.
// In an extent so small that both zones overlap, the far edge wins because it is tested last.
int AutoScroll::step(int pos, int extent)
{
    int d = 0;
    if (pos < 20)
        d = -3 * (1 + std::abs(pos / 20));
    if (pos > (extent - 1) - 19)
        d = 3 * (1 + std::abs(((extent - 1) - pos - 19) / 20));
    return d;
}

void AutoScroll::tick()
{
    if (!view_)
        return;
    // The pointer is read afresh on each tick, so scrolling goes on while the mouse rests in a
    // zone and sends no events.
    const QPoint p = view_->viewport()->mapFromGlobal(QCursor::pos());
    const QRect area = pageArea();
    // A zone acts once the pointer has been outside it since the press.
    for (Edge edge : {Left, Top, Right, Bottom}) {
        if (!armed_[edge] && !inZone(edge, p, area))
            armed_[edge] = true;
    }
    // A disarmed zone still acts once the pointer has left the area on that side: someone who
    // pressed near the edge and pulls outward does want to scroll.
    const auto acts = [&](Edge edge) { return armed_[edge] || beyond(edge, p, area); };
    int dx = step(p.x() - area.left(), area.width());
    int dy = step(p.y() - area.top(), area.height());
    if ((dx < 0 && !acts(Left)) || (dx > 0 && !acts(Right)))
        dx = 0;
    if ((dy < 0 && !acts(Top)) || (dy > 0 && !acts(Bottom)))
        dy = 0;
    if (dx != 0)
        view_->horizontalScrollBar()->setValue(view_->horizontalScrollBar()->value() + dx);
    if (dy != 0)
        view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->value() + dy);
}

// --- ObjectSelectTool

bool ObjectSelectTool::canStart(QGraphicsSceneMouseEvent *event)
{
    // While the editor has a region in the making, the selection must stay as it is; press() tests
    // this again.
    if (owner_->hasPendingObject())
        return false;
    return topItemAt(owner_, event->scenePos()) != nullptr;
}

void ObjectSelectTool::press(QGraphicsSceneMouseEvent *event)
{
    if (owner_->hasPendingObject())
        return;
    select(topItemAt(owner_, event->scenePos()), 2);
}

// Null when nothing is selected, and also when the selected row no longer has an item in the
// scene.
SchemaObjectItem *ObjectSelectTool::selectedItem() const
{
    return owner_->itemForIndex(selectedIndex_);
}

// Makes item the only selected region, or clears the selection when it is null, and emits at most
// one signal. In this code reason 2 comes from a press, 1 from the adjust button and 3 from the
// delete button. The selection is fully updated before any signal, so receivers already see the
// new state.
void ObjectSelectTool::select(SchemaObjectItem *item, int reason)
{
    SchemaObjectChangeNotifier *notifier = owner_->notifier();
    // A selection whose item has left the scene (its row removed, or about to
    // be) is no selection any more.
    SchemaObjectItem *current = selectedItem();
    if (item && item == current) {
        // Only a repeated press is reported again; other reasons leave an existing selection in
        // silence.
        if (reason == 2 && notifier)
            emit notifier->objectSelectAgain(selectedIndex_, 2);
        return;
    }
    if (!item && !current) {
        selectedIndex_ = QPersistentModelIndex();
        return;
    }

    // Stays invalid if the old selection lost its item, so receivers are told of a fresh selection
    // rather than of a change from a region that is gone.
    QModelIndex previous;
    if (current) {
        previous = selectedIndex_;
        current->setObjectSelected(false);
        current->update();
    }
    selectedIndex_ = QPersistentModelIndex();
    QModelIndex now;
    if (item) {
        now = item->index();
        selectedIndex_ = now;
        if (now.isValid()) {
            using M = SchemaModel;
            // The frame is read from the model in whole numbers. An item without a valid index has
            // no row to read, so its own rectangle is used, and no signal names it as selected.
            auto cell = [&](int column) { return M::cellInt(now.sibling(now.row(), column).data(Qt::EditRole)); };
            selectionRect_ = QRectF(cell(M::ObjectX), cell(M::ObjectY), cell(M::ObjectWidth), cell(M::ObjectHeight));
        } else {
            selectionRect_ = item->objectRect();
        }
        item->setObjectSelected(true);
        item->update();
    }
    // The hovered region's buttons take the colour of its selection.
    owner_->deleteTool()->refreshButtons(true);

    if (!notifier)
        return;
    if (previous.isValid() && now.isValid())
        emit notifier->objectSelectChanged(previous, now, reason);
    else if (previous.isValid())
        emit notifier->objectUnSelected(previous);
    else if (now.isValid())
        emit notifier->objectSelected(now, reason);
}

// --- SingleObjectSelectAdjustTool

int SingleObjectSelectAdjustTool::handleAt(const QRectF &r, const QPointF &p)
{
    // Handles lie only in the 6 pixel ring outside the frame, so a press inside is left to the
    // other tools.
    if (!r.adjusted(-6, -6, 6, 6).contains(p) || r.contains(p))
        return -1;
    // Handles are numbered 1 to 9 row by row from the top left, with 5 in the middle. For a frame
    // at (100, 100) of 200 by 50, point (303, 120) falls in column 2 and row 1, which gives 1 * 3
    // + 2 + 1 = 6, the right edge. Corners reach 6 pixels along each side: (98, 103) is handle 1,
    // not 4.
    const int col = p.x() < r.left() + 6 ? 0 : (p.x() > r.left() + r.width() - 6 ? 2 : 1);
    const int row = p.y() < r.top() + 6 ? 0 : (p.y() > r.top() + r.height() - 6 ? 2 : 1);
    const int handle = row * 3 + col + 1;
    return handle == 5 ? -1 : handle;
}

QRectF SingleObjectSelectAdjustTool::adjustedRect(const QRectF &atPress, const QRectF &current, int handle,
                                                  const QSizeF &minimum, const QPointF &q)
{
    // Each step starts from the frame at the press, not from the last result, so the edge follows
    // the pointer without adding up rounding, and edges the handle does not hold stay put.
    QRectF n = atPress;
    switch (handle) {
    case 1: n.setTopLeft(q); break;
    case 2: n.setTop(q.y()); break;
    case 3: n.setTopRight(q); break;
    case 4: n.setLeft(q.x()); break;
    case 6: n.setWidth(q.x() - n.left()); break;
    case 7: n.setBottomLeft(q); break;
    case 8: n.setHeight(q.y() - n.top()); break;
    case 9:
        n.setWidth(q.x() - n.left());
        n.setHeight(q.y() - n.top());
        break;
    default: break;
    }
    // Height and width are judged separately. When a corner drag makes the frame too low, top and
    // height fall back to the last accepted ones while the width still follows the pointer. With a
    // minimum of zero or more, pulling an edge past the opposite one is refused the same way, as
    // the size turns negative.
    if (movesHorizontalEdge(handle) && (n.height() < minimum.height() || std::abs(n.height()) < kSmallestSide))
        n = QRectF(n.left(), current.top(), n.width(), current.height());
    if (movesVerticalEdge(handle) && (n.width() < minimum.width() || std::abs(n.width()) < kSmallestSide))
        n = QRectF(current.left(), n.top(), current.width(), n.height());
    return n.normalized();
}

QRectF SingleObjectSelectAdjustTool::selectionRect() const
{
    return owner_->selectTool()->selectionRect();
}

// Handles exist only for a selected row that is still in the model and with a view, since they are
// measured in view pixels.
bool SingleObjectSelectAdjustTool::usable() const
{
    return owner_->selectTool()->selectedIndex().isValid() && owner_->view();
}

int SingleObjectSelectAdjustTool::handleUnder(QGraphicsSceneMouseEvent *event) const
{
    // The frame is mapped to the viewport first, so the ring keeps its 6 pixels at every zoom.
    return handleAt(QRectF(owner_->viewRect(selectionRect())), QPointF(owner_->viewPos(event)));
}

QCursor SingleObjectSelectAdjustTool::cursor(QGraphicsSceneMouseEvent *event)
{
    if (!usable())
        return QCursor(Qt::ArrowCursor);
    return sizeCursor(handleUnder(event));
}

bool SingleObjectSelectAdjustTool::canStart(QGraphicsSceneMouseEvent *event)
{
    return usable() && handleUnder(event) > 0;
}

void SingleObjectSelectAdjustTool::press(QGraphicsSceneMouseEvent *event)
{
    if (!usable())
        return;
    const int handle = handleUnder(event);
    owner_->view()->viewport()->setCursor(sizeCursor(handle));
    if (handle > 0) {
        active_ = true;
        handle_ = handle;
        // The frame at the press is the base of each later step and the old position that
        // objectLocationChanged reports.
        rectAtPress_ = selectionRect();
    }
}

void SingleObjectSelectAdjustTool::move(QGraphicsSceneMouseEvent *event)
{
    if (!usable() || !active_)
        return;
    step(event);
}

void SingleObjectSelectAdjustTool::release(QGraphicsSceneMouseEvent *event)
{
    if (!active_)
        return;
    // The selected row may have vanished during the drag. The last step is then dropped, but the
    // drag still ends.
    if (usable()) {
        step(event);
        owner_->view()->viewport()->setCursor(QCursor(Qt::ArrowCursor));
    }
    active_ = false;
}

void SingleObjectSelectAdjustTool::step(QGraphicsSceneMouseEvent *event)
{
    const QPointF at = event->scenePos();
    // The pointer is held within the page bounds, so the edge being pulled cannot leave the page.
    // With bounds from 0 to 800, a pointer at 950 pulls the edge to 800.
    const QPointF q(qBound(bounds_.left(), at.x(), bounds_.left() + bounds_.width()),
                    qBound(bounds_.top(), at.y(), bounds_.top() + bounds_.height()));
    const QRectF current = selectionRect();
    const QRectF next = adjustedRect(rectAtPress_, current, handle_, minimumSize_, q);
    if (next != current)
        owner_->setSelectionRect(next);
    // Emitted on each step, even if the frame stayed the same, with the frame at the press and the
    // one now in force. The persistent copy of the index stays correct if a receiver inserts or
    // removes rows.
    const QPersistentModelIndex index = owner_->selectTool()->selectedIndex();
    if (SchemaObjectChangeNotifier *notifier = owner_->notifier())
        emit notifier->objectLocationChanged(index, rectAtPress_, selectionRect());
    // The region moved under its buttons, when they are shown.
    owner_->deleteTool()->refreshButtons();
}

// --- ObjectDeleteTool

bool ObjectDeleteTool::hasAdjustButton(int type)
{
    // Only these three kinds get the second button; painting, hit testing and the hover area all
    // ask here, so they agree.
    return type == SchemaModel::Tiantu || type == SchemaModel::Keguanti || type == SchemaModel::Xuanzuoti;
}

QRect ObjectDeleteTool::deleteButtonRect(const QRect &frame)
{
    // The frame passed in is the region's frame in pixels, widened by 4. With its right at 500 and
    // top at 100, this button covers x 469 to 499 and y 78 to 96, and the adjust button x 428 to
    // 458.
    return QRect(frame.right() - 31, frame.top() - 22, 31, 19);
}

QRect ObjectDeleteTool::adjustButtonRect(const QRect &frame)
{
    return QRect(frame.right() - 72, frame.top() - 22, 31, 19);
}

SchemaObjectItem *ObjectDeleteTool::hoveredItem() const
{
    return owner_->itemForIndex(hovered_);
}

// Empty without a hovered region or a view; an empty rectangle contains no point, so canStart and
// release need no further test.
QRect ObjectDeleteTool::deleteButton() const
{
    const SchemaObjectItem *item = hoveredItem();
    if (!item || !owner_->view())
        return QRect();
    return deleteButtonRect(owner_->viewRect(item->objectRect()).adjusted(-4, -4, 4, 4));
}

QRect ObjectDeleteTool::adjustButton() const
{
    const SchemaObjectItem *item = hoveredItem();
    if (!item || !owner_->view() || !hasAdjustButton(item->objectType()))
        return QRect();
    return adjustButtonRect(owner_->viewRect(item->objectRect()).adjusted(-4, -4, 4, 4));
}

// Both buttons as one scene rectangle, for repainting only. Hits are tested on the single buttons,
// so the gap between them does not react.
QRectF ObjectDeleteTool::buttonsArea() const
{
    const QRect adjust = adjustButton();
    return owner_->sceneArea(adjust.isEmpty() ? deleteButton() : deleteButton().united(adjust));
}

// Repaints the place where the buttons were last drawn and where they are now; without the first,
// old buttons would stay visible after the region moved. `always` is for a change of colour, where
// the place is the same but the picture is not.
void ObjectDeleteTool::refreshButtons(bool always)
{
    const QRectF now = buttonsArea();
    const bool moved = now != drawnArea_;
    if (moved)
        owner_->repaintArea(drawnArea_);
    if (moved || always)
        owner_->repaintArea(now);
    drawnArea_ = now;
}

void ObjectDeleteTool::setHovered(SchemaObjectItem *item)
{
    // Kept as a persistent index instead of an item pointer, so a region deleted meanwhile leaves
    // an invalid index, not a dangling pointer.
    hovered_ = item ? QPersistentModelIndex(item->index()) : QPersistentModelIndex();
    refreshButtons();
}

// The buttons stand above the region, outside its frame. The hovered region is therefore kept
// while the pointer is in a zone that reaches 22 pixels higher; otherwise the buttons would vanish
// on the way to them.
void ObjectDeleteTool::move(QGraphicsSceneMouseEvent *event)
{
    if (const SchemaObjectItem *item = hoveredItem(); item && owner_->view()) {
        QRect keep = owner_->viewRect(item->objectRect()).adjusted(-4, -4, 4, 4);
        // With two buttons the zone starts at the left edge of the adjust button. That widens it
        // for a narrow frame and cuts it for a wide one; in the part cut off, topItemAt decides
        // anew.
        if (hasAdjustButton(item->objectType()))
            keep.setLeft(keep.right() - 72);
        keep.setTop(keep.top() - 22);
        if (keep.contains(owner_->viewPos(event))) {
            refreshButtons();
            return;
        }
    }
    setHovered(topItemAt(owner_, event->scenePos()));
}

bool ObjectDeleteTool::canStart(QGraphicsSceneMouseEvent *event)
{
    // The hovered region comes from earlier moves; a press does not look for one itself.
    if (!hoveredItem())
        return false;
    const QPoint p = owner_->viewPos(event);
    return deleteButton().contains(p) || adjustButton().contains(p);
}

// The action depends on where the button is let go, so pulling away from a button before the
// release cancels it.
void ObjectDeleteTool::release(QGraphicsSceneMouseEvent *event)
{
    SchemaObjectItem *item = hoveredItem();
    if (!item)
        return;
    const QPoint p = owner_->viewPos(event);
    // Copied because hovered_ is reset below and the receivers may change the model.
    const QPersistentModelIndex index = hovered_;
    if (deleteButton().contains(p)) {
        // The selection is cleared while the row still exists, so that objectUnSelected carries a
        // valid index; only then is the deletion announced. This clears the selection even if
        // another region was selected.
        owner_->selectTool()->select(nullptr, 3);
        if (SchemaObjectChangeNotifier *notifier = owner_->notifier())
            emit notifier->objectDeleted(index);
        hovered_ = QPersistentModelIndex();
        refreshButtons();
    } else if (adjustButton().contains(p)) {
        // The region is selected first, so a receiver of the request finds it as the current
        // selection.
        owner_->selectTool()->select(item, 1);
        if (SchemaObjectChangeNotifier *notifier = owner_->notifier())
            emit notifier->objectAdjustRequest(index);
    }
}

void ObjectDeleteTool::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const SchemaObjectItem *item = hoveredItem();
    if (!item)
        return;
    painter->save();
    // The buttons are laid out in device pixels, exactly where they are hit.
    const QRect frame = SchemaMouseOperateTool::mappedRect(painter->worldTransform(), item->objectRect())
                            .adjusted(-4, -4, 4, 4);
    // The frame has been mapped above with the painter's transform; without it the buttons keep 31
    // by 19 pixels at every zoom.
    painter->resetTransform();
    const QColor colour = item->isObjectSelected() ? QColor(43, 212, 141) : QColor(255, 147, 0);
    paintButton(painter, deleteButtonRect(frame), colour, QStringLiteral("删除"));
    if (hasAdjustButton(item->objectType()))
        paintButton(painter, adjustButtonRect(frame), colour, QStringLiteral("微调"));
    painter->restore();
}

// --- ObjectCreateTool

ObjectCreateTool::~ObjectCreateTool()
{
    delete autoScroll_;
}

void ObjectCreateTool::activate()
{
    delete autoScroll_;
    // Made anew on each activation, for the view of that moment. The bounds are passed on because
    // setBounds may have been called while no scroller existed.
    autoScroll_ = new AutoScroll(owner_->view());
    autoScroll_->setPageBounds(bounds_);
}

void ObjectCreateTool::setBounds(const QRectF &bounds)
{
    bounds_ = bounds;
    if (autoScroll_)
        autoScroll_->setPageBounds(bounds);
}

void ObjectCreateTool::deactivate()
{
    delete autoScroll_;
    autoScroll_ = nullptr;
}

QCursor ObjectCreateTool::cursor(QGraphicsSceneMouseEvent *)
{
    return framingCursor();
}

bool ObjectCreateTool::canStart(QGraphicsSceneMouseEvent *)
{
    // No second frame can be started while the editor is still busy with a new region.
    return !owner_->hasPendingObject();
}

// Works for a drag in any direction and is cut to the page. In a page of 800 by 600, a drag from
// (700, 500) to (900, 400) gives the frame (700, 400) of 100 by 100.
QRectF ObjectCreateTool::bandRect() const
{
    return QRectF(start_, current_).normalized().intersected(bounds_);
}

void ObjectCreateTool::repaintBand(const QRectF &band)
{
    if (band.isNull())
        return;
    // The band's outline only: its pen (the painter's own) is about a unit
    // wide; keep two device pixels to spare at every zoom.
    const QGraphicsView *view = owner_->view();
    // The spare width is turned into scene units: at a zoom of 0.5 two pixels are 4 units, so m is
    // 5 and each strip is 10 units wide. The four strips spare a repaint of the whole inner area.
    const qreal scale = view ? std::abs(view->transform().m11()) : 1.0;
    const qreal m = 1.0 + (scale > 0 ? 2.0 / scale : 2.0);
    owner_->repaintArea(QRectF(band.left() - m, band.top() - m, band.width() + 2 * m, 2 * m));
    owner_->repaintArea(QRectF(band.left() - m, band.bottom() - m, band.width() + 2 * m, 2 * m));
    owner_->repaintArea(QRectF(band.left() - m, band.top() - m, 2 * m, band.height() + 2 * m));
    owner_->repaintArea(QRectF(band.right() - m, band.top() - m, 2 * m, band.height() + 2 * m));
}

void ObjectCreateTool::press(QGraphicsSceneMouseEvent *event)
{
    if (autoScroll_)
        autoScroll_->start(owner_->viewPos(event));
    // Both corners are scene points, so the starting corner stays on its place of the page while
    // the view scrolls.
    start_ = current_ = event->scenePos();
    active_ = true;
}

void ObjectCreateTool::move(QGraphicsSceneMouseEvent *event)
{
    if (!active_)
        return;
    // The old outline has to be taken before current_ changes, or it could not be erased.
    const QRectF before = bandRect();
    current_ = event->scenePos();
    repaintBand(before);
    repaintBand(bandRect());
}

void ObjectCreateTool::release(QGraphicsSceneMouseEvent *event)
{
    if (!active_)
        return;
    if (autoScroll_)
        autoScroll_->stop();
    // Erases the outline as last drawn; the final position replaces current_ only afterwards.
    repaintBand(bandRect());
    current_ = event->scenePos();
    // Cleared before the signal goes out, so paint() no longer draws the band while receivers run.
    active_ = false;
    const QRectF r = bandRect();
    repaintBand(r);
    // Both sides must exceed 10 scene units after cutting to the page. A plain click or a drag of
    // exactly 10 creates nothing.
    if (r.width() > 10 && r.height() > 10) {
        if (SchemaObjectChangeNotifier *notifier = owner_->notifier())
            emit notifier->objectCreate(createType_, r);
    }
}

void ObjectCreateTool::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    if (!active_)
        return;
    painter->save();
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(bandRect());
    painter->restore();
}

// --- DragTool and its filter

DragEventFilter::DragEventFilter(QGraphicsView *view, DragTool *tool, QObject *parent)
    : QObject(parent)
    , tool_(tool)
    , view_(view)
    , viewport_(view ? view->viewport() : nullptr)
{
}

// Pans the view while the left button is held. It returns false in all cases, so the viewport and
// the overlay still get the events.
bool DragEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    // Only the mouse events of the viewport; the view is not touched for any
    // other event (some arrive while the view is being destroyed).
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    if (!viewport_ || watched != viewport_ || !view_)
        return false;
    switch (type) {
    case QEvent::MouseButtonPress: {
        qDebug() << "MouseButtonPress";
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->buttons() & Qt::LeftButton) {
            dragging_ = true;
            pressPoint_ = mouse->pos();
            const QWidget *viewport = view_->viewport();
            // The scene point in the middle of the viewport at the press; the moves shift it by
            // the whole drag distance.
            centreAtPress_ = view_->mapToScene(QPoint(viewport->width() / 2, viewport->height() / 2));
        }
        break;
    }
    case QEvent::MouseMove: {
        qDebug() << "MouseMove";
        if (dragging_) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // Both points are mapped with the present scroll position, which cancels out in b - a.
            // At a zoom of 2, pulling 40 pixels to the right gives 20 units, so a centre at x 300
            // goes to 280 and the page follows the pointer.
            const QPointF a = view_->mapToScene(pressPoint_);
            const QPointF b = view_->mapToScene(mouse->pos());
            const QPointF centre = centreAtPress_ - (b - a);
            qDebug("MouseMove %f %f", centre.x(), centre.y());
            view_->centerOn(centre);
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        qDebug() << "MouseButtonRelease";
        dragging_ = false;
        break;
    default:
        break;
    }
    return false;
}

DragTool::~DragTool()
{
    delete filter_;
}

void DragTool::activate()
{
    // Deleting a filter also removes it from the viewport, as Qt does for any destroyed event
    // filter, so repeated activation does not stack them.
    delete filter_;
    QGraphicsView *view = owner_->view();
    filter_ = new DragEventFilter(view, this);
    if (view) {
        view->viewport()->setMouseTracking(true);
        view->viewport()->installEventFilter(filter_);
    }
}

void DragTool::deactivate()
{
    if (QGraphicsView *view = owner_->view(); view && filter_)
        view->viewport()->removeEventFilter(filter_);
    // Deleted even when the view is gone and there is nothing to detach it from.
    delete filter_;
    filter_ = nullptr;
}

bool DragTool::canStart(QGraphicsSceneMouseEvent *)
{
    // Accepts any press, which works because this tool stands last in the table: it gets what the
    // others refuse. The panning itself is done by the event filter.
    return true;
}

// --- SchemaMouseOperateTool

SchemaMouseOperateTool::SchemaMouseOperateTool(QGraphicsView *view)
    : view_(view)
    , select_(std::make_unique<ObjectSelectTool>(this))
    , adjust_(std::make_unique<SingleObjectSelectAdjustTool>(this))
    , delete_(std::make_unique<ObjectDeleteTool>(this))
    , create_(std::make_unique<ObjectCreateTool>(this))
    , drag_(std::make_unique<DragTool>(this))
    , table_{{DeleteToolBit, delete_.get()},
             {AdjustToolBit, adjust_.get()},
             {SelectToolBit, select_.get()},
             {CreateToolBit, create_.get()},
             {DragToolBit, drag_.get()}}
{
    // Keeps the overlay above items with a lower z value, so buttons and band are drawn over them.
    setZValue(10000);
}

// The scene owns the returned overlay. grabMouse comes last because Qt only lets an item grab the
// mouse once it is in a scene.
SchemaMouseOperateTool *SchemaMouseOperateTool::addToScene(QGraphicsScene *scene, QGraphicsView *view,
                                                           const QRectF &page, SchemaObjectChangeNotifier *notifier,
                                                           SchemaEditWidget *editor, int createType, int mask)
{
    auto *overlay = new SchemaMouseOperateTool(view);
    overlay->setNotifier(notifier);
    overlay->setEditor(editor);
    overlay->setBoundingRect(page);
    overlay->setImageBounds(page);
    overlay->setCreateType(createType);
    overlay->setToolMask(mask);
    scene->addItem(overlay);
    overlay->grabMouse();
    return overlay;
}

SchemaMouseOperateTool::~SchemaMouseOperateTool()
{
    // Runs while the tools still exist, so that the scroll timer and the event filter are taken
    // down properly.
    setToolMask(0);
}

// Tools whose bit does not change are left alone. Leaving tools are deactivated before new ones
// are activated, so two tools that exclude each other never hold their resources together.
void SchemaMouseOperateTool::setToolMask(int mask)
{
    const int old = mask_;
    for (const Entry &e : table_) {
        if ((old & e.bit) && !(mask & e.bit))
            e.tool->deactivate();
    }
    for (const Entry &e : table_) {
        if (!(old & e.bit) && (mask & e.bit))
            e.tool->activate();
    }
    mask_ = mask;
}

void SchemaMouseOperateTool::setNotifier(SchemaObjectChangeNotifier *notifier)
{
    notifier_ = notifier;
}

SchemaObjectChangeNotifier *SchemaMouseOperateTool::notifier() const
{
    return notifier_;
}

void SchemaMouseOperateTool::setEditor(SchemaEditWidget *editor)
{
    editor_ = editor;
}

SchemaEditWidget *SchemaMouseOperateTool::editor() const
{
    return editor_;
}

QGraphicsView *SchemaMouseOperateTool::view() const
{
    return view_;
}

void SchemaMouseOperateTool::setBoundingRect(const QRectF &rect)
{
    // Qt requires this call before the bounding rectangle changes, or the scene's index keeps the
    // old area.
    prepareGeometryChange();
    bounding_ = rect;
    update();
}

QRectF SchemaMouseOperateTool::boundingRect() const
{
    return bounding_;
}

void SchemaMouseOperateTool::setImageBounds(const QRectF &bounds)
{
    // New frames and resized ones are held to the same page area.
    create_->setBounds(bounds);
    adjust_->setBounds(bounds);
}

void SchemaMouseOperateTool::setCreateType(int type)
{
    create_->setCreateType(type);
}

int SchemaMouseOperateTool::createType() const
{
    return create_->createType();
}

void SchemaMouseOperateTool::selectObject(const QModelIndex &index, int reason)
{
    // An index without an item in the scene is ignored; the present selection is kept, not
    // cleared.
    if (SchemaObjectItem *item = itemForIndex(index))
        select_->select(item, reason);
}

void SchemaMouseOperateTool::setSelectionRect(const QRectF &rect)
{
    // The overlay draws nothing of the selection itself: only the region's
    // item (which the editor moves) and the hovered buttons change.
    select_->setSelectionRect(rect);
}

bool SchemaMouseOperateTool::hasPendingObject() const
{
    return editor_ && editor_->isCreatingObject();
}

QPoint SchemaMouseOperateTool::viewPos(const QGraphicsSceneMouseEvent *event) const
{
    if (!view_)
        return QPoint();
    // Taken from the screen position rather than the scene position, which gives the very viewport
    // pixel that the button and handle rectangles are compared with.
    return view_->viewport()->mapFromGlobal(event->screenPos());
}

// Each corner is rounded to a whole pixel and the result includes both edge pixels: a frame at
// (10, 10) of 100 by 40 at a zoom of 0.5 runs from x 5 to 55 and is 51 wide. Drawing and hit
// testing both go through here, so they round alike.
QRect SchemaMouseOperateTool::mappedRect(const QTransform &transform, const QRectF &rect)
{
    return transform.map(QPolygonF(rect)).toPolygon().boundingRect();
}

QRect SchemaMouseOperateTool::viewRect(const QRectF &sceneRect) const
{
    if (!view_)
        return QRect();
    return mappedRect(view_->viewportTransform(), sceneRect);
}

QRectF SchemaMouseOperateTool::sceneArea(const QRect &viewRect) const
{
    if (!view_ || viewRect.isEmpty())
        return QRectF();
    // One pixel more on each side covers rounding and smoothed edges.
    return view_->mapToScene(viewRect.adjusted(-1, -1, 1, 1)).boundingRect();
}

// Accepts an index of any column, as the items are compared by their row's first cell. It walks
// through all items of the scene and returns null for a row that has none.
SchemaObjectItem *SchemaMouseOperateTool::itemForIndex(const QModelIndex &index) const
{
    if (!index.isValid() || !scene())
        return nullptr;
    const QModelIndex row = index.sibling(index.row(), SchemaModel::ObjectId);
    const QList<QGraphicsItem *> items = scene()->items(Qt::DescendingOrder);
    for (QGraphicsItem *item : items) {
        auto *region = dynamic_cast<SchemaObjectItem *>(item);
        if (region && region->index() == row)
            return region;
    }
    return nullptr;
}

void SchemaMouseOperateTool::repaintArea(const QRectF &sceneRect)
{
    if (!sceneRect.isEmpty() && scene())
        scene()->update(sceneRect);
}

void SchemaMouseOperateTool::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    event->accept();
    // Table order is the priority: delete button, resize handle, region, new frame, pan. A press
    // on a handle that also lies over a neighbouring region thus resizes instead of selecting the
    // neighbour.
    for (const Entry &e : table_) {
        if ((mask_ & e.bit) && e.tool->canStart(event)) {
            active_ = e.tool;
            e.tool->press(event);
            return;
        }
    }
}

void SchemaMouseOperateTool::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    // During a drag only its own tool hears the moves; the cursor and the hovered region stay as
    // that tool leaves them.
    if (active_) {
        active_->move(event);
        return;
    }
    QCursor cursor(Qt::ArrowCursor);
    // The cursor comes from the tool that a press at this point would start, by the same test and
    // order as in mousePressEvent.
    for (const Entry &e : table_) {
        if ((mask_ & e.bit) && e.tool->canStart(event)) {
            cursor = e.tool->cursor(event);
            break;
        }
    }
    if (view_)
        view_->viewport()->setCursor(cursor);
    for (const Entry &e : table_) {
        if ((mask_ & e.bit) && e.tool->tracksMoves())
            e.tool->move(event);
    }
}

void SchemaMouseOperateTool::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (SchemaToolBase *tool = active_) {
        // Cleared before release() runs, because its signals may lead to further mouse events, and
        // those must not reach a drag that is over.
        active_ = nullptr;
        tool->release(event);
    }
}

void SchemaMouseOperateTool::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    // Painted in table order, so a later tool draws over an earlier one.
    for (const Entry &e : table_) {
        if (mask_ & e.bit)
            e.tool->paint(painter, option, widget);
    }
}
