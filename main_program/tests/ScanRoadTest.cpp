// The scan section's road in the real main window, from the home page to a
// recognised batch: the demo scan folder (its truth.json says what each
// sheet is) is imported into the demo exam, the result page then lists the
// papers with their status texts, the counts equal the truth, and the
// summary's choices act.

#include "ScanRoadFixture.h"

#include "ExHandlePage.h"
#include "ScanComplete.h"
#include "ScanPage.h"
#include "ScanResultPage.h"

#include "RawNames.h"
#include "WaitUntil.h"

#include "MyMessageBox.h"

#include "batch/BatchEngine.h"
#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>

using tallmark::test::waitUntil;

namespace {

class ScanRoadTest : public korvanetest::ScanRoadFixture
{
};

} // namespace

// The road itself: every sheet of the folder is stored in the batch, the
// result page lists the batch's papers, its counts and the summary agree,
// and the summary's "异常处理" brings the exception page of this batch.
TEST_F(ScanRoadTest, ImportTheDemoFolderFromTheHomePage)
{
    startImport(demoFolder(QStringLiteral("import")));
    waitForSummary();
    ASSERT_TRUE(summary);
    EXPECT_FALSE(batch->isRunning());
    {
        PM_DB_HELPER(helper, batch->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("select count(*) from student_surface where batch_no=%1").arg(batch->batchNo())));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), truthOf(QStringLiteral("import")).value(QStringLiteral("sheets")).toArray().size())
            << "every sheet is stored";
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
    startImport(demoFolder(QStringLiteral("import")));
    waitForSummary();
    ASSERT_TRUE(summary);
    const QJsonObject truth = truthOf(QStringLiteral("import"));
    EXPECT_EQ(summaryCounts(), expectedCounts(truth)) << "total, normal, absent, exceptions";
    EXPECT_EQ(shownStatuses(), truthStatuses(truth));
    // Each paper with the student drawn on it.
    EXPECT_EQ(shownPapers(), truthPapers(truth));
}

// Sheets whose file names are in another encoding, as a Windows machine or a
// USB stick gives them to a school (GBK), or carry a stray byte: "导入已有图片"
// reads them as any other sheet, and the folder reads as its truth.
TEST_F(ScanRoadTest, SheetsNamedInAnotherEncodingAreImportedAsAnyOther)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const tallmark::test::RawNamesCleanup cleanup(folder.path());
    const QDir demo(demoFolder(QStringLiteral("import")));
    // "0005考生答题卡.jpg" in GBK; "0012" with two bytes that are no UTF-8.
    const QMap<QString, QByteArray> renamed = {{QStringLiteral("0005.jpg"), QByteArray("0005\xbf\xbc\xc9\xfa\xb4\xf0\xcc\xe2\xbf\xa8.jpg")},
                                               {QStringLiteral("0012.jpg"), QByteArray("0012\xff\xfe.jpg")}};
    for (const QString &name : demo.entryList(QDir::Files)) {
        QFile in(demo.filePath(name));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << name.toStdString();
        ASSERT_TRUE(tallmark::test::writeUnderRawName(folder.path(), renamed.value(name, QFile::encodeName(name)), in.readAll()))
            << name.toStdString();
    }
    ASSERT_EQ(QDir(folder.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(),
              demo.entryList({QStringLiteral("*.jpg")}, QDir::Files).size() - renamed.size())
        << "Qt's own listing leaves the two out";

    startImport(folder.path());
    waitForSummary();
    ASSERT_TRUE(summary);
    const QJsonObject truth = truthOf(QStringLiteral("import"));
    {
        PM_DB_HELPER(helper, batch->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("select count(*) from student_surface where batch_no=%1").arg(batch->batchNo())));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), truth.value(QStringLiteral("sheets")).toArray().size()) << "every sheet is stored";
    }
    // Every sheet is taken; only the truth, which is no image, is named.
    ASSERT_EQ(summary->skippedList()->count(), 1);
    EXPECT_EQ(summary->skippedList()->item(0)->text(), QStringLiteral("truth.json：不是图像文件"));
    EXPECT_EQ(summaryCounts(), expectedCounts(truth)) << "total, normal, absent, exceptions";
    EXPECT_EQ(shownPapers(), truthPapers(truth));
}

// A sheet of the folder renamed (or moved away) while it is imported, before
// its turn: the import stops there, and a box over the result page names
// the sheet and says that the images after it were not imported; the
// summary says the scan did not finish, why, and names the sheet with its
// reason. The sheets before it are stored, none after it.
TEST_F(ScanRoadTest, ASheetGoneDuringTheImportStopsItAndTheBoxNamesIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir demo(demoFolder(QStringLiteral("import")));
    for (const QString &name : demo.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(demo.filePath(name), QDir(folder.path()).filePath(name)));
    const QString sheet = QDir(folder.path()).filePath(QStringLiteral("0010.jpg"));

    startImport(folder.path());
    auto *feeder = qobject_cast<pm::FolderFeeder *>(batch->feeder().data());
    ASSERT_TRUE(feeder);
    // The feeder hands its images over on this thread: the sheet goes while
    // the third is handed over, long before its turn.
    bool renamed = false;
    QObject::connect(feeder, &pm::FolderFeeder::imgReady, feeder, [&](int sheetNo, const QString &) {
        if (sheetNo == 3)
            renamed = QFile::rename(sheet, sheet + QStringLiteral(".moved"));
    });
    waitForSummary();
    ASSERT_TRUE(renamed);
    ASSERT_TRUE(summary);
    MyMessageBox *told = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (MyMessageBox *box : window->findChildren<MyMessageBox *>())
            if (box->isVisible() && box->messageLabel()->text().startsWith(QStringLiteral("图像无法读取，导入已停止：")))
                told = box;
        return told != nullptr;
    }));
    const QString text = told->messageLabel()->text();
    EXPECT_TRUE(text.contains(QStringLiteral("0010.jpg（无法读取："))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("其后的图像没有导入"))) << text.toStdString();
    {
        PM_DB_HELPER(helper, batch->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("select count(*) from student_surface where batch_no=%1").arg(batch->batchNo())));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 9) << "the sheets before it, none after it";
    }
    // The summary does not call the scan complete: it says what stopped it.
    EXPECT_EQ(summary->titleLabel()->text(), QStringLiteral("本次扫描没有完成"));
    EXPECT_TRUE(summary->noteLabel()->isVisible());
    EXPECT_TRUE(summary->noteLabel()->text().startsWith(QStringLiteral("图像无法读取，导入已停止："))
                && summary->noteLabel()->text().contains(QStringLiteral("0010.jpg")))
        << summary->noteLabel()->text().toStdString();
    QStringList skipped;
    for (int i = 0; i < summary->skippedList()->count(); ++i)
        skipped << summary->skippedList()->item(i)->text();
    EXPECT_TRUE(skipped.contains(QStringLiteral("truth.json：不是图像文件")));
    EXPECT_EQ(skipped.filter(QStringLiteral("0010.jpg：无法读取：")).size(), 1) << skipped.join('\n').toStdString();
}

// One door: the page that shows a running batch holds the engine that runs
// it, also after the batch is picked again in the list, and the exception
// page opened from it gets that same engine (never a second one of the
// same batch).
TEST_F(ScanRoadTest, EveryPageHoldsTheRunningBatchsOneEngine)
{
    startImport(demoFolder(QStringLiteral("import")));
    result = scan->resultPage();
    QListView *list = result->batchList();
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 1; }));
    EXPECT_EQ(result->batchEngine, batch);
    list->setCurrentIndex(QModelIndex());
    list->setCurrentIndex(list->model()->index(0, 0));
    result->listPiciSelectionChanged();
    EXPECT_EQ(result->batchEngine, batch) << "the list gives the running engine";
    EXPECT_EQ(batch->examEngine()->batch_engine(batch->batchNo()), batch);
    waitForSummary();
    ASSERT_TRUE(summary);
    summary->findChild<QPushButton *>(QStringLiteral("btnHandle"))->click();
    ASSERT_TRUE(waitUntil([&] { return scan->stack()->currentWidget() == scan->exceptionPage(); }));
    EXPECT_EQ(scan->exceptionPage()->currentBatchEngine(), batch);
}
