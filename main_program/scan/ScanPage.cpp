/*
 * Runs the scan section as a stack of five pages under a row of header buttons. Navigation calls,
 * button slots and signals from the pages all end in the same two steps, raising a page and
 * checking the button that stands for it. Exams and batches travel between pages as shared engine
 * pointers, and the exam of the page in front decides what a header button opens. The way back
 * from the exception page depends on m_returnPage, so code that opens that page has to keep it
 * right. The facade pm::EnginePublic supplies the scanning batch, the fallback exams, the
 * exception count and the upload notices.
 */
#include "ScanPage.h"

#include "ExHandlePage.h"
#include "ExamScanStatus.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "ScanImportPage.h"
#include "ScanResultPage.h"
#include "ToastTip.h"
#include "UploadProgressDlg.h"
#include "WaitingMaskWidget.h"

#include "batch/BatchRun.h"
#include "engine/ExamEngine.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

UploadPageNaviator::UploadPageNaviator(const QString &path, QObject *parent) : QObject(parent), m_path(path) {}

ScanPage::ScanPage(QWidget *parent) : QWidget(parent), ParentNavigatableBase(QStringLiteral("/korvane/scanpage"))
{
    // The queued connection to showUploadProgress carries a shared engine pointer, which Qt has to
    // know as a meta type to store it in an event.
    registerScanMetaTypes();
    // Creates the pages and buttons that the rest of the constructor dereferences, so it has to
    // come before them.
    buildForm();
    m_stack->setProperty("contain_caption", false);
    m_uploadNode = new UploadPageNaviator(QStringLiteral("/korvane/scanpage/upload"), this);
    // m_exHandle and m_normalView are two objects of the same class; the mode flag and the route
    // are what sets them apart here.
    m_exHandle->setExceptionMode(true);
    m_exHandle->route = QStringLiteral("/korvane/scanpage/exhandlepage");
    m_normalView->setExceptionMode(false);
    m_normalView->route = QStringLiteral("/korvane/scanpage/normalvievpage");
    // showChild tells these six children apart by pointer. A child added here without a branch
    // there would raise the activation count and leave the page in front unchanged.
    addChild(m_exHandle);
    addChild(m_normalView);
    addChild(m_import);
    addChild(m_result);
    addChild(m_status);
    addChild(m_uploadNode);
    m_btnYichangchuli->setTipParent(m_header);
    m_btnYichangchuli->setTipPosition(1, 0, Qt::AlignRight | Qt::AlignTop);
    m_btnYichangchuli->setTipCount(0);
    // The exception count is polled every 1.5 seconds; showEvent refreshes it in between, when the
    // section comes into view.
    m_badgeTimer.setInterval(1500);
    connect(&m_badgeTimer, &QTimer::timeout, this, &ScanPage::refreshExceptionBadge);
    m_badgeTimer.start();

    connect(m_import, &ScanImportPage::startAndShowScanResult, this, &ScanPage::startAndShowBatch);
    connect(m_exHandle, &ExHandlePage::requestBack, this, &ScanPage::onExHandleBack);
    connect(m_result, &ScanResultPage::showExHandle, this, &ScanPage::onShowExHandle);
    connect(m_result, &ScanResultPage::showReadyPage, this, &ScanPage::showReady);
    // The status page has no header button of its own, so the scan result button stands for it, as
    // it does for the normal-paper page below.
    connect(m_result, &ScanResultPage::showUploadStatus, this, [this](QSharedPointer<pm::ExamEngine> exam) {
        m_status->showExam(exam);
        m_stack->setCurrentWidget(m_status);
        m_btnSaomiaojieguo->setChecked(true);
    });
    connect(m_result, &ScanResultPage::showNormalView, this, [this](QSharedPointer<pm::BatchEngine> batch, int paperId) {
        m_normalView->showBatch(batch, paperId);
        m_stack->setCurrentWidget(m_normalView);
        m_btnSaomiaojieguo->setChecked(true);
    });
    // The exam is read when the signal arrives, so the result page follows what the status page
    // holds at that moment, not what it was opened with.
    connect(m_status, &ExamScanStatus::requestBack, this, [this] { backToResult(m_status->currentExam()); });
    connect(m_normalView, &ExHandlePage::requestBack, this, [this] { backToResult(m_normalView->currentExamEngine()); });
    // Queued, so that the modal dialog opens from the event loop after the emitting code has
    // returned, instead of running exec inside the signal.
    connect(
        m_result, &ScanResultPage::showUploadProgress, this,
        [this](QSharedPointer<pm::ExamEngine> exam) {
            // Requests delivered while the dialog runs its own event loop are dropped, which keeps
            // a second dialog from being stacked on the first.
            if (!m_uploadDialogOpen)
                showExamUploadProgress(exam);
        },
        Qt::QueuedConnection);
    connect(pm::EnginePublic::curInstance().data(), &pm::EnginePublic::reset, this, &ScanPage::reset);
    // A cancelled or removed upload task takes back the papers whose result
    // did not reach the platform: the user is told which, over the upload
    // dialog when it is open.
    connect(pm::EnginePublic::curInstance().data(), &pm::EnginePublic::uploadSubmissionsTakenBack, this,
            [this](const QString &, const QVector<pm::WithdrawnPaper> &papers) {
                // A modal dialog blocks input to windows that are not its children, so the notice
                // takes the active one as its parent. With no modal widget open the pointer is
                // null and the top-level window is used.
                QWidget *over = QApplication::activeModalWidget();
                MyMessageBox *box = MyMessageBox::showNotice(over ? over : window(), uploadTakenBackText(papers));
                box->setObjectName(QStringLiteral("uploadTakenBackBox"));
            });
    // One whose take-back could not be stored: its papers are still
    // submitted, and the take-back is done once the database takes writes.
    connect(pm::EnginePublic::curInstance().data(), &pm::EnginePublic::uploadSubmissionsNotTakenBack, this,
            [this](const QString &, const QString &database, const QString &error) {
                QWidget *over = QApplication::activeModalWidget();
                MyMessageBox *box =
                    MyMessageBox::showNotice(over ? over : window(), uploadNotTakenBackText(database, error));
                box->setObjectName(QStringLiteral("uploadNotTakenBackBox"));
            });
}

// An empty error selects the text that gives only the path; otherwise the text speaks of a full
// disk, adds the error in brackets and asks for space to be freed.
QString ScanPage::uploadNotTakenBackText(const QString &database, const QString &error)
{
    const QString path = QDir::toNativeSeparators(database);
    // Not a full disk: nothing to clean, the take-back waits for the
    // database all the same.
    if (error.isEmpty())
        return QStringLiteral("上传任务已停止，但未上传试卷的提交没有撤回：扫描数据无法保存到%1。"
                              "这些试卷仍为已提交；可以保存之后会自动撤回，撤回后会再提示哪些试卷需重新提交。")
            .arg(path);
    // The two-argument form of arg fills both markers in one pass, so a percent sign followed by a
    // digit inside the path is not taken for a marker.
    return QStringLiteral("上传任务已停止，但未上传试卷的提交没有撤回：磁盘空间已满，扫描数据无法保存到%1（%2）。"
                          "这些试卷仍为已提交；请清理该磁盘的空间，清理之后会自动撤回，撤回后会再提示哪些试卷需重新提交。")
        .arg(path, error);
}

// Makes one entry for each paper and joins them with the Chinese enumeration comma. Paper 12 with
// an empty student becomes 试卷编号12; with a student, that text comes first and the number follows in
// brackets.
QString ScanPage::uploadTakenBackText(const QVector<pm::WithdrawnPaper> &papers)
{
    QStringList names;
    for (const pm::WithdrawnPaper &p : papers)
        names << (p.student.isEmpty() ? QStringLiteral("试卷编号%1").arg(p.paperId)
                                      : QStringLiteral("%1（试卷编号%2）").arg(p.student).arg(p.paperId));
    return QStringLiteral("上传任务已停止，以下试卷的成绩没有上传到平台，其提交已撤回，需重新提交：") +
           names.join(QStringLiteral("、"));
}

ScanPage::~ScanPage() = default;

// The object names given here are used twice: by the selectors of the style sheet and by
// connectSlotsByName. Renaming an object without its selector or slot loses the look or the click,
// and the compiler does not notice.
void ScanPage::buildForm()
{
    setObjectName(QStringLiteral("ScanPage"));
    setMinimumSize(1024, 700);
    resize(1073, 768);
    // The look is set before the children are built, so that they take it
    // as they are made instead of being styled over again afterwards.
    setStyleSheet(QStringLiteral(
        "#widgetTopHeader{background:#2BD48D;}"
        "#stackedContentsWidget{background:white;}"
        "#widgetTopHeader QToolButton{background:transparent;border:none;border-bottom:2px solid transparent;"
        "color:white;font:14px \"微软雅黑\";}"
        "#widgetTopHeader QToolButton:checked{border-bottom:2px solid white;}"
        "#widgetTopHeader QToolButton:hover{color:rgba(255,255,255,178);}"
        "#widgetTopHeader QToolButton:checked:hover{border-bottom:2px solid rgba(255,255,255,178);}"
        "#btnShangchuanjindu{border:none;border-radius:4px;background:#27C281;color:white;font:12px \"微软雅黑\";}"
        "#btnShangchuanjindu:hover{background:#1BB876;}"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("widgetTopHeader"));
    m_header->setAttribute(Qt::WA_StyledBackground);
    m_header->setFixedHeight(60);
    auto *row = new QHBoxLayout(m_header);
    // The main window's account button and caption buttons float over the
    // right end of the header.
    row->setContentsMargins(20, 0, 270, 0);
    row->setSpacing(0);
    auto *logo = new QLabel(m_header);
    logo->setObjectName(QStringLiteral("label"));
    logo->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/logo.png")));
    row->addWidget(logo);
    // Auto-exclusive buttons act as a group when they share a parent, here the header, so checking
    // one of the three section buttons unchecks the other two. The home button gets false for both
    // settings and stays outside the group, since it leads out of the section.
    auto makeButton = [this](QToolButton *b, const char *name, const QString &text, bool checkable) {
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setCheckable(checkable);
        b->setAutoExclusive(checkable);
        b->setCursor(Qt::PointingHandCursor);
        b->setFixedHeight(60);
        return b;
    };
    m_btnHome = makeButton(new QToolButton(m_header), "btnHome", QStringLiteral("首页"), false);
    m_btnSaomiao = makeButton(new QToolButton(m_header), "btnSaomiao", QStringLiteral("扫描"), true);
    m_btnSaomiaojieguo = makeButton(new QToolButton(m_header), "btnSaomiaojieguo", QStringLiteral("扫描结果"), true);
    m_btnYichangchuli = new QTipToolButton(m_header);
    // The object is created before the call because makeButton returns a QToolButton pointer,
    // while this member needs the derived type for its badge.
    makeButton(m_btnYichangchuli, "btnYichangchuli", QStringLiteral("异常处理"), true);
    for (QToolButton *b : {m_btnHome, m_btnSaomiao, m_btnSaomiaojieguo, static_cast<QToolButton *>(m_btnYichangchuli)}) {
        row->addSpacing(63);
        row->addWidget(b);
    }
    row->addStretch();
    m_btnShangchuanjindu = new QPushButton(QStringLiteral("上传进度"), m_header);
    m_btnShangchuanjindu->setObjectName(QStringLiteral("btnShangchuanjindu"));
    m_btnShangchuanjindu->setFixedSize(72, 27);
    m_btnShangchuanjindu->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_btnShangchuanjindu);
    m_btnSaomiao->setChecked(true);
    layout->addWidget(m_header);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedContentsWidget"));
    m_import = new ScanImportPage(m_stack);
    m_import->setObjectName(QStringLiteral("scanImportPage"));
    m_result = new ScanResultPage(m_stack);
    m_result->setObjectName(QStringLiteral("scanResultPage"));
    m_exHandle = new ExHandlePage(m_stack);
    m_exHandle->setObjectName(QStringLiteral("exHandlePage"));
    m_status = new ExamScanStatus(m_stack);
    m_status->setObjectName(QStringLiteral("uploadStatusPage"));
    m_normalView = new ExHandlePage(m_stack);
    m_normalView->setObjectName(QStringLiteral("normalVievPage"));
    for (QWidget *page : {static_cast<QWidget *>(m_import), static_cast<QWidget *>(m_result),
                          static_cast<QWidget *>(m_exHandle), static_cast<QWidget *>(m_status),
                          static_cast<QWidget *>(m_normalView)})
        m_stack->addWidget(page);
    m_stack->setCurrentWidget(m_import);
    layout->addWidget(m_stack, 1);
    // Connects on_btnHome_clicked and the other slots of that pattern, so it has to run after the
    // buttons exist and carry their names. Connecting the same clicks by hand as well would run
    // each slot twice.
    QMetaObject::connectSlotsByName(this);
}

// Entry to the section itself rather than to one of its children. The parameters are kept for
// lastParams and have no influence on the page, which is the import page in every case.
void ScanPage::activate(const QVariantList &params)
{
    ++m_activations;
    m_lastParams = params;
    m_btnSaomiao->setChecked(true);
    m_stack->setCurrentWidget(m_import);
    m_import->refreshWorkPath();
}

// Finds the page and button of a navigation child by comparing Navigatable pointers. The
// parameters are ignored, and an unknown child changes nothing but the count.
void ScanPage::showChild(Navigatable *child, const QVariantList &)
{
    ++m_activations;
    if (child == static_cast<Navigatable *>(m_import)) {
        m_btnSaomiao->setChecked(true);
        m_stack->setCurrentWidget(m_import);
    } else if (child == static_cast<Navigatable *>(m_result) || child == static_cast<Navigatable *>(m_status)
               || child == static_cast<Navigatable *>(m_normalView)) {
        m_btnSaomiaojieguo->setChecked(true);
        // Navigatable is not a widget type, so the page is reached by a cross-cast through the
        // object's run-time type.
        m_stack->setCurrentWidget(dynamic_cast<QWidget *>(child));
    } else if (child == static_cast<Navigatable *>(m_exHandle)) {
        m_btnYichangchuli->setChecked(true);
        m_stack->setCurrentWidget(m_exHandle);
    } else if (child == static_cast<Navigatable *>(m_uploadNode)) {
        // The click runs the button's own slot, so navigation and the mouse open the dialog the
        // same way; the page in front stays where it is.
        m_btnShangchuanjindu->click();
    }
}

// Returns true at once when no batch is running. Otherwise only answer 1, the stop button, goes
// on; every other answer keeps the window open. After that the result is true even if the batch
// has not ended within the waiting time.
bool ScanPage::canLeave()
{
    // This local shared pointer keeps the engine alive through the question and the nested event
    // loop, whatever the facade does with its own pointer meanwhile.
    const QSharedPointer<pm::BatchEngine> batch = pm::EnginePublic::curInstance()->scanningBatchEngine();
    if (!batch || !batch->isRunning())
        return true;
    const int answer = MyMessageBox::question(
        window(), QStringLiteral("正在扫描，关闭程序将停止本批次，尚未读取的图像不会被识别。确定要关闭吗？"), QString(),
        {MyMessageBox::primaryButton(QStringLiteral("停止扫描并关闭"), 1),
         MyMessageBox::secondaryButton(QStringLiteral("取消"), 0)});
    if (answer != 1)
        return false;
    if (!batch->isRunning())
        return true; // it ended while the question was open
    // The run is marked as cut short, then stopped; the window goes once it
    // has ended (or after a bounded wait), so nothing it read is lost.
    pm::markBatchRunQuit(*batch);
    WaitingMaskWidget mask(window());
    mask.startWait(QStringLiteral("正在停止扫描..."));
    QEventLoop loop;
    connect(batch.data(), &pm::Service::stoped, &loop, &QEventLoop::quit);
    // Bounds the wait: after 60000 ms, one minute, the loop ends even if the batch still runs. The
    // loop is also the receiver, so a timer that outlasts this method has no effect.
    QTimer::singleShot(kStopWaitMs, &loop, &QEventLoop::quit);
    batch->stop();
    // If the batch ended inside stop, its signal came before exec, where quit has no lasting
    // effect. Entering the loop then would wait out the full minute for nothing.
    if (batch->isRunning())
        loop.exec();
    mask.endWait();
    return true;
}

void ScanPage::showBatch(QSharedPointer<pm::BatchEngine> batchEngine)
{
    m_btnSaomiaojieguo->setChecked(true);
    m_stack->setCurrentWidget(m_result);
    m_result->showBatch(batchEngine);
}

void ScanPage::showExam(QSharedPointer<pm::ExamEngine> examEngine)
{
    m_btnSaomiaojieguo->setChecked(true);
    m_stack->setCurrentWidget(m_result);
    m_result->showExam(examEngine);
}

// Same shape as showBatch, but the result page is asked to start the batch as well. The import
// page's startAndShowScanResult signal arrives here.
void ScanPage::startAndShowBatch(QSharedPointer<pm::BatchEngine> batchEngine)
{
    m_btnSaomiaojieguo->setChecked(true);
    m_stack->setCurrentWidget(m_result);
    m_result->startAndShowBatch(batchEngine);
}

void ScanPage::handleExam(QSharedPointer<pm::ExamEngine> examEngine)
{
    // Forgets the result page as the place to return to: onExHandleBack will then clear the pages
    // and go to the import page.
    m_returnPage = nullptr;
    m_btnYichangchuli->setChecked(true);
    m_stack->setCurrentWidget(m_exHandle);
    m_exHandle->showExam(examEngine);
}

void ScanPage::handleBatch(QSharedPointer<pm::BatchEngine> batchEngine)
{
    m_returnPage = nullptr;
    m_btnYichangchuli->setChecked(true);
    m_stack->setCurrentWidget(m_exHandle);
    m_exHandle->showBatch(batchEngine, -1);
}

// Blocks until the user closes the dialog. An empty pointer is valid and opens it without
// selecting an exam, which is what the header button does.
void ScanPage::showExamUploadProgress(QSharedPointer<pm::ExamEngine> examEngine)
{
    // Without a workspace there is no upload to show.
    if (!pm::EnginePublic::curInstance()->isEnabled()) {
        showToast(window(), QStringLiteral("暂无扫描结果"), 3000);
        return;
    }
    // Set around exec, whose event loop still delivers queued showUploadProgress requests; the
    // lambda in the constructor reads the flag to drop them.
    m_uploadDialogOpen = true;
    auto *dialog = new UploadProgressDlg(window());
    if (examEngine)
        dialog->selectExam(examEngine->scanExamId());
    dialog->exec();
    m_uploadDialogOpen = false;
    // Deleted by hand because the parent window would otherwise keep every closed dialog until it
    // is destroyed itself.
    delete dialog;
}

void ScanPage::on_btnHome_clicked()
{
    resetPages();
    if (Korvane *main = Korvane::instance())
        main->navigate(QStringLiteral("/korvane/homepage"));
}

// The click has already checked the button, so only the page has to follow. Unlike showReady, this
// leaves the work path as it is.
void ScanPage::on_btnSaomiao_clicked()
{
    m_stack->setCurrentWidget(m_import);
}

// Gives a null pointer when the import page is in front, because it has no branch here. An exam
// with an empty scanExamId counts as none too, since the callers compare exams by that id.
QSharedPointer<pm::ExamEngine> ScanPage::examOfFront() const
{
    QWidget *front = m_stack->currentWidget();
    QSharedPointer<pm::ExamEngine> exam;
    if (front == m_exHandle)
        exam = m_exHandle->currentExamEngine();
    else if (front == m_result)
        exam = m_result->examEngine;
    else if (front == m_normalView)
        exam = m_normalView->currentExamEngine();
    else if (front == m_status)
        exam = m_status->currentExam();
    return exam && !exam->scanExamId().isEmpty() ? exam : QSharedPointer<pm::ExamEngine>();
}

// A click checks a header button before its slot runs. When the slot finds nothing to show, the
// check has to go back to the button of the page still in front.
void ScanPage::restoreHeader()
{
    QWidget *front = m_stack->currentWidget();
    if (front == m_result)
        m_btnSaomiaojieguo->setChecked(true);
    else if (front == m_exHandle)
        m_btnYichangchuli->setChecked(true);
    else if (front == m_import)
        m_btnSaomiao->setChecked(true);
}

// The fallback is a pointer to a member function of the facade, which lets the result and
// exception buttons share this lookup while each asks for a different exam.
bool ScanPage::findTarget(QSharedPointer<pm::ExamEngine> &target, const QSharedPointer<pm::ExamEngine> &shown,
                          QSharedPointer<pm::ExamEngine> (pm::EnginePublic::*fallback)())
{
    target = examOfFront();
    // True does not promise a target. With the import page in front and an exam already shown,
    // target stays null, and the caller raises its page with the exam it has.
    if (target || shown)
        return true;
    if (m_stack->currentWidget() == m_import) {
        target = (pm::EnginePublic::curInstance().data()->*fallback)();
        if (!target)
            showToast(window(), QStringLiteral("暂无扫描结果"), 3000);
    }
    // The toast belongs to the import page; with another page in front and no exam at hand, the
    // click ends here without a message.
    if (!target)
        restoreHeader();
    return !target.isNull();
}

void ScanPage::on_btnSaomiaojieguo_clicked()
{
    QSharedPointer<pm::ExamEngine> target;
    const QSharedPointer<pm::ExamEngine> shown = m_result->examEngine;
    if (!findTarget(target, shown, &pm::EnginePublic::lastHaveUncommitDataExamEngine))
        return;
    m_btnSaomiaojieguo->setChecked(true);
    // Loads only when the exam changes, so returning to the same one keeps the page as the user
    // left it. With exam A on the exception page and B here, A is loaded; with A on both, the page
    // is just raised.
    if (target && !target->scanExamId().isEmpty()
        && (!shown || shown->scanExamId() != target->scanExamId()))
        m_result->showExam(target);
    m_stack->setCurrentWidget(m_result);
}

void ScanPage::on_btnYichangchuli_clicked()
{
    QSharedPointer<pm::ExamEngine> target;
    const QSharedPointer<pm::ExamEngine> handled = m_exHandle->currentExamEngine();
    if (!findTarget(target, handled, &pm::EnginePublic::lastExceptionExamEngine))
        return;
    m_btnYichangchuli->setChecked(true);
    if (target && !target->scanExamId().isEmpty()) {
        // The same exam needs no reload unless the page is currently on a single batch; showExam
        // then takes it from that batch to the whole exam.
        if (handled && handled->scanExamId() == target->scanExamId()) {
            if (m_exHandle->currentBatchEngine())
                m_exHandle->showExam(target);
        } else {
            m_exHandle->showExam(target);
        }
    }
    m_stack->setCurrentWidget(m_exHandle);
}

void ScanPage::on_btnShangchuanjindu_clicked()
{
    showExamUploadProgress({});
}

// Clears the four pages that examOfFront reads from, not the import page. Neither the page in
// front nor the header is touched, which is why onExHandleBack calls showReady afterwards.
void ScanPage::resetPages()
{
    m_exHandle->reset();
    m_result->reset();
    m_status->reset();
    m_normalView->reset();
}

// Despite its name this is the same as reset: it clears all four pages, not just the one in front.
void ScanPage::resetCurrent()
{
    resetPages();
}

void ScanPage::reset()
{
    resetPages();
}

void ScanPage::onExHandleBack()
{
    // m_returnPage is the result page after onShowExHandle and stays so until handleExam or
    // handleBatch clears it. In the other case there is no page to go back to, so the section
    // starts over.
    if (m_returnPage != m_result) {
        resetPages();
        emit showReadyPage();
        // Nothing else listens: the section itself goes back to the start.
        showReady();
        return;
    }
    backToResult(m_exHandle->currentExamEngine());
}

// Brings up the import page as activate does, but without counting an activation or replacing the
// stored parameters.
void ScanPage::showReady()
{
    m_btnSaomiao->setChecked(true);
    m_stack->setCurrentWidget(m_import);
    m_import->refreshWorkPath();
}

void ScanPage::onShowExHandle(QSharedPointer<pm::BatchEngine> batchEngine, int paper_id)
{
    m_exHandle->showBatch(batchEngine, paper_id);
    // Lets the back request return to the result page, with the exam and its data still loaded.
    m_returnPage = m_result;
    m_stack->setCurrentWidget(m_exHandle);
    m_btnYichangchuli->setChecked(true);
    emit showThisPage();
}

// The page being left may have moved on to another exam; the result page then loads that one. A
// null exam, one without an id, or a result page that has no exam yet skips the load, and the page
// is only raised.
void ScanPage::backToResult(QSharedPointer<pm::ExamEngine> leavingExam)
{
    const QSharedPointer<pm::ExamEngine> shown = m_result->examEngine;
    if (leavingExam && shown && !leavingExam->scanExamId().isEmpty()
        && leavingExam->scanExamId() != shown->scanExamId())
        m_result->showExam(leavingExam);
    m_stack->setCurrentWidget(m_result);
    m_btnSaomiaojieguo->setChecked(true);
}

void ScanPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Showing the header shows the badge again: put it right at once.
    refreshExceptionBadge();
}

void ScanPage::refreshExceptionBadge()
{
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    // While the facade is not enabled the count is not asked for, and the badge is set to 0.
    m_btnYichangchuli->setTipCount(engines->isEnabled() ? engines->getExceptionCount() : 0);
}
