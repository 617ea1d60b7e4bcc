/*
 * Drives the login dialog through its widgets against the fixture's local HTTP server and checks
 * the toasts, the stored settings and the requests that arrive. The dialog checks the version
 * first, and a press of the login button leads to a login request only when that check found the
 * program up to date. Tests that need another version answer therefore set it before the dialog is
 * shown. Replies arrive through the event loop, so outcomes are polled with waitUntil instead of
 * being read right after a click. Stored settings are reloaded before they are read back or used
 * for a second login.
 */
#include "GuiFixture.h"

#include "Korvane.h"
#include "LoginDlg.h"
#include "NewVersionDlg.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "WaitUntil.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

using korvanetest::GuiFixture;
using korvanetest::toastTexts;
using korvanetest::whenShown;
using tallmark::test::waitUntil;
using VersionAnswer = standin::AccountRoutes::VersionAnswer;

namespace {

// Returns as soon as the click is delivered, before any reply can be relied on, so callers poll
// for the result or the toast. Empty strings are passed on as they are, which lets the empty-field
// cases use the same path.
void login(LoginDlg &dlg, const QString &account, const QString &password)
{
    dlg.accountEdit()->setText(account);
    dlg.passwordEdit()->setText(password);
    QTest::mouseClick(dlg.loginButton(), Qt::LeftButton);
}

} // namespace

class LoginTest : public GuiFixture
{
};

TEST_F(LoginTest, DemoAccountLogsInAndStoresTheChoices)
{
    auto dlg = openLogin();
    ASSERT_EQ(dlg->versionState(), LoginDlg::UpToDate);
    // Remember is switched off so that the stored flag can be told apart from a checked box and no
    // password is kept.
    dlg->rememberBox()->setChecked(false);
    login(*dlg, QStringLiteral("demo"), QStringLiteral("demo123"));
    ASSERT_TRUE(waitUntil([&] { return dlg->result() == QDialog::Accepted; }));
    EXPECT_EQ(dlg->loginResult().value(QStringLiteral("username")).toString(), QStringLiteral("demo01"));
    EXPECT_EQ(dlg->loginResult().value(QStringLiteral("name")).toString(), QStringLiteral("演示老师"));
    QString id;
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(id);
    EXPECT_EQ(id, QStringLiteral("demo01")) << "the server's username, not the typed account";
    reloadSettings();
    QString stored, password;
    // Starts as the opposite of the expected value, so a getter that leaves it untouched fails the
    // check below.
    bool remember = true;
    DQLaunchContext::GetInstance()->GetLoginNorVelID(stored);
    DQLaunchContext::GetInstance()->GetPassword(password);
    DQLaunchContext::GetInstance()->GetRemember(remember);
    EXPECT_EQ(stored, QStringLiteral("demo01"));
    EXPECT_FALSE(remember);
    EXPECT_TRUE(password.isEmpty());
}

// The next start fills the account field with the platform id the server
// answered (the Part's remembered name), and that name with the password
// logs in and opens the main window again.
TEST_F(LoginTest, RememberedNameLogsInAtTheNextStart)
{
    {
        // The inner scope destroys the first window before the settings are reloaded, so the
        // second login starts with no main window alive.
        std::unique_ptr<Korvane> window = openMainWindow();
        ASSERT_TRUE(window);
        window->close();
    }
    reloadSettings();
    auto dlg = openLogin();
    ASSERT_EQ(dlg->versionState(), LoginDlg::UpToDate);
    EXPECT_EQ(dlg->accountEdit()->text(), QStringLiteral("demo01"));
    dlg->passwordEdit()->setText(QStringLiteral("demo123"));
    QTest::mouseClick(dlg->loginButton(), Qt::LeftButton);
    // On failure the toasts shown are printed, since they carry the reason for a refused login.
    ASSERT_TRUE(waitUntil([&] { return dlg->result() == QDialog::Accepted; }))
        << toastTexts(dlg.get()).join(QLatin1Char('|')).toStdString();
    Korvane window(dlg->loginResult());
    window.showNormal();
    EXPECT_EQ(window.accountButton()->text(), QStringLiteral("演示老师"));
}

// Values are encoded before signing, so special characters reach the server
// as typed; neither the request log nor the server's log file shows secrets.
TEST_F(LoginTest, PasswordWithSpecialCharactersLogsInAndIsNeverLogged)
{
    auto dlg = openLogin();
    // The password holds the characters that structure a query string. Sent unencoded, its & would
    // split the value and add a parameter named after the text that follows it.
    login(*dlg, QStringLiteral("plain"), QStringLiteral("a&b+c%d=1"));
    ASSERT_TRUE(waitUntil([&] { return dlg->result() == QDialog::Accepted; }));
    // Without this flag the loop would pass even if no login request had arrived.
    bool seen = false;
    for (const standin::Request &r : server->requests()) {
        if (r.path != QLatin1String(standin::AccountRoutes::kLoginPath))
            continue;
        seen = true;
        QStringList names;
        for (const auto &item : r.query)
            names << item.first;
        // The comparison covers the order as well as the names: sign comes last, after the time
        // parameter, and a split password would show up as an extra name.
        EXPECT_EQ(names, QStringList({"norvelID", "platform", "version", "password", "_t", "sign"}));
    }
    EXPECT_TRUE(seen);
    QFile log(server->options().dataDir + QStringLiteral("/requests.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("password=***"));
    EXPECT_FALSE(text.contains("a&b+c")) << text.constData();
}

TEST_F(LoginTest, RefusalsAndEmptyFieldsAreToasts)
{
    auto dlg = openLogin();
    struct Case
    {
        QString account, password, toast;
    };
    const QList<Case> cases = {
        {QStringLiteral("demo"), QStringLiteral("wrong"), QStringLiteral("用户名或密码错误")},
        {QString(), QStringLiteral("x"), QStringLiteral("请输入用户名")},
        {QStringLiteral("demo"), QString(), QStringLiteral("请输入密码")},
    };
    // All cases run in one dialog, so a refusal has to leave the form usable. The three toasts
    // differ, so one left over from an earlier case cannot satisfy a later one.
    for (const Case &c : cases) {
        login(*dlg, c.account, c.password);
        EXPECT_TRUE(waitUntil([&] { return toastTexts(dlg.get()).contains(c.toast); })) << c.toast.toStdString();
        EXPECT_NE(dlg->result(), QDialog::Accepted);
    }
}

TEST_F(LoginTest, ReplyThatIsNotJsonIsARequestFailure)
{
    // Both answers must end in the same toast. A new dialog is made for each, so the toast of the
    // first round cannot pass for that of the second.
    for (auto answer : {standin::AccountRoutes::LoginAnswer::NotJson, standin::AccountRoutes::LoginAnswer::StatusText}) {
        accounts->setLoginAnswer(answer);
        auto dlg = openLogin();
        login(*dlg, QStringLiteral("demo"), QStringLiteral("demo123"));
        EXPECT_TRUE(waitUntil([&] { return toastTexts(dlg.get()).contains(QStringLiteral("请求失败,请稍后再试!")); }));
        EXPECT_NE(dlg->result(), QDialog::Accepted);
    }
}

TEST_F(LoginTest, ServerDownRetriesTheVersionCheck)
{
    // A port that refuses connections.
    QTcpServer holder;
    // Port 0 lets the system choose a free port. Once the holder is closed nothing listens there,
    // and the number can be used as an address that refuses connections.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 port = holder.serverPort();
    holder.close();
    writeAppIni(QStringLiteral("http://127.0.0.1:%1").arg(port));

    auto dlg = std::make_unique<LoginDlg>();
    // Set before show() so that the short interval already applies when the first check fails.
    dlg->setVersionRetryInterval(200);
    dlg->show();
    ASSERT_TRUE(waitUntil([&] { return dlg->versionState() == LoginDlg::CheckFailed; }, 15000));
    EXPECT_TRUE(toastTexts(dlg.get()).contains(QStringLiteral("检测版本失败,稍后再次自动检测")));
    // A press while the check has failed is answered with a toast about the version check, not
    // with a login.
    login(*dlg, QStringLiteral("demo"), QStringLiteral("demo123"));
    EXPECT_TRUE(waitUntil([&] { return toastTexts(dlg.get()).contains(QStringLiteral("版本检测失败,请检查网络")); }));

    // The server comes back: the next retry finds the version up to date.
    writeAppIni(server->baseUrl());
    // The same dialog is still open, so the retry has to pick up the rewritten address without
    // being built anew.
    EXPECT_TRUE(waitUntil([&] { return dlg->versionState() == LoginDlg::UpToDate; }, 15000));
}

TEST_F(LoginTest, VersionComparison)
{
    struct Row
    {
        const char *installed, *offered;
        bool older;
    };
    // Parts compare as numbers from the left, so 1.10.0 is newer than 1.9.9, and 1.2.100 is older
    // than 1.3.0 because the second part decides. If all shared parts are equal, the shorter
    // version is the older: 1.0 is older than 1.0.0, but 1.2.0 is not older than 1.2. The rows
    // with x or an empty part come out as if that part were 0, so 1..1 equals 1.0.1.
    const QList<Row> rows = {
        {"1.0", "1.0.0", true},   {"2.0", "1.9.9", false}, {"1.10.0", "1.9.9", false}, {"1.9.9", "1.10.0", true},
        {"1.2", "1.2", false},    {"1.2.0", "1.2", false}, {"1.x.1", "1.0.2", true},   {"1..1", "1.0.1", false},
        {"1.2.100", "1.3.0", true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(LoginDlg::isOlderVersion(QString::fromLatin1(r.installed), QString::fromLatin1(r.offered)), r.older)
            << r.installed << " vs " << r.offered;
}

TEST_F(LoginTest, DeclinedUpdateIsOfferedOnEveryPress)
{
    accounts->setVersionAnswer(VersionAnswer::Newer, QStringLiteral("1.0.7"));
    auto dlg = std::make_unique<LoginDlg>();
    int offers = 0;
    QString shownVersion;
    // Reads the version label before the click, while the offer is still open, then declines
    // through the close button.
    auto decline = [&](NewVersionDlg *offer) {
        ++offers;
        shownVersion = offer->versionLabel()->text();
        QTest::mouseClick(offer->closeButton(), Qt::LeftButton);
    };
    // Registered before show(), because the offer can appear as soon as the version check has its
    // answer.
    whenShown<NewVersionDlg>(dlg.get(), decline);
    dlg->show();
    ASSERT_TRUE(waitUntil([&] { return offers == 1; }, 15000));
    EXPECT_EQ(shownVersion, QStringLiteral("1.0.7"));
    EXPECT_EQ(dlg->versionState(), LoginDlg::NewerOffered);
    // The check made on showing the dialog gave offer 1, so press 2 must raise the count to 2 and
    // press 3 to 3. The handler is registered again before each press.
    for (int press = 2; press <= 3; ++press) {
        whenShown<NewVersionDlg>(dlg.get(), decline);
        login(*dlg, QStringLiteral("demo"), QStringLiteral("demo123"));
        EXPECT_TRUE(waitUntil([&] { return offers == press; }));
    }
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    // While a newer version is on offer, no press gets as far as a login request.
    EXPECT_EQ(server->countRequests(QLatin1String(standin::AccountRoutes::kLoginPath)), 0);
}

TEST_F(LoginTest, AcceptedUpdateStartsTheUpdaterWithItsArguments)
{
    // A stand-in updater that records its arguments.
    const QString record = programDir() + QStringLiteral("/ravelin-args");
    QFile script(programDir() + QStringLiteral("/Ravelin"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Each argument goes on its own line, which shows that the package address with its space
    // arrives as one argument. The output is written under a temporary name and then renamed, so
    // the record never exists half written when the test sees it. arg() fills every %1 and leaves
    // the %s for printf alone.
    script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"%1.tmp\"\nmv \"%1.tmp\" \"%1\"\n")
                     .arg(record)
                     .toUtf8());
    script.close();
    // The file must be executable before the dialog can start it as a program.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);

    accounts->setVersionAnswer(VersionAnswer::Newer, QStringLiteral("1.1.0"));
    auto dlg = std::make_unique<LoginDlg>();
    QSignalSpy started(dlg.get(), &LoginDlg::updateStarted);
    whenShown<NewVersionDlg>(dlg.get(), [](NewVersionDlg *offer) { QTest::mouseClick(offer->updateButton(), Qt::LeftButton); });
    dlg->show();
    ASSERT_TRUE(waitUntil([&] { return started.count() == 1; }, 15000));
    EXPECT_TRUE(dlg->updaterStarted());
    EXPECT_EQ(dlg->result(), 0) << "the login ends unaccepted, so the program ends with 0";
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }, 10000));
    QFile args(record);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The last line also ends in a newline, so empty parts are dropped to avoid an extra entry.
    const QStringList lines = QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines, QStringList({server->baseUrl() + QStringLiteral("/storage/packages/Ravelin 1.1.0.7z"),
                                  QStringLiteral("1.1.0")}));
}

TEST_F(LoginTest, PackageAddressThatIsNotHttpFailsTheCheck)
{
    accounts->setVersionAnswer(VersionAnswer::NotHttp);
    auto dlg = std::make_unique<LoginDlg>();
    // Longer than the 15 second wait below, so no second check can change the state while it is
    // being examined.
    dlg->setVersionRetryInterval(60000);
    dlg->show();
    ASSERT_TRUE(waitUntil([&] { return dlg->versionState() == LoginDlg::CheckFailed; }, 15000));
    EXPECT_TRUE(dlg->findChildren<NewVersionDlg *>().isEmpty());
}

TEST_F(LoginTest, RememberedPasswordFillsTheFormWithoutCountdown)
{
    storeLogin(QStringLiteral("demo"), QStringLiteral("demo123"), true, false);
    auto dlg = openLogin();
    EXPECT_EQ(dlg->accountEdit()->text(), QStringLiteral("demo"));
    EXPECT_EQ(dlg->passwordEdit()->text(), QStringLiteral("demo123"));
    // The fields are locked during a countdown, so an enabled form with the plain button text
    // shows that none is running.
    EXPECT_TRUE(dlg->inputWidget()->isEnabled());
    EXPECT_EQ(dlg->loginButton()->text(), QStringLiteral("登录"));
}

TEST_F(LoginTest, AutomaticLoginCountsDownAndLogsInAfterFourSeconds)
{
    storeLogin(QStringLiteral("demo"), QStringLiteral("demo123"), true, true);
    QElapsedTimer clock;
    // Started before the dialog exists, so the measured time cannot come out shorter than the
    // countdown itself.
    clock.start();
    auto dlg = std::make_unique<LoginDlg>();
    dlg->show();
    EXPECT_FALSE(dlg->inputWidget()->isEnabled());
    QStringList texts;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString t = dlg->loginButton()->text();
            // The poll sees the same text many times; only changes are kept, which leaves one
            // entry per tick seen.
            if (texts.isEmpty() || texts.last() != t)
                texts << t;
            return dlg->result() == QDialog::Accepted;
        },
        15000));
    EXPECT_GE(clock.elapsed(), 4000);
    // The texts seen count down from 4. A loaded machine may stall the event
    // loop past a whole tick, so a middle number can go unseen by the poll.
    QStringList countdown;
    for (const QString &t : texts)
        if (t.startsWith(QStringLiteral("取消自动登录(")))
            countdown << t;
    ASSERT_GE(countdown.count(), 2) << "the countdown moved on before the login";
    EXPECT_EQ(countdown.first(), QStringLiteral("取消自动登录(4)"));
    // One above the first number, so that 4 passes the strict comparison.
    int last = 5;
    for (const QString &t : countdown) {
        // Six characters and the bracket come before the digit, so it stands at index 7: the text
        // ending in (4) gives 4.
        const int n = t.mid(7, 1).toInt();
        EXPECT_LT(n, last) << qPrintable(t);
        EXPECT_GE(n, 1) << qPrintable(t);
        last = n;
    }
}

TEST_F(LoginTest, PressDuringTheCountdownCancelsIt)
{
    storeLogin(QStringLiteral("demo"), QStringLiteral("demo123"), true, true);
    auto dlg = openLogin();
    ASSERT_TRUE(waitUntil([&] { return dlg->loginButton()->text().startsWith(QStringLiteral("取消自动登录")); }));
    // During the countdown the login button is the cancel button, so this click must stop the
    // timer and not log in.
    QTest::mouseClick(dlg->loginButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->loginButton()->text(), QStringLiteral("登录"));
    EXPECT_TRUE(dlg->inputWidget()->isEnabled());
    // Past the four seconds nothing logs in by itself.
    QElapsedTimer clock;
    clock.start();
    // The wait is expected to run out, so its result is ignored. Its 5 seconds outlast the 4
    // second countdown and give a timer left running the chance to show itself.
    waitUntil([&] { return dlg->result() == QDialog::Accepted; }, 5000);
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(server->countRequests(QLatin1String(standin::AccountRoutes::kLoginPath)), 0);
}

// The countdown logs in only once the version is known to be current.
TEST_F(LoginTest, CountdownWaitsForASuccessfulVersionCheck)
{
    storeLogin(QStringLiteral("demo"), QStringLiteral("demo123"), true, true);
    accounts->setVersionAnswer(VersionAnswer::Fail);
    auto dlg = std::make_unique<LoginDlg>();
    dlg->setVersionRetryInterval(500);
    dlg->show();
    // With the check failing, the countdown ends in an unlocked form with the normal button text
    // instead of a login.
    ASSERT_TRUE(waitUntil([&] { return dlg->inputWidget()->isEnabled() && dlg->loginButton()->text() == QStringLiteral("登录"); }, 15000));
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    accounts->setVersionAnswer(VersionAnswer::Same);
    // Nothing is pressed here: the login has to follow from a retry that finds the version
    // current.
    EXPECT_TRUE(waitUntil([&] { return dlg->result() == QDialog::Accepted; }, 15000));
}

TEST_F(LoginTest, ReturnKeyMovesOnOrLogsIn)
{
    auto dlg = openLogin();
    dlg->accountEdit()->setText(QStringLiteral("demo"));
    dlg->passwordEdit()->clear();
    dlg->accountEdit()->setFocus();
    QTest::keyClick(dlg->accountEdit(), Qt::Key_Return);
    EXPECT_TRUE(dlg->passwordEdit()->hasFocus()) << "an empty password takes the focus";
    dlg->accountEdit()->clear();
    dlg->passwordEdit()->setText(QStringLiteral("demo123"));
    QTest::keyClick(dlg->passwordEdit(), Qt::Key_Return);
    EXPECT_TRUE(dlg->accountEdit()->hasFocus()) << "an empty account takes the focus";
    // Moving the focus must not send a request; only the Return with both fields filled below may
    // do so.
    EXPECT_EQ(server->countRequests(QLatin1String(standin::AccountRoutes::kLoginPath)), 0);
    dlg->accountEdit()->setText(QStringLiteral("demo"));
    QTest::keyClick(dlg->passwordEdit(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return dlg->result() == QDialog::Accepted; }));
}

TEST_F(LoginTest, RememberAndAutomaticLoginAreCoupled)
{
    auto dlg = openLogin();
    // Cleared first, so that finding it checked later can only come from the click on the other
    // box.
    dlg->rememberBox()->setChecked(false);
    // Clicks near the left edge, where the box is drawn, because the centre of a widget wider than
    // its label may lie outside the area that reacts.
    QTest::mouseClick(dlg->autoLoginBox(), Qt::LeftButton, Qt::NoModifier, QPoint(5, dlg->autoLoginBox()->height() / 2));
    EXPECT_TRUE(dlg->autoLoginBox()->isChecked());
    EXPECT_TRUE(dlg->rememberBox()->isChecked()) << "automatic login needs the password remembered";
    QTest::mouseClick(dlg->rememberBox(), Qt::LeftButton, Qt::NoModifier, QPoint(5, dlg->rememberBox()->height() / 2));
    EXPECT_FALSE(dlg->rememberBox()->isChecked());
    EXPECT_FALSE(dlg->autoLoginBox()->isChecked());
}
