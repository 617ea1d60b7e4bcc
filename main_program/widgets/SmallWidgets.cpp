/*
 * Adapts stock Qt widgets by overriding how they paint, measure themselves or take input. The
 * combo box hands the painting of its pop-up to an event filter on the list's container. In the
 * graphics view, wheel, key and drag input ends in zoom(), translate() or rotate(); zoom() keeps
 * m_scale, which translate() needs to turn scene distances into pixels. The table header holds its
 * own checked state, flips it on a press, reports it by signal and reads it back when painting.
 */
#include "SmallWidgets.h"

#include "PopupShadow.h"

#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QWheelEvent>

namespace {

// The string is built once and shared by the list and its container in every combo box.
const QString &comboStyle()
{
    static const QString style = QStringLiteral(
        "QFrame{background-color:rgba(255,255,255,0);font:12px \"微软雅黑\";}"
        "QListView{margin:4px;background-color:#ffffff;border:1px solid #E3EEF3;border-radius:4px;padding-top:4px;"
        "padding-bottom:4px;outline:none;font:12px \"微软雅黑\";color:#495060;selection-background-color:#2AD48D;"
        "selection-color:#ffffff;}"
        "QListView::item{background-color:#ffffff;height:30px;padding-left:2px;padding-right:2px;}"
        "QListView::item:hover,QListView::item:selected{background-color:#2AD48D;color:#ffffff;}");
    return style;
}

} // namespace

ComboBoxViewContainerEventFilter::ComboBoxViewContainerEventFilter(QObject *parent) : QObject(parent) {}

bool ComboBoxViewContainerEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    auto *container = qobject_cast<QWidget *>(watched);
    if (!container)
        return false;
    switch (event->type()) {
    case QEvent::WinIdChange:
        // Windows draws a shadow of its own around pop-ups unless the window
        // class is changed; X11 and Wayland pop-ups have none.
        m_classStyleChanged = true;
        return false;
    // The pop-up grows by 4 px at each side, which leaves room for the shadow: left 100 and width
    // 200 become left 96 and width 208.
    case QEvent::Show: {
        QRect g = container->geometry();
        g.setLeft(g.left() - 4);
        g.setRight(g.right() + 4);
        container->setGeometry(g);
        return false;
    }
    case QEvent::Paint: {
        QPainter painter(container);
        paintPopupShadowCard(painter, container->width(), container->height());
        // Returning true stops the container's own painting, which would otherwise draw over the
        // card. The list inside still paints itself, as a child with its own paint events.
        return true;
    }
    default:
        return false;
    }
}

// Order matters here: setView() moves the list into the combo box's pop-up container, so
// parentWidget() gives that container only afterwards.
MyComboBoxShadowView::MyComboBoxShadowView(QWidget *parent) : QComboBox(parent)
{
    auto *list = new QListView;
    setView(list);
    list->setStyleSheet(comboStyle());
    if (QWidget *container = list->parentWidget()) {
        container->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        if (auto *frame = qobject_cast<QFrame *>(container))
            frame->setFrameStyle(QFrame::NoFrame);
        // The container has to be see-through, or the area around the rounded card would show as a
        // filled rectangle.
        container->setAttribute(Qt::WA_TranslucentBackground);
        container->setStyleSheet(comboStyle());
        // The filter is a child of the combo box and is deleted with it.
        container->installEventFilter(new ComboBoxViewContainerEventFilter(this));
    }
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString &text) { setToolTip(text); });
}

// Asks the style for the text field's rectangle and takes 1 px off each side, so a 100 px field
// leaves 98 px for the text. Text that is too long ends in an ellipsis.
QString MyComboBoxShadowView::elidedText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
                            .adjusted(1, 1, -1, -1);
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width(), Qt::TextShowMnemonic);
}

// Replaces the stock painting: the frame and arrow come first, then the label, whose text is
// swapped for the elided one just before it is drawn.
void MyComboBoxShadowView::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = elidedText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

MyGraphicsView::MyGraphicsView(QWidget *parent) : QGraphicsView(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setCursor(Qt::PointingHandCursor);
    setRenderHint(QPainter::Antialiasing);
    // The scene rectangle reaches about 2^30 units from the origin each way. A view scrolls only
    // within its scene rectangle, so a small one would stop centerOn() from panning freely.
    const qreal half = 1 << 30;
    setSceneRect(-half, -half, 2147483647.0, 2147483647.0);
    centerOn(0, 0);
}

void MyGraphicsView::zoomIn() { zoom(static_cast<float>(1 + m_zoomDelta)); }

void MyGraphicsView::zoomOut() { zoom(static_cast<float>(1 - m_zoomDelta)); }

// Tests the new scale before applying it, by mapping a unit square through the would-be transform.
// A step that would leave 0.07 to 100 is dropped whole, not clamped, and emits nothing. From scale
// 1 without rotation, 48 steps of 1.1 fit (about 97) and the 49th is refused.
void MyGraphicsView::zoom(float scaleFactor)
{
    const qreal width = transform().scale(scaleFactor, scaleFactor).mapRect(QRectF(0, 0, 1, 1)).width();
    if (width < 0.07 || width > 100)
        return;
    scale(scaleFactor, scaleFactor);
    // This must change together with the view's transform, since translate() relies on it; calling
    // scale() directly would leave it stale.
    m_scale *= scaleFactor;
    emit scaleChanged();
}

// Takes a distance in scene units, turns it into pixels and centres the view on the point that far
// back from the middle. In an unrotated 800 x 600 viewport at scale 2 and speed 1, a delta of (10,
// 0) gives 20 px, so the point at (380, 300) becomes the centre and the content moves right.
void MyGraphicsView::translate(QPointF delta)
{
    delta *= m_scale;
    delta *= m_translateSpeed;
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    const QPoint centre(viewport()->width() / 2, viewport()->height() / 2);
    const QPointF target = QPointF(centre) - delta;
    centerOn(mapToScene(QPoint(int(target.x()), int(target.y()))));
    // Leaves the anchor at the view's centre, so later zooms and rotations turn about the middle
    // of the view.
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
}

// Handled keys stop here; the rest go to the base class. Rotation is in degrees and leaves m_scale
// unchanged.
void MyGraphicsView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left: translate(QPointF(-2, 0)); break;
    case Qt::Key_Right: translate(QPointF(2, 0)); break;
    case Qt::Key_Up: translate(QPointF(0, -2)); break;
    case Qt::Key_Down: translate(QPointF(0, 2)); break;
    case Qt::Key_Plus: zoomIn(); break;
    case Qt::Key_Minus: zoomOut(); break;
    case Qt::Key_Space: rotate(-5); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: rotate(5); break;
    default: QGraphicsView::keyPressEvent(event);
    }
}

void MyGraphicsView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == m_dragButton) {
        m_dragging = true;
        m_lastPos = event->pos();
    }
    QGraphicsView::mousePressEvent(event);
}

void MyGraphicsView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        translate(mapToScene(event->pos()) - mapToScene(m_lastPos));
    // Stored after the pan, so the next move measures only the distance since this one.
    m_lastPos = event->pos();
    QGraphicsView::mouseMoveEvent(event);
}

void MyGraphicsView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == m_dragButton)
        m_dragging = false;
    QGraphicsView::mouseReleaseEvent(event);
}

void MyGraphicsView::wheelEvent(QWheelEvent *event)
{
    if (event->angleDelta().y() > 0)
        zoomIn();
    else
        zoomOut();
}

MyScrollArea::MyScrollArea(QWidget *parent) : QScrollArea(parent) {}

// Adds up the frame, the content's hint and any scroll bars that are always shown, then caps the
// sum in units of the font height. With a 16 px font the cap is 576 x 384.
QSize MyScrollArea::sizeHint() const
{
    const int f = 2 * frameWidth();
    QSize size(f, f);
    const int h = fontMetrics().height();
    if (QWidget *w = widget()) {
        // Content whose height depends on its width is measured at a width of 900.
        if (w->hasHeightForWidth())
            size += QSize(900, w->heightForWidth(900));
        else
            size += w->sizeHint();
    } else {
        // Without content the hint is 12 by 8 font heights, 192 x 128 for a 16 px font, plus the
        // frame.
        size += QSize(12 * h, 8 * h);
    }
    if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        size.rwidth() += verticalScrollBar()->sizeHint().width();
    if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        size.rheight() += horizontalScrollBar()->sizeHint().height();
    return size.boundedTo(QSize(36 * h, 24 * h));
}

QSize MyScrollArea::minimumSizeHint() const { return QSize(10, 20); }

void MyScrollArea::resizeEvent(QResizeEvent *event) { QScrollArea::resizeEvent(event); }

QCheckBoxClickAnywhere::QCheckBoxClickAnywhere(QWidget *parent) : QCheckBox(parent) {}

bool QCheckBoxClickAnywhere::hitButton(const QPoint &pos) const
{
    // The box sits at its parent's origin, where its geometry is its whole area.
    return geometry().contains(pos);
}

ZWHeaderView::ZWHeaderView(Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent),
      m_checkedImage(new QImage(QStringLiteral(":/Korvane/Resources/imgs/xuanzhong.png"))),
      m_uncheckedImage(new QImage(QStringLiteral(":/Korvane/Resources/imgs/weixuanzhong.png")))
{
}

// The images are not QObjects, so no parent deletes them; the header owns both.
ZWHeaderView::~ZWHeaderView()
{
    delete m_checkedImage;
    delete m_uncheckedImage;
}

void ZWHeaderView::mousePressEvent(QMouseEvent *event)
{
    const int p = sectionPosition(m_checkSection);
    const int s = sectionSize(m_checkSection);
    const int x = event->pos().x();
    if (p <= x && x <= p + s) {
        m_checked = !m_checked;
        // 2 and 0 are the values of Qt::Checked and Qt::Unchecked.
        emit stateChanged(m_checked ? 2 : 0);
        viewport()->update();
    }
    QHeaderView::mousePressEvent(event);
}

void ZWHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    // The base class may change the pen, font or clip, so the painter is restored before the
    // picture goes on top.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex == m_checkSection)
        painter->drawImage(QPoint(sectionPosition(logicalIndex) + 20, 15), m_checked ? *m_checkedImage : *m_uncheckedImage);
}

// The button belongs to its parent; with a null parent the caller has to delete it.
QToolButton *makeBackButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("btnFanhui"));
    button->setText(QStringLiteral("返回"));
    button->setIcon(QIcon(QStringLiteral(":/Korvane/Resources/imgs/fanhui.png")));
    button->setIconSize(QSize(26, 26));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
