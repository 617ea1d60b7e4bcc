/*
 * Shows how far the papers of one exam subject are uploaded: a table of totals per school and,
 * behind a school's view button, a table of its students. The exam and subject boxes lead to
 * ShowSelectedCourseContent, which opens the subject's engine and feeds its student model to the
 * totals, the school and class lists and the student table. Choices in the tool bar become filters
 * on these models, and the models' signals refresh the cell widgets and the three counters. Export
 * is a separate path that fetches a file from the server and saves it. resetCurrent empties the
 * page when no subject can be shown.
 */
#include "ExamScanStatus.h"

#include "BanjiExtModel.h"
#include "BanjiKaochangModel.h"
#include "ScanViewHelpers.h"
#include "CustomAlternateStyle.h"
#include "ExamUploadModel.h"
#include "LocalPaperView.h"
#include "SchoolExtModel.h"
#include "SchoolModel.h"
#include "SmallWidgets.h"
#include "ToastTip.h"
#include "UniversalOperateWidget.h"
#include "UploadOperateWidget.h"
#include "UploadSchoolTotalModel.h"
#include "WaitingMaskWidget.h"

#include "Corriden.h"
#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Column numbers used both on the engine's student model and on m_examUploadModel. In the upload
// state column, 1 means uploaded and any other value counts as not uploaded.
enum StatusStudentColumn { StatusColId = 0, StatusColClassName = 11, StatusColName = 12, StatusColExamRoom = 19, StatusColUploadState = 22 };
// Keys under which a row's button widget carries its school; written when the widget is made or
// its row changes, and read back in viewSchool.
enum { DataSchoolId = 257, DataSchoolName = 258 };

const char kStatusStyle[] =
    "ExamScanStatus{background:#FFFFFF;}"
    "#widgetHeader QComboBox{border:none;background:transparent;font-size:22px;color:#2B3440;min-height:30px;"
    "max-height:30px;padding-right:23px;}"
    "#widgetHeader QComboBox::drop-down{border:none;subcontrol-position:center right;}"
    "#widgetHeader QComboBox::down-arrow{image:url(:/Korvane/Resources/imgs/caidanbiaoshi.png);}"
    "#label31{font-size:22px;color:#44C4FF;}#label41{font-size:22px;color:#2BD48D;}"
    "#label51{font-size:22px;color:#92A0AF;}"
    "#label32,#label42,#label52,#btnFanhui{font-size:12px;color:#999999;}"
    "#btnFanhui{border:none;background:transparent;}"
    "#line4,#line5,#line6{color:#E3EEF3;}"
    "#widgetTool{border-top:1px solid #E9EFF5;}"
    "#btnDaochu{background:#2BD48D;color:#FFFFFF;font-size:12px;border-radius:4px;border:none;}"
    "#btnDaochu:disabled{background:#9FE6C6;}"
    "#widgetTool QComboBox,#editKey{font-size:12px;color:#92A1AF;min-height:32px;max-height:32px;"
    "border:1px solid #E3EEF3;border-radius:4px;padding-left:8px;}"
    "#widgetTool QComboBox::drop-down{border:none;}"
    "#widgetTool QComboBox::down-arrow{image:url(:/Korvane/Resources/imgs/xialasanjiao.png);}"
    "#btnChaxun{border:none;background:transparent;image:url(:/Korvane/Resources/imgs/chazhao.png);}"
    "QTableView{font-size:12px;color:#2B3440;border:none;outline:none;alternate-background-color:#F6F9FC;}"
    "QHeaderView::section{font-size:12px;color:#8091A3;background:#F6F9FC;border:none;height:40px;}"
    "#tableSchool{gridline-color:#DCE8ED;}"
    "#tableSchool QHeaderView::section{border-right:1px solid #DCE8ED;border-bottom:1px solid #DCE8ED;}"
    "#labelStatus{font-size:12px;color:#495060;}"
    "#btnView{border:none;background:transparent;color:#2BD48D;font-size:12px;}";

// Holds the function that asks for the save path, at first Qt's own file dialog. The static inside
// is shared by all instances of the page, so a replacement given to setSaveFileDialog holds for
// the whole process until another one is set.
ExamScanStatus::SaveFileDialog &saveDialog()
{
    static ExamScanStatus::SaveFileDialog dialog = [](QWidget *parent, const QString &caption, const QString &path,
                                                      const QString &filter) {
        return QFileDialog::getSaveFileName(parent, caption, path, filter);
    };
    return dialog;
}

QLabel *counter(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QFrame *statusSeparator(QWidget *parent, const char *name)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::VLine);
    return line;
}

} // namespace

ExamScanStatus::ExamScanStatus(QWidget *parent)
    : QWidget(parent), FinalNavigatableBase(QStringLiteral("/korvane/scanpage/examscanstatuspage"))
{
    setObjectName(QStringLiteral("ExamScanStatus"));
    buildForm();
    // Connects slots such as on_cbxKemu_currentIndexChanged by the object names of the child
    // widgets, so the form must be built and named before this call.
    QMetaObject::connectSlotsByName(this);

    // The upload and totals models are created before any box gets its model: a box that takes its
    // first row fires its slot at once, and those slots use m_examUploadModel or m_totalModel.
    m_examUploadModel = new ExamUploadModel(this);
    m_totalModel = new UploadSchoolTotalModel(this);
    m_banjiModel = new BanjiKaochangModel(this);
    m_banjiExtModel = new BanjiExtModel(this);
    // The class box reads through two layers: m_banjiModel lists each class once and
    // m_banjiExtModel adds the prompt row on top. That is why applyStudentFilter takes index 0 as
    // no choice.
    m_banjiExtModel->setSourceModel(m_banjiModel);
    m_cbxBanji->setModel(m_banjiExtModel);
    m_schoolModel = new SchoolModel(this);
    m_schoolExtModel = new SchoolExtModel(this);
    m_schoolExtModel->setSourceModel(m_schoolModel);
    m_cbxXuexiao->setModel(m_schoolExtModel);

    m_tableStudent->setModel(m_examUploadModel);
    applyStudentColumns(0);

    m_tableSchool->setModel(m_totalModel);
    // The style owns its base: one of its own, never the table's shared style.
    m_alternateStyle = new CustomAlternateStyle(QStyleFactory::create(QStringLiteral("Fusion")), m_totalModel);
    m_alternateStyle->setParent(this);
    m_tableSchool->setStyle(m_alternateStyle);
    // Hiding affects the view only: the school id can still be read from the model, and
    // setOperateWidgetForSchoolTableRow does so for the button data.
    m_tableSchool->setColumnHidden(UploadSchoolTotalModel::ColSchoolId, true);
    m_tableSchool->setColumnHidden(UploadSchoolTotalModel::ColGroupId, true);
    QHeaderView *schoolHeader = m_tableSchool->horizontalHeader();
    // The mode for the whole header comes first and the fixed sequence column after it as the
    // exception; the other way round, Stretch would overwrite Fixed.
    schoolHeader->setSectionResizeMode(QHeaderView::Stretch);
    schoolHeader->setSectionResizeMode(UploadSchoolTotalModel::ColSequence, QHeaderView::Fixed);
    schoolHeader->resizeSection(UploadSchoolTotalModel::ColSequence, 80);
    schoolHeader->setStretchLastSection(true);

    // Resizing or showing the viewport changes which rows are visible without any model signal, so
    // eventFilter watches for these events.
    m_tableStudent->viewport()->installEventFilter(this);
    connect(m_tableStudent->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ExamScanStatus::ensureStudentRowWidgets);
    connect(m_examUploadModel, &QAbstractItemModel::modelReset, this, &ExamScanStatus::examScanStatusModel_reset);
    connect(m_examUploadModel, &QAbstractItemModel::rowsRemoved, this, &ExamScanStatus::ensureStudentRowWidgets);
    connect(m_examUploadModel, &QAbstractItemModel::layoutChanged, this, &ExamScanStatus::ensureStudentRowWidgets);
    connect(m_examUploadModel, &QAbstractItemModel::rowsInserted, this, &ExamScanStatus::examScanStatusModel_rowsInserted);
    connect(m_examUploadModel, &QAbstractItemModel::dataChanged, this, &ExamScanStatus::examScanStatusModel_dataChanged);
    connect(m_totalModel, &QAbstractItemModel::modelReset, this, &ExamScanStatus::uploadSchoolTotalModel_reset);
    connect(m_totalModel, &QAbstractItemModel::rowsInserted, this, &ExamScanStatus::uploadSchoolTotalModel_rowsInserted);
    connect(m_totalModel, &QAbstractItemModel::dataChanged, this, &ExamScanStatus::uploadSchoolTotalModel_dataChanged);
    // The counters follow the same model through the delayed version, so a burst of signals costs
    // one recount.
    connect(m_examUploadModel, &QAbstractItemModel::modelReset, this, &ExamScanStatus::recountClassDelay);
    connect(m_examUploadModel, &QAbstractItemModel::rowsInserted, this, &ExamScanStatus::recountClassDelay);
    connect(m_examUploadModel, &QAbstractItemModel::rowsRemoved, this, &ExamScanStatus::recountClassDelay);
    connect(m_examUploadModel, &QAbstractItemModel::dataChanged, this, &ExamScanStatus::recountClassDelay);
}

ExamScanStatus::~ExamScanStatus()
{
    // The tables drop their models here, because the child objects are deleted only later, by the
    // base class destructor; by then neither table reads a model that is going away.
    m_tableStudent->setModel(nullptr);
    m_tableSchool->setModel(nullptr);
    // The table goes back to the shared style before its own one is deleted.
    m_tableSchool->setStyle(nullptr);
}

void ExamScanStatus::setSaveFileDialog(SaveFileDialog dialog) { saveDialog() = std::move(dialog); }

void ExamScanStatus::buildForm()
{
    resize(1024, 640);
    setMinimumSize(1024, 640);
    setAttribute(Qt::WA_StyledBackground);
    // The style sheet finds widgets by object name. Renaming one below loses its look without any
    // error and, where a slot is named after it, the connection too.
    setStyleSheet(QString::fromUtf8(kStatusStyle));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("widgetHeader"));
    header->setFixedHeight(90);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(40, 0, 40, 0);
    auto *choice = new QVBoxLayout;
    auto *boxes = new QHBoxLayout;
    boxes->setSpacing(28);
    m_cbxKaoshi = new MyComboBoxShadowView(header);
    m_cbxKaoshi->setObjectName(QStringLiteral("cbxKaoshi"));
    m_cbxKemu = new MyComboBoxShadowView(header);
    m_cbxKemu->setObjectName(QStringLiteral("cbxKemu"));
    for (QComboBox *box : {static_cast<QComboBox *>(m_cbxKaoshi), static_cast<QComboBox *>(m_cbxKemu)}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        boxes->addWidget(box);
    }
    boxes->addStretch(1);
    choice->addStretch(1);
    choice->addLayout(boxes);
    m_labelSchoolName = new QLabel(QStringLiteral("学校名称"), header);
    m_labelSchoolName->setObjectName(QStringLiteral("labelSchoolName"));
    choice->addWidget(m_labelSchoolName);
    choice->addStretch(1);
    headerLayout->addLayout(choice);
    headerLayout->addStretch(1);

    m_widgetClassCount = new QWidget(header);
    m_widgetClassCount->setObjectName(QStringLiteral("widgetClassCount"));
    auto *counts = new QHBoxLayout(m_widgetClassCount);
    counts->setSpacing(18);
    // Each entry gives one counter's number label, caption label, separator, first number and
    // caption text. The first numbers only stand until recountClass or resetCurrent writes others.
    // The entries must keep the order of the numbers array below, which ties the first to
    // m_label31, the second to m_label41 and the third to m_label51.
    const struct
    {
        const char *number;
        const char *caption;
        const char *line;
        const char *initial;
        const char *text;
    } boxesOfCounts[] = {{"label31", "label32", "line4", "98", "考生总数"},
                         {"label41", "label42", "line5", "20", "已上传"},
                         {"label51", "label52", "line6", "78", "未上传"}};
    QLabel **numbers[] = {&m_label31, &m_label41, &m_label51};
    for (int i = 0; i < 3; ++i) {
        auto *column = new QVBoxLayout;
        *numbers[i] = counter(m_widgetClassCount, boxesOfCounts[i].number, QString::fromUtf8(boxesOfCounts[i].initial));
        column->addWidget(*numbers[i]);
        column->addWidget(counter(m_widgetClassCount, boxesOfCounts[i].caption, QString::fromUtf8(boxesOfCounts[i].text)));
        counts->addLayout(column);
        counts->addWidget(statusSeparator(m_widgetClassCount, boxesOfCounts[i].line));
    }
    m_btnFanhui = makeBackButton(m_widgetClassCount);
    counts->addWidget(m_btnFanhui);
    headerLayout->addWidget(m_widgetClassCount);
    layout->addWidget(header);

    auto *tool = new QWidget(this);
    tool->setObjectName(QStringLiteral("widgetTool"));
    tool->setAttribute(Qt::WA_StyledBackground);
    tool->setFixedHeight(66);
    auto *toolLayout = new QHBoxLayout(tool);
    toolLayout->setContentsMargins(40, 15, 40, 15);
    m_btnDaochu = new QPushButton(QStringLiteral("导出全部"), tool);
    m_btnDaochu->setObjectName(QStringLiteral("btnDaochu"));
    m_btnDaochu->setFixedSize(84, 32);
    m_btnDaochu->setCursor(Qt::PointingHandCursor);
    toolLayout->addWidget(m_btnDaochu);
    toolLayout->addStretch(1);
    m_cbxXuexiao = new MyComboBoxShadowView(tool);
    m_cbxXuexiao->setObjectName(QStringLiteral("cbxXuexiao"));
    m_cbxXuexiao->setMinimumWidth(180);
    toolLayout->addWidget(m_cbxXuexiao);
    m_widgetSearch = new QWidget(tool);
    m_widgetSearch->setObjectName(QStringLiteral("widgetSearch"));
    auto *search = new QHBoxLayout(m_widgetSearch);
    search->setContentsMargins(0, 0, 0, 0);
    search->setSpacing(10);
    m_cbxBanji = new MyComboBoxShadowView(m_widgetSearch);
    m_cbxBanji->setObjectName(QStringLiteral("cbxBanji"));
    m_cbxBanji->setMinimumWidth(180);
    m_cbxZhuangtai = new MyComboBoxShadowView(m_widgetSearch);
    m_cbxZhuangtai->setObjectName(QStringLiteral("cbxZhuangtai"));
    m_cbxZhuangtai->setMinimumWidth(180);
    // applyStudentFilter relies on this order: 0 is the prompt, 1 not uploaded, 2 uploaded.
    m_cbxZhuangtai->addItems({QStringLiteral("请选择试卷状态"), QStringLiteral("未上传"), QStringLiteral("已上传")});
    m_editKey = new QLineEdit(m_widgetSearch);
    m_editKey->setObjectName(QStringLiteral("editKey"));
    m_editKey->setMinimumWidth(151);
    m_editKey->setPlaceholderText(QStringLiteral("请输入NORVEL号/姓名"));
    m_btnChaxun = new QPushButton(m_widgetSearch);
    m_btnChaxun->setObjectName(QStringLiteral("btnChaxun"));
    m_btnChaxun->setIconSize(QSize(17, 17));
    m_btnChaxun->setFixedSize(32, 32);
    m_btnChaxun->setCursor(Qt::PointingHandCursor);
    search->addWidget(m_cbxBanji);
    search->addWidget(m_cbxZhuangtai);
    auto *keyRow = new QHBoxLayout;
    keyRow->setSpacing(0);
    keyRow->addWidget(m_editKey);
    keyRow->addWidget(m_btnChaxun);
    search->addLayout(keyRow);
    toolLayout->addWidget(m_widgetSearch);
    layout->addWidget(tool);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    // Builds a named page around one read-only table, hands the table back through the pointer
    // argument and returns the page. The page pointers are kept because isSchoolViewShown compares
    // them with the stack's current widget.
    auto makePage = [this](const char *pageName, const char *tableName, QTableView **table) {
        auto *page = new QWidget(m_stack);
        page->setObjectName(QLatin1String(pageName));
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(40, 0, 40, 0);
        *table = new QTableView(page);
        (*table)->setObjectName(QLatin1String(tableName));
        setupReadOnlyTable(*table);
        (*table)->horizontalHeader()->setMinimumHeight(40);
        pageLayout->addWidget(*table);
        m_stack->addWidget(page);
        return page;
    };
    m_paperPage = makePage("paperPage", "tableStudent", &m_tableStudent);
    m_schoolPage = makePage("schoolPage", "tableSchool", &m_tableSchool);
    m_tableStudent->setShowGrid(false);
    m_tableSchool->setShowGrid(true);
    layout->addWidget(m_stack, 1);
}

bool ExamScanStatus::isSchoolViewShown() const { return m_stack->currentWidget() == m_schoolPage; }

void ExamScanStatus::toast(const QString &text) { showToast(window(), text, 3000); }

// Opens the page on a given subject. Filling the two boxes can change the subject index several
// times, so its slot is held off meanwhile and the content is loaded once at the end, for whatever
// the boxes then show.
void ExamScanStatus::showExam(QSharedPointer<pm::ExamEngine> examEngine)
{
    m_subjectChangeSuppressed = true;
    initalizeExamComboBox(examEngine);
    m_subjectChangeSuppressed = false;
    ShowSelectedCourseContent();
    if (m_examEngine)
        pm::EnginePublic::curInstance()->setLastExamEngine(m_examEngine->scanExamId1());
}

// Finds the exam row by its id in column 0 and the subject below it by its id in column 2, then
// points both boxes at them. Without an engine only the exam list is set, and an engine that is
// not in the list leaves the boxes as setModel left them.
void ExamScanStatus::initalizeExamComboBox(QSharedPointer<pm::ExamEngine> examEngine)
{
    // Kept as a member because the boxes hold only a plain pointer to the model.
    m_examModel = pm::EnginePublic::curInstance()->examModel();
    QAbstractItemModel *model = m_examModel.data();
    // QComboBox does not accept a null model, so with no exam list the box gets an empty model of
    // its own.
    m_cbxKaoshi->setModel(model ? model : new QStandardItemModel(m_cbxKaoshi));
    m_cbxKaoshi->setModelColumn(1);
    if (!model || !examEngine)
        return;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex exam = model->index(r, 0);
        if (exam.data().toString() != examEngine->examid())
            continue;
        for (int s = 0; s < model->rowCount(exam); ++s) {
            if (model->index(s, 2, exam).data().toString() == examEngine->scanExamId1()) {
                // The exam is set before the subject, as its slot points the subject box at the
                // exam's children. The lines below do the same once more, because no signal comes
                // when this row was already the current one.
                m_cbxKaoshi->setCurrentIndex(r);
                m_cbxKemu->setModel(model);
                m_cbxKemu->setRootModelIndex(exam);
                m_cbxKemu->setModelColumn(4);
                m_cbxKemu->setCurrentIndex(s);
                fitComboToContents(m_cbxKaoshi);
                fitComboToContents(m_cbxKemu);
                break;
            }
        }
        break;
    }
}

// Exams and subjects are two levels of one tree: the subject box shows the same model, rooted at
// the chosen exam's row. An index of -1, a box without a current exam, leaves the subject box as
// it is.
void ExamScanStatus::on_cbxKaoshi_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    QAbstractItemModel *model = m_cbxKaoshi->model();
    m_cbxKemu->setModel(model);
    m_cbxKemu->setRootModelIndex(model->index(index, 0));
    m_cbxKemu->setModelColumn(4);
    fitComboToContents(m_cbxKemu);
}

// Ignored while showExam fills the boxes, since it loads the content itself afterwards.
void ExamScanStatus::on_cbxKemu_currentIndexChanged(int)
{
    if (!m_subjectChangeSuppressed)
        ShowSelectedCourseContent();
}

// Loads the subject now selected and puts the page back to its starting state: totals in front,
// prompts in the boxes, no search key, no student filter. With no subject selected, or one whose
// engine cannot be had, the page is emptied instead.
void ExamScanStatus::ShowSelectedCourseContent()
{
    const int index = m_cbxKemu->currentIndex();
    if (index < 0) {
        resetCurrent();
        return;
    }
    // The row number counts within the chosen exam, so the box's root must go along; without it
    // the id would be read from the exam level of the tree.
    const QString scanExamId = m_cbxKemu->model()->index(index, 2, m_cbxKemu->rootModelIndex()).data().toString();
    const QSharedPointer<pm::ExamEngine> engine = pm::EnginePublic::curInstance()->examEngine(scanExamId);
    if (!engine) {
        // A subject the workspace cannot open is shown as nothing.
        resetCurrent();
        return;
    }
    // Counts the subjects really opened; the two early returns above do not add to it.
    ++m_subjectLoads;
    // The subject's id type and arrangement may arrive from the server later.
    disconnect(m_baseInfoConnection);
    m_examEngine = engine;
    m_baseInfoConnection = connect(engine.data(), &pm::ExamEngine::baseInfoLoadCompleted, this, [this] {
        if (m_examEngine)
            updateUiByStudentIDType(m_examEngine->GetStudentIdType(), m_examEngine->GetExamRoomArrangement());
    });
    pm::EnginePublic::curInstance()->setLastExamEngine(scanExamId);

    m_studentModel = engine->studentModel();
    m_banjiModel->setSourceModel(m_studentModel.data());
    m_schoolModel->setSourceModel(m_studentModel.data());
    m_examUploadModel->setSourceModel(m_studentModel.data());
    QString loginId;
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(loginId);
    m_totalModel->setStudentModel(m_studentModel.data(), loginId);
    // Applies the values known so far at once; the connection above repeats this when the engine
    // reports its data.
    updateUiByStudentIDType(engine->GetStudentIdType(), engine->GetExamRoomArrangement());

    m_cbxBanji->setCurrentIndex(0);
    m_cbxZhuangtai->setCurrentIndex(0);
    m_cbxXuexiao->setCurrentIndex(0);
    m_editKey->clear();
    showSchoolView();
    // This call has to come last. Moving the boxes above can run applyStudentFilter, which still
    // uses the m_schoolId of the last school viewed; here the school is empty and -1 stands for
    // either state, so the table ends up unfiltered.
    m_examUploadModel->setFilter(QString(), QString(), -1, QString());
    recountClass();
}

void ExamScanStatus::updateUiByStudentIDType(int studentIdType, int examRoomArrangement)
{
    m_examUploadModel->setStudentIdType(studentIdType);
    m_totalModel->setArrangement(examRoomArrangement);
    applyStudentColumns(examRoomArrangement);
}

// Shown, left to right: row number, id, name, class (or exam room), upload
// state. The header forgets hidden sections and their order while the model
// has no columns, so this runs again whenever a student model arrives.
void ExamScanStatus::applyStudentColumns(int examRoomArrangement)
{
    QHeaderView *header = m_tableStudent->horizontalHeader();
    const bool byRoom = examRoomArrangement == 1;
    const int place = byRoom ? StatusColExamRoom : StatusColClassName;
    // A column below RowNumberColumn is hidden unless it is one of the four named here.
    // RowNumberColumn itself lies past the end of the loop and is not hidden.
    for (int c = 0; c < ExamUploadModel::RowNumberColumn; ++c) {
        const bool shown = c == StatusColId || c == StatusColName || c == StatusColUploadState || c == place;
        m_tableStudent->setColumnHidden(c, !shown);
    }
    // Sections are moved into place from left to right, so a later move does not disturb those
    // already placed. With arrangement 0 the row number is followed by columns 0, 12, 11 and 22;
    // with arrangement 1, column 19 stands where 11 was. visualIndex is negative while the header
    // has no such section, and the move is then skipped.
    const int order[] = {ExamUploadModel::RowNumberColumn, StatusColId, StatusColName, place, StatusColUploadState};
    for (int visual = 0; visual < int(std::size(order)); ++visual) {
        if (header->visualIndex(order[visual]) >= 0)
            header->moveSection(header->visualIndex(order[visual]), visual);
    }
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setStretchLastSection(true);
}

// The school box belongs to the totals, the search fields and the school name to a single school's
// students; viewSchool makes the opposite switch.
void ExamScanStatus::showSchoolView()
{
    m_stack->setCurrentWidget(m_schoolPage);
    m_cbxXuexiao->show();
    m_widgetSearch->hide();
    m_labelSchoolName->hide();
}

// Row 0 is the prompt, so it and a box without a current row pass an empty filter; from row 1 on,
// the school's name is passed.
void ExamScanStatus::on_cbxXuexiao_currentIndexChanged(int index)
{
    m_totalModel->setSchoolFilter(index > 0 ? m_cbxXuexiao->currentText() : QString());
}

void ExamScanStatus::uploadSchoolTotalModel_reset()
{
    // Column 7 spans each school's rows, so only the first row of a school
    // shows its button: the covered rows get none (a regroup of a large
    // subject then makes one widget per school, not one per class).
    for (int i = 0; i < m_totalModel->rowCount(); ++i) {
        if (m_totalModel->groupSpan(i) > 0)
            setOperateWidgetForSchoolTableRow(i);
    }
    // Spans are the view's own state: the previous grouping's go first.
    m_tableSchool->clearSpans();
    // Maps the first row of a school to its number of rows. With 0 to 3 and 3 to 1, the four
    // columns below are merged over rows 0 to 2, while the school in row 3 is skipped, as a span
    // of one row merges nothing.
    const QMap<int, int> spans = m_totalModel->groupSpans();
    for (auto it = spans.constBegin(); it != spans.constEnd(); ++it) {
        if (it.value() < 2)
            continue;
        for (int c : {int(UploadSchoolTotalModel::ColSequence), int(UploadSchoolTotalModel::ColSchoolName),
                      int(UploadSchoolTotalModel::ColSchoolProgress), int(UploadSchoolTotalModel::ColOperate)})
            m_tableSchool->setSpan(it.key(), c, it.value(), 1);
    }
}

// The button carries the school's id and name itself, so viewSchool does not depend on a row
// number that a regroup may have changed. setIndexWidget hands the widget to the table, which also
// removes one set there earlier.
void ExamScanStatus::setOperateWidgetForSchoolTableRow(int i)
{
    auto *buttons = new UniversalOperateWidget;
    buttons->addButton(1, QStringLiteral("查看"), true, 0);
    buttons->setButtonData(DataSchoolId, m_totalModel->index(i, UploadSchoolTotalModel::ColSchoolId).data(Qt::DisplayRole));
    buttons->setButtonData(DataSchoolName, m_totalModel->index(i, UploadSchoolTotalModel::ColSchoolName).data(Qt::EditRole));
    connect(buttons, &UniversalOperateWidget::buttonClicked, this, &ExamScanStatus::viewSchool);
    m_tableSchool->setIndexWidget(m_totalModel->index(i, UploadSchoolTotalModel::ColOperate), buttons);
}

void ExamScanStatus::uploadSchoolTotalModel_rowsInserted(const QModelIndex &, int first, int last)
{
    for (int i = first; i <= last; ++i)
        setOperateWidgetForSchoolTableRow(i);
}

void ExamScanStatus::uploadSchoolTotalModel_dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                                        const QVector<int> &)
{
    for (int i = topLeft.row(); i <= bottomRight.row(); ++i) {
        auto *buttons = qobject_cast<UniversalOperateWidget *>(
            m_tableSchool->indexWidget(m_totalModel->index(i, UploadSchoolTotalModel::ColOperate)));
        // Rows covered by a school's span have no button and are skipped. The others need the new
        // values, or a click would open the school that the row showed before.
        if (!buttons)
            continue;
        buttons->setButtonData(DataSchoolId, m_totalModel->index(i, UploadSchoolTotalModel::ColSchoolId).data(Qt::DisplayRole));
        buttons->setButtonData(DataSchoolName, m_totalModel->index(i, UploadSchoolTotalModel::ColSchoolName).data(Qt::EditRole));
    }
}

// Goes from the totals to the students of one school. The school comes from the button widget
// found by sender(), so a call that is not made through such a widget's signal does nothing.
void ExamScanStatus::viewSchool(int)
{
    auto *buttons = qobject_cast<UniversalOperateWidget *>(sender());
    if (!buttons)
        return;
    m_schoolId = buttons->buttonData(DataSchoolId).toString();
    m_labelSchoolName->setText(buttons->buttonData(DataSchoolName).toString());
    m_labelSchoolName->show();
    m_widgetSearch->show();
    m_cbxXuexiao->hide();
    m_stack->setCurrentWidget(m_paperPage);
    // The class list is narrowed to the school first, so the class box goes back to its prompt
    // over the new list.
    m_banjiModel->setSchoolId(m_schoolId);
    {
        // One filter run for the whole change, below.
        const QSignalBlocker blockClass(m_cbxBanji);
        const QSignalBlocker blockState(m_cbxZhuangtai);
        m_cbxBanji->setCurrentIndex(0);
        m_cbxZhuangtai->setCurrentIndex(0);
    }
    m_editKey->clear();
    m_examUploadModel->setFilter(m_schoolId, QString(), -1, QString());
}

// Gathers the tool bar's choices into one filter call for the school in m_schoolId. The state
// box's index is turned into the model's value: the prompt gives -1 for either state, index 1
// gives 0 and index 2 gives 1. With the class box on its prompt and the state box at index 2, the
// call gets an empty class name and state 1.
void ExamScanStatus::applyStudentFilter()
{
    const QString className = m_cbxBanji->currentIndex() < 1 ? QString() : m_cbxBanji->currentText();
    const int stateIndex = m_cbxZhuangtai->currentIndex();
    const int state = stateIndex < 1 ? -1 : (stateIndex == 1 ? 0 : 1);
    m_examUploadModel->setFilter(m_schoolId, className, state, m_editKey->text());
}

// These four slots share one filter run. Typing alone does not start it, but a change in either
// box also takes up the text typed so far, since all fields are read each time.
void ExamScanStatus::on_btnChaxun_clicked() { applyStudentFilter(); }
void ExamScanStatus::on_editKey_returnPressed() { applyStudentFilter(); }
void ExamScanStatus::on_cbxBanji_currentIndexChanged(int) { applyStudentFilter(); }
void ExamScanStatus::on_cbxZhuangtai_currentIndexChanged(int) { applyStudentFilter(); }

// Puts the upload cell into the state column of one row. The cell is given the student's id, and
// viewPaper opens the paper by that id rather than by a row number, which filtering can change.
void ExamScanStatus::setOperateWidgetForStudentTableRow(int i)
{
    auto *cell = new UploadOperateWidget;
    cell->setExaminee(m_examUploadModel->index(i, StatusColId).data(Qt::DisplayRole).toString(),
                      m_examUploadModel->index(i, StatusColUploadState).data(Qt::EditRole).toInt() == 1);
    connect(cell, &UploadOperateWidget::requestView, this, &ExamScanStatus::viewPaper);
    m_tableStudent->setIndexWidget(m_examUploadModel->index(i, StatusColUploadState), cell);
}

// Row widgets are made for the rows the table shows: a subject of ten
// thousand students does not get ten thousand widgets at once, and rows
// that scroll into view get theirs then.
void ExamScanStatus::examScanStatusModel_reset() { ensureStudentRowWidgets(); }

void ExamScanStatus::examScanStatusModel_rowsInserted(const QModelIndex &, int, int) { ensureStudentRowWidgets(); }

// Gives the rows on screen their missing cells. Rows that already have one are left alone, so this
// can run after any scroll, resize or model signal without building cells twice.
void ExamScanStatus::ensureStudentRowWidgets()
{
    const int rows = m_examUploadModel->rowCount();
    // A hidden table has no useful row positions; the viewport's Show event brings the call back
    // through eventFilter.
    if (rows == 0 || !m_tableStudent->isVisible())
        return;
    const int height = m_tableStudent->viewport()->height();
    if (height <= 0)
        return;
    // rowAt gives -1 where no row lies. At the bottom edge this means that the rows end above it,
    // so the last row of the model is taken.
    int first = m_tableStudent->rowAt(0);
    int last = m_tableStudent->rowAt(height - 1);
    if (first < 0)
        first = 0;
    if (last < 0)
        last = rows - 1;
    // Looks five rows past the lower edge, but not past the end. With rows 20 to 34 on screen,
    // rows 20 to 39 are checked in a model of 100 rows, and rows 20 to 36 in one of 37.
    last = std::min(rows - 1, last + 5);
    for (int i = first; i <= last; ++i) {
        if (!m_tableStudent->indexWidget(m_examUploadModel->index(i, StatusColUploadState)))
            setOperateWidgetForStudentTableRow(i);
    }
}

bool ExamScanStatus::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees the event before the viewport has handled it, so rowAt could still answer
    // for the old size. The work therefore waits for the next turn of the event loop, and the
    // event itself passes on.
    if (watched == m_tableStudent->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        QTimer::singleShot(0, this, &ExamScanStatus::ensureStudentRowWidgets);
    return QWidget::eventFilter(watched, event);
}

void ExamScanStatus::examScanStatusModel_dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                                     const QVector<int> &)
{
    for (int i = topLeft.row(); i <= bottomRight.row(); ++i) {
        auto *cell = qobject_cast<UploadOperateWidget *>(
            m_tableStudent->indexWidget(m_examUploadModel->index(i, StatusColUploadState)));
        // Only rows that have a cell need refreshing; a row that scrolls into view later reads the
        // current state when its cell is made.
        if (cell)
            cell->setExaminee(m_examUploadModel->index(i, StatusColId).data(Qt::DisplayRole).toString(),
                              m_examUploadModel->index(i, StatusColUploadState).data(Qt::EditRole).toInt() == 1);
    }
}

// The dialog lives on the stack: exec runs its own event loop and returns when the dialog is
// closed, after which the view is destroyed.
void ExamScanStatus::viewPaper(QString examineeID)
{
    LocalPaperView view(window());
    view.showRemoteExam(m_examEngine, examineeID);
    view.exec();
}

// Counts over the whole student model and not the filtered table, so the numbers do not depend on
// the school, class or state chosen. With 98 students, 20 of them in state 1, the labels show 98,
// 20 and 78; without a model they show zeros.
void ExamScanStatus::recountClass()
{
    int total = 0;
    int uploaded = 0;
    if (m_studentModel) {
        total = m_studentModel->rowCount();
        for (int r = 0; r < total; ++r) {
            if (m_studentModel->index(r, StatusColUploadState).data(Qt::EditRole).toInt() == 1)
                ++uploaded;
        }
    }
    m_label31->setText(QString::number(total));
    m_label41->setText(QString::number(uploaded));
    m_label51->setText(QString::number(total - uploaded));
    // The width is taken one turn of the event loop later, when the layout's size hint has caught
    // up with the new numbers. The guarded pointer covers the case that the box is gone by then.
    QPointer<QWidget> box(m_widgetClassCount);
    QTimer::singleShot(0, this, [box] {
        if (box)
            box->setMinimumWidth(box->sizeHint().width());
    });
}

// Joins all changes of one event loop turn into a single recount: after a thousand dataChanged
// signals the rows are still counted once. The flag is cleared before the count, so a change
// arriving from then on schedules a new one.
void ExamScanStatus::recountClassDelay()
{
    if (m_recountPending)
        return;
    m_recountPending = true;
    QTimer::singleShot(0, this, [this] {
        m_recountPending = false;
        recountClass();
    });
}

// Back takes two steps: from a school's students to the totals, and from the totals out of the
// page by requestBack. The first step leaves the school box on its earlier choice.
void ExamScanStatus::on_btnFanhui_clicked()
{
    if (isSchoolViewShown()) {
        emit requestBack();
        return;
    }
    showSchoolView();
}

void ExamScanStatus::resetCurrent()
{
    m_label31->setText(QStringLiteral("0"));
    m_label41->setText(QStringLiteral("0"));
    m_label51->setText(QStringLiteral("0"));
    m_cbxBanji->setCurrentIndex(0);
    m_cbxZhuangtai->setCurrentIndex(0);
    m_editKey->clear();
    {
        // Without the blockers, setting the subject box to -1 would run ShowSelectedCourseContent,
        // which answers a negative index by calling this method again.
        const QSignalBlocker blockExam(m_cbxKaoshi);
        const QSignalBlocker blockSubject(m_cbxKemu);
        m_cbxKaoshi->setCurrentIndex(-1);
        m_cbxKemu->setCurrentIndex(-1);
    }
    // The filter models lose their source before the shared pointers to the student model and the
    // engine are dropped below, as they are handed only plain pointers.
    m_banjiModel->setSourceModel(nullptr);
    m_schoolModel->setSourceModel(nullptr);
    m_totalModel->setStudentModel(nullptr, QString());
    m_examUploadModel->setSourceModel(nullptr);
    m_examUploadModel->setFilter(QString(), QString(), -1, QString());
    showSchoolView();
    m_studentModel.reset();
    disconnect(m_baseInfoConnection);
    m_examEngine.reset();
}

// Goes further than resetCurrent by letting go of the exam list as well. Both boxes get empty
// models of their own before m_examModel is released; showExam fills them again.
void ExamScanStatus::reset()
{
    resetCurrent();
    m_cbxKaoshi->setModel(new QStandardItemModel(m_cbxKaoshi));
    m_cbxKemu->setModel(new QStandardItemModel(m_cbxKemu));
    m_examModel.reset();
}

// ---------------------------------------------------------------------------
// Export

QString ExamScanStatus::fileNameFromDisposition(const QByteArray &header)
{
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(header));
    QString name;
    for (const QString &part : decoded.split(QLatin1Char(';'), Qt::KeepEmptyParts)) {
        const QStringList pieces = part.split(QLatin1Char('='), Qt::KeepEmptyParts);
        // Only a part with exactly one equals sign counts, and the key may be in either case. From
        // "attachment; FileName=list%201.xlsx" the name becomes "list 1.xlsx"; with no such part
        // it stays empty.
        if (pieces.size() == 2 && pieces.at(0).trimmed().compare(QLatin1String("filename"), Qt::CaseInsensitive) == 0) {
            name = pieces.at(1).trimmed();
            break;
        }
    }
    // Only the name itself: the server does not choose the folder.
    const int cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    // Cuts after the last slash of either kind, so "a/b\list.xlsx" leaves "list.xlsx". With no
    // slash, cut is -1 and the name stays whole.
    if (cut >= 0)
        name = name.mid(cut + 1);
    // These two stand for folders and not for a file; with the name emptied, the dialog is offered
    // the home folder with no file name.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.clear();
    return name;
}

void ExamScanStatus::on_btnDaochu_clicked()
{
    // The event loop further down keeps handling input while the download runs, so this method
    // could be entered again. The flag and the disabled button allow one export at a time.
    if (m_exporting)
        return;
    if (!m_examEngine) {
        toast(QStringLiteral("导出失败!"));
        return;
    }
    m_exporting = true;
    m_btnDaochu->setEnabled(false);
    auto *overlay = new WaitingMaskWidget(window());
    overlay->startWait(QStringLiteral("数据准备中..."));

    QString server;
    QString version;
    QString loginId;
    DQLaunchContext::GetInstance()->GetNorVelServer(server);
    DQLaunchContext::GetInstance()->GetVersion(version);
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(loginId);
    // Each value is encoded by the signer, like every other request's: an id
    // holding "&", "=" or "%" stays one value.
    const QUrl url(server + QStringLiteral("/korvane-api/korvane/export/students?") +
                   Corriden::MD5SignedParams({{QStringLiteral("action"), QStringLiteral("export")},
                                              {QStringLiteral("examSubjectID"), m_examEngine->courseid()},
                                              {QStringLiteral("norvelID"), loginId},
                                              {QStringLiteral("platform"), QStringLiteral("PC")},
                                              {QStringLiteral("version"), version}}));

    auto *manager = new QNetworkAccessManager(this);
    QNetworkReply *reply = manager->get(QNetworkRequest(url));
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    // A server that never answers ends as a failed export, not as an overlay
    // that stays for ever.
    connect(&timeout, &QTimer::timeout, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timeout.start(m_exportTimeoutMs);
    // If the reply had finished already, its signal would have come before the loop started and
    // exec would wait for a quit that is past. A timeout also ends the loop here, since abort
    // makes the reply emit finished.
    if (!reply->isFinished())
        loop.exec();
    timeout.stop();
    // This may open the save dialog, so the overlay, the disabled button and m_exporting stay in
    // force until the user has answered it. The reply is read inside the call and is released only
    // afterwards.
    onExportReply(reply);
    reply->deleteLater();
    manager->deleteLater();

    overlay->endWait();
    m_btnDaochu->setEnabled(true);
    overlay->deleteLater();
    m_exporting = false;
}

void ExamScanStatus::onExportReply(QNetworkReply *reply)
{
    // A request that got no answer has no status attribute; toInt then gives 0, which ends as a
    // failed export like any status other than 200.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        toast(QStringLiteral("导出失败!"));
        return;
    }
    const QByteArray contentType = reply->rawHeader("Content-Type");
    const QByteArray lower = contentType.toLower();
    // A JSON body is taken as the server's refusal and not as the file, even with status 200. The
    // test looks for the type within the lowered header, so "Application/JSON; charset=utf-8"
    // matches too. A body without a text in errmsg gets the general failure message.
    if (lower.contains("application/json") || lower.contains("text/json")) {
        const QJsonValue errmsg = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("errmsg"));
        toast(errmsg.isString() ? errmsg.toString() : QStringLiteral("导出失败!"));
        return;
    }
    if (contentType.isEmpty()) {
        toast(QStringLiteral("导出失败!"));
        return;
    }
    const QString name = fileNameFromDisposition(reply->rawHeader("Content-disposition"));
    // The text after the last dot sets the dialog's filter: "list.xlsx" gives "*.xlsx (*.xlsx)". A
    // name without a dot, or with nothing after it, gets the filter for all files.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot >= 0 ? name.mid(dot + 1) : QString();
    const QString filter = suffix.isEmpty() ? QStringLiteral("所有文件 (*.*)") : QStringLiteral("*.%1 (*.%1)").arg(suffix);
    const QString proposed = QDir::homePath() + QDir::separator() + name;
    const QString target = saveDialog()(this, QStringLiteral("请选择文件保存位置"), proposed, filter);
    // An empty path means that the user cancelled, which ends the export without a message.
    if (target.isEmpty())
        return;
    // QSaveFile writes to a temporary file and puts it in place of the target at commit, so a file
    // already there keeps its content when a write fails.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        toast(QStringLiteral("无法打开所选文件,导出失败!"));
        return;
    }
    const QByteArray body = reply->readAll();
    // "导出完成!" only once the whole file is in place: every byte leaves
    // the buffer before the commit (a full disk is seen there; a commit
    // alone would put a file cut short in place).
    if (file.write(body) != body.size() || !file.flush() || !file.commit()) {
        file.cancelWriting();
        toast(QStringLiteral("导出失败!"));
        return;
    }
    toast(QStringLiteral("导出完成!"));
}
