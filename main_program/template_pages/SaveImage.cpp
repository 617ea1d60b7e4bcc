#include "SaveImage.h"

#include <QBackingStore>
#include <QEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

// Helpers named apart: this file shares a translation unit with others.
namespace saveimage {

// Whether Qt takes the widget as painting every pixel of its rectangle
// opaque (it then leaves what lies under it unpainted).
bool paintsOpaque(const QWidget *w)
{
    if (w->graphicsEffect())
        return false;
    if (w->testAttribute(Qt::WA_OpaquePaintEvent) || w->testAttribute(Qt::WA_PaintOnScreen))
        return true;
    if (w->autoFillBackground()) {
        const QBrush &brush = w->palette().brush(w->backgroundRole());
        if (brush.style() == Qt::SolidPattern && brush.isOpaque())
            return true;
    }
    return false;
}

QRegion clippedToMask(const QWidget *w, QRegion r)
{
    const QRegion mask = w->mask();
    if (!mask.isEmpty())
        r &= mask;
    return r;
}

// The parts of w's children (shown, not windows) that paint themselves
// opaque, in w's coordinates.
QRegion opaqueChildrenOf(const QWidget *w)
{
    QRegion opaque;
    for (QObject *object : w->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (!child || child->isWindow() || !child->isVisible())
            continue;
        const QRegion own = clippedToMask(child, paintsOpaque(child) ? QRegion(child->rect()) : opaqueChildrenOf(child));
        if (!own.isEmpty())
            opaque += own.translated(child->pos());
    }
    return opaque & w->rect();
}

// What lies over `widget` in its window (later siblings of it and of its
// ancestors, shown), in widget's coordinates: all of it, and the part of it
// that paints itself opaque.
struct Overlying
{
    QRegion all;
    QRegion opaque;
};

Overlying overlying(const QWidget *widget)
{
    Overlying over;
    for (const QWidget *node = widget; node && !node->isWindow(); node = node->parentWidget()) {
        const QWidget *parent = node->parentWidget();
        if (!parent)
            break;
        const QPoint offset = widget->mapFrom(parent, QPoint(0, 0));
        const QObjectList &siblings = parent->children();
        for (int i = siblings.indexOf(const_cast<QWidget *>(node)) + 1; i > 0 && i < siblings.size(); ++i) {
            auto *above = qobject_cast<QWidget *>(siblings.at(i));
            if (!above || above->isWindow() || !above->isVisible())
                continue;
            QRect reach = above->rect();
            if (QGraphicsEffect *effect = above->graphicsEffect(); effect && effect->isEnabled())
                reach = effect->boundingRectFor(QRectF(reach)).toAlignedRect();
            const QRegion area = clippedToMask(above, QRegion(reach));
            const QRegion opaque =
                clippedToMask(above, paintsOpaque(above) ? QRegion(above->rect()) : opaqueChildrenOf(above));
            over.all += area.translated(above->pos() + offset);
            over.opaque += opaque.translated(above->pos() + offset);
        }
    }
    return over;
}

// The part of widget that its window shows at all: its rectangle within its
// ancestors' rectangles and masks (the window's rounded content).
QRegion shownArea(const QWidget *widget)
{
    QRegion shown(widget->rect());
    for (const QWidget *node = widget; node; node = node->parentWidget()) {
        const QPoint offset = widget->mapFrom(node, QPoint(0, 0));
        shown &= clippedToMask(node, QRegion(node->rect())).translated(offset);
        if (node->isWindow())
            break;
    }
    return shown;
}

} // namespace saveimage

using saveimage::Overlying;
using saveimage::opaqueChildrenOf;
using saveimage::overlying;
using saveimage::shownArea;

SaveImage::SaveImage(const QString &name, QObject *parent) : QGraphicsEffect(parent), m_name(name) {}

SaveImage::~SaveImage()
{
    forgetAncestors();
}

SaveImage *SaveImage::install(QWidget *widget, const QString &name)
{
    auto *effect = new SaveImage(name);
    widget->setGraphicsEffect(effect);
    effect->m_widget = widget;
    effect->watchAncestors();
    return effect;
}

void SaveImage::watchAncestors()
{
    forgetAncestors();
    for (QWidget *node = m_widget; node; node = node->parentWidget()) {
        node->installEventFilter(this);
        m_watched.append(node);
        if (node->isWindow())
            break;
    }
}

void SaveImage::forgetAncestors()
{
    for (const QPointer<QWidget> &node : qAsConst(m_watched))
        if (node)
            node->removeEventFilter(this);
    m_watched.clear();
}

void SaveImage::clearRepainted()
{
    m_repainted = QRegion();
    m_paintedAncestors.clear();
    m_clearQueued = false;
}

bool SaveImage::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        // Another chain of ancestors; looked at again once the change is done.
        QTimer::singleShot(0, this, [this] { watchAncestors(); });
        break;
    case QEvent::UpdateRequest:
        // A repaint of the window begins.
        clearRepainted();
        break;
    case QEvent::Paint:
        if (m_widget && watched != m_widget && !m_drawing) {
            auto *ancestor = static_cast<QWidget *>(watched);
            const QRegion area = static_cast<QPaintEvent *>(event)->region();
            m_repainted += area.translated(m_widget->mapFrom(ancestor, QPoint(0, 0))) & m_widget->rect();
            m_paintedAncestors.append(ancestor);
            // What was repainted belongs to this turn of the event loop only.
            if (!m_clearQueued) {
                m_clearQueued = true;
                QTimer::singleShot(0, this, [this] { clearRepainted(); });
            }
        }
        break;
    default:
        break;
    }
    return QGraphicsEffect::eventFilter(watched, event);
}

void SaveImage::draw(QPainter *painter)
{
    QWidget *w = m_widget;
    if (!w || m_drawing || !painter->paintEngine()) {
        drawSource(painter);
        return;
    }
    // The area Qt asks for, in the widget's coordinates.
    const QTransform toWidget = painter->deviceTransform().inverted();
    QRegion bounds = toWidget.map(painter->paintEngine()->systemClip()) & w->rect();
    if (painter->paintEngine()->systemClip().isEmpty())
        bounds = w->rect();
    QRegion paint = bounds;

    QBackingStore *store = w->window() ? w->window()->backingStore() : nullptr;
    const bool onScreen = store && painter->device() == store->paintDevice();
    QRegion deferred;
    // Ancestors not followed yet (the widget was moved elsewhere): their
    // paints of this repaint went unseen, so all of the area shown is painted.
    bool followed = !m_watched.isEmpty();
    {
        int i = 0;
        for (QWidget *node = w; node && followed; node = node->parentWidget(), ++i) {
            followed = i < m_watched.size() && m_watched.at(i) == node;
            if (node->isWindow())
                break;
        }
    }
    if (!followed)
        watchAncestors();
    if (onScreen && !followed) {
        bounds &= shownArea(w);
        paint = bounds - overlying(w).opaque;
    } else if (onScreen) {
        // On screen the area is the bounding rectangle of the repaint; the
        // repaint itself is what the ancestors just repainted, plus what the
        // last repaint left for this one; opaque parts of the widget may have
        // changed anywhere inside it.
        bounds &= shownArea(w);
        const Overlying over = overlying(w);
        const QRegion opaque = opaqueChildrenOf(w);
        const QRegion repainted = (m_repainted + m_requested) - over.opaque;
        m_requested = QRegion();
        paint = bounds & (repainted + (opaque - over.all));
        // Opaque parts under something half-transparent: painted again
        // right after (then known to be repainted), for they may have
        // changed under it.
        deferred = (bounds & opaque & (over.all - over.opaque)) - repainted;
        if (!deferred.isEmpty()) {
            const QPointer<QWidget> target(w);
            QTimer::singleShot(0, this, [this, target, deferred] {
                if (!target)
                    return;
                m_requested += deferred;
                target->update(deferred);
            });
        }
    }
    if (!onScreen) {
        // A render of the window or of a part of it: the widget is drawn in
        // the area asked for, within the rectangles and masks of the
        // ancestors that the render went through (a render of the widget
        // alone goes through none of them).
        const QWidget *highest = nullptr;
        for (const QWidget *node = w->parentWidget(); node; node = node->parentWidget()) {
            if (m_paintedAncestors.contains(const_cast<QWidget *>(node)))
                highest = node;
            if (node->isWindow())
                break;
        }
        for (const QWidget *node = w; highest && node; node = node->parentWidget()) {
            paint &= saveimage::clippedToMask(node, QRegion(node->rect())).translated(w->mapFrom(node, QPoint(0, 0)));
            if (node == highest)
                break;
        }
    }
    if (paint.isEmpty())
        return;
    // The widget itself, in that area only: its own painting, as without
    // the effect (the effect does not run again inside).
    m_drawing = true;
    w->render(painter, paint.boundingRect().topLeft(), paint, QWidget::DrawChildren);
    m_drawing = false;
}
