// The template editor's canvas: construction and destruction, the scene of
// the current page kept in step with the model, paging, zoom, quarter turns,
// the mouse tools' notifications and the attribute dialogs and panels.
#include "SchemaEditWidget.h"

#include "SchemaEditWidgetForm.h"
#include "SchemaMouseOperateTool.h"
#include "SchemaObjectItem.h"
#include "SchemaPageImageWorkers.h"
#include "RegionCreation.h"
#include "ScaledPageItem.h"

#include "AsynWorker.h"
#include "AttrEditDlgBase.h"
#include "KeguantiAttr.h"
#include "KeguantiAttrEditDlg.h"
#include "KuangxuanAttrEditDlg.h"
#include "MyMessageBox.h"
#include "SchemaExampleDlg.h"
#include "TiantukaohaoAttr.h"
#include "TiantukaohaoAttrEditDlg.h"
#include "TiaomaAttrEditDlg.h"
#include "XuanzuotiAttr.h"
#include "XuanzuotiAttrEditDlg.h"
#include "ToastTip.h"
#include "Trevance.h"
#include "ZhuguantiAttr.h"
#include "ZhuguantiAttrEditDlg.h"
#include "ZWStackedLayout.h"

#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QMap>
#include <QMovie>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItem>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace {

using M = SchemaModel;

constexpr int kCanvasToastMs = 3000;
// Pages decoded for a scene that are kept besides the current one, so that
// paging back and forth does not decode them again.
constexpr int kRecentPages = 2;

QMap<int, SchemaEditWidget::AttrDialogFactory> &dialogFactories()
{
    static QMap<int, SchemaEditWidget::AttrDialogFactory> factories = {
        {M::Tiantu, [](QWidget *parent) -> AttrEditDlgBase * { return new TiantukaohaoAttrEditDlg(parent); }},
        {M::Tiaoma, [](QWidget *parent) -> AttrEditDlgBase * { return new TiaomaAttrEditDlg(parent); }},
        {M::Keguanti, [](QWidget *parent) -> AttrEditDlgBase * { return new KeguantiAttrEditDlg(parent); }},
        {M::Xuanzuoti, [](QWidget *parent) -> AttrEditDlgBase * { return new XuanzuotiAttrEditDlg(parent); }},
        {M::Zhuguanti, [](QWidget *parent) -> AttrEditDlgBase * { return new ZhuguantiAttrEditDlg(parent); }},
    };
    return factories;
}

QMap<int, SchemaEditWidget::AttrPanelFactory> &panelFactories()
{
    static QMap<int, SchemaEditWidget::AttrPanelFactory> factories = {
        {M::Tiantu, SchemaEditWidget::attrPanelFactory<TiantukaohaoAttr>()},
        {M::Keguanti, SchemaEditWidget::attrPanelFactory<KeguantiAttr>()},
        {M::Xuanzuoti, SchemaEditWidget::attrPanelFactory<XuanzuotiAttr>()},
        {M::Zhuguanti, SchemaEditWidget::attrPanelFactory<ZhuguantiAttr>()},
    };
    return factories;
}

// A worker thread stops when its owner lets go of it: the thread's loop is
// told to quit and waited for. The workers' stop flag, set first, keeps that
// wait short.
void stopThread(QThread *thread)
{
    thread->quit();
    thread->wait();
    delete thread;
}

int cellIntAt(const QStandardItem *parent, int row, int column)
{
    const QStandardItem *cell = parent ? parent->child(row, column) : nullptr;
    return cell ? M::cellInt(cell->data(Qt::EditRole)) : 0;
}

// The framing hint of a region type ("" to leave the hint as it is).
QString hintOf(int type)
{
    switch (type) {
    case M::LocatePoint:
        return QObject::tr("系统已自动标识部分定位块，若有缺失部分或误识别部分可手动调整。");
    case M::Quekao:
        return SchemaEditWidgetForm::hintWithExampleLink(QObject::tr("请确保框选区域大于填涂区域，请勿框入任何汉字。"));
    case M::Tiantu:
        return SchemaEditWidgetForm::hintWithExampleLink(QObject::tr("请完整框选考号填涂区域，勿框入任何文字。"));
    case M::Tiaoma:
        return SchemaEditWidgetForm::hintWithExampleLink(QObject::tr("请完整的框选条形码区域。"));
    case M::Keguanti:
        return SchemaEditWidgetForm::hintWithExampleLink(
            QObject::tr("选择客观题填涂区域，勿框入题号，框选结果不精确时可点击边框手动调整。"));
    case M::Zhuguanti:
        return SchemaEditWidgetForm::hintWithExampleLink(QObject::tr("请确保框选区域略大于作答区域。"));
    case M::Xuanzuoti:
        return SchemaEditWidgetForm::hintWithExampleLink(
            QObject::tr("仅框选选做题号的填涂区域，勿框入任何文字，点击边框可调整框选区域。"));
    case M::InfoMaskArea:
        return QObject::tr("请确保框选区域大于密封区域（即批阅教师不应看到的学生信息区域）。");
    case M::Yanzhengqu:
        return SchemaEditWidgetForm::hintWithExampleLink(
            QObject::tr("请框选试卷的一行文字作为文字定位区，务必框选每页文字中较有特点部分；若模板包含多张图片，"
                        "请注意每页都需要框选定位区！"));
    default:
        return QString();
    }
}

} // namespace

// A page image decoded for a scene: the pixmap the scene shows and the image
// assistant's handle, both from the same bytes of the working image.
struct SchemaEditWidget::DecodedPage
{
    QString surfaceId;
    QByteArray bytes;
    QImage image;   // until the GUI thread has made the pixmap
    QPixmap pixmap;
    std::shared_ptr<AssitImg> assist;
    QString refused; // why the bytes were not decoded, for the user

    bool matches(const QString &id, const QByteArray &b) const
    {
        return surfaceId == id && bytes.size() == b.size() && (bytes.constData() == b.constData() || bytes == b);
    }
};

// ---- construction and destruction -----------------------------------------

SchemaEditWidget::SchemaEditWidget(QWidget *parent)
    : QWidget(parent)
    , model_(QSharedPointer<SchemaModel>::create())
    , notifier_(QSharedPointer<SchemaObjectChangeNotifier>::create())
    , stopWorkers_(std::make_shared<std::atomic<bool>>(false))
    , decodePool_(new QThreadPool(this))
    , sceneGenerationShared_(std::make_shared<std::atomic<quint64>>(0))
{
    decodePool_->setMaxThreadCount(2);

    uploadWorker_ = new SchemaImgAutoUploadWorker;
    uploadWorker_->setStopFlag(stopWorkers_);
    uploadThread_.reset(new QThread, &stopThread);
    uploadThread_->setObjectName(QStringLiteral("schema image upload"));
    uploadWorker_->moveToThread(uploadThread_.get());
    connect(uploadWorker_, &SchemaImgAutoUploadWorker::surfaceImageDownFailed, this,
            &SchemaEditWidget::onSurfaceImageDownFailed);
    connect(uploadWorker_, &SchemaImgAutoUploadWorker::surfaceImageDownCompleted, this,
            &SchemaEditWidget::onSurfaceImageDownCompleted);
    connect(uploadWorker_, &SchemaImgAutoUploadWorker::surfaceImageUploadCompleted, this,
            &SchemaEditWidget::onSurfaceImageUploadCompleted);
    uploadThread_->start(QThread::InheritPriority);

    rotateWorker_ = new SchemaAutoRotateWorker;
    rotateWorker_->setStopFlag(stopWorkers_);
    rotateThread_.reset(new QThread, &stopThread);
    rotateThread_->setObjectName(QStringLiteral("schema page deskew"));
    rotateWorker_->moveToThread(rotateThread_.get());
    connect(rotateWorker_, &SchemaAutoRotateWorker::surfaceRotateCompleted, this,
            &SchemaEditWidget::onSurfaceRotateCompleted);
    rotateThread_->start(QThread::InheritPriority);

    ui_ = new SchemaEditWidgetForm;
    ui_->setupUi(this);

    loadingMovie_ = new QMovie(QStringLiteral(":/Korvane/Resources/imgs/template-loading.gif"), QByteArray(), this);
    ui_->labelLoading->setMovie(loadingMovie_);
    ui_->labelLoading->hide();

    ui_->graphicsView->setBackgroundBrush(QColor(232, 236, 240));

    // The loading label and the page buttons lie over the page view.
    auto *overlay = new ZWStackedLayout;
    ui_->verticalLayoutContent->removeWidget(ui_->labelLoading);
    ui_->verticalLayoutContent->removeWidget(ui_->graphicsViewContainer);
    ui_->verticalLayoutContent->removeItem(ui_->verticalLayoutTool);
    ui_->verticalLayoutTool->setParent(nullptr);
    overlay->addWidget(ui_->labelLoading);
    overlay->addWidget(ui_->graphicsViewContainer);
    overlay->addWidget(buildImageProblemPanel());
    overlay->addItem(ui_->verticalLayoutTool);
    ui_->verticalLayoutContent->addLayout(overlay);
    imageProblemPanel_->lower();
    ui_->labelLoading->lower();
    ui_->graphicsViewContainer->lower();
    // Showing the loading label in place of the page (and hiding the page
    // buttons) leaves the window's size constraints as they are.
    QSizePolicy loadingPolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    loadingPolicy.setRetainSizeWhenHidden(true);
    ui_->labelLoading->setSizePolicy(loadingPolicy);
    for (QWidget *w : {static_cast<QWidget *>(ui_->graphicsViewContainer), static_cast<QWidget *>(ui_->btnPre),
                       static_cast<QWidget *>(ui_->btnNext)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }

    // The view's own scroll bars are off; the outer ones stand in for them.
    auto tieScrollBars = [](QScrollBar *inner, QScrollBar *outer) {
        outer->hide();
        connect(inner, &QScrollBar::rangeChanged, outer, [outer](int min, int max) {
            outer->setRange(min, max);
            outer->setVisible(max > 0);
        });
        connect(inner, &QScrollBar::valueChanged, outer, &QScrollBar::setValue);
        connect(outer, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
        connect(inner, &QAbstractSlider::rangeChanged, outer, [inner, outer] { outer->setPageStep(inner->pageStep()); });
    };
    tieScrollBars(ui_->graphicsView->horizontalScrollBar(), ui_->horizontalScrollBar);
    tieScrollBars(ui_->graphicsView->verticalScrollBar(), ui_->verticalScrollBar);

    // The attribute area keeps its place while it has no panel to show, so
    // that the page stays where it is when a panel comes and goes.
    QSizePolicy attrPolicy = ui_->widgetAttr->sizePolicy();
    attrPolicy.setRetainSizeWhenHidden(true);
    ui_->widgetAttr->setSizePolicy(attrPolicy);
    ui_->widgetAttr->hide();

    connect(this, &SchemaEditWidget::cureentSurfaceChanged, this, &SchemaEditWidget::updatePageButtons);
    connect(this, &SchemaEditWidget::surfaceCountChanged, this, &SchemaEditWidget::updatePageButtons);
    connect(ui_->cbxSufaceSetting, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SchemaEditWidget::onPageComboChanged);
    connect(ui_->labelTipMsg, &QLabel::linkActivated, this, [this](const QString &) { showExample(); });
    {
        // The hint line keeps the height of its longest hint.
        QStringList hints{ui_->labelTipMsg->text()};
        for (int type = M::LocatePoint; type <= M::Yanzhengqu; ++type)
            if (!hintOf(type).isEmpty())
                hints << hintOf(type);
        ui_->labelTipMsg->setTexts(hints);
    }
    connect(ui_->btnPre, &QPushButton::clicked, this, &SchemaEditWidget::previousPage);
    connect(ui_->btnNext, &QPushButton::clicked, this, &SchemaEditWidget::nextPage);

    SchemaObjectChangeNotifier *notifier = notifier_.data();
    connect(notifier, &SchemaObjectChangeNotifier::objectCreate, this, &SchemaEditWidget::createObject);
    connect(notifier, &SchemaObjectChangeNotifier::objectSelected, this, &SchemaEditWidget::onObjectSelected);
    connect(notifier, &SchemaObjectChangeNotifier::objectSelectAgain, this, &SchemaEditWidget::onObjectSelected);
    connect(notifier, &SchemaObjectChangeNotifier::objectSelectChanged, this, &SchemaEditWidget::onObjectSelectChanged);
    connect(notifier, &SchemaObjectChangeNotifier::objectUnSelected, this, [](const QModelIndex &) {});
    connect(notifier, &SchemaObjectChangeNotifier::objectDeleted, this, &SchemaEditWidget::onObjectDeleted);
    connect(notifier, &SchemaObjectChangeNotifier::objectLocationChanged, this,
            &SchemaEditWidget::onObjectLocationChanged);
    connect(notifier, &SchemaObjectChangeNotifier::objectAdjustRequest, this, &SchemaEditWidget::onObjectAdjustRequest);

    SchemaModel *model = model_.data();
    connect(model, &QAbstractItemModel::dataChanged, this, &SchemaEditWidget::onDataChanged);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &SchemaEditWidget::onModelAboutToBeReset);
    connect(model, &QAbstractItemModel::modelReset, this, &SchemaEditWidget::onModelReset);
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [] {});
    connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, [] {});
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &SchemaEditWidget::onRowsAboutToBeRemoved);
    connect(model, &QAbstractItemModel::rowsInserted, this, &SchemaEditWidget::onRowsInserted);
    connect(model, &QAbstractItemModel::rowsMoved, this, &SchemaEditWidget::onRowsMoved);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &SchemaEditWidget::onRowsRemoved);

    // Pages of a downloaded template fetch their images.
    connect(this, &SchemaEditWidget::schemaImageRequested, this, &SchemaEditWidget::requestImageDownload);

    updatePageButtons();
}

SchemaEditWidget::~SchemaEditWidget()
{
    // Nothing that follows may reach back into a half-destroyed editor.
    stopWorkers_->store(true);
    disconnect(model_.data(), nullptr, this, nullptr);
    disconnect(notifier_.data(), nullptr, this, nullptr);

    // An open attribute dialog holds the model by a plain pointer: it ends as
    // cancelled (putting back what it changed) while the model is still here.
    const QList<QPointer<AttrEditDlgBase>> dialogs = dialogs_;
    dialogs_.clear();
    for (const QPointer<AttrEditDlgBase> &dialog : dialogs) {
        if (!dialog)
            continue;
        disconnect(dialog, nullptr, this, nullptr);
        dialog->reject();
    }
    removeAttrPanel();

    // Decodes in flight post their results to this object; wait for them.
    sceneGenerationShared_->store(~quint64(0));
    decodePool_->waitForDone();

    operateTool_ = nullptr;
    if (ui_)
        ui_->graphicsView->setScene(nullptr);
    scene_ = nullptr;
    // The scene shown and any replaced one still waiting for its deletion go
    // while the model they show is still here.
    qDeleteAll(findChildren<QGraphicsScene *>(QString(), Qt::FindDirectChildrenOnly));

    // The workers give up what they are doing: a running uploader is
    // killed, a download aborted, queued tasks are dropped.
    uploadThread_.reset();
    rotateThread_.reset();
    delete uploadWorker_;
    uploadWorker_ = nullptr;
    delete rotateWorker_;
    rotateWorker_ = nullptr;

    pageImage_.reset();
    decoded_.reset();
    recent_.clear();
    delete ui_;
    ui_ = nullptr;
}

// ---- registries ------------------------------------------------------------

bool SchemaEditWidget::registerAttrDialog(int type, AttrDialogFactory factory)
{
    if (factory)
        dialogFactories().insert(type, std::move(factory));
    else
        dialogFactories().remove(type);
    return true;
}

bool SchemaEditWidget::registerAttrPanel(int type, AttrPanelFactory factory)
{
    if (factory)
        panelFactories().insert(type, std::move(factory));
    else
        panelFactories().remove(type);
    return true;
}

bool SchemaEditWidget::hasAttrPanel(int type)
{
    return panelFactories().contains(type);
}

bool SchemaEditWidget::hasAttrDialog(int type)
{
    return dialogFactories().contains(type);
}

QList<AttrEditDlgBase *> SchemaEditWidget::openAttrDialogs() const
{
    QList<AttrEditDlgBase *> open;
    for (const QPointer<AttrEditDlgBase> &dialog : dialogs_)
        if (dialog)
            open.append(dialog.data());
    return open;
}

// ---- lookups ---------------------------------------------------------------

QGraphicsView *SchemaEditWidget::graphicsView() const { return ui_->graphicsView; }

QLabel *SchemaEditWidget::loadingLabel() const { return ui_->labelLoading; }

QWidget *SchemaEditWidget::dialogParent() const { return window(); }

QStandardItem *SchemaEditWidget::surfacesItem() const
{
    return model_->rowCount() == 1 ? model_->surfacesItem() : nullptr;
}

QStandardItem *SchemaEditWidget::surfaceRowItem(int row, int cell) const
{
    QStandardItem *pages = surfacesItem();
    return pages && row >= 0 && row < pages->rowCount() ? pages->child(row, cell) : nullptr;
}

int SchemaEditWidget::surfaceRowOf(const QString &surfaceId) const
{
    QStandardItem *pages = surfacesItem();
    for (int r = 0; pages && r < pages->rowCount(); ++r) {
        const QStandardItem *id = pages->child(r, M::SurfaceId);
        if (id && id->data(Qt::EditRole).toString() == surfaceId)
            return r;
    }
    return -1;
}

QStandardItem *SchemaEditWidget::currentElements() const
{
    return current_.isValid() ? surfaceRowItem(current_.row(), M::SurfaceElements) : nullptr;
}

bool SchemaEditWidget::isCurrentElementsIndex(const QModelIndex &parent) const
{
    const QStandardItem *elements = currentElements();
    return elements && parent.isValid() && parent == elements->index();
}

bool SchemaEditWidget::isSurfacesIndex(const QModelIndex &parent) const
{
    return parent.isValid() && !parent.parent().isValid() && parent.row() == 0 && parent.column() == M::RootSurfaces;
}

int SchemaEditWidget::surfaceCount() const
{
    const QStandardItem *pages = surfacesItem();
    return pages ? pages->rowCount() : 0;
}

int SchemaEditWidget::currentSurfaceIndex() const { return current_.isValid() ? current_.row() : -1; }

SchemaObjectItem *SchemaEditWidget::createSchemaItem(const QModelIndex &index) const
{
    return createSchemaObjectItem(index);
}

// ---- current page, paging and the page combo box ------------------------

void SchemaEditWidget::setCurrentSurface(int row)
{
    const QStandardItem *cell = surfaceRowItem(row, M::SurfaceId);
    current_ = cell ? QPersistentModelIndex(cell->index()) : QPersistentModelIndex();
    loadSurfaceScene();
    updateSurfaceCombo();
    emit cureentSurfaceChanged();
}

void SchemaEditWidget::ensureCurrentSurface()
{
    if (!current_.isValid() && surfaceCount() > 0)
        setCurrentSurface(0);
    if (surfaceCount() == 0 && current_.isValid())
        setCurrentSurface(-1);
}

void SchemaEditWidget::updateSurfaceCombo()
{
    const int n = surfaceCount();
    QComboBox *combo = ui_->cbxSufaceSetting;
    comboGuard_ = false;
    while (combo->count() < n)
        combo->addItem(QIcon(), QString::number(combo->count() + 1));
    while (combo->count() > n)
        combo->removeItem(combo->count() - 1);
    combo->setCurrentIndex(currentSurfaceIndex());
    comboGuard_ = true;
}

void SchemaEditWidget::updatePageButtons()
{
    const int count = surfaceCount();
    const int row = currentSurfaceIndex();
    ui_->btnPre->setVisible(count > 1);
    ui_->btnNext->setVisible(count > 1);
    ui_->btnPre->setEnabled(row > 0);
    ui_->btnNext->setEnabled(row + 1 < count);
}

void SchemaEditWidget::previousPage()
{
    if (current_.isValid() && current_.row() > 0)
        setCurrentSurface(current_.row() - 1);
}

void SchemaEditWidget::nextPage()
{
    const int row = currentSurfaceIndex();
    if (row + 1 < surfaceCount())
        setCurrentSurface(row + 1);
}

void SchemaEditWidget::onPageComboChanged(int entry)
{
    if (!comboGuard_ || !current_.isValid() || entry < 0)
        return;
    QStandardItem *pages = surfacesItem();
    const int c = current_.row();
    if (!pages || entry == c || entry >= pages->rowCount())
        return;
    const int lo = std::min(c, entry);
    const int hi = std::max(c, entry);
    {
        // The two pages change places; the handlers of removed and inserted
        // page rows stay out of it and the current page is set once, below.
        const QScopedValueRollback<bool> moving(movingSurfaces_, true);
        QList<QStandardItem *> upper = pages->takeRow(hi);
        upper.at(M::SurfaceNum)->setData(lo + 1, Qt::EditRole);
        pages->insertRow(lo, upper);
        QList<QStandardItem *> lower = pages->takeRow(lo + 1);
        lower.at(M::SurfaceNum)->setData(hi + 1, Qt::EditRole);
        pages->insertRow(hi, lower);
    }
    current_ = QPersistentModelIndex(pages->child(entry, M::SurfaceId)->index());
    loadSurfaceScene();
    emit cureentSurfaceChanged();
    updateSurfaceCombo();
}

void SchemaEditWidget::removeSurfaceRow(int row)
{
    QStandardItem *pages = surfacesItem();
    if (!pages || row < 0 || row >= pages->rowCount())
        return;
    for (int r = row + 1; r < pages->rowCount(); ++r)
        pages->child(r, M::SurfaceNum)->setData(r, Qt::EditRole);
    pages->removeRow(row);
}

int SchemaEditWidget::currentRegionCount() const
{
    const QStandardItem *elements = currentElements();
    return elements ? elements->rowCount() : 0;
}

bool SchemaEditWidget::clearCurrentSurface()
{
    QStandardItem *elements = currentElements();
    if (!elements)
        return false;
    return model_->removeRows(0, elements->rowCount(), elements->index());
}

void SchemaEditWidget::deleteCurrentSurface()
{
    if (!current_.isValid())
        return;
    if (fromServer_) {
        const bool last = surfaceCount() == 1;
        const QString text = last ? tr("确认要删除题卡模板吗？\r\n题卡模板删除后不可恢复！") : tr("是否确认删除当前页题卡?");
        const int answer = MyMessageBox::question(dialogParent(), text, QString(),
                                                  {MyMessageBox::primaryButton(tr("确定"), QMessageBox::Yes),
                                                   MyMessageBox::secondaryButton(tr("取消"), QMessageBox::Cancel)});
        // Only "确定" goes on: closing the box any other way keeps the page
        // (and the template on the server).
        if (answer != QMessageBox::Yes || !current_.isValid())
            return;
        if (last && !deleteSchema())
            return;
    }
    removeSurfaceRow(current_.row());
}

// ---- zoom, panning, read-only ----------------------------------------------

void SchemaEditWidget::zoomIn()
{
    if (zoomPercent_ < 1000)
        zoomPercent_ += 25;
    ui_->graphicsView->setTransform(QTransform::fromScale(zoomPercent_ / 100.0, zoomPercent_ / 100.0));
}

void SchemaEditWidget::zoomOut()
{
    if (zoomPercent_ > 25)
        zoomPercent_ -= 25;
    ui_->graphicsView->setTransform(QTransform::fromScale(zoomPercent_ / 100.0, zoomPercent_ / 100.0));
}

int SchemaEditWidget::toolMask() const
{
    return readOnly_ || dragMode_ ? SchemaMouseOperateTool::DragMask : SchemaMouseOperateTool::EditMask;
}

void SchemaEditWidget::setDragMode(bool on)
{
    dragMode_ = on;
    if (operateTool_)
        operateTool_->setToolMask(toolMask());
}

void SchemaEditWidget::setReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    ui_->widgetTop->setVisible(!readOnly);
    // The attribute area shows only while it holds a panel; a read-only
    // editor has none and gives its place to the page.
    QSizePolicy attrPolicy = ui_->widgetAttr->sizePolicy();
    attrPolicy.setRetainSizeWhenHidden(!readOnly);
    ui_->widgetAttr->setSizePolicy(attrPolicy);
    ui_->widgetAttr->setVisible(!readOnly && panel_);
    if (operateTool_)
        operateTool_->setToolMask(toolMask());
}

void SchemaEditWidget::setCreateType(int type)
{
    createType_ = type;
    if (type == M::LocatePoint) {
        // The search waits in a local event loop, in which the editor may
        // be closed or given another type.
        const QPointer<SchemaEditWidget> self(this);
        addAutomaticLocatingMarks();
        if (!self || createType_ != type)
            return;
    }
    const QString hint = hintOf(type);
    if (!hint.isEmpty())
        ui_->labelTipMsg->setText(hint);
    if (operateTool_) {
        if (!dragMode_ && !readOnly_)
            operateTool_->setToolMask(SchemaMouseOperateTool::EditMask);
        operateTool_->setCreateType(type);
    }
}

void SchemaEditWidget::addAutomaticLocatingMarks()
{
    if (!currentElements() || !currentLocatingMarks().isEmpty())
        return;
    // A whole page takes a while to search: the search runs on a worker
    // (holding the page image) while the editor waits behind an overlay.
    const std::shared_ptr<AssitImg> image = currentPageImage() ? pageImage_ : nullptr;
    const QPersistentModelIndex page = current_;
    const quint64 generation = modelGeneration_;
    QVector<PlannedRegion> found;
    if (image) {
        QPointer<SchemaEditWidget> self(this);
        AsynWorker::runBehindOverlay(this, tr("正在识别定位块..."), [&found, image] {
            found = planAutomaticLocatingMarks(image.get(), {});
        });
        if (!self || generation != modelGeneration_ || page != current_ || !currentElements())
            return;
    }
    appendPlannedRegions(found);
}

void SchemaEditWidget::showExample()
{
    if (!operateTool_)
        return;
    const int type = operateTool_->createType();
    if (type == M::Yanzhengqu) {
        SchemaYanzhengquExampleDlg dialog(dialogParent());
        dialog.exec();
        return;
    }
    static const QMap<int, int> kinds = {{M::LocatePoint, 6}, {M::LocateLineCross, 6}, {M::LocateFeatureArea, 6},
                                         {M::Quekao, 2},      {M::Tiantu, 0},          {M::Tiaoma, 1},
                                         {M::Keguanti, 3},    {M::Zhuguanti, 4},       {M::Xuanzuoti, 5},
                                         {M::InfoMaskArea, 7}};
    const auto kind = kinds.constFind(type);
    if (kind == kinds.constEnd())
        return;
    SchemaExampleDlg dialog(*kind, dialogParent());
    dialog.exec();
}

// ---- the scene of the current page -----------------------------------------

void SchemaEditWidget::showLoading(bool loading)
{
    imageProblemPanel_->hide();
    if (loading) {
        if (loadingMovie_->state() != QMovie::Running)
            loadingMovie_->start();
        ui_->labelLoading->setMovie(loadingMovie_);
        ui_->labelLoading->show();
        ui_->graphicsViewContainer->hide();
    } else {
        loadingMovie_->stop();
        ui_->labelLoading->hide();
        ui_->graphicsViewContainer->show();
    }
}

void SchemaEditWidget::stopLoadingAnimation()
{
    ui_->graphicsViewContainer->hide();
    ui_->labelLoading->hide();
    imageProblemPanel_->hide();
    if (loadingMovie_->state() == QMovie::Running)
        loadingMovie_->stop();
}

void SchemaEditWidget::clearScene()
{
    if (operateTool_)
        operateTool_->setToolMask(0);
    operateTool_ = nullptr;
    if (scene_) {
        ui_->graphicsView->setScene(nullptr);
        // Later, so that a scene whose own event handler led here is not
        // freed under it.
        scene_->deleteLater();
        scene_ = nullptr;
    }
    // The page image is the current scene's: without a scene there is none.
    pageImage_.reset();
    pageImageSurface_.clear();
    removeAttrPanel();
}

void SchemaEditWidget::loadSurfaceScene()
{
    ++sceneGeneration_;
    sceneGenerationShared_->store(sceneGeneration_);
    sceneReady_ = false;
    showLoading(true);
    clearScene();
    if (!current_.isValid()) {
        sceneReady_ = true;
        return;
    }
    // A page whose images cannot be had says so instead of waiting for ever.
    if (showImageProblemOfCurrentPage())
        return;
    const QStandardItem *bytesCell = surfaceRowItem(current_.row(), M::SurfaceRotatedImage);
    const QByteArray bytes = bytesCell ? bytesCell->data(Qt::EditRole).toByteArray() : QByteArray();
    if (bytes.isEmpty())
        return; // built again when the working image arrives
    const QString surfaceId = surfaceRowItem(current_.row(), M::SurfaceId)->data(Qt::EditRole).toString();
    if (decoded_ && decoded_->matches(surfaceId, bytes)) {
        buildScene(decoded_);
        return;
    }
    for (int i = 0; i < recent_.size(); ++i) {
        if (recent_.at(i)->matches(surfaceId, bytes)) {
            std::shared_ptr<DecodedPage> page = recent_.takeAt(i);
            if (decoded_)
                recent_.prepend(decoded_);
            decoded_ = page;
            buildScene(page);
            return;
        }
    }
    startSceneDecode(surfaceId, bytes);
}

void SchemaEditWidget::startSceneDecode(const QString &surfaceId, const QByteArray &bytes)
{
    const quint64 generation = sceneGeneration_;
    const std::shared_ptr<std::atomic<quint64>> latest = sceneGenerationShared_;
    decodePool_->start([this, surfaceId, bytes, generation, latest] {
        if (latest->load() != generation)
            return; // another page was asked for meanwhile
        auto page = std::make_shared<DecodedPage>();
        page->surfaceId = surfaceId;
        page->bytes = bytes;
        // The header first: bytes that declare a page beyond the image
        // limits are not decoded at all.
        page->refused = schemaPageImageRefusal(bytes);
        if (page->refused.isEmpty()) {
            QImage image;
            if (image.loadFromData(bytes))
                page->image = image.convertToFormat(QImage::Format_RGB32);
            const std::vector<unsigned char> data(bytes.begin(), bytes.end());
            AssitImg *raw = nullptr;
            if (decode(data, &raw) && raw)
                page->assist.reset(raw, &freeImg);
            else if (raw)
                freeImg(raw);
        }
        QMetaObject::invokeMethod(
            this,
            [this, page, generation] {
                if (generation != sceneGeneration_ || !current_.isValid())
                    return;
                if (page->image.isNull()) {
                    // Bytes beyond the image limits, or that no decoder reads:
                    // the page cannot be shown (nor kept for another try).
                    setImageProblem(page->surfaceId, 1,
                                    page->refused.isEmpty() ? tr("图片无法解码") : page->refused);
                    return;
                }
                if (decoded_)
                    recent_.prepend(decoded_);
                while (recent_.size() > kRecentPages)
                    recent_.removeLast();
                decoded_ = page;
                buildScene(page);
            },
            Qt::QueuedConnection);
    });
}

void SchemaEditWidget::buildScene(const std::shared_ptr<DecodedPage> &page)
{
    if (page->pixmap.isNull() && !page->image.isNull()) {
        page->pixmap = QPixmap::fromImage(std::move(page->image));
        page->image = QImage();
    }
    auto *scene = new QGraphicsScene(this);
    // The page image of the scene belongs to this page (none when the
    // assistant cannot read the bytes).
    pageImage_ = page->assist;
    pageImageSurface_ = page->assist ? page->surfaceId : QString();

    // Zoomed out, the page is drawn from an averaged copy, so that its thin
    // printed lines stay visible at every zoom.
    auto *pixmapItem = new ScaledPageItem(page->pixmap);
    scene->addItem(pixmapItem);
    pixmapItem->setPos(0, 0);
    operateTool_ = SchemaMouseOperateTool::addToScene(scene, ui_->graphicsView, pixmapItem->boundingRect(),
                                                      notifier_.data(), this, createType_, toolMask());
    if (QStandardItem *elements = currentElements()) {
        for (int r = 0; r < elements->rowCount(); ++r) {
            if (SchemaObjectItem *item = createSchemaItem(elements->child(r, M::ObjectId)->index()))
                scene->addItem(item);
        }
    }
    ui_->graphicsView->setScene(scene);
    scene_ = scene;
    ui_->graphicsView->viewport()->setMouseTracking(true);
    sceneReady_ = true;
    showLoading(false);
}

AssitImg *SchemaEditWidget::currentPageImage() const
{
    if (!pageImage_ || !current_.isValid())
        return nullptr;
    const QStandardItem *id = surfaceRowItem(current_.row(), M::SurfaceId);
    return id && id->data(Qt::EditRole).toString() == pageImageSurface_ ? pageImage_.get() : nullptr;
}

QList<SchemaObjectItem *> SchemaEditWidget::itemsOfRows(int first, int last) const
{
    QList<SchemaObjectItem *> found;
    const QStandardItem *elements = currentElements();
    if (!scene_ || !elements)
        return found;
    const QModelIndex parent = elements->index();
    const QList<QGraphicsItem *> items = scene_->items();
    for (QGraphicsItem *g : items) {
        auto *item = dynamic_cast<SchemaObjectItem *>(g);
        if (!item)
            continue;
        const QModelIndex index = item->index();
        if (index.isValid() && index.parent() == parent && index.row() >= first && index.row() <= last)
            found.append(item);
    }
    return found;
}

// ---- quarter turns -----------------------------------------------------------

void SchemaEditWidget::rotateCurrentSurfaceLeft()
{
    if (!currentPageImage())
        return;
    rotateCurrentSurface(3);
}

void SchemaEditWidget::rotateCurrentSurfaceRight()
{
    if (!current_.isValid())
        return;
    rotateCurrentSurface(1);
}

void SchemaEditWidget::rotateCurrentSurface(int quarterTurns)
{
    const QStandardItem *elements = currentElements();
    if (elements && elements->rowCount() > 0) {
        showToast(dialogParent(), tr("当前页已经框选，如果需要旋转，请先清空已框选内容"), kCanvasToastMs);
        return;
    }
    AssitImg *image = currentPageImage();
    if (!image)
        return;
    AssitImg *turnedRaw = nullptr;
    if (!rotateBy90Degree(image, quarterTurns, &turnedRaw) || !turnedRaw) {
        if (turnedRaw)
            freeImg(turnedRaw);
        qWarning("the page image could not be turned");
        return;
    }
    const std::unique_ptr<AssitImg, void (*)(AssitImg *)> turned(turnedRaw, &freeImg);
    const int width = imageWidth(turned.get());
    const int height = imageHeight(turned.get());
    std::vector<unsigned char> encoded;
    if (width <= 0 || height <= 0 || !encode(turned.get(), encoded) || encoded.empty()) {
        qWarning("the turned page image could not be encoded; the page is left as it was");
        return;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(encoded.data()), int(encoded.size()));
    const int row = current_.row();
    const QString surfaceId = surfaceRowItem(row, M::SurfaceId)->data(Qt::EditRole).toString();
    surfaceRowItem(row, M::SurfaceRotatedImage)->setData(bytes, Qt::EditRole);
    surfaceRowItem(row, M::SurfaceWidth)->setData(width, Qt::EditRole);
    surfaceRowItem(row, M::SurfaceHeight)->setData(height, Qt::EditRole);
    surfaceRowItem(row, M::SurfaceRotatedImageName)->setData(QString(), Qt::EditRole);
    uploadImage(surfaceId, 1, bytes);
}

// ---- model synchronisation ---------------------------------------------------

void SchemaEditWidget::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &)
{
    if (!topLeft.isValid())
        return;
    if (SchemaModel::isSurfaceIndex(topLeft)) {
        // A new working image of the page shown is shown at once; pages not
        // shown build their scene when they become current.
        const bool coversImage = topLeft.column() <= M::SurfaceRotatedImage
                                 && bottomRight.column() >= M::SurfaceRotatedImage;
        if (coversImage && current_.isValid() && topLeft.row() <= current_.row() && bottomRight.row() >= current_.row())
            loadSurfaceScene();
        return;
    }
    if (!isCurrentElementsIndex(topLeft.parent()))
        return;
    const QStandardItem *elements = currentElements();
    const QList<SchemaObjectItem *> items = itemsOfRows(topLeft.row(), bottomRight.row());
    for (SchemaObjectItem *item : items) {
        const int row = item->index().row();
        bool geometry = false;
        for (int column = topLeft.column(); column <= bottomRight.column(); ++column) {
            auto *matrix = dynamic_cast<MatrixItem *>(item);
            switch (column) {
            case M::ObjectX:
            case M::ObjectY:
            case M::ObjectWidth:
            case M::ObjectHeight:
                geometry = true;
                break;
            case M::ObjectRows:
                if (matrix)
                    matrix->setRows(cellIntAt(elements, row, column));
                break;
            case M::ObjectCols:
                if (matrix)
                    matrix->setCols(cellIntAt(elements, row, column));
                break;
            case M::ObjectOptionWidth:
                if (matrix)
                    matrix->setOptionWidth(cellIntAt(elements, row, column));
                break;
            case M::ObjectOptionHeight:
                if (matrix)
                    matrix->setOptionHeight(cellIntAt(elements, row, column));
                break;
            default:
                break;
            }
        }
        if (geometry) {
            const QRectF frame(cellIntAt(elements, row, M::ObjectX), cellIntAt(elements, row, M::ObjectY),
                               cellIntAt(elements, row, M::ObjectWidth), cellIntAt(elements, row, M::ObjectHeight));
            item->setObjectRect(frame);
            // The selected region's handles follow a frame set elsewhere (its
            // panel, the frame-adjustment dialog), so that the next resize
            // starts from the frame as it is; a resize under way sets them itself.
            if (operateTool_ && !operateTool_->adjustTool()->isActive()
                && QModelIndex(operateTool_->selectTool()->selectedIndex()) == item->index())
                operateTool_->setSelectionRect(frame);
        }
        item->update();
    }
}

void SchemaEditWidget::onRowsInserted(const QModelIndex &parent, int first, int last)
{
    if (!parent.isValid() || isSurfacesIndex(parent)) {
        if (movingSurfaces_)
            return;
        emit surfaceCountChanged();
        ensureCurrentSurface();
        updateSurfaceCombo();
        return;
    }
    if (!scene_ || !isCurrentElementsIndex(parent))
        return;
    for (int r = first; r <= last; ++r) {
        if (SchemaObjectItem *item = createSchemaItem(model_->index(r, M::ObjectId, parent)))
            scene_->addItem(item);
    }
}

void SchemaEditWidget::onRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    if (isCurrentElementsIndex(parent)) {
        if (panelIndex_.isValid() && panelIndex_.parent() == parent && panelIndex_.row() >= first
            && panelIndex_.row() <= last)
            removeAttrPanel();
        const QList<SchemaObjectItem *> items = itemsOfRows(first, last);
        for (SchemaObjectItem *item : items) {
            scene_->removeItem(item);
            delete item;
        }
        if (operateTool_)
            operateTool_->update();
        return;
    }
    if (isSurfacesIndex(parent) && !movingSurfaces_)
        forgetImageProblems(first, last);
    if (isSurfacesIndex(parent) && !movingSurfaces_ && current_.isValid() && current_.row() >= first
        && current_.row() <= last) {
        int next = last + 1;
        if (next >= surfaceCount())
            next = first - 1;
        setCurrentSurface(next);
    }
}

void SchemaEditWidget::onRowsRemoved(const QModelIndex &parent, int, int)
{
    if (!isSurfacesIndex(parent) || movingSurfaces_)
        return;
    updateSurfaceCombo();
    emit surfaceCountChanged();
}

void SchemaEditWidget::onRowsMoved(const QModelIndex &parent, int, int, const QModelIndex &destination, int)
{
    if (isCurrentElementsIndex(parent) && destination != parent)
        showToast(dialogParent(), tr("对象不支持移动到当前页以外的位置"), kCanvasToastMs);
}

void SchemaEditWidget::onModelAboutToBeReset()
{
    emit surfaceCountChanged();
    clearScene();
    current_ = QPersistentModelIndex();
    emit cureentSurfaceChanged();
    comboGuard_ = false;
    ui_->cbxSufaceSetting->clear();
    comboGuard_ = true;
}

void SchemaEditWidget::onModelReset()
{
    updateSurfaceCombo();
    if (model_->rowCount() > 0 && surfaceCount() > 0 && !current_.isValid()) {
        current_ = QPersistentModelIndex(surfaceRowItem(0, M::SurfaceId)->index());
        comboGuard_ = false;
        ui_->cbxSufaceSetting->setCurrentIndex(0);
        comboGuard_ = true;
        loadSurfaceScene();
    }
}

// ---- the mouse tools' notifications -------------------------------------------

void SchemaEditWidget::onObjectSelected(const QModelIndex &index, int reason)
{
    if (!SchemaModel::isObjectIndex(index) || !isCurrentElementsIndex(index.parent()))
        return;
    showAttrPanel(index);
    if (reason != 0 && reason != 2)
        return;
    const int type = M::cellInt(index.sibling(index.row(), M::ObjectType).data(Qt::EditRole));
    const auto factory = dialogFactories().constFind(type);
    if (factory == dialogFactories().constEnd() || !*factory)
        return;
    if (AttrEditDlgBase *dialog = (*factory)(dialogParent()))
        openAttrDialog(dialog, index);
}

void SchemaEditWidget::onObjectSelectChanged(const QModelIndex &, const QModelIndex &current, int reason)
{
    if (!current.isValid()) {
        removeAttrPanel();
        return;
    }
    onObjectSelected(current, reason);
}

void SchemaEditWidget::onObjectAdjustRequest(const QModelIndex &index)
{
    if (!SchemaModel::isObjectIndex(index) || !isCurrentElementsIndex(index.parent()))
        return;
    openAttrDialog(new KuangxuanAttrEditDlg(dialogParent()), index);
}

void SchemaEditWidget::openAttrDialog(AttrEditDlgBase *dialog, const QModelIndex &index)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &MoveableDlg::dialogDone, this, &SchemaEditWidget::onAttrDialogDone);
    dialog->setObject(model_.data(), index);
    dialogs_.append(dialog);
    dialog->show();
}

void SchemaEditWidget::onAttrDialogDone()
{
    auto *dialog = dynamic_cast<AttrEditDlgBase *>(sender());
    if (!dialog)
        return;
    dialogs_.removeAll(QPointer<AttrEditDlgBase>(dialog));
    const QModelIndex region = dialog->objectIndex();
    const int type = region.isValid() ? M::cellInt(region.sibling(region.row(), M::ObjectType).data(Qt::EditRole)) : 0;
    // Only the dialog of the region just created decides whether it stays.
    if (pending_.isValid() && region.isValid() && QModelIndex(pending_) == region) {
        const PendingDraw draw = std::exchange(pendingDraw_, PendingDraw());
        if (dialog->result() == 1) {
            pending_ = QPersistentModelIndex();
        } else {
            const QModelIndex fresh = pending_;
            pending_ = QPersistentModelIndex();
            const bool drawnAlone = draw.region.isValid() && QModelIndex(draw.region) == fresh;
            model_->removeRow(fresh.row(), fresh.parent());
            // The draw is undone: its id goes back, unless another id was
            // handed out since.
            if (drawnAlone)
                model_->giveBackObjectIds(draw.counterBefore, draw.id);
            if (operateTool_)
                operateTool_->update();
        }
    }
    // A panel showing the saved region shows what the dialog wrote, so that
    // its next change does not write its older values back.
    if (dialog->result() == 1 && panel_ && region.isValid() && panelIndex_.isValid()
        && QModelIndex(panelIndex_) == region)
        showAttrPanel(region);
    if (type == M::Tiantu || type == M::Tiaoma)
        emit kaohaoBiaoshiStateChanged();
}

void SchemaEditWidget::onObjectDeleted(const QModelIndex &index)
{
    if (!current_.isValid() || !SchemaModel::isObjectIndex(index))
        return;
    const int type = M::cellInt(index.sibling(index.row(), M::ObjectType).data(Qt::EditRole));
    model_->removeRow(index.row(), index.parent());
    if (type == M::Tiantu || type == M::Tiaoma)
        emit kaohaoBiaoshiStateChanged();
    else if (type == M::Quekao)
        emit queKaoStateChanged();
}

void SchemaEditWidget::onObjectLocationChanged(const QModelIndex &index, QRectF, QRectF newLocation)
{
    if (!SchemaModel::isObjectIndex(index))
        return;
    const int row = index.row();
    const QModelIndex parent = index.parent();
    {
        // One change notice for the four cells, not one per cell.
        const QSignalBlocker quiet(model_.data());
        model_->setData(model_->index(row, M::ObjectX, parent), newLocation.x(), Qt::EditRole);
        model_->setData(model_->index(row, M::ObjectY, parent), newLocation.y(), Qt::EditRole);
        model_->setData(model_->index(row, M::ObjectWidth, parent), newLocation.width(), Qt::EditRole);
        model_->setData(model_->index(row, M::ObjectHeight, parent), newLocation.height(), Qt::EditRole);
    }
    emit model_->dataChanged(model_->index(row, M::ObjectX, parent), model_->index(row, M::ObjectHeight, parent),
                             {Qt::EditRole});
}

// ---- attribute panels ----------------------------------------------------------

void SchemaEditWidget::removeAttrPanel()
{
    panelIndex_ = QPersistentModelIndex();
    if (panel_) {
        ui_->verticalLayoutAttr->removeWidget(panel_);
        panel_->hide();
        panel_->deleteLater();
        panel_ = nullptr;
    }
    if (ui_)
        ui_->widgetAttr->hide();
}

void SchemaEditWidget::showAttrPanel(const QModelIndex &index)
{
    removeAttrPanel();
    if (readOnly_)
        return;
    const int type = M::cellInt(index.sibling(index.row(), M::ObjectType).data(Qt::EditRole));
    const auto factory = panelFactories().constFind(type);
    if (factory == panelFactories().constEnd() || !*factory)
        return;
    const SchemaAttrPanel panel = (*factory)(ui_->attrContainer);
    if (!panel.widget)
        return;
    panel_ = panel.widget;
    panelIndex_ = index;
    if (panel.connectSaved) {
        // A fresh region whose attributes were saved once stays on its page.
        const QPersistentModelIndex region(index);
        panel.connectSaved(this, [this, region] {
            if (pending_.isValid() && region.isValid() && QModelIndex(pending_) == QModelIndex(region)) {
                pending_ = QPersistentModelIndex();
                pendingDraw_ = PendingDraw();
            }
        });
    }
    // A move or resize of the region (by the mouse or in the frame-adjustment
    // dialog) reaches the panel's frame boxes from the model, which the panel
    // follows; the rest of the panel is not loaded again for it.
    ui_->verticalLayoutAttr->addWidget(panel.widget);
    if (panel.setObject)
        panel.setObject(model_.data(), index);
    panel.widget->show();
    ui_->widgetAttr->show();
    // A panel taller than the area starts at its top.
    ui_->scrollAreaAttr->verticalScrollBar()->setValue(0);
}
