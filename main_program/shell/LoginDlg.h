#pragma once

#include "ShadowWindow.h"

#include <QElapsedTimer>
#include <QJsonObject>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTimer;

// The first window: checks the installed version against the server, lets the
// user log in only when no newer version exists, offers the update otherwise,
// and counts down an automatic login when the password is remembered.
class LoginDlg : public ShadowDialog
{
    Q_OBJECT
public:
    // State of the version check.
    enum VersionState { CheckPending = 0, CheckFailed = 1, UpToDate = 2, NewerOffered = 4 };

    explicit LoginDlg(QWidget *parent = nullptr);
    ~LoginDlg() override;

    QJsonObject loginResult() const { return m_loginResult; }
    int versionState() const { return m_versionState; }

    // True when installed is older than offered, compared part by part at
    // "."; a shorter text with equal parts is the older one.
    static bool isOlderVersion(const QString &installed, const QString &offered);

    // How long a failed version check waits before the next one (15000 ms).
    void setVersionRetryInterval(int msecs) { m_retryInterval = msecs; }
    // True once the updater has been started; the dialog then ends unaccepted.
    bool updaterStarted() const { return m_updaterStarted; }

    QLineEdit *accountEdit() const { return m_lineEditAccount; }
    QLineEdit *passwordEdit() const { return m_lineEditPassword; }
    QCheckBox *rememberBox() const { return m_checkBoxRemember; }
    QCheckBox *autoLoginBox() const { return m_checkBoxAutoLogin; }
    QPushButton *loginButton() const { return m_btnLogin; }
    QWidget *inputWidget() const { return m_widgetInput; }

signals:
    // The updater was started; the program is to end.
    void updateStarted();

private slots:
    void on_btnLogin_clicked();
    void checkVersion();
    void onCountdownTick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void offerUpdate();
    void startUpdater();

    QJsonObject m_loginResult;
    int m_versionState = CheckPending;
    QString m_newVersion;
    QString m_packageUrl;
    QElapsedTimer m_countdownClock;
    QTimer *m_countdownTimer = nullptr;
    bool m_autoLoginCancelled = false;
    bool m_updaterStarted = false;
    int m_retryInterval = 15000;

    QWidget *m_widgetInput = nullptr;
    QLineEdit *m_lineEditAccount = nullptr;
    QLineEdit *m_lineEditPassword = nullptr;
    QCheckBox *m_checkBoxRemember = nullptr;
    QCheckBox *m_checkBoxAutoLogin = nullptr;
    QPushButton *m_btnLogin = nullptr;
};
