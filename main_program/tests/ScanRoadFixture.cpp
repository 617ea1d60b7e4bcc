/*
 * Drives a scan run through the real main window, by mouse clicks and combo box choices, and reads
 * back what the result page and summary show, to be compared with the truth.json of each demo
 * folder. SetUp writes the demo folders; startImport or startScanning then opens the import page
 * and starts a batch, and waitForSummary follows it to its end. These steps fill the shared
 * members scan, batch, result and summary in that order, so the shown... readers work only after
 * waitForSummary. The truth... readers need just the parsed JSON and build the same container
 * types, so a test can compare both sides directly.
 */
#include "ScanRoadFixture.h"

#include "FolderChooser.h"
#include "HomePage.h"
#include "Korvane.h"
#include "ScanComplete.h"
#include "ScanHoverCtrlWidget.h"
#include "ScanImportPage.h"
#include "ScanPage.h"
#include "ScanResultModels.h"
#include "ScanResultPage.h"

#include "DQLaunchContext.h"
#include "WaitUntil.h"

#include "batch/BatchEngine.h"
#include "engine/EnginePublic.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using tallmark::test::waitUntil;

namespace korvanetest {

namespace {

// The status text the result page shows for each kind of the truth.
QString shownText(const QString &truthStatus)
{
    // Only these two kinds are spelled differently in the truth file; any other status is already
    // the shown text and passes through unchanged.
    if (truthStatus == QLatin1String("normal"))
        return QStringLiteral("试卷正常");
    if (truthStatus == QLatin1String("absent"))
        return QStringLiteral("缺考");
    return truthStatus;
}

} // namespace

void ScanRoadFixture::SetUp()
{
    GuiFixture::SetUp();
    ASSERT_TRUE(workRoot.isValid() && scans.isValid());
    // An empty chooser clears one left by an earlier test; startImport installs its own.
    setFolderChooser({});
    // The demo scan folders, written by the program scripts/run uses.
    QProcess writer;
    writer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tallmark-demo-scans"), {scans.path()});
    // This is also false when the program can't be started, so a missing executable fails here and
    // not at the exit code.
    ASSERT_TRUE(writer.waitForFinished(120000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
}

void ScanRoadFixture::TearDown()
{
    setFolderChooser({});
    // The window goes before the workspace is switched, so no page is still open on the work
    // folder when the engine leaves it.
    window.reset();
    // Nothing can exist below /dev/null, so the engine, which outlives the test, is left pointing
    // at no real folder.
    pm::EnginePublic::curInstance()->setWorkspace(QStringLiteral("/dev/null/no-workspace"));
    GuiFixture::TearDown();
}

QJsonObject ScanRoadFixture::truthOf(const QString &folder) const
{
    QFile f(QDir(demoFolder(folder)).filePath(QStringLiteral("truth.json")));
    // A missing truth file gives an empty object, from which expectedCounts makes four "0" strings
    // and the other truth readers empty containers.
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

ScanImportPage *ScanRoadFixture::openImportPage()
{
    // The shell opens no workspace of its own at its first show (no drive
    // to choose from): the scan section opens the work folder through the
    // workspace facade, the one holder of the workspace engine.
    Korvane::setStorageProbe(std::make_shared<FakeStorageProbe>());
    window = openMainWindow();
    DQLaunchContext::GetInstance()->SetWorkPath(workRoot.path());
    if (!window->navigate(QStringLiteral("/korvane/homepage"))) {
        ADD_FAILURE() << "no home page";
        return nullptr;
    }
    auto *entry = window->homePage()->findChild<QToolButton *>(QStringLiteral("btnImgScan"));
    if (!entry) {
        ADD_FAILURE() << "no scan entry on the home page";
        return nullptr;
    }
    EXPECT_EQ(entry->text(), QStringLiteral("扫描题卡"));
    QTest::mouseClick(entry, Qt::LeftButton);
    scan = window->scanPage();
    // Both conditions count: the stack can already hold the import page while the scan page itself
    // is still hidden.
    if (!waitUntil([&] { return scan->isVisible() && scan->stack()->currentWidget() == scan->importPage(); })) {
        ADD_FAILURE() << "the import page is not shown";
        return nullptr;
    }
    ScanImportPage *import = scan->importPage();
    auto *kaoshi = import->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    auto *xueke = import->findChild<QComboBox *>(QStringLiteral("cbxXueke"));
    // The exam has to be found below row 0; findText gives -1 while it is not listed, so the wait
    // covers a list that is filled late.
    if (!waitUntil([&] { return kaoshi->findText(QStringLiteral("2024学年第一学期月考")) > 0; })) {
        ADD_FAILURE() << "the exams are not listed";
        return nullptr;
    }
    kaoshi->setCurrentIndex(kaoshi->findText(QStringLiteral("2024学年第一学期月考")));
    xueke->setCurrentIndex(xueke->findText(QStringLiteral("英语")));
    // Connected before any start button is clicked, since startImport and startScanning check
    // batch right after their click.
    connectBatch(import);
    return import;
}

void ScanRoadFixture::connectBatch(ScanImportPage *import)
{
    // The lambda keeps a shared reference, so the batch can still be queried after the run ends.
    // Each call adds another connection, so one call per page is enough.
    QObject::connect(import, &ScanImportPage::startAndShowScanResult,
                     [this](QSharedPointer<pm::BatchEngine> b) { batch = b; });
}

void ScanRoadFixture::startImport(const QString &folder, ScanImportPage *import)
{
    // A page passed in by the caller is used as it is: it must already have its exam and subject
    // chosen and have gone through connectBatch.
    if (!import)
        import = openImportPage();
    ASSERT_TRUE(import);
    auto *folderSource = import->findChild<QPushButton *>(QStringLiteral("btnWenjianjia"));
    EXPECT_EQ(folderSource->text(), QStringLiteral("导入已有图片"));
    QTest::mouseClick(folderSource, Qt::LeftButton);
    // The chooser must be in place before the next click, which asks for a folder. It captures the
    // folder by value because it stays installed after this function returns.
    setFolderChooser([folder](QWidget *, const QString &, const QString &) { return folder; });
    QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);
    auto *start = import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru"));
    EXPECT_EQ(start->text(), QStringLiteral("开始导入"));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(batch);
}

void ScanRoadFixture::startScanning()
{
    ScanImportPage *import = openImportPage();
    ASSERT_TRUE(import);
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnSaomiaoyi")), Qt::LeftButton);
    auto *scanners = import->findChild<QComboBox *>(QStringLiteral("cbxScanner"));
    // The scanner list fills some time after the source is chosen, so wait until it has an entry
    // and is enabled before starting.
    ASSERT_TRUE(waitUntil([&] { return scanners->count() > 0 && scanners->isEnabled(); }, 30000))
        << "the scan daemon lists no scanner";
    auto *start = import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru"));
    EXPECT_EQ(start->text(), QStringLiteral("开始扫描"));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(batch);
}

void ScanRoadFixture::waitForSummary()
{
    result = scan->resultPage();
    ASSERT_EQ(scan->stack()->currentWidget(), result);
    QListView *list = result->batchList();
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 1; }));
    // The model holds raw data and the delegate makes the text, so the check asks the delegate for
    // what the user reads.
    EXPECT_EQ(static_cast<QStyledItemDelegate *>(list->itemDelegate())->displayText(list->model()->index(0, 0).data(), QLocale()),
              QStringLiteral("第1次扫描"));
    // The source ends the run by itself; the stopped batch offers its summary.
    ASSERT_TRUE(waitUntil([&] { return (summary = window->findChild<ScanComplete *>()) && summary->isVisible(); }, 180000))
        << "the batch " << (batch->isRunning() ? "still runs" : "stopped") << "; papers listed "
        << result->queryModel()->rowCount();
    EXPECT_FALSE(batch->isRunning());
    EXPECT_FALSE(result->hoverControl()->isRunning());
}

QStringList ScanRoadFixture::summaryCounts() const
{
    auto *cells = summary->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QStringList counts;
    // The columns must stay in the order of the keys in expectedCounts: papers, normal, absent,
    // exceptions.
    for (int col = 0; col < 4; ++col)
        counts << cells->item(0, col)->text();
    return counts;
}

QStringList ScanRoadFixture::expectedCounts(const QJsonObject &truth)
{
    const QJsonObject expected = truth.value(QStringLiteral("expected")).toObject();
    QStringList counts;
    for (const char *key : {"papers", "normal", "absent", "exceptions"})
        counts << QString::number(expected.value(QLatin1String(key)).toInt());
    return counts;
}

std::map<QString, int> ScanRoadFixture::shownStatuses() const
{
    std::map<QString, int> shown;
    QTableView *table = result->table();
    // Column 9 holds the status; itemDelegateForColumn gives null if no delegate was set for it,
    // which is reported as a failure.
    auto *delegate = static_cast<QStyledItemDelegate *>(table->itemDelegateForColumn(9));
    if (!delegate) {
        ADD_FAILURE() << "no status delegate";
        return shown;
    }
    for (int r = 0; r < table->model()->rowCount(); ++r)
        ++shown[delegate->displayText(table->model()->index(r, 9).data(), QLocale())];
    return shown;
}

std::map<QString, int> ScanRoadFixture::truthStatuses(const QJsonObject &truth)
{
    std::map<QString, int> want;
    QSet<int> papers;
    for (const QJsonValue &v : truth.value(QStringLiteral("sheets")).toArray()) {
        const QJsonObject sheet = v.toObject();
        const int paper = sheet.value(QStringLiteral("paper")).toInt();
        // A paper may have several sheets but counts once, with the status of its first sheet.
        // Papers 1, 1, 2, all normal, give 试卷正常 = 2. A sheet without a paper number reads as 0 and
        // is left out.
        if (paper > 0 && !papers.contains(paper))
            ++want[shownText(sheet.value(QStringLiteral("status")).toString())];
        papers.insert(paper);
    }
    return want;
}

std::multiset<std::pair<QString, QString>> ScanRoadFixture::shownPapers() const
{
    // A multiset keeps equal pairs apart, so two papers with the same status and no student still
    // count as two, and row order does not matter.
    std::multiset<std::pair<QString, QString>> shown;
    QTableView *table = result->table();
    auto *delegate = static_cast<QStyledItemDelegate *>(table->itemDelegateForColumn(9));
    if (!delegate) {
        ADD_FAILURE() << "no status delegate";
        return shown;
    }
    const QAbstractItemModel *model = table->model();
    for (int r = 0; r < model->rowCount(); ++r)
        shown.emplace(delegate->displayText(model->index(r, 9).data(), QLocale()), model->index(r, 4).data().toString());
    return shown;
}

std::multiset<std::pair<QString, QString>> ScanRoadFixture::truthPapers(const QJsonObject &truth)
{
    std::multiset<std::pair<QString, QString>> want;
    QSet<int> papers;
    for (const QJsonValue &v : truth.value(QStringLiteral("sheets")).toArray()) {
        const QJsonObject sheet = v.toObject();
        const int paper = sheet.value(QStringLiteral("paper")).toInt();
        // Same rule as in truthStatuses: the first sheet speaks for its paper. Sheets (1, normal,
        // A), (1, normal, A), (2, 考生未找到, B) give the pairs (试卷正常, A) and (考生未找到, empty).
        if (paper <= 0 || papers.contains(paper))
            continue;
        papers.insert(paper);
        const QString status = sheet.value(QStringLiteral("status")).toString();
        // A student not in the roster is not found: the paper shows none.
        const QString student = status == QStringLiteral("考生未找到") ? QString()
                                                                       : sheet.value(QStringLiteral("student")).toString();
        want.emplace(shownText(status), student);
    }
    return want;
}

} // namespace korvanetest
