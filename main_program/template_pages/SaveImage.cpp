#include "SaveImage.h"

#include <QBackingStore>
#include <QEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

// Helpers named apart: this file shares a translation unit with others.
namespace saveimage {

bool sameTransform(const QTransform &a, const QTransform &b)
{
    const qreal pa[] = {a.m11(), a.m12(), a.m13(), a.m21(), a.m22(), a.m23(), a.m31(), a.m32(), a.m33()};
    const qreal pb[] = {b.m11(), b.m12(), b.m13(), b.m21(), b.m22(), b.m23(), b.m31(), b.m32(), b.m33()};
    for (int i = 0; i < 9; ++i)
        if (qAbs(pa[i] - pb[i]) > 1e-6)
            return false;
    return true;
}

QRegion clippedToMask(const QWidget *w, QRegion r)
{
    const QRegion mask = w->mask();
    if (!mask.isEmpty())
        r &= mask;
    return r;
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

SaveImageProbe::SaveImageProbe(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("saveImageProbe"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void SaveImageProbe::paintEvent(QPaintEvent *event)
{
    // Nothing is drawn: the painter only tells where this paint goes.
    QPainter painter(this);
    QPaintEngine *engine = painter.paintEngine();
    m_device = engine ? engine->paintDevice() : nullptr;
    m_toDevice = painter.deviceTransform();
    m_area = event->region();
    m_fresh = m_device != nullptr;
}

bool SaveImageProbe::take(const QPaintDevice *device, const QTransform &toDevice, QRegion *area)
{
    const bool matches = m_fresh && device == m_device && saveimage::sameTransform(toDevice, m_toDevice);
    m_fresh = false;
    if (matches)
        *area = m_area;
    return matches;
}

SaveImage::SaveImage(const QString &name, QObject *parent) : QGraphicsEffect(parent), m_name(name) {}

SaveImage::~SaveImage()
{
    if (m_widget)
        m_widget->removeEventFilter(this);
    delete m_probe.data();
}

SaveImage *SaveImage::install(QWidget *widget, const QString &name)
{
    auto *effect = new SaveImage(name);
    widget->setGraphicsEffect(effect);
    effect->m_widget = widget;
    widget->installEventFilter(effect);
    effect->placeProbe();
    return effect;
}

void SaveImage::placeProbe()
{
    QWidget *w = m_widget;
    QWidget *parent = w && !w->isWindow() ? w->parentWidget() : nullptr;
    if (!parent) {
        delete m_probe.data();
        return;
    }
    if (!m_probe)
        m_probe = new SaveImageProbe(parent);
    else if (m_probe->parentWidget() != parent)
        m_probe->setParent(parent);
    m_probe->setGeometry(w->geometry());
    m_probe->stackUnder(w);
    m_probe->setVisible(!w->isHidden());
}

bool SaveImage::probeRightUnder() const
{
    QWidget *w = m_widget;
    if (!w || !m_probe || !w->parentWidget() || m_probe->parentWidget() != w->parentWidget()
        || m_probe->geometry() != w->geometry())
        return false;
    const QObjectList &siblings = w->parentWidget()->children();
    for (int i = siblings.indexOf(w) - 1; i >= 0; --i) {
        auto *below = qobject_cast<QWidget *>(siblings.at(i));
        if (below && !below->isWindow())
            return below == m_probe;
    }
    return false;
}

bool SaveImage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (m_probe)
                m_probe->setGeometry(m_widget->geometry());
            break;
        case QEvent::Show:
        case QEvent::Hide:
            if (m_probe)
                m_probe->setVisible(!m_widget->isHidden());
            break;
        case QEvent::ParentChange:
        case QEvent::ZOrderChange:
            placeProbe();
            break;
        default:
            break;
        }
    }
    return QGraphicsEffect::eventFilter(watched, event);
}

void SaveImage::draw(QPainter *painter)
{
    QWidget *w = m_widget;
    QPaintEngine *engine = painter->paintEngine();
    if (!w || m_drawing || !engine) {
        drawSource(painter);
        return;
    }
    // The area Qt asks for, in the widget's coordinates (on screen the
    // bounding rectangle of the repaint).
    const QTransform toDevice = painter->deviceTransform();
    const QRegion clip = engine->systemClip();
    QRegion paint = clip.isEmpty() ? QRegion(w->rect()) : toDevice.inverted().map(clip) & w->rect();

    // The exact area: the probe right under the widget was painted over it
    // just before, on the same device at the same place.
    QRegion exact;
    const bool probed = m_probe && m_probe->take(engine->paintDevice(), toDevice, &exact);
    if (probed && probeRightUnder()) {
        paint &= exact;
    } else {
        if (m_probe && !probeRightUnder())
            QMetaObject::invokeMethod(this, [this] { placeProbe(); }, Qt::QueuedConnection);
        // Without it (a render of the widget alone, or the probe out of
        // place for this one pass): all that was asked, and on screen only
        // what the window shows of the widget.
        QBackingStore *store = w->window() ? w->window()->backingStore() : nullptr;
        if (store && painter->device() == store->paintDevice())
            paint &= saveimage::shownArea(w);
    }
    if (paint.isEmpty())
        return;

    // The widget itself, in that area only: its own painting, as without the
    // effect (the effect does not run again inside). Qt places the clips of
    // effects inside the widget by device offsets, so the widget is drawn
    // through the painter without its world translation, at its device place.
    m_drawing = true;
    painter->save();
    QPoint at = paint.boundingRect().topLeft();
    const QTransform world = painter->worldTransform();
    if (world.type() <= QTransform::TxTranslate && qAbs(world.dx() - qRound(world.dx())) < 1e-9
        && qAbs(world.dy() - qRound(world.dy())) < 1e-9) {
        at += QPoint(qRound(world.dx()), qRound(world.dy()));
        painter->setWorldTransform(QTransform());
    }
    w->render(painter, at, paint, QWidget::DrawChildren);
    painter->restore();
    m_drawing = false;
}
