/*
 * Shows one page image of a surface model in a scroll area, with page buttons, two toolbars,
 * stepped zoom, quarter turns and two user-placed marks. showSurface looks the id up in the model,
 * startLoad downloads the image or passes on a file path, decodeOffThread decodes it on a pool
 * thread, and imageArrived puts the result on screen. m_generation ties a result to its request:
 * showSurface and the destructor raise it, so late results are dropped. m_image and m_scale define
 * what is drawn, and marks are kept in image pixels. The page buttons and arrows only emit
 * requests; the page changes when showSurface is called.
 */
#include "PaperImageView.h"

#include "PaperImageLabel.h"
#include "QBigImageView.h"
#include "ZWStackedLayout.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char kImgs[] = ":/Korvane/Resources/imgs/";

// The selectors match the object names given in buildForm. Renaming an object there silently drops
// its colours and, for the tool buttons, its icon, since the icons come from here as background
// images and not from setIcon.
const char kImageViewStyle[] =
    "PaperImageView,#scrollArea,#scrollAreaWidgetContents{background-color:#E8ECF0;}"
    "#labelTimeTip,#labelTime{color:#92A0AF;font-family:\"微软雅黑\";font-size:12px;}"
    "#labelDi,#labelMian{color:#2B3440;font-family:\"微软雅黑\";font-size:12px;}"
    "#widgetSurfaceButtons QPushButton{color:#2B3440;border:none;background:transparent;min-width:18px;"
    "font-family:\"微软雅黑\";font-size:12px;}"
    "#widgetSurfaceButtons QPushButton:checked{color:#2BD48D;}"
    "#widgetTool,#widgetToolView{background-color:rgba(0,0,0,153);}"
    "#widgetToolView{border-radius:4px;}"
    "#widgetTool QToolButton,#widgetToolView QToolButton{color:#FFFFFF;border:none;padding-left:23px;"
    "background-position:left center;background-repeat:no-repeat;font-family:\"微软雅黑\";font-size:12px;}"
    "#widgetTool QToolButton:hover,#widgetToolView QToolButton:hover{color:#2BD48D;}"
    "#labelScale,#labelScaleView{color:#FFFFFF;font-family:\"微软雅黑\";font-size:12px;}"
    "#line1,#line2,#line3,#line4,#line1View{color:rgba(255,255,255,76);}"
    "#btnMark{background-image:url(:/Korvane/Resources/imgs/shoudongbiaoji.png);}"
    "#btnMark:checked,#btnMark:hover{background-image:url(:/Korvane/Resources/imgs/shoudongbiaoji-h.png);}"
    "#btnLeft{background-image:url(:/Korvane/Resources/imgs/left.png);}"
    "#btnLeft:hover{background-image:url(:/Korvane/Resources/imgs/left-h.png);}"
    "#btnRight{background-image:url(:/Korvane/Resources/imgs/right.png);}"
    "#btnRight:hover{background-image:url(:/Korvane/Resources/imgs/right-h.png);}"
    "#btnZoomout,#btnZoomoutView{background-image:url(:/Korvane/Resources/imgs/zoomout.png);}"
    "#btnZoomout:hover,#btnZoomoutView:hover{background-image:url(:/Korvane/Resources/imgs/zoomout-h.png);}"
    "#btnZoomin,#btnZoominView{background-image:url(:/Korvane/Resources/imgs/zoomin.png);}"
    "#btnZoomin:hover,#btnZoominView:hover{background-image:url(:/Korvane/Resources/imgs/zoomin-h.png);}"
    "#btnOrgImg,#btnOrgImgView{background-image:url(:/Korvane/Resources/imgs/chakanyuantu.png);}"
    "#btnOrgImg:hover,#btnOrgImgView:hover{background-image:url(:/Korvane/Resources/imgs/chakanyuantu-h.png);}"
    "#btnPre{border:none;background:transparent;image:url(:/Korvane/Resources/imgs/shangyimian.png);}"
    "#btnPre:hover{image:url(:/Korvane/Resources/imgs/shangyimian-h.png);}"
    "#btnPre:disabled{image:url(:/Korvane/Resources/imgs/shangyimian-d.png);}"
    "#btnNext{border:none;background:transparent;image:url(:/Korvane/Resources/imgs/xiayimian.png);}"
    "#btnNext:hover{image:url(:/Korvane/Resources/imgs/xiayimian-h.png);}"
    "#btnNext:disabled{image:url(:/Korvane/Resources/imgs/xiayimian-d.png);}";

// The name is what gives the button its icon through the style sheet; the 23px left padding there
// keeps the text clear of it.
QToolButton *toolButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    return button;
}

QToolButton *zoomButton(const QString &name, QWidget *parent)
{
    QToolButton *button = toolButton(name, QString(), parent);
    button->setMaximumWidth(24);
    button->setMinimumHeight(24);
    return button;
}

// The line colour comes from the style sheet by object name, so a new separator needs its name
// added there too.
QFrame *separator(const QString &name, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setObjectName(name);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(14);
    return line;
}

// Whether the image lies the other way than the previous one.
bool orientationDiffers(const QImage &image, int lastOrientation)
{
    // lastOrientation is 1 after a wide or square image, 2 after a tall one and 0 before the
    // first, when nothing differs. A square image never differs. Example: last 1 and an image of
    // 1000 x 1400 gives true.
    return (lastOrientation == 1 && image.width() < image.height())
           || (lastOrientation == 2 && image.height() < image.width());
}

// Positive degrees turn clockwise, so 270 is a quarter turn counter-clockwise. A quarter turn
// swaps width and height.
QImage rotated(const QImage &image, int degrees)
{
    return image.transformed(QTransform().rotate(degrees), Qt::SmoothTransformation);
}

// Decoded bytes in a format the painter draws without converting, turned a
// quarter counter-clockwise when the surface was not recognised and lies
// the other way than the surface shown before it.
QImage prepareImage(const QByteArray &bytes, int status, int lastOrientation)
{
    // Bytes that cannot be decoded give a null image, which is passed on as the sign of failure.
    QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return image;
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // Example: status 0x20, last orientation 1 and a 1000 x 1400 page give a 1400 x 1000 image.
    // Without the 0x20 bit the page stays as it was stored.
    if ((status & 0x20) && orientationDiffers(image, lastOrientation))
        image = rotated(image, 270);
    return image;
}

} // namespace

// Must stay in ascending order and keep ten entries: one zoom slot takes the first match from the
// front, the other walks down from index 9.
const float PaperImageView::kZoomSteps[10] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 3.0f, 4.0f};

// buildForm has to come first, because everything below works on the widgets it creates.
PaperImageView::PaperImageView(QWidget *parent) : QWidget(parent)
{
    buildForm();
    // The view listens to this proxy, not to the model itself, so setModel can swap the source
    // without reconnecting any signal.
    m_surfaceProxy = new QIdentityProxyModel(this);
    m_network = new QNetworkAccessManager(this);

    const QPixmap markIcon(QString::fromLatin1(kImgs) + QStringLiteral("markpoint.png"));
    // The mark labels are children of the scrolled widget but not in its grid, so refreshMark can
    // place them freely and they scroll with the image. They let mouse events through, so a click
    // on a mark still reaches the image below. A missing icon leaves a label of 16 x 16.
    for (QLabel **label : {&m_markLabel1, &m_markLabel2}) {
        *label = new QLabel(m_scrollAreaWidgetContents);
        (*label)->setPixmap(markIcon);
        (*label)->resize(markIcon.isNull() ? QSize(16, 16) : markIcon.size());
        (*label)->setAttribute(Qt::WA_TransparentForMouseEvents);
        (*label)->hide();
        (*label)->raise();
    }
    m_markLabel1->setObjectName(QStringLiteral("markLabel1"));
    m_markLabel2->setObjectName(QStringLiteral("markLabel2"));

    connect(m_btnLeft, &QToolButton::clicked, this, &PaperImageView::on_btnLeft_clicked);
    connect(m_btnRight, &QToolButton::clicked, this, &PaperImageView::on_btnRight_clicked);
    connect(m_btnZoomout, &QToolButton::clicked, this, &PaperImageView::on_btnZoomout_clicked);
    connect(m_btnZoomin, &QToolButton::clicked, this, &PaperImageView::on_btnZoomin_clicked);
    connect(m_btnPre, &QToolButton::clicked, this, &PaperImageView::on_btnPre_clicked);
    connect(m_btnNext, &QToolButton::clicked, this, &PaperImageView::on_btnNext_clicked);
    connect(m_btnOrgImg, &QToolButton::clicked, this, &PaperImageView::on_btnOrgImg_clicked);
    connect(m_btnMark, &QToolButton::clicked, this, &PaperImageView::onBtnMark_clicked);
    // The compact toolbar shares the slots of the full one, so both act on the same scale and
    // image.
    connect(m_btnZoomoutView, &QToolButton::clicked, this, &PaperImageView::on_btnZoomout_clicked);
    connect(m_btnZoominView, &QToolButton::clicked, this, &PaperImageView::on_btnZoomin_clicked);
    connect(m_btnOrgImgView, &QToolButton::clicked, this, &PaperImageView::on_btnOrgImg_clicked);
    // Queued on purpose: the marks are placed relative to the image label, and a new image or
    // scale moves that label only once the layout has run. A direct call would use the old
    // position.
    connect(this, &PaperImageView::refreshMarkDelay, this, &PaperImageView::refreshMark, Qt::QueuedConnection);
    // Any change in the row set can alter the page buttons and which arrows are enabled. Changes
    // to data inside a row are not listened to here.
    connect(m_surfaceProxy, &QAbstractItemModel::modelReset, this, &PaperImageView::rebuildSurfaceButtons);
    connect(m_surfaceProxy, &QAbstractItemModel::rowsRemoved, this, &PaperImageView::rebuildSurfaceButtons);
    connect(m_surfaceProxy, &QAbstractItemModel::rowsInserted, this, &PaperImageView::rebuildSurfaceButtons);
    connect(m_surfaceProxy, &QAbstractItemModel::rowsMoved, this, &PaperImageView::rebuildSurfaceButtons);

    m_labelImage->installEventFilter(this);
    m_scrollAreaWidgetContents->installEventFilter(this);
    setToolViewMode(false);
}

// The generation is raised before the abort, because abort() emits finished() at once and the
// handler must find its generation outdated and return. A decode still running on the pool holds
// only a QPointer, which turns null.
PaperImageView::~PaperImageView()
{
    ++m_generation;
    abortDownload();
}

void PaperImageView::buildForm()
{
    setObjectName(QStringLiteral("PaperImageView"));
    // A QWidget subclass paints its style sheet background only with this attribute; the two
    // toolbars need it as well.
    setAttribute(Qt::WA_StyledBackground);
    resize(804, 441);
    setStyleSheet(QString::fromUtf8(kImageViewStyle));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Page content: top bar, gap, image area.
    m_pageContent = new QWidget(this);
    m_pageContent->setObjectName(QStringLiteral("pageContent"));
    m_pageLayout = new QVBoxLayout(m_pageContent);
    m_pageLayout->setSpacing(0);
    m_pageLayout->setContentsMargins(20, 16, 20, 40);
    auto *topBar = new QWidget(m_pageContent);
    topBar->setFixedHeight(19);
    auto *top = new QHBoxLayout(topBar);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    m_labelTimeTip = new QLabel(tr("扫描时间:"), topBar);
    m_labelTimeTip->setObjectName(QStringLiteral("labelTimeTip"));
    m_labelTime = new QLabel(QStringLiteral("-"), topBar);
    m_labelTime->setObjectName(QStringLiteral("labelTime"));
    m_labelDi = new QLabel(tr("第"), topBar);
    m_labelDi->setObjectName(QStringLiteral("labelDi"));
    m_widgetSurfaceButtons = new QWidget(topBar);
    m_widgetSurfaceButtons->setObjectName(QStringLiteral("widgetSurfaceButtons"));
    m_layoutButtons = new QHBoxLayout(m_widgetSurfaceButtons);
    m_layoutButtons->setObjectName(QStringLiteral("layoutButtons"));
    m_layoutButtons->setContentsMargins(0, 0, 0, 0);
    m_layoutButtons->setSpacing(0);
    for (const char *text : {"1", "2"}) { // design placeholders, dropped by the first rebuild
        auto *b = new QPushButton(QString::fromLatin1(text), m_widgetSurfaceButtons);
        b->setCheckable(qstrcmp(text, "2") == 0);
        b->setChecked(qstrcmp(text, "2") == 0);
        m_layoutButtons->addWidget(b);
    }
    m_labelMian = new QLabel(tr("面"), topBar);
    m_labelMian->setObjectName(QStringLiteral("labelMian"));
    top->addWidget(m_labelTimeTip);
    top->addWidget(m_labelTime);
    top->addStretch();
    top->addWidget(m_labelDi);
    top->addWidget(m_widgetSurfaceButtons);
    top->addWidget(m_labelMian);
    m_pageLayout->addWidget(topBar);
    m_pageLayout->addSpacing(15);
    m_scrollArea = new QScrollArea(m_pageContent);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // Created without a parent, since QScrollArea::setWidget takes ownership below.
    m_scrollAreaWidgetContents = new QWidget;
    m_scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    // A 3 x 3 grid in which only the outer rows and columns stretch, so the image in cell (1, 1)
    // stays centred when it is smaller than the area. The notice shares that cell and appears over
    // the same spot.
    auto *grid = new QGridLayout(m_scrollAreaWidgetContents);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    m_labelImage = new PaperImageLabel(m_scrollAreaWidgetContents);
    m_labelImage->setObjectName(QStringLiteral("labelImage"));
    grid->addWidget(m_labelImage, 1, 1);
    m_labelNotice = new QLabel(m_scrollAreaWidgetContents);
    m_labelNotice->setObjectName(QStringLiteral("labelNotice"));
    m_labelNotice->setAlignment(Qt::AlignCenter);
    m_labelNotice->setStyleSheet(QStringLiteral("font:14px \"微软雅黑\";color:#8091A3;"));
    m_labelNotice->hide();
    grid->addWidget(m_labelNotice, 1, 1);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    m_scrollArea->setWidget(m_scrollAreaWidgetContents);
    m_pageLayout->addWidget(m_scrollArea, 1);
    outer->addWidget(m_pageContent);

    // Overlay column: previous/next in the middle, the toolbars at the bottom.
    auto *overlay = new QVBoxLayout;
    overlay->setSpacing(0);
    overlay->addStretch();
    auto *sides = new QHBoxLayout;
    sides->setContentsMargins(10, 0, 10, 0);
    m_btnPre = new QToolButton(this);
    m_btnPre->setObjectName(QStringLiteral("btnPre"));
    m_btnNext = new QToolButton(this);
    m_btnNext->setObjectName(QStringLiteral("btnNext"));
    for (QToolButton *b : {m_btnPre, m_btnNext}) {
        b->setFixedSize(52, 52);
        b->setCursor(Qt::PointingHandCursor);
    }
    sides->addWidget(m_btnPre);
    sides->addStretch();
    sides->addWidget(m_btnNext);
    overlay->addLayout(sides);
    overlay->addStretch();

    auto *compactRow = new QHBoxLayout;
    compactRow->setContentsMargins(0, 0, 0, 10);
    compactRow->addStretch();
    m_widgetToolView = new QWidget(this);
    m_widgetToolView->setObjectName(QStringLiteral("widgetToolView"));
    m_widgetToolView->setAttribute(Qt::WA_StyledBackground);
    m_widgetToolView->setFixedSize(268, 40);
    auto *compact = new QHBoxLayout(m_widgetToolView);
    compact->setContentsMargins(30, 8, 30, 8);
    m_btnOrgImgView = toolButton(QStringLiteral("btnOrgImgView"), tr("查看原图"), m_widgetToolView);
    m_btnZoomoutView = zoomButton(QStringLiteral("btnZoomoutView"), m_widgetToolView);
    // The text is a placeholder until the first setScale, which writes both scale labels.
    m_labelScaleView = new QLabel(QStringLiteral("25%"), m_widgetToolView);
    m_labelScaleView->setObjectName(QStringLiteral("labelScaleView"));
    m_labelScaleView->setAlignment(Qt::AlignCenter);
    m_btnZoominView = zoomButton(QStringLiteral("btnZoominView"), m_widgetToolView);
    compact->addWidget(m_btnOrgImgView);
    compact->addWidget(separator(QStringLiteral("line1View"), m_widgetToolView));
    compact->addWidget(m_btnZoomoutView);
    compact->addWidget(m_labelScaleView, 1);
    compact->addWidget(m_btnZoominView);
    compactRow->addWidget(m_widgetToolView);
    compactRow->addStretch();
    overlay->addLayout(compactRow);

    m_widgetTool = new QWidget(this);
    m_widgetTool->setObjectName(QStringLiteral("widgetTool"));
    m_widgetTool->setAttribute(Qt::WA_StyledBackground);
    m_widgetTool->setFixedHeight(44);
    auto *full = new QHBoxLayout(m_widgetTool);
    full->setSpacing(6);
    full->addStretch();
    m_btnMark = toolButton(QStringLiteral("btnMark"), tr("手动标记"), m_widgetTool);
    m_btnMark->setCheckable(true);
    m_line1 = separator(QStringLiteral("line1"), m_widgetTool);
    m_btnLeft = toolButton(QStringLiteral("btnLeft"), tr("左旋90°"), m_widgetTool);
    m_line2 = separator(QStringLiteral("line2"), m_widgetTool);
    m_btnRight = toolButton(QStringLiteral("btnRight"), tr("右旋90°"), m_widgetTool);
    m_line3 = separator(QStringLiteral("line3"), m_widgetTool);
    m_btnOrgImg = toolButton(QStringLiteral("btnOrgImg"), tr("查看原图"), m_widgetTool);
    auto *line4 = separator(QStringLiteral("line4"), m_widgetTool);
    m_btnZoomout = zoomButton(QStringLiteral("btnZoomout"), m_widgetTool);
    m_labelScale = new QLabel(QStringLiteral("25%"), m_widgetTool);
    m_labelScale->setObjectName(QStringLiteral("labelScale"));
    m_labelScale->setMinimumWidth(36);
    m_labelScale->setAlignment(Qt::AlignCenter);
    m_btnZoomin = zoomButton(QStringLiteral("btnZoomin"), m_widgetTool);
    // The element type is spelled out because buttons, frames and a label have no common type the
    // compiler could deduce. The order here is the order on screen.
    for (QWidget *w : std::initializer_list<QWidget *>{m_btnMark, m_line1, m_btnLeft, m_line2, m_btnRight, m_line3,
                                                       m_btnOrgImg, line4, m_btnZoomout, m_labelScale, m_btnZoomin})
        full->addWidget(w);
    overlay->addWidget(m_widgetTool);
    outer->addLayout(overlay);

    // Both the page and the overlay fill the whole view, the overlay above.
    new ZWStackedLayout(this);
}

// Setting a different source resets the proxy, which rebuilds the page buttons. The same model is
// skipped to avoid that reset. The shown surface is not reloaded either way.
void PaperImageView::setModel(QAbstractItemModel *model)
{
    if (m_surfaceProxy->sourceModel() != model)
        m_surfaceProxy->setSourceModel(model);
}

// One-shot: imageArrived clears the flag after the first image that decodes, so later images keep
// the scale the user chose.
void PaperImageView::setFitOnNextImage(bool fit) { m_fitOnNextImage = fit; }

// Exactly one of the two toolbars is shown.
void PaperImageView::setToolViewMode(bool compact)
{
    m_widgetTool->setVisible(!compact);
    m_widgetToolView->setVisible(compact);
    QMargins margins = m_pageLayout->contentsMargins();
    // The 44 equals the height of the full toolbar, which lies over the bottom of the page, so the
    // image area ends above it. This replaces the bottom margin set in buildForm.
    margins.setBottom(compact ? 20 : 44);
    m_pageLayout->setContentsMargins(margins);
}

void PaperImageView::setEditToolsVisible(bool visible)
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_btnMark, m_line1, m_btnLeft, m_line2, m_btnRight, m_line3})
        w->setVisible(visible);
    // Marking mode ends whether the tools are shown or hidden. setChecked emits no clicked signal,
    // so onBtnMark_clicked does not run and marks already placed stay.
    m_btnMark->setChecked(false);
}

// An empty text hides the notice.
void PaperImageView::setNotice(const QString &text)
{
    m_labelNotice->setText(text);
    m_labelNotice->setVisible(!text.isEmpty());
}

// A null point means that the mark is not set. This changes only the data; the caller still has to
// refresh the labels and emit markStateChanged.
void PaperImageView::clearMarks()
{
    m_markPoint1 = QPoint();
    m_markPoint2 = QPoint();
}

// Callers raise m_generation first. Otherwise the finished handler, run from inside abort(), would
// report the cancelled download as a failed image.
void PaperImageView::abortDownload()
{
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        // Cleared before abort() so that the handler it triggers no longer finds this reply as the
        // current one.
        m_reply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
}

void PaperImageView::showSurface(int surfaceId, bool force)
{
    // With force the same surface is loaded afresh, which also drops its turns and marks.
    if (surfaceId == m_currentSurfaceId && !force)
        return;
    // Whatever was being read for the previous surface is no longer wanted.
    ++m_generation;
    abortDownload();
    m_loading = false;
    // Stays -1 when no row has the id; the code below then loads nothing and shows a blank view.
    m_currentSurfaceId = -1;
    clearMarks();
    emit markStateChanged();

    int status = 0;
    QString location;
    const int rows = m_surfaceProxy->rowCount();
    // Columns read here: 0 holds the id, 8 the image location, 13 the status bits and 14 the text
    // for the time label. The first row with the id wins.
    for (int row = 0; row < rows; ++row) {
        if (m_surfaceProxy->index(row, 0).data().toInt() != surfaceId)
            continue;
        m_btnPre->setEnabled(row > 0);
        m_btnNext->setEnabled(row + 1 < rows);
        m_currentSurfaceId = surfaceId;
        status = m_surfaceProxy->index(row, 13).data().toInt();
        location = m_surfaceProxy->index(row, 8).data().toString();
        m_labelTime->setText(m_surfaceProxy->index(row, 14).data().toString());
        break;
    }
    // No surface: no scan time either (never a date of another surface).
    if (m_currentSurfaceId < 0)
        m_labelTime->setText(QStringLiteral("-"));
    // The previous surface's image never shows under this surface's buttons.
    m_image = QImage();
    // Ids below 1 get no image even when a row carries them.
    if (m_currentSurfaceId >= 1)
        startLoad(location, status);
    // Runs after m_currentSurfaceId is set, because it picks the checked button from it and sets
    // both arrows again, for a missing surface too.
    rebuildSurfaceButtons();
    refreshImg();
    emit refreshMarkDelay();
    // With a load under way imageArrived emits this later, so each request that is not superseded
    // reports once. A call that returns early at the top reports nothing.
    if (!m_loading)
        emit surfaceImageShown(m_currentSurfaceId);
}

// A location beginning with "http", which includes https, is downloaded; anything else is taken as
// a file path. Both ways end in imageArrived, even on failure, so m_loading is always cleared
// unless a newer request takes over.
void PaperImageView::startLoad(const QString &location, int status)
{
    m_loading = true;
    if (location.startsWith(QLatin1String("http"))) {
        QNetworkRequest request{QUrl(location)};
        QNetworkReply *reply = m_network->get(request);
        m_reply = reply;
        // Captured by value now, since m_generation may have moved on by the time the reply
        // finishes.
        const quint64 generation = m_generation;
        // The whole download, not just a pause between bytes, is limited.
        QTimer::singleShot(m_downloadTimeoutMs, reply, [reply] { reply->abort(); });
        connect(reply, &QNetworkReply::finished, this, [this, reply, generation, status] {
            reply->deleteLater();
            // m_reply may already be null or belong to a newer download, which must not be
            // forgotten here.
            if (m_reply == reply)
                m_reply = nullptr;
            if (generation != m_generation)
                return;
            // A reply without a status code, such as one that never connected, reads as 0 and so
            // counts as failed.
            const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() != QNetworkReply::NoError || http != 200) {
                // A null image ends the loading state and still lets surfaceImageShown go out, so
                // listeners are not left waiting.
                imageArrived(generation, QImage());
                return;
            }
            decodeOffThread(reply->readAll(), QString(), status);
        });
        return;
    }
    decodeOffThread(QByteArray(), location, status);
}

// Takes the image from bytes when path is empty, otherwise from the file, which is read on the
// pool thread as well so that a slow disk does not block the window.
void PaperImageView::decodeOffThread(const QByteArray &bytes, const QString &path, int status)
{
    const quint64 generation = m_generation;
    // Everything the task needs is copied here, on the view's thread. The task never reads a
    // member of the view, which may change or be destroyed meanwhile.
    const int lastOrientation = m_lastOrientation;
    QPointer<PaperImageView> self(this);
    QThreadPool::globalInstance()->start([self, generation, bytes, path, status, lastOrientation] {
        QByteArray data = bytes;
        // A file that cannot be opened leaves data empty, which becomes a null image below.
        if (!path.isEmpty()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                data = file.readAll();
        }
        const QImage image = data.isEmpty() ? QImage() : prepareImage(data, status, lastOrientation);
        // Posted to the application object because the view may be gone by now. The pointer is
        // tested on the main thread, where the view is also destroyed, so it cannot vanish between
        // the test and the call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, image] {
                if (self)
                    self->imageArrived(generation, image);
            },
            Qt::QueuedConnection);
    });
}

// The single end point of every load, with a null image for a failed one.
void PaperImageView::imageArrived(quint64 generation, const QImage &image)
{
    if (generation != m_generation)
        return; // a surface that is no longer shown
    m_loading = false;
    m_image = image;
    // A failed image leaves the last orientation alone, so the next page is still compared with
    // one that was seen. 1400 x 1000 and square images give 1, 1000 x 1400 gives 2.
    if (!m_image.isNull())
        m_lastOrientation = m_image.width() < m_image.height() ? 2 : 1;
    // A failed image does not use up the fit request; it waits for the next one that decodes.
    if (m_fitOnNextImage && !m_image.isNull()) {
        m_fitOnNextImage = false;
        // A hidden view may not have its final size yet, so the fit is put off to the event loop.
        // It then has to redraw by itself, as the calls below have already run with the old scale.
        if (isVisible()) {
            fit();
        } else {
            QTimer::singleShot(1, Qt::PreciseTimer, this, [this] {
                fit();
                refreshImg();
                emit refreshMarkDelay();
            });
        }
    }
    refreshImg();
    emit refreshMarkDelay();
    emit surfaceImageShown(m_currentSurfaceId);
}

// Runs from showSurface and on row changes of the model. It replaces all buttons, the placeholders
// of buildForm included.
void PaperImageView::rebuildSurfaceButtons()
{
    for (QPushButton *old : m_widgetSurfaceButtons->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly)) {
        m_layoutButtons->removeWidget(old);
        old->hide();
        // Detached at once so that the old button no longer belongs to the exclusive group of its
        // siblings. It is deleted later because this code can run inside that button's own clicked
        // signal.
        old->setParent(nullptr);
        old->deleteLater();
    }
    int currentRow = -1;
    const int rows = m_surfaceProxy->rowCount();
    for (int row = 0; row < rows; ++row) {
        const int id = m_surfaceProxy->index(row, 0).data().toInt();
        const int number = m_surfaceProxy->index(row, 7).data().toInt();
        // Column 7 holds the page number; a value below 1 is shown as "*".
        auto *button = new QPushButton(number < 1 ? QStringLiteral("*") : QString::number(number), m_widgetSurfaceButtons);
        button->setCheckable(true);
        button->setAutoExclusive(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setChecked(id == m_currentSurfaceId);
        // The button only asks for the surface by id. The id is captured instead of the row, so it
        // still fits after rows have moved.
        connect(button, &QPushButton::clicked, this, [this, button, id] {
            button->setChecked(true);
            emit reqShowSurface(id);
        });
        m_layoutButtons->addWidget(button);
        if (id == m_currentSurfaceId)
            currentRow = row;
    }
    // With no current surface currentRow is -1: for 3 rows the next arrow is on (0 < 3) and the
    // previous one off. With no rows both are off.
    m_btnNext->setEnabled(currentRow + 1 < rows);
    m_btnPre->setEnabled(currentRow > 0);
}

// Takes the smaller of the two ratios so that the whole image is visible, leaving 2 pixels spare.
// Example: an area of 802 x 602 and an image of 1600 x 2400 give 0.5 and 0.25, so the scale is
// 0.25. Small images are enlarged. Nothing is redrawn here.
void PaperImageView::fit()
{
    if (m_image.isNull())
        return;
    const double w = (m_scrollArea->width() - 2.0) / m_image.width();
    const double h = (m_scrollArea->height() - 2.0) / m_image.height();
    setScale(std::min(w, h));
}

// Stores the scale and updates both toolbars' labels; callers must follow with a refresh to see it
// on the image.
void PaperImageView::setScale(double scale)
{
    m_scale = scale;
    const QString text = QBigImageView::scaleText(scale);
    m_labelScale->setText(text);
    m_labelScaleView->setText(text);
}

void PaperImageView::refreshImg() { m_labelImage->setImage(m_image, m_scale); }

// Image first, marks second: the queued mark refresh then finds the label at its new size.
void PaperImageView::refreshView()
{
    refreshImg();
    emit refreshMarkDelay();
}

// Raises the scale. From 1.0 the limit is 1.1, so the next step is 1.25. The tenth skips steps
// that would hardly show: from 0.42 it goes to 0.75, not 0.5. At 4.0 nothing happens.
void PaperImageView::on_btnZoomout_clicked()
{
    // The first step, from the smallest, more than a tenth above the scale.
    for (float step : kZoomSteps)
        if (double(step) > m_scale + 0.1)
            return zoomTo(double(step));
}

// Lowers the scale. From 1.0 the limit is 0.9, so the next step is 0.75. From a fitted 0.33 the
// limit is 0.23, below the smallest step, and nothing happens.
void PaperImageView::on_btnZoomin_clicked()
{
    // The first step, from the largest, more than a tenth below the scale.
    for (int i = 9; i >= 0; --i)
        if (double(kZoomSteps[i]) < m_scale - 0.1)
            return zoomTo(double(kZoomSteps[i]));
}

void PaperImageView::zoomTo(double step)
{
    setScale(step);
    refreshView();
}

void PaperImageView::on_btnLeft_clicked() { turn(true); }

void PaperImageView::on_btnRight_clicked() { turn(false); }

// Turns only the copy in m_image; showing the surface again loads the stored image and loses the
// turn. m_lastOrientation is left as it was on arrival.
void PaperImageView::turn(bool counterClockwise)
{
    if (m_image.isNull())
        return;
    // The marks move with the image: left (x, y) -> (y, W - 1 - x), right
    // (x, y) -> (H - 1 - y, x), W and H of the image before the turn.
    const int width = m_image.width();
    const int height = m_image.height();
    // Example with a 100 x 50 image and a mark at (10, 20): left gives (20, 89), right gives (29,
    // 10).
    for (QPoint *p : {&m_markPoint1, &m_markPoint2}) {
        // An unset mark must stay null; the formula would turn it into a real point at a corner of
        // the image.
        if (p->isNull())
            continue;
        *p = counterClockwise ? QPoint(p->y(), width - 1 - p->x()) : QPoint(height - 1 - p->y(), p->x());
    }
    m_image = rotated(m_image, counterClockwise ? 270 : 90);
    refreshView();
}

void PaperImageView::on_btnPre_clicked() { emit requestPreSurface(); }

void PaperImageView::on_btnNext_clicked() { emit requestNextSurface(); }

// Clicking the button drops existing marks whether it goes on or off. The checked state has
// already changed when clicked arrives, so the cursor follows the new state.
void PaperImageView::onBtnMark_clicked()
{
    clearMarks();
    emit markStateChanged();
    m_labelImage->setCursor(m_btnMark->isChecked() ? Qt::CrossCursor : Qt::ArrowCursor);
    refreshMark();
}

// Shows, moves or hides both mark labels to match the stored points. It has to run after every
// change of image, scale, label position or marks.
void PaperImageView::refreshMark()
{
    const struct
    {
        QPoint point;
        QLabel *label;
    } marks[] = {{m_markPoint1, m_markLabel1}, {m_markPoint2, m_markLabel2}};
    for (const auto &mark : marks) {
        if (mark.point.isNull()) {
            mark.label->hide();
            continue;
        }
        if (mark.label == m_markLabel1)
            qDebug("labelImage->pos %d %d", m_labelImage->x(), m_labelImage->y());
        // Stored points are image pixels, so they are scaled to label coordinates: (200, 120) at
        // 0.5 becomes (100, 60). mapTo then adds the offset of the centred label inside the
        // scrolled widget.
        const QPoint scaled(qRound(mark.point.x() * m_scale), qRound(mark.point.y() * m_scale));
        mark.label->move(m_labelImage->mapTo(m_scrollAreaWidgetContents, scaled));
        mark.label->show();
        mark.label->raise();
    }
}

void PaperImageView::on_btnOrgImg_clicked()
{
    if (m_image.isNull())
        return;
    // exec() blocks until the viewer closes, so it can live on the stack. It gets the image with
    // the turns made so far.
    QBigImageView viewer;
    // Shown first so that its geometry tells which screen it landed on; it is then stretched over
    // that screen's available area.
    viewer.showMaximized();
    const QPoint centre = viewer.geometry().center();
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(centre)) {
            viewer.setGeometry(screen->availableGeometry());
            break;
        }
    }
    viewer.setImage(QPixmap::fromImage(m_image));
    viewer.exec();
}

// Handles marking on the image label and drag scrolling on the widget around it. Returning true
// consumes the event.
bool PaperImageView::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_labelImage) {
        // Catches the label being moved or resized by the layout, for instance when the window
        // changes size. The event itself goes on as usual.
        if (type == QEvent::Move || type == QEvent::Resize)
            emit refreshMarkDelay();
        if (type == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (m_btnMark->isChecked() && (mouse->buttons() & Qt::LeftButton)) {
                // The press is consumed so that it does not also start a drag; the mark is set on
                // release, and only if the press was seen here.
                m_markPressed = true;
                return true;
            }
        } else if (type == QEvent::MouseButtonRelease && m_markPressed) {
            m_markPressed = false;
            // Marking can be switched off between press and release, for example by
            // setEditToolsVisible; the release then sets nothing.
            if (m_btnMark->isChecked()) {
                auto *mouse = static_cast<QMouseEvent *>(event);
                const QPoint p = m_labelImage->mapFromGlobal(mouse->globalPos());
                // The reverse of the scaling in refreshMark: a release at (100, 60) with scale 0.5
                // is stored as (200, 120).
                const QPoint point(qRound(p.x() / m_scale), qRound(p.y() / m_scale));
                // The first release sets mark 1 and keeps marking on; the second sets mark 2 and
                // ends it. markStateChanged goes out only once the pair is complete.
                if (m_markPoint1.isNull()) {
                    m_markPoint1 = point;
                } else {
                    m_markPoint2 = point;
                    m_labelImage->setCursor(Qt::ArrowCursor);
                    // setChecked does not emit clicked, so onBtnMark_clicked is not run and the
                    // two fresh marks survive.
                    m_btnMark->setChecked(false);
                    emit markStateChanged();
                }
                refreshMark();
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == m_scrollAreaWidgetContents) {
        if (type == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->buttons() & Qt::LeftButton) {
                m_dragging = true;
                // Global coordinates are needed because scrolling moves this widget under the
                // pointer, which would shift local ones.
                m_dragStartPos = mouse->globalPos();
                m_dragStartScrollX = m_scrollArea->horizontalScrollBar()->value();
                m_dragStartScrollY = m_scrollArea->verticalScrollBar()->value();
                return true;
            }
        } else if ((type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) && m_dragging) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            QScrollBar *hBar = m_scrollArea->horizontalScrollBar();
            QScrollBar *vBar = m_scrollArea->verticalScrollBar();
            // The image follows the pointer, so the bars move the opposite way: from 200, a drag
            // of 30 to the right gives 170. Counting from the start of the drag keeps errors from
            // adding up over many moves.
            const int x = m_dragStartScrollX + (m_dragStartPos.x() - mouse->globalPos().x());
            const int y = m_dragStartScrollY + (m_dragStartPos.y() - mouse->globalPos().y());
            // A value outside the range is skipped and the bar keeps its last one. Each axis is
            // checked alone, so a bar with no room does not stop the other.
            if (x >= hBar->minimum() && x <= hBar->maximum())
                hBar->setValue(x);
            if (y >= vBar->minimum() && y <= vBar->maximum())
                vBar->setValue(y);
            // The release scrolls to its own position first and only then ends the drag.
            if (type == QEvent::MouseButtonRelease)
                m_dragging = false;
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
