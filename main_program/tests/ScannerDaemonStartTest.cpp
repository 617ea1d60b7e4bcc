// The template section and the scan section's import page while the scan
// daemon is slow to come up, or never answers: the page shows with its exams
// at once and the window's thread keeps turning; the scanner box fills when
// the daemon answers, and a daemon that never answers is told on the page.
// Each case runs in a process of its own: the process's one scanner feeder
// starts its daemon with the settings of the case.

#include "GuiFixture.h"

#include "HomePage.h"
#include "Korvane.h"
#include "ScanImportPage.h"
#include "ScanPage.h"
#include "SchemaEditorPage.h"
#include "SchemaImportPage.h"
#include "SchemaPage.h"

#include "WaitUntil.h"
#include "scanner/TwainFeeder.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>

namespace {

using tallmark::test::waitUntil;

// The daemon creates its pipes this late, and then answers (or not) the
// registration this late: together far longer than a turn of the window's
// event loop may take.
constexpr int kDaemonDelayMs = 4000;
// A loop that does not come back for this long waited on something.
constexpr int kTurnBoundMs = 3000;

struct DaemonStartCase
{
    const char *name;
    bool scanSection; // the scan section's import page, else the template section
    bool answers;     // the daemon answers late; else it never answers its registration
};

class ScannerDaemonStart : public korvanetest::GuiFixture, public ::testing::WithParamInterface<DaemonStartCase>
{
protected:
    void SetUp() override
    {
        // Short: a socket's path is at most 107 bytes.
        ASSERT_TRUE(runtime.isValid() && source.isValid());
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QJsonObject config{{"backend", "folder"}, {"source", source.path()}, {"createDelayMs", kDaemonDelayMs}};
        if (GetParam().answers)
            config.insert(QStringLiteral("delayMs"), QJsonObject{{QStringLiteral("1"), kDaemonDelayMs}});
        else
            config.insert(QStringLiteral("silent"), 1);
        const QString path = runtime.filePath(QStringLiteral("tolvrith.json"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(config).toJson()) > 0);
        f.close();
        qputenv("TOLVRITH_CONFIG", QFile::encodeName(path));
        // A registration unanswered for this long counts as failed.
        pm::TwainFeeder::setCallTimeoutMs(2 * kDaemonDelayMs);
        GuiFixture::SetUp();
    }

    void TearDown() override
    {
        window.reset();
        GuiFixture::TearDown();
        qunsetenv("TOLVRITH_CONFIG");
    }

    QTemporaryDir runtime{QStringLiteral("/tmp/tallmark-rt-XXXXXX")};
    QTemporaryDir source;
    std::unique_ptr<Korvane> window;
};

TEST_P(ScannerDaemonStart, ThePageShowsAtOnceAndItsScannerBoxFollowsTheDaemon)
{
    const DaemonStartCase &c = GetParam();
    window = openMainWindow();
    ASSERT_TRUE(window);
    auto *entry = window->homePage()->findChild<QToolButton *>(
        c.scanSection ? QStringLiteral("btnImgScan") : QStringLiteral("btnScanResult"));
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(entry, Qt::LeftButton);
    QWidget *page = c.scanSection ? static_cast<QWidget *>(window->scanPage()->importPage())
                                  : static_cast<QWidget *>(window->schemaPage()->editorPage()->importPage());
    auto *exams = page->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    auto *scanners = page->findChild<QComboBox *>(QStringLiteral("cbxScanner"));
    ASSERT_TRUE(exams && scanners);

    // How long the test's own turns of the event loop take: a page that
    // waits on the daemon, blocked or in a loop of its own, holds them.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    const auto turned = [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            turned();
            return page->isVisible() && exams->count() > 1;
        },
        20000))
        << "the page with its exams";
    EXPECT_EQ(scanners->count(), 0) << "no scanner before the daemon answers";
    if (c.answers) {
        EXPECT_TRUE(waitUntil(
            [&] {
                turned();
                return scanners->currentText() == QStringLiteral("Tallmark Folder Scanner");
            },
            60000))
            << "the scanner box fills once the daemon answers";
    } else {
        // The template page tells it in a toast, the scan page in a box
        // (answered here as it shows).
        const QString failure = QStringLiteral("扫描服务无法启动或连接");
        QString boxText;
        korvanetest::answerBox(window.get(), QStringLiteral("确定"), &boxText);
        EXPECT_TRUE(waitUntil(
            [&] {
                turned();
                return korvanetest::toastTexts(window.get()).contains(failure)
                       || boxText == QStringLiteral("扫描仪出错：%1").arg(failure);
            },
            60000))
            << "the user is told that the scanner cannot be reached";
        EXPECT_EQ(scanners->count(), 0);
    }
    EXPECT_LT(longest, kTurnBoundMs) << "the window's thread waited on the scan daemon";
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ScannerDaemonStart,
    ::testing::Values(DaemonStartCase{"TemplateSectionWithASlowDaemon", false, true},
                      DaemonStartCase{"TemplateSectionWithADaemonThatNeverAnswers", false, false},
                      DaemonStartCase{"ScanImportPageWithASlowDaemon", true, true},
                      DaemonStartCase{"ScanImportPageWithADaemonThatNeverAnswers", true, false}),
    [](const ::testing::TestParamInfo<DaemonStartCase> &info) { return std::string(info.param.name); });

} // namespace
