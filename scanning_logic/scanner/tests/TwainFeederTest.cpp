#include "WaitUntil.h"
#include "scanner/TwainFeeder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include <memory>

namespace pm {

// Only one scanner feeder may exist per process; each test here starts its
// own daemon, so it clears that record first.
struct TwainFeederTestAccess
{
    static void allowAnotherFeeder() { TwainFeeder::noFeederYet_ = true; }
};

} // namespace pm

namespace {

using pm::TwainFeeder;
using tallmark::test::waitUntil;

// What the feeder said, collected on the test's thread.
struct Collector : QObject
{
    QList<QPair<int, QString>> pages;
    int stops = 0;
    QList<int> statuses;
    int settingFinished = 0;
    QStringList failures;

    void watch(TwainFeeder &f)
    {
        connect(&f, &TwainFeeder::imgReady, this, [this](int sheet, QString path) { pages.append({sheet, path}); });
        connect(&f, &TwainFeeder::stoped, this, [this] { ++stops; });
        connect(&f, &TwainFeeder::twainfeederStatusChanged, this,
                [this, &f] { statuses.append(f.twainfeederStatus()); });
        connect(&f, &TwainFeeder::settingFinished, this, [this] { ++settingFinished; });
        connect(&f, &TwainFeeder::daemonFailed, this, [this](QString m) { failures.append(m); });
    }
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
    void TearDown() override { qunsetenv("TOLVRITH_CONFIG"); }

    void configure(QJsonObject config)
    {
        if (!config.contains(QStringLiteral("source")))
            config.insert(QStringLiteral("source"), source);
        const QString path = dir.filePath(QStringLiteral("config%1.json").arg(++configs));
        QSaveFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(config).toJson());
        ASSERT_TRUE(f.commit());
        qputenv("TOLVRITH_CONFIG", QFile::encodeName(path));
    }

    QTemporaryDir dir;
    QString source;
    QString work;
    int configs = 0;
};

TEST_F(TwainFeederTest, ScansEveryPageOfTheDaemonIntoTheScanFolder)
{
    configure({{QStringLiteral("duplex"), true}});
    TwainFeeder feeder;
    ASSERT_TRUE(feeder.isConnected());
    EXPECT_EQ(feeder.type(), 2);
    EXPECT_EQ(feeder.scannerList(), QStringList{QStringLiteral("Tallmark Folder Scanner")});
    feeder.setCurrentScanner(QStringLiteral("Tallmark Folder Scanner"));
    EXPECT_EQ(feeder.currentScanner(), QStringLiteral("Tallmark Folder Scanner"));
    EXPECT_TRUE(feeder.currentSetable());
    feeder.setWinId(4660);

    Collector seen;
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
        configure({});
        TwainFeeder feeder;
        Collector seen;
        seen.watch(feeder);
        EXPECT_EQ(feeder.showSetting(QStringLiteral("Tallmark Folder Scanner")), QString());
        EXPECT_EQ(feeder.twainfeederStatus(), TwainFeeder::TWAINFEEDER_STATUS_SETTING);
        ASSERT_TRUE(waitUntil([&] { return seen.settingFinished == 1 && seen.statuses.size() == 2; }));
        EXPECT_EQ(seen.statuses, (QList<int>{1, 0}));
    }
    pm::TwainFeederTestAccess::allowAnotherFeeder();
    configure({{QStringLiteral("showSetting"), QStringLiteral("扫描仪忙")}, {QStringLiteral("state"), 5}});
    TwainFeeder feeder;
    Collector seen;
    seen.watch(feeder);
    EXPECT_EQ(feeder.showSetting(QStringLiteral("x")), QStringLiteral("扫描仪忙"));
    EXPECT_EQ(feeder.twainfeederStatus(), TwainFeeder::TWAINFEEDER_STATUS_IDLE);
    EXPECT_EQ(seen.statuses, (QList<int>{1, 0}));
    EXPECT_FALSE(feeder.currentSetable());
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
    TwainFeeder feeder;
    EXPECT_FALSE(feeder.isConnected());
    EXPECT_TRUE(feeder.scannerList().isEmpty());
    Collector seen;
    seen.watch(feeder);
    feeder.start(); // cannot reach a daemon: the run ends at once
    EXPECT_TRUE(waitUntil([&] { return seen.stops == 1; }));
    EXPECT_FALSE(feeder.isRunning());
    EXPECT_FALSE(seen.failures.isEmpty());
}

TEST_F(TwainFeederTest, ADaemonDyingMidScanEndsTheRunAndTheNextScanStartsANewOne)
{
    configure({{QStringLiteral("failAfterPages"), 2}, {QStringLiteral("pageDelayMs"), 20}});
    TwainFeeder feeder;
    Collector seen;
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

TEST_F(TwainFeederTest, PagesOutsideTheScanFolderAreIgnored)
{
    configure({{QStringLiteral("afterRegister"),
                QJsonArray{QJsonObject{{QStringLiteral("method"), 3}, {QStringLiteral("sheet"), 5},
                                       {QStringLiteral("path"), QStringLiteral("/etc/passwd")}}}}});
    TwainFeeder feeder;
    Collector seen;
    seen.watch(feeder);
    feeder.setWorkDir(work);
    feeder.start();
    ASSERT_TRUE(waitUntil([&] { return seen.stops == 1; }, 20000));
    EXPECT_EQ(seen.pages.size(), 4);
    for (const auto &p : seen.pages)
        EXPECT_NE(p.second, QStringLiteral("/etc/passwd"));
}

} // namespace

namespace {

// Through SANE's "test" device, enabled in a private SANE configuration: the
// scanner is listed, and a run through its document feeder delivers every
// page (the test device's feeder holds ten) as a complete image.
TEST_F(TwainFeederTest, ScansThroughSaneTestDevice)
{
    const QString saneDir = dir.filePath(QStringLiteral("sane"));
    ASSERT_TRUE(QDir().mkpath(saneDir));
    {
        QSaveFile dll(QDir(saneDir).filePath(QStringLiteral("dll.conf")));
        ASSERT_TRUE(dll.open(QIODevice::WriteOnly));
        dll.write("test\n");
        ASSERT_TRUE(dll.commit());
    }
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(saneDir));
    configure({{QStringLiteral("backend"), QStringLiteral("sane")}, {QStringLiteral("saneResolution"), 50}});
    TwainFeeder::setCallTimeoutMs(30000);
    TwainFeeder feeder;
    qunsetenv("SANE_CONFIG_DIR");
    ASSERT_TRUE(feeder.isConnected());
    const QStringList scanners = feeder.scannerList();
    ASSERT_TRUE(scanners.contains(QStringLiteral("test:0"))) << qPrintable(scanners.join(QLatin1Char(',')));
    feeder.setCurrentScanner(QStringLiteral("test:0"));

    Collector seen;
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
