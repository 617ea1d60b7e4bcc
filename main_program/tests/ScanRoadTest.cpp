// The scan section's road in the real main window, from the home page to a
// recognised batch: the demo scan folder (its truth.json says what each
// sheet is) is imported into the demo exam, the result page then lists the
// papers with their status texts, the counts equal the truth, and the
// summary's choices act.

#include "GuiFixture.h"
#include "WorkFolderFakes.h"

#include "DemoData.h"
#include "ExHandlePage.h"
#include "FolderChooser.h"
#include "HomePage.h"
#include "Korvane.h"
#include "ScanComplete.h"
#include "ScanHoverCtrlWidget.h"
#include "ScanImportPage.h"
#include "ScanPage.h"
#include "ScanResultModels.h"
#include "ScanResultPage.h"
#include "ScanRoutes.h"

#include "DQLaunchContext.h"
#include "WaitUntil.h"

#include "batch/BatchEngine.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/EnginePublic.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QSqlQuery>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <map>

using korvanetest::whenShown;
using tallmark::test::waitUntil;

namespace {

// The status text the result page shows for each kind of the truth.
QString shownText(const QString &truthStatus)
{
    if (truthStatus == QLatin1String("normal"))
        return QStringLiteral("试卷正常");
    if (truthStatus == QLatin1String("absent"))
        return QStringLiteral("缺考");
    return truthStatus;
}

class ScanRoadTest : public korvanetest::GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        ASSERT_TRUE(workRoot.isValid() && scans.isValid());
        setFolderChooser({});
        // The demo scan folders, written by the program scripts/run uses.
        QProcess writer;
        writer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tallmark-demo-scans"), {scans.path()});
        ASSERT_TRUE(writer.waitForFinished(120000));
        ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
        QFile f(scans.filePath(QStringLiteral("import/truth.json")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        truth = QJsonDocument::fromJson(f.readAll()).object();
        ASSERT_FALSE(truth.isEmpty());
    }
    void TearDown() override
    {
        setFolderChooser({});
        window.reset();
        pm::EnginePublic::curInstance()->setWorkspace(QStringLiteral("/dev/null/no-workspace"));
        GuiFixture::TearDown();
    }

    // Home page → "扫描题卡" → the demo exam's subject "英语", "导入已有图片"
    // of the demo folder, "开始导入"; waits for the run to end by itself
    // with its summary.
    void importDemoFolder()
    {
        // The shell opens no workspace of its own at its first show (no drive
        // to choose from): the scan section opens the work folder through the
        // workspace facade, the one holder of the workspace engine.
        Korvane::setStorageProbe(std::make_shared<korvanetest::FakeStorageProbe>());
        window = openMainWindow();
        DQLaunchContext::GetInstance()->SetWorkPath(workRoot.path());
        ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/homepage")));
        auto *entry = window->homePage()->findChild<QToolButton *>(QStringLiteral("btnImgScan"));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->text(), QStringLiteral("扫描题卡"));
        QTest::mouseClick(entry, Qt::LeftButton);
        scan = window->scanPage();
        ASSERT_TRUE(waitUntil([&] { return scan->isVisible() && scan->stack()->currentWidget() == scan->importPage(); }));
        ScanImportPage *import = scan->importPage();
        auto *kaoshi = import->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
        auto *xueke = import->findChild<QComboBox *>(QStringLiteral("cbxXueke"));
        ASSERT_TRUE(waitUntil([&] { return kaoshi->findText(QStringLiteral("2024学年第一学期月考")) > 0; }));

        kaoshi->setCurrentIndex(kaoshi->findText(QStringLiteral("2024学年第一学期月考")));
        xueke->setCurrentIndex(xueke->findText(QStringLiteral("英语")));
        auto *folderSource = import->findChild<QPushButton *>(QStringLiteral("btnWenjianjia"));
        EXPECT_EQ(folderSource->text(), QStringLiteral("导入已有图片"));
        QTest::mouseClick(folderSource, Qt::LeftButton);
        const QString folder = scans.filePath(QStringLiteral("import"));
        setFolderChooser([folder](QWidget *, const QString &, const QString &) { return folder; });
        QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);
        auto *start = import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru"));
        EXPECT_EQ(start->text(), QStringLiteral("开始导入"));
        QObject::connect(import, &ScanImportPage::startAndShowScanResult,
                         [this](QSharedPointer<pm::BatchEngine> b) { batch = b; });
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(batch);

        result = scan->resultPage();
        ASSERT_EQ(scan->stack()->currentWidget(), result);
        QListView *list = result->batchList();
        ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 1; }));
        EXPECT_EQ(static_cast<QStyledItemDelegate *>(list->itemDelegate())->displayText(list->model()->index(0, 0).data(), QLocale()),
                  QStringLiteral("第1次扫描"));

        // The folder ends the run by itself; the stopped batch offers its summary.
        ASSERT_TRUE(waitUntil([&] { return (summary = window->findChild<ScanComplete *>()) && summary->isVisible(); }, 180000))
            << "the batch " << (batch->isRunning() ? "still runs" : "stopped") << "; papers listed "
            << result->queryModel()->rowCount();
        EXPECT_FALSE(batch->isRunning());
        EXPECT_FALSE(result->hoverControl()->isRunning());
    }

    QSharedPointer<pm::BatchEngine> batch;
    ScanPage *scan = nullptr;
    ScanResultPage *result = nullptr;
    ScanComplete *summary = nullptr;

    QStringList summaryCounts() const
    {
        auto *cells = summary->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        QStringList counts;
        for (int col = 0; col < 4; ++col)
            counts << cells->item(0, col)->text();
        return counts;
    }

    QTemporaryDir workRoot;
    QTemporaryDir scans;
    QJsonObject truth;
    std::unique_ptr<Korvane> window;
};

} // namespace

// The road itself: every sheet of the folder is stored in the batch, the
// result page lists the batch's papers, its counts and the summary agree,
// and the summary's "异常处理" brings the exception page of this batch.
TEST_F(ScanRoadTest, ImportTheDemoFolderFromTheHomePage)
{
    importDemoFolder();
    ASSERT_TRUE(summary);
    EXPECT_FALSE(batch->isRunning());
    EXPECT_FALSE(result->hoverControl()->isRunning());
    {
        PM_DB_HELPER(helper, batch->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("select count(*) from student_surface where batch_no=%1").arg(batch->batchNo())));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), truth.value(QStringLiteral("sheets")).toArray().size()) << "every sheet is stored";
    }
    const QStringList counts = summaryCounts();
    EXPECT_EQ(result->findChild<QLabel *>(QStringLiteral("labelshu1"))->text(), counts.at(0));
    EXPECT_EQ(result->table()->model()->rowCount(), counts.at(0).toInt());
    EXPECT_EQ(counts.at(1).toInt() + counts.at(2).toInt() + counts.at(3).toInt(), counts.at(0).toInt());
    EXPECT_GT(counts.at(0).toInt(), 0);

    summary->findChild<QPushButton *>(QStringLiteral("btnHandle"))->click();
    ASSERT_TRUE(waitUntil([&] { return scan->stack()->currentWidget() == scan->exceptionPage(); }));
    ASSERT_TRUE(scan->exceptionPage()->currentBatchEngine());
    EXPECT_EQ(scan->exceptionPage()->currentBatchEngine()->batchNo(), batch->batchNo());
}

// The papers of the demo folder read as its truth says: the summary's
// counts and the status text of every paper listed (a sheet of truth paper 0
// belongs to no paper).
TEST_F(ScanRoadTest, TheDemoFolderReadsAsItsTruth)
{
    importDemoFolder();
    ASSERT_TRUE(summary);
    const QJsonObject expected = truth.value(QStringLiteral("expected")).toObject();
    EXPECT_EQ(summaryCounts(), QStringList({QString::number(expected.value(QStringLiteral("papers")).toInt()),
                                            QString::number(expected.value(QStringLiteral("normal")).toInt()),
                                            QString::number(expected.value(QStringLiteral("absent")).toInt()),
                                            QString::number(expected.value(QStringLiteral("exceptions")).toInt())}))
        << "total, normal, absent, exceptions";
    std::map<QString, int> want, shown;
    QSet<int> papers;
    for (const QJsonValue &v : truth.value(QStringLiteral("sheets")).toArray()) {
        const QJsonObject sheet = v.toObject();
        const int paper = sheet.value(QStringLiteral("paper")).toInt();
        if (paper > 0 && !papers.contains(paper))
            ++want[shownText(sheet.value(QStringLiteral("status")).toString())];
        papers.insert(paper);
    }
    QTableView *table = result->table();
    auto *delegate = static_cast<QStyledItemDelegate *>(table->itemDelegateForColumn(9));
    ASSERT_TRUE(delegate);
    for (int r = 0; r < table->model()->rowCount(); ++r)
        ++shown[delegate->displayText(table->model()->index(r, 9).data(), QLocale())];
    EXPECT_EQ(shown, want);
}
