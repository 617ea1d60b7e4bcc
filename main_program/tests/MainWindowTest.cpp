/*
 * Tests the main window after a login made through the fixture: its contents, moving between
 * sections, closing, switching the account and its place on the screen. Sections are pages of one
 * stack, and navigate() selects them by a route under /korvane, handing parameters on to the page.
 * The statistics and the head image load after the window is built, so the tests wait for a label
 * text or a signal before judging them. Closing can be refused by a step of the template page, and
 * switching the account depends on that close succeeding.
 */
#include "GuiFixture.h"

#include "BarcodePrintPage.h"
#include "CCustomMenu.h"
#include "HomePage.h"
#include "Korvane.h"
#include "ScanPage.h"
#include "SchemaPage.h"

#include "DQLaunchContext.h"
#include "StallMonitor.h"
#include "WaitUntil.h"
#include "engine/EnginePublic.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

using korvanetest::GuiFixture;
using tallmark::test::waitUntil;

class MainWindowTest : public GuiFixture
{
};

TEST_F(MainWindowTest, OpensWithNameAvatarAndStatistics)
{
    auto window = openMainWindow();
    EXPECT_EQ(Korvane::instance(), window.get());
    EXPECT_EQ(window->size(), QSize(1036, 712));
    EXPECT_EQ(window->accountButton()->text(), QStringLiteral("演示老师"));
    EXPECT_EQ(window->pages()->currentWidget(), window->homePage());
    EXPECT_EQ(window->homePage()->versionLabel()->text(), QStringLiteral("版本1.0.0"));
    EXPECT_EQ(window->homePage()->engine(), pm::EnginePublic::curInstance()) << "the home page holds the facade";

    // A spy records only signals sent after it is made, so it has to be attached before the event
    // loop can finish the download.
    QSignalSpy avatar(window.get(), &Korvane::headImageLoaded);
    ASSERT_TRUE(avatar.count() == 1 || avatar.wait(10000));
    const QImage head = window->headImageLabel()->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(head.size(), QSize(24, 24));
    // In a 24 by 24 image the circle has a radius of 12 around the middle. The corner lies about
    // 17 pixels away and stays clear, while the middle is fully opaque.
    EXPECT_EQ(qAlpha(head.pixel(0, 0)), 0) << "round: the corners stay transparent";
    EXPECT_EQ(qAlpha(head.pixel(12, 12)), 255);

    EXPECT_TRUE(waitUntil([&] { return window->homePage()->statisticsLabel()->text().contains(QStringLiteral("你今天扫描了 12 份试卷。")); }));
    const QString text = window->homePage()->statisticsLabel()->text();
    EXPECT_TRUE(text.contains(QStringLiteral("Tallmark已经陪你 30 天了，共扫描了345 份试卷。")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("<html><head/><body><p style=\"font-size:22px;line-height:40px;margin:0px;\">")));

    // Destroying the window must also clear the global instance, which would otherwise point to a
    // deleted object.
    window.reset();
    EXPECT_EQ(Korvane::instance(), nullptr);
}

TEST_F(MainWindowTest, AccountWithoutAvatarAndDayCount)
{
    auto window = openMainWindow(QStringLiteral("plain"), QStringLiteral("a&b+c%d=1"));
    EXPECT_EQ(window->accountButton()->text(), QStringLiteral("无头像老师"));
    EXPECT_TRUE(waitUntil([&] { return window->homePage()->statisticsLabel()->text().contains(QStringLiteral("陪你 0 天了")); }));
    QSignalSpy avatar(window.get(), &Korvane::headImageLoaded);
    // The wait is meant to time out: no head image may be reported for this account.
    EXPECT_FALSE(avatar.wait(300));
}

TEST_F(MainWindowTest, HomeButtonsReachTheSectionsAndBack)
{
    auto window = openMainWindow();
    struct Entry
    {
        const char *button;
        QWidget *page;
    };
    // Waits for the first statistics, so that the request made on opening is already counted and
    // cannot blur the exact counts in the loop.
    ASSERT_TRUE(waitUntil([&] { return window->homePage()->statisticsLabel()->text().contains(QStringLiteral("你今天")); }));
    const QList<Entry> entries = {{"btnImgScan", window->scanPage()},
                                  {"btnScanResult", window->schemaPage()},
                                  {"btnBarcodePrint", window->barcodePrintPage()}};
    for (const Entry &e : entries) {
        auto *button = window->homePage()->findChild<QToolButton *>(QString::fromLatin1(e.button));
        ASSERT_NE(button, nullptr) << e.button;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(window->pages()->currentWidget(), e.page) << e.button;
        EXPECT_FALSE(window->homePage()->statisticsTimer()->isActive()) << "hidden home page stops its timer";
        // Taken while the home page is hidden and its timer stopped, so the return to it must add
        // exactly one request.
        const int asked = server->countRequests(QLatin1String(standin::AccountRoutes::kScannerInfoPath));
        EXPECT_TRUE(window->navigate(QStringLiteral("/korvane/homepage")));
        EXPECT_EQ(window->pages()->currentWidget(), window->homePage());
        EXPECT_TRUE(window->homePage()->statisticsTimer()->isActive());
        EXPECT_TRUE(waitUntil([&] {
            return server->countRequests(QLatin1String(standin::AccountRoutes::kScannerInfoPath)) == asked + 1;
        })) << "coming back loads the statistics at once";
    }
    // The root refuses routes outside the tree and keeps the page for its own path.
    EXPECT_FALSE(window->navigate(QStringLiteral("/elsewhere")));
    EXPECT_TRUE(window->navigate(QStringLiteral("/korvane")));
    EXPECT_EQ(window->pages()->currentWidget(), window->homePage());
    // The loop above has already visited the scan page, so the check uses the difference and not
    // an absolute count.
    const int before = window->scanPage()->activations();
    // The part of the route after the section's own path does not stop it from being reached, and
    // the parameters arrive unchanged.
    EXPECT_TRUE(window->navigate(QStringLiteral("/korvane/scanpage/anything"), {1, 2}));
    EXPECT_EQ(window->scanPage()->activations(), before + 1);
    EXPECT_EQ(window->scanPage()->lastParams(), QVariantList({1, 2}));
    EXPECT_EQ(window->pages()->currentWidget(), window->scanPage());
}

namespace {

// A step whose answer to canLeave() the test controls through a public flag. It is both a widget,
// so it can sit in the template page's stack, and a Leaveable, so it can be asked before the
// window closes.
class RefusingStep : public QWidget, public Leaveable
{
public:
    bool refuse = true;
    bool canLeave() override { return !refuse; }
    void onLeave() override {}
    void onEnter() override {}
};

} // namespace

TEST_F(MainWindowTest, CloseAsksTheTemplatePage)
{
    auto window = openMainWindow();
    window->navigate(QStringLiteral("/korvane/schemapage"));
    auto *step = new RefusingStep;
    // Adding the widget gives the stack ownership, so the test never deletes it. It must also be
    // made the current step below, since that is the one asked.
    window->schemaPage()->steps()->addWidget(step);
    window->schemaPage()->steps()->setCurrentWidget(step);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    QSignalSpy switching(window.get(), &Korvane::switchAccountRequested);
    // Switching goes through the same close, so while the step refuses, neither the signal nor the
    // restart flag may appear.
    window->switchAccountAction()->trigger();
    EXPECT_EQ(switching.count(), 0) << "a refused close switches nothing";
    EXPECT_FALSE(Korvane::restartRequested());
    step->refuse = false;
    EXPECT_TRUE(window->close());
}

TEST_F(MainWindowTest, SwitchAccountTurnsAutoLoginOffAndAsksForARestart)
{
    auto window = openMainWindow();
    // Stored as on beforehand, so that there is something for the switch to turn off.
    DQLaunchContext::GetInstance()->SetAutoLogin(true);
    DQLaunchContext::GetInstance()->SaveModifyConfig();
    EXPECT_EQ(window->accountButton()->menu(), window->accountMenu());
    ASSERT_EQ(window->accountMenu()->actions().size(), 1);
    EXPECT_EQ(window->accountMenu()->actions().at(0)->text(), QStringLiteral("切换账号"));
    QSignalSpy switching(window.get(), &Korvane::switchAccountRequested);
    window->switchAccountAction()->trigger();
    EXPECT_EQ(switching.count(), 1);
    EXPECT_TRUE(Korvane::restartRequested());
    EXPECT_FALSE(window->isVisible());
    reloadSettings();
    // Starts as true so that a getter that does nothing cannot pass the check.
    bool autoLogin = true;
    DQLaunchContext::GetInstance()->GetAutoLogin(autoLogin);
    EXPECT_FALSE(autoLogin);
}

TEST_F(MainWindowTest, CentresOnTheScreenThatHoldsItsCentre)
{
    auto window = openMainWindow();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    window->move(area.left() + 10, area.top() + 10);
    Korvane::centreOnScreen(window.get());
    // The free space is halved in whole pixels. On an area 1920 wide and 1080 high, a window of
    // 1036 by 712 would stand 442 from the left and 184 from the top.
    EXPECT_EQ(window->x(), area.left() + (area.width() - window->width()) / 2);
    EXPECT_EQ(window->y(), area.top() + (area.height() - window->height()) / 2);
    // Far past the bottom right corner, the window's centre is outside the primary screen's area.
    // The position is read back afterwards, as the comparison needs the place the window really
    // took.
    window->move(area.right() + 5000, area.bottom() + 5000);
    const QPoint away = window->pos();
    Korvane::centreOnScreen(window.get());
    EXPECT_EQ(window->pos(), away) << "a centre on no screen keeps its place";
}

// Logging in and building the main window keep the event loop moving; the
// longest stall is printed for the record.
TEST_F(MainWindowTest, LoginAndWindowConstructionStall)
{
    // Started before the login and stopped once the statistics are shown, so the measurement
    // covers both the dialog and the building of the window.
    tallmark::test::StallMonitor monitor;
    monitor.start();
    auto window = openMainWindow();
    ASSERT_TRUE(waitUntil([&] { return window->homePage()->statisticsLabel()->text().contains(QStringLiteral("你今天")); }));
    monitor.stop();
    // The 100 ms goal is only printed. What is asserted is that the monitor took samples at all,
    // since a longest stall without samples would mean nothing.
    std::printf("longest event-loop stall during login and main window: %lld ms (goal <= 100 ms)\n",
                static_cast<long long>(monitor.longestStallMs()));
    EXPECT_GT(monitor.samples(), 0);
}

// Only a web address is fetched for the head image.
TEST_F(MainWindowTest, HeadImageAddressMustBeHttp)
{
    for (const QString &address : {QStringLiteral("file:///etc/hostname"), QStringLiteral("qrc:/Korvane/Resources/imgs/logo64.png"),
                                   server->baseUrl() + QStringLiteral("/avatar/demo01.png")}) {
        // Built straight from a login result without logging in, so the address under test is the
        // only thing that varies.
        Korvane window(QJsonObject{{QStringLiteral("name"), QStringLiteral("x")}, {QStringLiteral("avatar"), address}});
        QSignalSpy loaded(&window, &Korvane::headImageLoaded);
        const bool web = address.startsWith(QLatin1String("http"));
        // wait() returns true only if the signal arrives. The web address gets up to 10 seconds to
        // load, while the other two must stay silent for half a second.
        EXPECT_EQ(loaded.wait(web ? 10000 : 500), web) << address.toStdString();
    }
}

TEST_F(MainWindowTest, UnknownChildAndCaptionButtons)
{
    auto window = openMainWindow();
    // Leaves the home page first, so that an unchanged page can be told apart from a fall back to
    // the start page.
    window->navigate(QStringLiteral("/korvane/barcodeprintpage"));
    // Its route lies under /korvane, but the window has no page for it, so showChild() is handed a
    // child it cannot match.
    struct Stranger : FinalNavigatableBase
    {
        Stranger() : FinalNavigatableBase(QStringLiteral("/korvane/stranger")) {}
    } stranger;
    window->showChild(&stranger, {});
    EXPECT_EQ(window->pages()->currentWidget(), window->barcodePrintPage()) << "an unknown child changes nothing";

    // Lets pending layout work finish before the geometries are read.
    QApplication::processEvents();
    const QRect content = window->contentWidget()->geometry();
    const QRect buttons = window->captionButtons()->geometry();
    // right() is left plus width minus 1 for both rectangles, so the difference is the real gap of
    // 17 pixels.
    EXPECT_EQ(content.right() - buttons.right(), 17);
    EXPECT_EQ(buttons.top() - content.top(), 21);
}

// The scan section's green header is the window's caption: a drag by it
// moves the window, which stays where the drag left it once the button is
// up; a click moves nothing. (That the window manager is asked to move the
// window only while the button is held is ShadowWindow's own test.)
TEST_F(MainWindowTest, TheHeaderDragsTheWindowAndAClickLeavesItWhereItIs)
{
    auto window = openMainWindow();
    window->navigate(QStringLiteral("/korvane/scanpage"));
    QApplication::processEvents();
    auto *logo = window->scanPage()->findChild<QLabel *>(QStringLiteral("label"));
    ASSERT_TRUE(logo);
    const QPoint on(5, 5);
    // isCaption() takes a point in window coordinates, so the label's point is mapped first. The
    // rest of the test only makes sense if this point counts as caption.
    ASSERT_TRUE(window->isCaption(logo->mapTo(window.get(), on)));
    // The global position is worked out at each call, after any move caused by an earlier event,
    // as with a real pointer. sendEvent() delivers at once, so the window's position is up to date
    // when it returns.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, logo->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(logo, &event);
    };
    struct Step
    {
        QEvent::Type type;
        QPoint at;
        Qt::MouseButtons held; // after the event
    };
    struct Case
    {
        const char *name;
        QList<Step> steps;
        QPoint moved;
    };
    // In the drag, the move from (5,5) to (45,25) shifts the window by (40,20). The release uses
    // the same local point in the window already moved, so its global position lies further on,
    // yet it must not shift the window again. The last move has no button held and must be ignored
    // in both cases.
    const QList<Case> cases = {
        {"quick click, then the pointer moves",
         {{QEvent::MouseButtonPress, on, Qt::LeftButton},
          {QEvent::MouseButtonRelease, on, Qt::NoButton},
          {QEvent::MouseMove, on + QPoint(60, 30), Qt::NoButton}},
         {0, 0}},
        {"drag, release, then the pointer moves",
         {{QEvent::MouseButtonPress, on, Qt::LeftButton},
          {QEvent::MouseMove, on + QPoint(40, 20), Qt::LeftButton},
          {QEvent::MouseButtonRelease, on + QPoint(40, 20), Qt::NoButton},
          {QEvent::MouseMove, on + QPoint(100, 90), Qt::NoButton}},
         {40, 20}},
    };
    for (const Case &c : cases) {
        // Both cases share one window, so each measures from where the previous one left it.
        const QPoint before = window->pos();
        for (const Step &step : c.steps) {
            // positions are taken against the window as it is now
            const Qt::MouseButton button = step.type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
            // A move event names no button of its own; the buttons held during it are passed
            // separately.
            send(step.type, step.at, button, step.held);
        }
        EXPECT_EQ(window->pos() - before, c.moved) << c.name;
    }
}

