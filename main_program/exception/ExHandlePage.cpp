/*
 * Feeds a chosen paper model through an identity proxy into a grouped model, shows that in a list
 * and hands the current row to the paper editor. Showing an exam, showing a batch and changing the
 * subject box meet in holdPapers(), which keeps the engines, swaps the proxy's source and lets
 * pending events run. The page may be deleted during that event pass, so callers check for it
 * before touching members again. Row changes, clicks and previous/next requests go to
 * showCurrentPaperDelay(), which merges them into one showCurrentPaper(). Model signals refresh
 * the counts and switch between the list and the empty page, while m_exceptionMode decides which
 * kinds are counted and from which model.
 */
#include "ExHandlePage.h"

#include "ExHandleKaohaoError.h"
#include "ExceptionFlags.h"
#include "GroupedPaperModel.h"

#include "batch/BatchEngine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "SmallWidgets.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The # selectors match object names set in buildForm(), so renaming a widget there silently drops
// its style. The count labels are not covered here because each gets its own sheet with the colour
// from kKinds.
const char *const kPageStyle =
    "#widgetContents{background:white;}"
    "#cbxKaoshi,#cbxKemu{font-family:\"微软雅黑\";font-size:22px;color:#2B3440;border:none;background:transparent;}"
    "#cbxKaoshi::drop-down,#cbxKemu::drop-down{border:none;}"
    "#cbxKaoshi::down-arrow,#cbxKemu::down-arrow{image:url(:/Korvane/Resources/imgs/caidanbiaoshi.png);}"
    "#widgetKindCount QLabel[kind=\"name\"]{font-family:\"微软雅黑\";font-size:12px;color:#999999;}"
    "#widgetKindCount QFrame{color:#E3EEF3;}"
    "#btnFanhui{border:none;background:transparent;font-family:\"微软雅黑\";font-size:12px;color:#92A0AF;}"
    "#label_yichangkaosheng{font-family:\"微软雅黑\";font-size:14px;color:#2B3440;}"
    "#listYichang{border:none;background:white;font-family:\"微软雅黑\";font-size:12px;color:#2B3440;outline:none;}"
    "#listYichang::item{height:40px;padding-left:20px;background:white;}"
    "#listYichang::item:selected,#listYichang::item:hover{color:#13C17C;background:#E8ECF0;}"
    "#labelEmptyTip{font-family:\"微软雅黑\";font-size:16px;color:#92A0AF;}";

// One entry of the count strip. The first four strings become object names, and the strip is later
// reached through findChild() with the same strings, so each must be unique within the page.
struct Kind
{
    // Separator to the left of the kind's box; CountClassExceptionCount() hides it for the first
    // kind that is shown.
    const char *line;
    const char *widget;
    // Label that receives the number; it starts as "0".
    const char *count;
    const char *name;
    // Inserted as text into the count label's style sheet, so it must be a colour that style
    // sheets accept.
    const char *colour;
    // Passed to tr() when the form is built, so a translation is looked up by exactly this text.
    const char *caption;
};

// The count strip, in strip order.
const Kind kKinds[] = {
    {"line1", "widget1", "label11", "label12", "#A866E1", "考试科目异常"},
    {"line2", "widget2", "label21", "label22", "#C53F50", "题卡顺序异常"},
    {"line3", "widget3", "label31", "label32", "#FF994A", "识别失败"},
    {"lineMissSurface", "widgetMissSurface", "labelMissSurface1", "labelMissSurface2", "#FF6C59", "试卷缺页"},
    {"line4", "widget4", "label41", "label42", "#B7C4D2", "考生未找到"},
    {"line5", "widget5", "label51", "label52", "#44C4FF", "试卷重复"},
    {"line6", "widget6", "label61", "label62", "#2BD48D", "正常试卷"},
    {"line7", "widget7", "label71", "label72", "#FF6C59", "缺考"},
};
// Parallel to the first six entries of kKinds: the position found here is the index of the count
// and of the widgets. A top flag of 0x20000, for example, matches position 2 and counts for
// "widget3". Reordering one table means reordering the other.
const int kExceptionKindBits[] = {0x80000, 0x10000, 0x20000, 0x8000, 0x2000, 0x1000};

} // namespace

ExHandlePage::ExHandlePage(QWidget *parent)
    : QWidget(parent)
    , FinalNavigatableBase(QString())
{
    // engines and id lists cross queued connections to the page's slots
    qRegisterMetaType<QSharedPointer<pm::ExamEngine>>("QSharedPointer<pm::ExamEngine>");
    qRegisterMetaType<QSharedPointer<pm::BatchEngine>>("QSharedPointer<pm::BatchEngine>");
    qRegisterMetaType<QVector<int>>("QVector<int>");
    buildForm();
    m_labelEmptyTip->setText(tr("本次异常已处理完，赶快去处理其他异常吧..."));
    m_groupedModel = new GroupedPaperModel(this);
    // Drops the current row before it is removed, so that the view does not move on to a neighbour
    // by itself. Slots run in the order they were connected, so this must be connected before
    // setModel() below connects the view's own handler for the same signal.
    connect(m_groupedModel, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                const QModelIndex current = m_listYichang->currentIndex();
                if (current.isValid() && current.row() >= first && current.row() <= last)
                    m_listYichang->setCurrentIndex(QModelIndex());
            });
    // The proxy stays in place for the page's lifetime while holdPapers() swaps the model beneath
    // it, so the connections made here need not be redone for each exam or batch.
    m_sourceProxy = new QIdentityProxyModel(this);
    m_groupedModel->setSourceModel(m_sourceProxy);
    m_groupedModel->setExceptionMode(m_exceptionMode);
    m_listYichang->setModel(m_groupedModel);
    m_listYichang->setModelColumn(5);

    connect(m_groupedModel, &QAbstractItemModel::dataChanged, this, &ExHandlePage::relayStatusChange);
    // The selection model comes with setModel(), so this has to follow it. Another setModel() on
    // the list would bring a new selection model and leave this connection behind.
    connect(m_listYichang->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ExHandlePage::showCurrentPaperDelay);
    connect(m_listYichang, &QListView::clicked, this, &ExHandlePage::listYichang_clicked);
    // Exception mode counts the proxy's rows, so each kind of change in the source leads to a
    // recount.
    connect(m_sourceProxy, &QAbstractItemModel::modelReset, this, &ExHandlePage::CountClassExceptionCount);
    connect(m_sourceProxy, &QAbstractItemModel::rowsInserted, this, &ExHandlePage::CountClassExceptionCount);
    connect(m_sourceProxy, &QAbstractItemModel::rowsRemoved, this, &ExHandlePage::CountClassExceptionCount);
    connect(m_sourceProxy, &QAbstractItemModel::dataChanged, this, &ExHandlePage::CountClassExceptionCount);
    // The normal page counts the listed rows, which follow the source one
    // refresh later: count again when the list changes.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_groupedModel, signal, this, [this] {
            if (!m_exceptionMode)
                CountClassExceptionCount();
        });
    connect(m_groupedModel, &QAbstractItemModel::dataChanged, this, [this] {
        if (!m_exceptionMode)
            CountClassExceptionCount();
    });
    connect(m_groupedModel, &QAbstractItemModel::modelReset, this, &ExHandlePage::UpdateStackedWidgetShow);
    connect(m_groupedModel, &QAbstractItemModel::rowsInserted, this, &ExHandlePage::UpdateStackedWidgetShow);
    connect(m_groupedModel, &QAbstractItemModel::rowsRemoved, this, &ExHandlePage::UpdateStackedWidgetShow);
    connect(m_groupedModel, &QAbstractItemModel::dataChanged, this, &ExHandlePage::UpdateStackedWidgetShow);
    CountClassExceptionCount();
    UpdateStackedWidgetShow();
    // The paper editor is the page's largest part: it is made in a pass of
    // the event loop of its own, so that the window it belongs to shows
    // first (or at once, when the page needs it before). A timer, so that
    // the loop's due timers run before it, not only its posted calls.
    QTimer::singleShot(1, this, [this] { editor(); });
}

// Creates the editor on the first call and returns the same one afterwards, so the constructor's
// timer does nothing new if a show came earlier. It needs m_pageContent and m_contentRow, which
// buildForm() sets. The stretch of 1 gives the editor the width left beside the list, which is
// capped at 120.
ExHandleKaohaoError *ExHandlePage::editor()
{
    if (!m_exHandler) {
        m_exHandler = new ExHandleKaohaoError(m_pageContent);
        m_exHandler->setObjectName(QStringLiteral("exHandler"));
        m_exHandler->setMinimumSize(100, 100);
        m_contentRow->addWidget(m_exHandler, 1);
        connect(m_exHandler, &ExHandleKaohaoError::reqPrePaper, this, &ExHandlePage::prePaper);
        connect(m_exHandler, &ExHandleKaohaoError::reqNextPaper, this, &ExHandlePage::nextPaper);
        connect(m_exHandler, &ExHandleKaohaoError::reqShow, this, &ExHandlePage::showRequestedPaper);
    }
    return m_exHandler;
}

// The shared pointers are released after this body and the child models are destroyed later still.
// Signals that the two models send during that time must not reach slots that look up the page's
// widgets.
ExHandlePage::~ExHandlePage()
{
    disconnect(m_groupedModel, nullptr, this, nullptr);
    disconnect(m_sourceProxy, nullptr, this, nullptr);
}

// Builds the widget tree in code. The object names matter beyond styling: connectSlotsByName() and
// the findChild() calls in setExceptionMode() and CountClassExceptionCount() depend on them.
void ExHandlePage::buildForm()
{
    setObjectName(QStringLiteral("ExHandlePage"));
    resize(1205, 640);
    setMinimumSize(1024, 640);
    setStyleSheet(QString::fromUtf8(kPageStyle));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *contents = new QWidget(this);
    contents->setObjectName(QStringLiteral("widgetContents"));
    contents->setAttribute(Qt::WA_StyledBackground);
    contents->setMinimumHeight(100);
    outer->addWidget(contents);
    auto *column = new QVBoxLayout(contents);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(contents);
    header->setObjectName(QStringLiteral("widgetHeader"));
    header->setFixedHeight(90);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(40, 0, 40, 0);
    headerRow->setSpacing(28);
    m_cbxKaoshi = new QComboBox(header);
    m_cbxKaoshi->setObjectName(QStringLiteral("cbxKaoshi"));
    m_cbxKemu = new QComboBox(header);
    m_cbxKemu->setObjectName(QStringLiteral("cbxKemu"));
    for (QComboBox *box : {m_cbxKaoshi, m_cbxKemu}) {
        box->setFrame(false);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
        headerRow->addWidget(box);
    }
    headerRow->addStretch();
    m_widgetKindCount = new QWidget(header);
    m_widgetKindCount->setObjectName(QStringLiteral("widgetKindCount"));
    auto *strip = new QHBoxLayout(m_widgetKindCount);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(15);
    for (const Kind &k : kKinds) {
        auto *line = new QFrame(m_widgetKindCount);
        line->setObjectName(QString::fromLatin1(k.line));
        line->setFrameShape(QFrame::VLine);
        line->setFixedHeight(30);
        strip->addWidget(line);
        auto *box = new QWidget(m_widgetKindCount);
        box->setObjectName(QString::fromLatin1(k.widget));
        box->setMinimumHeight(49);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->setSpacing(2);
        auto *count = new QLabel(QStringLiteral("0"), box);
        count->setObjectName(QString::fromLatin1(k.count));
        count->setAlignment(Qt::AlignCenter);
        count->setStyleSheet(QStringLiteral("font-family:\"微软雅黑\";font-size:22px;color:%1;").arg(QString::fromLatin1(k.colour)));
        auto *name = new QLabel(tr(k.caption), box);
        name->setObjectName(QString::fromLatin1(k.name));
        // Matches the QLabel[kind="name"] selector in kPageStyle, which styles the captions
        // without naming each one.
        name->setProperty("kind", QStringLiteral("name"));
        name->setAlignment(Qt::AlignCenter);
        boxLayout->addWidget(count);
        boxLayout->addWidget(name);
        strip->addWidget(box);
    }
    auto *linen = new QFrame(m_widgetKindCount);
    linen->setObjectName(QStringLiteral("linen"));
    linen->setFrameShape(QFrame::VLine);
    linen->setFixedHeight(30);
    strip->addWidget(linen);
    m_btnFanhui = makeBackButton(m_widgetKindCount);
    m_btnFanhui->setAutoRaise(true);
    strip->addWidget(m_btnFanhui);
    headerRow->addWidget(m_widgetKindCount);
    column->addWidget(header);

    m_stackedWidget = new QStackedWidget(contents);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    auto *pageContent = new QWidget(m_stackedWidget);
    pageContent->setObjectName(QStringLiteral("pageContent"));
    auto *contentRow = new QHBoxLayout(pageContent);
    contentRow->setContentsMargins(0, 0, 0, 0);
    contentRow->setSpacing(0);
    auto *listColumn = new QVBoxLayout;
    listColumn->setSpacing(8);
    m_labelTitle = new QLabel(pageContent);
    m_labelTitle->setObjectName(QStringLiteral("label_yichangkaosheng"));
    m_labelTitle->setContentsMargins(35, 14, 0, 0);
    listColumn->addWidget(m_labelTitle);
    m_listYichang = new QListView(pageContent);
    m_listYichang->setObjectName(QStringLiteral("listYichang"));
    m_listYichang->setMaximumWidth(120);
    m_listYichang->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listYichang->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listYichang->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listYichang->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listYichang->setUniformItemSizes(true);
    listColumn->addWidget(m_listYichang, 1);
    contentRow->addLayout(listColumn);
    // The paper editor takes the rest of the row when it is made (editor()).
    m_pageContent = pageContent;
    m_contentRow = contentRow;
    m_stackedWidget->addWidget(pageContent);

    auto *pageEmpty = new QWidget(m_stackedWidget);
    pageEmpty->setObjectName(QStringLiteral("pageEmpty"));
    auto *emptyColumn = new QVBoxLayout(pageEmpty);
    emptyColumn->addSpacing(58);
    auto *labelEmptyImg = new QLabel(pageEmpty);
    labelEmptyImg->setObjectName(QStringLiteral("labelEmptyImg"));
    labelEmptyImg->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/empty_bg.png")));
    labelEmptyImg->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(labelEmptyImg);
    emptyColumn->addSpacing(37);
    m_labelEmptyTip = new QLabel(pageEmpty);
    m_labelEmptyTip->setObjectName(QStringLiteral("labelEmptyTip"));
    m_labelEmptyTip->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(m_labelEmptyTip);
    emptyColumn->addStretch();
    m_stackedWidget->addWidget(pageEmpty);
    // The order of the addWidget() calls fixes the indexes: 0 is the content page and 1 the empty
    // page, as UpdateStackedWidgetShow() expects.
    m_stackedWidget->setCurrentIndex(0);
    column->addWidget(m_stackedWidget, 1);

    // Connects slots called on_<object name>_<signal> to the children of that name, which is how
    // the handlers of the two boxes are reached. It must run after the children exist and have
    // their names.
    QMetaObject::connectSlotsByName(this);
}

// Switches page and grouped model together, so that both use the same mode when the strip is
// recounted at the end.
void ExHandlePage::setExceptionMode(bool exception)
{
    m_exceptionMode = exception;
    m_groupedModel->setExceptionMode(exception);
    m_labelTitle->setText(exception ? tr("异常考生") : tr("正常/缺考考生"));
    m_labelEmptyTip->setText(exception ? tr("本次异常已处理完成，您可以前往扫描结果处上传学生作答！")
                                       : tr("暂无正常或缺考试卷，赶快点击右上角的“返回”按钮吧..."));
    for (int i = 0; i < 8; ++i) {
        // Indexes 0 to 5 belong to exception mode, 6 and 7 to the normal mode: for i = 7 and
        // exception = false, both sides are false and the kind is visible. The recount below
        // touches just the current mode's kinds, so the other mode's must be hidden here.
        const bool visible = (i < 6) == exception;
        findChild<QWidget *>(QString::fromLatin1(kKinds[i].widget))->setVisible(visible);
        findChild<QWidget *>(QString::fromLatin1(kKinds[i].line))->setVisible(visible);
    }
    findChild<QWidget *>(QStringLiteral("linen"))->setVisible(!exception);
    m_btnFanhui->setVisible(!exception);
    CountClassExceptionCount();
}

// Points both boxes at the engine's exam and subject. Exams are top-level rows matched by column
// 0, subjects are their child rows matched by column 2. Without a model or an engine the boxes
// stay as they are; without a match no row is selected here.
void ExHandlePage::fillExamCombos(const QSharedPointer<pm::ExamEngine> &engine)
{
    m_examListModel = pm::EnginePublic::curInstance()->examModel();
    if (!m_examListModel || !engine)
        return;
    QAbstractItemModel *exams = m_examListModel.data();
    // Setting a model makes a combo box choose its row anew, so this is skipped when the model is
    // already in place.
    if (m_cbxKaoshi->model() != exams)
        m_cbxKaoshi->setModel(exams);
    m_cbxKaoshi->setModelColumn(1);
    const QString examId = engine->examid();
    const QString scanExamId = engine->scanExamId();
    for (int r = 0; r < exams->rowCount(); ++r) {
        const QModelIndex exam = exams->index(r, 0);
        if (exam.data().toString() != examId)
            continue;
        for (int c = 0; c < exams->rowCount(exam); ++c) {
            if (exams->index(c, 2, exam).data().toString() != scanExamId)
                continue;
            m_cbxKaoshi->setCurrentIndex(r);
            // Selecting the exam above sets this up through its handler when the row changes, but
            // a row that was already current sends no signal. The root must be set before the
            // subject's row, which counts from that root.
            m_cbxKemu->setModel(exams);
            m_cbxKemu->setRootModelIndex(exam);
            m_cbxKemu->setModelColumn(4);
            m_cbxKemu->setCurrentIndex(c);
            on_cbxKemu_currentIndexChanged(c);
            break;
        }
        break;
    }
    // The setter drops the cached size hint when the policy really changes, so switching away and
    // back makes each box measure its new contents.
    for (QComboBox *box : {m_cbxKaoshi, m_cbxKemu}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    }
}

// Shows a whole exam subject, starting at the first row. A null engine leads to an empty list. The
// subject is recorded as the last one used after the papers are held, from m_examEngine rather
// than from the argument.
void ExHandlePage::showExam(QSharedPointer<pm::ExamEngine> examEngine)
{
    // showPaperModel() runs pending events, in which the page can be deleted; this pointer then
    // turns null and no member is touched.
    QPointer<ExHandlePage> self(this);
    // Keeps on_cbxKemu_currentIndexChanged() from loading papers while the boxes are filled.
    // Without it, choosing the subject in showBatch() would load the whole subject on the way to
    // the batch.
    m_comboUpdating = true;
    editor()->setImageFitPending(true);
    fillExamCombos(examEngine);
    showPaperModel(examEngine, {}, examEngine ? examEngine->examPaperModel() : QSharedPointer<QAbstractItemModel>(),
                   -1);
    if (!self)
        return;
    m_comboUpdating = false;
    if (m_examEngine)
        pm::EnginePublic::curInstance()->setLastExamEngine(m_examEngine->scanExamId());
}

// Shows one batch and takes the exam for the boxes from the batch itself. The default paper_id of
// -1 selects the first row. Unlike showExam(), it does not record the last exam engine.
void ExHandlePage::showBatch(QSharedPointer<pm::BatchEngine> batchEngine, int paper_id)
{
    QPointer<ExHandlePage> self(this);
    m_comboUpdating = true;
    editor()->setImageFitPending(true);
    const QSharedPointer<pm::ExamEngine> exam = batchEngine ? batchEngine->examEngine() : nullptr;
    fillExamCombos(exam);
    showPaperModel(exam, batchEngine, batchEngine ? batchEngine->batchPaperModel() : nullptr, paper_id);
    if (!self)
        return;
    m_comboUpdating = false;
}

// Selects the wanted paper, else the first row, else nothing. If paperId 57 is not among 12 rows,
// row 0 is taken; with no rows, row stays -1 and the selection is cleared.
void ExHandlePage::showPaperModel(const QSharedPointer<pm::ExamEngine> &examEngine,
                                  const QSharedPointer<pm::BatchEngine> &batchEngine,
                                  const QSharedPointer<QAbstractItemModel> &papers, int paperId)
{
    if (!holdPapers(examEngine, batchEngine, papers))
        return;
    int row = -1;
    if (paperId >= 0) {
        const QModelIndex found = m_groupedModel->indexOfPaper(paperId);
        if (found.isValid())
            row = found.row();
    }
    if (row < 0 && m_groupedModel->rowCount() > 0)
        row = 0;
    selectRow(row, true);
    // Needed even after selectRow(): if the list was and stays without a current row, no row
    // change is signalled, and this call is what clears the editor.
    showCurrentPaperDelay();
}

bool ExHandlePage::holdPapers(const QSharedPointer<pm::ExamEngine> &examEngine,
                              const QSharedPointer<pm::BatchEngine> &batchEngine,
                              const QSharedPointer<QAbstractItemModel> &papers)
{
    QPointer<ExHandlePage> self(this);
    m_examEngine = examEngine;
    m_batchEngine = batchEngine;
    // Papers are held in one of the two members, depending on whether there is a batch, and the
    // other is emptied, so no model from the previous content is kept alive.
    m_examPaperModel = batchEngine ? QSharedPointer<QAbstractItemModel>() : papers;
    m_batchPaperModel = batchEngine ? papers : QSharedPointer<QAbstractItemModel>();
    // The proxy gets a plain pointer and does not own the model; the member set just above keeps
    // it alive. A null model leaves the proxy with no rows.
    m_sourceProxy->setSourceModel(papers.data());
    m_groupedModel->clear();
    // Queued model updates arrive before the first row is chosen; our own
    // slots may run in here as well.
    QCoreApplication::processEvents();
    // The page was deleted during the event pass. The result tells the caller to return without
    // using any member.
    if (!self)
        return false;
    qDebug().noquote() << "grouped_paper_model rows:" << m_groupedModel->rowCount();
    // A reset of the view can lower its column to fit a model with fewer columns, so the displayed
    // column is set again once the new rows are in.
    m_listYichang->setModelColumn(5);
    return true;
}

// A negative row clears the current index. The index is made in column 5 because that is the
// column the list displays, and scrolling to another column would have no effect.
void ExHandlePage::selectRow(int row, bool toTop)
{
    const QModelIndex index = row >= 0 ? m_groupedModel->index(row, 5) : QModelIndex();
    m_listYichang->setCurrentIndex(index);
    if (index.isValid())
        m_listYichang->scrollTo(index, toTop ? QAbstractItemView::PositionAtTop : QAbstractItemView::PositionAtCenter);
}

// Makes the chosen exam's child rows the entries of the subject box. Papers are loaded through
// on_cbxKemu_currentIndexChanged(), not here.
void ExHandlePage::on_cbxKaoshi_currentIndexChanged(int index)
{
    if (index < 0 || !m_examListModel)
        return;
    m_cbxKemu->setModel(m_examListModel.data());
    m_cbxKemu->setRootModelIndex(m_examListModel->index(index, 0));
    m_cbxKemu->setModelColumn(4);
}

// Loads the papers of the subject the user picked and drops any batch shown before. The key is
// read from column 2 of the row under the exam that the subject box has as its root; an empty key
// counts as no engine.
void ExHandlePage::on_cbxKemu_currentIndexChanged(int index)
{
    if (m_comboUpdating || index < 0 || !m_examListModel)
        return;
    const QModelIndex root = m_cbxKemu->rootModelIndex();
    const QString key = m_examListModel->index(index, 2, root).data().toString();
    const QSharedPointer<pm::ExamEngine> engine =
        key.isEmpty() ? QSharedPointer<pm::ExamEngine>() : pm::EnginePublic::curInstance()->examEngine(key);
    if (engine)
        pm::EnginePublic::curInstance()->setLastExamEngine(engine->scanExamId());
    // Without an engine for the subject no paper model is asked for: the list
    // empties, the editor is cleared and the empty page shows.
    const QSharedPointer<QAbstractItemModel> papers = engine ? engine->examPaperModel()
                                                             : QSharedPointer<QAbstractItemModel>();
    if (!holdPapers(engine, {}, papers))
        return;
    editor()->setImageFitPending(true);
    const QModelIndex first = m_groupedModel->rowCount() > 0 ? m_groupedModel->index(0, 5) : QModelIndex();
    m_listYichang->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
    showCurrentPaperDelay();
}

// Merges several requests into one display. nextPaper(), for instance, changes the current row,
// which calls this through currentRowChanged, and then calls it again; the second call finds the
// flag set and returns. The row is read when the timer fires, so the last selection wins.
void ExHandlePage::showCurrentPaperDelay()
{
    if (m_showPending)
        return;
    m_showPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the paper is shown, so that a change caused by showing it can schedule
        // another pass.
        m_showPending = false;
        showCurrentPaper();
    });
}

// Hands the current row to the editor, or clears the editor when there is none. In that case
// m_shownSerial keeps its old value, from which showRequestedPaper() can find the place of a paper
// that has left the list.
void ExHandlePage::showCurrentPaper()
{
    const QModelIndex current = m_listYichang->currentIndex();
    if (!current.isValid()) {
        editor()->clearPaper();
        return;
    }
    const int row = current.row();
    const int paperId = m_groupedModel->index(row, 0).data().toInt();
    const PaperGroup *group = m_groupedModel->groupAt(row);
    m_shownSerial = group ? group->serial : -1;
    const bool hasPrevious = row > 0;
    const bool hasNext = row + 1 < m_groupedModel->rowCount();
    if (!m_examEngine)
        return;
    // The paper the editor shows already (shown again after a change, or
    // after the list moved under it) keeps the surface the user is on.
    const QString scanExamId = m_examEngine->scanExamId();
    // Both ids must match before the surface is kept, so a paper with the same id in another exam
    // does not inherit it. In other cases -1 is passed.
    const int keep = paperId == editor()->paperId() && scanExamId == editor()->scanExamId()
                         ? editor()->surfaceId()
                         : -1;
    editor()->showPaper(scanExamId, m_batchEngine ? m_batchEngine->batchNo() : -1, paperId,
                           m_exceptionMode, hasPrevious, hasNext, keep);
}

// Stops at the first row, the same limit that showCurrentPaper() passes to the editor as
// hasPrevious.
void ExHandlePage::prePaper()
{
    const QModelIndex current = m_listYichang->currentIndex();
    if (!current.isValid() || current.row() < 1)
        return;
    const QModelIndex above = m_groupedModel->index(current.row() - 1, current.column());
    m_listYichang->setCurrentIndex(above);
    m_listYichang->scrollTo(above, QAbstractItemView::PositionAtTop);
    showCurrentPaperDelay();
}

// Stops at the last row: with 12 rows and row 11 current, 11 + 1 >= 12 returns. This agrees with
// hasNext in showCurrentPaper().
void ExHandlePage::nextPaper()
{
    const QModelIndex current = m_listYichang->currentIndex();
    if (!current.isValid() || current.row() + 1 >= m_groupedModel->rowCount())
        return;
    const QModelIndex below = m_groupedModel->index(current.row() + 1, current.column());
    m_listYichang->setCurrentIndex(below);
    m_listYichang->scrollTo(below, QAbstractItemView::PositionAtTop);
    showCurrentPaperDelay();
}

// Clears the editor while the engines are still held, then releases each paper model ahead of its
// engine. With m_examListModel null, both box handlers return early until fillExamCombos() sets it
// again.
void ExHandlePage::reset()
{
    editor()->clearPaper();
    m_batchPaperModel.reset();
    m_batchEngine.reset();
    m_examPaperModel.reset();
    m_examEngine.reset();
    m_examListModel.reset();
}

void ExHandlePage::on_btnFanhui_clicked()
{
    emit requestBack();
}

void ExHandlePage::UpdateStackedWidgetShow()
{
    m_stackedWidget->setCurrentIndex(m_groupedModel->rowCount() > 0 ? 0 : 1);
}

// Recounts from scratch and shows the current mode's kinds that have at least one paper. Exception
// mode reads the source rows, since a row of the grouped list may stand for several papers there;
// normal mode reads the listed rows.
void ExHandlePage::CountClassExceptionCount()
{
    int counts[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (m_exceptionMode) {
        for (int r = 0; r < m_sourceProxy->rowCount(); ++r) {
            // Column 9 holds the flags. Each row is judged by its top flag alone, so it adds to at
            // most one kind, and a value missing from the table adds to none.
            const int top = topExceptionFlag(m_sourceProxy->index(r, 9).data().toInt());
            for (int k = 0; k < 6; ++k)
                if (top == kExceptionKindBits[k])
                    ++counts[k];
        }
    } else {
        // A row with bit 0x40000 set goes to index 7; every other row goes to index 6.
        for (int r = 0; r < m_groupedModel->rowCount(); ++r)
            ++counts[(m_groupedModel->index(r, 9).data().toInt() & 0x40000) ? 7 : 6];
    }
    const int first = m_exceptionMode ? 0 : 6;
    const int last = m_exceptionMode ? 6 : 8;
    bool anyShown = false;
    for (int k = first; k < last; ++k) {
        auto *widget = findChild<QWidget *>(QString::fromLatin1(kKinds[k].widget));
        auto *line = findChild<QWidget *>(QString::fromLatin1(kKinds[k].line));
        if (counts[k] < 1) {
            widget->hide();
            line->hide();
            continue;
        }
        widget->show();
        findChild<QLabel *>(QString::fromLatin1(kKinds[k].count))->setText(QString::number(counts[k]));
        // Separators belong between shown kinds. With counts 0, 3, 0, 2, 0, 0 the second kind
        // appears without its line and the fourth with it.
        line->setVisible(anyShown);
        anyShown = true;
    }
    // The width is taken in a later pass of the event loop, when the layout has taken in the boxes
    // just shown or hidden. The pointer covers the strip being destroyed before then.
    QPointer<QWidget> strip(m_widgetKindCount);
    QTimer::singleShot(1, this, [strip] {
        if (strip)
            strip->setMinimumWidth(strip->sizeHint().width());
    });
}

// Shows a given surface of a given paper when the list still has it. Otherwise it moves on to the
// row after the paper shown last, or to the first row if there is none.
void ExHandlePage::showRequestedPaper(int paper_id, int surface_id)
{
    QPointer<ExHandlePage> self(this);
    QCoreApplication::processEvents();   // a refresh queued by the editor's own change runs here
    if (!self)
        return;
    const QModelIndex found = m_groupedModel->indexOfPaper(paper_id);
    if (found.isValid()) {
        const int row = found.row();
        const int rows = m_groupedModel->rowCount();
        const QModelIndex cell = m_groupedModel->index(row, 5);
        // A row change here also schedules showCurrentPaper(). That later pass finds the same
        // paper in the editor and passes on the editor's own surface, so the surface requested
        // below is not lost.
        m_listYichang->setCurrentIndex(cell);
        m_listYichang->scrollTo(cell, QAbstractItemView::PositionAtCenter);
        const PaperGroup *group = m_groupedModel->groupAt(row);
        m_shownSerial = group ? group->serial : -1;
        if (m_examEngine)
            editor()->showPaper(m_examEngine->scanExamId(),
                                   m_batchEngine ? m_batchEngine->batchNo() : -1, paper_id,
                                   m_exceptionMode, row > 0, row + 1 < rows, surface_id);
        return;
    }
    // Row 0, the fallback below, needs at least one row.
    if (m_groupedModel->rowCount() == 0)
        return;
    QModelIndex next;
    // The paper has left the list, so its row is unknown, but its group's serial was remembered.
    // If 7 was shown last, the search starts after 7; when nothing follows, the list starts over
    // at row 0.
    if (m_shownSerial >= 1)
        next = m_groupedModel->indexAfterKey(m_shownSerial);
    const int row = next.isValid() ? next.row() : 0;
    const QModelIndex cell = m_groupedModel->index(row, 5);
    m_listYichang->setCurrentIndex(cell);
    m_listYichang->scrollTo(cell, QAbstractItemView::PositionAtCenter);
    showCurrentPaperDelay();
}

// Clicking the row that is already current sends no row change, so the explicit request is what
// shows that paper again.
void ExHandlePage::listYichang_clicked(const QModelIndex &index)
{
    m_listYichang->setCurrentIndex(index);
    m_listYichang->scrollTo(index);
    showCurrentPaperDelay();
}

// The list displays column 5 and would not repaint for a change confined to columns from 9 on.
// Such a change is announced again for column 5 of the same rows: row 3, column 9 becomes row 3,
// column 5. A range that starts before column 9 is not passed on.
void ExHandlePage::relayStatusChange(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &)
{
    if (m_relaying || topLeft.column() < 9 || bottomRight.column() < 9)
        return;
    // The signal below comes straight back to this slot, and the flag makes that nested call
    // return.
    m_relaying = true;
    emit m_groupedModel->dataChanged(m_groupedModel->index(topLeft.row(), 5), m_groupedModel->index(bottomRight.row(), 5),
                                     {Qt::DisplayRole, Qt::EditRole, Qt::DecorationRole});
    m_relaying = false;
}
