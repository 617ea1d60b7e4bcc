/*
 * Drives the scan result page, which lists a subject's batches, shows the papers of one batch with
 * filters and counts, and starts, stops, re-runs, submits and deletes batches. Choosing a batch
 * sets batchEngine and then hands its papers to setPaperModel, from where they pass through
 * operatablePaperModel (the counts) and paperQueryModel (the filters) to the table. The student
 * model feeds the upload counter and the school and class boxes beside it. Reads of files and the
 * database run on the thread pool and post their answers back to the GUI thread, where a stale
 * answer or one for a page already gone is dropped. Submit and delete go through runOnBatch, which
 * detaches the table while a worker writes.
 */
#include "ScanResultPage.h"

#include "AsynWorker.h"
#include "ExceptionFlags.h"
#include "FolderChooser.h"
#include "ImportContinuation.h"
#include "Korvane.h"
#include "LocalPaperView.h"
#include "MyMessageBox.h"
#include "PaperOperateWidget.h"
#include "ScanComplete.h"
#include "ScanHoverCtrlWidget.h"
#include "ScanResultModels.h"
#include "ScanServerCalls.h"
#include "BanjiExtModel.h"
#include "BanjiKaochangModel.h"
#include "SchoolExtModel.h"
#include "SchoolModel.h"
#include "ServerCall.h"
#include "SmallWidgets.h"
#include "ToastTip.h"
#include "ViewportCellWidgets.h"

#include "batch/BatchEngine.h"
#include "batch/BatchRun.h"
#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "db/ModelUpdator.h"
#include "db/StoreFull.h"
#include "engine/ExamEngine.h"
#include "scanner/TwainFeeder.h"

#include <QDebug>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {

// Tallies of one batch's papers. The three groups do not overlap, so total = exceptions + normal +
// absent; batch_stoped relies on this when it derives the normal papers by subtraction. The zero
// defaults stand for a batch without a model.
struct Counts
{
    int total = 0;
    int exceptions = 0;
    int normal = 0;
    int absent = 0;
};

// Walks the top-level rows once and sorts each by the status in column 9. recountClassCount passes
// the proxy of the shown batch, and batch_stoped passes the batch's own model. A null model gives
// all zeros.
Counts countPapers(const QAbstractItemModel *model)
{
    Counts c;
    if (!model)
        return c;
    for (int r = 0; r < model->rowCount(); ++r) {
        const int status = model->index(r, 9).data().toInt();
        ++c.total;
        // 0xbb000 is the union of the six exception flags listed in the constructor: 0x80000,
        // 0x20000, 0x10000, 0x8000, 0x2000 and 0x1000. It is tested first, so an exception
        // outranks an absence: status 0x41000 counts as an exception although 0x40000 is set too.
        // A new exception flag has to be added here and in submittableIds.
        if (status & 0xbb000)
            ++c.exceptions;
        else if (status & 0x40000)
            ++c.absent;
        else
            ++c.normal;
    }
    return c;
}

// Waits in a local event loop until the rows that a job asked to be read off
// the GUI thread have reached their models.
void waitForOffThreadReads()
{
    // The flag covers a callback that runs before exec(). Quitting a loop that has not started has
    // no effect, so without the test exec() would then wait for a quit that has already gone by.
    QEventLoop loop;
    bool applied = false;
    pm::ModelUpdator::whenOffThreadReadsApplied(&loop, [&] {
        applied = true;
        loop.quit();
    });
    if (!applied)
        loop.exec();
}

// Runs a job on a whole batch on a worker behind the wait overlay. The rows
// its writes change are read off the GUI thread too, and the overlay stays
// until they are shown, so the page shows the result once it goes.
bool runBatchJob(QWidget *caller, const QString &message, const std::function<void()> &job)
{
    // The return value is the overlay's own result, not whether the engine accepted the work. The
    // delete and submit jobs report that through variables they capture by reference.
    return AsynWorker::runBehindOverlay(
        caller, message,
        [job] {
            // Switched on ahead of the job and in the same worker call, so that the job's first
            // write already finds it set. waitForOffThreadReads then waits for the rows read this
            // way.
            pm::ModelUpdator::setReadsOffModelThread(true);
            job();
        },
        waitForOffThreadReads);
}

} // namespace

// The three texts tell that a full disk kept a change from being stored. They quote the captions
// of btnTijiao and btnShanchu, so a change of caption in buildForm has to be made here as well.
const QString ScanResultPage::kSubmitNotStoredText =
    QStringLiteral("本批次的试卷没有提交。请清理该磁盘的空间后再次点击“点击上传”。");
const QString ScanResultPage::kDeleteNotStoredText =
    QStringLiteral("勾选的试卷没有删除。请清理该磁盘的空间后再次点击“删除”。");
// Used by deleteBatch, which is reached from the scan summary and not from a button of this page.
// That is why it sends the user to the check boxes and "删除" to try again.
const QString ScanResultPage::kBatchDeleteNotStoredText =
    QStringLiteral("本批次没有删除，它的试卷都还在。请清理该磁盘的空间后，勾选这些试卷再点击“删除”。");

// The order matters: the models come first, then the widgets, then the slots connected by name,
// and only then are the views given their models and signals. The page starts without an exam;
// showExam or showBatch fills it.
ScanResultPage::ScanResultPage(QWidget *parent)
    : QWidget(parent), FinalNavigatableBase(QStringLiteral("/korvane/scanpage/scanresult"))
{
    registerScanMetaTypes();
    operatablePaperModel = new OperatablePaperModel(this);
    paperQueryModel = new PaperQueryModel(this);
    studentProxy = new QIdentityProxyModel(this);
    examProxy = new ZWExamModel(this);
    batchProxy = new ZWBatchModel(this);
    schoolModel = new SchoolModel(this);
    schoolExtModel = new SchoolExtModel(this);
    // The outer school and class models stay attached for the page's life. A change of subject
    // swaps the source of the inner ones in setStudentModel, so the combo boxes need no new model.
    schoolExtModel->setSourceModel(schoolModel);
    banjiKaochangModel = new BanjiKaochangModel(this);
    banjiExtModel = new BanjiExtModel(this);
    banjiExtModel->setSourceModel(banjiKaochangModel);
    buildForm();
    // Connects the on_<objectName>_<signal> slots to the children named in buildForm, so it has to
    // follow that call. A renamed object or slot still compiles but loses its connection. The
    // combo-box slots are live from here on, also while the code below fills the boxes.
    QMetaObject::connectSlotsByName(this);
    // The control floats over the page, at rest in the foot, where it
    // covers none of the rows' links; a control the user dragged elsewhere
    // stays where it was put.
    m_widgetCtrl->setParent(this);
    m_widgetCtrl->raise();
    placeHoverControl();
    m_widgetCtrl->show();
    connect(m_widgetCtrl, &ScanHoverCtrlWidget::dragged, this, [this] { m_ctrlDragged = true; });

    // Table, combo-box models and columns.
    m_header = new ZWHeaderView(Qt::Horizontal, m_tablePaper);
    m_header->setCheckSection(2);
    m_header->setDefaultSectionSize(50);
    m_tablePaper->setHorizontalHeader(m_header);
    m_piciItem = new PiciItem;
    m_zhuangTaiItem = new ZhuangTaiItem;
    m_listPici->setModel(batchProxy);
    m_listPici->setModelColumn(0);
    m_listPici->setItemDelegate(m_piciItem);
    m_cbxKaoshi->setModel(examProxy);
    m_cbxKaoshi->setModelColumn(1);
    m_cbxSchool->setModel(schoolExtModel);
    m_cbxBanjiKaochang->setModel(banjiExtModel);
    // The first item added moves the current index from -1 to 0, which would run applyFilters
    // through the slot connected above. The signals stay blocked until the list is complete.
    m_cbxZhuangtai->blockSignals(true);
    m_cbxZhuangtai->clear();
    m_cbxZhuangtai->addItem(QStringLiteral("请选择试卷状态"));
    // The caption is what the user sees; the item data is the engine's text for the flag, and that
    // text is what applyFilters hands to the filter. The two may differ, so the caption must not
    // be used for filtering. The prompt at index 0 has no data and means no status filter.
    const QList<QPair<QString, int>> states = {
        {QStringLiteral("正常试卷"), 0},      {QStringLiteral("缺考"), 0x40000},     {QStringLiteral("考试科目异常"), 0x80000},
        {QStringLiteral("题卡顺序异常"), 0x10000}, {QStringLiteral("试卷缺失"), 0x8000}, {QStringLiteral("识别失败"), 0x20000},
        {QStringLiteral("未找到考生"), 0x2000},  {QStringLiteral("试卷重复"), 0x1000}};
    for (const auto &s : states)
        m_cbxZhuangtai->addItem(s.first, exceptionFlagText(s.second));
    m_cbxZhuangtai->blockSignals(false);

    // Connections.
    connect(batchProxy, &QAbstractItemModel::rowsInserted, this, [this] {
        // The first batch to be listed becomes the shown one. When a batch is already current,
        // later insertions leave the user's choice alone.
        if (!m_listPici->currentIndex().isValid())
            m_listPici->setCurrentIndex(batchProxy->index(0, 0));
    });
    connect(m_listPici->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ScanResultPage::listPiciSelectionChanged);
    connect(m_listPici->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        // Covers a current item that changes while nothing is selected, for which selectionChanged
        // may not come. When there is a selection, the connection above does the work and the
        // batch is not loaded a second time here.
        if (!m_listPici->selectionModel()->hasSelection())
            listPiciSelectionChanged();
    });
    // The filters sit after operatablePaperModel, and the counts are taken before them. The
    // numbers and the upload button therefore speak for the whole batch, whichever filter the user
    // has set.
    paperQueryModel->setSourceModel(operatablePaperModel);
    m_tablePaper->setModel(paperQueryModel);
    m_tablePaper->setItemDelegateForColumn(9, m_zhuangTaiItem);
    for (int s : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10})
        m_header->setSectionResizeMode(s, QHeaderView::Stretch);
    m_header->setSectionResizeMode(3, QHeaderView::Interactive);
    // Hidden columns still answer through the model: column 0 holds the paper id that clicks,
    // deletes and the operation cells read. Of columns 7 and 8, updateUiByStudentIDType shows one,
    // depending on the exam room arrangement.
    for (int s : {0, 1, 3, 8})
        m_tablePaper->setColumnHidden(s, true);
    connect(paperQueryModel, &QAbstractItemModel::rowsInserted, this, &ScanResultPage::paperModel_rowsInserted);
    connect(paperQueryModel, &QAbstractItemModel::dataChanged, this, &ScanResultPage::paperModel_dataChanged);
    connect(paperQueryModel, &QAbstractItemModel::modelReset, this, &ScanResultPage::paperModel_reset);
    // Filtering re-lays rows out without a reset: the operation cells follow.
    connect(paperQueryModel, &QAbstractItemModel::layoutChanged, this, &ScanResultPage::paperModel_reset);
    // Removing rows can change the header box too: when the one unchecked row goes, the rows that
    // are left are all checked.
    connect(paperQueryModel, &QAbstractItemModel::rowsRemoved, this, &ScanResultPage::updateHeaderCheckStateDelay);
    // Swapping the proxy's source resets it, so setPaperModel and runOnBatch get their recount
    // through this connection.
    for (auto signal : {&QAbstractItemModel::modelReset})
        connect(operatablePaperModel, signal, this, &ScanResultPage::recountClassCount);
    connect(operatablePaperModel, &QAbstractItemModel::rowsInserted, this, &ScanResultPage::recountClassCount);
    connect(operatablePaperModel, &QAbstractItemModel::dataChanged, this, &ScanResultPage::recountClassCount);
    connect(operatablePaperModel, &QAbstractItemModel::rowsRemoved, this, &ScanResultPage::recountClassCount);
    connect(studentProxy, &QAbstractItemModel::rowsInserted, this, &ScanResultPage::recountUploadCount);
    connect(studentProxy, &QAbstractItemModel::dataChanged, this, &ScanResultPage::recountUploadCount);
    connect(studentProxy, &QAbstractItemModel::modelReset, this, &ScanResultPage::recountUploadCount);
    connect(studentProxy, &QAbstractItemModel::rowsRemoved, this, &ScanResultPage::recountUploadCount);
    connect(m_header, &ZWHeaderView::stateChanged, this, &ScanResultPage::tableHeader_stateChanged);
    connect(m_listPici->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &ScanResultPage::updateArrows);
    connect(m_listPici->horizontalScrollBar(), &QScrollBar::valueChanged, this, &ScanResultPage::updateArrows);
    updateArrows();
    connect(pm::EnginePublic::curInstance().data(), &pm::EnginePublic::scanningBatchEngineChanged, this,
            &ScanResultPage::onScanningBatchEngineChanged);
    // One operation widget per paper row on screen: a batch of thousands of
    // papers keeps a screenful of them, made as rows scroll into view.
    m_operateCells = new ViewportCellWidgets(
        m_tablePaper, 10,
        [this](const QModelIndex &cell) {
            auto *w = new PaperOperateWidget;
            // The id is read with Qt::EditRole, as in the other places of this page that need it,
            // and the status is the plain number of column 9. The delegate on column 9 changes the
            // shown text, not this value.
            w->setPaper(cell.siblingAtColumn(0).data(Qt::EditRole).toInt(), cell.siblingAtColumn(9).data().toInt());
            connect(w, &PaperOperateWidget::showHandle, this, &ScanResultPage::paperOperate_showHandle);
            connect(w, &PaperOperateWidget::showView, this, &ScanResultPage::paperOperate_showModify);
            return w;
        },
        [](QWidget *widget, const QModelIndex &cell) {
            static_cast<PaperOperateWidget *>(widget)->setPaper(cell.siblingAtColumn(0).data(Qt::EditRole).toInt(),
                                                                cell.siblingAtColumn(9).data().toInt());
        },
        this);
    // Sets the labels, the enabled state of the buttons and the tooltip for a page without a
    // batch, before any model signal arrives.
    recountClassCount();
    recountUploadCount();
}

// The two delegates were created without a parent, and a view does not take ownership of a
// delegate set on it, so they are deleted by hand. The other objects are children of the page or
// held by shared pointers.
ScanResultPage::~ScanResultPage()
{
    delete m_piciItem;
    delete m_zhuangTaiItem;
}

// Builds the widgets without any model. The object names serve twice: the style sheet at the end
// selects by them, and connectSlotsByName finds the slots by them. A name therefore has to be
// changed in all three places at once.
void ScanResultPage::buildForm()
{
    setObjectName(QStringLiteral("ScanResultPage"));
    setMinimumSize(1024, 640);
    resize(1028, 640);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *widget2 = new QWidget(this);
    widget2->setObjectName(QStringLiteral("widget2"));
    widget2->setMinimumHeight(300);
    auto *v = new QVBoxLayout(widget2);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto *header = new QWidget(widget2);
    header->setObjectName(QStringLiteral("widgetHeader"));
    header->setFixedHeight(90);
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(40, 0, 40, 0);
    m_cbxKaoshi = new MyComboBoxShadowView(header);
    m_cbxKaoshi->setObjectName(QStringLiteral("cbxKaoshi"));
    m_cbxKemu = new MyComboBoxShadowView(header);
    m_cbxKemu->setObjectName(QStringLiteral("cbxKemu"));
    for (QComboBox *c : {static_cast<QComboBox *>(m_cbxKaoshi), static_cast<QComboBox *>(m_cbxKemu)})
        c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    h->addWidget(m_cbxKaoshi);
    h->addSpacing(28);
    h->addWidget(m_cbxKemu);
    h->addStretch();
    auto *label1 = new QLabel(QStringLiteral("已上传/总考生"), header);
    label1->setObjectName(QStringLiteral("label1"));
    m_label2 = new QLabel(QStringLiteral("0"), header);
    m_label2->setObjectName(QStringLiteral("label2"));
    m_label3 = new QLabel(QStringLiteral("/0"), header);
    m_label3->setObjectName(QStringLiteral("label3"));
    m_btnTongji = new QPushButton(QStringLiteral("查看进度"), header);
    m_btnTongji->setObjectName(QStringLiteral("btnTongji"));
    h->addWidget(label1);
    h->addSpacing(15);
    h->addWidget(m_label2);
    h->addWidget(m_label3);
    h->addSpacing(15);
    h->addWidget(m_btnTongji);
    v->addWidget(header);

    auto *pici = new QWidget(widget2);
    pici->setObjectName(QStringLiteral("widgetPici"));
    pici->setAttribute(Qt::WA_StyledBackground);
    auto *ph = new QHBoxLayout(pici);
    ph->setContentsMargins(0, 0, 0, 0);
    ph->setSpacing(0);
    m_btnShangyipi = new QPushButton(pici);
    m_btnShangyipi->setObjectName(QStringLiteral("btnShangyipi"));
    m_btnShangyipi->setFixedSize(100, 39);
    m_listPici = new QListView(pici);
    m_listPici->setObjectName(QStringLiteral("listPici"));
    m_listPici->setFixedHeight(39);
    m_listPici->setFlow(QListView::LeftToRight);
    m_listPici->setUniformItemSizes(true);
    m_listPici->setWrapping(false);
    // The bars are hidden but still work: their range and value tell updateArrows whether batches
    // lie beyond either edge.
    m_listPici->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listPici->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listPici->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listPici->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listPici->setGridSize(QSize(136, 39));
    m_btnXiayipi = new QPushButton(pici);
    m_btnXiayipi->setObjectName(QStringLiteral("btnXiayipi"));
    m_btnXiayipi->setFixedSize(100, 39);
    ph->addWidget(m_btnShangyipi);
    ph->addWidget(m_listPici, 1);
    ph->addWidget(m_btnXiayipi);
    v->addWidget(pici);

    auto *counts = new QHBoxLayout;
    counts->setContentsMargins(40, 15, 40, 11);
    auto pane = [widget2](const char *name, int minWidth) {
        auto *w = new QWidget(widget2);
        w->setObjectName(QString::fromLatin1(name));
        w->setAttribute(Qt::WA_StyledBackground);
        w->setFixedHeight(80);
        w->setMinimumWidth(minWidth);
        return w;
    };
    // Builds a number above its caption and hands the number label back through the reference. The
    // slots of m_labelshu are filled as 0 scanned, 1 exceptions, 2 normal and 3 absent, the order
    // in which recountClassCount writes them.
    auto countBlock = [](QWidget *parent, QHBoxLayout *row, QLabel *&number, const char *numName, const char *capName,
                         const QString &caption) {
        auto *col = new QVBoxLayout;
        number = new QLabel(QStringLiteral("0"), parent);
        number->setObjectName(QString::fromLatin1(numName));
        number->setAlignment(Qt::AlignCenter);
        auto *cap = new QLabel(caption, parent);
        cap->setObjectName(QString::fromLatin1(capName));
        cap->setAlignment(Qt::AlignCenter);
        col->addWidget(number);
        col->addWidget(cap);
        row->addLayout(col);
    };
    QWidget *zongshu = pane("widgetZongshu", 200);
    auto *zr = new QHBoxLayout(zongshu);
    countBlock(zongshu, zr, m_labelshu[0], "labelshu1", "labelleibei1", QStringLiteral("扫描人数"));
    QWidget *yichang = pane("widgetYichang", 300);
    auto *yr = new QHBoxLayout(yichang);
    countBlock(yichang, yr, m_labelshu[1], "labelshu2", "labelleibie2", QStringLiteral("异常考生"));
    m_btnChuli = new QPushButton(QStringLiteral("立刻处理"), yichang);
    m_btnChuli->setObjectName(QStringLiteral("btnChuli"));
    m_btnChuli->setFixedSize(90, 30);
    yr->addWidget(m_btnChuli);
    QWidget *zhengchang = pane("widgetZhengchang", 404);
    auto *nr = new QHBoxLayout(zhengchang);
    countBlock(zhengchang, nr, m_labelshu[2], "labelshu3", "labelleibie3", QStringLiteral("正常试卷"));
    countBlock(zhengchang, nr, m_labelshu[3], "labelshu4", "labelleibie4", QStringLiteral("缺考"));
    m_btnTijiao = new QPushButton(QStringLiteral("点击上传"), zhengchang);
    m_btnTijiao->setObjectName(QStringLiteral("btnTijiao"));
    m_btnTijiao->setFixedSize(90, 30);
    nr->addWidget(m_btnTijiao);
    counts->addWidget(zongshu, 200);
    counts->addWidget(yichang, 300);
    counts->addWidget(zhengchang, 400);
    v->addLayout(counts);

    auto *tools = new QHBoxLayout;
    tools->setContentsMargins(40, 15, 40, 15);
    tools->setSpacing(11);
    m_btnShanchu = new QPushButton(QStringLiteral("删除"), widget2);
    m_btnShanchu->setObjectName(QStringLiteral("btnShanchu"));
    tools->addWidget(m_btnShanchu);
    tools->addStretch();
    m_cbxSchool = new MyComboBoxShadowView(widget2);
    m_cbxSchool->setObjectName(QStringLiteral("cbxSchool"));
    m_cbxBanjiKaochang = new MyComboBoxShadowView(widget2);
    m_cbxBanjiKaochang->setObjectName(QStringLiteral("cbxBanjiKaochang"));
    m_cbxZhuangtai = new MyComboBoxShadowView(widget2);
    m_cbxZhuangtai->setObjectName(QStringLiteral("cbxZhuangtai"));
    for (QComboBox *c : {static_cast<QComboBox *>(m_cbxSchool), static_cast<QComboBox *>(m_cbxBanjiKaochang),
                         static_cast<QComboBox *>(m_cbxZhuangtai)}) {
        c->setFixedWidth(180);
        tools->addWidget(c);
    }
    auto *keyRow = new QHBoxLayout;
    keyRow->setSpacing(0);
    m_editKey = new QLineEdit(widget2);
    m_editKey->setObjectName(QStringLiteral("editKey"));
    m_editKey->setMinimumWidth(151);
    m_editKey->setPlaceholderText(QStringLiteral("请输入NORVEL号/姓名"));
    m_btnChaxun = new QToolButton(widget2);
    m_btnChaxun->setObjectName(QStringLiteral("btnChaxun"));
    m_btnChaxun->setIcon(QIcon(QStringLiteral(":/Korvane/Resources/imgs/chazhao.png")));
    keyRow->addWidget(m_editKey);
    keyRow->addWidget(m_btnChaxun);
    tools->addLayout(keyRow);
    v->addLayout(tools);

    m_tablePaper = new QTableView(widget2);
    m_tablePaper->setObjectName(QStringLiteral("tablePaper"));
    m_tablePaper->setFocusPolicy(Qt::NoFocus);
    m_tablePaper->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tablePaper->setAlternatingRowColors(true);
    // Papers are picked with the check boxes of column 2, not by selecting rows; the delete button
    // reads those boxes.
    m_tablePaper->setSelectionMode(QAbstractItemView::NoSelection);
    m_tablePaper->setShowGrid(false);
    m_tablePaper->verticalHeader()->hide();
    m_tablePaper->verticalHeader()->setDefaultSectionSize(40);
    auto *tableRow = new QHBoxLayout;
    tableRow->setContentsMargins(40, 0, 40, 0);
    tableRow->addWidget(m_tablePaper);
    v->addLayout(tableRow, 1);
    outer->addWidget(widget2, 1);

    // The foot: how the shown batch's run was cut short, when it was, and
    // room on the right for the floating start/stop control.
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("widgetFooter"));
    footer->setFixedHeight(kFooterHeight);
    auto *footRow = new QHBoxLayout(footer);
    // The control rests with its right edge 40 pixels from the page's edge, as placeHoverControl
    // puts it. A right margin of 40 plus its width plus 20 keeps the note and the button 20 pixels
    // clear of it.
    footRow->setContentsMargins(40, 0, 40 + ScanHoverCtrlWidget::kWidth + 20, 0);
    m_labelRunNote = new QLabel(footer);
    m_labelRunNote->setObjectName(QStringLiteral("labelRunNote"));
    m_labelRunNote->setWordWrap(true);
    // The note and the re-run button stay hidden until updateRunNote has an answer for the shown
    // batch.
    m_labelRunNote->hide();
    footRow->addWidget(m_labelRunNote, 1);
    m_btnRerun = new QPushButton(QStringLiteral("重新识别"), footer);
    m_btnRerun->setObjectName(QStringLiteral("btnRerun"));
    m_btnRerun->hide();
    connect(m_btnRerun, &QPushButton::clicked, this, &ScanResultPage::rerunKeptImages);
    footRow->addWidget(m_btnRerun);
    outer->addWidget(footer);

    m_widgetCtrl = new ScanHoverCtrlWidget(this);
    m_widgetCtrl->setObjectName(QStringLiteral("widgetCtrl"));

    // Finds the push buttons that exist at this point, so it has to stay after the last one is
    // created. The search button is a QToolButton and is not among them.
    for (QPushButton *b : findChildren<QPushButton *>())
        b->setCursor(Qt::PointingHandCursor);
    // Qt does not paint a style sheet background for a QWidget subclass by itself; without this
    // attribute the white background set below would not show.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "ScanResultPage{background:white;}"
        "QPushButton,QToolButton{background:transparent;font:12px \"微软雅黑\";}"
        "#cbxKaoshi,#cbxKemu{background:transparent;font:22px \"微软雅黑\";color:#2B3440;min-height:30px;border:none;}"
        "#cbxKaoshi::down-arrow,#cbxKemu::down-arrow{image:url(:/Korvane/Resources/imgs/caidanbiaoshi.png);}"
        "#label1{color:#999999;font:12px \"微软雅黑\";} #label2{font:14px \"微软雅黑\";color:#2BD48D;}"
        "#label3{font:14px \"微软雅黑\";color:#888888;}"
        "#btnTongji{min-width:85px;min-height:24px;border-radius:4px;background:#28D489;color:white;font:14px \"微软雅黑\";}"
        "#widgetPici{border-top:1px solid #E9EFF5;background:#F6F9FC;}"
        "#listPici{background:transparent;border:none;font:14px \"微软雅黑\";color:#8091A3;}"
        "#listPici::item:selected,#listPici::item:hover{background:white;color:#2AD48D;}"
        "#btnShangyipi{border:none;image:url(:/Korvane/Resources/imgs/shangyipi.png);}"
        "#btnShangyipi:disabled{image:url(:/Korvane/Resources/imgs/shangyipi-d.png);}"
        "#btnXiayipi{border:none;image:url(:/Korvane/Resources/imgs/xiayipi.png);}"
        "#btnXiayipi:disabled{image:url(:/Korvane/Resources/imgs/xiayipi-d.png);}"
        "#widgetZongshu{border-radius:4px;background:rgba(68,196,255,26);}"
        "#widgetYichang{border-radius:4px;background:rgba(255,108,89,26);}"
        "#widgetZhengchang{border-radius:4px;background:rgba(43,212,141,26);}"
        "#labelshu1{font:24px \"微软雅黑\";color:#44C4FF;} #labelshu2{font:24px \"微软雅黑\";color:#FF6C59;}"
        "#labelshu3,#labelshu4{font:24px \"微软雅黑\";color:#54C696;}"
        "#labelleibei1,#labelleibie2,#labelleibie3,#labelleibie4{font:12px \"微软雅黑\";color:#999999;}"
        "#btnChuli{border:none;border-radius:15px;color:white;background:rgba(255,108,89,255);}"
        "#btnChuli:disabled{background:rgba(255,108,89,77);color:rgba(255,255,255,77);}"
        "#btnChuli:hover{background:rgba(255,108,89,179);}"
        "#btnTijiao{border:none;border-radius:15px;color:white;background:rgba(43,212,141,255);}"
        "#btnTijiao:disabled{background:rgba(43,212,141,77);color:rgba(255,255,255,77);}"
        "#btnTijiao:hover{background:rgba(43,212,141,179);}"
        "#cbxSchool,#cbxBanjiKaochang,#cbxZhuangtai,#editKey{background:transparent;font:12px \"微软雅黑\";"
        "color:#92A1AF;min-height:32px;border:1px solid #E3EEF3;border-radius:4px;}"
        "#editKey{border-right:none;border-top-right-radius:0px;border-bottom-right-radius:0px;}"
        "#btnChaxun{min-height:32px;border:1px solid #E3EEF3;border-left:none;border-top-right-radius:4px;"
        "border-bottom-right-radius:4px;}"
        "#btnShanchu{background:#2BD48D;color:white;min-width:60px;min-height:32px;border:none;border-radius:4px;}"
        "#btnShanchu:hover{background:rgba(43,212,141,179);}"
        "#tablePaper{font:12px \"微软雅黑\";color:#2B3440;background:white;alternate-background-color:#F6F9FC;border:none;}"
        "#labelRunNote{font:12px \"微软雅黑\";color:#FF6C59;}"
        "#btnRerun{min-width:85px;min-height:24px;border-radius:4px;background:#28D489;color:white;}"
        "#tablePaper::indicator{width:17px;height:17px;}"
        "#tablePaper::indicator:unchecked{image:url(:/Korvane/Resources/imgs/weixuanzhong.png);}"
        "#tablePaper::indicator:checked{image:url(:/Korvane/Resources/imgs/xuanzhong.png);}"
        "QHeaderView::section{font:12px \"微软雅黑\";color:#8091A3;background:#F6F9FC;border:none;min-height:40px;}"));
}

// Follows the scroll bar, not the current batch: when the whole list fits, minimum and maximum are
// equal and both arrows are disabled. Scrolling the current batch into view can change the bar's
// value and call this again; the second call finds the batch in view and the chain ends.
void ScanResultPage::updateArrows()
{
    const QScrollBar *bar = m_listPici->horizontalScrollBar();
    m_btnShangyipi->setEnabled(bar->value() > bar->minimum());
    m_btnXiayipi->setEnabled(bar->value() < bar->maximum());
    if (m_listPici->currentIndex().isValid())
        m_listPici->scrollTo(m_listPici->currentIndex());
}

// The one place that changes examEngine to another engine or to none, so that the load signal of
// the old engine is released before the new one is followed. Passing null empties the kept batches
// and, through refreshKeptBatches, outdates an answer still on its way.
void ScanResultPage::setExamEngine(const QSharedPointer<pm::ExamEngine> &exam)
{
    // The subject's id type and arrangement may arrive from the server after
    // the exam is shown: the page follows the shown engine's loads.
    if (examEngine)
        disconnect(examEngine.data(), &pm::ExamEngine::baseInfoLoadCompleted, this,
                   &ScanResultPage::OnCurrentExamEngineBaseInfoLoadCompleted);
    // Batch numbers are the exam's own: those of another exam are dropped.
    if (!exam || !examEngine || exam->scanExamId() != examEngine->scanExamId())
        batchProxy->setKeptBatches({});
    examEngine = exam;
    if (examEngine)
        connect(examEngine.data(), &pm::ExamEngine::baseInfoLoadCompleted, this,
                &ScanResultPage::OnCurrentExamEngineBaseInfoLoadCompleted);
    refreshKeptBatches();
}

// Finds the batches that hold images not recognised yet and hands their numbers to batchProxy,
// which lists them even without papers. The generation is raised before the test for an exam, so
// that leaving an exam also makes earlier answers stale.
void ScanResultPage::refreshKeptBatches()
{
    const quint64 generation = ++m_keptGeneration;
    const QSharedPointer<pm::ExamEngine> exam = examEngine;
    if (!exam)
        return;
    QPointer<ScanResultPage> self(this);
    const QString root = exam->rootDir();
    // The task holds the database object weakly. If the exam has been let go before the pool gets
    // to the task, the task ends without reading.
    const QWeakPointer<pm::ExamDao> dao = exam->examDao();
    // Reads the exam database and the batch folders: never on the GUI thread.
    QThreadPool::globalInstance()->start([self, root, dao, generation] {
        const QSharedPointer<pm::ExamDao> examDao = dao.toStrongRef();
        if (!examDao)
            return;
        const QSet<int> kept = pm::batchesKeepingImages(root, examDao);
        // Posted to the application object because the page may be destroyed while the task runs.
        // The page's guarded pointer is looked at only inside the posted call, back on the GUI
        // thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, kept] {
                // Two quick changes of exam can answer out of order. If exam A asked with
                // generation 5 and exam B with 6, A's answer carries 5, the page stands at 6, and
                // A's batch numbers are not applied to B's list.
                if (self && self->m_keptGeneration == generation)
                    self->batchProxy->setKeptBatches(kept);
            },
            Qt::QueuedConnection);
    });
}

// One student model feeds the upload counter, the class or room list and the school list. The
// proxies take a raw pointer, and the shared pointer kept here holds the model alive for them, so
// both have to change together.
void ScanResultPage::setStudentModel(const QSharedPointer<QStandardItemModel> &model)
{
    studentModel = model;
    studentProxy->setSourceModel(model.data());
    banjiKaochangModel->setSourceModel(model.data());
    schoolModel->setSourceModel(model.data());
}

// Expects batchEngine to be set already, since the watch on hidden papers and the run note both
// read it. Callers therefore assign or reset batchEngine first and call this next.
void ScanResultPage::setPaperModel(const QSharedPointer<QAbstractItemModel> &model)
{
    paperModel = model;
    // "点击上传" waits for a paper the batch's ended run still hides.
    QObject::disconnect(m_hiddenPaperWatch);
    // The old watch is dropped before a new one is made; otherwise each change of batch would
    // leave one more connection behind and recount for batches no longer shown.
    if (const QSharedPointer<pm::ExamEngine> exam = batchEngine ? batchEngine->examEngine() : nullptr)
        m_hiddenPaperWatch = connect(exam.data(), &pm::ExamEngine::hiddenPaperOfEndedRunChanged, this,
                                     &ScanResultPage::recountClassCount);
    // Behind a batch job's overlay the table takes no papers: the job's
    // rows come in slice by slice, and another batch shown meanwhile (the
    // changed one left the list) would filter, count and lay out each change
    // on the GUI thread. The job hands it its papers in one go at its end.
    operatablePaperModel->setSourceModel(m_batchJobs > 0 ? nullptr : model.data());
    if (!model)
        for (QLabel *l : m_labelshu)
            l->setText(QStringLiteral("0"));
    updateRunNote();
}

// Joins what is known to be left. With 3 images and folders A and B it gives
// "3张图像以及无法读取的文件夹“A”、“B”中的图像（数目未知）": the joining text closes one quote and opens the next. A
// negative count adds nothing, so callers that get an empty text still have to test end.notRead <
// 0 for an unknown number.
QString ScanResultPage::notReadText(const pm::BatchRunEnd &end)
{
    // What of the folder was not read: the images counted, and the folders
    // that cannot be listed now, whose images are not known.
    QString notRead;
    if (end.notRead > 0)
        notRead = QStringLiteral("%1张图像").arg(end.notRead);
    if (!end.foldersNotRead.isEmpty())
        notRead += (notRead.isEmpty() ? QString() : QStringLiteral("以及")) +
                   QStringLiteral("无法读取的文件夹“%1”中的图像（数目未知）")
                       .arg(end.foldersNotRead.join(QStringLiteral("”、“")));
    return notRead;
}

// The clause on unread images leads in only when there is something to name; otherwise the text
// starts with the quoted folder name. It tells the user to put the folder back, so callers leave
// out their usual advice to import it again.
QString ScanResultPage::folderReplacedText(const pm::BatchRunEnd &end)
{
    const QString notRead = notReadText(end);
    return (notRead.isEmpty() ? QString() : QStringLiteral("原图片目录中还有%1没有读取，但").arg(notRead))
           + QStringLiteral("“%1”现在已是另一个文件夹，本批次无法从中接着导入。请将原文件夹放回原处后重新导入本科目，"
                            "即可在本批次中接着导入；如果它已无法找回，可以删除本批次，再重新导入该文件夹。")
                 .arg(end.replacedFolder);
}

// Composes the foot note from two independent parts: how the run ended, and how many images are
// kept. An unreadable import record outranks the other cases, then comes a stop, then an
// interruption. A completed run adds nothing, so without kept images the result is empty and the
// label is hidden.
QString ScanResultPage::runNoteText(const pm::BatchRunEnd &end, int kept)
{
    QString text;
    const QString goOn = QStringLiteral("将该文件夹重新导入本科目即可在本批次中接着导入。");
    const QString notRead = notReadText(end);
    // A replaced folder counts only for feeder type 1, the folder import; a scanner run has no
    // folder to go back to.
    const bool replaced = end.feederType == 1 && !end.replacedFolder.isEmpty();
    // In the stopped case the line break belongs to the branch with a reason: without one, the
    // next sentence follows on the same line. For a completed run no opening sentence is set, and
    // the note is just the text on the unreadable record with its advice.
    if (end.unknown.batchNo > 0) {
        // Its import's record cannot be read: what it took and what is left
        // is not known, and importing the folder again goes on nowhere.
        if (end.kind == pm::BatchRunEnd::Stopped)
            text = end.why.isEmpty() ? QStringLiteral("本批次扫描在中途停止。")
                                     : QStringLiteral("本批次扫描没有完成：%1").arg(end.why) + QLatin1Char('\n');
        else if (end.kind != pm::BatchRunEnd::Complete)
            text = QStringLiteral("本批次扫描因%1而中断。")
                       .arg(end.kind == pm::BatchRunEnd::CutByQuit ? QStringLiteral("程序被关闭")
                                                                   : QStringLiteral("程序意外退出"));
        text += unknownHeldText(end.unknown)
                + QStringLiteral("请将该文件恢复成原来可以读取的文件；如果它已无法恢复，可以删除本批次，再重新导入该文件夹。");
    } else if (end.kind == pm::BatchRunEnd::Stopped) {
        // Stopped by a failure (told with it) or by the user. What a sheet
        // that could not be read advises (to put it back in its folder) does
        // not hold once another folder is at the import's path.
        QString why = end.why;
        if (replaced && why.endsWith(pm::BatchEngine::sourceUnreadableAdvice()))
            why.chop(pm::BatchEngine::sourceUnreadableAdvice().size());
        text = why.isEmpty() ? QStringLiteral("本批次扫描在中途停止。") : QStringLiteral("本批次扫描没有完成：%1").arg(why);
        if (replaced)
            text += QLatin1Char('\n') + folderReplacedText(end);
        else if (end.feederType == 1 && !notRead.isEmpty())
            text += QStringLiteral("\n图片目录中还有%1没有读取，").arg(notRead) + goOn;
        else if (end.feederType == 1)
            text += QLatin1Char('\n') + goOn;
    } else if (end.kind != pm::BatchRunEnd::Complete) {
        // Complete and Stopped are dealt with above, so an ending that is not CutByQuit is told as
        // an unexpected exit.
        const QString why = end.kind == pm::BatchRunEnd::CutByQuit ? QStringLiteral("程序被关闭")
                                                                   : QStringLiteral("程序意外退出");
        if (replaced) {
            text = QStringLiteral("本批次扫描因%1而中断，").arg(why) + folderReplacedText(end);
        } else if (end.feederType == 1) {
            // When nothing is named as unread, the count decides. With -1 the number is unknown
            // and the note says that some images may be missing; with 0 the folder was read to its
            // end and no text is set, although the program was interrupted.
            if (!notRead.isEmpty())
                text = QStringLiteral("本批次扫描因%1而中断，图片目录中还有%2没有读取，").arg(why, notRead) + goOn;
            else if (end.notRead < 0)
                text = QStringLiteral("本批次扫描因%1而中断，部分图像可能没有读取，").arg(why) + goOn;
        } else if (end.notRead > 0) {
            text = QStringLiteral("本批次扫描因%1而中断，已送入的图像中有%2张没有读取；扫描仪中剩余的试卷需要重新扫描。")
                       .arg(why)
                       .arg(end.notRead);
        } else {
            text = QStringLiteral("本批次扫描因%1而中断，扫描仪中剩余的试卷需要重新扫描。").arg(why);
        }
    }
    // Images kept when the template or the students could not be loaded (or
    // results not stored) wait for the re-run, after the error box was
    // closed and after a restart.
    if (kept > 0) {
        // The kept images get a line of their own below the ending, or stand alone when the run
        // has no ending to tell.
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("本批次有%1张已扫描的图片尚未识别，保存在本批次中，可点击“重新识别”。").arg(kept);
    }
    return text;
}

// Refreshes the foot for the shown batch, in part on a worker. It is called on a change of batch,
// on a start or stop of the scan and when the page is shown, so calls may overlap; the generation
// lets the latest one win.
void ScanResultPage::updateRunNote()
{
    const quint64 generation = ++m_runNoteGeneration;
    const QSharedPointer<pm::BatchEngine> batch = batchEngine;
    // The note of another batch goes at once; the shown batch's stays until
    // what is true now has been read.
    if (!batch || m_runNoteBatch.toStrongRef() != batch) {
        m_labelRunNote->hide();
        m_btnRerun->hide();
    }
    m_runNoteBatch = batch;
    // Without a batch, or while it runs, there is nothing to read. The note goes at once, and the
    // generation is marked as answered, as the posted answer does in the other case.
    if (!batch || batch->isRunning()) {
        m_labelRunNote->hide();
        m_btnRerun->hide();
        m_runNoteAnswered = generation;
        return;
    }
    QPointer<ScanResultPage> self(this);
    const QString folder = batch->fullDir();
    const int batchNo = batch->batchNo();
    const QWeakPointer<pm::ExamDao> dao = batch->examDao();
    // A run of this program is told by what ended it, whatever its folder's
    // record could still be written (a full disk).
    const pm::BatchRunHere here = pm::batchRunHere(*batch);
    // Reads the batch folder, the source folder and the database: never on
    // the GUI thread, and no engine is held there. The answer is dropped when
    // another batch is shown by then.
    QThreadPool::globalInstance()->start([self, folder, batchNo, dao, generation, here] {
        const QSharedPointer<pm::ExamDao> examDao = dao.toStrongRef();
        if (!examDao)
            return;
        const pm::BatchRunEnd end = pm::batchRunEnd(folder, batchNo, examDao, here);
        const int kept = pm::BatchEngine::keptImages(folder, batchNo, examDao).size();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, end, kept] {
                // Both tests are needed: the page may be gone, and a later call may have asked
                // again, for this batch or another. A dropped answer leaves m_runNoteAnswered
                // behind m_runNoteGeneration until the later one arrives.
                if (!self || self->m_runNoteGeneration != generation)
                    return;
                self->m_runNoteAnswered = generation;
                const QString text = runNoteText(end, kept);
                // The button depends on the kept images alone. A completed run may still have
                // some, and an interrupted one may have none.
                self->m_btnRerun->setVisible(kept > 0);
                self->m_labelRunNote->setText(text);
                self->m_labelRunNote->setVisible(!text.isEmpty());
            },
            Qt::QueuedConnection);
    });
}

// Recognises the kept images of the shown batch again, unless this batch or the recorded scanning
// batch is running. It goes through runAndShowBatch, so the end and the errors of the re-run are
// handled as for a scan.
void ScanResultPage::rerunKeptImages()
{
    const QSharedPointer<pm::BatchEngine> batch = batchEngine;
    if (!batch)
        return;
    const QSharedPointer<pm::BatchEngine> scanning = pm::EnginePublic::curInstance()->scanningBatchEngine();
    if (batch->isRunning() || (scanning && scanning->isRunning())) {
        showToast(window(), QStringLiteral("当前扫描正在运行"), 3000);
        return;
    }
    // Hidden at once, so that it cannot be clicked again before the run note has been read anew.
    m_btnRerun->hide();
    runAndShowBatch(batch, [batch] {
        if (!batch->recogniseKeptImages())
            qWarning() << "ScanResultPage: batch" << batch->batchNo() << "has nothing to recognise again";
    });
}

// Resetting a box that is already at index 0 sends no signal, and clearing the key triggers no
// slot here. The explicit setFilter makes sure that the old filter is gone in these cases too.
void ScanResultPage::clearFilters()
{
    m_cbxBanjiKaochang->setCurrentIndex(0);
    m_cbxSchool->setCurrentIndex(0);
    m_cbxZhuangtai->setCurrentIndex(0);
    m_editKey->clear();
    paperQueryModel->setFilter(QString(), QString(), QString(), QString());
}

// Brings the page to the state without an exam. batchEngine goes before setPaperModel, which reads
// it, and batchProxy lets go of the batch model before the shared pointer to it is released.
void ScanResultPage::emptyPage()
{
    batchEngine.reset();
    setStudentModel({});
    batchProxy->setSourceModel(nullptr);
    batchModel.reset();
    setPaperModel({});
    setExamEngine({});
}

// Sets up what depends on the subject alone: exam, students, columns, filters and the batch list.
// The choice of a batch is left to the caller, since showExam takes the first one and showBatch a
// given one.
void ScanResultPage::showSubject(const QSharedPointer<pm::ExamEngine> &exam)
{
    setExamEngine(exam);
    batchModel = exam->examBatchModel();
    setStudentModel(exam->studentModel());
    updateUiByStudentIDType(exam->GetStudentIdType(), exam->GetExamRoomArrangement());
    clearFilters();
    batchProxy->setSourceModel(batchModel.data());
}

// Shows a subject with its first listed batch, or an empty page when there is no exam or its id is
// empty. While showingExam is set, on_cbxKemu_currentIndexChanged does nothing; otherwise filling
// the combo boxes would load a subject in the middle of this one.
void ScanResultPage::showExam(QSharedPointer<pm::ExamEngine> exam)
{
    showingExam = true;
    initalizeExamComboBox(exam);
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    if (exam && !exam->scanExamId().isEmpty()) {
        showSubject(exam);
        if (batchProxy->rowCount() > 0) {
            const int n = batchProxy->index(0, 0).data().toInt();
            batchEngine = exam->batch_engine(n);
            setPaperModel(batchEngine ? batchEngine->batchPaperModel() : QSharedPointer<QAbstractItemModel>());
            m_listPici->setCurrentIndex(batchProxy->index(0, 0));
        } else {
            batchEngine.reset();
            setPaperModel({});
            m_listPici->setCurrentIndex(QModelIndex());
        }
        engines->setLastExamEngine(exam->scanExamId());
    } else {
        emptyPage();
    }
    showingExam = false;
    recountClassCount();
}

// Shows a given batch with its subject. The exam engine is looked up by id first, and the batch's
// own engine is used when that finds none. batchEngine is set before showSubject and
// setPaperModel, and the row in the batch list is chosen last.
void ScanResultPage::showBatch(QSharedPointer<pm::BatchEngine> batch)
{
    showingExam = true;
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    const QSharedPointer<pm::ExamEngine> e = batch ? batch->examEngine() : QSharedPointer<pm::ExamEngine>();
    initalizeExamComboBox(e);
    if (e && !e->scanExamId().isEmpty()) {
        const QSharedPointer<pm::ExamEngine> exam = engines->examEngine(e->scanExamId());
        batchEngine = batch;
        showSubject(exam ? exam : e);
        setPaperModel(batch->batchPaperModel());
        // Choosing the row can run listPiciSelectionChanged, which asks the exam engine for the
        // batch by its number. A batch that is not listed stays shown through the assignments
        // above.
        initalizeBatchList(batch);
        engines->setLastExamEngine(examEngine->scanExamId());
    } else {
        emptyPage();
    }
    showingExam = false;
    recountClassCount();
}

// Looks the subject up in the exam tree: a top row is matched by the exam id in column 0, and a
// child row by scanExamId in column 2. Columns 1 and 4 are the ones the two boxes show. Both boxes
// start at -1 and stay there when there is no match.
void ScanResultPage::initalizeExamComboBox(QSharedPointer<pm::ExamEngine> exam)
{
    examModel = pm::EnginePublic::curInstance()->examModel();
    examProxy->setSourceModel(examModel.data());
    m_cbxKaoshi->setCurrentIndex(-1);
    m_cbxKemu->setCurrentIndex(-1);
    if (exam) {
        for (int r = 0; r < examProxy->rowCount(); ++r) {
            const QModelIndex examRow = examProxy->index(r, 0);
            if (examRow.data().toString() != exam->examid())
                continue;
            for (int c = 0; c < examProxy->rowCount(examRow); ++c) {
                if (examProxy->index(c, 2, examRow).data().toString() == exam->scanExamId()) {
                    m_cbxKaoshi->setCurrentIndex(r);
                    m_cbxKemu->setModel(examProxy);
                    m_cbxKemu->setRootModelIndex(examRow);
                    m_cbxKemu->setModelColumn(4);
                    m_cbxKemu->setCurrentIndex(c);
                    break;
                }
            }
            break;
        }
    }
    for (QComboBox *c : {static_cast<QComboBox *>(m_cbxKaoshi), static_cast<QComboBox *>(m_cbxKemu)}) {
        // Setting the policy a box already has does nothing in Qt. Changing it and back makes the
        // box work out its width again for the new texts.
        c->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
        c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    }
}

// Selects the row that carries the batch's number. When no row does, because batchProxy leaves the
// batch out, the current row stays as it is.
void ScanResultPage::initalizeBatchList(QSharedPointer<pm::BatchEngine> batch)
{
    if (!batch)
        return;
    for (int r = 0; r < batchProxy->rowCount(); ++r) {
        if (batchProxy->index(r, 0).data().toInt() == batch->batchNo()) {
            m_listPici->setCurrentIndex(batchProxy->index(r, 0));
            return;
        }
    }
}

// The subject box shares the exam box's model and is rooted at the chosen exam, so its rows are
// that exam's subjects. Changing model and root can move its index and so load a subject through
// on_cbxKemu_currentIndexChanged. An index of -1 is passed over, since there is no row to use as
// root.
void ScanResultPage::on_cbxKaoshi_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    m_cbxKemu->setModel(m_cbxKaoshi->model());
    m_cbxKemu->setRootModelIndex(m_cbxKaoshi->model()->index(m_cbxKaoshi->currentIndex(), 0));
    m_cbxKemu->setModelColumn(4);
}

// Loads the subject the user chose. The columns and filters are set before the batch list, and the
// first batch is selected last, which loads its papers through listPiciSelectionChanged. If the
// engine of the chosen row is not found, the page stays as it was.
void ScanResultPage::on_cbxKemu_currentIndexChanged(int index)
{
    if (showingExam)
        return;
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    if (index >= 0) {
        const QModelIndex root = m_cbxKemu->rootModelIndex();
        const QString id = m_cbxKemu->model()->index(index, 2, root).data().toString();
        const QSharedPointer<pm::ExamEngine> exam = engines->examEngine(id);
        if (!exam)
            return;
        setExamEngine(exam);
        engines->setLastExamEngine(exam->scanExamId());
        setStudentModel(exam->studentModel());
        updateUiByStudentIDType(exam->GetStudentIdType(), exam->GetExamRoomArrangement());
        clearFilters();
        batchModel = exam->examBatchModel();
        batchProxy->setSourceModel(batchModel.data());
        m_listPici->doItemsLayout();
        if (batchProxy->rowCount() > 0) {
            m_listPici->selectionModel()->setCurrentIndex(batchProxy->index(0, 0), QItemSelectionModel::ClearAndSelect);
        } else {
            // Clearing a selection that was empty already sends no signal, so the handler is
            // called directly. Otherwise the papers of the former subject could stay on the page.
            m_listPici->selectionModel()->clear();
            listPiciSelectionChanged();
        }
    } else {
        // Index -1 means that no subject is chosen: the student models let go of their source and
        // the labels go back to zero.
        setExamEngine({});
        studentModel.reset();
        studentProxy->setSourceModel(nullptr);
        banjiKaochangModel->setSourceModel(nullptr);
        schoolModel->setSourceModel(nullptr);
        m_listPici->selectionModel()->clear();
        m_label2->setText(QStringLiteral("0"));
        m_label3->setText(QStringLiteral("/0"));
        for (QLabel *l : m_labelshu)
            l->setText(QStringLiteral("0"));
    }
}

// Turns the current row into the shown batch: the number in the list's column goes to the exam
// engine, and that batch's papers go to setPaperModel. Without a valid row or an exam the table is
// emptied, and so it is when the engine has no such batch.
void ScanResultPage::listPiciSelectionChanged()
{
    const QModelIndex current = m_listPici->currentIndex();
    if (current.isValid() && examEngine) {
        const int n = current.data().toInt();
        batchEngine = examEngine->batch_engine(n);
        setPaperModel(batchEngine ? batchEngine->batchPaperModel() : QSharedPointer<QAbstractItemModel>());
        updateHeaderCheckStateDelay();
    } else {
        batchEngine.reset();
        setPaperModel({});
    }
}

// Steps through the rows of batchProxy, so batches it leaves out are skipped. Setting the current
// index is enough, as the selection handler loads the papers. At the first row nothing happens.
void ScanResultPage::on_btnShangyipi_clicked()
{
    const QModelIndex current = m_listPici->currentIndex();
    if (current.isValid() && current.row() > 0)
        m_listPici->setCurrentIndex(batchProxy->index(current.row() - 1, 0));
}

void ScanResultPage::on_btnXiayipi_clicked()
{
    const QModelIndex current = m_listPici->currentIndex();
    if (current.isValid() && current.row() + 1 < batchProxy->rowCount())
        m_listPici->setCurrentIndex(batchProxy->index(current.row() + 1, 0));
}

// Index 0 is the prompt line of each box and -1 an empty box; both give an empty string, which
// sets no condition. For the status the item data is used instead of the visible caption.
void ScanResultPage::applyFilters()
{
    const QString school = m_cbxSchool->currentIndex() < 1 ? QString() : m_cbxSchool->currentText();
    const QString banji = m_cbxBanjiKaochang->currentIndex() < 1 ? QString() : m_cbxBanjiKaochang->currentText();
    const QString status = m_cbxZhuangtai->currentIndex() < 1 ? QString() : m_cbxZhuangtai->currentData().toString();
    paperQueryModel->setFilter(school, banji, status, m_editKey->text());
}

void ScanResultPage::on_cbxSchool_currentIndexChanged(int) { applyFilters(); }
void ScanResultPage::on_cbxBanjiKaochang_currentIndexChanged(int) { applyFilters(); }
void ScanResultPage::on_cbxZhuangtai_currentIndexChanged(int) { applyFilters(); }
// A typed key takes effect with this button, with Enter or with the next change of a filter box,
// not while typing.
void ScanResultPage::on_btnChaxun_clicked() { applyFilters(); }
void ScanResultPage::on_editKey_returnPressed() { applyFilters(); }

// Passes the arrangement to the models behind the table and the class or room box, so that they
// agree. With arrangement 1, column 7 is hidden and 8 shown; with any other value it is the
// reverse, so one of the two is visible. The box returns to its prompt because its entry belonged
// to the arrangement before.
void ScanResultPage::updateUiByStudentIDType(int studentIDType, int examRoomArrangement)
{
    paperQueryModel->setStudentIdType(studentIDType, examRoomArrangement);
    banjiKaochangModel->setArrangement(examRoomArrangement);
    banjiExtModel->setArrangement(examRoomArrangement);
    m_cbxBanjiKaochang->setCurrentIndex(0);
    m_tablePaper->setColumnHidden(7, examRoomArrangement == 1);
    m_tablePaper->setColumnHidden(8, examRoomArrangement != 1);
}

// Applies the id type and arrangement once more after the subject's base data has loaded, since
// showSubject may have read them before they were known.
void ScanResultPage::OnCurrentExamEngineBaseInfoLoadCompleted()
{
    if (examEngine)
        updateUiByStudentIDType(examEngine->GetStudentIdType(), examEngine->GetExamRoomArrangement());
}

// The signals that lead here are connected before the constructor creates m_operateCells, so the
// pointer is tested first.
void ScanResultPage::addOperateWidgets(int, int)
{
    // Only the rows on screen carry a widget; rows further away get theirs
    // when they scroll into view.
    if (m_operateCells)
        m_operateCells->refresh();
}

void ScanResultPage::paperModel_reset()
{
    addOperateWidgets(0, paperQueryModel->rowCount() - 1);
    updateHeaderCheckStateDelay();
}

void ScanResultPage::paperModel_rowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    addOperateWidgets(first, last);
    QScrollBar *bar = m_tablePaper->verticalScrollBar();
    // Follows new papers when the view is less than a page from the end. With value 90, page 20
    // and maximum 100, 110 exceeds 100 and the view jumps to the end; with value 50 it stays, so a
    // user reading further up is not moved.
    if (bar->value() + bar->pageStep() > bar->maximum())
        bar->setValue(bar->maximum());
    updateHeaderCheckStateDelay();
}

void ScanResultPage::paperModel_dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                            const QVector<int> &)
{
    if (topLeft.parent().isValid() || bottomRight.parent().isValid())
        return;
    // The changed range is inclusive, so the test asks whether column 9 lies inside it. A change
    // of columns 0 to 10 updates the operation cells here and the header box below; a change of
    // column 2 alone touches just the header box.
    if (topLeft.column() <= 9 && bottomRight.column() >= 9) {
        if (m_operateCells)
            m_operateCells->updateRows(topLeft.row(), bottomRight.row());
    }
    if (topLeft.column() <= 2 && bottomRight.column() >= 2)
        updateHeaderCheckStateDelay();
}

// Opens the local viewer on the clicked paper and waits until it is closed. Column 2 holds the
// check box and column 10 the operation widget, which answer clicks themselves. The row belongs to
// paperQueryModel, so the id is read from that model as well.
void ScanResultPage::on_tablePaper_clicked(const QModelIndex &index)
{
    if (!batchEngine || !index.isValid() || index.column() == 2 || index.column() == 10)
        return;
    const int paperId = paperQueryModel->index(index.row(), 0).data(Qt::EditRole).toInt();
    LocalPaperView view(window());
    view.showBatch(batchEngine, paperId);
    view.exec();
}

// Writes the header's state into the rows that pass the filters; rows filtered out keep theirs.
// Each write may report a data change, and updateHeaderCheckStateDelay folds those into a single
// check of the header.
void ScanResultPage::tableHeader_stateChanged(int)
{
    const int value = m_header->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int r = 0; r < paperQueryModel->rowCount(); ++r)
        paperQueryModel->setData(paperQueryModel->index(r, 2), value, Qt::CheckStateRole);
}

// The header counts as checked when there is at least one row and none is unchecked. An empty
// table gives unchecked, and the loop stops at the first unchecked row.
void ScanResultPage::updateHeaderCheckState()
{
    bool checked = paperQueryModel->rowCount() > 0;
    for (int r = 0; checked && r < paperQueryModel->rowCount(); ++r)
        checked = paperQueryModel->index(r, 2).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    if (m_header->isChecked() != checked)
        m_header->setChecked(checked);
    m_header->viewport()->update();
}

// Folds many changes into one pass on the next turn of the event loop. Checking a batch of a
// thousand papers would otherwise scan the table again for each row changed.
void ScanResultPage::updateHeaderCheckStateDelay()
{
    if (headerCheckPending)
        return;
    headerCheckPending = true;
    QTimer::singleShot(0, this, [this] {
        // The pending flag is cleared after the update, so a change signalled by the update itself
        // does not queue another one.
        updateHeaderCheckState();
        headerCheckPending = false;
    });
}

// Batch numbers belong to an exam, so batch 3 of one exam must not be taken for batch 3 of
// another: number and exam id both have to match. Ids are compared and not pointers, so two engine
// objects for the same batch count as the same.
bool ScanResultPage::isShownBatchScanning() const
{
    const QSharedPointer<pm::BatchEngine> scanning = pm::EnginePublic::curInstance()->scanningBatchEngine();
    if (!scanning || !batchEngine || scanning->batchNo() != batchEngine->batchNo())
        return false;
    const QSharedPointer<pm::ExamEngine> a = scanning->examEngine();
    const QSharedPointer<pm::ExamEngine> b = batchEngine->examEngine();
    return a && b && a->scanExamId() == b->scanExamId() && scanning->isRunning();
}

// Refreshes the four numbers, the two buttons and the tooltip together, so that they do not
// contradict each other. Without a source model, as while runOnBatch has detached the table, the
// counts are zero and both buttons are disabled.
void ScanResultPage::recountClassCount()
{
    const Counts c = countPapers(operatablePaperModel->sourceModel() ? operatablePaperModel : nullptr);
    m_labelshu[0]->setText(QString::number(c.total));
    m_labelshu[1]->setText(QString::number(c.exceptions));
    m_labelshu[2]->setText(QString::number(c.normal));
    m_labelshu[3]->setText(QString::number(c.absent));
    const bool scanning = isShownBatchScanning();
    // A paper the batch's ended run hid (its last, incomplete one) is in no
    // count here until the refresh that shows it is stored.
    const QSharedPointer<pm::ExamEngine> exam = batchEngine ? batchEngine->examEngine() : nullptr;
    const bool hidden = !scanning && exam && exam->hidesPaperOfEndedRun(batchEngine->batchNo());
    // Uploading needs a batch that is not scanning, hides no paper, has no exception and holds at
    // least one paper. With 12 papers of which 2 are exceptions it stays disabled until those 2
    // are dealt with.
    m_btnTijiao->setEnabled(!scanning && !hidden && c.exceptions == 0 && c.total > 0);
    m_btnChuli->setEnabled(c.exceptions > 0);
    // A disabled "点击上传" says why.
    QString why;
    // Tests the same conditions as the enabling above, and the first that applies is told. When
    // none does, the text is empty and an older tooltip is cleared. A new condition has to be
    // added in both places.
    if (scanning)
        why = QStringLiteral("本批次正在扫描，扫描结束后才能上传");
    else if (hidden)
        why = QStringLiteral("本批次最后一份试卷的状态没能写入考试数据库，还没有列出；数据库能写入后（如磁盘清理出空间）"
                             "会自动列出，之后才能上传");
    else if (c.exceptions > 0)
        why = QStringLiteral("本批次还有%1份异常试卷，请先点击“立刻处理”处理完，正常和缺考的试卷才能上传").arg(c.exceptions);
    else if (c.total == 0)
        why = QStringLiteral("本批次没有待上传的试卷");
    m_btnTijiao->setToolTip(why);
}

// A student counts as uploaded when column 22 holds 1. With 5 of 40 the two labels read "5" and
// "/40".
void ScanResultPage::recountUploadCount()
{
    int uploaded = 0;
    for (int r = 0; r < studentProxy->rowCount(); ++r)
        if (studentProxy->index(r, 22).data().toInt() == 1)
            ++uploaded;
    m_label2->setText(QString::number(uploaded));
    m_label3->setText(QStringLiteral("/") + QString::number(studentProxy->rowCount()));
}

void ScanResultPage::on_btnChuli_clicked()
{
    // -1 stands in place of a paper id: the request is for the batch's exceptions as a whole,
    // while paperOperate_showHandle names one paper.
    if (batchEngine)
        emit showExHandle(batchEngine, -1);
}

void ScanResultPage::on_btnTijiao_clicked()
{
    if (batchEngine)
        submitBatch(batchEngine);
}

void ScanResultPage::on_btnTongji_clicked()
{
    if (examEngine)
        emit showUploadStatus(examEngine);
}

void ScanResultPage::paperOperate_showHandle(int paperId)
{
    if (batchEngine)
        emit showExHandle(batchEngine, paperId);
}

void ScanResultPage::paperOperate_showModify(int paperId)
{
    if (batchEngine)
        emit showNormalView(batchEngine, paperId);
}

// Lets go of the engines and models the page holds. batchEngine goes first, so that the closing
// updateRunNote finds no batch, hides the note and outdates an answer still being read.
void ScanResultPage::reset()
{
    batchEngine.reset();
    setExamEngine({});
    examModel.reset();
    studentModel.reset();
    batchModel.reset();
    paperModel.reset();
    updateRunNote();
}

// Puts the control 40 pixels from the right edge and centres it in the height of the foot. The
// margin kept free for it in buildForm depends on the same numbers.
void ScanResultPage::placeHoverControl()
{
    m_widgetCtrl->move(width() - ScanHoverCtrlWidget::kWidth - 40,
                       height() - kFooterHeight + (kFooterHeight - ScanHoverCtrlWidget::kHeight) / 2);
}

void ScanResultPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // What the run left is read again each time the page comes to the
    // front: its folder may have been put back, replaced or added to since.
    updateRunNote();
}

void ScanResultPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_ctrlDragged) {
        placeHoverControl();
        return;
    }
    const QSize s = event->size();
    // A control the user has moved is only pulled back inside the page. One 100 wide at x = 950
    // goes to 900 when the page shrinks to 1000. If the page is smaller than the control, the
    // result is negative and 0 is used.
    int x = qMin(m_widgetCtrl->x(), s.width() - m_widgetCtrl->width());
    int y = qMin(m_widgetCtrl->y(), s.height() - m_widgetCtrl->height());
    m_widgetCtrl->move(x > 0 ? x : 0, y > 0 ? y : 0);
}

// ---- Batch control ----

void ScanResultPage::startAndShowBatch(QSharedPointer<pm::BatchEngine> batch)
{
    // The feeder has to be set on the batch before this call, because runAndShowBatch looks at it
    // before it begins.
    runAndShowBatch(batch, [batch] { batch->start(); });
}

// Common path for scans, imports and re-runs: connect to the batch, record it as scanning, begin,
// then show it. The page hears of the end through queued connections, so batch_stoped runs after
// the signal was sent and on the page's thread.
void ScanResultPage::runAndShowBatch(QSharedPointer<pm::BatchEngine> batch, const std::function<void()> &begin)
{
    if (!batch)
        return;
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    const QSharedPointer<pm::ExamEngine> exam = batch->examEngine();
    // The end of the batch is handled before its connections are dropped:
    // both stopped connections are queued, in this order.
    auto ensured = std::make_shared<QMetaObject::Connection>();
    auto stopped = std::make_shared<QMetaObject::Connection>();
    auto errors = std::make_shared<QMetaObject::Connection>();
    // The connections are shared because this last one has to release the others and itself. Their
    // functions hold the batch by shared pointer, so leaving them connected would keep the batch
    // alive through its own signals and handle the end of a later run twice.
    auto dropper = std::make_shared<QMetaObject::Connection>();
    // The batch is shown again once its exam's template and students are
    // stored (the columns and filters follow them).
    if (exam)
        *ensured = connect(
            exam.data(), &pm::ExamEngine::baseInfoEnsured, this, [this, batch] { showBatch(batch); },
            Qt::QueuedConnection);
    *stopped = connect(
        batch.data(), &pm::Service::stoped, this, [this, batch] { batch_stoped(batch); }, Qt::QueuedConnection);
    *errors = connect(
        batch.data(), &pm::BatchEngine::errord, this,
        [this, batch](int code, QString msg) { onBatchError(batch, code, msg); }, Qt::QueuedConnection);
    *dropper = connect(
        batch.data(), &pm::Service::stoped, this,
        [ensured, stopped, errors, dropper] {
            QObject::disconnect(*ensured);
            QObject::disconnect(*stopped);
            QObject::disconnect(*errors);
            QObject::disconnect(*dropper);
        },
        Qt::QueuedConnection);
    // A batch without a feeder cannot start and would never report its end:
    // recorded as scanning it would keep every later batch from being
    // recorded, so it is not recorded.
    if (batch->feeder())
        engines->setScanningBatchEngine(batch);
    try {
        // An exception from the start is logged and does not leave this method; the test below
        // then finds the batch not running and cleans up.
        begin();
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("批次无法开始: %1").arg(QString::fromUtf8(e.what()));
    }
    // A batch that is not running by now will not send the signal that releases the connections,
    // so they are released here.
    if (!batch->isRunning()) {
        QObject::disconnect(*ensured);
        QObject::disconnect(*stopped);
        QObject::disconnect(*errors);
        QObject::disconnect(*dropper);
    }
    updateGUIStatus();
    // Shown on the next turn of the event loop, once the caller has returned. The function holds
    // its own pointer to the batch, so the batch is still there by then.
    QTimer::singleShot(0, this, [this, batch] { showBatch(batch); });
}

// The check with the server and the folder choice let events through while they wait. The flag
// keeps a second click from starting another round inside the first.
void ScanResultPage::on_widgetCtrl_requestStart()
{
    if (restarting)
        return;
    restarting = true;
    restartChecked();
    restarting = false;
}

// Checks first, then picks the feeder, then the batch, and sets the feeder before the start.
// Nothing is created until the server has agreed and a feeder exists, so giving up earlier leaves
// no empty batch behind.
void ScanResultPage::restartChecked()
{
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    const QSharedPointer<pm::BatchEngine> scanning = engines->scanningBatchEngine();
    if (scanning && scanning->isRunning()) {
        showToast(window(), QStringLiteral("当前扫描正在运行"), 3000);
        return;
    }
    if (!examEngine) {
        showToast(window(), QStringLiteral("请选择考试和学科后扫描"), 3000);
        return;
    }
    const QSharedPointer<pm::ExamEngine> asked = examEngine;
    const ServerReply room = checkExamRoom(asked->courseid());
    if (!room.ok) {
        showServerFailure(window(), room);
        return;
    }
    // The page may have changed while the answer was awaited: scan only into
    // the exam the check was made for.
    if (!examEngine || examEngine->scanExamId() != asked->scanExamId()) {
        showToast(window(), QStringLiteral("请选择考试和学科后扫描"), 3000);
        return;
    }
    const QSharedPointer<pm::BatchEngine> last = engines->lastScanBatchEngine();
    // The new run uses the same kind of source as the last one: 1 asks for a folder and other
    // kinds use the scanner. With no earlier batch the kind is 2, hence the scanner.
    const int kind = last ? last->getFeederType() : 2;
    QSharedPointer<pm::IFeeder> feeder;
    QSharedPointer<pm::BatchEngine> batch;
    if (kind == 1) {
        const QString folder = chooseFolder(nullptr, QStringLiteral("请选择图片所在文件夹"), QString());
        if (!folder.isEmpty()) {
            // An import of the folder into this subject cut short goes on.
            const ImportContinuation going = continueCutShortImport(window(), examEngine, folder);
            // The question about going on can take a while too, so the exam is compared again
            // before a batch is tied to it.
            if (going.cancelled || !examEngine || examEngine->scanExamId() != asked->scanExamId())
                return;
            // Null when there is no import to go on with; a new batch is then created below.
            // Otherwise the chosen folder is fed into the batch that was cut short.
            batch = going.batch;
            const QSharedPointer<pm::FolderFeeder> ff = engines->createFolderFeeder();
            ff->setRootDir(folder);
            feeder = ff;
        }
    } else {
        feeder = engines->twainFeeder(0);
    }
    // A folder choice that was cancelled leaves no feeder, and the start ends here without a
    // message.
    if (!feeder)
        return;
    if (!batch)
        batch = examEngine->create_batch();
    if (!batch || batch->batchNo() <= 0) {
        MyMessageBox::showMessage(window(), QStringLiteral("无法创建扫描批次，请检查工作文件夹"), QString());
        return;
    }
    batch->setFeeder(feeder);
    startAndShowBatch(batch);
}

// Stops the recorded scanning batch, which need not be the one shown. This only asks for the stop:
// the summary and the new state follow when the batch reports its end.
void ScanResultPage::on_widgetCtrl_requestStop()
{
    const QSharedPointer<pm::BatchEngine> scanning = pm::EnginePublic::curInstance()->scanningBatchEngine();
    if (scanning && scanning->isRunning())
        scanning->stop();
    else
        showToast(window(), QStringLiteral("当前扫描已经停止"), 3000);
}

// Moves the start and stop signals from the former batch to the new one, so that an old batch no
// longer refreshes the page. Either side may be null, when a scan is the first one or none
// follows.
void ScanResultPage::onScanningBatchEngineChanged(QSharedPointer<pm::BatchEngine> preBatch,
                                                  QSharedPointer<pm::BatchEngine> curBatch)
{
    if (preBatch) {
        disconnect(preBatch.data(), &pm::Service::stoped, this, &ScanResultPage::updateGUIStatus);
        disconnect(preBatch.data(), &pm::Service::started, this, &ScanResultPage::updateGUIStatus);
    }
    if (curBatch) {
        connect(curBatch.data(), &pm::Service::stoped, this, &ScanResultPage::updateGUIStatus);
        connect(curBatch.data(), &pm::Service::started, this, &ScanResultPage::updateGUIStatus);
    }
    updateGUIStatus();
}

// The floating control shows whether any recorded scan runs, while the counts and the note concern
// the shown batch. The two can differ, for example when another batch is on the page during a
// scan.
void ScanResultPage::updateGUIStatus()
{
    const QSharedPointer<pm::BatchEngine> scanning = pm::EnginePublic::curInstance()->scanningBatchEngine();
    m_widgetCtrl->setRunning(scanning && scanning->isRunning());
    recountClassCount();
    updateRunNote();
}

// Handles the end of a run: refresh the page, collect on the GUI thread what the engine knows,
// read the stored state on a worker, and open the summary back on the GUI thread.
void ScanResultPage::batch_stoped(QSharedPointer<pm::BatchEngine> batch)
{
    updateGUIStatus();
    // A run that kept images leaves its batch listed, papers or not.
    refreshKeptBatches();
    if (!batch || batch->batchNo() < 0)
        return;
    // How the run ended, and the batch's papers as the exam database holds
    // them, are read off the GUI thread; the summary follows.
    const pm::BatchRunHere here = pm::batchRunHere(*batch);
    const QSharedPointer<pm::IFeeder> feeder = batch->runFeeder();
    const int kind = feeder ? feeder->type() : batch->getFeederType();
    // Type 1 is a folder import, and type 3 counts as one when the batch has a folder feeder. The
    // answer decides which wording stoppedRunText uses.
    const bool folder = kind == 1 || (kind == 3 && batch->folderFeeder());
    // The images kept for a re-run are all fed at once: such a run is
    // never cut short by a stop.
    const bool stopAsked = batch->stopAsked() && kind != 4;
    const QString dir = batch->fullDir();
    const int batchNo = batch->batchNo();
    const QWeakPointer<pm::ExamDao> dao = batch->examDao();
    // Held weakly, so that a pool thread does not become the engine's last owner and destroy it
    // there. If the batch is gone when the answer arrives, no summary is shown.
    const QWeakPointer<pm::BatchEngine> ended = batch;
    QPointer<ScanResultPage> self(this);
    QThreadPool::globalInstance()->start([self, ended, dir, batchNo, dao, here, stopAsked, folder] {
        pm::BatchRunEnd end;
        Counts stored;
        bool counted = false;
        if (const QSharedPointer<pm::ExamDao> examDao = dao.toStrongRef()) {
            end = pm::batchRunEnd(dir, batchNo, examDao, here);
            PM_DB_HELPER(helper, examDao);
            counted = examDao->countBatchPapers(helper.database(), batchNo, stored.total, stored.exceptions,
                                                stored.absent);
            // The query fills total, exceptions and absent; normal is what remains. 10 papers with
            // 2 exceptions and 1 absent leave 7.
            stored.normal = stored.total - stored.exceptions - stored.absent;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ended, end, stored, counted, stopAsked, folder] {
                const QSharedPointer<pm::BatchEngine> done = ended.toStrongRef();
                if (!self || !done)
                    return;
                const QSharedPointer<pm::ExamEngine> exam = done->examEngine();
                // A paper the run hid is in no model until the refresh that
                // shows it is stored; the database holds it. (Only a paper
                // with a page missing is hidden: one such exception, when
                // the database could not be read.)
                const bool hidden = exam && exam->hidesPaperOfEndedRun(done->batchNo());
                // The stored numbers are used only when the model lacks the hidden paper. With 9
                // papers in the model and 10 in the database the summary says 10; if the database
                // could not be counted, the 9 are raised by one paper and one exception.
                Counts c = counted && hidden ? stored : countPapers(done->batchPaperModel().data());
                if (hidden && !counted) {
                    ++c.total;
                    ++c.exceptions;
                }
                // A run that leaves the batch without papers gets no summary; what went wrong, if
                // anything, is told by onBatchError.
                if (c.total == 0)
                    return;
                self->showScanComplete(done, exam, c.total, c.exceptions, c.normal, c.absent,
                                       stoppedRunText(end, stopAsked, folder));
            },
            Qt::QueuedConnection);
    });
}

// Wording for a run that was stopped without a failure; an empty result means there is nothing to
// add. For a folder, an ending with a reason gives an empty text, since showScanComplete tells the
// failure in its place. With nothing named as unread, -1 gives the sentence on images that may be
// missing and 0 just the advice on importing again.
QString ScanResultPage::stoppedRunText(const pm::BatchRunEnd &end, bool stopAsked, bool folder)
{
    const QString stopped = QStringLiteral("扫描在中途停止");
    if (folder) {
        // What the import has not taken, as the foot of the page tells it.
        if (end.kind != pm::BatchRunEnd::Stopped || !end.why.isEmpty())
            return QString();
        if (!end.replacedFolder.isEmpty())
            return stopped + QStringLiteral("，") + folderReplacedText(end);
        const QString goOn = QStringLiteral("将该文件夹重新导入本科目即可在本批次中接着导入。");
        const QString notRead = notReadText(end);
        if (!notRead.isEmpty())
            return stopped + QStringLiteral("，图片目录中还有%1没有读取，").arg(notRead) + goOn;
        if (end.notRead < 0)
            return stopped + QStringLiteral("，部分图像可能没有读取，") + goOn;
        return stopped + QStringLiteral("，") + goOn;
    }
    // The sheets a scanner still holds are not known.
    return stopAsked ? stopped + QStringLiteral("，扫描仪中如还有没扫描的试卷，需要再扫描。") : QString();
}

// Fills the summary and opens it without waiting. batch and exam may be null here, in which case
// names and file lists stay empty.
void ScanResultPage::showScanComplete(QSharedPointer<pm::BatchEngine> batch, QSharedPointer<pm::ExamEngine> exam,
                                      int total, int exceptions, int normal, int absent, const QString &stopped)
{
    auto *dialog = new ScanComplete(window());
    dialog->setScanResult(exam ? exam->examname() : QString(), exam ? exam->coursename() : QString(), total, exceptions,
                          normal, absent);
    dialog->setSkippedFiles(batch ? batch->rejectedFiles() : QList<QPair<QString, QString>>());
    dialog->setIncompleteFiles(batch ? batch->incompleteFiles() : QList<QPair<QString, QString>>());
    // A run a failure ended, or one stopped before it took all it was
    // given, is not told as complete.
    const QString failure = batch ? batch->runStoppedBy() : QString();
    dialog->setStoppedBy(failure.isEmpty() ? stopped : failure);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto handler = std::make_shared<QMetaObject::Connection>();
    *handler = connect(dialog, &MaskDialog::finished, this,
                       [this, batch, exam](int result) { onScanCompleteFinished(result, batch, exam); });
    // Qt calls slots in the order they were connected, so onScanCompleteFinished has run before
    // this releases its connection. Releasing it also lets go of the batch and exam the handler
    // holds.
    connect(dialog, &MaskDialog::finished, dialog, [dialog, handler] {
        QObject::disconnect(*handler);
        dialog->deleteLater();
    });
    dialog->execAsyn();
}

// Acts on the code the summary ended with: 1 opens the exceptions, 2 deletes the batch, 3 goes to
// the ready page and 4 submits. Other codes, as from simply closing it, do nothing.
void ScanResultPage::onScanCompleteFinished(int result, QSharedPointer<pm::BatchEngine> batch,
                                            QSharedPointer<pm::ExamEngine> exam)
{
    switch (result) {
    case 1:
        emit showExHandle(batch, -1);
        break;
    case 2:
        // The delete and the submit wait behind the overlay in an event loop
        // of their own: they run once the summary has ended, never inside
        // its end, where the summary may be deleted meanwhile.
        if (exam && exam->isBaseInfoEnsured())
            QMetaObject::invokeMethod(
                this, [this, exam, batch] { deleteBatch(exam->scanExamId(), batch->batchNo()); }, Qt::QueuedConnection);
        else
            showToast(window(), QStringLiteral("考试信息尚在加载，请稍后再删除本批次"), 3000);
        break;
    case 3:
        emit showReadyPage();
        break;
    case 4:
        QMetaObject::invokeMethod(this, [this, batch] { submitBatch(batch); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

// Runs a job with the table detached and returns once the overlay has gone. Callers must test
// their own guarded pointer afterwards, because the page may have been destroyed during the wait.
bool ScanResultPage::runOnBatch(const QString &message, const std::function<void()> &job)
{
    // The table and the counts let go of the papers while the job's rows
    // come in, and take them again in one go once all are in: hundreds of
    // rows changed one by one would each be filtered, counted and laid out
    // on the GUI thread. The overlay covers the page meanwhile.
    operatablePaperModel->setSourceModel(nullptr);
    QPointer<ScanResultPage> self(this);
    // While this is above zero, setPaperModel keeps the table detached as well. It is a counter
    // and not a flag, so that with one job inside another the table comes back when the last of
    // them has ended.
    ++m_batchJobs;
    const bool ok = runBatchJob(this, message, job);
    // If the page is gone, neither the counter nor the models may be touched any more.
    if (!self)
        return ok;
    // The papers of the batch shown now: the one changed, or another shown
    // meanwhile (the one changed left the list).
    if (--m_batchJobs == 0 && paperModel)
        operatablePaperModel->setSourceModel(paperModel.data());
    return ok;
}

// Deletes a whole batch, found by exam id and number so that it need not be the one shown. The
// outcome comes back through the captured variables, and a failure is told either in the open
// notice of the full disk or in a box of its own.
void ScanResultPage::deleteBatch(QString scanexam, int batch_id)
{
    const QSharedPointer<pm::ExamEngine> exam = pm::EnginePublic::curInstance()->examEngine(scanexam);
    if (!exam)
        return;
    // Asked for here: a model made on the worker would be filled there.
    const QSharedPointer<QStandardItemModel> batches = exam->examBatchModel();
    const QSharedPointer<pm::ExamDao> dao = exam->examDao();
    QPointer<ScanResultPage> self(this);
    bool deleted = false;
    QString why;
    // One transaction over the whole batch and the regrouping of all its
    // pages: never on the GUI thread.
    runOnBatch(QStringLiteral("删除中..."), [exam, batch_id, batches, dao, &deleted, &why] {
        // The worker writes into locals of this method, which relies on runOnBatch returning only
        // after the job has ended. The reason for a failure is fetched in the same job, before
        // another operation can replace it.
        deleted = exam->delete_batch(batch_id);
        if (!deleted)
            why = exam->lastOperationError();
        // Reloaded after a failure too, so that the list shows what the database holds and not
        // what was attempted.
        pm::BatchModelUpdator::reloadRecords(batches, dao, {batch_id});
    });
    if (!self || deleted)
        return;
    const bool fullDisk = pm::StoreFull::instance()->isFull();
    // The box of a full disk open over the window names the batch.
    if (fullDisk && Korvane::tellInDiskFullNotice(window(), kBatchDeleteNotStoredText))
        return;
    if (fullDisk)
        why = Korvane::notStoredOnFullDiskText(kBatchDeleteNotStoredText);
    // Told without waiting here: the page goes on meanwhile.
    auto *box = new MyMessageBox(window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformation(why.isEmpty() ? QStringLiteral("批次未删除，请稍后再试") : why, QString(),
                        {MyMessageBoxButton(QMessageBox::Ok)});
    connect(box, &MaskDialog::finished, box, &QObject::deleteLater);
    box->execAsyn();
}

// Chooses how an error of a run is told. Errors that keep images wait for the end of the run and
// offer a re-run; codes 1 and 5 offer to stop a run still going; a withdrawn submission gets a
// plain notice; the rest show their message. The box opens without waiting, so the batch can end
// while it is open.
void ScanResultPage::onBatchError(QSharedPointer<pm::BatchEngine> batch, int code, QString msg)
{
    // A run that keeps its images for a re-run is told once it has ended,
    // with all it kept.
    const bool keeps = code == pm::BatchEngine::SchemaLoadFailed || code == pm::BatchEngine::StudentLoadFailed
                       || code == pm::BatchEngine::StoreFailed;
    if (keeps && batch && batch->isRunning()) {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(
            batch.data(), &pm::Service::stoped, this,
            [this, batch, code, msg, once] {
                // The connection is released first, so a later run of the batch does not repeat
                // this message. The second call finds the batch no longer running and passes on to
                // the box.
                QObject::disconnect(*once);
                onBatchError(batch, code, msg);
            },
            Qt::QueuedConnection);
        return;
    }
    if (code == pm::BatchEngine::SubmissionWithdrawn) {
        // The box the exception pages show for a take-back of theirs.
        MyMessageBox::showNotice(window(), msg);
        return;
    }
    auto *box = new MyMessageBox(window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto handler = std::make_shared<QMetaObject::Connection>();
    // Zero for errors that do not keep images, which leads past the re-run question to the other
    // cases.
    const int kept = keeps && batch ? batch->keptImages().size() : 0;
    if (kept > 0) {
        // The scanned images were kept: they can be recognised once the
        // template loads.
        const QString keptText = code == pm::BatchEngine::SchemaLoadFailed
                                     ? QStringLiteral("已扫描的%1张图片保存在本批次中，题卡信息加载成功后可重新识别。")
                                 : code == pm::BatchEngine::StudentLoadFailed
                                     ? QStringLiteral("已扫描的%1张图片保存在本批次中，考生信息加载成功后可重新识别。")
                                     : QStringLiteral("未能保存的%1张图片保存在本批次中，可重新识别。");
        box->setQuestion(msg + QLatin1Char('\n') + keptText.arg(kept), QString(),
                         {MyMessageBox::primaryButton(QStringLiteral("重新识别"), 0x4000),
                          MyMessageBox::secondaryButton(QStringLiteral("关闭"), 0x10000)});
        QPointer<ScanResultPage> self(this);
        *handler = connect(box, &MaskDialog::finished, this, [self, batch](int result) {
            // Anything but the code given to the "重新识别" button leaves the images where they are;
            // they can still be recognised from the foot of the page.
            if (result != 0x4000 || !self || !batch)
                return;
            self->runAndShowBatch(batch, [batch] {
                if (!batch->recogniseKeptImages())
                    qWarning() << "ScanResultPage: batch" << batch->batchNo() << "has nothing to recognise again";
            });
        });
    } else if ((code == 1 || code == 5) && batch && batch->isRunning()) {
        // The engine's own text for duplicates: it counts more than five and
        // says so (the count is no exact number).
        box->setQuestion(code == 1 ? QStringLiteral("Sorry,您正在扫描的考试名称或学科与当前考试名称或学科不一致，您是否要继续扫描吗？")
                                   : pm::BatchEngine::errorText(code),
                         QString(),
                         {MyMessageBox::primaryButton(QStringLiteral("继续扫描"), 0x4000),
                          MyMessageBox::secondaryButton(QStringLiteral("停止扫描"), 0x10000)});
        *handler = connect(box, &MaskDialog::finished, this, [batch](int result) {
            // Only the stop button acts; continuing or closing the box lets the scan go on. The
            // batch is tested again because it may have ended while the box was open.
            if (result == 0x10000 && batch && batch->isRunning())
                batch->stop();
        });
    } else if (code == 1 || code == 5) {
        // The batch has ended meanwhile: there is nothing left to continue or
        // stop, the user is told what to look at.
        box->setInformation(code == 1 ? QStringLiteral("本批次中有与当前考试科目不一致的试卷，扫描已结束，请在扫描结果中核对。")
                                      : QStringLiteral("本批次有超过5份试卷与服务器中已上传的试卷重复，扫描已结束，请在扫描结果中核对。"),
                            QString(), {MyMessageBoxButton(QMessageBox::Ok)});
    } else {
        QString text = msg;
        // A folder with no image to import: the files passed over say why.
        const QList<QPair<QString, QString>> skipped =
            code == pm::BatchEngine::NoImage && batch ? batch->rejectedFiles() : QList<QPair<QString, QString>>();
        // Adds one line for each rejected file with its name and reason. The list is taken only
        // for NoImage, so other errors show just their message.
        if (!skipped.isEmpty()) {
            text += QStringLiteral("\n以下%1个文件未导入：").arg(skipped.size());
            for (const auto &file : skipped)
                text += QStringLiteral("\n%1：%2").arg(QFileInfo(file.first).fileName(), file.second);
        }
        box->setInformation(text, QString(), {MyMessageBoxButton(QMessageBox::Ok)});
    }
    // Connected after the answer handler, so the answer is dealt with first. In the cases without
    // a question the connection is empty, and disconnecting an empty one has no effect.
    connect(box, &MaskDialog::finished, box, [box, handler] {
        QObject::disconnect(*handler);
        box->deleteLater();
    });
    box->execAsyn();
}

// Collects the ids for a submit and refuses the whole batch at the first exception, with ids
// emptied. Statuses 0, 0x40000 and 0x100000 give the first two ids; a further row with 0x2000
// gives false. True with no ids means there is nothing to submit, so callers have to test both.
bool ScanResultPage::submittableIds(QAbstractItemModel *papers, QVector<int> &ids)
{
    ids.clear();
    if (!papers)
        return true;
    for (int r = 0; r < papers->rowCount(); ++r) {
        const int status = papers->index(r, 9).data().toInt();
        if (status & 0xbb000) {
            ids.clear();
            return false;
        }
        if (status & 0x100000)
            continue;
        ids.append(papers->index(r, 0).data(Qt::EditRole).toInt());
    }
    return true;
}

// Submits a batch as a whole, read from its own model and not from the table, so the page's
// filters do not narrow it. It checks for exceptions itself because the summary can lead here
// without the upload button.
void ScanResultPage::submitBatch(QSharedPointer<pm::BatchEngine> batch)
{
    QVector<int> ids;
    if (!batch)
        return;
    if (!submittableIds(batch->batchPaperModel().data(), ids)) {
        showToast(window(), QStringLiteral("还有异常未处理,请处理完本批次异常之后再提交"), 3000);
        return;
    }
    if (ids.isEmpty())
        return;
    QPointer<ScanResultPage> self(this);
    bool submitted = false;
    QString why;
    // One transaction over every paper of the batch and their regrouping:
    // never on the GUI thread.
    runOnBatch(QStringLiteral("提交中..."), [batch, ids, &submitted, &why] {
        // The ids were copied into the job, and the result and reason go back by reference; the
        // reason is fetched right after the refusal, still on the worker.
        submitted = batch->submit_papers(ids);
        if (!submitted)
            why = batch->lastOperationError();
    });
    if (!self)
        return;
    if (!submitted) {
        // The engine's reason decides here: a refusal for a full disk gets the text on freeing
        // space, any other one a toast with the reason, or a general text when there is none.
        if (pm::BatchEngine::refusedOnFullDisk(why)) {
            // Nothing was submitted: the window's box of the full disk says
            // so while it is open; once it was closed, a toast.
            Korvane::tellNotStoredOnFullDisk(window(), kSubmitNotStoredText);
            return;
        }
        showToast(window(), why.isEmpty() ? QStringLiteral("提交失败，请稍后再试") : why, 3000);
        return;
    }
    emit showUploadProgress(batch->examEngine());
}

// Collects the checked rows that pass the current filters. A paper that was checked and then
// filtered out is not deleted, so what goes is what the table lists.
void ScanResultPage::on_btnShanchu_clicked()
{
    QVector<int> ids;
    for (int r = 0; r < paperQueryModel->rowCount(); ++r)
        if (paperQueryModel->index(r, 2).data(Qt::CheckStateRole).toInt() == Qt::Checked)
            ids.append(paperQueryModel->index(r, 0).data(Qt::EditRole).toInt());
    if (!batchEngine)
        return;
    // The question and the overlay both let events through, and another batch may be shown
    // meanwhile. The local pointer keeps the delete with the batch whose papers were checked.
    const QSharedPointer<pm::BatchEngine> batch = batchEngine;
    // A delete cannot be undone: nothing checked says so, and the checked
    // papers go only once the user has confirmed.
    if (ids.isEmpty()) {
        showToast(window(), QStringLiteral("请先勾选要删除的试卷"), 3000);
        return;
    }
    // 1 is the code given to the confirm button; cancelling or closing the box in another way ends
    // here with nothing deleted.
    if (MyMessageBox::question(window(), QStringLiteral("删除后将不能恢复，您确定要删除吗？"), QString(),
                               {MyMessageBox::primaryButton(QStringLiteral("确定"), 1),
                                MyMessageBox::secondaryButton(QStringLiteral("取消"), 0)})
        != 1)
        return;
    QPointer<ScanResultPage> self(this);
    bool deleted = false;
    // All the papers of a batch may be checked: as a delete of the batch.
    runOnBatch(QStringLiteral("删除中..."), [batch, ids, &deleted] { deleted = batch->delete_papers(ids); });
    // batch and deleted are locals and outlive the page, but the messages below need its window,
    // so a destroyed page ends here.
    if (!self)
        return;
    if (!deleted) {
        const QString why = batch->lastOperationError();
        if (pm::BatchEngine::refusedOnFullDisk(why))
            Korvane::tellNotStoredOnFullDisk(window(), kDeleteNotStoredText);
        else
            showToast(window(), why.isEmpty() ? QStringLiteral("删除失败，请稍后再试") : why, 3000);
    }
}
