/*
 * Lets a user correct one exam paper at a time: choose the student, side and absence of a page,
 * read it again, or delete it. showPaper turns an exam id into models, showPaperOf points the
 * proxy models at them, and showSurface fills the form for one page. The shown page is remembered
 * by id, since its row can shift. A change records the candidate pages first, calls the page's
 * batch engine, and then moveOn asks through reqShow for the next page. Dialogs and overlays can
 * run the event loop, during which the page may change or the widget be destroyed.
 */
#include "ExHandleKaohaoError.h"

#include "MarkTipDlg.h"

#include "AsynWorker.h"
#include "ExceptionFlags.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "PaperEditorModels.h"
#include "PaperImageMaskView.h"
#include "SmallWidgets.h"
#include "ToastTip.h"
#include "engine/ExamEngine.h"
#include "engine/EnginePublic.h"
#include "batch/BatchEngine.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Status bit in column 13. GetInfoBeforeModifySurface stores it as record.committed, and it
// selects the search order in GetNextHandleSurfaceIndex.
constexpr int kCommitted = 0x100000;
// Decides whether saving and deleting act on the submission (update_submission, delete_submission)
// or on the single page. The caption of the delete button follows the same bit.
constexpr int kWholePaper = 0x200000;
// The union of 0x80000, 0x20000, 0x10000, 0x8000, 0x2000 and 0x1000, the flags that describe a
// paper's problem. A new flag of this kind must be added here too, or GetNextHandleSurfaceIndex
// will pass over its pages.
constexpr int kExceptionBits = 0xbb000;
// The page bits 0x20 and 0x8, which exceptionSurfaceOfPaper pairs with the paper flags 0x20000 and
// 0x10000. Pages carrying either one are offered before pages whose paper merely has an exception.
constexpr int kSurfaceHandling = 0x28;
constexpr int kSurfaceAbsent = 0x40;

// The selectors match the object names given in buildForm, so renaming a widget there silently
// loses its style.
const char *const kEditorStyle =
    "#widgetLeftImage{background:#E8ECF1;}"
    "#widgetPici{background:#F6F9FC;}"
    "#btnShangyipi{border:none;image:url(:/Korvane/Resources/imgs/shangyipi.png);}"
    "#btnShangyipi:disabled{image:url(:/Korvane/Resources/imgs/shangyipi-d.png);}"
    "#btnXiayipi{border:none;image:url(:/Korvane/Resources/imgs/xiayipi.png);}"
    "#btnXiayipi:disabled{image:url(:/Korvane/Resources/imgs/xiayipi-d.png);}"
    "#listPici{border:none;background:transparent;font-family:\"微软雅黑\";font-size:14px;color:#8091A3;}"
    "#listPici::item{width:136px;}"
    "#listPici::item:selected,#listPici::item:hover{background:white;color:#2AD48D;}"
    "#widgetInfo{background:white;font-family:\"微软雅黑\";font-size:12px;color:#92A0AF;}"
    "#widgetInfo QLabel{color:#92A0AF;font-family:\"微软雅黑\";font-size:12px;}"
    "#widget1,#widget2,#widget3,#widget4,#widget5,#widget6{border:1px solid #E3EEF3;border-radius:4px;}"
    "#widgetInfo QLineEdit{border:none;background:transparent;color:#2B3440;font-family:\"微软雅黑\";font-size:12px;}"
    "#widgetInfo QComboBox{border:none;background:transparent;color:#2B3440;font-family:\"微软雅黑\";font-size:12px;}"
    "#line1{color:#E9EFF5;}"
    "#widgetInfo #labelKemuTip{color:#FF6C59;font-size:12px;}"
    "#labelProblem{background:rgba(255,108,89,26);color:#FF6C59;font-family:\"微软雅黑\";font-size:12px;"
    "padding:6px 12px;}"
    "#btnMark,#btnSave{min-width:180px;max-width:180px;min-height:36px;max-height:36px;border:none;border-radius:4px;"
    "background:rgba(43,212,141,255);color:white;font-family:\"微软雅黑\";font-size:14px;}"
    "#btnMark:disabled,#btnSave:disabled{background:#CDD6E0;}"
    "#btnDelete{min-width:180px;max-width:180px;min-height:36px;max-height:36px;border:1px solid rgba(227,238,243,255);"
    "border-radius:4px;background:transparent;color:rgba(146,160,175,255);font-family:\"微软雅黑\";font-size:14px;}"
    "#btnDelete:hover{border-color:#2BD48D;color:#2BD48D;}"
    "#btnDelete:disabled{background:rgba(247,249,250,255);}"
    "#btnPrePaper,#btnNextPaper{border:none;background:transparent;color:#92A0AF;font-family:\"微软雅黑\";font-size:12px;}"
    "#btnPrePaper:hover,#btnNextPaper:hover{color:#2BD48D;}";

// Takes over a caption and a field that may have been made without a parent. The caption's minimum
// width and the gap add up to captionWidth, for example 46 + 6 = 52, so rows given the same width
// start their fields at the same place.
QWidget *fieldRow(QWidget *parent, const char *name, QLabel *caption, QWidget *field, int captionWidth)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setMinimumSize(180, 32);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(0);
    caption->setParent(row);
    caption->setMinimumWidth(captionWidth - 6);
    caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(caption);
    layout->addSpacing(6);
    field->setParent(row);
    layout->addWidget(field, 1);
    return row;
}

QLabel *named(QLabel *label, const char *name)
{
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QToolButton *paperButton(QWidget *parent, const char *name, const QString &text, const char *icon, const char *disabled)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setIconSize(QSize(26, 26));
    QIcon i(QStringLiteral(":/Korvane/Resources/imgs/%1").arg(QString::fromLatin1(icon)));
    // The second file serves the disabled state, so setEnabled alone switches the picture.
    i.addFile(QStringLiteral(":/Korvane/Resources/imgs/%1").arg(QString::fromLatin1(disabled)), QSize(), QIcon::Disabled);
    b->setIcon(i);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

ExHandleKaohaoError::ExHandleKaohaoError(QWidget *parent)
    : QWidget(parent)
{
    // The form comes first: the code below uses the widgets it creates, and connectSlotsByName at
    // the end looks them up by object name.
    buildForm();
    m_sameExamineeModel = new BatchSameExamineeIdPaperModel(this);
    m_surfaceModel = new PaperSurfaceModel(this);
    m_widgetPici->hide();
    m_listPici->setModel(m_sameExamineeModel);
    m_listPici->setModelColumn(5);
    m_studentSearchModel = new ExStudentModel(this);
    // The view gets its template pages by calling back into getTemplateImage. The destructor
    // clears this pointer again.
    m_widgetImage->templateProvider = this;

    QScrollBar *bar = m_listPici->horizontalScrollBar();
    // The scroll bar is hidden, but its range still tells whether the strip continues to either
    // side. Scrolling back to the current index keeps the chosen paper in sight when the range or
    // value changes.
    auto stripButtons = [this, bar] {
        m_btnShangyipi->setEnabled(bar->value() > bar->minimum());
        m_btnXiayipi->setEnabled(bar->value() < bar->maximum());
        m_listPici->scrollTo(m_listPici->currentIndex());
    };
    connect(bar, &QScrollBar::rangeChanged, this, stripButtons);
    connect(bar, &QScrollBar::valueChanged, this, stripButtons);
    stripButtons();

    // A single paper needs no strip. Listening to the model keeps this true when papers join or
    // leave while the editor is open.
    auto showStrip = [this] { m_widgetPici->setVisible(m_sameExamineeModel->rowCount() > 1); };
    connect(m_sameExamineeModel, &QAbstractItemModel::rowsInserted, this, showStrip);
    connect(m_sameExamineeModel, &QAbstractItemModel::rowsRemoved, this, showStrip);
    connect(m_sameExamineeModel, &QAbstractItemModel::modelReset, this, showStrip);

    setupStudentSearchField(m_cbxNorvelhao, m_studentSearchModel, 0);
    setupStudentSearchField(m_cbxXingming, m_studentSearchModel, 12);
    // Typing never leaves a stale choice: a chosen row that no longer matches
    // the text is dropped and the typed text kept.
    for (auto pair : {qMakePair(m_cbxNorvelhao, 0), qMakePair(m_cbxXingming, 12)}) {
        MyComboBoxShadowView *combo = pair.first;
        const int column = pair.second;
        connect(combo, &QComboBox::editTextChanged, this, [this, combo, column](const QString &text) {
            const int row = combo->currentIndex();
            if (row < 0)
                return;
            if (m_studentSearchModel->index(row, column).data().toString() != text) {
                // Only the line edit is muted, so clearing the index does not re-enter this slot
                // through the text change. The combo's own currentIndexChanged still fires, which
                // drops the choice in the other combo and empties the school and class fields.
                const QSignalBlocker block(combo->lineEdit());
                combo->setCurrentIndex(-1);
                combo->setEditText(text);
            }
        });
    }
    // The list counts from 0 and the sides from 1: index 1 is side 2, and an empty choice (-1)
    // becomes side 0.
    connect(m_cbxMian, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { m_widgetImage->setSurfaceNum(index + 1); });
    for (QComboBox *combo : {static_cast<QComboBox *>(m_cbxMian), static_cast<QComboBox *>(m_cbxQuekao)}) {
        auto *view = new QListView(combo);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        combo->setView(view);
    }
    m_cbxNorvelhao->installEventFilter(new PreEditFilter(m_cbxNorvelhao));
    m_cbxXingming->installEventFilter(new PreEditFilter(m_cbxXingming));
    if (m_cbxNorvelhao->lineEdit())
        m_cbxNorvelhao->lineEdit()->installEventFilter(new PreEditFilter(m_cbxNorvelhao));
    if (m_cbxXingming->lineEdit())
        m_cbxXingming->lineEdit()->installEventFilter(new PreEditFilter(m_cbxXingming));
    // Both fields read rows of the same student model, so a row number means the same student in
    // either one and can be copied across. The other combo's slot then finds the index already
    // equal, which ends the exchange.
    connect(m_cbxNorvelhao, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (m_cbxXingming->currentIndex() != index)
            m_cbxXingming->setCurrentIndex(index);
        updateStudentInfo();
    });
    connect(m_cbxXingming, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (m_cbxNorvelhao->currentIndex() != index)
            m_cbxNorvelhao->setCurrentIndex(index);
        updateStudentInfo();
    });
    // Reset, insert, move and remove all lead to the same check, because each can take the shown
    // page out of the filtered model.
    connect(m_surfaceModel, &QAbstractItemModel::modelReset, this, &ExHandleKaohaoError::surfaceModel_changed);
    connect(m_surfaceModel, &QAbstractItemModel::rowsInserted, this, &ExHandleKaohaoError::surfaceModel_changed);
    connect(m_surfaceModel, &QAbstractItemModel::rowsMoved, this, &ExHandleKaohaoError::surfaceModel_changed);
    connect(m_surfaceModel, &QAbstractItemModel::rowsRemoved, this, &ExHandleKaohaoError::surfaceModel_changed);
    connect(m_btnMark, &QPushButton::clicked, this, &ExHandleKaohaoError::onBtnMark_clicked);
    connect(m_btnMarkTip, &QPushButton::clicked, this, &ExHandleKaohaoError::showMarkTip);
    connect(m_btnShangyipi, &QPushButton::clicked, this, &ExHandleKaohaoError::onBtnShangyipi_clicked);
    connect(m_btnXiayipi, &QPushButton::clicked, this, &ExHandleKaohaoError::onBtnXiayipi_clicked);
    connect(m_listPici->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ExHandleKaohaoError::listPici_currentRowChanged);
    // Connects the slots named on_<object>_<signal>, such as on_btnSave_clicked and
    // on_widgetImage_requestNextSurface. It works by the object names set in buildForm, so a
    // renamed widget loses its slot. The slots named onBtn... do not fit that pattern and are
    // connected by hand above.
    QMetaObject::connectSlotsByName(this);
}

ExHandleKaohaoError::~ExHandleKaohaoError()
{
    // The view is a child and is destroyed by the base class after this body, when the overridden
    // getTemplateImage is no longer there to be called.
    m_widgetImage->templateProvider = nullptr;
}

// Builds the widget tree in code: the paper strip, problem text and page view on the left, the
// form and buttons on the right. The object names are more than labels here, since the style sheet
// and connectSlotsByName both depend on them.
void ExHandleKaohaoError::buildForm()
{
    setObjectName(QStringLiteral("ExHandleKaohaoError"));
    resize(628, 607);
    setStyleSheet(QString::fromUtf8(kEditorStyle));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *left = new QWidget(this);
    left->setObjectName(QStringLiteral("widgetLeftImage"));
    left->setAttribute(Qt::WA_StyledBackground);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 1);
    leftLayout->setSpacing(0);
    m_widgetPici = new QWidget(left);
    m_widgetPici->setObjectName(QStringLiteral("widgetPici"));
    m_widgetPici->setAttribute(Qt::WA_StyledBackground);
    auto *strip = new QHBoxLayout(m_widgetPici);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    m_btnShangyipi = new QPushButton(m_widgetPici);
    m_btnShangyipi->setObjectName(QStringLiteral("btnShangyipi"));
    m_btnShangyipi->setFixedSize(47, 39);
    m_btnShangyipi->setCursor(Qt::PointingHandCursor);
    m_listPici = new QListView(m_widgetPici);
    m_listPici->setObjectName(QStringLiteral("listPici"));
    m_listPici->setFixedHeight(39);
    m_listPici->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listPici->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listPici->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listPici->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listPici->setFlow(QListView::LeftToRight);
    m_listPici->setUniformItemSizes(true);
    // The cell width matches the 136px item width in kEditorStyle, and the height matches the
    // fixed height of the list; change them together.
    m_listPici->setGridSize(QSize(136, 39));
    m_btnXiayipi = new QPushButton(m_widgetPici);
    m_btnXiayipi->setObjectName(QStringLiteral("btnXiayipi"));
    m_btnXiayipi->setFixedSize(47, 39);
    m_btnXiayipi->setCursor(Qt::PointingHandCursor);
    strip->addWidget(m_btnShangyipi);
    strip->addWidget(m_listPici, 1);
    strip->addWidget(m_btnXiayipi);
    leftLayout->addWidget(m_widgetPici);
    m_labelProblem = named(new QLabel(left), "labelProblem");
    m_labelProblem->setWordWrap(true);
    m_labelProblem->hide();
    leftLayout->addWidget(m_labelProblem);
    m_widgetImage = new PaperImageMaskView(left);
    m_widgetImage->setObjectName(QStringLiteral("widgetImage"));
    leftLayout->addWidget(m_widgetImage, 1);
    outer->addWidget(left, 1);

    auto *info = new QWidget(this);
    info->setObjectName(QStringLiteral("widgetInfo"));
    info->setAttribute(Qt::WA_StyledBackground);
    info->setFixedWidth(220);
    auto *infoLayout = new QVBoxLayout(info);
    infoLayout->setContentsMargins(0, 17, 0, 0);
    infoLayout->setSpacing(0);
    auto *headers = new QHBoxLayout;
    headers->setContentsMargins(20, 0, 20, 0);
    headers->setSpacing(6);
    m_labelBatch = named(new QLabel(info), "label_batch");
    m_labelBatchSheet = named(new QLabel(info), "label_batch_sheet");
    headers->addWidget(m_labelBatch);
    headers->addStretch();
    headers->addWidget(m_labelBatchSheet);
    infoLayout->addLayout(headers);

    auto *infos = new QVBoxLayout;
    infos->setSpacing(10);
    infos->setContentsMargins(20, 15, 20, 20);
    auto studentCombo = [](const char *name) {
        auto *c = new MyComboBoxShadowView;
        c->setObjectName(QString::fromLatin1(name));
        c->setEditable(true);
        // Typed text is a search and must not be added to the list as a new entry when the user
        // presses Enter.
        c->setInsertPolicy(QComboBox::NoInsert);
        return c;
    };
    m_cbxNorvelhao = studentCombo("cbxNorvelhao");
    m_labelNorvelhao = named(new QLabel(tr("NORVEL号")), "label_norvelhao");
    infos->addWidget(fieldRow(info, "widget1", m_labelNorvelhao, m_cbxNorvelhao, 52));
    m_cbxXingming = studentCombo("cbxXingming");
    infos->addWidget(fieldRow(info, "widget2", named(new QLabel(tr("姓 名")), "label_7"), m_cbxXingming, 52));
    m_lineEditXuexiao = new QLineEdit;
    m_lineEditXuexiao->setObjectName(QStringLiteral("lineEditXuexiao"));
    m_lineEditXuexiao->setReadOnly(true);
    m_labelXuexiao = named(new QLabel(tr("所属学校")), "label_xuexiao");
    // The row is kept as a member because showSurface hides it and shows it again just for pages
    // whose top flag is 0x20.
    m_widget4 = fieldRow(info, "widget4", m_labelXuexiao, m_lineEditXuexiao, 55);
    infos->addWidget(m_widget4);
    m_lineEditBanjiKaochang = new QLineEdit;
    m_lineEditBanjiKaochang->setObjectName(QStringLiteral("lineEditBanjiKaochang"));
    m_lineEditBanjiKaochang->setReadOnly(true);
    m_labelBanjiKaochang = named(new QLabel(tr("班级")), "label_banjikaochang");
    infos->addWidget(fieldRow(info, "widget3", m_labelBanjiKaochang, m_lineEditBanjiKaochang, 55));
    m_cbxMian = new MyComboBoxShadowView;
    m_cbxMian->setObjectName(QStringLiteral("cbxMian"));
    // Starting values; showSurface refills the list with as many sides as the exam has.
    m_cbxMian->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
    infos->addWidget(fieldRow(info, "widget5", named(new QLabel(tr("面")), "label_11"), m_cbxMian, 55));
    m_cbxQuekao = new MyComboBoxShadowView;
    m_cbxQuekao->setObjectName(QStringLiteral("cbxQuekao"));
    // The order matters: save, showSurface and checkSaveAndContinue take index 1 as absent.
    m_cbxQuekao->addItems({tr("否"), tr("是")});
    infos->addWidget(fieldRow(info, "widget6", named(new QLabel(tr("缺 考")), "label_12"), m_cbxQuekao, 55));
    infoLayout->addLayout(infos);

    auto *line = new QFrame(info);
    line->setObjectName(QStringLiteral("line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setMaximumHeight(1);
    infoLayout->addWidget(line);
    infoLayout->addSpacing(18);
    // Holds the question whether the page belongs to this subject. It stays hidden until
    // showSurface meets a page whose top flag is 0x80.
    m_widgetKemuTip = new QWidget(info);
    m_widgetKemuTip->setObjectName(QStringLiteral("widgetKemuTip"));
    auto *tipLayout = new QVBoxLayout(m_widgetKemuTip);
    tipLayout->setContentsMargins(0, 0, 0, 15);
    auto *labelKemuTip = named(new QLabel(tr("题卡是本考试科目的吗？"), m_widgetKemuTip), "labelKemuTip");
    labelKemuTip->setAlignment(Qt::AlignCenter);
    tipLayout->addWidget(labelKemuTip);
    infoLayout->addWidget(m_widgetKemuTip);

    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(14);
    buttons->setContentsMargins(20, 0, 20, 0);
    auto button = [info](const char *name, const QString &text) {
        auto *b = new QPushButton(text, info);
        b->setObjectName(QString::fromLatin1(name));
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    m_btnMark = button("btnMark", tr("重新识别"));
    m_btnSave = button("btnSave", tr("保存"));
    m_btnDelete = button("btnDelete", tr("删除试卷"));
    // Beside re-recognition, the help that shows how to lay the mask by hand.
    auto *markRow = new QHBoxLayout;
    markRow->setSpacing(6);
    markRow->addWidget(m_btnMark);
    m_btnMarkTip = button("btnMarkTip", QStringLiteral("?"));
    m_btnMarkTip->setToolTip(tr("手动标记示例"));
    m_btnMarkTip->setFixedSize(24, 24);
    m_btnMarkTip->setStyleSheet(QStringLiteral("#btnMarkTip{border:1px solid #2BD48D;border-radius:12px;color:#2BD48D;"
                                               "background:white;font:bold 14px \"微软雅黑\";}"));
    markRow->addWidget(m_btnMarkTip);
    markRow->addStretch();
    buttons->addLayout(markRow);
    buttons->addWidget(m_btnSave);
    buttons->addWidget(m_btnDelete);
    infoLayout->addLayout(buttons);
    auto *paperRow = new QHBoxLayout;
    paperRow->setContentsMargins(20, 3, 20, 0);
    m_btnPrePaper = paperButton(info, "btnPrePaper", tr("上一名学生"), "shangyiming1.png", "shangyiming-d.png");
    m_btnNextPaper = paperButton(info, "btnNextPaper", tr("下一名学生"), "xiayiming1.png", "xiayiming-d.png");
    paperRow->addWidget(m_btnPrePaper);
    paperRow->addStretch();
    paperRow->addWidget(m_btnNextPaper);
    infoLayout->addLayout(paperRow);
    infoLayout->addStretch();
    outer->addWidget(info);
    m_widgetKemuTip->hide();
}

QWidget *ExHandleKaohaoError::toastWindow()
{
    return window();
}

void ExHandleKaohaoError::setImageFitPending(bool pending)
{
    m_widgetImage->fitPending = pending;
}

ExHandleKaohaoError::ExamModels ExHandleKaohaoError::modelsOf(const QSharedPointer<pm::ExamEngine> &exam)
{
    // Without an exam the default-made struct is returned, and showPaper tests it with isValid
    // before using it.
    ExamModels models;
    if (!exam)
        return models;
    models.scanExamId = exam->scanExamId();
    models.exam = exam;
    models.papers = exam->examPaperModel();
    models.surfaces = exam->exameSurfaceModel();
    models.students = exam->studentModel();
    models.studentIdType = exam->GetStudentIdType();
    models.examRoomArrangement = exam->GetExamRoomArrangement();
    models.surfaceCount = exam->getSurfaceCount();
    // The editor keeps the exam it shows alive: its batches come from the
    // engine whose models it reads.
    models.batchEngineOf = [exam](int batchNo) {
        // A batch number below 1 gives a null pointer instead of a lookup, so callers have to test
        // the result.
        return batchNo > 0 ? exam->batch_engine(batchNo) : QSharedPointer<pm::BatchEngine>();
    };
    return models;
}

void ExHandleKaohaoError::showPaper(const QString &scanExamId, int batchId, int paperId, bool exceptionOnly,
                                    bool hasPrevious, bool hasNext, int surfaceId)
{
    const ExamModels models =
        modelsOf(scanExamId.isEmpty() ? nullptr : pm::EnginePublic::curInstance()->examEngine(scanExamId));
    if (!models.isValid()) {
        // Without the exam's models there is nothing to show; the buttons
        // still follow the list.
        clearPaper();
        // These lines must come after clearPaper, which resets the three ids to empty or -1 and
        // disables both buttons.
        m_scanExamId = scanExamId;
        m_batchId = batchId;
        m_paperId = paperId;
        m_btnPrePaper->setEnabled(hasPrevious);
        m_btnNextPaper->setEnabled(hasNext);
        emit paperShown(paperId);
        return;
    }
    showPaperOf(models, batchId, paperId, exceptionOnly, hasPrevious, hasNext, surfaceId);
}

void ExHandleKaohaoError::showPaperOf(const ExamModels &models, int batchId, int paperId, bool exceptionOnly,
                                      bool hasPrevious, bool hasNext, int surfaceId)
{
    m_scanExamId = models.scanExamId;
    m_batchId = batchId;
    m_paperId = paperId;
    // The copy holds shared pointers to the exam and its models, so they outlive the caller's
    // reference for as long as this paper is shown.
    m_models = models;
    m_papers = models.papers;
    m_students = models.students;
    m_surfaces = models.surfaces;
    // The source is replaced only when it differs. Setting the same model again would reset the
    // proxy and with it the rows the two student fields point to.
    if (m_studentSearchModel->sourceModel() != m_students.data())
        m_studentSearchModel->setSourceModel(m_students.data());
    m_studentSearchModel->setStudentIdType(models.studentIdType);
    if (m_surfaceModel->sourceModel() != m_surfaces.data())
        m_surfaceModel->setSourceModel(m_surfaces.data());
    // Filters the pages down to this paper. From here on, row 0 of m_surfaceModel is the paper's
    // first page, and the code below reads the paper's state from it.
    m_surfaceModel->setPaperId(paperId);
    m_btnPrePaper->setEnabled(hasPrevious);
    m_btnNextPaper->setEnabled(hasNext);
    emit paperShown(paperId);
    if (m_surfaceModel->rowCount() == 0)
        return;

    const int status = m_surfaceModel->index(0, 13).data().toInt();
    const QString examinee = m_surfaceModel->index(0, 6).data().toString();
    // The strip is filled when the student is known, or when the paper is flagged as a duplicate
    // (0x1000). In other cases there is no student to gather papers by, and the code after this
    // block detaches the strip's model.
    if (!examinee.isEmpty() || topExceptionFlag(status) == 0x1000) {
        if (m_sameExamineeModel->sourceModel() != m_papers.data())
            m_sameExamineeModel->setSourceModel(m_papers.data());
        m_sameExamineeModel->setFilter(examinee, batchId, exceptionOnly);
        m_widgetPici->setVisible(m_sameExamineeModel->rowCount() >= 2);
        for (int r = 0; r < m_sameExamineeModel->rowCount(); ++r) {
            if (m_sameExamineeModel->index(r, 0).data().toInt() == paperId) {
                // Choosing the entry may already show the paper through
                // listPici_currentRowChanged, which passes no page. The explicit call after it
                // brings up the requested page, and is also needed when the entry was current
                // before and no signal fires.
                m_listPici->setCurrentIndex(m_sameExamineeModel->index(r, 5));
                showPaperSurfaces(surfaceId);
                return;
            }
        }
        return;
    }
    m_widgetPici->hide();
    // With no source the strip has no rows, so GetInfoBeforeModifySurface falls back to the shown
    // paper alone.
    m_sameExamineeModel->setSourceModel(nullptr);
    showPaperSurfaces(surfaceId);
}

void ExHandleKaohaoError::listPici_currentRowChanged(const QModelIndex &current, const QModelIndex &)
{
    if (!current.isValid())
        return;
    // The page filter has to change first, because showPaperSurfaces picks its page from the rows
    // of m_surfaceModel.
    m_surfaceModel->setPaperId(m_sameExamineeModel->index(current.row(), 0).data().toInt());
    showPaperSurfaces(-1);
}

void ExHandleKaohaoError::onBtnShangyipi_clicked()
{
    // Without a current entry the row is -1 and nothing happens. Setting the index is enough to
    // change papers, as listPici_currentRowChanged does the rest.
    const int row = m_listPici->currentIndex().row();
    if (row > 0)
        m_listPici->setCurrentIndex(m_sameExamineeModel->index(row - 1, 5));
}

void ExHandleKaohaoError::onBtnXiayipi_clicked()
{
    const int row = m_listPici->currentIndex().row();
    if (row >= 0 && row + 1 < m_sameExamineeModel->rowCount())
        m_listPici->setCurrentIndex(m_sameExamineeModel->index(row + 1, 5));
}

void ExHandleKaohaoError::showPaperSurfaces(int surfaceId)
{
    updateIdLabels(m_models.studentIdType, m_models.examRoomArrangement);
    m_widgetImage->setSurfaceModel(m_surfaceModel);
    // Forgetting the shown id defeats the early return in showSurface. Without this, a page that
    // is already shown would keep the old form values after the paper is loaded again.
    m_surfaceId = -1;
    // A requested page counts only if it belongs to this paper. For -1 or an id from elsewhere,
    // the first page with the problem is taken instead, or else the first page.
    if (surfaceId >= 0 && surfaceRow(surfaceId) >= 0) {
        showSurface(surfaceId);
    } else {
        const int first = firstSurfaceToShow();
        if (first >= 0)
            showSurface(first);
    }
}

int ExHandleKaohaoError::firstSurfaceToShow()
{
    // The page that carries the problem goes before row 0, so the user lands where there is
    // something to do. The result is -1 only when no such page is found and the paper has no rows.
    const int exception = exceptionSurfaceOfPaper();
    if (exception > 0)
        return exception;
    if (m_surfaceModel->rowCount() == 0)
        return -1;
    return m_surfaceModel->index(0, 0).data().toInt();
}

int ExHandleKaohaoError::exceptionSurfaceOfPaper()
{
    if (m_surfaceModel->rowCount() == 0)
        return -1;
    // Translates the paper's top flag into the bit its faulty page carries. If the top flag is
    // 0x20000, pages with status 0x20000 and 0x20020 lead to the second one, which has bit 0x20.
    // For 0x8000 and 0x2000 there is no such pairing, so the result is -1 and the caller falls
    // back to row 0.
    int bit = 0;
    switch (topExceptionFlag(m_surfaceModel->index(0, 13).data().toInt())) {
    case 0x80000: bit = 0x80; break;
    case 0x10000: bit = 0x8; break;
    case 0x20000: bit = 0x20; break;
    case 0x1000: bit = 0x1; break;
    default: return -1;
    }
    for (int r = 0; r < m_surfaceModel->rowCount(); ++r)
        if (m_surfaceModel->index(r, 13).data().toInt() & bit)
            return m_surfaceModel->index(r, 0).data().toInt();
    return -1;
}

int ExHandleKaohaoError::surfaceRow(int surfaceId) const
{
    // Searched afresh on each call because the filtered rows move as the exam changes. A row
    // number must not be kept across anything that runs the event loop.
    for (int r = 0; r < m_surfaceModel->rowCount(); ++r)
        if (m_surfaceModel->index(r, 0).data().toInt() == surfaceId)
            return r;
    return -1;
}

void ExHandleKaohaoError::showSurface(int surface_id)
{
    // A second request for the same page keeps what the user has entered so far. Code that wants
    // the form reloaded sets m_surfaceId to -1 first.
    if (surface_id == m_surfaceId)
        return;
    // Cleared before the lookup, so that a page that is gone leaves no id behind. save,
    // onBtnMark_clicked and on_btnDelete_clicked all refuse ids below 1.
    m_surfaceId = -1;
    const int row = surfaceRow(surface_id);
    if (row < 0) {
        m_cbxNorvelhao->setCurrentIndex(-1);
        m_cbxMian->setCurrentIndex(-1);
        m_cbxQuekao->setCurrentIndex(0);
        m_labelProblem->hide();
        return;
    }
    m_widgetImage->showSurface(surface_id, false);
    // Must be set before the side list is built further down: getCurSurfaceBatchEngine finds the
    // batch through this id.
    m_surfaceId = surface_id;
    const int status = m_surfaceModel->index(row, 13).data().toInt();
    // The delete button names what it deletes: the whole paper once the
    // paper was submitted, else the shown page.
    const bool wholePaper = status & kWholePaper;
    // The widgets still carry the state of the previous page, so the ordinary state is restored
    // first and the switch below changes just what this page needs.
    m_btnSave->setText(tr("保存"));
    m_btnDelete->setText(wholePaper ? tr("删除试卷") : tr("删除本页"));
    m_btnMark->show();
    m_widgetKemuTip->hide();
    m_widget4->hide();
    m_widgetImage->showMaskTools(false);
    showProblem(row);

    // For 0x80 the two buttons become the answers to the subject question: save means yes, delete
    // means no. For 0x20 the mask tools appear, so that the template can be laid over the page by
    // hand.
    switch (topSurfaceExceptionFlag(status)) {
    case 0x80:
        m_btnSave->setText(tr("是,保存"));
        m_btnDelete->setText(wholePaper ? tr("不是，删除试卷") : tr("不是，删除本页"));
        m_widgetKemuTip->show();
        break;
    case 0x20:
        m_widget4->show();
        m_btnMark->show();
        m_widgetImage->showMaskTools(true);
        break;
    default:
        break;
    }

    const QString examinee = m_surfaceModel->index(row, 6).data().toString();
    // Stays -1 when the page has no student or the number is not in the list. Both fields are then
    // left without a choice, and save will ask for one.
    int studentRow = -1;
    if (!examinee.isEmpty()) {
        for (int r = 0; r < m_studentSearchModel->rowCount(); ++r) {
            if (m_studentSearchModel->index(r, 0).data().toString() == examinee) {
                studentRow = r;
                break;
            }
        }
    }
    m_cbxNorvelhao->setCurrentIndex(studentRow);
    m_cbxXingming->setCurrentIndex(studentRow);
    // Called directly because an unchanged index sends no signal, as when the next page belongs to
    // the same student.
    updateStudentInfo();

    // The side list: the template's sides, known through the surface's batch.
    m_cbxMian->clear();
    if (getCurSurfaceBatchEngine()) {
        for (int side = 1; side <= m_models.surfaceCount; ++side)
            m_cbxMian->addItem(QString::number(side));
    } else {
        qWarning().noquote() << "paper editor: no batch engine for surface" << surface_id << "- no side list";
    }
    const int side = m_surfaceModel->index(row, 7).data().toInt();
    // A stored side outside the list leaves the field empty rather than on a wrong side. With 4
    // sides, side 2 selects index 1, while side 0 or 5 selects nothing.
    m_cbxMian->setCurrentIndex(side >= 1 && side <= m_cbxMian->count() ? side - 1 : -1);
    m_cbxQuekao->setCurrentIndex((status & kSurfaceAbsent) ? 1 : 0);
    m_labelBatch->setText(tr("第%1次扫描").arg(m_surfaceModel->index(row, 2).data().toInt()));
    m_labelBatchSheet->setText(tr("第%1张").arg(m_surfaceModel->index(row, 3).data().toInt()));
    m_widgetImage->showSurface(surface_id, false);
    // Refilling the list sent several index changes to the view: clearing it gives side 0, and the
    // first added item gives side 1. The stored side is therefore set last.
    m_widgetImage->setSurfaceNum(side);
}

void ExHandleKaohaoError::updateStudentInfo()
{
    const int row = m_cbxNorvelhao->currentIndex();
    // No chosen student: the two read-only fields must not go on showing the school and class of
    // the previous one.
    if (row < 0) {
        m_lineEditXuexiao->clear();
        m_lineEditBanjiKaochang->clear();
        return;
    }
    const int arrangement = m_studentSearchModel->index(row, 18).data().toInt();
    const int idType = m_studentSearchModel->index(row, 14).data().toInt();
    // The student's own id type and arrangement replace the exam-wide values that
    // showPaperSurfaces put on the labels.
    updateIdLabels(idType, arrangement);
    m_lineEditXuexiao->setText(m_studentSearchModel->index(row, 8).data().toString());
    // With arrangement 1 the field shows column 19 under the exam room caption, otherwise column
    // 11 under the class caption. The value and the caption set in updateIdLabels have to follow
    // the same test.
    m_lineEditBanjiKaochang->setText(m_studentSearchModel->index(row, arrangement == 1 ? 19 : 11).data().toString());
}

void ExHandleKaohaoError::updateIdLabels(int idType, int arrangement)
{
    // Arrangement 1 turns the school and class captions into their exam-room forms. The id type
    // names the number field: 1 and 2 have their own captions, and other values share the general
    // one.
    m_labelXuexiao->setText(arrangement == 1 ? tr("考试学校") : tr("所属学校"));
    m_labelBanjiKaochang->setText(arrangement == 1 ? tr("考场") : tr("班级"));
    m_labelNorvelhao->setText(idType == 1 ? tr("考号") : idType == 2 ? tr("学号") : tr("NORVEL号"));
    setStudentFieldArrangement(m_cbxNorvelhao, arrangement);
    setStudentFieldArrangement(m_cbxXingming, arrangement);
}

void ExHandleKaohaoError::on_widgetImage_requestNextSurface()
{
    // Stepping past the last page goes to firstSurfaceToShow instead of stopping. With pages in
    // rows 0 to 3, row 1 leads to row 2, and row 3 leads to the page with the problem, or to row 0
    // if there is none.
    const int row = surfaceRow(m_surfaceId);
    int next = -1;
    if (row >= 0 && row + 1 < m_surfaceModel->rowCount())
        next = m_surfaceModel->index(row + 1, 0).data().toInt();
    else if (row < 0 && m_surfaceModel->rowCount() > 0)
        next = m_surfaceModel->index(0, 0).data().toInt();   // a shown surface that left: the first row
    else
        next = firstSurfaceToShow();
    if (next >= 0)
        showSurface(next);
}

void ExHandleKaohaoError::on_widgetImage_requestPreSurface()
{
    const int row = surfaceRow(m_surfaceId);
    // From row 0, or when the shown page has left the model, there is no page before, so the
    // choice falls to firstSurfaceToShow.
    const int pre = row > 0 ? m_surfaceModel->index(row - 1, 0).data().toInt() : firstSurfaceToShow();
    if (pre >= 0)
        showSurface(pre);
}

void ExHandleKaohaoError::on_widgetImage_reqShowSurface(int surface_id)
{
    showSurface(surface_id);
}

void ExHandleKaohaoError::on_widgetImage_markStateChanged()
{
    // Reading by hand needs the template laid over the page, so the button follows the mask.
    m_btnMark->setEnabled(m_widgetImage->maskShown);
}

void ExHandleKaohaoError::surfaceModel_changed()
{
    // Changes that leave the shown page in place are ignored, so a refresh does not wipe what the
    // user is typing. Only when the page has left the paper is another one chosen.
    if (m_surfaceId >= 0 && surfaceRow(m_surfaceId) < 0) {
        const int first = firstSurfaceToShow();
        if (first >= 0)
            showSurface(first);
    }
}

QSharedPointer<pm::BatchEngine> ExHandleKaohaoError::getCurSurfaceBatchEngine()
{
    const int row = surfaceRow(m_surfaceId);
    if (row < 0)
        return {};
    // The batch is taken from the page's own row, not from m_batchId, which is the batch the paper
    // was opened with. The result is null if the page is gone, has no batch number, or no exam is
    // loaded.
    const int batchNo = m_surfaceModel->index(row, 2).data().toInt();
    if (batchNo <= 0 || !m_models.batchEngineOf)
        return {};
    return m_models.batchEngineOf(batchNo);
}

QImage ExHandleKaohaoError::getTemplateImage(int side)
{
    const QSharedPointer<pm::BatchEngine> batch = getCurSurfaceBatchEngine();
    if (!batch) {
        qWarning().noquote() << "paper editor: no batch engine for surface" << m_surfaceId << "- no template";
        return {};
    }
    // Sides count from 1. When no side is chosen the value is 0, and the view gets a null image.
    return side > 0 ? batch->GetTemplateImage(side) : QImage();
}

void ExHandleKaohaoError::clearPaper()
{
    m_cbxNorvelhao->setCurrentIndex(-1);
    m_cbxMian->setCurrentIndex(-1);
    m_cbxQuekao->setCurrentIndex(-1);
    m_btnNextPaper->setEnabled(false);
    m_btnPrePaper->setEnabled(false);
    m_btnMark->setEnabled(false);
    m_widgetImage->clearSurface();
    m_widgetPici->hide();
    // The proxies let go of the source models before the shared pointers below are reset, since
    // those may be the last owners. The reset also reaches surfaceModel_changed, which finds no
    // page left and shows nothing.
    m_surfaceModel->setSourceModel(nullptr);
    m_studentSearchModel->setSourceModel(nullptr);
    m_sameExamineeModel->setSourceModel(nullptr);
    m_papers.reset();
    m_students.reset();
    m_surfaces.reset();
    m_models = ExamModels();
    m_scanExamId.clear();
    m_batchId = -1;
    m_paperId = -1;
    m_surfaceId = -1;
}

QString ExHandleKaohaoError::chosenExaminee() const
{
    // Reads column 0 of the chosen row, not the typed text: a number that was typed but not chosen
    // gives an empty string.
    const int row = m_cbxNorvelhao->currentIndex();
    return row < 0 ? QString() : m_studentSearchModel->index(row, 0).data().toString();
}

// ---- changes -------------------------------------------------------------

void ExHandleKaohaoError::GetInfoBeforeModifySurface(InfoBeforeModifySurface &record)
{
    // Must run before the change, while the page still stands in its old place. The record holds
    // persistent indexes into the exam's model: they follow rows that move and turn invalid when
    // their row is removed.
    record = InfoBeforeModifySurface();
    record.surfaceId = m_surfaceId;
    QVector<int> papers;
    // All papers in the strip count, in strip order; without a strip it is the shown paper alone.
    // Candidates are thus grouped by paper and then ordered by row.
    for (int r = 0; r < m_sameExamineeModel->rowCount(); ++r)
        papers << m_sameExamineeModel->index(r, 0).data().toInt();
    if (papers.isEmpty())
        papers << m_paperId;
    if (!m_surfaces)
        return;
    const int rows = m_surfaces->rowCount();
    for (int paper : qAsConst(papers)) {
        for (int r = 0; r < rows; ++r) {
            if (m_surfaces->index(r, 1).data().toInt() != paper)
                continue;
            const QModelIndex idx = m_surfaces->index(r, 0);
            // Only pages of the batch the editor was opened for are offered next; -1 means no such
            // limit. The shown page is recorded below whatever its batch.
            if (m_batchId < 0 || m_batchId == m_surfaces->index(r, 2).data().toInt())
                record.candidates << QPersistentModelIndex(idx);
            if (idx.data().toInt() == m_surfaceId) {
                record.paperId = paper;
                record.committed = m_surfaces->index(r, 13).data().toInt() & kCommitted;
                record.rowPaperId = m_surfaces->index(r, 1).data().toInt();
                record.surfaceIndex = QPersistentModelIndex(idx);
            }
        }
    }
}

void ExHandleKaohaoError::GetNextHandleSurfaceIndex(InfoBeforeModifySurface &record, QModelIndex &will_show_index)
{
    will_show_index = QModelIndex();
    // Status and paper are read when the function runs, after the change, and not from the record.
    // A page whose problem has been solved meanwhile is no longer picked.
    auto statusOf = [](const QPersistentModelIndex &i) {
        return i.sibling(i.row(), 13).data().toInt();
    };
    auto paperOf = [](const QPersistentModelIndex &i) { return i.sibling(i.row(), 1).data().toInt(); };
    auto needsSurface = [&](const QPersistentModelIndex &i) { return (statusOf(i) & kSurfaceHandling) != 0; };
    auto inException = [&](const QPersistentModelIndex &i) { return (statusOf(i) & kExceptionBits) != 0; };

    // For a committed page the pages with 0x28 bits come first, then those with an exception. If
    // neither is left the index stays invalid, and moveOn reports that with -1.
    if (record.committed) {
        for (const QPersistentModelIndex &c : qAsConst(record.candidates))
            if (c.isValid() && needsSurface(c)) {
                will_show_index = c;
                return;
            }
        for (const QPersistentModelIndex &c : qAsConst(record.candidates))
            if (c.isValid() && inException(c)) {
                will_show_index = c;
                return;
            }
        return;
    }
    const QPersistentModelIndex current = record.surfaceIndex;
    // If the page was deleted its index is invalid, and the four searches are skipped. The loop at
    // the end cannot meet it either, so the result stays invalid.
    if (current.isValid()) {
        const int paper = paperOf(current);
        // The order of preference: another paper's page that needs handling, another paper with an
        // exception, then the same two tests within this paper. The user finishes the other papers
        // in the strip before returning to this one.
        const std::function<bool(const QPersistentModelIndex &)> tries[] = {
            [&](const QPersistentModelIndex &c) { return paperOf(c) != paper && needsSurface(c); },
            [&](const QPersistentModelIndex &c) { return paperOf(c) != paper && inException(c); },
            [&](const QPersistentModelIndex &c) { return paperOf(c) == paper && needsSurface(c); },
            [&](const QPersistentModelIndex &c) { return paperOf(c) == paper && inException(c); },
        };
        // The tests form the outer loop, so a stronger reason wins over an earlier position. A
        // page with 0x28 bits at the end of the list is taken before a mere exception at its
        // start.
        for (const auto &accept : tries) {
            for (const QPersistentModelIndex &c : qAsConst(record.candidates)) {
                if (c.isValid() && accept(c)) {
                    will_show_index = c;
                    return;
                }
            }
        }
    }
    // nothing to handle: the candidate after the shown one, or the shown one
    bool met = false;
    // With candidates A, B and C, a shown B leads to C. A shown C has no successor and stays the
    // result itself.
    for (const QPersistentModelIndex &c : qAsConst(record.candidates)) {
        if (!c.isValid())
            continue;
        if (met) {
            will_show_index = c;
            return;
        }
        if (c == current) {
            met = true;
            will_show_index = c;
        }
    }
}

void ExHandleKaohaoError::moveOn(const InfoBeforeModifySurface &recordBefore)
{
    QPointer<ExHandleKaohaoError> self(this);
    // Lets pending model updates arrive, so that the search sees the state after the change. This
    // can also destroy the editor, hence the guarded pointer.
    QCoreApplication::processEvents();
    if (!self)
        return;
    // Worked on as a copy, because GetNextHandleSurfaceIndex takes the record by non-const
    // reference.
    InfoBeforeModifySurface record = recordBefore;
    QModelIndex next;
    GetNextHandleSurfaceIndex(record, next);
    if (next.isValid())
        emit reqShow(next.sibling(next.row(), 1).data().toInt(), next.sibling(next.row(), 0).data().toInt());
    else
        emit reqShow(-1, -1);
}

void ExHandleKaohaoError::showProblem(int row)
{
    const int status = m_surfaceModel->index(row, 13).data().toInt();
    QString text;
    // A status may hold several flags; only the one that topExceptionFlag returns is explained, so
    // the user gets one instruction at a time.
    switch (topExceptionFlag(status)) {
    case 0x1000:
        text = tr("试卷重复：同一考生有多份试卷。请为不属于该考生的页选择正确的考生后保存，或删除多余的页。");
        break;
    case 0x20000:
        text = tr("识别失败：这一页没有识别出来。请选择“面”，点击图片下方的“蒙版”，把题卡拖到试卷上对齐后点击“重新识别”；"
                  "不是本科目的页请删除。");
        break;
    case 0x8000: {
        // Lists each recognised side once, in row order. Pages with sides 1, 1 and 2 give "1/2",
        // and a question mark stands in when no page has a known side.
        QStringList sides;
        for (int r = 0; r < m_surfaceModel->rowCount(); ++r) {
            const int side = m_surfaceModel->index(r, 7).data().toInt();
            if (side > 0 && !sides.contains(QString::number(side)))
                sides << QString::number(side);
        }
        text = tr("题卡缺页：这份试卷只扫到了第%1面。若缺少的一面单独列在异常试卷中，请为它选择同一考生后保存，两面会合成一份；"
                  "否则请删除本页，重新扫描整份试卷。")
                   .arg(sides.isEmpty() ? QStringLiteral("?") : sides.join(QLatin1Char('/')));
        break;
    }
    case 0x2000:
        text = tr("考生未找到：请在右侧输入考号或姓名，选择考生后点击“保存”。");
        break;
    case 0x10000:
        text = tr("题卡顺序异常：请为每一页选择正确的“面”后保存。");
        break;
    default:
        break; // another subject's page asks its own question on the right
    }
    m_labelProblem->setText(text);
    // An empty text hides the label, so nothing from the previous page stays on screen.
    m_labelProblem->setVisible(!text.isEmpty());
}

int ExHandleKaohaoError::statusNow(int surfaceId) const
{
    if (!m_surfaces)
        return 0;
    // Searches the exam's whole model and not m_surfaceModel: after a save the page may belong to
    // another paper and have dropped out of the filtered rows.
    for (int r = 0; r < m_surfaces->rowCount(); ++r)
        if (m_surfaces->index(r, 0).data().toInt() == surfaceId)
            return m_surfaces->index(r, 13).data().toInt();
    return 0;
}

QString ExHandleKaohaoError::savedText(int surfaceId) const
{
    const int status = statusNow(surfaceId);
    // A stored change does not settle every problem, so the message names what is still flagged.
    // The caller must let the model updates in first, or the old status would be read.
    if (topExceptionFlag(status) == 0)
        return tr("保存成功");
    return tr("保存成功，但这份试卷仍是“%1”，请看图片上方的提示").arg(exceptionFlagText(status));
}

void ExHandleKaohaoError::reShowSurfaceLater()
{
    QPointer<ExHandleKaohaoError> self(this);
    const int surface = m_surfaceId;
    // Runs on the next turn of the event loop, which may be the processEvents call in moveOn. If
    // another page is shown by then, the id no longer matches and nothing is redrawn.
    QTimer::singleShot(0, this, [self, surface] {
        if (self && self->m_surfaceId == surface)
            self->m_widgetImage->showSurface(surface, true);
    });
}

bool ExHandleKaohaoError::save()
{
    // A false result makes checkSaveAndContinue stay on this page. It is returned when no page is
    // shown, when the student or the absence is not chosen, when the page has left the model, and
    // when the disk is full.
    if (m_surfaceId < 1)
        return false;
    if (m_cbxNorvelhao->currentIndex() < 0) {
        showToast(toastWindow(), tr("请选择NORVEL号/姓名"), 3000);
        return false;
    }
    if (m_cbxQuekao->currentIndex() < 0) {
        showToast(toastWindow(), tr("请选择是否缺考"), 3000);
        return false;
    }
    InfoBeforeModifySurface record;
    GetInfoBeforeModifySurface(record);
    const int row = surfaceRow(m_surfaceId);
    if (row < 0)
        return false;
    // The stored values and the user's choices are copied into locals before anything changes.
    // Later steps run the event loop, and a refresh could then refill the fields with other
    // values.
    const int storedSide = m_surfaceModel->index(row, 7).data().toInt();
    const int status = m_surfaceModel->index(row, 13).data().toInt();
    const QString examinee = chosenExaminee();
    const int side = m_cbxMian->currentIndex() + 1;
    const bool absent = m_cbxQuekao->currentIndex() == 1;
    const int surface = m_surfaceId;
    // Kept now because the text depends on the page shown ("是,保存" for 0x80). The full-disk message
    // has to name the button the user pressed.
    const QString saveButton = m_btnSave->text();
    const QSharedPointer<pm::BatchEngine> batch = getCurSurfaceBatchEngine();
    QPointer<ExHandleKaohaoError> self(this);

    // Needs a batch that is not null. The first call stands inside the test for it, and the second
    // runs only if ok is true, which requires that the batch did the reading.
    auto assign = [&]() {
        // A page that was submitted goes with the sheets it was submitted
        // with (never with pages that joined its paper later); any other
        // page goes on its own.
        return (status & kWholePaper) ? batch->update_submission(surface, examinee, absent)
                                      : batch->update_surface(surface, examinee, absent);
    };
    // The side decides between two ways. If it is unchanged, or neither chosen nor stored, just
    // the student and the absence are written. Otherwise the page must be read again as the new
    // side: stored 1 and chosen 2 leads to reCon.
    if (side == storedSide || (side == 0 && storedSide < 1)) {
        if (batch) {
            const bool stored = assign();
            // The models take the change in first: a paper that is still an
            // exception is not reported as done.
            QCoreApplication::processEvents();
            // processEvents may have destroyed the editor, so no member may be touched before this
            // test.
            if (!self)
                return true;
            if (stored) {
                showToast(toastWindow(), savedText(surface), 3000);
            } else if (refusedOnFullDisk(batch)) {
                // Nothing was stored: the page stays with the user's choices,
                // to be saved again once the disk has room.
                Korvane::tellNotStoredOnFullDisk(toastWindow(), saveNotStoredText(saveButton));
                tellWithdrawn(batch);
                return false;
            } else {
                showToast(toastWindow(), failureText(batch, tr("保存失败")), 3000);
            }
            tellWithdrawn(batch);
        }
    } else {
        // Remains false when there is no batch, so that case ends in the failure message below.
        bool ok = false;
        if (batch) {
            // The work takes ok by reference, so the call may return only after the work has
            // ended; ok is read right after it. The batch is captured as a shared pointer, which
            // keeps the engine alive during the reading.
            AsynWorker::runBehindOverlay(this, tr("重新识别中..."), [&ok, batch, surface, examinee, side] {
                ok = batch->reCon(surface, examinee, side);
            });
            if (!self)
                return true;
            // the absent choice is written as well once the page was read
            if (ok && !assign())
                qWarning().noquote() << "paper editor: the absent choice of surface" << surface << "was not stored";
            tellWithdrawn(batch);
            // Tested before the general failure: here the page was recognised, and advising the
            // user to check the side would mislead.
            if (!ok && refusedOnFullDisk(batch)) {
                // Read, but not stored: the choices stay, to be saved again.
                Korvane::tellNotStoredOnFullDisk(toastWindow(), saveNotStoredText(saveButton));
                return false;
            }
        }
        if (!ok) {
            // The page could not be read as that side: the user's choices stay
            // on screen, with what to do next among what this page offers
            // (the mask is laid by hand on pages that were not recognised).
            showToast(toastWindow(),
                      m_widgetImage->maskToolsShown()
                          ? tr("识别失败：按第%1面没有识别出这一页。请检查“面”，或点击“蒙版”把题卡对齐后点击“重新识别”")
                                .arg(side)
                          : tr("识别失败：按第%1面没有识别出这一页。请检查“面”后再点击“%2”").arg(side).arg(m_btnSave->text()),
                      5000);
            return true;
        }
        showToast(toastWindow(), tr("识别成功"), 3000);
        // The page was read anew, so its picture is requested again even though its id has not
        // changed.
        reShowSurfaceLater();
    }
    moveOn(record);
    return true;
}

void ExHandleKaohaoError::on_btnSave_clicked()
{
    save();
}

void ExHandleKaohaoError::onBtnMark_clicked()
{
    if (m_cbxMian->currentIndex() < 0) {
        showToast(toastWindow(), tr("请选择试卷是第几面"), 3000);
        return;
    }
    if (!m_widgetImage->maskShown) {
        showToast(toastWindow(), tr("请先使用蒙版准确覆盖试卷后，再识别"), 3000);
        return;
    }
    if (m_surfaceId < 1)
        return;
    // Blocks a second click while the page is being read. On failure the button is enabled again
    // below, if the mask is still shown.
    m_btnMark->setEnabled(false);
    InfoBeforeModifySurface record;
    GetInfoBeforeModifySurface(record);
    const int side = m_cbxMian->currentIndex() + 1;
    QVector<QPair<QPoint, QPoint>> pairs;
    // Collected before the overlay starts, since the worker gets only copied values and must not
    // touch the widgets.
    m_widgetImage->getMatchPoints(pairs);
    const QSharedPointer<pm::BatchEngine> batch = getCurSurfaceBatchEngine();
    const int surface = m_surfaceId;
    QPointer<ExHandleKaohaoError> self(this);
    bool ok = false;
    if (batch) {
        AsynWorker::runBehindOverlay(this, tr("重新识别中..."), [&ok, batch, surface, side, pairs] {
            // This form of reCon takes the corner pairs and no student, unlike the one used in
            // save. Where the page lies under the template comes from the user's alignment.
            ok = batch->reCon(surface, side, pairs);
        });
        if (!self)
            return;
        tellWithdrawn(batch);
    }
    if (!ok) {
        // The template stays where the user laid it, to be laid closer, or
        // to be read again once its reading can be stored.
        m_btnMark->setEnabled(m_widgetImage->maskShown);
        // A full disk is told apart first: the alignment was good enough, and the user should make
        // room instead of moving the mask. Without a batch the test is false, and the general
        // advice is shown.
        if (refusedOnFullDisk(batch)) {
            Korvane::tellNotStoredOnFullDisk(toastWindow(), markNotStoredText());
            return;
        }
        // The batch's own reason goes before the advice to align better, which is used only when
        // the batch gives none.
        const QString why = batch ? batch->lastOperationError() : QString();
        showToast(toastWindow(),
                  why.isEmpty() ? tr("识别失败：请把题卡与试卷对齐得更准确一些（可用“0.1°”细调旋转）后再点击“重新识别”") : why,
                  5000);
        return;
    }
    showToast(toastWindow(), tr("识别成功"), 3000);
    reShowSurfaceLater();
    moveOn(record);
}

QString ExHandleKaohaoError::failureText(const QSharedPointer<pm::BatchEngine> &batch, const QString &fallback)
{
    // The batch says why a change was refused (no template, say).
    const QString why = batch ? batch->lastOperationError() : QString();
    return why.isEmpty() ? fallback : why;
}

bool ExHandleKaohaoError::refusedOnFullDisk(const QSharedPointer<pm::BatchEngine> &batch)
{
    // The batch engine recognises this case by the text of its last error, so the test must come
    // before another operation replaces that text. A null batch gives false.
    return batch && pm::BatchEngine::refusedOnFullDisk(batch->lastOperationError());
}

QString ExHandleKaohaoError::markNotStoredText()
{
    return tr("本页按蒙版识别的结果没有保存，蒙版仍在原处。请清理该磁盘的空间后再次点击“重新识别”。");
}

QString ExHandleKaohaoError::saveNotStoredText(const QString &button)
{
    return tr("本页的修改没有保存，右侧仍是您的选择。请清理该磁盘的空间后再次点击“%1”。").arg(button);
}

QString ExHandleKaohaoError::deleteNotStoredText(bool wholePaper, const QString &button)
{
    return (wholePaper ? tr("这份试卷没有删除。请清理该磁盘的空间后再次点击“%1”。")
                       : tr("本页没有删除。请清理该磁盘的空间后再次点击“%1”。"))
        .arg(button);
}

void ExHandleKaohaoError::tellWithdrawn(const QSharedPointer<pm::BatchEngine> &batch)
{
    // A change that took back the submission of submitted papers is told as
    // the result page tells it after a scan: those papers must be submitted
    // again.
    const QString notice = batch ? batch->takeWithdrawnNotice() : QString();
    if (!notice.isEmpty())
        MyMessageBox::showNotice(window(), notice);
}

void ExHandleKaohaoError::showMarkTip()
{
    MarkTipDlg tip(window());
    tip.exec();
}

void ExHandleKaohaoError::on_btnDelete_clicked()
{
    if (m_surfaceId < 1)
        return;
    // A delete cannot be undone: it is asked first, as batch deletes are.
    // The page asked about is the one deleted: a paper shown again while the
    // question waits (a list refresh, a late load) must not turn the answer
    // into the delete of another page.
    const int asked = m_surfaceId;
    QPointer<ExHandleKaohaoError> self(this);
    const int answer = MyMessageBox::question(window(), tr("删除后将不能恢复，您确定要删除吗？"), QString(),
                                              {MyMessageBox::primaryButton(tr("确定"), 1),
                                               MyMessageBox::secondaryButton(tr("取消"), 0)});
    // Any answer but 1 leaves the page alone, which includes the cancel button's 0.
    if (!self || answer != 1)
        return;
    // Tries to return to the page that was asked about. If it is not in the current paper,
    // showSurface leaves m_surfaceId at -1, and the comparison after it stops the delete.
    if (m_surfaceId != asked)
        showSurface(asked);
    if (m_surfaceId != asked) {
        showToast(toastWindow(), tr("这一页已不在当前试卷中，未删除"), 3000);
        return;
    }
    InfoBeforeModifySurface record;
    // Recorded before the delete, because afterwards the page's row is gone and its neighbours
    // could no longer be found from it.
    GetInfoBeforeModifySurface(record);
    const int row = surfaceRow(m_surfaceId);
    const QSharedPointer<pm::BatchEngine> batch = getCurSurfaceBatchEngine();
    if (row >= 0 && batch) {
        // The same bit chose the caption in showSurface, so the button deletes what it names: the
        // submission, or this page alone.
        const bool wholePaper = m_surfaceModel->index(row, 13).data().toInt() & kWholePaper;
        // The caption is copied because the shown page, and with it the text, may change before
        // the message is built.
        const QString deleteButton = m_btnDelete->text();
        const bool stored = wholePaper ? batch->delete_submission(m_surfaceId) : batch->delete_surface(m_surfaceId);
        if (!stored && refusedOnFullDisk(batch)) {
            // Nothing was deleted: the page stays shown, to be deleted again
            // once the disk has room.
            Korvane::tellNotStoredOnFullDisk(toastWindow(), deleteNotStoredText(wholePaper, deleteButton));
            tellWithdrawn(batch);
            return;
        }
        if (!stored)
            showToast(toastWindow(), failureText(batch, tr("删除失败")), 3000);
        tellWithdrawn(batch);
    }
    moveOn(record);
}

bool ExHandleKaohaoError::checkSaveAndContinue()
{
    if (m_surfaceId < 1)
        return false;
    const int row = surfaceRow(m_surfaceId);
    // The page has left the paper, so there is nothing to compare the fields with and the user may
    // go on.
    if (row < 0)
        return true;
    const QString storedExaminee = m_surfaceModel->index(row, 6).data().toString();
    const int storedSide = m_surfaceModel->index(row, 7).data().toInt();
    const bool storedAbsent = m_surfaceModel->index(row, 13).data().toInt() & kSurfaceAbsent;
    const QString examinee = chosenExaminee();
    const int side = m_cbxMian->currentIndex() + 1;
    const bool absent = m_cbxQuekao->currentIndex() == 1;
    // Compares the fields with the stored row and not with a changed mark, so an edit that was
    // taken back asks no question. Stored side 2 with index 1 and the same student and absence
    // counts as unchanged.
    if (examinee == storedExaminee && side == storedSide && absent == storedAbsent)
        return true;
    QPointer<ExHandleKaohaoError> self(this);
    const int answer = MyMessageBox::question(window(), tr("您已修改了题卡数据，是否需要保存？"), QString(),
                                              {MyMessageBox::primaryButton(tr("保存"), 0x800),
                                               MyMessageBox::primaryButton(tr("不保存"), 0x10000),
                                               MyMessageBox::primaryButton(tr("取消"), 0x400000)});
    // The question runs its own event loop, and the editor may be gone when it returns. False also
    // keeps the caller from emitting a signal on it.
    if (!self)
        return false;
    if (answer == 0x800)
        return save();   // a refused save keeps the user's edits on screen
    // Not saving (0x10000) lets the caller go on and drops the edits; cancel (0x400000) stays on
    // the page with the edits intact.
    return answer != 0x400000;
}

void ExHandleKaohaoError::on_btnPrePaper_clicked()
{
    // The signal only asks for the previous paper; this class does not switch by itself and goes
    // on showing the current one until showPaper or showPaperOf is called.
    if (checkSaveAndContinue())
        emit reqPrePaper();
}

void ExHandleKaohaoError::on_btnNextPaper_clicked()
{
    if (checkSaveAndContinue())
        emit reqNextPaper();
}
