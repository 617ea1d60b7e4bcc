/*
 * Shows one scanned page of a paper at a time, with buttons for its pages and tools to turn it,
 * scale it and cover it with a template page. showSurface looks the page up in the surface model,
 * resets the mask and sends the file to a pool thread; imageDecoded takes the result, hands it to
 * the graphics view and emits imageShown. Page and arrow buttons only emit requests, so the owner
 * must call showSurface in answer. The graphics view holds the scale and the slider mirrors it,
 * while maskShown and markStateChanged keep the mask button and the tip in step.
 */
#include "PaperImageMaskView.h"

#include "CardTemplateManualMatchWidget.h"
#include "QBigImageView.h"
#include "SliderSpinBox.h"
#include "TemplateImageProvider.h"
#include "ToastTip.h"
#include "ZWStackedLayout.h"

#include <QButtonGroup>
#include <QFile>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The selectors find widgets by object name, so a name changed in buildForm must be changed here
// too, or the widget loses its style and pictures.
const char *const kMaskViewStyle =
    "#widgetPaperContent{background:rgb(232,236,241);}"
    "#labelTimeTip,#labelTime{color:#92A0AF;font-family:\"微软雅黑\";font-size:12px;}"
    "#labelDi,#labelMian{color:#2B3440;font-family:\"微软雅黑\";font-size:12px;}"
    "#labelMaskTip{color:#2B3440;background:rgba(255,255,255,200);border-radius:4px;padding:4px 8px;"
    "font-family:\"微软雅黑\";font-size:12px;}"
    "#widgetSurfaceButtons QPushButton{border:none;background:transparent;color:#2B3440;"
    "font-family:\"微软雅黑\";font-size:12px;min-width:16px;}"
    "#widgetSurfaceButtons QPushButton:checked{color:#2BD48D;}"
    "#widgetTool{background:rgba(0,0,0,153);}"
    "#widgetTool QPushButton,#widgetTool QToolButton{border:none;background:transparent;color:white;"
    "font-family:\"微软雅黑\";font-size:12px;}"
    "#widgetTool QPushButton:hover,#widgetTool QToolButton:hover{color:#2BD48D;}"
    "#widgetTool QPushButton:checked{color:#2BD48D;}"
    "#widgetTool QFrame{color:rgba(255,255,255,76);}"
    "#btnMark{qproperty-icon:url(:/Korvane/Resources/imgs/shoudongbiaoji.png);}"
    "#btnMark:checked{color:#2BD48D;}"
    "#btnLeft{image:url(:/Korvane/Resources/imgs/left.png);}"
    "#btnLeft:hover{image:url(:/Korvane/Resources/imgs/left-f.png);}"
    "#btnRight{image:url(:/Korvane/Resources/imgs/right.png);}"
    "#btnRight:hover{image:url(:/Korvane/Resources/imgs/right-f.png);}"
    "#btnZoomout{image:url(:/Korvane/Resources/imgs/zoomout.png);}"
    "#btnZoomout:hover{image:url(:/Korvane/Resources/imgs/zoomout-f.png);}"
    "#btnZoomin{image:url(:/Korvane/Resources/imgs/zoomin.png);}"
    "#btnZoomin:hover{image:url(:/Korvane/Resources/imgs/zoomin-f.png);}"
    "#btnPre{border:none;image:url(:/Korvane/Resources/imgs/shangyimian.png);}"
    "#btnPre:hover{image:url(:/Korvane/Resources/imgs/shangyimian-f.png);}"
    "#btnPre:disabled{image:url(:/Korvane/Resources/imgs/shangyimian-d.png);}"
    "#btnNext{border:none;image:url(:/Korvane/Resources/imgs/xiayimian.png);}"
    "#btnNext:hover{image:url(:/Korvane/Resources/imgs/xiayimian-f.png);}"
    "#btnNext:disabled{image:url(:/Korvane/Resources/imgs/xiayimian-d.png);}";

QFrame *toolLine(QWidget *parent, const char *name)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(16);
    return line;
}

// The object name does double duty: the style sheet finds the button by it, and connectSlotsByName
// ties btnLeft to on_btnLeft_clicked.
QPushButton *maskToolButton(QWidget *parent, const char *name, const QString &text = QString())
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

PaperImageMaskView::PaperImageMaskView(QWidget *parent)
    : QWidget(parent)
{
    m_surfaceProxy = new QIdentityProxyModel(this);
    buildForm();
    // Set before the connections below exist, so this first value is not passed on to the graphics
    // view.
    m_sliderSpinBox->setValue(1.0);
    connect(m_graphicsView, &CardTemplateManualMatchWidget::CardScaleChanged, this,
            [this] { m_sliderSpinBox->setValue(m_graphicsView->cardScale()); });
    // Changes of the rows rebuild the page buttons; so does a new source model, because setting it
    // resets the proxy.
    connect(m_surfaceProxy, &QAbstractItemModel::modelReset, this, &PaperImageMaskView::refreshSurfaceButtons);
    connect(m_surfaceProxy, &QAbstractItemModel::rowsRemoved, this, &PaperImageMaskView::refreshSurfaceButtons);
    connect(m_surfaceProxy, &QAbstractItemModel::rowsInserted, this, &PaperImageMaskView::refreshSurfaceButtons);
    connect(m_surfaceProxy, &QAbstractItemModel::rowsMoved, this, &PaperImageMaskView::refreshSurfaceButtons);
    // onBtnMark_clicked lacks the on_ prefix that connectSlotsByName looks for, so it is connected
    // by hand.
    connect(m_btnMark, &QToolButton::clicked, this, &PaperImageMaskView::onBtnMark_clicked);
    // Slider and graphics view update each other. The comparison ends the round once both agree to
    // within 1e-6; without it, a change could go back and forth between them.
    connect(m_sliderSpinBox, &SliderSpinBox::valueChanged, this, [this] {
        if (std::fabs(m_sliderSpinBox->value() - m_graphicsView->cardScale()) >= 1e-6)
            m_graphicsView->setCardScale(m_sliderSpinBox->value(), true);
    });
    m_widgetTool->show();
    // The tip follows the signal, not the flag, so code that changes maskShown must also emit
    // markStateChanged.
    connect(this, &PaperImageMaskView::markStateChanged, this, [this] { m_labelMaskTip->setVisible(maskShown); });
    // Has to come after buildForm: it searches the children that exist by object name and connects
    // the on_..._clicked slots to them.
    QMetaObject::connectSlotsByName(this);
}

PaperImageMaskView::~PaperImageMaskView() = default;

void PaperImageMaskView::buildForm()
{
    setObjectName(QStringLiteral("PaperImageMaskView"));
    setStyleSheet(QString::fromUtf8(kMaskViewStyle));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    m_widgetPaperContent = new QWidget(this);
    m_widgetPaperContent->setObjectName(QStringLiteral("widgetPaperContent"));
    m_widgetPaperContent->setAttribute(Qt::WA_StyledBackground);
    auto *top = new QVBoxLayout(m_widgetPaperContent);
    top->setObjectName(QStringLiteral("verticalLayoutTop"));
    top->setContentsMargins(20, 16, 20, 44);   // the paper stays clear of the tool bar
    top->setSpacing(0);
    auto *header = new QWidget(m_widgetPaperContent);
    header->setObjectName(QStringLiteral("widgetPaperViewTop"));
    header->setFixedHeight(19);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto *labelTimeTip = new QLabel(tr("扫描时间:"), header);
    labelTimeTip->setObjectName(QStringLiteral("labelTimeTip"));
    m_labelTime = new QLabel(header);
    m_labelTime->setObjectName(QStringLiteral("labelTime"));
    headerRow->addWidget(labelTimeTip);
    headerRow->addWidget(m_labelTime);
    headerRow->addStretch();
    auto *labelDi = new QLabel(tr("第"), header);
    labelDi->setObjectName(QStringLiteral("labelDi"));
    headerRow->addWidget(labelDi);
    m_widgetSurfaceButtons = new QWidget(header);
    m_widgetSurfaceButtons->setObjectName(QStringLiteral("widgetSurfaceButtons"));
    m_layoutButtons = new QHBoxLayout(m_widgetSurfaceButtons);
    m_layoutButtons->setObjectName(QStringLiteral("layoutButtons"));
    m_layoutButtons->setContentsMargins(0, 0, 0, 0);
    m_layoutButtons->setSpacing(4);
    headerRow->addWidget(m_widgetSurfaceButtons);
    auto *labelMian = new QLabel(tr("面"), header);
    labelMian->setObjectName(QStringLiteral("labelMian"));
    headerRow->addWidget(labelMian);
    top->addWidget(header);
    top->addSpacing(15);
    // How to lay the template, while it lies over the page.
    m_labelMaskTip = new QLabel(tr("拖动题卡，使题卡的方框落在试卷的方框上：用“1°”“0.1°”和左右箭头转正试卷，"
                                   "用放大、缩小使试卷和题卡一样大，再点击右侧的“重新识别”。差一点没关系，识别时会自动对准。"),
                                m_widgetPaperContent);
    m_labelMaskTip->setObjectName(QStringLiteral("labelMaskTip"));
    m_labelMaskTip->setWordWrap(true);
    m_labelMaskTip->hide();
    top->addWidget(m_labelMaskTip);
    m_graphicsView = new CardTemplateManualMatchWidget(m_widgetPaperContent);
    m_graphicsView->setObjectName(QStringLiteral("graphicsView"));
    m_graphicsView->setFrameShape(QFrame::NoFrame);
    top->addWidget(m_graphicsView, 1);
    outer->addWidget(m_widgetPaperContent);

    auto *tools = new QVBoxLayout;
    tools->setObjectName(QStringLiteral("verticalLayoutTool"));
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);
    tools->addStretch();
    auto *arrows = new QHBoxLayout;
    arrows->setContentsMargins(10, 0, 10, 0);
    m_btnPre = maskToolButton(this, "btnPre");
    m_btnPre->setFixedSize(52, 52);
    m_btnPre->setToolTip(tr("上一面"));
    m_btnNext = maskToolButton(this, "btnNext");
    m_btnNext->setFixedSize(52, 52);
    m_btnNext->setToolTip(tr("下一面"));
    arrows->addWidget(m_btnPre);
    arrows->addStretch();
    arrows->addWidget(m_btnNext);
    tools->addLayout(arrows);
    tools->addStretch();
    m_widgetTool = new QWidget(this);
    m_widgetTool->setObjectName(QStringLiteral("widgetTool"));
    m_widgetTool->setAttribute(Qt::WA_StyledBackground);
    // The same 44 pixels as the bottom margin of the paper's layout; change both together, or the
    // bar covers the lower edge of the page.
    m_widgetTool->setFixedHeight(44);
    auto *bar = new QHBoxLayout(m_widgetTool);
    bar->setContentsMargins(0, 0, 15, 0);
    bar->setSpacing(20);
    bar->addStretch();
    m_btnMark = new QToolButton(m_widgetTool);
    m_btnMark->setObjectName(QStringLiteral("btnMark"));
    m_btnMark->setText(tr("蒙版"));
    m_btnMark->setCheckable(true);
    m_btnMark->setCursor(Qt::PointingHandCursor);
    m_btnMark->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_btnMark->setIcon(QIcon(QStringLiteral(":/Korvane/Resources/imgs/shoudongbiaoji.png")));
    m_btnMark->setToolTip(tr("把模板蒙版盖在试卷上，拖动对齐后重新识别"));
    bar->addWidget(m_btnMark);
    m_line1 = toolLine(m_widgetTool, "line1");
    bar->addWidget(m_line1);
    m_btnLeft = maskToolButton(m_widgetTool, "btnLeft");
    m_btnLeft->setFixedSize(18, 18);
    m_btnLeft->setToolTip(tr("向左旋转"));
    bar->addWidget(m_btnLeft);
    m_btnRotate90 = maskToolButton(m_widgetTool, "btnRotate90", QStringLiteral("90°"));
    m_btnRotate1 = maskToolButton(m_widgetTool, "btnRotate1", QStringLiteral("1°"));
    // Whole degrees cannot straighten a page fed askew by half a degree.
    m_btnRotateTenth = maskToolButton(m_widgetTool, "btnRotateTenth", QStringLiteral("0.1°"));
    auto *steps = new QButtonGroup(m_widgetTool);
    for (QPushButton *b : {m_btnRotate90, m_btnRotate1, m_btnRotateTenth}) {
        b->setCheckable(true);
        steps->addButton(b);
        bar->addWidget(b);
    }
    // One step is checked at a time, 90° at first; the left and right slots read it to choose how
    // far to turn.
    steps->setExclusive(true);
    m_btnRotate90->setChecked(true);
    m_btnRight = maskToolButton(m_widgetTool, "btnRight");
    m_btnRight->setFixedSize(18, 18);
    m_btnRight->setToolTip(tr("向右旋转"));
    bar->addWidget(m_btnRight);
    m_line3 = toolLine(m_widgetTool, "line3");
    bar->addWidget(m_line3);
    m_btnOrgImg = maskToolButton(m_widgetTool, "btnOrgImg", tr("查看原图"));
    bar->addWidget(m_btnOrgImg);
    bar->addWidget(toolLine(m_widgetTool, "line4"));
    // "zoomout" enlarges and "zoomin" shrinks; the pictures and tips say so
    m_btnZoomout = maskToolButton(m_widgetTool, "btnZoomout");
    m_btnZoomout->setFixedSize(18, 18);
    m_btnZoomout->setMaximumWidth(24);
    m_btnZoomout->setToolTip(tr("放大"));
    bar->addWidget(m_btnZoomout);
    m_sliderSpinBox = new SliderSpinBox(m_widgetTool);
    m_sliderSpinBox->setObjectName(QStringLiteral("sliderSpinBox"));
    m_sliderSpinBox->setFixedSize(66, 26);
    bar->addWidget(m_sliderSpinBox);
    m_btnZoomin = maskToolButton(m_widgetTool, "btnZoomin");
    m_btnZoomin->setFixedSize(18, 18);
    m_btnZoomin->setMaximumWidth(24);
    m_btnZoomin->setToolTip(tr("缩小"));
    bar->addWidget(m_btnZoomin);
    tools->addWidget(m_widgetTool);
    outer->addLayout(tools);

    new ZWStackedLayout(this);   // paper and tool bar cover the whole view
}

QList<QPushButton *> PaperImageMaskView::surfaceButtons() const
{
    // Buttons are found by their parent rather than kept in a list, so a discarded button must
    // lose its parent at once to stop being counted.
    return m_widgetSurfaceButtons->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
}

void PaperImageMaskView::setSurfaceModel(QAbstractItemModel *model)
{
    // Setting the same model again would reset the proxy and rebuild the buttons for nothing.
    if (m_surfaceProxy->sourceModel() != model)
        m_surfaceProxy->setSourceModel(model);
}

// Column 0 holds the surface id. The result -1 means that the model has no such row, and
// showSurface then ends with no current page.
int PaperImageMaskView::rowOfSurface(int surfaceId) const
{
    for (int r = 0; r < m_surfaceProxy->rowCount(); ++r)
        if (m_surfaceProxy->index(r, 0).data().toInt() == surfaceId)
            return r;
    return -1;
}

void PaperImageMaskView::showSurface(int surfaceId, bool force)
{
    // Asking for the current page again does nothing, unless force is set to load it anew.
    if (surfaceId == m_currentSurfaceId && !force)
        return;
    // The state is cleared before the lookup, so an id that is not in the model leaves neither a
    // current page nor the mask of the page before.
    m_currentSurfaceId = -1;
    m_btnMark->setChecked(false);
    maskShown = false;
    m_graphicsView->setTemplateImage(QImage());
    emit markStateChanged();

    QString path;
    int status = 0;
    const int row = rowOfSurface(surfaceId);
    if (row >= 0) {
        // In a paper of 3 pages, row 0 disables the previous arrow and row 2 the next one, as 2 +
        // 1 is not below 3.
        m_btnPre->setEnabled(row > 0);
        m_btnNext->setEnabled(row + 1 < m_surfaceProxy->rowCount());
        m_currentSurfaceId = surfaceId;
        status = m_surfaceProxy->index(row, 13).data().toInt();
        path = m_surfaceProxy->index(row, 8).data().toString();
        m_labelTime->setText(m_surfaceProxy->index(row, 14).data().toString());
    }
    refreshSurfaceButtons();

    // The page is read and decoded on a pool thread; only the newest request
    // is shown when it arrives.
    const int request = ++m_request;
    // Kept for imageDecoded, which needs the status together with the picture. One field is
    // enough, since outdated requests are turned away there.
    m_pendingStatus = status;
    m_loading = true;
    // The worker reports through this parentless relay and does not touch the view. Both
    // connections are queued, so the image is delivered, and the relay deleted, on the thread that
    // created it. If the view is destroyed first, its connection ends and the relay still deletes
    // itself.
    auto *relay = new PaperImageDecodeRelay;
    connect(relay, &PaperImageDecodeRelay::decoded, this, &PaperImageMaskView::imageDecoded, Qt::QueuedConnection);
    connect(relay, &PaperImageDecodeRelay::decoded, relay, &QObject::deleteLater, Qt::QueuedConnection);
    const bool found = m_currentSurfaceId >= 1;
    // The request number, path and found flag are copied into the job, so a later showSurface
    // cannot change them while it runs.
    QThreadPool::globalInstance()->start(QRunnable::create([relay, request, path, found] {
        QImage decoded;
        if (found && !path.isEmpty()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                decoded = QImage::fromData(file.readAll());
        }
        // Sent in every case: an unknown page, an empty path or a file that cannot be read yields
        // a null image, which for the newest request clears the view and ends m_loading.
        emit relay->decoded(request, decoded);
    }));
}

void PaperImageMaskView::imageDecoded(int request, QImage image)
{
    if (request != m_request)
        return;   // a newer surface was asked for meanwhile
    m_loading = false;
    m_image = image;
    bool turn = false;
    // Orientation 1 stands for landscape or square, 2 for portrait. With bit 0x20 set in the
    // status, a page lying differently from the remembered one is turned: after a 2400 x 1700
    // page, one of 1700 x 2400 gets a quarter turn.
    if ((m_pendingStatus & 0x20) && !m_image.isNull()) {
        const bool portrait = m_image.width() < m_image.height();
        turn = (m_lastOrientation == 1 && portrait) || (m_lastOrientation == 2 && !portrait);
    }
    // A turned page leaves the remembered orientation alone, because on screen it now lies like
    // the page before.
    if (!turn && !m_image.isNull())
        m_lastOrientation = m_image.width() < m_image.height() ? 2 : 1;
    if (m_currentSurfaceId < 1)
        m_image = QImage();

    // The mask may have been switched on while the page was loading, so it is taken off again
    // before the new page comes in.
    m_graphicsView->setTemplateImage(QImage());
    if (maskShown) {
        maskShown = false;
        m_btnMark->setChecked(false);
        emit markStateChanged();
    }
    m_graphicsView->setCardImage(m_image);
    // Only the page in the graphics view is turned; m_image stays as decoded, and that is what
    // on_btnOrgImg_clicked shows.
    if (turn) {
        m_graphicsView->rotateCardLeft90();
        m_graphicsView->fitCardToView();
    }
    // A one-time request, used up by the first page that has an image; a page that failed to load
    // leaves it pending.
    if (fitPending && !m_image.isNull()) {
        fitPending = false;
        m_sliderSpinBox->setValue(m_graphicsView->cardScale());
    }
    refreshSurfaceButtons();
    emit imageShown();
}

void PaperImageMaskView::clearSurface()
{
    // The reset this causes already runs refreshSurfaceButtons, now with no rows, which disables
    // both arrows.
    m_surfaceProxy->setSourceModel(nullptr);
    m_currentSurfaceId = -1;
    ++m_request;   // an image still on its way is no longer wanted
    m_loading = false;
    m_image = QImage();
    m_graphicsView->setCardImage(QImage());
    for (QPushButton *b : surfaceButtons()) {
        m_layoutButtons->removeWidget(b);
        b->hide();
        b->setParent(nullptr);
        b->deleteLater();
    }
    update();
}

void PaperImageMaskView::refreshSurfaceButtons()
{
    // This can run inside a button's own clicked signal, by way of reqShowSurface and showSurface,
    // so the button must not be deleted on the spot. deleteLater waits until the signal is done,
    // and clearing the parent already takes the button out of surfaceButtons.
    for (QPushButton *b : surfaceButtons()) {
        m_layoutButtons->removeWidget(b);
        b->hide();
        b->setParent(nullptr);
        b->deleteLater();
    }
    auto *group = new QButtonGroup(m_widgetSurfaceButtons);
    group->setExclusive(true);
    int currentRow = -1;
    const int rows = m_surfaceProxy->rowCount();
    for (int r = 0; r < rows; ++r) {
        const int id = m_surfaceProxy->index(r, 0).data().toInt();
        const int side = m_surfaceProxy->index(r, 7).data().toInt();
        // A page whose side number is below 1 is labelled with an asterisk.
        auto *b = new QPushButton(side < 1 ? QStringLiteral("*") : QString::number(side), m_widgetSurfaceButtons);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        group->addButton(b);
        if (id == m_currentSurfaceId) {
            b->setChecked(true);
            currentRow = r;
        }
        // The id is captured rather than the row, so the button stays right when rows move. b is
        // checked before the emit, because the answer to it may replace the buttons.
        connect(b, &QPushButton::clicked, this, [this, b, id] {
            b->setChecked(true);
            emit reqShowSurface(id);
        });
        m_layoutButtons->addWidget(b);
        b->show();
    }
    // the old group is deleted with the buttons' parent; keep only one
    for (QButtonGroup *old : m_widgetSurfaceButtons->findChildren<QButtonGroup *>(QString(), Qt::FindDirectChildrenOnly))
        if (old != group)
            old->deleteLater();
    // With no current page, the next arrow is enabled as soon as there are rows and the previous
    // one is off.
    if (currentRow >= 0) {
        m_btnNext->setEnabled(currentRow + 1 < rows);
        m_btnPre->setEnabled(currentRow > 0);
    } else {
        m_btnNext->setEnabled(rows > 0);
        m_btnPre->setEnabled(false);
    }
}

void PaperImageMaskView::setSurfaceNum(int side)
{
    m_surfaceNum = side;
    // A mask already on screen changes to the new template page without a warning; a number below
    // 1 takes it off.
    if (maskShown)
        showTemplateMask(false);
}

void PaperImageMaskView::showTemplateMask(bool warn)
{
    if (m_surfaceNum >= 1) {
        // Without a provider the mask state stays as it was.
        if (!templateProvider)
            return;
        const QImage page = templateProvider->getTemplateImage(m_surfaceNum);
        m_graphicsView->setTemplateImage(page);
        // A null page means there is nothing to lay over the paper, so the mask then counts as not
        // shown and the button is unchecked.
        maskShown = !page.isNull();
        m_btnMark->setChecked(maskShown);
        emit markStateChanged();
        return;
    }
    if (warn)
        showToast(window(), tr("请选择页码！"), 3000);
    m_graphicsView->setTemplateImage(QImage());
    m_btnMark->setChecked(false);
    // Listeners are told only if a mask was really on screen before.
    const bool was = maskShown;
    maskShown = false;
    if (was)
        emit markStateChanged();
}

void PaperImageMaskView::showMaskTools(bool visible)
{
    for (QWidget *w : {static_cast<QWidget *>(m_btnMark), m_line1, static_cast<QWidget *>(m_btnLeft),
                       static_cast<QWidget *>(m_btnRight), m_line3})
        w->setVisible(visible);
    m_btnMark->setChecked(false);
}

// isHidden reads the button's own flag, so the answer holds even while the window around it is not
// on screen.
bool PaperImageMaskView::maskToolsShown() const { return !m_btnMark->isHidden(); }

void PaperImageMaskView::getMatchPoints(QVector<QPair<QPoint, QPoint>> &out) const
{
    m_graphicsView->getMatchPoints(out);
}

void PaperImageMaskView::onBtnMark_clicked()
{
    if (maskShown) {
        m_graphicsView->setTemplateImage(QImage());
        maskShown = false;
        emit markStateChanged();
    } else {
        showTemplateMask(true);
    }
    // The click has already flipped the checkable button before this slot runs. Setting it from
    // maskShown corrects it when no mask came up, for instance because no page number was chosen.
    m_btnMark->setChecked(maskShown);
}

void PaperImageMaskView::on_btnLeft_clicked()
{
    if (m_btnRotate90->isChecked())
        m_graphicsView->rotateCardLeft90();
    else if (m_btnRotate1->isChecked())
        m_graphicsView->rotateCardLeft1();
    else if (m_btnRotateTenth->isChecked())
        m_graphicsView->rotateCardLeftTenth();
}

void PaperImageMaskView::on_btnRight_clicked()
{
    if (m_btnRotate90->isChecked())
        m_graphicsView->rotateCardRight90();
    else if (m_btnRotate1->isChecked())
        m_graphicsView->rotateCardRight1();
    else if (m_btnRotateTenth->isChecked())
        m_graphicsView->rotateCardRightTenth();
}

void PaperImageMaskView::on_btnZoomout_clicked()
{
    const double scale = m_graphicsView->cardScale();
    // Each click adds 0.01, up to 10: 9.995 becomes 10, and from there nothing more happens. The
    // slider is set after the view, so its signal finds both at the same scale and goes no
    // further.
    if (scale < 10) {
        const double next = std::min(scale + 0.01, 10.0);
        m_graphicsView->setCardScale(next, true);
        m_sliderSpinBox->setValue(next);
    }
}

void PaperImageMaskView::on_btnZoomin_clicked()
{
    const double scale = m_graphicsView->cardScale();
    // The floor is 0.1: a scale of 0.105 becomes 0.1, not 0.095.
    if (scale > 0.1) {
        const double next = std::max(scale - 0.01, 0.1);
        m_graphicsView->setCardScale(next, true);
        m_sliderSpinBox->setValue(next);
    }
}

// No page is changed here; the arrow being disabled on the first row is what keeps this request
// from being sent there.
void PaperImageMaskView::on_btnPre_clicked()
{
    emit requestPreSurface();
}

void PaperImageMaskView::on_btnNext_clicked()
{
    emit requestNextSurface();
}

void PaperImageMaskView::on_btnOrgImg_clicked()
{
    if (m_image.isNull())
        return;
    QBigImageView view;
    view.showMaximized();
    const QPoint centre = view.geometry().center();
    // The viewer is maximized first, so that the centre of its geometry tells which screen it is
    // on; it is then fitted to that screen's available area. If no screen contains the point, its
    // geometry stays as it is.
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(centre)) {
            view.setGeometry(screen->availableGeometry());
            break;
        }
    }
    view.setImage(QPixmap::fromImage(m_image));
    // exec blocks until the viewer is closed, so the local object lives as long as it is on
    // screen.
    view.exec();
}
