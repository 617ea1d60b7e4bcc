/*
 * Shows the upload tasks in a table, with two combo boxes as filter and a widget of action buttons
 * in the rows. Choosing an exam refills the subject box, and the subject choice sets the filter of
 * UploadModel, whose signals create or update the row widgets. A row button runs its manager call
 * on a pool thread, and the result returns to the GUI thread to release the buttons. Row widgets
 * are looked up again by task id, since rows can move or disappear meanwhile.
 */
#include "UploadProgressDlg.h"

#include "ScanViewHelpers.h"
#include "engine/EnginePublic.h"
#include "SmallWidgets.h"
#include "UploadModel.h"
#include "UploadProgressOperator.h"

#include "upload/UploadManager.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>
#include <QThreadPool>
#include <QVBoxLayout>

namespace {

// Must agree with TaskColumn in UploadModel.cpp. These are model columns and stay valid although
// the header shows them in another order.
enum { DlgColNumber = 0, DlgColState = 9, DlgColUploaded = 10, DlgColOperate = 12 };

const char kProgressStyle[] =
    "#labelTitle{font-size:14px;font-family:\"微软雅黑\";color:#4A4A4A;}"
    "QComboBox{border:none;background:transparent;font-size:22px;font-family:\"微软雅黑\";color:#2B3440;"
    "min-height:30px;max-height:30px;padding-right:23px;}"
    "QComboBox::drop-down{border:none;subcontrol-origin:padding;subcontrol-position:center right;right:9px;}"
    "QComboBox::down-arrow{image:url(:/Korvane/Resources/imgs/caidanbiaoshi.png);}"
    "QTableView{font-size:12px;font-family:\"微软雅黑\";color:#2B3440;background:#FFFFFF;"
    "alternate-background-color:#F6F9FC;border:none;outline:none;}"
    "QHeaderView::section{font-size:12px;font-family:\"微软雅黑\";color:#8091A3;height:40px;"
    "background:#F6F9FC;border:none;}"
    "#UploadProgressOperator QPushButton{font-size:12px;font-family:\"微软雅黑\";border:none;background:transparent;"
    "color:#2BCF7A;}"
    "#UploadProgressOperator QPushButton:disabled{color:#BDC5CD;}";

} // namespace

UploadProgressDlg::UploadProgressDlg(QWidget *parent) : MaskDialog(parent)
{
    setObjectName(QStringLiteral("UploadProgressDlg"));
    buildForm();
    // Finds the combo boxes by object name, so buildForm() has to run first. The onUploadModel_
    // slots do not fit its naming pattern and are connected by hand below.
    QMetaObject::connectSlotsByName(this);

    m_uploadModel = new UploadModel(this);
    m_exExamModel = new ExExamModel(this);
    connect(m_uploadModel, &QAbstractItemModel::dataChanged, this, &UploadProgressDlg::refreshDependentColumns);
    m_table->setModel(m_uploadModel);
    m_table->sortByColumn(8, Qt::DescendingOrder);
    m_table->setItemDelegateForColumn(6, new PiciItemDelegate(m_table));
    m_table->setItemDelegateForColumn(DlgColState, new UploadStatusItemDelegate(m_table));

    QHeaderView *header = m_table->horizontalHeader();
    for (int c : {1, 2, 4, 8})
        m_table->setColumnHidden(c, true);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    const QPair<int, int> widths[] = {{0, 50}, {5, 65}, {6, 65}, {7, 65}, {9, 65}, {10, 65}, {11, 65}, {12, 130}};
    for (const auto &w : widths)
        header->resizeSection(w.first, w.second);
    header->setStretchLastSection(true);
    // Left to right: number, exam, subject, batch, uploaded, remaining, progress, state, buttons.
    const int order[] = {0, 3, 5, 6, 10, 11, 7, 9, 12};
    // Each move shifts other sections, so a column's current place is looked up anew every time.
    // Column 3 goes from place 3 to 1, then column 5, still at place 5, goes to 2; the hidden
    // columns end up last.
    for (int place = 0; place < int(std::size(order)); ++place)
        header->moveSection(header->visualIndex(order[place]), place);

    // Connected after setModel(), so the table handles each signal first. On a reset it discards
    // its row widgets; in the reverse order it would discard the ones just created. loadModels()
    // comes last because attaching the source raises a reset.
    connect(m_uploadModel, &QAbstractItemModel::modelReset, this, &UploadProgressDlg::onUploadModel_modelReset);
    connect(m_uploadModel, &QAbstractItemModel::rowsInserted, this, &UploadProgressDlg::onUploadModel_rowsInserted);
    connect(m_uploadModel, &QAbstractItemModel::dataChanged, this, &UploadProgressDlg::onUploadModel_dataChanged);
    loadModels();
}

UploadProgressDlg::~UploadProgressDlg()
{
    // The view's row widgets and delegates go before the proxies they read.
    m_table->setModel(nullptr);
}

void UploadProgressDlg::buildForm()
{
    QWidget *content = contentWidget();
    content->setFixedSize(800, 640);
    content->setStyleSheet(QString::fromUtf8(kProgressStyle));
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(20, 14, 0, 0);
    auto *title = new QLabel(QStringLiteral("查看上传进度"), content);
    title->setObjectName(QStringLiteral("labelTitle"));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    layout->addLayout(titleRow);

    auto *block = new QVBoxLayout;
    block->setSpacing(24);
    block->setContentsMargins(40, 19, 40, 0);
    auto *boxes = new QHBoxLayout;
    boxes->setSpacing(28);
    boxes->addStretch(1);
    m_cbxKaoshi = new MyComboBoxShadowView(content);
    m_cbxKaoshi->setObjectName(QStringLiteral("cbxKaoshi"));
    m_cbxKemu = new MyComboBoxShadowView(content);
    m_cbxKemu->setObjectName(QStringLiteral("cbxKemu"));
    for (QComboBox *box : {static_cast<QComboBox *>(m_cbxKaoshi), static_cast<QComboBox *>(m_cbxKemu)}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        boxes->addWidget(box);
    }
    boxes->addStretch(1);
    block->addLayout(boxes);

    m_table = new QTableView(content);
    m_table->setObjectName(QStringLiteral("tableUploadTask"));
    setupReadOnlyTable(m_table);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    block->addWidget(m_table, 1);
    layout->addLayout(block, 1);
}

// Setting the model makes a filled exam box select its first row, which runs the combo slots at
// once, so both proxies must exist by then.
void UploadProgressDlg::loadModels()
{
    m_examSource = pm::EnginePublic::curInstance()->examModel();
    m_exExamModel->setSourceModel(m_examSource.data());
    m_cbxKaoshi->setModel(m_exExamModel);
    m_cbxKaoshi->setModelColumn(1);
    fitComboToContents(m_cbxKaoshi);
    m_manager = pm::EnginePublic::curInstance()->uploadManager();
    if (m_manager)
        m_taskSource = m_manager->uploadTaskModel();
    m_uploadModel->setSourceModel(m_taskSource.data());
}

// Looks for the exam by id prefix, then for its subject by the full scan exam id, starting at row
// 1 to skip the placeholders. For "12_5" it stops at exam "12" and selects the subject whose
// column 2 holds "12_5". With no match the boxes stay as they are.
void UploadProgressDlg::selectExam(const QString &scanExamId)
{
    const int exams = m_exExamModel->rowCount();
    for (int r = 1; r < exams; ++r) {
        const QModelIndex exam = m_exExamModel->index(r, 0);
        // The exam id with its separator, so that exam "12" does not claim "123_5".
        if (!scanExamId.startsWith(exam.data().toString() + QLatin1Char('_')))
            continue;
        const int subjects = m_exExamModel->rowCount(exam);
        for (int s = 1; s < subjects; ++s) {
            if (m_exExamModel->index(s, 2, exam).data().toString() == scanExamId) {
                // The exam box goes first: its slot refills the subject box and sets it back to
                // row 0, which would undo an earlier subject choice.
                m_cbxKaoshi->setCurrentIndex(r);
                m_cbxKemu->setCurrentIndex(s);
                break;
            }
        }
        break;
    }
}

UploadProgressOperator *UploadProgressDlg::operatorOf(const QString &upload_task_id) const
{
    for (int r = 0; r < m_uploadModel->rowCount(); ++r) {
        if (m_uploadModel->index(r, DlgColNumber).data(Qt::EditRole).toString() == upload_task_id)
            return qobject_cast<UploadProgressOperator *>(m_table->indexWidget(m_uploadModel->index(r, DlgColOperate)));
    }
    return nullptr;
}

void UploadProgressDlg::on_cbxKaoshi_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    {
        // Changing model, root and row could fire the subject slot on a half-prepared box. It is
        // called once below instead, which also covers an exam change that leaves the subject row
        // at 0.
        const QSignalBlocker block(m_cbxKemu);
        m_cbxKemu->setModel(m_exExamModel);
        m_cbxKemu->setRootModelIndex(m_exExamModel->index(index, 0));
        m_cbxKemu->setModelColumn(4);
        m_cbxKemu->setCurrentIndex(0);
    }
    fitComboToContents(m_cbxKemu);
    on_cbxKemu_currentIndexChanged(m_cbxKemu->currentIndex());
}

// Placeholder rows give empty ids, and UploadModel skips a condition that is empty. With exam "12"
// and no subject chosen, only the exam id is set, so tasks of all its subjects are listed.
void UploadProgressDlg::on_cbxKemu_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    const QModelIndex root = m_cbxKemu->rootModelIndex();
    const QString scanExamId = m_exExamModel->index(index, 2, root).data().toString();
    const QString subjectId = m_exExamModel->index(index, 3, root).data().toString();
    const QString examId = m_exExamModel->index(m_cbxKaoshi->currentIndex(), 0).data().toString();
    m_uploadModel->setFilter(scanExamId, examId, subjectId);
}

void UploadProgressDlg::runTaskAction(const QString &upload_task_id, void (pm::UploadManager::*action)(QString))
{
    // The lambda's copy of this pointer keeps the manager alive until the call has returned, even
    // if the dialog closes meanwhile.
    const QSharedPointer<pm::UploadManager> manager = m_manager;
    if (!manager)
        return;
    if (UploadProgressOperator *op = operatorOf(upload_task_id))
        op->setBusy(true);
    ++m_pendingActions;
    // The manager returns only after its worker has run the request; that
    // wait happens on a pool thread, never on the GUI thread. The worker
    // refreshes the task's row before it returns, so the row shows the new
    // state by the time the buttons come back.
    QPointer<UploadProgressDlg> self(this);
    QThreadPool::globalInstance()->start([manager, action, upload_task_id, self] {
        ((*manager).*action)(upload_task_id);
        // Posted to qApp, which outlives the dialog; self is checked only inside, on the GUI
        // thread where the dialog is deleted. That also keeps m_pendingActions on one thread, so
        // it needs no lock.
        QMetaObject::invokeMethod(
            qApp,
            [self, upload_task_id] {
                if (!self)
                    return;
                --self->m_pendingActions;
                if (UploadProgressOperator *op = self->operatorOf(upload_task_id))
                    op->setBusy(false);
                emit self->taskActionDone(upload_task_id);
            },
            Qt::QueuedConnection);
    });
}

void UploadProgressDlg::onRequestPause(QString upload_task_id) { runTaskAction(upload_task_id, &pm::UploadManager::pause); }
void UploadProgressDlg::onRequestResume(QString upload_task_id) { runTaskAction(upload_task_id, &pm::UploadManager::resume); }
void UploadProgressDlg::onRequestCancel(QString upload_task_id) { runTaskAction(upload_task_id, &pm::UploadManager::cancel); }
void UploadProgressDlg::onRequestDelete(QString upload_task_id) { runTaskAction(upload_task_id, &pm::UploadManager::remove); }

// Column 0 gives the task id under Qt::EditRole but the row number under Qt::DisplayRole. The
// state is the displayed one, so a running task with nothing uploaded is set up with state 0. The
// table takes ownership of the widget.
void UploadProgressDlg::setIndexWidgetForRow(int i)
{
    const int state = m_uploadModel->index(i, DlgColState).data(Qt::DisplayRole).toInt();
    const QString id = m_uploadModel->index(i, DlgColNumber).data(Qt::EditRole).toString();
    auto *op = new UploadProgressOperator;
    op->setTask(id, state);
    connect(op, &UploadProgressOperator::reqPause, this, &UploadProgressDlg::onRequestPause);
    connect(op, &UploadProgressOperator::reqResume, this, &UploadProgressDlg::onRequestResume);
    connect(op, &UploadProgressOperator::reqCancel, this, &UploadProgressDlg::onRequestCancel);
    connect(op, &UploadProgressOperator::reqDelete, this, &UploadProgressDlg::onRequestDelete);
    m_table->setIndexWidget(m_uploadModel->index(i, DlgColOperate), op);
}

void UploadProgressDlg::onUploadModel_modelReset()
{
    for (int i = 0; i < m_uploadModel->rowCount(); ++i)
        setIndexWidgetForRow(i);
}

// Also runs when a changed filter lets rows back in; rows already present keep their widgets.
void UploadProgressDlg::onUploadModel_rowsInserted(QModelIndex, int first, int last)
{
    for (int i = first; i <= last; ++i)
        setIndexWidgetForRow(i);
}

// Acts only if the range includes the state column, and updates an existing widget in place.
// Changes of the uploaded count reach it through refreshDependentColumns().
void UploadProgressDlg::onUploadModel_dataChanged(QModelIndex topLeft, QModelIndex bottomRight, QVector<int>)
{
    if (DlgColState < topLeft.column() || DlgColState > bottomRight.column())
        return;
    for (int i = topLeft.row(); i <= bottomRight.row(); ++i) {
        auto *op = qobject_cast<UploadProgressOperator *>(m_table->indexWidget(m_uploadModel->index(i, DlgColOperate)));
        if (op)
            op->setTask(m_uploadModel->index(i, DlgColNumber).data(Qt::EditRole).toString(),
                        m_uploadModel->index(i, DlgColState).data(Qt::DisplayRole).toInt());
        else
            setIndexWidgetForRow(i);
    }
}

// A source signal names the changed source columns, while the proxy works out others from them. A
// change of column 10 alone is followed by signals for 7, 11, 9 and 12. Announcing 9 enters this
// method again, which announces 12 and stops there, as 7, 11 and 12 trigger nothing further here.
void UploadProgressDlg::refreshDependentColumns(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                                const QVector<int> &roles)
{
    const int first = topLeft.column();
    const int last = bottomRight.column();
    auto outside = [&](int c) { return c < first || c > last; };
    auto announce = [&](int c) {
        emit m_uploadModel->dataChanged(m_uploadModel->index(topLeft.row(), c),
                                        m_uploadModel->index(bottomRight.row(), c), roles);
    };
    if (!outside(DlgColUploaded)) {
        for (int c : {7, 11, int(DlgColState), int(DlgColOperate)}) {
            if (outside(c))
                announce(c);
        }
    }
    if (!outside(DlgColState) && outside(DlgColOperate))
        announce(DlgColOperate);
}
