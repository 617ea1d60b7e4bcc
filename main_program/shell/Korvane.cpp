#include "Korvane.h"

#include "BarcodePrintPage.h"
#include "CCustomMenu.h"
#include "HomePage.h"
#include "ScanPage.h"
#include "SchemaPage.h"
#include "FileDialogs.h"
#include "MyMessageBox.h"
#include "WorkFolder.h"

#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"
#include "batch/BatchEngine.h"
#include "db/StoreFull.h"
#include "ToastTip.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "os/StorageProbe.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

Korvane *g_instance = nullptr;
bool g_restartRequested = false;

// How long the head image may take to arrive.
const int kHeadImageTimeoutMs = 10000;

int g_timeCheckIntervalMs = Korvane::kTimeCheckIntervalMs;

std::shared_ptr<platform::StorageProbe> &storageProbe()
{
    static std::shared_ptr<platform::StorageProbe> probe = std::make_shared<platform::SystemStorageProbe>();
    return probe;
}

} // namespace

Korvane::Korvane(QJsonObject loginResult, QWidget *parent)
    : ShadowWidget(parent), ParentNavigatableBase(QStringLiteral("/korvane")), m_loginInfo(std::move(loginResult))
{
    g_instance = this;
    setWindowTitle(QStringLiteral("Tallmark"));
    QWidget *content = contentWidget();
    auto *top = new QVBoxLayout(content);
    top->setObjectName(QStringLiteral("verticalLayout"));
    top->setSpacing(0);
    top->setContentsMargins(0, 0, 0, 0);

    auto *header = new QVBoxLayout;
    header->setObjectName(QStringLiteral("verticalLayoutPersionInfo"));
    header->setSpacing(0);
    auto *headerRow = new QHBoxLayout;
    headerRow->setObjectName(QStringLiteral("horizontalLayout"));
    headerRow->setSpacing(0);
    headerRow->setContentsMargins(-1, 22, 140, -1);
    headerRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnPersonInfo = new QToolButton(content);
    m_btnPersonInfo->setObjectName(QStringLiteral("btnPersonInfo"));
    m_btnPersonInfo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_btnPersonInfo->setCursor(Qt::PointingHandCursor);
    m_btnPersonInfo->setPopupMode(QToolButton::InstantPopup);
    m_btnPersonInfo->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_btnPersonInfo->setStyleSheet(QStringLiteral(
        "QToolButton{background:transparent;color:#ffffff;font:14px \"微软雅黑\";height:24px;border:none;"
        "padding:-5px 12px 5px 30px;}"
        "QToolButton::menu-indicator{image:url(:/Korvane/Resources/imgs/caidanbiaoshi.png);"
        "subcontrol-position:right center;subcontrol-origin:padding;top:-3px;}"
        "QToolButton:hover{color:rgba(255, 255, 255, 178);}"));
    auto *buttonInside = new QHBoxLayout(m_btnPersonInfo);
    buttonInside->setObjectName(QStringLiteral("hboxLayout"));
    buttonInside->setSpacing(0);
    buttonInside->setContentsMargins(0, 0, 0, 0);
    m_labelPersonInfo = new QLabel(m_btnPersonInfo);
    m_labelPersonInfo->setObjectName(QStringLiteral("labelPersonInfo"));
    m_labelPersonInfo->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/gerentouxiang.png")));
    buttonInside->addWidget(m_labelPersonInfo);
    // A spacer that does not grow, so the button keeps the width of its text.
    buttonInside->addItem(new QSpacerItem(10, 10, QSizePolicy::Minimum, QSizePolicy::Minimum));
    headerRow->addWidget(m_btnPersonInfo);
    header->addLayout(headerRow);
    header->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    header->setStretch(1, 1);

    m_stackedWidget = new QStackedWidget(content);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    // The pages are made inside the stack: made apart and handed over later,
    // each whole page would be styled over again when it changes parents.
    // Only the home page is made here; the sections follow one per pass of
    // the event loop once the window shows (sooner when one is asked for),
    // so that no pass makes all of them at once.
    m_homePage = new HomePage(m_stackedWidget);
    m_homePage->setObjectName(QStringLiteral("homePage"));
    m_stackedWidget->addWidget(m_homePage);

    // Header and pages share the whole content; the header floats on top.
    top->addLayout(header);
    top->addWidget(m_stackedWidget, 1);
    auto *overlay = new ZWStackedLayout;
    while (top->count() > 0)
        overlay->addItem(top->takeAt(0));
    top->addLayout(overlay);

    setCaptionButtonOffset(17, 21);
    setWindowIcon(QIcon(QStringLiteral(":/Korvane/Resources/imgs/logo64.png")));
    m_btnPersonInfo->setText(m_loginInfo.value(QStringLiteral("name")).toString());

    content->setMinimumSize(1024, 700);
    resize(1024 + 2 * shadowWidth(), 700 + 2 * shadowWidth());

    m_menu = new CCustomMenu;
    m_menu->setStyleSheet(QStringLiteral(
        "QMenu{background-color:rgba(255,255,255,0);color:#495060;padding:0px;border:4px solid rgba(255,255,255,0);"
        "border-radius:4px;width:140px;font:12px \"微软雅黑\";}"
        "QMenu::item{margin:4px;background-color:rgb(255, 255, 255);padding:0px 40px;height:28px;}"
        "QMenu::item:selected{color:#2BD48D;}"));
    m_actionExit = new QAction(QStringLiteral("切换账号"), this);
    m_menu->addAction(m_actionExit);
    m_btnPersonInfo->setMenu(m_menu);
    m_btnPersonInfo->raise();

    m_stackedWidget->setCurrentWidget(m_homePage);
    addChild(m_homePage);
    // A timer, not a zero-delay call: calls posted one after another run
    // ahead of every timer of the loop (the window's included), so a chain
    // of them would make all the sections in one stretch after all.
    QTimer::singleShot(1, this, &Korvane::buildNextSection);

    const QSharedPointer<pm::EnginePublic> facade = pm::EnginePublic::curInstance();
    connect(facade.data(), &pm::EnginePublic::DetectedDiffStudentMatchTypePaper, this,
            &Korvane::OnDetectedDiffStudentMatchTypePaper);
    connect(facade.data(), &pm::EnginePublic::DetectedDeletedSchemaPaper, this, &Korvane::OnDetectedDeletedSchemaPaper);
    connect(facade.data(), &pm::EnginePublic::DetectedDiffVersionSchemaPaper, this,
            &Korvane::OnDetectedDiffVersionSchemaPaper);
    connect(facade.data(), &pm::EnginePublic::DetectedStudentDeletedPaper, this,
            &Korvane::OnDetectedStudentDeletedPaper);
    connect(pm::StoreFull::instance(), &pm::StoreFull::full, this, &Korvane::showDiskFullNotice);
    connect(m_actionExit, &QAction::triggered, this, &Korvane::onActionExit_triggered);
    QTimer::singleShot(0, this, &Korvane::loadRemoteHeadImage);

    m_timeCheckIntervalMs = g_timeCheckIntervalMs;
    m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    startSystemTimeCheckTask();
}

Korvane::~Korvane()
{
    delete m_menu;
    if (g_instance == this)
        g_instance = nullptr;
}

Korvane *Korvane::instance() { return g_instance; }

// A section made inside the page stack and registered as a child, once.
template <class Section>
Section *Korvane::section(Section *&member, const char *objectName)
{
    if (!member) {
        member = new Section(m_stackedWidget);
        member->setObjectName(QLatin1String(objectName));
        m_stackedWidget->addWidget(member);
        addChild(member);
    }
    return member;
}

SchemaPage *Korvane::schemaPage() { return section(m_schemaPage, "schemaPage"); }

BarcodePrintPage *Korvane::barcodePrintPage() { return section(m_barcodePrintPage, "barcodePrintPage"); }

ScanPage *Korvane::scanPage() { return section(m_scanPage, "scanPage"); }

void Korvane::buildNextSection()
{
    if (!m_schemaPage)
        schemaPage();
    else if (!m_barcodePrintPage)
        barcodePrintPage();
    else if (!m_scanPage)
        scanPage();
    else
        return;
    // The next one in a later pass, after the timers that are due (see the
    // constructor).
    QTimer::singleShot(1, this, &Korvane::buildNextSection);
}

bool Korvane::navigate(const QString &route, const QVariantList &params)
{
    // The section a route leads into is made first, if it is not there yet.
    static const QString schema = QStringLiteral("/korvane/schemapage");
    static const QString barcode = QStringLiteral("/korvane/barcodeprintpage");
    static const QString scan = QStringLiteral("/korvane/scanpage");
    if (route.startsWith(schema))
        schemaPage();
    else if (route.startsWith(barcode))
        barcodePrintPage();
    else if (route.startsWith(scan))
        scanPage();
    return ParentNavigatableBase::navigate(route, params);
}

bool Korvane::restartRequested() { return g_restartRequested; }

void Korvane::clearRestartRequest() { g_restartRequested = false; }

void Korvane::showChild(Navigatable *child, const QVariantList &)
{
    if (!child)
        return;
    if (child == static_cast<Navigatable *>(m_homePage))
        m_stackedWidget->setCurrentWidget(m_homePage);
    else if (child == static_cast<Navigatable *>(m_schemaPage))
        m_stackedWidget->setCurrentWidget(m_schemaPage);
    else if (child == static_cast<Navigatable *>(m_scanPage))
        m_stackedWidget->setCurrentWidget(m_scanPage);
    else if (child == static_cast<Navigatable *>(m_barcodePrintPage))
        m_stackedWidget->setCurrentWidget(m_barcodePrintPage);
}

bool Korvane::canLeave()
{
    auto *page = dynamic_cast<Leaveable *>(m_stackedWidget->currentWidget());
    if (page && !page->canLeave())
        return false;
    // A batch runs whichever section is in front: the scan section is asked
    // as well (once it is there: before, no batch can have started).
    if (!m_scanPage)
        return true;
    auto *scan = static_cast<Leaveable *>(m_scanPage);
    return page == scan || scan->canLeave();
}

void Korvane::onLeave() {}

void Korvane::onEnter() {}

void Korvane::closeEvent(QCloseEvent *event)
{
    if (!canLeave()) {
        event->ignore();
        return;
    }
    ShadowWidget::closeEvent(event);
    if (event->isAccepted())
        onLeave();
}

void Korvane::centreOnScreen(QWidget *window)
{
    const QRect g = window->geometry();
    const QPoint centre(g.left() + g.width() / 2, g.top() + g.height() / 2);
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        if (area.contains(centre)) {
            window->move(area.left() + (area.width() - window->width()) / 2,
                         area.top() + (area.height() - window->height()) / 2);
            return;
        }
    }
}

void Korvane::onActionExit_triggered()
{
    if (!close())
        return;
    g_restartRequested = true;
    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    ctx->SetAutoLogin(false);
    ctx->SaveModifyConfig();
    // The new run starts once this one has released its single-instance guard.
    emit switchAccountRequested();
}

void Korvane::loadRemoteHeadImage()
{
    const QString address = m_loginInfo.value(QStringLiteral("avatar")).toString();
    if (address.isEmpty())
        return;
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning() << "head image address is not http(s); the default image stays";
        return;
    }
    auto *manager = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(kHeadImageTimeoutMs);
    QNetworkReply *reply = manager->get(request);
    QPointer<Korvane> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply, manager] {
        reply->deleteLater();
        manager->deleteLater();
        if (!self || reply->error() != QNetworkReply::NoError)
            return;
        const QImage image = QImage::fromData(reply->readAll());
        if (image.isNull())
            return;
        QPixmap round(24, 24);
        round.fill(Qt::transparent);
        QPainter painter(&round);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addEllipse(QRectF(0, 0, 24, 24));
        painter.setClipPath(clip);
        painter.drawImage(QRect(0, 0, 24, 24), image);
        painter.end();
        self->m_labelPersonInfo->setPixmap(round);
        emit self->headImageLoaded();
    });
}

void Korvane::setStorageProbe(std::shared_ptr<platform::StorageProbe> probe)
{
    storageProbe() = probe ? std::move(probe) : std::make_shared<platform::SystemStorageProbe>();
}

void Korvane::setTimeCheckIntervalForNewWindows(int ms) { g_timeCheckIntervalMs = ms > 0 ? ms : kTimeCheckIntervalMs; }

void Korvane::setClock(std::function<qint64()> clock)
{
    if (clock)
        m_clock = std::move(clock);
}

void Korvane::showEvent(QShowEvent *event)
{
    ShadowWidget::showEvent(event);
    chooseDefaultWorkPath();
}

void Korvane::chooseDefaultWorkPath()
{
    if (m_firstShowDone)
        return;
    m_firstShowDone = true;

    QString root;
    DQLaunchContext::GetInstance()->GetWorkPath(root);
    if (!root.isEmpty()) {
        QDir dir(root);
        if (!dir.exists())
            dir.mkpath(QStringLiteral("."));
        root = dir.exists() ? dir.canonicalPath() : QString();
        if (!root.isEmpty()) {
            openAccountWorkspace(root);
            return;
        }
    }

    // A run that brings its own default (the demo's run command keeps its
    // whole state in its run folder) takes it instead of a volume's folder.
    const QString preset = qEnvironmentVariable("TALLMARK_WORK_FOLDER");
    const std::shared_ptr<platform::StorageProbe> probe = storageProbe();
    const QString best = !preset.isEmpty() ? QDir::cleanPath(QDir(preset).absolutePath()) : chooseDefaultWorkFolder(*probe);
    if (best.isEmpty()) {
        selectWorkPath();
        return;
    }
    QDir().mkpath(best);
    // The folder is kept only when the workspace under it opened.
    if (openAccountWorkspace(best))
        DQLaunchContext::GetInstance()->SetWorkPath(best);
}

void Korvane::selectWorkPath()
{
    const QString answer = FileDialogs::instance()->existingDirectory(
        nullptr, QStringLiteral("请选择程序工作文件夹"),
        QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    if (answer.isEmpty())
        return;
    if (openAccountWorkspace(answer))
        DQLaunchContext::GetInstance()->SetWorkPath(answer);
}

bool Korvane::openAccountWorkspace(const QString &root)
{
    const QString id = signedInLoginId();
    const QString folder = accountWorkspacePath(root, id);
    QString problem;
    if (folder.isEmpty())
        problem = QStringLiteral("当前账号无法作为工作区文件夹名称，未能打开工作区。");
    else if (!openWorkspace(folder)) {
        // Held by another program (the headless road, say): named.
        problem = workspaceInUseText();
        // On a full disk: named, with a retry once the user has made room.
        if (problem.isEmpty() && workspaceOnFullDisk()) {
            showWorkspaceOnFullDisk(root);
            return false;
        }
        if (problem.isEmpty())
            problem = QStringLiteral("无法打开工作区：%1").arg(QDir::toNativeSeparators(folder));
    }
    if (problem.isEmpty())
        return true;
    // Not modal: the first show goes on, the user reads it over the window.
    auto *box = new MyMessageBox(this);
    box->setObjectName(QStringLiteral("workspaceError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWarning(problem, QString(), {QMessageBox::Ok});
    box->execAsyn();
    return false;
}

void Korvane::showWorkspaceOnFullDisk(const QString &root)
{
    auto *box = new MyMessageBox(this);
    box->setObjectName(QStringLiteral("workspaceError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWarning(workspaceOnFullDiskText(accountWorkspacePath(root, signedInLoginId()),
                                            QStringLiteral("请清理该磁盘的空间，然后点击“重试”。")),
                    QString(),
                    {MyMessageBox::primaryButton(QStringLiteral("重试"), QMessageBox::Retry),
                     MyMessageBox::secondaryButton(QStringLiteral("关闭"), QMessageBox::Close)});
    connect(box, &MaskDialog::finished, this, [this, root](int answer) {
        // Opened now, the work folder is kept, as when it opens at once; a
        // disk still full says so again in a new box.
        if (answer == QMessageBox::Retry && openAccountWorkspace(root))
            DQLaunchContext::GetInstance()->SetWorkPath(root);
    });
    box->execAsyn();
}

void Korvane::startSystemTimeCheckTask()
{
    auto *timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("systemTimeCheckTimer"));
    timer->setInterval(m_timeCheckIntervalMs);
    connect(timer, &QTimer::timeout, this, [this, timer] { checkSystemTime(timer); });
    timer->start();
}

void Korvane::checkSystemTime(QTimer *timer)
{
    QString base;
    DQLaunchContext::GetInstance()->GetTimeServer(base);
    if (base.isEmpty())
        return;
    if (m_timeCheckRunning || m_timeWarningOpen)
        return;
    QPointer<QTimer> guard(timer);
    QPointer<Korvane> self(this);
    QString text;
    m_timeCheckRunning = true;
    MyNetWorkMgr::GetInstance()->GetData(base + QStringLiteral("/timestamp"), text, -1);
    if (!self)
        return;
    m_timeCheckRunning = false;
    const QJsonValue t = QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("data")).toObject().value(
        QStringLiteral("t"));
    if (!t.isString())
        return;
    bool ok = false;
    const qint64 serverMs = t.toString().toLongLong(&ok, 10);
    if (!ok)
        return;
    const qint64 diff = m_clock() - serverMs;
    if (diff >= -kAllowedClockDifferenceMs && diff <= kAllowedClockDifferenceMs)
        return;
    if (guard)
        guard->stop();
    auto *box = new MyMessageBox(this);
    box->setObjectName(QStringLiteral("systemTimeWarning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformation(QStringLiteral("检测到系统时间设置不正确,不正确的时间将会影响上传，请正确设置系统时间"),
                        QStringLiteral("提示"), {QMessageBox::Ok});
    auto connection = std::make_shared<QMetaObject::Connection>();
    m_timeWarningOpen = true;
    *connection = connect(box, &MaskDialog::finished, this, [this, guard, connection] {
        QObject::disconnect(*connection);
        m_timeWarningOpen = false;
        if (guard)
            guard->start();
    });
    box->execAsyn();
}

void Korvane::OnDetectedDiffStudentMatchTypePaper(QString scanExamId)
{
    showStaleDataNotice(scanExamId, StaleKind::DiffStudentMatchType);
}

void Korvane::OnDetectedDiffVersionSchemaPaper(QString scanExamId)
{
    showStaleDataNotice(scanExamId, StaleKind::DiffVersionSchema);
}

void Korvane::OnDetectedDeletedSchemaPaper(QString scanExamId)
{
    showStaleDataNotice(scanExamId, StaleKind::DeletedSchema);
}

void Korvane::OnDetectedStudentDeletedPaper(QString scanExamId)
{
    showStaleDataNotice(scanExamId, StaleKind::StudentDeleted);
}

namespace {

const char kDiskFullNotice[] = "diskFullNotice";
// The box's first line (the database and its error), and the changes it
// names, kept on the box.
const char kDiskFullHead[] = "diskFullHead";
const char kDiskFullChanges[] = "diskFullChanges";

MyMessageBox *openDiskFullNotice(QWidget *window)
{
    if (!window)
        return nullptr;
    for (MyMessageBox *box : window->window()->findChildren<MyMessageBox *>(QLatin1String(kDiskFullNotice)))
        if (box->isVisible())
            return box;
    return nullptr;
}

} // namespace

bool Korvane::tellInDiskFullNotice(QWidget *window, const QString &notStored)
{
    if (!window)
        return false;
    // A write of the change made on another thread raised the box through a
    // call queued to the window: it was queued before the change returned,
    // and is opened now, so that the box and not a toast beside it tells.
    if (auto *main = qobject_cast<Korvane *>(window->window()))
        QCoreApplication::sendPostedEvents(main, QEvent::MetaCall);
    MyMessageBox *box = openDiskFullNotice(window);
    if (!box)
        return false;
    // Raised for this change or open still: its advice is the change's own.
    QStringList changes = box->property(kDiskFullChanges).toStringList();
    if (!changes.contains(notStored))
        changes << notStored;
    box->setProperty(kDiskFullChanges, changes);
    box->setText(box->property(kDiskFullHead).toString() + QLatin1Char('\n') + changes.join(QLatin1Char('\n')));
    return true;
}

void Korvane::tellNotStoredOnFullDisk(QWidget *window, const QString &notStored)
{
    if (!tellInDiskFullNotice(window, notStored))
        showToast(window, notStoredOnFullDiskText(notStored), 5000);
}

QString Korvane::notStoredOnFullDiskText(const QString &notStored)
{
    return QStringLiteral("磁盘空间已满，") + notStored;
}

void Korvane::showDiskFullNotice(QString database, QString error)
{
    // One box at a time: the one still open says it already.
    if (!window()->findChildren<MyMessageBox *>(QLatin1String(kDiskFullNotice)).isEmpty())
        return;
    auto *box = new MyMessageBox(window());
    box->setObjectName(QLatin1String(kDiskFullNotice));
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QString head =
        QStringLiteral("磁盘空间已满，扫描数据无法保存：%1（%2）。").arg(QDir::toNativeSeparators(database), error);
    box->setProperty(kDiskFullHead, head);
    // Raised by a scan or an upload, what goes on by itself and what the
    // user must do again are both said; a change of the user's that the
    // full disk refused puts its own advice in their place.
    box->setWarning(head + QStringLiteral("\n请清理该磁盘的空间。清理之后，"
                                          "已提交的试卷会自动继续上传；没有提交成功的试卷不会自动提交，"
                                          "请在清理之后再次点击“点击上传”。"),
                    QString(), {QMessageBox::Ok});
    box->execAsyn();
}

namespace {

// The batch that is scanning for the exam now; null when none is.
QSharedPointer<pm::BatchEngine> scanningBatchOf(const QString &scanExamId)
{
    QSharedPointer<pm::BatchEngine> batch = pm::EnginePublic::curInstance()->scanningBatchEngine();
    const QSharedPointer<pm::ExamEngine> exam = batch ? batch->examEngine() : nullptr;
    return exam && exam->scanExamId1() == scanExamId ? batch : nullptr;
}

} // namespace

void Korvane::showStaleDataNotice(const QString &scanExamId, StaleKind kind)
{
    const QSharedPointer<pm::ExamEngine> exam = pm::EnginePublic::curInstance()->examEngine(scanExamId);
    if (!exam)
        return;
    const bool scanningThis = !scanningBatchOf(scanExamId).isNull();
    QString text;
    switch (kind) {
    case StaleKind::DeletedSchema:
        text = scanningThis ? QStringLiteral("系统检测到【%1-%2】已删除题卡信息，需要停止扫描并清除当前已扫描数据后重新扫描。")
                            : QStringLiteral("系统检测到【%1-%2】已删除题卡信息，需要清除当前已扫描数据后重新扫描。");
        break;
    case StaleKind::DiffVersionSchema:
        text = scanningThis ? QStringLiteral("系统检测到【%1-%2】已经修改题卡信息，需要停止扫描并清除当前已扫描数据后重新扫描。")
                            : QStringLiteral("系统检测到【%1-%2】已经修改题卡信息，需要清除当前已扫描数据后重新扫描。");
        break;
    case StaleKind::DiffStudentMatchType:
        text = scanningThis
                   ? QStringLiteral("系统检测到【%1-%2】已经修改学生识别类型标识，需要停止扫描并清除当前已扫描数据后重新扫描。")
                   : QStringLiteral("系统检测到【%1-%2】已经修改学生识别类型标识，需要清除当前已扫描数据后重新扫描。");
        break;
    case StaleKind::StudentDeleted:
        text = QStringLiteral("系统检测到【%1-%2】有已经扫描的学生从考生名单中删除，需要删除已扫描的考生题卡数据.");
        break;
    }
    text = text.arg(exam->examname(), exam->coursename());

    exam->PauseCheckExpriseData();
    auto *box = new MyMessageBox(window());
    box->setObjectName(QStringLiteral("staleDataNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformation(text, QString(), {QMessageBox::Ok});

    const bool studentsOnly = kind == StaleKind::StudentDeleted;
    // Deletes the stale data and lets the exam check again.
    QPointer<Korvane> self(this);
    auto clear = [self, exam, scanExamId, studentsOnly] {
        const bool deleted = studentsOnly ? exam->DeleteAllDeletedStudentPaperData() : exam->DeleteAllScanPaperData();
        if (!deleted)
            qWarning().noquote() << QStringLiteral("清除过期的已扫描数据失败: %1").arg(scanExamId);
        exam->ResumeCheckExpriseData();
        if (self)
            emit self->staleDataCleared(scanExamId, deleted);
    };
    auto answered = std::make_shared<QMetaObject::Connection>();
    *answered = connect(box, &MaskDialog::finished, this, [answered, scanExamId, studentsOnly, clear] {
        QObject::disconnect(*answered);
        // Papers of deleted students go while a batch may run on; the other
        // notices void the exam's whole scan, and a batch of that exam still
        // writes surfaces: its data is deleted only once its run has ended.
        const QSharedPointer<pm::BatchEngine> batch = studentsOnly ? nullptr : scanningBatchOf(scanExamId);
        if (!batch || !batch->isRunning()) {
            clear();
            return;
        }
        auto stopped = std::make_shared<QMetaObject::Connection>();
        *stopped = QObject::connect(batch.data(), &pm::Service::stoped, batch.data(), [stopped, clear] {
            QObject::disconnect(*stopped);
            clear();
        });
        batch->stop();
    });
    box->execAsyn();
}
