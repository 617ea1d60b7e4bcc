/*
 * Lets the user choose an exam, a subject and an image source, runs one intake of card images into
 * a fresh temporary folder and passes the image paths to the next wizard step. Entering the page
 * loads the exam list; from there index signals carry a choice from the exam box to the subject
 * box and on to the type label. A start goes through a guard, then local checks, then two server
 * checks, and only then are a folder and a progress dialog made. The dialog's finished signal
 * queues the hand-over, which either fills the shared wizard values and asks for the next step or
 * discards the images. The list of intake folders belongs to the page and decides what may be
 * deleted, and the scanner feeder's status gates both starting and the scanner settings.
 */
#include "SchemaImportPage.h"

#include "FileDialogs.h"
#include "ImportProgressDlg.h"
#include "MyMessageBox.h"
#include "ScanImportPage.h"
#include "ScanServerCalls.h"
#include "SchemaListPage.h"
#include "ServerCall.h"
#include "SmallWidgets.h"
#include "ToastTip.h"
#include "WorkFolder.h"

#include "DQLaunchContext.h"

#include "batch/BatchEngine.h"
#include "batch/FolderFeeder.h"
#include "engine/EnginePublic.h"
#include "scanner/TwainFeeder.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Held as UTF-8 bytes, so each use has to pass through QString::fromUtf8 before it is shown.
const char kBusyScanner[] = "当前正在设置扫描仪或者扫描中,不能进行此操作。";
// The template list is read in pages of this size, at most this many pages.
constexpr int kTemplatePageSize = 100;
// Bounds the lookup in templateMayBeReplaced: 50 pages of 100 records, so at most 5000 templates
// are read before it gives up.
constexpr int kMostTemplatePages = 50;

void toast(QWidget *page, const QString &text) { showToast(page->window(), text, 3000); }

// A fresh folder of the user's own (mode 0700) under the temporary folder for
// one intake: no other account can read or plant the card's images, and a
// later intake never writes over images an editor still holds. Kept after
// the intake until the edit step has read the images from it.
QString newIntakeFolder()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tallmark-card-XXXXXX"));
    // An empty result is the failure signal; startImportChecked tests for it before any feeder is
    // given a folder.
    if (!dir.isValid())
        return QString();
    // Without this the local QTemporaryDir would delete the folder on return. From here on the
    // caller owns it, and removeIntakeFolder does the deleting.
    dir.setAutoRemove(false);
    return dir.path();
}

} // namespace

// buildForm has to come first because the rest dereferences the widgets it makes. The box signals
// are connected only afterwards, so filling in the design-time entries does not run onExamChanged.
SchemaImportPage::SchemaImportPage(QWidget *parent) : StepNavgateContentWidget(parent)
{
    buildForm();
    // The scanner mode's starting look is set by hand: setChecked does not emit clicked, so
    // onSourceModeChanged does not run here. Text, picture and hidden folder row must therefore
    // agree with the scanner branch of that method.
    m_widgetDirpathContainer->hide();
    m_btnKaishidaoru->setText(QStringLiteral("开始扫描"));
    m_labelScanningIcon->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/saomiaoyi.png")));
    m_btnSaomiaoyi->setChecked(true);
    m_popupFilter = new ResizePopupFilter(this);
    // The parent of a combo box's view is the container that pops up as a window of its own, so
    // the filter is installed there and not on the box.
    m_cbxKaoshi->view()->parentWidget()->installEventFilter(m_popupFilter);

    connect(m_cbxKaoshi, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SchemaImportPage::onExamChanged);
    connect(m_cbxXueke, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SchemaImportPage::onSubjectChanged);
    connect(m_btnSaomiaoyi, &QPushButton::clicked, this, &SchemaImportPage::onSourceModeChanged);
    connect(m_btnWenjianjia, &QPushButton::clicked, this, &SchemaImportPage::onSourceModeChanged);
    connect(m_btnXuanzhewenjian, &QToolButton::clicked, this, &SchemaImportPage::chooseImageFolder);
    connect(m_btnWorkspaceModify, &QPushButton::clicked, this, &SchemaImportPage::changeWorkPath);
    connect(m_btnScannerSetting, &QPushButton::clicked, this, &SchemaImportPage::showScannerSetting);
    connect(m_btnKaishidaoru, &QPushButton::clicked, this, &SchemaImportPage::startImport);
    // Batch engines come and go while the page lives, so the page listens to the facade for
    // changes and moves its connections from one engine to the next in the slot.
    connect(pm::EnginePublic::curInstance().data(), &pm::EnginePublic::scanningBatchEngineChanged, this,
            &SchemaImportPage::onScanningBatchEngineChanged);
}

SchemaImportPage::~SchemaImportPage()
{
    // What is left of the intakes goes with the page, at the latest when the
    // program ends.
    const QStringList folders = m_intakeFolders;
    // The loop walks a copy because removeIntakeFolder takes each entry out of m_intakeFolders
    // while it runs.
    for (const QString &folder : folders)
        removeIntakeFolder(folder);
}

void SchemaImportPage::buildForm()
{
    setObjectName(QStringLiteral("SchemaImportPage"));
    resize(969, 881);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 30, 0, 0);
    outer->setSpacing(0);

    auto *modeRow = new QHBoxLayout;
    modeRow->setSpacing(0);
    modeRow->addStretch();
    m_btnSaomiaoyi = new QPushButton(QStringLiteral("扫描仪"), this);
    m_btnSaomiaoyi->setObjectName(QStringLiteral("btnSaomiaoyi"));
    m_btnWenjianjia = new QPushButton(QStringLiteral("导入已有图片"), this);
    m_btnWenjianjia->setObjectName(QStringLiteral("btnWenjianjia"));
    for (QPushButton *mode : {m_btnSaomiaoyi, m_btnWenjianjia}) {
        mode->setCheckable(true);
        // Auto-exclusive works among buttons of the same parent, here the page. One of the two
        // stays checked once the constructor has checked the first, which lets folderMode ask a
        // single button.
        mode->setAutoExclusive(true);
        mode->setFixedSize(160, 33);
        mode->setCursor(Qt::PointingHandCursor);
        modeRow->addWidget(mode);
    }
    modeRow->addStretch();
    outer->addLayout(modeRow);
    outer->addSpacing(20);

    // Under the step bar the page has less height than the scan section's
    // import page: the picture keeps its own height and the gaps are
    // smaller, so that the form below is not squeezed.
    m_labelScanningIcon = new QLabel(this);
    m_labelScanningIcon->setObjectName(QStringLiteral("labelScanningIcon"));
    m_labelScanningIcon->setAlignment(Qt::AlignCenter);
    m_labelScanningIcon->setMinimumHeight(96);
    outer->addWidget(m_labelScanningIcon);
    outer->addSpacing(20);

    auto *formWidget = new QWidget(this);
    formWidget->setObjectName(QStringLiteral("widgetForm"));
    auto *grid = new QGridLayout(formWidget);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(16);
    // The captions are made as children of formWidget so that the style sheet's "#widgetForm
    // QLabel" rule reaches them.
    const auto caption = [formWidget](const QString &text) {
        auto *label = new QLabel(text, formWidget);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return label;
    };
    m_cbxKaoshi = new QComboBox(formWidget);
    m_cbxKaoshi->setObjectName(QStringLiteral("cbxKaoshi"));
    m_cbxKaoshi->setFixedWidth(200);
    // Design-time entries; the first successful exam list replaces them.
    for (int i = 0; i < 3; ++i)
        m_cbxKaoshi->addItem(QStringLiteral("新建项目"));
    m_cbxXueke = new QComboBox(formWidget);
    m_cbxXueke->setObjectName(QStringLiteral("cbxXueke"));
    m_cbxXueke->setFixedWidth(200);
    grid->addWidget(caption(QStringLiteral("考试名称")), 0, 0);
    grid->addWidget(m_cbxKaoshi, 0, 1);
    grid->addWidget(caption(QStringLiteral("学科")), 1, 0);
    grid->addWidget(m_cbxXueke, 1, 1);

    // Caption, path and button sit in one container so that onSourceModeChanged can show or hide
    // the whole row with one call.
    m_widgetDirpathContainer = new QWidget(formWidget);
    m_widgetDirpathContainer->setObjectName(QStringLiteral("widgetDirpathContainer"));
    auto *dirRow = new QHBoxLayout(m_widgetDirpathContainer);
    dirRow->setContentsMargins(0, 0, 0, 0);
    dirRow->setSpacing(16);
    auto *dirCaption = new QLabel(QStringLiteral("图片目录"), m_widgetDirpathContainer);
    m_lineEditDirpath = new QLineEdit(m_widgetDirpathContainer);
    m_lineEditDirpath->setObjectName(QStringLiteral("lineEditDirpath"));
    // The path can be set only through chooseImageFolder, so a non-empty text means that a folder
    // was picked in the dialog.
    m_lineEditDirpath->setReadOnly(true);
    // Sized here, not only by the style sheet: the row's height is taken
    // before the sheet's minimum applies, and the field was cut off.
    m_lineEditDirpath->setFixedSize(200, 32);
    m_btnXuanzhewenjian = new QToolButton(m_widgetDirpathContainer);
    m_btnXuanzhewenjian->setObjectName(QStringLiteral("btnXuanzhewenjian"));
    m_btnXuanzhewenjian->setText(QStringLiteral("选择文件"));
    m_btnXuanzhewenjian->setIcon(QIcon(QStringLiteral(":/Korvane/Resources/imgs/tianjiawenjian.png")));
    m_btnXuanzhewenjian->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_btnXuanzhewenjian->setFixedSize(115, 32);
    m_btnXuanzhewenjian->setCursor(Qt::PointingHandCursor);
    dirRow->addWidget(dirCaption);
    dirRow->addWidget(m_lineEditDirpath);
    dirRow->addWidget(m_btnXuanzhewenjian);
    grid->addWidget(m_widgetDirpathContainer, 2, 0, 1, 3, Qt::AlignLeft);

    m_label201 = new QLabel(QStringLiteral("-"), formWidget);
    m_label201->setObjectName(QStringLiteral("label201"));
    m_label201->setFixedWidth(200);
    grid->addWidget(caption(QStringLiteral("考试类型")), 3, 0);
    grid->addWidget(m_label201, 3, 1);

    auto *formRow = new QHBoxLayout;
    formRow->addStretch();
    formRow->addWidget(formWidget);
    formRow->addStretch();
    outer->addLayout(formRow);
    outer->addSpacing(30);

    m_btnKaishidaoru = new QPushButton(this);
    m_btnKaishidaoru->setObjectName(QStringLiteral("btnKaishidaoru"));
    m_btnKaishidaoru->setFixedSize(120, 36);
    m_btnKaishidaoru->setCursor(Qt::PointingHandCursor);
    auto *startRow = new QHBoxLayout;
    startRow->addStretch();
    startRow->addWidget(m_btnKaishidaoru);
    startRow->addStretch();
    outer->addLayout(startRow);
    outer->addStretch();

    auto *bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("widgetBottom"));
    auto *bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(20, 10, 20, 10);
    bottomRow->setSpacing(6);
    // A placeholder until onEnter writes the prepared work folder here. The label is also where
    // changeWorkPath reads the current folder from, so its text is state and not just display.
    m_labelWorkspace = new QLabel(QStringLiteral("D:\\"), bottom);
    m_labelWorkspace->setObjectName(QStringLiteral("labelWorkspace"));
    m_btnWorkspaceModify = new QPushButton(QStringLiteral("修改"), bottom);
    m_btnWorkspaceModify->setObjectName(QStringLiteral("btnWorkspaceModify"));
    m_cbxScanner = new MyComboBoxShadowView(bottom);
    m_cbxScanner->setObjectName(QStringLiteral("cbxScanner"));
    m_cbxScanner->setFrame(false);
    m_cbxScanner->setMinimumWidth(160);
    m_btnScannerSetting = new QPushButton(QStringLiteral("高级设置"), bottom);
    m_btnScannerSetting->setObjectName(QStringLiteral("btnScannerSetting"));
    for (QPushButton *link : {m_btnWorkspaceModify, m_btnScannerSetting})
        link->setCursor(Qt::PointingHandCursor);
    bottomRow->addWidget(new QLabel(QStringLiteral("存储路径:"), bottom));
    bottomRow->addWidget(m_labelWorkspace);
    bottomRow->addWidget(m_btnWorkspaceModify);
    bottomRow->addStretch();
    bottomRow->addWidget(new QLabel(QStringLiteral("扫描仪："), bottom));
    bottomRow->addWidget(m_cbxScanner);
    bottomRow->addWidget(m_btnScannerSetting);
    outer->addWidget(bottom);

    // A plain QWidget subclass does not paint a style sheet background without this attribute, and
    // the white background in the first rule would be lost.
    setAttribute(Qt::WA_StyledBackground);
    // The rules find their widgets by the object names set above, so renaming one there silently
    // drops its styling unless the selector here is changed too.
    setStyleSheet(QStringLiteral(
        "SchemaImportPage{background:white;}"
        "#btnSaomiaoyi,#btnWenjianjia{border:1px solid #E2E2E2;color:#8091A3;font:14px \"微软雅黑\";background:white;}"
        "#btnSaomiaoyi{border-top-left-radius:4px;border-bottom-left-radius:4px;}"
        "#btnWenjianjia{border-top-right-radius:4px;border-bottom-right-radius:4px;}"
        "#btnSaomiaoyi:checked,#btnWenjianjia:checked{background:#2BD48D;border-color:#2BD48D;color:white;}"
        "#widgetForm QLabel{font:14px \"微软雅黑\";color:#474D5E;}"
        "#cbxKaoshi,#cbxXueke{border:1px solid #E1ECF2;border-radius:4px;min-height:32px;font:14px \"微软雅黑\";"
        "color:#474D5E;padding-left:8px;}"
        "#cbxKaoshi::drop-down,#cbxXueke::drop-down{border:none;width:24px;}"
        "#cbxKaoshi::down-arrow,#cbxXueke::down-arrow{image:url(:/Korvane/Resources/imgs/xialasanjiao.png);}"
        "#lineEditDirpath{border:1px solid #E1ECF2;border-radius:4px;min-height:30px;font:14px \"微软雅黑\";}"
        "#btnXuanzhewenjian{border:1px dashed #44C4FF;border-radius:4px;min-height:30px;color:#44C4FF;"
        "font:14px \"微软雅黑\";background:white;}"
        "#btnKaishidaoru{background:#2BD48D;color:white;font:14px \"微软雅黑\";border:none;border-radius:4px;}"
        "#btnKaishidaoru:disabled{background:rgba(43,212,141,77);}"
        "#widgetBottom QLabel{font:12px \"微软雅黑\";color:#9B9B9B;}"
        "#btnWorkspaceModify,#btnScannerSetting{border:none;background:transparent;font:12px \"微软雅黑\";color:#2A91FF;}"
        "#btnWorkspaceModify:disabled,#btnScannerSetting:disabled{color:#9B9B9B;}"
        "#cbxScanner{font:12px \"微软雅黑\";color:#474D5E;background:white;border:none;}"));
}

bool SchemaImportPage::folderMode() const { return m_btnWenjianjia->isChecked(); }

// Runs on each showing, with three outcomes: no feeder yet, so one is fetched from the event loop;
// a feeder that is neither connected nor connecting, so the list is asked for again; otherwise
// nothing.
void SchemaImportPage::showEvent(QShowEvent *event)
{
    StepNavgateContentWidget::showEvent(event);
    // The scanner feeder is taken once the page is on screen; its daemon
    // comes up on the feeder's own thread and the scanner box fills when it
    // answers. A daemon that could not be reached is tried again.
    if (!m_twain)
        QTimer::singleShot(0, this, &SchemaImportPage::takeScannerFeeder);
    else if (!m_twain->isConnected() && !m_twain->isConnecting())
        refreshScannerList();
}

void SchemaImportPage::takeScannerFeeder()
{
    // This can be reached from more than one queued timer and from startImportChecked. A second
    // pass would connect the signals again and run each slot twice per signal.
    if (m_twain)
        return;
    // The facade may answer null. m_twain then stays null, and the next showing of the page tries
    // again.
    m_twain = pm::EnginePublic::curInstance()->twainFeeder(0);
    if (!m_twain)
        return;
    connect(m_twain.data(), &pm::TwainFeeder::twainfeederStatusChanged, this, &SchemaImportPage::updateStatus);
    connect(m_twain.data(), &pm::TwainFeeder::scannerListChanged, this, &SchemaImportPage::refreshScannerList);
    connect(m_twain.data(), &pm::TwainFeeder::scannersListed, this,
            [this](const QStringList &names, const QString &current) { fillScannerBox(m_cbxScanner, names, current); });
    // The feeder can fail while another wizard step is on screen, so the message is shown only
    // when this page is visible.
    connect(m_twain.data(), &pm::TwainFeeder::daemonFailed, this, [this](const QString &message) {
        if (isVisible())
            toast(this, message);
    });
    // Whatever the feeder signalled before these connections was missed, so list and status are
    // asked for once by hand.
    refreshScannerList();
    updateStatus();
}

// Without a feeder the answer is idle, so a missing scanner does not block an import from a
// folder. Callers that need the scanner itself must test m_twain separately.
int SchemaImportPage::scannerStatus() const
{
    return m_twain ? int(m_twain->twainfeederStatus()) : int(pm::TwainFeeder::TWAINFEEDER_STATUS_IDLE);
}

void SchemaImportPage::onEnter()
{
    QMap<QString, QVariant> &values = wizardValues();
    if (values.value(QStringLiteral("action")).toString() == QLatin1String("ready_import_schema")) {
        // The request is used up as it is read; otherwise each later entry would force the same
        // exam and subject over the user's own choice.
        values.insert(QStringLiteral("action"), QString());
        m_pendingExamId = values.value(QStringLiteral("examID")).toLongLong();
        m_pendingSubjectId = values.value(QStringLiteral("examSubjectID")).toLongLong();
        // Kept apart from the wizard values because loadExams clears it only after a successful
        // reply. If the exam list fails to load, the preselection waits for the next entry.
        m_pending = true;
    }
    m_labelWorkspace->setText(preparedWorkFolder());
    loadExams();
}

void SchemaImportPage::loadExams()
{
    Corriden::QueryItems query = scanAccountQuery();
    query.append({QStringLiteral("diagram"), QStringLiteral("1")});
    const ServerReply reply = getFromServer(QStringLiteral("/korvane-api/korvane/subject"), query);
    if (!reply.ok) {
        showServerFailure(window(), reply);
        return;
    }
    // Filling the box discards its former entries, so a pending choice can be applied only after
    // this.
    fillExamBox(m_cbxKaoshi, reply.object);
    if (!m_pending)
        return;
    m_pending = false;
    // The server may send an exam's id as a number or as text: both match.
    const QString examId = QString::number(m_pendingExamId);
    // Starts at 1 because entry 0 stands for no choice, as onExamChanged and startImportChecked
    // also treat it.
    for (int i = 1; i < m_cbxKaoshi->count(); ++i) {
        if (scanIdText(m_cbxKaoshi->itemData(i).toJsonObject().value(QStringLiteral("examID"))) == examId) {
            // setCurrentIndex runs onExamChanged before it returns, and that refills the subject
            // box. The subject search below depends on this and must stay after the exam search.
            m_cbxKaoshi->setCurrentIndex(i);
            break;
        }
    }
    const QString subjectId = QString::number(m_pendingSubjectId);
    // When no entry matches, the loop ends without touching the selection, so an unknown id leaves
    // the box as the fill left it.
    for (int i = 1; i < m_cbxXueke->count(); ++i) {
        if (scanIdText(m_cbxXueke->itemData(i).toJsonObject().value(QStringLiteral("examSubjectID"))) == subjectId) {
            m_cbxXueke->setCurrentIndex(i);
            break;
        }
    }
}

void SchemaImportPage::onExamChanged(int index)
{
    // Covers -1, which Qt reports when the box is emptied, as well as entry 0. In both cases the
    // subject box is refilled from an empty exam and the type label is cleared.
    if (index <= 0) {
        m_cbxKaoshi->setToolTip(QString());
        fillSubjectBox(m_cbxXueke, QJsonObject());
        m_label201->setText(QString());
        return;
    }
    m_cbxKaoshi->setToolTip(m_cbxKaoshi->currentText());
    // The type label is not set here: it follows when the subject box changes its index and
    // onSubjectChanged runs.
    fillSubjectBox(m_cbxXueke, m_cbxKaoshi->itemData(index).toJsonObject());
}

void SchemaImportPage::onSubjectChanged(int)
{
    // The index argument is ignored and the current entry read instead. An entry without data
    // gives an invalid QVariant and clears the label.
    const QVariant data = m_cbxXueke->currentData();
    m_label201->setText(data.isValid() ? data.toJsonObject().value(QStringLiteral("examSubjectTypeName")).toString()
                                       : QString());
}

void SchemaImportPage::onSourceModeChanged()
{
    const bool folder = folderMode();
    m_btnKaishidaoru->setText(folder ? QStringLiteral("开始导入") : QStringLiteral("开始扫描"));
    m_widgetDirpathContainer->setVisible(folder);
    m_labelScanningIcon->setPixmap(QPixmap(folder ? QStringLiteral(":/Korvane/Resources/imgs/wenjianjia.png")
                                                  : QStringLiteral(":/Korvane/Resources/imgs/saomiaoyi.png")));
    // Which controls are enabled depends on the mode as well as on the scanner, so a mode change
    // has to recompute them.
    updateStatus();
}

void SchemaImportPage::chooseImageFolder()
{
    QString start = m_lineEditDirpath->text();
    // The dialog opens at the folder chosen last, or on the desktop the first time. An empty
    // answer leaves the former path in place.
    if (start.isEmpty())
        start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString chosen =
        FileDialogs::instance()->existingDirectory(this, QStringLiteral("请选择图片存放目录"), start);
    if (!chosen.isEmpty())
        m_lineEditDirpath->setText(chosen);
}

void SchemaImportPage::changeWorkPath()
{
    const QString chosen = FileDialogs::instance()->existingDirectory(
        nullptr, QStringLiteral("请选择程序工作文件夹"), m_labelWorkspace->text());
    if (chosen.isEmpty())
        return;
    // Remembered before the label is overwritten, because the label is the page's only copy of the
    // folder shown and has to be put back when the new workspace cannot be opened.
    const QString before = m_labelWorkspace->text();
    m_labelWorkspace->setText(chosen);
    const QString workspace = accountWorkspacePath(chosen, signedInLoginId());
    if (workspace.isEmpty() || !openWorkspace(workspace)) {
        // A folder that cannot hold the workspace is not kept: the
        // workspace in use stays as it was. One that another program holds
        // is named with that program.
        const QString inUse = workspace.isEmpty() ? QString() : workspaceInUseText();
        m_labelWorkspace->setText(before);
        if (inUse.isEmpty()) {
            toast(this, QStringLiteral("工作文件夹不可用，请重新选择"));
            return;
        }
        showWorkspaceInUse(window(), inUse);
        return;
    }
    // Reached only once the workspace is open, so a refused folder does not get into the launch
    // context.
    DQLaunchContext::GetInstance()->SetWorkPath(chosen);
}

void SchemaImportPage::showScannerSetting()
{
    if (m_cbxScanner->currentIndex() < 0 || !m_twain)
        return;
    if (scannerStatus() != pm::TwainFeeder::TWAINFEEDER_STATUS_IDLE) {
        toast(this, QString::fromUtf8(kBusyScanner));
        return;
    }
    // The feeder answers with text only when there is something to tell the user; an empty answer
    // shows nothing.
    const QString answer = m_twain->showSetting(m_cbxScanner->currentText());
    if (!answer.isEmpty())
        toast(this, answer);
}

void SchemaImportPage::refreshScannerList()
{
    // The answer comes as scannersListed.
    if (m_twain)
        m_twain->requestScanners();
}

// The one place where controls are enabled or disabled. Mode changes, feeder status and the start
// or stop of a batch engine all lead here, so the state is recomputed from scratch and not
// patched.
void SchemaImportPage::updateStatus()
{
    enableImportControls(folderMode(), scannerStatus() == pm::TwainFeeder::TWAINFEEDER_STATUS_IDLE, m_btnKaishidaoru,
                         m_btnScannerSetting, m_cbxScanner);
}

void SchemaImportPage::onScanningBatchEngineChanged(QSharedPointer<pm::BatchEngine> previous,
                                                    QSharedPointer<pm::BatchEngine> current)
{
    // The null signal and slot cut all connections from the old engine to this page. Without it an
    // engine that is no longer current would go on driving the controls.
    if (previous)
        disconnect(previous.data(), nullptr, this, nullptr);
    if (current) {
        connect(current.data(), &pm::Service::started, this, &SchemaImportPage::updateStatus);
        connect(current.data(), &pm::Service::stoped, this, &SchemaImportPage::updateStatus);
    }
    updateStatus();
}

void SchemaImportPage::startImport()
{
    // The start waits in local event loops (the scan daemon's answers, the
    // server's): a second click meanwhile would start a second intake on the
    // same scanner and move its save folder under the first.
    if (m_starting)
        return;
    m_starting = true;
    // The page may be destroyed while a local event loop turns; clearing the flag afterwards would
    // then write into freed memory.
    const QPointer<SchemaImportPage> self(this);
    // The checks live in a method of their own because they leave by many early returns, and the
    // flag has to be cleared after each of them.
    startImportChecked();
    if (self)
        m_starting = false;
}

// The order goes from cheap to lasting: form checks, then the feeder, then the server's two
// answers, and the folder and dialog last. A refusal on the way therefore leaves no folder behind.
void SchemaImportPage::startImportChecked()
{
    if (m_cbxKaoshi->currentIndex() < 1) {
        toast(this, QStringLiteral("请选择考试"));
        return;
    }
    if (m_cbxXueke->currentIndex() < 1) {
        toast(this, QStringLiteral("请选择学科"));
        return;
    }
    const bool folder = folderMode();
    if (folder && m_lineEditDirpath->text().isEmpty()) {
        toast(this, QStringLiteral("请选择图片存储目录"));
        return;
    }
    if (!folder && m_cbxScanner->currentIndex() < 0) {
        toast(this, QStringLiteral("请选择扫描仪"));
        return;
    }
    // Applies to folder imports too: while the scanner is busy, neither source may start.
    if (scannerStatus() != pm::TwainFeeder::TWAINFEEDER_STATUS_IDLE) {
        toast(this, QString::fromUtf8(kBusyScanner));
        return;
    }
    QSharedPointer<pm::IFeeder> feeder;
    QSharedPointer<pm::FolderFeeder> folderFeeder;
    if (folder) {
        // The facade makes folder feeders only for an open workspace.
        const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
        if (engines->isEnabled())
            folderFeeder = engines->createFolderFeeder();
        if (!folderFeeder) {
            toast(this, QStringLiteral("请先设置存储路径"));
            return;
        }
    } else if (!m_twain) {
        takeScannerFeeder();
        if (!m_twain) {
            toast(this, QStringLiteral("请选择扫描仪"));
            return;
        }
    }
    // Exam and subject are copied before the server is asked. The event loop turns during those
    // calls and the boxes could change, but the checks and the hand-over must concern the same
    // subject.
    const QJsonObject exam = m_cbxKaoshi->currentData().toJsonObject();
    QJsonObject subject = m_cbxXueke->currentData().toJsonObject();
    // A template the list protects (its papers are scanned, or its exam no
    // longer takes changes) is not replaced by a new one: refused before
    // anything is scanned.
    const QPointer<SchemaImportPage> self(this);
    const bool replaceable = templateMayBeReplaced(exam, subject);
    // self is tested first: if the page is gone, its members must not be touched, whatever the
    // check returned.
    if (!self || !replaceable)
        return;
    // A card can be framed only against the subject's questions: a subject
    // without them is refused before anything is scanned.
    const bool structured = subjectHasStructure(subject);
    if (!self || !structured)
        return;
    // The scanner may have been taken while the server answered.
    if (scannerStatus() != pm::TwainFeeder::TWAINFEEDER_STATUS_IDLE) {
        toast(this, QString::fromUtf8(kBusyScanner));
        return;
    }
    const QString workDir = newIntakeFolder();
    if (workDir.isEmpty()) {
        toast(this, QStringLiteral("无法创建临时文件夹，请检查磁盘空间"));
        return;
    }
    m_lastIntakeFolder = workDir;
    // Entered in the list before any feeder runs, so the destructor can remove the folder even if
    // the dialog never reports a result.
    m_intakeFolders.append(workDir);
    if (folder) {
        folderFeeder->setRootDir(m_lineEditDirpath->text());
        folderFeeder->setWorkDir(workDir);
        connect(folderFeeder.data(), &pm::FolderFeeder::fileRejected, this, [this](const QString &path) {
            toast(this, QStringLiteral("图片无法导入：%1").arg(QFileInfo(path).fileName()));
        });
        feeder = folderFeeder;
    } else {
        // The scanner feeder is kept from one intake to the next, so scanner and folder are set
        // anew each time, and before startFeeder sets it going.
        m_twain->setCurrentScanner(m_cbxScanner->currentText());
        m_twain->setWorkDir(workDir);
        feeder = m_twain;
    }

    // handOver receives only the subject record, so the exam's name and id travel inside it.
    subject.insert(QStringLiteral("examName"), exam.value(QStringLiteral("examName")));
    // Stored as text because handOver reads it with toString, which yields an empty string for a
    // JSON number: an id sent as 12 must become "12" here or it would be lost.
    subject.insert(QStringLiteral("examID"), scanIdText(exam.value(QStringLiteral("examID"))));

    auto *dialog = new ImportProgressDlg(window());
    dialog->startFeeder(feeder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Paths and feeder are read while the dialog still exists and go into the queued call by
    // value. The call is bound to the page, so it is dropped if the page is destroyed before it
    // runs.
    const QMetaObject::Connection handOverConnection =
        connect(dialog, &MaskDialog::finished, this, [this, dialog, subject, workDir](int result) {
            // The next step starts once the dialog has finished closing: its
            // loading turns the event loop, which may delete the dialog.
            const QStringList paths = dialog->imagePaths();
            const QSharedPointer<pm::IFeeder> feeder = dialog->feeder();
            QMetaObject::invokeMethod(
                this, [this, result, paths, subject, workDir, feeder] { handOver(result, paths, subject, workDir, feeder); },
                Qt::QueuedConnection);
        });
    // Slots run in the order they were connected, so the hand-over is already queued when this one
    // cuts its connection. A finished signal sent again can then not hand the same images over
    // twice.
    connect(dialog, &MaskDialog::finished, dialog, [dialog, handOverConnection](int) {
        QObject::disconnect(handOverConnection);
        dialog->deleteLater();
    });
    dialog->execAsyn();
}

// True means that the template is editable or was not found; false means that it is protected,
// that the request failed or that the page has gone. A toast has been shown for a false answer
// unless the page is gone.
bool SchemaImportPage::templateMayBeReplaced(const QJsonObject &exam, const QJsonObject &subject)
{
    // The subject's record in the account's template list, found by its
    // exam-subject id among the templates of exams of that name.
    const qint64 examSubjectId = scanIdText(subject.value(QStringLiteral("examSubjectID"))).toLongLong();
    const QString examName = exam.value(QStringLiteral("examName")).toString();
    const QPointer<SchemaImportPage> self(this);
    for (int page = 1; page <= kMostTemplatePages; ++page) {
        Corriden::QueryItems items{{QStringLiteral("norvelID"), signedInLoginId()},
                                   {QStringLiteral("page"), QString::number(page)},
                                   {QStringLiteral("pageSize"), QString::number(kTemplatePageSize)},
                                   {QStringLiteral("platform"), QStringLiteral("PC")},
                                   {QStringLiteral("version"), installedVersion()}};
        // The name only narrows the list; the match itself is by exam-subject id, so exams sharing
        // a name are not confused.
        if (!examName.isEmpty())
            items.append({QStringLiteral("examName"), examName});
        const ServerReply reply = getFromServer(QStringLiteral("/korvane-api/template"), items);
        if (!self)
            return false;
        if (!reply.ok) {
            // Whether the template may be replaced is not known: nothing starts.
            const QString errmsg = reply.object.value(QStringLiteral("errmsg")).toString();
            toast(this, reply.statusIsBool && !errmsg.isEmpty() ? errmsg : QStringLiteral("请求失败,请稍后再试!"));
            return false;
        }
        const QJsonArray records = reply.object.value(QStringLiteral("result")).toArray();
        for (const QJsonValue &value : records) {
            const QJsonObject r = value.toObject();
            // The first record with this id decides, and the later ones are not looked at.
            if (SchemaListPage::exactInteger(r.value(QStringLiteral("examSubjectID"))) != examSubjectId)
                continue;
            const int examStatus = int(SchemaListPage::exactInteger(r.value(QStringLiteral("examStatus"))));
            const int scanStatus = int(SchemaListPage::exactInteger(r.value(QStringLiteral("scanStatus"))));
            if (SchemaListPage::isEditable(examStatus, scanStatus))
                return true;
            qInfo("exam subject %lld: its template may not be replaced (exam status %d, scan status %d)",
                  static_cast<long long>(examSubjectId), examStatus, scanStatus);
            toast(this, QStringLiteral("当前已扫描试卷，不可编辑模板！"));
            return false;
        }
        const qint64 total = SchemaListPage::exactInteger(reply.object.value(QStringLiteral("totalCounts")));
        // With a total of 250, pages 1 and 2 cover 100 and 200 records and the loop goes on; page
        // 3 reaches 300 and ends it. The empty-page test ends it too when the total is larger than
        // what the server delivers.
        if (records.isEmpty() || qint64(page) * kTemplatePageSize >= total)
            return true; // no template yet: a new one is made
    }
    // Reached after the last permitted page without a match. The subject is then treated like one
    // without a template, and the log is the only trace of the difference.
    qWarning("exam subject %lld: not found in the first %d pages of templates of its exam",
             static_cast<long long>(examSubjectId), kMostTemplatePages);
    return true;
}

bool SchemaImportPage::subjectHasStructure(const QJsonObject &subject)
{
    const QString examSubjectId = scanIdText(subject.value(QStringLiteral("examSubjectID")));
    const QString login = signedInLoginId();
    Corriden::QueryItems query = scanAccountQuery();
    query.append({QStringLiteral("selectionCreater"), login});
    const ServerReply reply = getFromServer(QStringLiteral("/korvane-api/korvane/paper/") + examSubjectId, query);
    const QString none = QStringLiteral("没有该考试科目的试题结构");
    // Tested before reply.ok to keep two failures apart: a reply without a boolean status gets the
    // general request message, while a refusal is shown with its own text, or as a missing
    // structure if it has none.
    if (!reply.statusIsBool) {
        toast(this, QStringLiteral("请求失败,请稍后再试!"));
        return false;
    }
    if (!reply.ok) {
        const QString errmsg = reply.object.value(QStringLiteral("errmsg")).toString();
        toast(this, errmsg.isEmpty() ? none : errmsg);
        return false;
    }
    // A key missing at any level turns into an empty object or array in Qt's JSON classes, so an
    // incomplete reply ends as a subject without structure.
    const QJsonArray structs =
        reply.object.value(QStringLiteral("result")).toObject().value(QStringLiteral("structs")).toArray();
    // One section with at least one question is enough. Sections that are present but empty do not
    // count.
    for (const QJsonValue &section : structs)
        if (!section.toObject().value(QStringLiteral("questions")).toArray().isEmpty())
            return true;
    toast(this, none);
    return false;
}

void SchemaImportPage::removeIntakeFolder(const QString &folder)
{
    // The list is the proof of ownership: a path not in it is left alone. This also makes a second
    // call for the same folder harmless, for instance from a late stop signal.
    if (!m_intakeFolders.removeAll(folder))
        return;
    // The entry is already off the list, so a failed removal is logged and not tried again.
    if (!QDir(folder).removeRecursively())
        qWarning("the intake folder %s could not be removed", qUtf8Printable(folder));
}

void SchemaImportPage::handOver(int result, const QStringList &imagePaths, const QJsonObject &subject,
                                const QString &folder, const QSharedPointer<pm::IFeeder> &feeder)
{
    // A result of 1 means that the images are taken over; any other value discards them.
    if (result != 1) {
        // Discarded. A feeder still stopping may yet write into the folder:
        // it goes once the feeder has stopped.
        if (feeder && feeder->isRunning()) {
            // The slot has to cut its own connection, but connect returns that connection only
            // after the lambda has been built. The shared pointer gives the lambda a place where
            // the value appears afterwards.
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = connect(
                feeder.data(), &pm::Service::stoped, this,
                [this, folder, once] {
                    // The scanner feeder outlives this intake and will stop again after later
                    // ones, so the slot disconnects on its first run.
                    QObject::disconnect(*once);
                    removeIntakeFolder(folder);
                },
                Qt::QueuedConnection);
        } else
            removeIntakeFolder(folder);
        return;
    }
    QMap<QString, QVariant> &values = wizardValues();
    // Yields an empty string for a value that is not text. That is enough for examID, which
    // startImportChecked stored as text, while examSubjectID comes straight from the server's
    // record and goes through scanIdText below.
    const auto text = [&subject](const char *key) { return subject.value(QLatin1String(key)).toString(); };
    // Differs from the value onEnter looks for, so coming back to this page does not trigger a
    // preselection.
    values.insert(QStringLiteral("action"), QStringLiteral("import"));
    values.insert(QStringLiteral("examID"), text("examID"));
    values.insert(QStringLiteral("examName"), text("examName"));
    values.insert(QStringLiteral("examSubjectID"), scanIdText(subject.value(QStringLiteral("examSubjectID"))));
    values.insert(QStringLiteral("courseName"), text("courseName"));
    values.insert(QStringLiteral("imgpaths"), imagePaths);
    const QPointer<SchemaImportPage> self(this);
    // Emitted only after all values are in the map, since the next step may read them during this
    // call. The call may also destroy the page, hence the guard taken just before; in that case
    // the destructor has removed the folder.
    emit requestNextStep();
    // The edit step has read the images into its pages on entry.
    if (self)
        removeIntakeFolder(folder);
}
