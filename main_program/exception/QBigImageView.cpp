/*
 * Shows one pixmap, scaled to fit, in a graphics view with a close button and a zoom box. The
 * current scale is held by the view alone: setImage and stepQuarters read it, work out the scale
 * they want and ask the view to zoom by the ratio of the two. The view's scaleChanged signal then
 * refreshes the percentage label. Because the fit uses the dialog's width and height, the dialog
 * needs its final size before setImage is called.
 */
#include "QBigImageView.h"

#include "SmallWidgets.h"
#include "ZWStackedLayout.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The selectors match the object names given in the constructor, and the zoom icons come from here
// alone, so renaming a widget there without changing this text loses its look.
const char kBigViewStyle[] =
    "#graphicsView{background:rgba(0,0,0,178);border:none;}"
    "#btnClose{background-color:rgba(0,0,0,178);border-radius:25px;border:none;"
    "image:url(:/Korvane/Resources/imgs/guanbiyuantu.png);}"
    "#btnClose:hover{image:url(:/Korvane/Resources/imgs/guanbiyuantu-h.png);}"
    "#widgetToolView{background-color:rgba(0,0,0,153);border-radius:4px;}"
    "#widgetToolView QToolButton{color:#FFFFFF;border:none;padding-left:23px;background-position:left;"
    "background-repeat:no-repeat;font-family:\"微软雅黑\";font-size:12px;}"
    "#widgetToolView QToolButton:hover{color:#2BD48D;}"
    "#btnZoomoutView{background-image:url(:/Korvane/Resources/imgs/zoomout.png);}"
    "#btnZoomoutView:hover{background-image:url(:/Korvane/Resources/imgs/zoomout-h.png);}"
    "#btnZoominView{background-image:url(:/Korvane/Resources/imgs/zoomin.png);}"
    "#btnZoominView:hover{background-image:url(:/Korvane/Resources/imgs/zoomin-h.png);}"
    "#labelScaleView{color:#FFFFFF;font-family:\"微软雅黑\";font-size:12px;}";

QToolButton *bigViewZoomButton(const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setMaximumWidth(24);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    return button;
}

} // namespace

QBigImageView::QBigImageView(QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint)
{
    // Lets the half-transparent black of the style sheet show the screen behind the dialog instead
    // of an opaque window background.
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("QBigImageView"));
    setWindowTitle(QStringLiteral("QBigImageView"));
    setStyleSheet(QString::fromUtf8(kBigViewStyle));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_graphicsView = new MyGraphicsView(this);
    m_graphicsView->setObjectName(QStringLiteral("graphicsView"));
    m_graphicsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_graphicsView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_graphicsView->setFrameShape(QFrame::NoFrame);
    m_graphicsView->setBackgroundBrush(Qt::NoBrush);
    layout->addWidget(m_graphicsView);

    // The overlay: close button at the top right, zoom box at the bottom centre.
    auto *overlay = new QVBoxLayout;
    overlay->setSpacing(0);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 60, 60, 0);
    top->addStretch();
    m_btnClose = new QPushButton(this);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    m_btnClose->setFixedSize(52, 52);
    m_btnClose->setCursor(Qt::PointingHandCursor);
    top->addWidget(m_btnClose);
    overlay->addLayout(top);
    overlay->addStretch();
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 60);
    bottom->addStretch();
    m_widgetToolView = new QWidget(this);
    m_widgetToolView->setObjectName(QStringLiteral("widgetToolView"));
    m_widgetToolView->setAttribute(Qt::WA_StyledBackground);
    m_widgetToolView->setFixedSize(150, 40);
    auto *tools = new QHBoxLayout(m_widgetToolView);
    tools->setContentsMargins(30, 0, 30, 0);
    m_btnZoomoutView = bigViewZoomButton(QStringLiteral("btnZoomoutView"), m_widgetToolView);
    m_labelScaleView = new QLabel(QStringLiteral("25%"), m_widgetToolView);
    m_labelScaleView->setObjectName(QStringLiteral("labelScaleView"));
    m_labelScaleView->setAlignment(Qt::AlignCenter);
    m_btnZoominView = bigViewZoomButton(QStringLiteral("btnZoominView"), m_widgetToolView);
    tools->addWidget(m_btnZoomoutView);
    tools->addWidget(m_labelScaleView, 1);
    tools->addWidget(m_btnZoominView);
    bottom->addWidget(m_widgetToolView);
    bottom->addStretch();
    overlay->addLayout(bottom);
    layout->addLayout(overlay);
    new ZWStackedLayout(this);

    m_scene = new QGraphicsScene(this);
    // The item is made once with a null pixmap and then reused, so setImage and the close button
    // only swap its pixmap and m_pixmapItem stays valid.
    m_pixmapItem = m_scene->addPixmap(QPixmap());
    m_pixmapItem->setTransformationMode(Qt::SmoothTransformation);
    m_graphicsView->setScene(m_scene);

    // The slot names also fit Qt's automatic on_object_signal pattern. Calling connectSlotsByName
    // on this dialog as well would connect them a second time, and one click would then step
    // twice.
    connect(m_btnZoominView, &QToolButton::clicked, this, &QBigImageView::on_btnZoominView_clicked);
    connect(m_btnZoomoutView, &QToolButton::clicked, this, &QBigImageView::on_btnZoomoutView_clicked);
    connect(m_btnClose, &QPushButton::clicked, this, &QBigImageView::on_btnClose_clicked);
    connect(m_graphicsView, &MyGraphicsView::scaleChanged, this, &QBigImageView::on_graphicsView_scaleChanged);
    // No scale change has been signalled yet, so this replaces the label's initial text with the
    // view's real scale.
    on_graphicsView_scaleChanged();
}

QBigImageView::~QBigImageView() = default;

QString QBigImageView::scaleText(double scale)
{
    // No decimals and at least two characters, padded with a space: 0.333 gives "33%", 1.5 gives
    // "150%" and 0.05 gives " 5%".
    return QStringLiteral("%1%").arg(scale * 100, 2, 'f', 0, QLatin1Char(' '));
}

void QBigImageView::setImage(const QPixmap &image)
{
    // Nobody should pass a null image; if one comes, the view stays as it is
    // rather than fitting an empty item (which would divide by zero).
    if (image.isNull())
        return;
    m_pixmapItem->setPixmap(image);
    if (layout())
        layout()->update();
    m_graphicsView->centerOn(m_pixmapItem);
    const QRectF bounds = m_pixmapItem->boundingRect();
    if (bounds.width() <= 0 || bounds.height() <= 0)
        return;
    // The smaller ratio makes the whole page visible. A 2000 x 3000 image in a 1500 x 1000 dialog
    // gives min(0.333, 0.75) = 0.333. This scale is not rounded to a quarter.
    const double target = std::min(height() / bounds.height(), width() / bounds.width());
    // The argument is a factor on the present scale, not the scale itself: going from 0.5 to 0.333
    // passes about 0.667.
    m_graphicsView->zoom(static_cast<float>(target / m_graphicsView->currentScale()));
}

void QBigImageView::stepQuarters(int delta)
{
    const double current = m_graphicsView->currentScale();
    // Rounds the scale to the nearest count of quarters, since a fitted image is seldom on one.
    // From 0.333, 0.333 * 4 + 0.5 = 1.83 becomes 1, so one step up leads to 2 quarters, a scale of
    // 0.5.
    const int steps = static_cast<int>(current * 4 + 0.5);
    // The limits are 1 and 40 quarters, or 0.25 and 10.0. A step down from 0.333 goes from 1 to 0,
    // is clamped back to 1 and so changes nothing.
    const int target = std::clamp(steps + delta, 1, 40);
    if (target == steps)
        return;
    m_graphicsView->zoom(static_cast<float>(target * 0.25 / current));
}

void QBigImageView::on_btnZoominView_clicked() { stepQuarters(-1); }

void QBigImageView::on_btnZoomoutView_clicked() { stepQuarters(1); }

void QBigImageView::on_btnClose_clicked()
{
    // Dropping the pixmap keeps the old page from showing when the dialog is opened again, and
    // lets go of its image data. The view's scale is left alone, which setImage allows for by
    // dividing by it.
    m_pixmapItem->setPixmap(QPixmap());
    close();
}

void QBigImageView::on_graphicsView_scaleChanged()
{
    m_labelScaleView->setText(scaleText(m_graphicsView->currentScale()));
}
