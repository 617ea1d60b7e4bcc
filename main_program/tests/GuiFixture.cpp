#include "GuiFixture.h"

#include "DemoData.h"
#include "Korvane.h"
#include "LoginDlg.h"
#include "MyMessageBox.h"
#include "ToastTip.h"
#include "WorkFolder.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "SettingsFile.h"
#include "WaitUntil.h"

#include <QFile>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

using tallmark::test::waitUntil;

namespace korvanetest {

bool MemorySecretStore::write(const QString &account, const QString &secret)
{
    m_secrets.insert(account, secret);
    return true;
}

// When the account is unknown, the output argument is left untouched.
bool MemorySecretStore::read(const QString &account, QString &secret)
{
    if (!m_secrets.contains(account))
        return false;
    secret = m_secrets.value(account);
    return true;
}

void MemorySecretStore::remove(const QString &account) { m_secrets.remove(account); }

void GuiFixture::SetUp()
{
    ASSERT_TRUE(m_programDir.isValid() && m_configDir.isValid() && m_serverData.isValid());
    // The server gets the program's own default sign key, so both sides use the same one.
    server = std::make_unique<standin::StandInServer>(
        standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), m_serverData.path()});
    accounts = std::make_unique<standin::AccountRoutes>(*server);
    exams = std::make_unique<standin::ExamRoutes>(*server);
    scanRoutes = std::make_unique<standin::ScanRoutes>(*server);
    scanRoutes->installControlRoutes(*server);
    labels = std::make_unique<standin::LabelRoutes>(*server);
    labels->setData(standin::demo::makeLabelTestData());
    {
        // Built once per process, as a function-local static, and then handed to the fresh server
        // routes of each test.
        static const standin::ExamDataSet demoSet = [] {
            standin::ExamDataSet set = standin::demo::makeDemoData(QString());
            standin::demo::addScanDemoExams(set, QString::fromLatin1(standin::demo::kOwnCardSubjectId), nullptr);
            standin::demo::addTemplateListDemo(set);
            return set;
        }();
        exams->setData(demoSet);
        scanRoutes->refuse(QString::fromLatin1(standin::demo::kClosedSubjectId),
                           QString::fromUtf8(standin::demo::kClosedReason));
    }
    ASSERT_TRUE(server->start(0));
    // The scan daemon, when a page starts it, scans a folder (no scanner here).
    if (qEnvironmentVariableIsEmpty("TOLVRITH_BACKEND"))
        qputenv("TOLVRITH_BACKEND", "folder");
    // Both variables must be set before writeAppIni below, which recreates the settings object.
    qputenv("TALLMARK_PROGRAM_DIR", m_programDir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", m_configDir.path().toUtf8());
    // The store has to exist before writeAppIni, because reloadSettings passes it to the new
    // context.
    secrets = std::make_shared<MemorySecretStore>();
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QString());
    // The address is taken after the server has started, as port 0 leaves the port to be picked
    // then.
    writeAppIni(server->baseUrl());
    volumes = std::make_shared<FakeStorageProbe>();
    // 10ull << 30 is 10 GiB, 10737418240 bytes; the ull suffix keeps the shift from overflowing an
    // int.
    volumes->add(volumeRoot.path(), 10ull << 30);
    Korvane::setStorageProbe(volumes);
    dialogs = std::make_shared<ScriptedFileDialogs>();
    FileDialogs::setInstance(dialogs);
}

void GuiFixture::TearDown()
{
    DQLaunchContext::DeleteInstance();
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QString());
    Korvane::clearRestartRequest();
    closeWorkspace();
    Korvane::setStorageProbe(nullptr);
    Korvane::setTimeCheckIntervalForNewWindows(Korvane::kTimeCheckIntervalMs);
    FileDialogs::setInstance(nullptr);
    // The server is null when SetUp stopped at its first assertion, since TearDown runs even then.
    if (server)
        server->stop();
}

void GuiFixture::writeAppIni(const QString &serverUrl, const QString &version)
{
    {
        // The inner scope ends the life of the ini object before the settings are read again.
        auto ini = dunmore::openIni(m_programDir.path() + QStringLiteral("/Application.ini"));
        ini->setValue(QStringLiteral("App/NorVelServer"), serverUrl);
        ini->setValue(QStringLiteral("App/Version"), version);
        ini->sync();
    }
    reloadSettings();
}

void GuiFixture::reloadSettings()
{
    // Deleting the instance forces a new context, so values come from the stored settings and not
    // from memory. Pointers to the old context are invalid afterwards.
    DQLaunchContext::DeleteInstance();
    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    // The store must be set before initialisation, so that the context already has it while
    // loading.
    ctx->setSecretStore(secrets);
    ctx->InitializeLanuchContext();
}

void GuiFixture::storeLogin(const QString &account, const QString &password, bool remember, bool autoLogin)
{
    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    ctx->SetLoginNorVelID(account);
    ctx->SetRemember(remember);
    ctx->SetAutoLogin(autoLogin);
    ctx->SetPassword(password);
    ctx->SaveModifyConfig();
    // Reading everything back makes the test see what was really saved, as after a program start.
    reloadSettings();
}

std::unique_ptr<LoginDlg> GuiFixture::openLogin(bool waitForCheck)
{
    auto dlg = std::make_unique<LoginDlg>();
    dlg->show();
    if (waitForCheck) {
        // A timeout after 15 seconds is recorded as a failure, but the dialog is still returned.
        EXPECT_TRUE(waitUntil([&] { return dlg->versionState() != LoginDlg::CheckPending; }, 15000));
    }
    return dlg;
}

// Goes through the real login dialog, whereas openWindowOn skips it and sets account and work path
// directly.
std::unique_ptr<Korvane> GuiFixture::openMainWindow(const QString &account, const QString &password)
{
    auto login = openLogin();
    EXPECT_EQ(login->versionState(), LoginDlg::UpToDate);
    login->accountEdit()->setText(account);
    login->passwordEdit()->setText(password);
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return login->result() == QDialog::Accepted; }, 15000));
    auto window = std::make_unique<Korvane>(login->loginResult());
    window->showNormal();
    return window;
}

std::unique_ptr<Korvane> GuiFixture::openWindowOn(const QString &workPath)
{
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("demo01"));
    // The work path is set before the window is constructed, so it is in place when the window
    // first looks for it.
    DQLaunchContext::GetInstance()->SetWorkPath(workPath);
    auto window = std::make_unique<Korvane>(QJsonObject{{QStringLiteral("name"), QStringLiteral("演示老师")}});
    window->showNormal();
    return window;
}

QStringList toastTexts(QWidget *window)
{
    QStringList texts;
    for (ToastTip *toast : window->findChildren<ToastTip *>())
        if (toast->isVisible())
            texts << toast->text();
    return texts;
}

// The message pointer is written when the box appears, so it must stay valid until then. If no
// button has the given text, the box is rejected so that the test does not hang.
QTimer *answerBox(QWidget *window, const QString &button, QString *message)
{
    return whenShown<MyMessageBox>(window, [button, message](MyMessageBox *box) {
        if (message)
            *message = box->messageLabel()->text();
        for (QPushButton *b : box->findChildren<QPushButton *>())
            if (b->text() == button) {
                // Returning at once matters: the click may close the box, and its buttons should
                // not be walked any further.
                b->click();
                return;
            }
        box->reject();
    });
}

AnsweringBoxes::AnsweringBoxes(QWidget *window, const QStringList &buttons)
{
    timer.setInterval(10);
    // The lambda holds the window as a plain pointer, so the window must outlive this object or at
    // least its timer.
    QObject::connect(&timer, &QTimer::timeout, [this, window, buttons] {
        for (MyMessageBox *box : window->findChildren<MyMessageBox *>()) {
            if (!box->isVisible() || box->property("answered").toBool())
                continue;
            // A box can still be visible at the next tick, 10 ms later; the mark keeps it from
            // being answered and recorded twice.
            box->setProperty("answered", true);
            texts << box->messageLabel()->text();
            QPushButton *target = nullptr;
            // The outer loop runs over the wanted texts, so their order is the preference: with
            // "Yes" before "OK", a box having both gets "Yes".
            for (const QString &button : buttons)
                for (QPushButton *b : box->findChildren<QPushButton *>())
                    if (!target && b->text() == button)
                        target = b;
            // The click is queued so that this handler returns first; a click that opens another
            // box would otherwise hold up the timer that must answer it.
            if (target)
                QMetaObject::invokeMethod(target, "click", Qt::QueuedConnection);
            else
                box->done(0);
        }
    });
    timer.start();
}

} // namespace korvanetest
