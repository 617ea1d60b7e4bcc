#include "LogCapture.h"
#include "ScannerTestSupport.h"
#include "WaitUntil.h"
#include "scanner/TwainFeeder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

using pm::TwainFeeder;
using stest::Collector;
using tallmark::test::waitUntil;

// When a failure is recorded between its making and its end, prints the log
// lines captured meanwhile and the failures the feeder told.
class FailureReport
{
public:
    FailureReport(const char *name, const tallmark::test::LogCapture &log, const QStringList &failures)
        : name_(name)
        , log_(log)
        , failures_(failures)
        , firstPart_(result()->total_part_count())
    {
    }
    ~FailureReport()
    {
        const ::testing::TestResult *r = result();
        bool failed = false;
        for (int i = firstPart_; i < r->total_part_count(); ++i)
            failed = failed || r->GetTestPartResult(i).failed();
        if (!failed)
            return;
        std::fprintf(stderr, "---- %s: the log ----\n", name_);
        for (const auto &line : log_.lines())
            std::fprintf(stderr, "[%s] %s\n", typeName(line.type), qUtf8Printable(line.text));
        std::fprintf(stderr, "---- %s: the failures told (%d) ----\n", name_, int(failures_.size()));
        for (const QString &f : failures_)
            std::fprintf(stderr, "%s\n", qUtf8Printable(f));
    }

private:
    static const ::testing::TestResult *result()
    {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result();
    }
    static const char *typeName(QtMsgType type)
    {
        switch (type) {
        case QtDebugMsg: return "debug";
        case QtInfoMsg: return "info";
        case QtWarningMsg: return "warning";
        case QtCriticalMsg: return "critical";
        case QtFatalMsg: return "fatal";
        }
        return "?";
    }
    const char *name_;
    const tallmark::test::LogCapture &log_;
    const QStringList &failures_;
    int firstPart_;
};

class TwainFeederTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath(QStringLiteral("source"));
        work = dir.filePath(QStringLiteral("work"));
        QDir().mkpath(source);
        QDir().mkpath(work);
        for (int i = 0; i < 4; ++i) {
            QImage page(40, 56, QImage::Format_Grayscale8);
            page.fill(255 - 40 * i);
            ASSERT_TRUE(page.save(QDir(source).filePath(QStringLiteral("p%1.png").arg(i))));
        }
        pm::TwainFeederTestAccess::allowAnotherFeeder();
        TwainFeeder::setCallTimeoutMs(5000);
        TwainFeeder::setPipeWaitTries(200);
        TwainFeeder::setDaemonProgram(QString());
    }
    void TearDown() override { stest::forgetDaemonConfig(); }

    void configure(QJsonObject config)
    {
        if (!config.contains(QStringLiteral("source")))
            config.insert(QStringLiteral("source"), source);
        ASSERT_FALSE(stest::configureDaemon(dir.path(), config).isEmpty());
    }

    QTemporaryDir dir;
    QString source;
    QString work;
};

TEST_F(TwainFeederTest, ScansEveryPageOfTheDaemonIntoTheScanFolder)
{
    configure({{QStringLiteral("duplex"), true}});
    Collector seen;
    TwainFeeder feeder;
    ASSERT_TRUE(feeder.isConnected());
    EXPECT_EQ(feeder.type(), 2);
    EXPECT_EQ(feeder.scannerList(), QStringList{QStringLiteral("Tallmark Folder Scanner")});
    feeder.setCurrentScanner(QStringLiteral("Tallmark Folder Scanner"));
    EXPECT_EQ(feeder.currentScanner(), QStringLiteral("Tallmark Folder Scanner"));
    EXPECT_TRUE(feeder.currentSetable());
    feeder.setWinId(4660);

    seen.watch(feeder);
    feeder.setWorkDir(work);
    feeder.start();
    EXPECT_TRUE(feeder.isRunning());
    // The end of the run comes as stoped, then the status change.
    ASSERT_TRUE(waitUntil([&] { return seen.stops == 1 && seen.statuses.size() == 2; }, 20000));
    EXPECT_FALSE(feeder.isRunning());
    EXPECT_EQ(feeder.twainfeederStatus(), TwainFeeder::TWAINFEEDER_STATUS_IDLE);
    EXPECT_EQ(seen.statuses, (QList<int>{2, 0}));
    ASSERT_EQ(seen.pages.size(), 4);
    const QList<int> sheets = {seen.pages[0].first, seen.pages[1].first, seen.pages[2].first, seen.pages[3].first};
    EXPECT_EQ(sheets, (QList<int>{1, 1, 2, 2}));
    for (const auto &p : seen.pages) {
        const QFileInfo file(p.second);
        EXPECT_EQ(file.absolutePath(), QFileInfo(work).absoluteFilePath());
        EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("scan_"))) << qPrintable(p.second);
        EXPECT_FALSE(QImage(p.second).isNull()) << qPrintable(p.second);
    }
    EXPECT_TRUE(seen.failures.isEmpty());

    // One feeder per process.
    try {
        TwainFeeder second;
        FAIL() << "a second feeder was made";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "只允许开启一个扫描仪实例");
    }
}

TEST_F(TwainFeederTest, SettingsDialogAndMessage)
{
    {
        // A back-end with a dialog (scripted: the folder back-end has none).
        configure({{QStringLiteral("showSetting"), QString()}});
        Collector seen;
        TwainFeeder feeder;
        seen.watch(feeder);
        EXPECT_EQ(feeder.showSetting(QStringLiteral("Tallmark Folder Scanner")), QString());
        EXPECT_EQ(feeder.twainfeederStatus(), TwainFeeder::TWAINFEEDER_STATUS_SETTING);
        ASSERT_TRUE(waitUntil([&] { return seen.settingFinished == 1 && seen.statuses.size() == 2; }));
        EXPECT_EQ(seen.statuses, (QList<int>{1, 0}));
    }
    pm::TwainFeederTestAccess::allowAnotherFeeder();
    configure({{QStringLiteral("showSetting"), QStringLiteral("扫描仪忙")}, {QStringLiteral("state"), 5}});
    Collector seen;
    TwainFeeder feeder;
    seen.watch(feeder);
    EXPECT_EQ(feeder.showSetting(QStringLiteral("x")), QStringLiteral("扫描仪忙"));
    EXPECT_EQ(feeder.twainfeederStatus(), TwainFeeder::TWAINFEEDER_STATUS_IDLE);
    EXPECT_EQ(seen.statuses, (QList<int>{1, 0}));
    EXPECT_FALSE(feeder.currentSetable());
}

// The folder back-end has no settings: the dialog request, the options and
// a choice are each answered with a text saying so, and the feeder is idle
// again at once.
TEST_F(TwainFeederTest, FolderSourceAnswersThatItHasNoSettings)
{
    configure({});
    Collector seen;
    TwainFeeder feeder;
    seen.watch(feeder);
    const QString name = QStringLiteral("Tallmark Folder Scanner");
    const QString answer = feeder.showSetting(name);
    EXPECT_TRUE(answer.contains(QStringLiteral("图片文件夹"))) << answer.toStdString();
    EXPECT_EQ(feeder.twainfeederStatus(), TwainFeeder::TWAINFEEDER_STATUS_IDLE);
    QString why;
    EXPECT_TRUE(feeder.scannerOptions(name, &why).isEmpty());
    EXPECT_TRUE(why.contains(QStringLiteral("图片文件夹"))) << why.toStdString();
    const QString refused = feeder.setScannerOptions(name, QJsonObject{{QStringLiteral("resolution"), 200}});
    EXPECT_TRUE(refused.contains(QStringLiteral("图片文件夹"))) << refused.toStdString();
}

// Each fault the daemon can be scripted with, met on the scanner list: a
// broken connection fails the call at once and is reported once, a silent
// or slow daemon holds no call beyond the time-out, a stray answer changes
// nothing, and a daemon whose pipes come too late leaves the feeder
// unconnected within the pipe wait. After a broken connection the next run
// starts a new daemon.
TEST_F(TwainFeederTest, EveryScriptedFaultEndsInACleanFailure)
{
    constexpr int kTimeoutMs = 1500;
    const QStringList scanner{QStringLiteral("Tallmark Folder Scanner")};
    const struct
    {
        const char *name;
        QJsonObject script;
        bool connects;      // the constructor gets through
        bool listed;        // the scanner list comes back
        bool fails;         // the call ends the connection
    } cases[] = {
        {"bad kind word", {{QStringLiteral("badKindOn"), 6}}, true, false, true},
        {"short record", {{QStringLiteral("shortRecordOn"), 6}}, true, false, true},
        {"header then end", {{QStringLiteral("headerThenEofOn"), 6}}, true, false, true},
        {"dropped connection", {{QStringLiteral("dropOn"), 6}}, true, false, true},
        {"silent", {{QStringLiteral("silent"), 6}}, true, false, false},
        {"slower than the time-out", {{QStringLiteral("delayMs"), QJsonObject{{QStringLiteral("6"), 3000}}}}, true,
         false, false},
        {"slow within the time-out", {{QStringLiteral("delayMs"), QJsonObject{{QStringLiteral("6"), 300}}}}, true,
         true, false},
        {"stray answer", {{QStringLiteral("strayResponse"), true}}, true, true, false},
        {"pipes too late", {{QStringLiteral("createDelayMs"), 8000}}, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // What the feeder and its invoker logged and the failures they told,
        // shown when the case fails.
        Collector seen;
        const tallmark::test::LogCapture log;
        const FailureReport report(c.name, log, seen.failures);
        pm::TwainFeederTestAccess::allowAnotherFeeder();
        TwainFeeder::setCallTimeoutMs(kTimeoutMs);
        // A daemon whose pipes never come is waited for a few tries only.
        TwainFeeder::setPipeWaitTries(c.connects ? 200 : 4);
        configure(c.script);
        QElapsedTimer clock;
        clock.start();
        TwainFeeder feeder;
        if (!c.connects) {
            EXPECT_LT(clock.elapsed(), 4 * 500 + 2000);
        }
        ASSERT_EQ(feeder.isConnected(), c.connects);
        seen.watch(feeder);
        clock.restart();
        EXPECT_EQ(feeder.scannerList(), c.listed ? scanner : QStringList());
        EXPECT_LT(clock.elapsed(), kTimeoutMs + 1000);
        if (!c.connects)
            continue;
        if (c.fails) {
            ASSERT_TRUE(waitUntil([&] { return !seen.failures.isEmpty(); }, 5000));
            EXPECT_FALSE(feeder.isConnected());
            // Later calls fail at once, and the failure was told once.
            clock.restart();
            EXPECT_TRUE(feeder.currentScanner().isEmpty());
            EXPECT_LT(clock.elapsed(), 500);
            EXPECT_EQ(seen.failures.size(), 1);
            // A run now starts a daemon of its own, without the fault. Its
            // calls wait as long as a loaded machine may need: the short
            // time-out above is for the faults, and a run's registration or
            // start past it would end the run as a daemon that does not answer.
            TwainFeeder::setCallTimeoutMs(30000);
            configure({});
            feeder.setWorkDir(work);
            feeder.start();
            ASSERT_TRUE(waitUntil([&] { return seen.stops == 1; }, 30000));
            EXPECT_TRUE(feeder.isConnected());
            EXPECT_EQ(seen.pages.size(), 4);
        } else {
            EXPECT_TRUE(feeder.isConnected());
            EXPECT_TRUE(seen.failures.isEmpty());
        }
    }
}

TEST_F(TwainFeederTest, ASilentOrAbsentDaemonNeverHoldsTheCallerBeyondTheTimeOut)
{
    {
        configure({{QStringLiteral("silent"), QJsonArray{6, 8}}});
        TwainFeeder::setCallTimeoutMs(300);
        TwainFeeder feeder;
        ASSERT_TRUE(feeder.isConnected());
        EXPECT_TRUE(feeder.scannerList().isEmpty());
        EXPECT_TRUE(feeder.currentScanner().isEmpty());
    }
    pm::TwainFeederTestAccess::allowAnotherFeeder();
    TwainFeeder::setDaemonProgram(dir.filePath(QStringLiteral("no-such-daemon")));
    TwainFeeder::setPipeWaitTries(3);
    Collector seen;
    TwainFeeder feeder;
    EXPECT_FALSE(feeder.isConnected());
    EXPECT_TRUE(feeder.scannerList().isEmpty());
    seen.watch(feeder);
    feeder.start(); // cannot reach a daemon: the run ends at once
    EXPECT_TRUE(waitUntil([&] { return seen.stops == 1; }));
    EXPECT_FALSE(feeder.isRunning());
    EXPECT_FALSE(seen.failures.isEmpty());
}

TEST_F(TwainFeederTest, ADaemonDyingMidScanEndsTheRunAndTheNextScanStartsANewOne)
{
    configure({{QStringLiteral("failAfterPages"), 2}, {QStringLiteral("pageDelayMs"), 20}});
    Collector seen;
    TwainFeeder feeder;
    seen.watch(feeder);
    feeder.setWorkDir(work);
    feeder.start();
    ASSERT_TRUE(waitUntil([&] { return seen.stops == 1; }, 20000));
    EXPECT_EQ(seen.pages.size(), 2);
    EXPECT_FALSE(seen.failures.isEmpty());
    EXPECT_FALSE(feeder.isConnected());
    for (const auto &p : seen.pages)
        EXPECT_TRUE(QFileInfo::exists(p.second)); // the pages received are kept

    configure({});
    feeder.start();
    ASSERT_TRUE(waitUntil([&] { return seen.stops == 2; }, 30000));
    EXPECT_TRUE(feeder.isConnected());
    EXPECT_EQ(seen.pages.size(), 6);
}

// Holds the first thread that calls hold until release (at most 20 s).
class Gate
{
public:
    void hold()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (held_)
            return;
        held_ = true;
        condition_.notify_all();
        if (!condition_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; }))
            timedOut_ = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        condition_.notify_all();
    }
    bool held() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    bool timedOut() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return timedOut_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool held_ = false;
    bool released_ = false;
    bool timedOut_ = false;
};

// The user scans again as soon as a broken connection is told, while that
// connection's own thread has not finished with it yet (held here right
// after it told the failure, as a loaded machine may hold it): the new run
// waits for a new daemon and gets its pages; the old connection's late end
// does not end it.
TEST_F(TwainFeederTest, ARunStartedOnceAFailureIsToldIsNotEndedByTheFailedConnection)
{
    Gate gate;
    configure({{QStringLiteral("dropOn"), 6}});
    TwainFeeder::setCallTimeoutMs(30000);
    Collector seen;
    TwainFeeder feeder;
    // The held thread is let go before the feeder goes, whatever happens.
    const struct ReleaseOnExit
    {
        Gate &gate;
        ~ReleaseOnExit() { gate.release(); }
    } releaseOnExit{gate};
    ASSERT_TRUE(feeder.isConnected());
    seen.watch(feeder);
    const tallmark::test::LogCapture log;
    const FailureReport report("a run started once a failure is told", log, seen.failures);
    // The thread that tells the failure is held right after it told it.
    QObject::connect(&feeder, &TwainFeeder::daemonFailed, &seen, [&gate](const QString &) { gate.hold(); },
                     Qt::DirectConnection);

    EXPECT_TRUE(feeder.scannerList().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return gate.held(); }, 10000));
    EXPECT_FALSE(feeder.isConnected());

    configure({});
    feeder.setWorkDir(work);
    feeder.start();
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return seen.stops == 1; }, 30000));
    EXPECT_FALSE(gate.timedOut());
    EXPECT_TRUE(feeder.isConnected());
    EXPECT_EQ(seen.pages.size(), 4);
    EXPECT_EQ(seen.failures, QStringList{QStringLiteral("扫描服务已断开")});
    EXPECT_FALSE(feeder.isRunning());
    EXPECT_EQ(feeder.twainfeederStatus(), TwainFeeder::TWAINFEEDER_STATUS_IDLE);
}

TEST_F(TwainFeederTest, PagesOutsideTheScanFolderAreIgnored)
{
    configure({{QStringLiteral("afterRegister"),
                QJsonArray{QJsonObject{{QStringLiteral("method"), 3}, {QStringLiteral("sheet"), 5},
                                       {QStringLiteral("path"), QStringLiteral("/etc/passwd")}}}}});
    Collector seen;
    TwainFeeder feeder;
    seen.watch(feeder);
    feeder.setWorkDir(work);
    feeder.start();
    ASSERT_TRUE(waitUntil([&] { return seen.stops == 1; }, 20000));
    EXPECT_EQ(seen.pages.size(), 4);
    for (const auto &p : seen.pages)
        EXPECT_NE(p.second, QStringLiteral("/etc/passwd"));
}

// A feeder that starts its daemon on its own thread never holds the thread
// that asks: each request returns at once, whether the daemon is slow to
// come up, never answers its registration, or cannot be started; the
// answer follows as scannersListed, and a daemon that cannot be reached is
// told with daemonFailed.
TEST_F(TwainFeederTest, ABackgroundFeederAnswersTheScannerListWhenItsDaemonDoes)
{
    constexpr int kDelayMs = 2000;
    constexpr int kReturnsWithinMs = 1000; // far below the daemon's delay
    const QString unreachable = QStringLiteral("扫描服务无法启动或连接");
    const struct
    {
        const char *name;
        QJsonObject script;
        bool program;      // the daemon program exists
        QStringList names; // the answer
        bool fails;
    } cases[] = {
        {"slow to come up and to register",
         {{QStringLiteral("createDelayMs"), kDelayMs},
          {QStringLiteral("delayMs"), QJsonObject{{QStringLiteral("1"), kDelayMs}}}},
         true,
         {QStringLiteral("Tallmark Folder Scanner")},
         false},
        {"never answers its registration",
         {{QStringLiteral("createDelayMs"), kDelayMs}, {QStringLiteral("silent"), 1}},
         true,
         {},
         true},
        {"cannot be started", {}, false, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pm::TwainFeederTestAccess::allowAnotherFeeder();
        TwainFeeder::setCallTimeoutMs(2 * kDelayMs);
        TwainFeeder::setDaemonProgram(c.program ? QString() : dir.filePath(QStringLiteral("no-such-daemon")));
        configure(c.script);
        QElapsedTimer clock;
        clock.start();
        Collector seen;
        TwainFeeder feeder(TwainFeeder::Startup::Background);
        seen.watch(feeder);
        feeder.requestScanners();
        // Waits with the first while it waits: one answer serves both. One
        // asked once the first listing began gets an answer of its own.
        feeder.requestScanners();
        EXPECT_LT(clock.elapsed(), kReturnsWithinMs);
        EXPECT_FALSE(feeder.isConnected());
        ASSERT_TRUE(waitUntil([&] { return !seen.scannerLists.isEmpty(); }, 30000));
        ASSERT_TRUE(pm::TwainFeederTestAccess::jobsRun(feeder, 30000)) << "the listings end";
        EXPECT_GE(seen.scannerLists.size(), 1);
        EXPECT_LE(seen.scannerLists.size(), 2);
        for (const QStringList &names : qAsConst(seen.scannerLists))
            EXPECT_EQ(names, c.names);
        EXPECT_EQ(feeder.isConnected(), !c.fails);
        EXPECT_FALSE(feeder.isConnecting());
        // Told by each listing that could not connect.
        QStringList told;
        for (int i = 0; c.fails && i < seen.scannerLists.size(); ++i)
            told << unreachable;
        EXPECT_EQ(seen.failures, told);
    }
}

// A run started before the daemon is up begins once it answers; one stopped
// before that ends at once and the daemon, once up, is never asked to scan.
TEST_F(TwainFeederTest, ARunStartedBeforeTheDaemonIsUpBeginsWhenItAnswersUnlessStopped)
{
    configure({{QStringLiteral("createDelayMs"), 1500}});
    {
        Collector seen;
        TwainFeeder feeder(TwainFeeder::Startup::Background);
        seen.watch(feeder);
        feeder.setWorkDir(work);
        QElapsedTimer clock;
        clock.start();
        feeder.start();
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_TRUE(feeder.isRunning());
        EXPECT_EQ(feeder.twainfeederStatus(), TwainFeeder::TWAINFEEDER_STATUS_SCANNING);
        ASSERT_TRUE(waitUntil([&] { return seen.stops == 1; }, 30000));
        EXPECT_EQ(seen.pages.size(), 4);
        EXPECT_TRUE(feeder.isConnected());
        EXPECT_TRUE(seen.failures.isEmpty());
    }
    pm::TwainFeederTestAccess::allowAnotherFeeder();
    Collector seen;
    TwainFeeder feeder(TwainFeeder::Startup::Background);
    seen.watch(feeder);
    feeder.setWorkDir(work);
    feeder.start();
    feeder.stop();
    EXPECT_FALSE(feeder.isRunning());
    EXPECT_EQ(feeder.twainfeederStatus(), TwainFeeder::TWAINFEEDER_STATUS_IDLE);
    // The daemon comes up for the list; it has not been asked to scan.
    feeder.requestScanners();
    ASSERT_TRUE(waitUntil([&] { return !seen.scannerLists.isEmpty(); }, 30000));
    ASSERT_TRUE(feeder.isConnected());
    EXPECT_TRUE(feeder.currentSetable()) << "the daemon is not scanning";
    EXPECT_TRUE(seen.pages.isEmpty());
    EXPECT_EQ(seen.stops, 1);
    EXPECT_TRUE(seen.failures.isEmpty());
}

// A feeder that goes while its thread still waits for the daemon's pipes or
// its registration answer goes at once, and tells nobody of a failure.
TEST_F(TwainFeederTest, AFeederWaitingForItsDaemonGoesAtOnce)
{
    const struct
    {
        const char *name;
        QJsonObject script;
        const char *waiting; // the log line that shows the wait has begun
    } cases[] = {
        {"for the pipes",
         {{QStringLiteral("createDelayMs"), 5000}, {QStringLiteral("idleExitMs"), 1000}},
         "QProcess::startDetached"},
        {"for the registration", {{QStringLiteral("silent"), 1}}, "client ConnectToServer successed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pm::TwainFeederTestAccess::allowAnotherFeeder();
        TwainFeeder::setCallTimeoutMs(20000);
        configure(c.script);
        tallmark::test::LogCapture log;
        Collector seen;
        auto feeder = std::make_unique<TwainFeeder>(TwainFeeder::Startup::Background);
        seen.watch(*feeder);
        feeder->requestScanners();
        ASSERT_TRUE(waitUntil([&] { return log.contains(QString::fromLatin1(c.waiting)); }, 20000));
        QElapsedTimer clock;
        clock.start();
        feeder.reset();
        EXPECT_LT(clock.elapsed(), 2000);
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(seen.failures.isEmpty());
        EXPECT_TRUE(seen.scannerLists.isEmpty());
    }
}

} // namespace

namespace {

// Through SANE's "test" device, enabled in a private SANE configuration: the
// scanner is listed, and a run through its document feeder delivers every
// page (the test device's feeder holds ten) as a complete image.
TEST_F(TwainFeederTest, ScansThroughSaneTestDevice)
{
    auto sane = std::make_unique<stest::SaneTestDevice>(dir.filePath(QStringLiteral("sane")));
    ASSERT_TRUE(sane->ok());
    configure({{QStringLiteral("backend"), QStringLiteral("sane")}, {QStringLiteral("saneResolution"), 50}});
    TwainFeeder::setCallTimeoutMs(30000);
    Collector seen;
    TwainFeeder feeder;
    sane.reset();
    ASSERT_TRUE(feeder.isConnected());
    const QStringList scanners = feeder.scannerList();
    ASSERT_TRUE(scanners.contains(QStringLiteral("test:0"))) << qPrintable(scanners.join(QLatin1Char(',')));
    feeder.setCurrentScanner(QStringLiteral("test:0"));

    seen.watch(feeder);
    feeder.setWorkDir(work);
    feeder.start();
    ASSERT_TRUE(waitUntil([&] { return seen.stops == 1; }, 60000));
    ASSERT_EQ(seen.pages.size(), 10);
    for (int i = 0; i < seen.pages.size(); ++i) {
        EXPECT_EQ(seen.pages[i].first, i + 1);
        const QImage page(seen.pages[i].second);
        EXPECT_FALSE(page.isNull()) << qPrintable(seen.pages[i].second);
        EXPECT_GT(page.width(), 100);
    }
}

} // namespace
