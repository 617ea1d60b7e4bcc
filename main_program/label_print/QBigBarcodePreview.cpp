/*
 * Shows one recorded page at a time in a frameless dialog, with its own zoom and page turning.
 * setPages stores the document and queues fitToWindow, which lets renderPage record the page into
 * a QPicture through the requestPaint signal, then scales the view until the page fits and
 * refreshes the page display. Page turns record anew but keep the scale, while zoom steps change
 * the view and leave the recording alone. The view's scaleChanged signal keeps the percentage
 * label current. Without a slot on requestPaint the page stays blank white.
 */
#include "QBigBarcodePreview.h"

#include "SmallWidgets.h"
#include "ZWStackedLayout.h"

#include <QFrame>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// The rules match by object name, so a button takes this look only if it is named btnPrePage or
// btnNextPage and the sheet is set on it or on one of its parents.
QString pageTurnButtonStyle()
{
    return QStringLiteral(
        "#btnPrePage,#btnNextPage{border:none;min-width:52px;max-width:52px;min-height:52px;max-height:52px;}"
        "#btnPrePage{image:url(:/Korvane/Resources/imgs/label_prepage.png);}"
        "#btnPrePage:hover{image:url(:/Korvane/Resources/imgs/label_prepage-h.png);}"
        "#btnPrePage:disabled{image:url(:/Korvane/Resources/imgs/label_prepage-d.png);}"
        "#btnNextPage{image:url(:/Korvane/Resources/imgs/label_nextpage.png);}"
        "#btnNextPage:hover{image:url(:/Korvane/Resources/imgs/label_nextpage-h.png);}"
        "#btnNextPage:disabled{image:url(:/Korvane/Resources/imgs/label_nextpage-d.png);}");
}

MyGraphicsItem::MyGraphicsItem(const QPicture &picture, QGraphicsItem *parent)
    : QGraphicsItem(parent), m_picture(picture)
{
}

// The bounds grow with what was drawn into the picture, which is why renderPage first fills the
// whole page white. An empty picture gives an empty rectangle, and fitToWindow then leaves the
// scale alone.
QRectF MyGraphicsItem::boundingRect() const
{
    if (m_picture.isNull())
        return QRectF();
    return m_picture.boundingRect();
}

// Replays the recorded drawing commands at the item's origin, so text and lines are drawn anew at
// the view's scale and stay sharp when enlarged.
void MyGraphicsItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    if (!m_picture.isNull())
        painter->drawPicture(0, 0, m_picture);
}

QBigBarcodePreview::QBigBarcodePreview(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint)
{
    setObjectName(QStringLiteral("QBigBarcodePreview"));
    setWindowTitle(QStringLiteral("条码预览"));
    // Lets the half-transparent backdrop of #graphicsView (alpha 178 of 255) show what lies behind
    // the window; without it the dialog would have an opaque background.
    setAttribute(Qt::WA_TranslucentBackground);
    resize(1084, 769);
    setStyleSheet(QStringLiteral(
        "#graphicsView{background:rgba(0,0,0,178);border:none;}"
        "#btnClose{border:none;border-radius:25px;background:rgba(0,0,0,178);"
        "image:url(:/Korvane/Resources/imgs/preview_close.png);}"
        "#btnClose:hover{image:url(:/Korvane/Resources/imgs/preview_close-h.png);}"
        "#widgetToolView{border-radius:4px;background:rgba(0,0,0,153);}"
        "#labelYema,#labelScaleView{color:#FFFFFF;font-family:\"微软雅黑\";font-size:14px;}"
        "#btnZoomoutView,#btnZoominView{border:none;background:transparent;color:#FFFFFF;"
        "font-family:\"微软雅黑\";font-size:18px;max-width:24px;}"
        "#btnZoomoutView:hover,#btnZoominView:hover{color:#2BD48D;}") +
                  pageTurnButtonStyle());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *canvas = new QWidget(this);
    canvas->setObjectName(QStringLiteral("widgetCanvas"));
    outer->addWidget(canvas);
    // The stack takes three layers over the same canvas: the view, the page buttons, and the
    // column with close button and tools. The view is created first because Qt places later
    // siblings above earlier ones, which keeps the buttons over the page.
    auto *stack = new ZWStackedLayout(canvas);

    m_view = new MyGraphicsView(canvas);
    m_view->setObjectName(QStringLiteral("graphicsView"));
    m_view->setFrameShape(QFrame::NoFrame);
    stack->addWidget(m_view);

    auto *pageRow = new QHBoxLayout;
    pageRow->setObjectName(QStringLiteral("horizontalLayoutNextPreBtn"));
    pageRow->addItem(new QSpacerItem(120, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_btnPrePage = new QPushButton(canvas);
    m_btnPrePage->setObjectName(QStringLiteral("btnPrePage"));
    pageRow->addWidget(m_btnPrePage, 0, Qt::AlignVCenter);
    pageRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnNextPage = new QPushButton(canvas);
    m_btnNextPage->setObjectName(QStringLiteral("btnNextPage"));
    pageRow->addWidget(m_btnNextPage, 0, Qt::AlignVCenter);
    pageRow->addItem(new QSpacerItem(120, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    for (QPushButton *button : {m_btnPrePage, m_btnNextPage}) {
        button->setFixedSize(52, 52);
        button->setCursor(Qt::PointingHandCursor);
    }
    stack->addItem(pageRow);

    auto *closeColumn = new QVBoxLayout;
    closeColumn->setObjectName(QStringLiteral("verticalLayoutClose"));
    auto *closeRow = new QHBoxLayout;
    closeRow->setObjectName(QStringLiteral("horizontalLayout"));
    closeRow->setContentsMargins(0, 60, 60, 0);
    closeRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnClose = new QPushButton(canvas);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    m_btnClose->setFixedSize(52, 52);
    m_btnClose->setCursor(Qt::PointingHandCursor);
    closeRow->addWidget(m_btnClose);
    closeColumn->addLayout(closeRow);
    // This stretching spacer takes the spare height, pushing the close button to the top and the
    // tool bar to the bottom.
    closeColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *toolRow = new QHBoxLayout;
    toolRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    toolRow->setContentsMargins(0, 0, 0, 60);
    toolRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *tools = new QWidget(canvas);
    tools->setObjectName(QStringLiteral("widgetToolView"));
    tools->setAttribute(Qt::WA_StyledBackground);
    tools->setFixedSize(230, 40);
    auto *toolLayout = new QHBoxLayout(tools);
    toolLayout->setObjectName(QStringLiteral("horizontalLayout_4"));
    toolLayout->setContentsMargins(20, 8, 20, 8);
    toolLayout->setSpacing(0);
    // The text is a placeholder until fitToWindow runs and updatePageInfo writes the real numbers.
    m_labelYema = new QLabel(QStringLiteral("1/50页"), tools);
    m_labelYema->setObjectName(QStringLiteral("labelYema"));
    m_labelYema->setAlignment(Qt::AlignCenter);
    toolLayout->addWidget(m_labelYema);
    toolLayout->addItem(new QSpacerItem(12, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *line = new QFrame(tools);
    line->setObjectName(QStringLiteral("lineS"));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedWidth(1);
    line->setStyleSheet(QStringLiteral("background:#979797;border:none;"));
    toolLayout->addWidget(line);
    toolLayout->addItem(new QSpacerItem(12, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnZoomout = new QPushButton(QStringLiteral("+"), tools);
    m_btnZoomout->setObjectName(QStringLiteral("btnZoomoutView"));
    m_btnZoomout->setCursor(Qt::PointingHandCursor);
    toolLayout->addWidget(m_btnZoomout);
    m_labelScale = new QLabel(QStringLiteral("25%"), tools);
    m_labelScale->setObjectName(QStringLiteral("labelScaleView"));
    m_labelScale->setAlignment(Qt::AlignCenter);
    m_labelScale->setMinimumWidth(48);
    toolLayout->addWidget(m_labelScale);
    m_btnZoomin = new QPushButton(QStringLiteral("-"), tools);
    m_btnZoomin->setObjectName(QStringLiteral("btnZoominView"));
    m_btnZoomin->setCursor(Qt::PointingHandCursor);
    toolLayout->addWidget(m_btnZoomin);
    toolRow->addWidget(tools);
    toolRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    closeColumn->addLayout(toolRow);
    stack->addItem(closeColumn);

    // The dialog owns the scene, since setScene does not pass ownership to the view. The scene in
    // turn owns the page item while it is in it.
    m_scene = new QGraphicsScene(this);
    m_view->setScene(m_scene);
    // Without scroll bars the page can use the full area of the view, which matches the dialog
    // size that fitToWindow divides by.
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    connect(m_view, &MyGraphicsView::scaleChanged, this, &QBigBarcodePreview::showScale);
    // Go by the signs on the buttons: m_btnZoomin carries "-" and shrinks, m_btnZoomout carries
    // "+" and enlarges.
    connect(m_btnZoomin, &QPushButton::clicked, this, &QBigBarcodePreview::shrinkStep);
    connect(m_btnZoomout, &QPushButton::clicked, this, &QBigBarcodePreview::enlargeStep);
    connect(m_btnPrePage, &QPushButton::clicked, this, &QBigBarcodePreview::prevPage);
    connect(m_btnNextPage, &QPushButton::clicked, this, &QBigBarcodePreview::nextPage);
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::close);
    showScale();
}

QBigBarcodePreview::~QBigBarcodePreview() = default;

// The page number is stored unchecked; renderPage asks for a page only if it lies in 1..pageCount.
// The queued call is dropped if the dialog is destroyed first.
void QBigBarcodePreview::setPages(const QPageSize &pageSize, int pageCount, int currentPage)
{
    m_pageSize = pageSize;
    m_pageCount = pageCount;
    m_currentPage = currentPage;
    QTimer::singleShot(0, this, &QBigBarcodePreview::fitToWindow);
}

void QBigBarcodePreview::renderPage()
{
    // removeItem hands the item back to the caller, so it has to be deleted here.
    if (m_item) {
        m_scene->removeItem(m_item);
        delete m_item;
        m_item = nullptr;
    }
    QPicture picture;
    QPainter painter(&picture);
    // The page is measured at the picture's own resolution, so a slot that works out positions
    // from the painter's resolution meets the same page size.
    const QSize page = m_pageSize.isValid() ? m_pageSize.sizePixels(picture.logicalDpiX()) : QSize();
    painter.fillRect(QRect(QPoint(0, 0), page), Qt::white);
    // Set after the white fill, this cuts off whatever a label draws beyond the page edge, as long
    // as the slot sets no clip of its own.
    painter.setClipRect(QRect(QPoint(0, 0), page), Qt::ReplaceClip);
    if (m_pageCount > 0 && m_currentPage >= 1 && m_currentPage <= m_pageCount)
        emit requestPaint(&painter, m_currentPage);
    // Recording must be finished before the picture is copied into the item. The painter is a
    // local object, so slots on requestPaint have to be connected directly and finish drawing
    // before they return.
    painter.end();
    m_item = new MyGraphicsItem(picture);
    m_scene->addItem(m_item);
    m_view->centerOn(m_item);
}

void QBigBarcodePreview::fitToWindow()
{
    renderPage();
    const QRectF bounds = m_item ? m_item->boundingRect() : QRectF();
    if (bounds.width() > 0 && bounds.height() > 0) {
        // The smaller ratio wins, so both sides fit: a page of 800 x 1000 in a dialog of 1000 x
        // 750 gives min(0.75, 1.25) = 0.75.
        const double s = std::min(height() / bounds.height(), width() / bounds.width());
        // zoom takes a factor on top of the current scale, hence the division: going from 0.5 to
        // 0.75 needs 1.5.
        m_view->zoom(float(s / m_view->currentScale()));
        m_view->centerOn(m_item);
    }
    updatePageInfo();
}

// On page 1 of 3 the previous button is off and the next one on; with no pages both are off.
void QBigBarcodePreview::updatePageInfo()
{
    m_labelYema->setText(QStringLiteral("%1/%2页").arg(m_currentPage).arg(m_pageCount));
    m_btnPrePage->setEnabled(m_pageCount >= 1 && m_currentPage - 1 > 0);
    m_btnNextPage->setEnabled(m_pageCount >= 1 && m_pageCount >= m_currentPage + 1);
}

// Stops at the last page, where the same page is simply recorded again. Calling renderPage instead
// of fitToWindow keeps the zoom the user has chosen.
void QBigBarcodePreview::nextPage()
{
    if (m_pageCount > 0 && m_pageCount >= m_currentPage + 1)
        ++m_currentPage;
    renderPage();
    updatePageInfo();
}

void QBigBarcodePreview::prevPage()
{
    if (m_pageCount > 0 && m_currentPage - 1 > 0)
        --m_currentPage;
    renderPage();
    updatePageInfo();
}

// Levels are quarters of full size, so level 4 is 100 %. A fitted scale of 0.68 counts as level
// int(2.72 + 0.5) = 3; enlarging asks for level 4 and zooms by 1 / 0.68 to exactly 100 %, which
// brings an odd fitted scale onto the quarter grid.
void QBigBarcodePreview::zoomToLevel(int target)
{
    const double scale = m_view->currentScale();
    const int level = int(scale * 4 + 0.5);
    // Keeps the target within 25 % and 1000 %. At level 40 a further enlarging step is clamped
    // back to 40 and ends at the next check.
    target = std::clamp(target, 1, 40);
    if (target == level)
        return;
    m_view->zoom(float(target * 0.25 / scale));
}

void QBigBarcodePreview::shrinkStep() { zoomToLevel(int(m_view->currentScale() * 4 + 0.5) - 1); }

void QBigBarcodePreview::enlargeStep() { zoomToLevel(int(m_view->currentScale() * 4 + 0.5) + 1); }

// Rounds to whole percent, so a fitted scale of 0.684 reads 68%. The constructor calls it once to
// replace the placeholder text.
void QBigBarcodePreview::showScale()
{
    m_labelScale->setText(QStringLiteral("%1%").arg(m_view->currentScale() * 100, 2, 'f', 0));
}
