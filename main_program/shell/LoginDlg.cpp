/*
 * Runs the start-up dialog, where a version check and a login meet in m_versionState. The check
 * starts just after construction and sets that state; a failed one repeats itself after a wait,
 * while a newer version leads to the update offer. The login button reads the state and goes on to
 * the server only when it is UpToDate. A remembered password with automatic login starts a
 * countdown that ends by emitting the button's own click, so both ways of logging in pass the same
 * checks.
 */
#include "LoginDlg.h"

#include "NewVersionDlg.h"
#include "ServerCall.h"
#include "ToastTip.h"

#include "Corriden.h"
#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "SettingsFile.h"
#include "os/Process.h"

#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const int kToastMs = 3000;

} // namespace

LoginDlg::LoginDlg(QWidget *parent) : ShadowDialog(parent)
{
    maxButton()->hide();
    setResizable(false);
    setWindowTitle(QStringLiteral("Tallmark"));
    resize(412, 392);
    setWindowIcon(QIcon(QStringLiteral(":/Korvane/Resources/imgs/logo64.png")));
    // Must come before the lines below: they fill the widgets it makes, and connectSlotsByName
    // finds the button by the name it sets.
    buildForm();
    m_countdownClock.start();
    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(100);
    connect(m_countdownTimer, &QTimer::timeout, this, &LoginDlg::onCountdownTick);

    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    bool remember = false;
    bool autoLogin = false;
    QString account;
    ctx->GetRemember(remember);
    ctx->GetLoginNorVelID(account);
    ctx->GetAutoLogin(autoLogin);
    m_checkBoxRemember->setChecked(remember);
    m_checkBoxAutoLogin->setChecked(autoLogin);
    m_lineEditAccount->setText(account);
    // Automatic login counts only together with a remembered password; a stored autoLogin alone
    // starts no countdown. The inputs stay disabled until the countdown is cancelled or ends.
    if (remember) {
        QString password;
        ctx->GetPassword(password);
        m_lineEditPassword->setText(password);
        if (autoLogin) {
            m_widgetInput->setEnabled(false);
            m_countdownTimer->start();
        }
    }

    // Put off to the event loop so that the constructor returns before the first request is made.
    QTimer::singleShot(1, this, &LoginDlg::checkVersion);

    // These two handlers keep automatic login from being ticked without remembering. They listen
    // to clicked, which setChecked does not emit, so neither sets off the other.
    connect(m_checkBoxRemember, &QCheckBox::clicked, this, [this](bool checked) {
        if (!checked)
            m_checkBoxAutoLogin->setChecked(false);
    });
    connect(m_checkBoxAutoLogin, &QCheckBox::clicked, this, [this](bool checked) {
        if (checked)
            m_checkBoxRemember->setChecked(true);
    });
    m_lineEditAccount->installEventFilter(this);
    m_lineEditPassword->installEventFilter(this);
    // Connects the clicked signal of btnLogin to on_btnLogin_clicked by object name; renaming
    // either one breaks the login button without a compile error.
    QMetaObject::connectSlotsByName(this);
}

LoginDlg::~LoginDlg() = default;

void LoginDlg::buildForm()
{
    QWidget *content = contentWidget();
    content->setStyleSheet(QStringLiteral(
        "#widgetTop{background-color:#2BD48D;}"
        "QLineEdit{border:1px solid #E3EEF3;border-radius:4px;height:36px;padding-left:8px;font:14px \"微软雅黑\";color:#495060;}"
        "QCheckBox{font:12px \"微软雅黑\";color:#92A0AF;}"
        "#btnLogin{border:none;border-radius:4px;background-color:#2BD48D;height:40px;font:14px \"微软雅黑\";color:#ffffff;}"
        "#btnLogin:hover{background-color:rgba(43,212,141,200);}"));
    auto *column = new QVBoxLayout(content);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto *top = new QWidget(content);
    top->setObjectName(QStringLiteral("widgetTop"));
    top->setAttribute(Qt::WA_StyledBackground);
    top->setFixedHeight(120);
    auto *topLayout = new QVBoxLayout(top);
    auto *logo = new QLabel(top);
    logo->setObjectName(QStringLiteral("labelLogo"));
    logo->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/logo-text.png")));
    logo->setAlignment(Qt::AlignCenter);
    topLayout->addWidget(logo);
    column->addWidget(top);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(40, 24, 40, 30);
    body->setSpacing(14);
    m_widgetInput = new QWidget(content);
    m_widgetInput->setObjectName(QStringLiteral("widgetInput"));
    auto *inputs = new QVBoxLayout(m_widgetInput);
    inputs->setContentsMargins(0, 0, 0, 0);
    inputs->setSpacing(12);
    m_lineEditAccount = new QLineEdit(m_widgetInput);
    m_lineEditAccount->setObjectName(QStringLiteral("lineEditAccount"));
    m_lineEditAccount->setPlaceholderText(QStringLiteral("用户名"));
    m_lineEditPassword = new QLineEdit(m_widgetInput);
    m_lineEditPassword->setObjectName(QStringLiteral("lineEditPassword"));
    m_lineEditPassword->setPlaceholderText(QStringLiteral("密码"));
    m_lineEditPassword->setEchoMode(QLineEdit::Password);
    inputs->addWidget(m_lineEditAccount);
    inputs->addWidget(m_lineEditPassword);
    auto *checks = new QHBoxLayout;
    m_checkBoxRemember = new QCheckBox(QStringLiteral("记住密码"), m_widgetInput);
    m_checkBoxRemember->setObjectName(QStringLiteral("checkBoxRemember"));
    m_checkBoxAutoLogin = new QCheckBox(QStringLiteral("自动登录"), m_widgetInput);
    m_checkBoxAutoLogin->setObjectName(QStringLiteral("checkBoxAutoLogin"));
    checks->addWidget(m_checkBoxRemember);
    checks->addStretch(1);
    checks->addWidget(m_checkBoxAutoLogin);
    inputs->addLayout(checks);
    body->addWidget(m_widgetInput);
    m_btnLogin = new QPushButton(QStringLiteral("登录"), content);
    m_btnLogin->setObjectName(QStringLiteral("btnLogin"));
    m_btnLogin->setCursor(Qt::PointingHandCursor);
    body->addWidget(m_btnLogin);
    body->addStretch(1);
    column->addLayout(body, 1);

    setTabOrder(m_lineEditAccount, m_lineEditPassword);
    setTabOrder(m_lineEditPassword, m_checkBoxRemember);
    setTabOrder(m_checkBoxRemember, m_checkBoxAutoLogin);
    setTabOrder(m_checkBoxAutoLogin, m_btnLogin);
}

// Parts are compared as numbers from the left and the first difference decides: "1.9" is older
// than "1.10" because 9 < 10. When all shared parts match, the count decides, so "1.2" is older
// than "1.2.0".
bool LoginDlg::isOlderVersion(const QString &installed, const QString &offered)
{
    const QStringList a = installed.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList b = offered.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const int common = qMin(a.size(), b.size());
    for (int i = 0; i < common; ++i) {
        bool ok = false;
        // A part that is no number counts as 0, so "1.x" ties with "1.0".
        qlonglong x = a[i].toLongLong(&ok);
        if (!ok)
            x = 0;
        qlonglong y = b[i].toLongLong(&ok);
        if (!ok)
            y = 0;
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// Enter in one field looks at the other first: it moves there if that one is empty, stays if its
// own is empty, and logs in only when both are filled.
bool LoginDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const bool noAccount = m_lineEditAccount->text().isEmpty();
            const bool noPassword = m_lineEditPassword->text().isEmpty();
            if (watched == m_lineEditAccount) {
                if (noPassword)
                    m_lineEditPassword->setFocus();
                else if (noAccount)
                    m_lineEditAccount->setFocus();
                else
                    on_btnLogin_clicked();
                return true;
            }
            if (watched == m_lineEditPassword) {
                if (noAccount)
                    m_lineEditAccount->setFocus();
                else if (noPassword)
                    m_lineEditPassword->setFocus();
                else
                    on_btnLogin_clicked();
                return true;
            }
        }
    }
    return ShadowDialog::eventFilter(watched, event);
}

void LoginDlg::onCountdownTick()
{
    if (m_autoLoginCancelled)
        return;
    // Whole seconds left, rounded down: at 100 ms it is 4899 / 1000 = 4, at 3999 ms still 1, and
    // from 4000 ms 999 / 1000 = 0, so the login comes after about four seconds.
    const qint64 remaining = (4999 - m_countdownClock.elapsed()) / 1000;
    if (remaining > 0) {
        m_btnLogin->setText(QStringLiteral("取消自动登录(%1)").arg(remaining));
        return;
    }
    if (m_versionState == UpToDate) {
        m_countdownTimer->stop();
        // Reset before the click, because on_btnLogin_clicked takes a label starting with "取消自动登录"
        // as a cancel.
        m_btnLogin->setText(QStringLiteral("登录"));
        emit m_btnLogin->clicked();
    } else {
        // The timer keeps running here, so the login still follows by itself on the first tick
        // after a repeated check reports UpToDate.
        m_widgetInput->setEnabled(true);
        m_btnLogin->setText(QStringLiteral("登录"));
    }
}

// Sets m_versionState from the server's answer. Only a failure schedules another run; UpToDate and
// NewerOffered are final for this dialog.
void LoginDlg::checkVersion()
{
    const QString version = installedVersion();
    const ServerReply reply = getFromServer(QStringLiteral("/korvane-api/korvane/version"),
                                            {{QStringLiteral("name"), QStringLiteral("norvel_olvane_client")},
                                             {QStringLiteral("platform"), QStringLiteral("PC")},
                                             {QStringLiteral("version"), version}});
    bool ok = reply.ok;
    QString offered;
    QString url;
    if (ok) {
        const QJsonObject result = reply.object.value(QStringLiteral("result")).toObject();
        offered = result.value(QStringLiteral("version")).toString();
        url = result.value(QStringLiteral("url")).toString();
        if (isOlderVersion(version, offered)) {
            // Only a web address may be handed to the updater.
            const QUrl package(QUrl::fromPercentEncoding(url.toUtf8()));
            const QString scheme = package.scheme().toLower();
            // The decoded address is tested, since one sent as "https%3A..." shows no scheme
            // before decoding. A refused address then takes the same path as a failed request:
            // toast and retry.
            if (!package.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
                qWarning() << "update package address is not http(s); version check counts as failed";
                ok = false;
            }
        }
    }
    if (!ok) {
        m_versionState = CheckFailed;
        // The interval is read at this moment, so a changed one holds from the next failure on.
        // The state stays CheckFailed until the repeated check ends.
        QTimer::singleShot(m_retryInterval, Qt::CoarseTimer, this, &LoginDlg::checkVersion);
        showToast(window(), QStringLiteral("检测版本失败,稍后再次自动检测"), kToastMs);
        return;
    }
    m_newVersion = offered;
    m_packageUrl = url;
    if (!isOlderVersion(version, m_newVersion)) {
        m_versionState = UpToDate;
        return;
    }
    m_versionState = NewerOffered;
    offerUpdate();
}

void LoginDlg::offerUpdate()
{
    NewVersionDlg dlg(window());
    dlg.setVersion(m_newVersion);
    // 1 is QDialog::Accepted. After any other answer the state stays NewerOffered, so the next
    // login click offers the update again.
    if (dlg.exec() == 1)
        startUpdater();
}

void LoginDlg::startUpdater()
{
    const QString programDir = dunmore::programDir();
    const QString ravelin = QDir::toNativeSeparators(programDir + QStringLiteral("/Ravelin"));
    // The updater gets the decoded address, the same form whose scheme checkVersion tested.
    m_packageUrl = QUrl::fromPercentEncoding(m_packageUrl.toUtf8());
    if (!platform::startElevated(ravelin, {m_packageUrl, m_newVersion}, programDir))
        qWarning() << "the updater could not be started:" << ravelin;
    m_updaterStarted = true;
    emit updateStarted();
    // The dialog's run ends without acceptance, so the program ends.
    done(0);
}

void LoginDlg::on_btnLogin_clicked()
{
    // The label doubles as the state: while it shows the countdown, a click cancels instead of
    // logging in. Nothing starts the timer again afterwards.
    if (m_btnLogin->text().startsWith(QStringLiteral("取消自动登录"))) {
        m_autoLoginCancelled = true;
        m_countdownTimer->stop();
        m_btnLogin->setText(QStringLiteral("登录"));
        m_widgetInput->setEnabled(true);
        return;
    }
    // The countdown's own click arrives with the inputs disabled; they must be usable again if a
    // check below sends the user back.
    m_widgetInput->setEnabled(true);
    switch (m_versionState) {
    case CheckFailed:
        showToast(window(), QStringLiteral("版本检测失败,请检查网络"), kToastMs);
        return;
    case CheckPending:
        showToast(window(), QStringLiteral("版本检测中,请稍后"), kToastMs);
        return;
    case NewerOffered:
        offerUpdate();
        return;
    default:
        break;
    }
    // Stopped before the request, so that a tick cannot start a second login. It may still be
    // running if the countdown ended before the version check did.
    m_countdownTimer->stop();
    const QString account = m_lineEditAccount->text();
    const QString password = m_lineEditPassword->text();
    if (account.isEmpty()) {
        showToast(window(), QStringLiteral("请输入用户名"), kToastMs);
        return;
    }
    if (password.isEmpty()) {
        showToast(window(), QStringLiteral("请输入密码"), kToastMs);
        return;
    }
    // Every value is encoded, so a password holding "&", "+" or "%" arrives intact.
    const ServerReply reply = getFromServer(QStringLiteral("/korvane-api/korvane/login"),
                                            {{QStringLiteral("norvelID"), account},
                                             {QStringLiteral("platform"), QStringLiteral("PC")},
                                             {QStringLiteral("version"), installedVersion()},
                                             {QStringLiteral("password"), password}});
    // No boolean status means no usable answer, such as empty or malformed text; a false status
    // below is the server's refusal with its own errmsg.
    if (!reply.statusIsBool) {
        showToast(window(), QStringLiteral("请求失败,请稍后再试!"), kToastMs);
        return;
    }
    if (!reply.ok) {
        showToast(window(), reply.object.value(QStringLiteral("errmsg")).toString(), kToastMs);
        return;
    }
    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    m_loginResult = reply.object.value(QStringLiteral("result")).toObject();
    // The name the server returned is kept as the login id, not the text typed.
    const QString username = m_loginResult.value(QStringLiteral("username")).toString();
    ctx->SetRemember(m_checkBoxRemember->isChecked());
    ctx->SetAutoLogin(m_checkBoxAutoLogin->isChecked());
    ctx->SetLoginNorVelID(username);
    // An empty password replaces the stored one when remembering is off.
    ctx->SetPassword(m_checkBoxRemember->isChecked() ? password : QString());
    ctx->SaveModifyConfig();
    // currentLogPath reads the id from here, so log records from now on go to the file named with
    // it.
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(username);
    accept();
}
