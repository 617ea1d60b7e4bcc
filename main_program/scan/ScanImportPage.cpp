#include "ScanImportPage.h"

#include "FolderChooser.h"
#include "ImportContinuation.h"
#include "MyMessageBox.h"
#include "NotFoundExamTip.h"
#include "ScannerSettingsDlg.h"
#include "ScanServerCalls.h"
#include "ServerCall.h"
#include "SmallWidgets.h"
#include "ToastTip.h"
#include "WorkFolder.h"

#include "DQLaunchContext.h"

#include "batch/BatchEngine.h"
#include "batch/FolderFeeder.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "scanner/TwainFeeder.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The login id names the account's folder under the work folder, and the
// exam and subject ids name the exam's folders: only plain names may do so.
bool plainName(const QString &name)
{
    return pm::Engine::isSingleSegment(name);
}

} // namespace

void fillScannerBox(QComboBox *box, const QStringList &names, const QString &current)
{
    QString keep = box->currentText();
    if (keep.isEmpty())
        keep = current;
    box->clear();
    box->addItems(names);
    const int last = names.lastIndexOf(keep);
    box->setCurrentIndex(last >= 0 ? last : (names.isEmpty() ? -1 : 0));
}

void enableImportControls(bool folderMode, bool scannerIdle, QWidget *start, QWidget *scannerSettings,
                          QWidget *scannerBox)
{
    const QSharedPointer<pm::BatchEngine> scanning = pm::EnginePublic::curInstance()->scanningBatchEngine();
    const bool running = scanning && scanning->isRunning();
    const bool ready = !folderMode && !running && scannerIdle;
    start->setEnabled(folderMode ? !running : ready);
    scannerSettings->setEnabled(ready);
    scannerBox->setEnabled(ready);
}

QString preparedWorkFolder()
{
    QString folder;
    DQLaunchContext::GetInstance()->GetWorkPath(folder);
    if (folder.isEmpty())
        return folder;
    QDir dir(folder);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    return dir.exists() ? QFileInfo(folder).canonicalFilePath() : QString();
}

void fillExamBox(QComboBox *box, const QJsonObject &reply)
{
    box->clear();
    box->addItem(QStringLiteral("请选择考试"));
    for (const QJsonValue &v : reply.value(QStringLiteral("result")).toArray()) {
        const QJsonObject exam = v.toObject();
        box->addItem(exam.value(QStringLiteral("examName")).toString(), exam);
    }
}

void fillSubjectBox(QComboBox *box, const QJsonObject &exam)
{
    box->clear();
    box->addItem(QStringLiteral("请选择学科"));
    for (const QJsonValue &v : exam.value(QStringLiteral("subjectListInfo")).toArray()) {
        const QJsonObject subject = v.toObject();
        box->addItem(subject.value(QStringLiteral("subjectName")).toString(), subject);
    }
    if (box->count() == 2)
        box->setCurrentIndex(1);
}

bool ResizePopupFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        if (auto *popup = qobject_cast<QWidget *>(watched)) {
            QRect g = popup->geometry();
            g.translate(0, 3);
            g.setWidth(400);
            popup->setGeometry(g);
        }
    }
    return QObject::eventFilter(watched, event);
}

ScanImportPage::ScanImportPage(QWidget *parent)
    : QWidget(parent), FinalNavigatableBase(QStringLiteral("/korvane/scanpage/scanimportpage"))
{
    registerScanMetaTypes();
    buildForm();
    m_widgetDirpathContainer->hide();
    m_btnKaishidaoru->setText(QStringLiteral("开始扫描"));
    m_labelScanningIcon->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/saomiaoyi.png")));
    m_btnSaomiaoyi->setChecked(true);
    m_popupFilter = new ResizePopupFilter(this);
    m_cbxKaoshi->view()->parentWidget()->installEventFilter(m_popupFilter);

    connect(m_btnSaomiaoyi, &QPushButton::clicked, this, &ScanImportPage::onSourceModeChanged);
    connect(m_btnWenjianjia, &QPushButton::clicked, this, &ScanImportPage::onSourceModeChanged);
    connect(m_btnXuanzhewenjian, &QToolButton::clicked, this, &ScanImportPage::chooseImageFolder);
    connect(m_btnKaishidaoru, &QPushButton::clicked, this, &ScanImportPage::startScan);
    connect(m_btnNotFound, &QPushButton::clicked, this, &ScanImportPage::showNotFoundTip);
    connect(m_btnScannerSetting, &QPushButton::clicked, this, &ScanImportPage::showScannerSetting);
    connect(m_btnWorkspaceModify, &QPushButton::clicked, this, &ScanImportPage::changeWorkPath);
    connect(m_cbxKaoshi, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ScanImportPage::onExamChanged);
    connect(m_cbxXueke, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ScanImportPage::onSubjectChanged);
    connect(pm::EnginePublic::curInstance().data(), &pm::EnginePublic::scanningBatchEngineChanged, this,
            &ScanImportPage::onScanningBatchEngineChanged);
    // A workspace opened elsewhere (the "重试" of the box of a full disk, the
    // template section's choice) is the one in use here too.
    connect(pm::EnginePublic::curInstance().data(), &pm::EnginePublic::reset, this,
            &ScanImportPage::showWorkFolderInUse);
    updateStatus();
}

ScanImportPage::~ScanImportPage() = default;

void ScanImportPage::buildForm()
{
    setObjectName(QStringLiteral("ScanImportPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 40, 0, 0);
    outer->setSpacing(0);

    auto *center = new QVBoxLayout;
    center->setSpacing(24);
    auto *sourceRow = new QHBoxLayout;
    sourceRow->setSpacing(0);
    sourceRow->addStretch();
    m_btnSaomiaoyi = new QPushButton(QStringLiteral("扫描仪"), this);
    m_btnSaomiaoyi->setObjectName(QStringLiteral("btnSaomiaoyi"));
    m_btnWenjianjia = new QPushButton(QStringLiteral("导入已有图片"), this);
    m_btnWenjianjia->setObjectName(QStringLiteral("btnWenjianjia"));
    for (QPushButton *b : {m_btnSaomiaoyi, m_btnWenjianjia}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setFixedSize(160, 33);
        b->setCursor(Qt::PointingHandCursor);
        sourceRow->addWidget(b);
    }
    sourceRow->addStretch();
    center->addLayout(sourceRow);
    m_labelScanningIcon = new QLabel(this);
    m_labelScanningIcon->setObjectName(QStringLiteral("labelScanningIcon"));
    m_labelScanningIcon->setAlignment(Qt::AlignCenter);
    m_labelScanningIcon->setMinimumHeight(120);
    center->addWidget(m_labelScanningIcon);

    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("widgetForm"));
    auto *grid = new QGridLayout(form);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(14);
    auto label = [form](const char *name, const QString &text) {
        auto *l = new QLabel(text, form);
        l->setObjectName(QString::fromLatin1(name));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    m_cbxKaoshi = new QComboBox(form);
    m_cbxKaoshi->setObjectName(QStringLiteral("cbxKaoshi"));
    m_cbxKaoshi->setMinimumWidth(200);
    m_cbxXueke = new QComboBox(form);
    m_cbxXueke->setObjectName(QStringLiteral("cbxXueke"));
    m_cbxXueke->setMinimumWidth(200);
    m_btnNotFound = new QPushButton(QStringLiteral("找不到考试？"), form);
    m_btnNotFound->setObjectName(QStringLiteral("btnNotFound"));
    m_btnNotFound->setCursor(Qt::PointingHandCursor);
    grid->addWidget(label("label101", QStringLiteral("考试名称")), 0, 0);
    grid->addWidget(m_cbxKaoshi, 0, 1);
    grid->addWidget(m_btnNotFound, 0, 2);
    grid->addWidget(label("label102", QStringLiteral("学科")), 1, 0);
    grid->addWidget(m_cbxXueke, 1, 1);
    m_widgetDirpathContainer = new QWidget(form);
    m_widgetDirpathContainer->setObjectName(QStringLiteral("widgetDirpathContainer"));
    auto *dirRow = new QHBoxLayout(m_widgetDirpathContainer);
    dirRow->setContentsMargins(0, 0, 0, 0);
    dirRow->setSpacing(10);
    auto *label103 = new QLabel(QStringLiteral("图片目录"), m_widgetDirpathContainer);
    label103->setObjectName(QStringLiteral("label103"));
    m_lineEditDirpath = new QLineEdit(m_widgetDirpathContainer);
    m_lineEditDirpath->setObjectName(QStringLiteral("lineEditDirpath"));
    m_lineEditDirpath->setReadOnly(true);
    m_lineEditDirpath->setFixedWidth(200);
    m_btnXuanzhewenjian = new QToolButton(m_widgetDirpathContainer);
    m_btnXuanzhewenjian->setObjectName(QStringLiteral("btnXuanzhewenjian"));
    m_btnXuanzhewenjian->setText(QStringLiteral("选择文件"));
    m_btnXuanzhewenjian->setIcon(QIcon(QStringLiteral(":/Korvane/Resources/imgs/tianjiawenjian.png")));
    m_btnXuanzhewenjian->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_btnXuanzhewenjian->setFixedWidth(115);
    m_btnXuanzhewenjian->setCursor(Qt::PointingHandCursor);
    dirRow->addWidget(label103);
    dirRow->addWidget(m_lineEditDirpath);
    dirRow->addWidget(m_btnXuanzhewenjian);
    grid->addWidget(m_widgetDirpathContainer, 2, 0, 1, 3);
    m_label201 = new QLabel(QStringLiteral("-"), form);
    m_label201->setObjectName(QStringLiteral("label201"));
    m_label201->setMinimumWidth(200);
    grid->addWidget(label("label104", QStringLiteral("考试类型")), 3, 0);
    grid->addWidget(m_label201, 3, 1);
    auto *formRow = new QHBoxLayout;
    formRow->addStretch();
    formRow->addWidget(form);
    formRow->addStretch();
    center->addLayout(formRow);

    m_btnKaishidaoru = new QPushButton(this);
    m_btnKaishidaoru->setObjectName(QStringLiteral("btnKaishidaoru"));
    m_btnKaishidaoru->setFixedSize(120, 36);
    m_btnKaishidaoru->setCursor(Qt::PointingHandCursor);
    auto *startRow = new QHBoxLayout;
    startRow->addStretch();
    startRow->addWidget(m_btnKaishidaoru);
    startRow->addStretch();
    center->addLayout(startRow);
    outer->addLayout(center);
    outer->addStretch();

    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("widget5"));
    auto *foot = new QHBoxLayout(footer);
    foot->setContentsMargins(20, 8, 20, 8);
    auto *label1 = new QLabel(QStringLiteral("存储路径:"), footer);
    label1->setObjectName(QStringLiteral("label1"));
    m_labelWorkspace = new QLabel(footer);
    m_labelWorkspace->setObjectName(QStringLiteral("labelWorkspace"));
    m_btnWorkspaceModify = new QPushButton(QStringLiteral("修改"), footer);
    m_btnWorkspaceModify->setObjectName(QStringLiteral("btnWorkspaceModify"));
    m_btnWorkspaceModify->setCursor(Qt::PointingHandCursor);
    auto *label2 = new QLabel(QStringLiteral("扫描仪："), footer);
    label2->setObjectName(QStringLiteral("label2"));
    m_cbxScanner = new MyComboBoxShadowView(footer);
    m_cbxScanner->setObjectName(QStringLiteral("cbxScanner"));
    m_cbxScanner->setFrame(false);
    m_cbxScanner->setMinimumWidth(160);
    m_btnScannerSetting = new QPushButton(QStringLiteral("高级设置"), footer);
    m_btnScannerSetting->setObjectName(QStringLiteral("btnScannerSetting"));
    m_btnScannerSetting->setCursor(Qt::PointingHandCursor);
    foot->addWidget(label1);
    foot->addWidget(m_labelWorkspace);
    foot->addWidget(m_btnWorkspaceModify);
    foot->addStretch();
    foot->addWidget(label2);
    foot->addWidget(m_cbxScanner);
    foot->addWidget(m_btnScannerSetting);
    outer->addWidget(footer);

    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "ScanImportPage{background:white;}"
        "#btnSaomiaoyi,#btnWenjianjia{border:1px solid #E2E2E2;color:#8091A3;font:14px \"微软雅黑\";background:white;}"
        "#btnSaomiaoyi{border-top-left-radius:4px;border-bottom-left-radius:4px;}"
        "#btnWenjianjia{border-top-right-radius:4px;border-bottom-right-radius:4px;}"
        "#btnSaomiaoyi:checked,#btnWenjianjia:checked{background:#2BD48D;border-color:#2BD48D;color:white;}"
        "#widgetForm QLabel{font:14px \"微软雅黑\";color:#474D5E;}"
        "#btnNotFound{border:none;background:transparent;font:12px \"微软雅黑\";color:#92A0AF;}"
        "#cbxKaoshi,#cbxXueke{border:1px solid #E1ECF2;border-radius:4px;min-height:32px;font:14px \"微软雅黑\";"
        "color:#474D5E;padding-left:8px;}"
        "#cbxKaoshi QAbstractItemView,#cbxXueke QAbstractItemView{font:12px \"微软雅黑\";"
        "selection-background-color:#2BD48D;}"
        "#cbxKaoshi::down-arrow,#cbxXueke::down-arrow{image:url(:/Korvane/Resources/imgs/xialasanjiao.png);}"
        "#lineEditDirpath{border:1px solid #E1ECF2;border-radius:4px;min-height:30px;font:14px \"微软雅黑\";}"
        "#btnXuanzhewenjian{border:1px dashed #44C4FF;border-radius:4px;min-height:30px;color:#44C4FF;"
        "font:14px \"微软雅黑\";background:white;}"
        "#btnKaishidaoru{background:#2BD48D;color:white;font:14px \"微软雅黑\";border:none;border-radius:4px;}"
        "#btnKaishidaoru:disabled{background:rgba(43,212,141,77);}"
        "#widget5 QLabel{font:12px \"微软雅黑\";color:#9B9B9B;}"
        "#btnWorkspaceModify,#btnScannerSetting{border:none;background:transparent;font:12px \"微软雅黑\";color:#2A91FF;}"
        "#btnWorkspaceModify:disabled,#btnScannerSetting:disabled{color:#9B9B9B;}"
        "#cbxScanner{font:12px \"微软雅黑\";color:#474D5E;background:white;border:none;min-width:160px;}"));
}

bool ScanImportPage::folderMode() const
{
    return m_btnWenjianjia->isChecked();
}

void ScanImportPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The scanner feeder is taken once the page is on screen; its daemon
    // comes up on the feeder's own thread and the scanner box fills when it
    // answers. A daemon that could not be reached is tried again.
    if (!m_twain)
        QTimer::singleShot(0, this, &ScanImportPage::takeScannerFeeder);
    else if (!m_twain->isConnected() && !m_twain->isConnecting())
        refreshScannerList();
}

void ScanImportPage::takeScannerFeeder()
{
    if (m_twain)
        return;
    m_twain = pm::EnginePublic::curInstance()->twainFeeder(0);
    if (!m_twain)
        return;
    connect(m_twain.data(), &pm::TwainFeeder::twainfeederStatusChanged, this, &ScanImportPage::updateStatus);
    connect(m_twain.data(), &pm::TwainFeeder::scannerListChanged, this, &ScanImportPage::refreshScannerList);
    connect(m_twain.data(), &pm::TwainFeeder::scannersListed, this,
            [this](const QStringList &names, const QString &current) { fillScannerBox(m_cbxScanner, names, current); });
    connect(m_twain.data(), &pm::TwainFeeder::daemonFailed, this, &ScanImportPage::onScannerFailed);
    refreshScannerList();
    updateStatus();
}

int ScanImportPage::twainStatus() const
{
    return m_twain ? int(m_twain->twainfeederStatus()) : int(pm::TwainFeeder::TWAINFEEDER_STATUS_IDLE);
}

void ScanImportPage::activate(const QVariantList &params)
{
    if (params.size() == 3 && params.at(0).toString() == QLatin1String("importexam")) {
        m_pendingExamId = params.at(1).toLongLong();
        m_pendingSubjectId = params.at(2).toLongLong();
        m_pending = true;
    }
    refreshWorkPath();
}

void ScanImportPage::refreshWorkPath()
{
    if (!pm::EnginePublic::curInstance()->isEnabled())
        reopenWorkspace();
    showWorkFolderInUse();
    loadExams();
}

void ScanImportPage::reopenWorkspace()
{
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    // A stored work folder (the choice was made in an earlier run): the
    // account's workspace in it. Else the workspace the last open refused
    // (the start's default work folder on a full disk, say): what kept it
    // shut may have gone.
    const QString folder = preparedWorkFolder();
    QString workspace;
    if (!folder.isEmpty())
        workspace = plainName(signedInLoginId()) ? folder + QDir::separator() + signedInLoginId() : QString();
    else
        workspace = engines->refusedWorkspace();
    if (workspace.isEmpty())
        return;
    if (engines->setWorkspace(workspace)) {
        // Its work folder is kept once its workspace opened, as at the start.
        if (folder.isEmpty())
            DQLaunchContext::GetInstance()->SetWorkPath(QFileInfo(workspace).path());
        return;
    }
    QString problem = workspaceInUseText();
    if (problem.isEmpty() && workspaceOnFullDisk())
        problem = workspaceOnFullDiskText(workspace,
                                          QStringLiteral("请清理该磁盘的空间，然后回到首页再点击“扫描题卡”。"));
    if (!problem.isEmpty())
        showToast(window(), problem, 5000);
}

void ScanImportPage::loadExams()
{
    const ServerReply reply = getFromServer(QStringLiteral("/korvane-api/korvane/subject"), scanAccountQuery());
    if (reply.ok) {
        fillExamBox(m_cbxKaoshi, reply.object);
        if (m_pending) {
            m_pending = false;
            const QString examId = QString::number(m_pendingExamId);
            const QString subjectId = QString::number(m_pendingSubjectId);
            bool examFound = false;
            bool subjectFound = false;
            for (int i = 0; i < m_cbxKaoshi->count(); ++i) {
                // The preselection compares the id as the server wrote it, as text.
                if (m_cbxKaoshi->itemData(i).toJsonObject().value(QStringLiteral("examID")).toString() == examId) {
                    m_cbxKaoshi->setCurrentIndex(i);
                    examFound = true;
                    break;
                }
            }
            for (int i = 0; m_cbxXueke->count() > 0 && i < m_cbxXueke->count(); ++i) {
                if (scanIdText(m_cbxXueke->itemData(i).toJsonObject().value(QStringLiteral("examSubjectID"))) == subjectId) {
                    m_cbxXueke->setCurrentIndex(i);
                    subjectFound = true;
                    break;
                }
            }
            // An exam subject that is not open for scanning is not listed:
            // the user learns why the form stays empty.
            if (!examFound || !subjectFound)
                showNotScannable(examFound);
        }
        return;
    }
    showServerFailure(window(), reply);
}

void ScanImportPage::showNotScannable(bool examListed)
{
    auto *box = new MyMessageBox(window());
    box->setObjectName(QStringLiteral("notScannableBox"));
    box->setInformation(examListed ? QStringLiteral("该学科当前不能扫描作答题卡（不在可扫描的学科中）。")
                                   : QStringLiteral("该考试当前不能扫描作答题卡（不在可扫描的考试中）。"),
                        QString(), {MyMessageBox::primaryButton(QStringLiteral("确定"), QMessageBox::Ok)});
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &MaskDialog::finished, box, &QObject::deleteLater);
    box->execAsyn();
}

void ScanImportPage::onExamChanged(int index)
{
    if (index <= 0) {
        m_cbxKaoshi->setToolTip(QString());
        fillSubjectBox(m_cbxXueke, QJsonObject());
        m_label201->clear();
        return;
    }
    m_cbxKaoshi->setToolTip(m_cbxKaoshi->itemText(index));
    fillSubjectBox(m_cbxXueke, m_cbxKaoshi->itemData(index).toJsonObject());
}

void ScanImportPage::onSubjectChanged(int)
{
    const QVariant data = m_cbxXueke->currentData();
    if (!data.isValid())
        m_label201->clear();
    else
        m_label201->setText(data.toJsonObject().value(QStringLiteral("examSubjectTypeName")).toString());
}

void ScanImportPage::onSourceModeChanged()
{
    const bool folder = folderMode();
    m_btnKaishidaoru->setText(folder ? QStringLiteral("开始导入") : QStringLiteral("开始扫描"));
    m_widgetDirpathContainer->setVisible(folder);
    m_labelScanningIcon->setPixmap(QPixmap(folder ? QStringLiteral(":/Korvane/Resources/imgs/wenjianjia.png")
                                                  : QStringLiteral(":/Korvane/Resources/imgs/saomiaoyi.png")));
    updateStatus();
}

void ScanImportPage::chooseImageFolder()
{
    QString start = m_lineEditDirpath->text();
    if (start.isEmpty()) {
        start = QStandardPaths::locate(QStandardPaths::DesktopLocation, QString(), QStandardPaths::LocateDirectory);
        if (start.isEmpty())
            start = QDir::homePath();
    }
    const QString chosen = chooseFolder(this, QStringLiteral("请选择图片存放目录"), start);
    if (!chosen.isEmpty())
        m_lineEditDirpath->setText(chosen);
}

void ScanImportPage::showNotFoundTip()
{
    NotFoundExamTip tip(window());
    tip.exec();
}

void ScanImportPage::changeWorkPath()
{
    const QString chosen = chooseFolder(nullptr, QStringLiteral("请选择程序工作文件夹"), m_labelWorkspace->text());
    if (chosen.isEmpty())
        return;
    if (!plainName(signedInLoginId())) {
        showToast(window(), QStringLiteral("账号信息有误，无法设置工作文件夹"), 3000);
        return;
    }
    // A choice that fails to open leaves the workspace in use untouched (the
    // facade opens the new one before it lets the old one go).
    const bool opened = pm::EnginePublic::curInstance()->setWorkspace(chosen + QDir::separator() + signedInLoginId());
    const QString inUse = opened ? QString() : workspaceInUseText();
    // The label names the folder in use: a choice that failed to open is not it.
    showWorkFolderInUse();
    if (!opened) {
        if (inUse.isEmpty()) {
            showToast(window(), QStringLiteral("工作文件夹不可用，请重新选择"), 3000);
            return;
        }
        showWorkspaceInUse(window(), inUse);
        return;
    }
    DQLaunchContext::GetInstance()->SetWorkPath(chosen);
}

void ScanImportPage::showWorkFolderInUse()
{
    // The account's workspace is a folder named by its login id inside the
    // work folder; without an open workspace no folder is in use.
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    const QSharedPointer<pm::Engine> engine = engines->isEnabled() ? engines->engine() : nullptr;
    const QString workspace = engine ? QDir::cleanPath(engine->rootDir()) : QString();
    const QString folder = workspace.isEmpty() ? QString() : QFileInfo(workspace).path();
    const QString canonical = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
    m_labelWorkspace->setText(canonical.isEmpty() ? folder : canonical);
}

void ScanImportPage::showScannerSetting()
{
    if (m_cbxScanner->currentIndex() < 0 || !m_twain)
        return;
    if (twainStatus() != pm::TwainFeeder::TWAINFEEDER_STATUS_IDLE) {
        showToast(window(), QStringLiteral("当前正在设置扫描仪或者扫描中,不能进行此操作。"), 3000);
        return;
    }
    // The device's own settings, in our dialog; the choice is kept for the
    // device and given to the daemon for its next scans.
    const QString name = m_cbxScanner->currentText();
    QString error;
    const QJsonObject options = m_twain->scannerOptions(name, &error);
    if (options.isEmpty()) {
        showToast(window(), error.isEmpty() ? QStringLiteral("无法读取扫描仪的设置") : error, 3000);
        return;
    }
    ScannerSettingsDlg dialog(window());
    dialog.setDevice(name, options, savedScannerChoice(name));
    if (dialog.exec() != 1 || !m_twain)
        return;
    const QJsonObject choice = dialog.choice();
    saveScannerChoice(name, choice);
    const QString answer = m_twain->setScannerOptions(name, choice);
    if (!answer.isEmpty())
        showToast(window(), answer, 3000);
}

QJsonObject ScanImportPage::savedScannerChoice(const QString &device)
{
    QString text;
    DQLaunchContext::GetInstance()->GetScannerChoices(text);
    return QJsonDocument::fromJson(text.toUtf8()).object().value(device).toObject();
}

void ScanImportPage::saveScannerChoice(const QString &device, const QJsonObject &choice)
{
    QString text;
    DQLaunchContext::GetInstance()->GetScannerChoices(text);
    QJsonObject all = QJsonDocument::fromJson(text.toUtf8()).object();
    all.insert(device, choice);
    const QByteArray json = QJsonDocument(all).toJson(QJsonDocument::Compact);
    DQLaunchContext::GetInstance()->SetScannerChoices(QString::fromUtf8(json));
}

void ScanImportPage::onScannerFailed(const QString &message)
{
    // During a run the batch reports it on the result page; here it is told
    // while the user is on this page.
    const QSharedPointer<pm::BatchEngine> scanning = pm::EnginePublic::curInstance()->scanningBatchEngine();
    if (!isVisible() || (scanning && scanning->isRunning()))
        return;
    MyMessageBox::showMessage(window(), QStringLiteral("扫描仪出错：%1").arg(message), QString());
    updateStatus();
}

void ScanImportPage::refreshScannerList()
{
    // The answer comes as scannersListed.
    if (m_twain)
        m_twain->requestScanners();
}

void ScanImportPage::updateStatus()
{
    enableImportControls(folderMode(), twainStatus() == pm::TwainFeeder::TWAINFEEDER_STATUS_IDLE, m_btnKaishidaoru,
                         m_btnScannerSetting, m_cbxScanner);
}

void ScanImportPage::onScanningBatchEngineChanged(QSharedPointer<pm::BatchEngine> previous,
                                                  QSharedPointer<pm::BatchEngine> current)
{
    if (previous) {
        disconnect(previous.data(), &pm::Service::started, this, &ScanImportPage::updateStatus);
        disconnect(previous.data(), &pm::Service::stoped, this, &ScanImportPage::updateStatus);
    }
    if (current) {
        connect(current.data(), &pm::Service::started, this, &ScanImportPage::updateStatus);
        connect(current.data(), &pm::Service::stoped, this, &ScanImportPage::updateStatus);
    }
    updateStatus();
}

void ScanImportPage::startScan()
{
    if (m_starting)
        return;
    m_starting = true;
    startScanChecked();
    m_starting = false;
}

void ScanImportPage::startScanChecked()
{
    QWidget *top = window();
    if (m_cbxKaoshi->currentIndex() < 1) {
        showToast(top, QStringLiteral("请选择考试"), 3000);
        return;
    }
    if (m_cbxXueke->currentIndex() < 1) {
        showToast(top, QStringLiteral("请选择学科"), 3000);
        return;
    }
    const QJsonObject exam = m_cbxKaoshi->currentData(Qt::UserRole).toJsonObject();
    const QJsonObject subject = m_cbxXueke->currentData(Qt::UserRole).toJsonObject();
    const bool folder = folderMode();
    if (folder && m_lineEditDirpath->text().isEmpty()) {
        showToast(top, QStringLiteral("请选择图片存储目录"), 3000);
        return;
    }
    if (!folder && m_cbxScanner->currentIndex() < 0) {
        showToast(top, QStringLiteral("请选择扫描仪"), 3000);
        return;
    }
    const QString subjectId = scanIdText(subject.value(QStringLiteral("examSubjectID")));
    if (subjectId.isEmpty()) {
        MyMessageBox::showMessage(top, QStringLiteral("考试学科信息有误，请刷新后重试"), QString());
        return;
    }
    const ServerReply room = checkExamRoom(subjectId);
    if (!room.ok) {
        showServerFailure(top, room);
        return;
    }
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    // Without a workspace nothing can be stored: offer the work-folder choice.
    if (!engines->isEnabled()) {
        changeWorkPath();
        if (!engines->isEnabled())
            return;
    }
    const QString temp = QDir::tempPath();
    QSharedPointer<pm::IFeeder> feeder;
    if (folder) {
        const QSharedPointer<pm::FolderFeeder> ff = engines->createFolderFeeder();
        ff->setRootDir(m_lineEditDirpath->text());
        ff->setWorkDir(temp);
        feeder = ff;
    } else {
        if (!m_twain)
            takeScannerFeeder();
        if (!m_twain) {
            showToast(top, QStringLiteral("请选择扫描仪"), 3000);
            return;
        }
        const QString scanner = m_cbxScanner->currentText();
        m_twain->setCurrentScanner(scanner);
        // The settings chosen for this device apply to this scan, also after
        // the daemon (or the program) started anew. When they cannot be
        // applied the user decides, before anything is scanned, whether to
        // scan with the device's present settings.
        const QJsonObject choice = savedScannerChoice(scanner);
        if (!choice.isEmpty()) {
            const QString answer = m_twain->setScannerOptions(scanner, choice);
            if (!answer.isEmpty()) {
                qWarning().noquote() << QStringLiteral("扫描设置未生效: %1").arg(answer);
                const int go = MyMessageBox::question(
                    top,
                    QStringLiteral("为扫描仪“%1”保存的扫描设置无法生效：%2\n是否按扫描仪当前的设置继续扫描？")
                        .arg(scanner, answer),
                    QString(),
                    {MyMessageBox::primaryButton(QStringLiteral("继续扫描"), 1),
                     MyMessageBox::secondaryButton(QStringLiteral("取消"), 0)});
                if (go != 1 || !m_twain)
                    return;
            }
        }
        m_twain->setWorkDir(temp);
        feeder = m_twain;
    }
    m_feeder = feeder;
    QJsonObject description = subject;
    description.insert(QStringLiteral("examName"), exam.value(QStringLiteral("examName")));
    description.insert(QStringLiteral("examID"), scanIdText(exam.value(QStringLiteral("examID"))));
    description.insert(QStringLiteral("examSubjectID"), subjectId);
    description.insert(QStringLiteral("type"), exam.value(QStringLiteral("type")));
    description.insert(QStringLiteral("createDate"), exam.value(QStringLiteral("createDate")));
    const QString examId = description.value(QStringLiteral("examID")).toString();
    const QSharedPointer<pm::ExamEngine> examEngine =
        plainName(examId) && plainName(subjectId) ? engines->examEngine(description) : QSharedPointer<pm::ExamEngine>();
    if (!examEngine) {
        MyMessageBox::showMessage(top, QStringLiteral("无法打开该考试的扫描数据，请检查工作文件夹"), QString());
        return;
    }
    // The same folder's import into this subject that was cut short goes on
    // in its batch rather than being stored a second time.
    QSharedPointer<pm::BatchEngine> batch;
    if (folder) {
        const ImportContinuation going = continueCutShortImport(top, examEngine, m_lineEditDirpath->text());
        if (going.cancelled)
            return;
        batch = going.batch;
    }
    if (!batch)
        batch = examEngine->create_batch();
    if (!batch || batch->batchNo() <= 0) {
        MyMessageBox::showMessage(top, QStringLiteral("无法创建扫描批次，请检查工作文件夹"), QString());
        return;
    }
    batch->setFeeder(feeder);
    connect(batch.data(), &pm::Service::stoped, this, &ScanImportPage::updateStatus);
    connect(batch.data(), &pm::Service::started, this, &ScanImportPage::updateStatus);
    updateStatus();
    emit startAndShowScanResult(batch);
}
