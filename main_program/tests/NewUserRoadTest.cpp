// What a new user meets on the scan section's road, in the real main window
// over the demo scan folders: closing the window while a batch runs, a batch
// cut short, deletes that ask first, the start/stop control beside the rows'
// links, the duplicate warning, the folder source's scanner settings, the
// folder dialog's language, the home statistics and the student viewer after
// an upload, and the posts of a work folder reached through a link.

#include "ScanRoadFixture.h"

#include "ExamScanStatus.h"
#include "ExamUploadModel.h"
#include "FolderChooser.h"
#include "HomePage.h"
#include "ImportContinuation.h"
#include "Korvane.h"
#include "LocalPaperView.h"
#include "MyMessageBox.h"
#include "PaperImageView.h"
#include "PaperOperateWidget.h"
#include "ScanComplete.h"
#include "ScanHoverCtrlWidget.h"
#include "ScanImportPage.h"
#include "ScanPage.h"
#include "ScanResultModels.h"
#include "ScanResultPage.h"
#include "SmallWidgets.h"
#include "Translations.h"
#include "UploadModel.h"
#include "UploadOperateWidget.h"
#include "UploadProgressDlg.h"
#include "UniversalOperateWidget.h"

#include "DemoData.h"
#include "UnreadableFiles.h"
#include "ObjectStorage.h"
#include "ResultEndpoint.h"
#include "ScanRoutes.h"
#include "StudentRoutes.h"
#include "WaitUntil.h"

#include "DQGlobalVariableMgr.h"
#include "batch/BatchEngine.h"
#include "batch/BatchRun.h"
#include "batch/FolderFeeder.h"
#include "batch/FolderTree.h"
#include "batch/ImportRecord.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerWorker.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <opencv2/imgcodecs.hpp>

#include <functional>
#include <vector>

using korvanetest::toastTexts;
using korvanetest::whenShown;
using tallmark::test::waitUntil;

namespace {

QPushButton *boxButton(MyMessageBox *box, const QString &text)
{
    for (QPushButton *b : box->findChildren<QPushButton *>())
        if (b->isVisibleTo(box) && b->text() == text)
            return b;
    return nullptr;
}

// The message box the window shows now, if any (the last shown of them).
MyMessageBox *shownBox(QWidget *window)
{
    MyMessageBox *shown = nullptr;
    for (MyMessageBox *box : window->findChildren<MyMessageBox *>())
        if (box->isVisible())
            shown = box;
    return shown;
}

QStringList boxButtons(MyMessageBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->buttonLayout()->count(); ++i)
        if (auto *b = qobject_cast<QPushButton *>(box->buttonLayout()->itemAt(i)->widget()))
            texts << b->text();
    return texts;
}

class NewUserRoad : public korvanetest::ScanRoadFixture
{
protected:
    void SetUp() override
    {
        ScanRoadFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(extra.isValid());
    }

    // A folder of the scanner folder's sheets, `copies` times over, each copy
    // under names of its own (so the folder feeds for a while).
    QString copiesOfTheScannerSheets(int copies, const QString &name = QStringLiteral("many"))
    {
        const QString folder = extra.filePath(name);
        QDir().mkpath(folder);
        const QDir source(demoFolder(QStringLiteral("scanner")));
        int n = 0;
        for (int c = 0; c < copies; ++c)
            for (const QString &file : source.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
                QFile::copy(source.filePath(file), QDir(folder).filePath(QStringLiteral("%1.jpg").arg(++n, 4, 10, QLatin1Char('0'))));
        return folder;
    }

    // The folder imported through the import page to its end, its summary
    // closed; import is the page.
    void importWhole(const QString &folder, ScanImportPage **import)
    {
        *import = openImportPage();
        ASSERT_TRUE(*import);
        ASSERT_NO_FATAL_FAILURE(startImport(folder, *import));
        ASSERT_NO_FATAL_FAILURE(waitForSummary());
        closeSummary();
    }

    // A copy of a demo scan folder, as a user's own folder.
    QString copyOfTheDemoFolder(const QString &name)
    {
        const QString folder = extra.filePath(name);
        QDir().mkpath(folder);
        const QDir demo(demoFolder(name));
        for (const QString &file : demo.entryList(QDir::Files))
            QFile::copy(demo.filePath(file), QDir(folder).filePath(file));
        return folder;
    }

    int storedSurfaces(const QSharedPointer<pm::BatchEngine> &b, int batchNo = 0)
    {
        PM_DB_HELPER(helper, b->examDao());
        QSqlQuery q(helper.database());
        if (!q.exec(QStringLiteral("select count(*) from student_surface where batch_no=%1")
                        .arg(batchNo > 0 ? batchNo : b->batchNo()))
            || !q.next())
            return -1;
        return q.value(0).toInt();
    }

    // A new main window after the old one went, on the result page of the
    // last exam with papers ("扫描结果" on the import page).
    ScanResultPage *reopenOnTheResultPage()
    {
        window.reset();
        window = openMainWindow();
        window->navigate(QStringLiteral("/korvane/scanpage"));
        scan = window->scanPage();
        QTest::mouseClick(scan->findChild<QToolButton *>(QStringLiteral("btnSaomiaojieguo")), Qt::LeftButton);
        result = scan->resultPage();
        EXPECT_TRUE(waitUntil([&] { return scan->stack()->currentWidget() == result && result->batchEngine; }));
        return result;
    }

    void closeSummary()
    {
        if (summary)
            summary->reject();
        summary = nullptr;
    }

    // What a program killed during the batch's import leaves: the import's
    // record lists the folder as it is now, the sheets the batch took as
    // taken and the rest not taken yet, and the run's record still says it
    // runs.
    void leaveAsKilled(const QString &folder)
    {
        const QString dir = batch->fullDir();
        const pm::ImportRecord before = pm::ImportRecord::read(dir);
        ASSERT_FALSE(before.isNull());
        QHash<QByteArray, QMap<int, QString>> taken;
        for (const pm::ImportRecord::Entry &e : before.entries())
            for (auto it = e.outcomes.cbegin(); it != e.outcomes.cend(); ++it)
                if (it.value().fate == pm::ImportRecord::Taken)
                    taken[before.relOf(e)].insert(it.key(), it.value().text);
        pm::ImportRecord record;
        ASSERT_TRUE(pm::ImportRecord::begin(dir, pm::FolderTree::list(folder, dir), {}, &record, nullptr));
        for (const pm::ImportRecord::Entry &e : record.entries()) {
            const QMap<int, QString> pages = taken.value(record.relOf(e));
            for (auto it = pages.cbegin(); it != pages.cend(); ++it)
                ASSERT_TRUE(pm::ImportRecord::appendTaken(dir, e.id, it.key(), it.value()));
        }
        pm::BatchRunRecord run = pm::readBatchRun(dir);
        ASSERT_EQ(run.state, pm::BatchRunRecord::Ended);
        run.state = pm::BatchRunRecord::Running;
        ASSERT_TRUE(pm::writeBatchRun(dir, run));
    }

    // The demo's import folder as a user's own, its sheets from 0011.jpg on
    // (and its truth.json) not there yet: they are in later, named in
    // comingIn, in the folder's order.
    struct HalfCopied
    {
        QString folder;
        QString later;
        QStringList comingIn;
    };
    void halfCopied(HalfCopied *stack)
    {
        stack->folder = copyOfTheDemoFolder(QStringLiteral("import"));
        stack->later = extra.filePath(QStringLiteral("later"));
        ASSERT_TRUE(QDir().mkpath(stack->later));
        for (const QString &name : QDir(stack->folder).entryList(QDir::Files, QDir::Name))
            if (name >= QLatin1String("0011.jpg")) {
                ASSERT_TRUE(QFile::rename(QDir(stack->folder).filePath(name), QDir(stack->later).filePath(name)));
                stack->comingIn << name;
            }
        ASSERT_EQ(stack->comingIn.size(), 12);
        ASSERT_EQ(stack->comingIn.first(), QStringLiteral("0011.jpg"));
    }

    // The stack's folder imported from the import page (returned in
    // *import); as the import takes its first sheet, copyIn copies sheets
    // into the folder, once. Returns once the summary shows.
    void importCopyingIn(const HalfCopied &stack, const std::function<void()> &copyIn, ScanImportPage **import)
    {
        *import = openImportPage();
        ASSERT_TRUE(*import);
        ASSERT_NO_FATAL_FAILURE(startImport(stack.folder, *import));
        pm::FolderFeeder *feeder = batch->folderFeeder();
        ASSERT_TRUE(feeder);
        bool copied = false;
        const QMetaObject::Connection watch = QObject::connect(feeder, &pm::IFeeder::imgReady, feeder, [&] {
            if (copied)
                return;
            copied = true;
            copyIn();
        });
        ASSERT_NO_FATAL_FAILURE(waitForSummary());
        QObject::disconnect(watch);
        ASSERT_TRUE(copied);
    }

    // The demo's English folder (a copy at folder) imported until 0015.jpg,
    // moved away as the import takes its first sheet: the import stops
    // there with 14 sheets in its batch; its box and its summary closed,
    // the sheet put back.
    void importCutShortAtItsFifteenthSheet(const QString &folder)
    {
        const QString sheet = QDir(folder).filePath(QStringLiteral("0015.jpg"));
        const QString aside = extra.filePath(QStringLiteral("0015.jpg"));
        ASSERT_NO_FATAL_FAILURE(startImport(folder));
        pm::FolderFeeder *feeder = batch->folderFeeder();
        ASSERT_TRUE(feeder);
        bool moved = false;
        const QMetaObject::Connection moving = QObject::connect(feeder, &pm::IFeeder::imgReady, feeder, [&] {
            if (!moved)
                moved = QFile::rename(sheet, aside);
        });
        waitForSummary();
        QObject::disconnect(moving);
        ASSERT_TRUE(moved);
        MyMessageBox *told = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (told = shownBox(window.get())) != nullptr; }));
        ASSERT_FALSE(boxButtons(told).isEmpty());
        boxButton(told, boxButtons(told).first())->click();
        closeSummary();
        ASSERT_EQ(storedSurfaces(batch), 14);
        ASSERT_TRUE(QFile::rename(aside, sheet));
    }

    // "导入已有图片" of the folder and "开始导入" on a new import page, the
    // box shown then answered by answer (given its text and buttons); the
    // batch the import goes on in, or null when none was started.
    QSharedPointer<pm::BatchEngine> importAgain(const QString &folder,
                                                const std::function<void(MyMessageBox *)> &answer)
    {
        ScanImportPage *import = openImportPage();
        EXPECT_TRUE(import);
        if (!import)
            return nullptr;
        QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnWenjianjia")), Qt::LeftButton);
        setFolderChooser([folder](QWidget *, const QString &, const QString &) { return folder; });
        QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);
        whenShown<MyMessageBox>(window.get(), answer);
        batch.reset();
        QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru")), Qt::LeftButton);
        return batch;
    }

    // The batches the exam database of a batch holds (deleted ones too).
    int batchRows(const QSharedPointer<pm::BatchEngine> &b)
    {
        PM_DB_HELPER(helper, b->examDao());
        QSqlQuery q(helper.database());
        return q.exec(QStringLiteral("select count(*) from batch")) && q.next() ? q.value(0).toInt() : -1;
    }

    QTemporaryDir extra;
};

} // namespace

// Closing the main window while a batch runs asks first; "取消" keeps the
// window and the batch, the confirmation stops the batch before the window
// goes. After a restart the result page says the batch was cut short and
// how many images of its folder it did not read.
TEST_F(NewUserRoad, ClosingWhileABatchRunsAsksAndTheResultPageSaysItWasCutShort)
{
    const QString folder = copiesOfTheScannerSheets(5);
    const int images = QDir(folder).entryList(QDir::Files).size();
    startImport(folder);
    result = scan->resultPage();
    ASSERT_TRUE(waitUntil([&] { return result->queryModel()->rowCount() > 0; }, 60000));
    ASSERT_TRUE(batch->isRunning()) << "the folder feeds for a few seconds at least";

    QString asked;
    whenShown<MyMessageBox>(window.get(), [&](MyMessageBox *box) {
        asked = box->messageLabel()->text();
        boxButton(box, QStringLiteral("取消"))->click();
    });
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(asked.contains(QStringLiteral("正在扫描"))) << asked.toStdString();
    EXPECT_TRUE(batch->isRunning() || storedSurfaces(batch) == images);

    whenShown<MyMessageBox>(window.get(), [&](MyMessageBox *box) {
        boxButton(box, QStringLiteral("停止扫描并关闭"))->click();
    });
    const bool stillRunning = batch->isRunning();
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(batch->isRunning()) << "the batch has ended before the window went";
    const int stored = storedSurfaces(batch);
    ASSERT_GT(stored, 0);

    ScanResultPage *page = reopenOnTheResultPage();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->batchEngine->batchNo(), batch->batchNo());
    if (!stillRunning || stored == images)
        GTEST_SKIP() << "the machine read the whole folder before the window was closed";
    ASSERT_TRUE(waitUntil([&] { return page->runNote()->isVisible(); }));
    EXPECT_EQ(page->runNote()->text(),
              QStringLiteral("本批次扫描因程序被关闭而中断，图片目录中还有%1张图像没有读取，"
                             "将该文件夹重新导入本科目即可在本批次中接着导入。")
                  .arg(images - stored));
}

// "停止扫描" while a folder import has hundreds of images left: the summary
// says the scan did not finish, how many images of the folder were not read
// (as the result page's foot counts them) and that importing the folder
// into the subject again goes on in this batch; never that the scan is
// complete.
TEST_F(NewUserRoad, AnImportTheUserStoppedSaysWhatItDidNotRead)
{
    const QString folder = copiesOfTheScannerSheets(40, QStringLiteral("stopped"));
    const int images = QDir(folder).entryList(QDir::Files).size();
    startImport(folder);
    result = scan->resultPage();
    ASSERT_TRUE(waitUntil([&] { return result->queryModel()->rowCount() > 0; }, 60000));
    ASSERT_TRUE(batch->isRunning());
    QTest::mouseClick(result->hoverControl()->textButton(), Qt::LeftButton);
    waitForSummary();
    ASSERT_TRUE(summary);
    const int left = images - storedSurfaces(batch);
    ASSERT_GT(left, images / 2) << "the stop came after most of the folder was read";
    EXPECT_EQ(summary->titleLabel()->text(), QStringLiteral("本次扫描没有完成"));
    EXPECT_TRUE(summary->noteLabel()->isVisible());
    EXPECT_EQ(summary->noteLabel()->text().section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("扫描在中途停止，图片目录中还有%1张图像没有读取，将该文件夹重新导入本科目即可在本批次中接着导入。")
                  .arg(left));
    // The foot of the result page gives the same count.
    closeSummary();
    ASSERT_TRUE(waitUntil([&] { return result->runNote()->isVisible(); }));
    EXPECT_TRUE(result->runNote()->text().contains(QStringLiteral("还有%1张图像没有读取").arg(left)))
        << result->runNote()->text().toStdString();
}

// A batch whose program died during the run (its folder's record still says
// it runs) is told as cut short, with the images of its folder it did not
// read; a batch that ended by itself says nothing.
TEST_F(NewUserRoad, BatchOfAProgramThatDiedSaysSoOnTheResultPage)
{
    const QString folder = copiesOfTheScannerSheets(1, QStringLiteral("killed"));
    startImport(folder);
    waitForSummary();
    closeSummary();
    EXPECT_FALSE(result->runNote()->isVisible()) << "a batch that ended by itself";
    // What a run leaves when the program is killed while it reads: its record
    // still says it runs, and images its import set out to take were never
    // read.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(QFile::copy(QDir(folder).filePath(QStringLiteral("0001.jpg")),
                                QDir(folder).filePath(QStringLiteral("9%1.jpg").arg(i))));
    ASSERT_NO_FATAL_FAILURE(leaveAsKilled(folder));

    ScanResultPage *page = reopenOnTheResultPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return page->runNote()->isVisible(); }));
    EXPECT_EQ(page->runNote()->text(),
              QStringLiteral("本批次扫描因程序意外退出而中断，图片目录中还有3张图像没有读取，"
                             "将该文件夹重新导入本科目即可在本批次中接着导入。"));
}

// The count of images a cut-short batch did not read is the count of images
// its import has not taken yet, as it would take them: a file the import
// passes over is no image to read again, and a TIFF of three pages is three
// images.
TEST_F(NewUserRoad, ACutShortBatchCountsItsUnreadImagesAsTheImportTakesThem)
{
    const QString folder = copiesOfTheScannerSheets(1, QStringLiteral("counted"));
    startImport(folder);
    waitForSummary();
    closeSummary();
    // Left unread: two more sheets, a TIFF of three pages; an empty file,
    // which the import would pass over.
    const QString sheet = QDir(folder).filePath(QStringLiteral("0001.jpg"));
    for (int i = 1; i <= 2; ++i)
        ASSERT_TRUE(QFile::copy(sheet, QDir(folder).filePath(QStringLiteral("9%1.jpg").arg(i))));
    const cv::Mat page = cv::imread(QFile::encodeName(sheet).toStdString(), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(page.empty());
    const std::vector<cv::Mat> pages(3, page);
    ASSERT_TRUE(cv::imwrite(QDir(folder).filePath(QStringLiteral("93.tif")).toStdString(), pages));
    QFile empty(QDir(folder).filePath(QStringLiteral("94.jpg")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    ASSERT_NO_FATAL_FAILURE(leaveAsKilled(folder));

    ScanResultPage *reopened = reopenOnTheResultPage();
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(waitUntil([&] { return reopened->runNote()->isVisible(); }));
    EXPECT_EQ(reopened->runNote()->text(),
              QStringLiteral("本批次扫描因程序意外退出而中断，图片目录中还有5张图像没有读取，"
                             "将该文件夹重新导入本科目即可在本批次中接着导入。"));
}

// A sheet moved away one second into an import stops it there, and the
// summary says how to go on. With the sheet back, the folder imported again
// into the same subject goes on in the same batch with the sheets it did
// not take, after the user was asked ("取消" imports nothing): every sheet
// is stored once, and the batch's papers are those of the truth (none a
// duplicate of itself).
TEST_F(NewUserRoad, AFolderImportedAgainAfterItsImportWasCutShortGoesOnInItsBatch)
{
    const QString folder = extra.filePath(QStringLiteral("import"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDir demo(demoFolder(QStringLiteral("import")));
    for (const QString &file : demo.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(demo.filePath(file), QDir(folder).filePath(file)));
    const QString sheet = QDir(folder).filePath(QStringLiteral("0015.jpg"));
    const QString aside = extra.filePath(QStringLiteral("0015.jpg"));

    ScanImportPage *import = openImportPage();
    ASSERT_TRUE(import);
    startImport(folder, import);
    // Moved away as the import takes its first image, its folder listed.
    pm::FolderFeeder *feeder = batch->folderFeeder();
    ASSERT_TRUE(feeder);
    bool moved = false;
    // The run's record cannot be rewritten once the run has begun (as on a
    // disk that filled): where chattr works, it is made immutable.
    const QString runRecord = QDir(batch->fullDir()).filePath(QStringLiteral("run.json"));
    bool frozen = false;
    QObject::connect(feeder, &pm::IFeeder::imgReady, feeder, [&] {
        if (moved)
            return;
        moved = QFile::rename(sheet, aside);
        frozen = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), runRecord}) == 0;
    });
    waitForSummary();
    if (frozen)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), runRecord});
    ASSERT_TRUE(moved);
    // The foot of the result page gives the cause that stopped the run, never
    // a crash, whatever the run's record says.
    if (frozen) {
        EXPECT_EQ(pm::readBatchRun(batch->fullDir()).state, pm::BatchRunRecord::Running);
        ASSERT_TRUE(waitUntil([&] { return result->runNote()->isVisible(); }));
        EXPECT_TRUE(result->runNote()->text().startsWith(QStringLiteral("本批次扫描没有完成：图像无法读取，导入已停止：%1").arg(sheet)))
            << result->runNote()->text().toStdString();
        EXPECT_TRUE(result->runNote()->text().endsWith(
            QStringLiteral("\n图片目录中还有7张图像没有读取，将该文件夹重新导入本科目即可在本批次中接着导入。")))
            << result->runNote()->text().toStdString();
    } else {
        std::printf("chattr +i did not take: the foot of a run whose record could not be rewritten is not looked at\n");
    }
    EXPECT_EQ(summary->titleLabel()->text(), QStringLiteral("本次扫描没有完成"));
    EXPECT_TRUE(summary->noteLabel()->text().contains(
        pm::BatchEngine::sourceUnreadableText(sheet, QStringLiteral("无法读取：No such file or directory"))))
        << summary->noteLabel()->text().toStdString();
    // The box of the failure says the same, and how to go on.
    MyMessageBox *told = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (told = shownBox(window.get())) != nullptr; }));
    EXPECT_TRUE(told->messageLabel()->text().contains(QStringLiteral("再将该文件夹重新导入本科目，导入会在本批次中从这里接着进行")))
        << told->messageLabel()->text().toStdString();
    ASSERT_FALSE(boxButtons(told).isEmpty());
    boxButton(told, boxButtons(told).first())->click();
    const int firstBatch = batch->batchNo();
    EXPECT_EQ(storedSurfaces(batch), 14);
    // "继续扫描" leads back to the import page.
    QTest::mouseClick(summary->continueButton(), Qt::LeftButton);
    summary = nullptr;
    ASSERT_TRUE(waitUntil([&] { return scan->stack()->currentWidget() == scan->importPage(); }));
    ASSERT_TRUE(QFile::rename(aside, sheet));
    // The same exam and subject, the same folder.
    auto *kaoshi = import->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    auto *xueke = import->findChild<QComboBox *>(QStringLiteral("cbxXueke"));
    ASSERT_TRUE(waitUntil([&] { return kaoshi->findText(QStringLiteral("2024学年第一学期月考")) > 0; }));
    kaoshi->setCurrentIndex(kaoshi->findText(QStringLiteral("2024学年第一学期月考")));
    xueke->setCurrentIndex(xueke->findText(QStringLiteral("英语")));
    setFolderChooser([folder](QWidget *, const QString &, const QString &) { return folder; });
    QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);

    QString asked;
    whenShown<MyMessageBox>(window.get(), [&](MyMessageBox *box) {
        asked = box->messageLabel()->text();
        boxButton(box, QStringLiteral("取消"))->click();
    });
    const QSharedPointer<pm::BatchEngine> first = batch;
    batch.reset();
    auto *start = import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru"));
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(asked, continueImportQuestion(firstBatch, 7, sheet));
    EXPECT_FALSE(batch) << "取消 imports nothing";
    EXPECT_EQ(storedSurfaces(first), 14);

    whenShown<MyMessageBox>(window.get(), [&](MyMessageBox *box) {
        boxButton(box, QStringLiteral("接着导入"))->click();
    });
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->batchNo(), firstBatch);
    waitForSummary();
    EXPECT_EQ(summary->titleLabel()->text(), QStringLiteral("恭喜您，本次扫描完成！"));
    EXPECT_EQ(storedSurfaces(batch), 21) << "each sheet stored once";
    EXPECT_EQ(summaryCounts(), expectedCounts(truthOf(QStringLiteral("import"))));
    EXPECT_EQ(shownStatuses(), truthStatuses(truthOf(QStringLiteral("import"))));
    closeSummary();
    EXPECT_FALSE(result->runNote()->isVisible());
}

// The import of a folder stops at a sheet moved away; the folder is then
// moved away whole and another made at its path, another scan of the same
// papers under the same names. The foot of the cut-short batch no longer
// says that importing the folder again goes on in it, but that the folder
// at its path is another one and what to do; importing the path asks
// first ("取消" imports nothing, nothing changes in the exam's database),
// "作为新批次导入" imports the new folder into a batch of its own (its import
// stops at a sheet moved away too). With the original folder back at its
// path the foot says again that importing it goes on in its batch, and the
// import, started from the result page, goes on there with the sheets it
// did not take: the newer import cut short, of the other folder, does not
// keep it from going on.
TEST_F(NewUserRoad, AnotherFolderAtThePathOfAnImportCutShortIsNotTakenForItsFolder)
{
    const QString folder = copyOfTheDemoFolder(QStringLiteral("import"));
    const QString original = extra.filePath(QStringLiteral("import-original"));
    const QString rescan = extra.filePath(QStringLiteral("import-rescan"));
    const QString sheet = QDir(folder).filePath(QStringLiteral("0015.jpg"));
    const QString aside = extra.filePath(QStringLiteral("0015.jpg"));
    const QStringList sheets = QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    ASSERT_EQ(sheets.size(), 21);
    // The batch's import stops at 0015.jpg: it is moved away as the import
    // takes its first image, and back once the run has ended and its box
    // is answered.
    bool moved = false;
    const auto cutShortAtTheSheet = [&] {
        pm::FolderFeeder *feeder = batch->folderFeeder();
        ASSERT_TRUE(feeder);
        moved = false;
        QObject::connect(feeder, &pm::IFeeder::imgReady, feeder, [&] {
            if (!moved)
                moved = QFile::rename(sheet, aside);
        });
        ASSERT_TRUE(waitUntil([&] { return !batch->isRunning(); }, 180000));
        ASSERT_TRUE(moved);
        MyMessageBox *told = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (told = shownBox(window.get())) != nullptr; }));
        ASSERT_FALSE(boxButtons(told).isEmpty());
        boxButton(told, boxButtons(told).first())->click();
        ASSERT_TRUE(QFile::rename(aside, sheet));
    };
    // The summary of a run shown now (one closed before may not be gone yet).
    const auto summaryShown = [&] {
        for (ScanComplete *shown : window->findChildren<ScanComplete *>())
            if (shown->isVisible())
                summary = shown;
        return summary != nullptr;
    };

    ScanImportPage *import = openImportPage();
    ASSERT_TRUE(import);
    startImport(folder, import);
    ASSERT_NO_FATAL_FAILURE(cutShortAtTheSheet());
    waitForSummary();
    closeSummary();
    const QSharedPointer<pm::BatchEngine> first = batch;
    const int firstBatch = first->batchNo();
    ASSERT_EQ(storedSurfaces(first), 14);
    const QString stopLine =
        pm::BatchEngine::sourceUnreadableText(sheet, QStringLiteral("无法读取：No such file or directory"));
    const QString advice = pm::BatchEngine::sourceUnreadableAdvice();
    ASSERT_TRUE(stopLine.endsWith(advice));

    // The folder moved away; at its path another scan of the same sheets
    // (other bytes), under the same names.
    ASSERT_TRUE(QDir().rename(folder, original));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &name : sheets) {
        const cv::Mat image = cv::imread(QFile::encodeName(QDir(original).filePath(name)).toStdString());
        ASSERT_FALSE(image.empty()) << name.toStdString();
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(QDir(folder).filePath(name)).toStdString(), image,
                                {cv::IMWRITE_JPEG_QUALITY, 70}));
    }

    // After a restart the foot tells the folder at the path is another one.
    ScanResultPage *page = reopenOnTheResultPage();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->batchEngine->batchNo(), firstBatch);
    ASSERT_TRUE(waitUntil([&] { return page->runNoteSettled() && page->runNote()->isVisible(); }));
    EXPECT_EQ(page->runNote()->text(),
              QStringLiteral("本批次扫描没有完成：%1\n原图片目录中还有7张图像没有读取，但“%2”现在已是另一个文件夹，"
                             "本批次无法从中接着导入。请将原文件夹放回原处后重新导入本科目，即可在本批次中接着导入；"
                             "如果它已无法找回，可以删除本批次，再重新导入该文件夹。")
                  .arg(stopLine.left(stopLine.size() - advice.size()), folder))
        << page->runNote()->text().toStdString();

    // Importing the path asks first.
    import = openImportPage();
    ASSERT_TRUE(import);
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnWenjianjia")), Qt::LeftButton);
    setFolderChooser([folder](QWidget *, const QString &, const QString &) { return folder; });
    QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);
    auto *start = import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru"));
    QString asked;
    QStringList buttons;
    // Answers the next box with the button so named; a box not shown by the
    // time the click returns leaves nothing waiting for a later one.
    const auto clickAnswering = [&](QAbstractButton *button, const QString &answer) {
        asked.clear();
        buttons.clear();
        QPointer<QTimer> waiting = whenShown<MyMessageBox>(window.get(), [&, answer](MyMessageBox *box) {
            asked = box->messageLabel()->text();
            buttons = boxButtons(box);
            if (QPushButton *b = boxButton(box, answer))
                b->click();
            else
                box->done(0);
        });
        QTest::mouseClick(button, Qt::LeftButton);
        delete waiting;
    };
    const auto batchesAndSurfaces = [&] {
        PM_DB_HELPER(helper, first->examDao());
        QSqlQuery q(helper.database());
        if (!q.exec(QStringLiteral("select (select count(*) from batch), (select count(*) from student_surface)"))
            || !q.next())
            return QString();
        return QStringLiteral("%1 batches, %2 surfaces").arg(q.value(0).toInt()).arg(q.value(1).toInt());
    };
    const QString root = first->examEngine()->rootDir();
    const QStringList batchFolders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const QString before = batchesAndSurfaces();
    ASSERT_FALSE(before.isEmpty());
    batch.reset();
    clickAnswering(start, QStringLiteral("取消"));
    EXPECT_EQ(asked, otherFolderQuestion(firstBatch, folder)) << asked.toStdString();
    EXPECT_EQ(buttons, QStringList({QStringLiteral("取消"), QStringLiteral("作为新批次导入")}))
        << buttons.join(QLatin1Char('|')).toStdString();
    ASSERT_FALSE(batch) << "取消 imports nothing";
    EXPECT_EQ(batchesAndSurfaces(), before);
    EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), batchFolders);

    // "作为新批次导入": the new folder in a batch of its own, its import cut
    // short at the same sheet.
    clickAnswering(start, QStringLiteral("作为新批次导入"));
    EXPECT_EQ(asked, otherFolderQuestion(firstBatch, folder)) << asked.toStdString();
    ASSERT_TRUE(batch);
    const QSharedPointer<pm::BatchEngine> second = batch;
    EXPECT_NE(second->batchNo(), firstBatch);
    ASSERT_NO_FATAL_FAILURE(cutShortAtTheSheet());
    ASSERT_TRUE(waitUntil(summaryShown, 180000));
    closeSummary();
    EXPECT_EQ(storedSurfaces(second), 14);
    EXPECT_EQ(storedSurfaces(first), 14) << "nothing joins the batch cut short";

    // The original folder back at its path: the foot of the first batch
    // (chosen in the batch list) says again that importing it goes on.
    ASSERT_TRUE(QDir().rename(folder, rescan));
    ASSERT_TRUE(QDir().rename(original, folder));
    result = scan->resultPage();
    QListView *list = result->batchList();
    QModelIndex firstRow;
    for (int r = 0; r < list->model()->rowCount(); ++r)
        if (list->model()->index(r, 0).data().toInt() == firstBatch)
            firstRow = list->model()->index(r, 0);
    ASSERT_TRUE(firstRow.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(firstRow).center());
    ASSERT_TRUE(waitUntil([&] {
        return result->batchEngine && result->batchEngine->batchNo() == firstBatch && result->runNoteSettled()
               && result->runNote()->isVisible();
    }));
    EXPECT_EQ(result->runNote()->text(),
              QStringLiteral("本批次扫描没有完成：%1\n图片目录中还有7张图像没有读取，将该文件夹重新导入本科目即可在本批次中接着导入。")
                  .arg(stopLine))
        << result->runNote()->text().toStdString();

    // Started again from the result page, the import of the folder asks to
    // go on, and goes on in its batch with the seven sheets it did not take.
    setFolderChooser([folder](QWidget *, const QString &, const QString &) { return folder; });
    clickAnswering(result->hoverControl()->textButton(), QStringLiteral("接着导入"));
    EXPECT_EQ(asked, continueImportQuestion(firstBatch, 7, sheet)) << asked.toStdString();
    const QSharedPointer<pm::BatchEngine> goingOn = pm::EnginePublic::curInstance()->scanningBatchEngine();
    ASSERT_TRUE(goingOn);
    EXPECT_EQ(goingOn->batchNo(), firstBatch);
    ASSERT_TRUE(waitUntil(summaryShown, 180000));
    EXPECT_FALSE(goingOn->isRunning());
    EXPECT_EQ(storedSurfaces(first), 21) << "each sheet of the folder stored once in its batch";
    EXPECT_EQ(storedSurfaces(second), 14);
    closeSummary();
}

// A whole import of the demo's English folder, then the platform drops
// student 20240002 from the roster and the window deletes his sheets, as
// its notice asks. Those sheets were stored and deleted on purpose: after a
// restart the result page says nothing is left of the import, and the
// folder imported again is a new import, not one that goes on in batch 1.
TEST_F(NewUserRoad, AStudentDroppedFromTheRosterAfterAWholeImportLeavesNothingOfItsImportToTake)
{
    const QString folder = copyOfTheDemoFolder(QStringLiteral("import"));
    ScanImportPage *import = nullptr;
    ASSERT_NO_FATAL_FAILURE(importWhole(folder, &import));
    const QSharedPointer<pm::BatchEngine> first = batch;
    ASSERT_EQ(storedSurfaces(first), 21);
    const QSharedPointer<pm::ExamEngine> exam = first->examEngine();
    ASSERT_TRUE(exam);
    {
        PM_DB_HELPER(helper, first->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("delete from student where userCode='20240002'")));
    }
    QSignalSpy cleared(window.get(), &Korvane::staleDataCleared);
    emit pm::EnginePublic::curInstance()->DetectedStudentDeletedPaper(exam->scanExamId());
    MyMessageBox *notice = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        notice = window->findChild<MyMessageBox *>(QStringLiteral("staleDataNotice"));
        return notice && notice->isVisible();
    }));
    ASSERT_FALSE(boxButtons(notice).isEmpty());
    boxButton(notice, boxButtons(notice).first())->click();
    ASSERT_TRUE(!cleared.isEmpty() || cleared.wait(30000));
    EXPECT_TRUE(cleared.at(0).at(1).toBool());
    EXPECT_EQ(storedSurfaces(first), 19) << "his two sheets deleted";

    ScanResultPage *page = reopenOnTheResultPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return page->runNoteSettled(); }));
    EXPECT_FALSE(page->runNote()->isVisible()) << page->runNote()->text().toStdString();

    import = openImportPage();
    ASSERT_TRUE(import);
    QString asked;
    whenShown<MyMessageBox>(window.get(), [&](MyMessageBox *box) {
        asked = box->messageLabel()->text();
        boxButton(box, boxButtons(box).first())->click();
    });
    batch.reset();
    ASSERT_NO_FATAL_FAILURE(startImport(folder, import));
    ASSERT_TRUE(batch);
    EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
    EXPECT_NE(batch->batchNo(), first->batchNo()) << "a new import of the folder is a batch of its own";
    batch->stop();
    ASSERT_TRUE(waitUntil([&] { return !batch->isRunning(); }, 60000));
    EXPECT_EQ(storedSurfaces(batch, first->batchNo()), 19) << "nothing joins batch 1";
}

// What a program killed as its import took the last sheets of the folder
// leaves: every sheet's line in the import's record, the last four sheets
// not stored, the run's record still saying it runs. After the restart the
// result page counts four left, the folder imported again asks to go on
// from 0018.jpg, and going on stores those four only, in batch 1.
TEST_F(NewUserRoad, AnImportKilledAsItTookItsLastSheetsGoesOnWithTheSheetsNotStoredOnly)
{
    const QString folder = copyOfTheDemoFolder(QStringLiteral("import"));
    ScanImportPage *import = nullptr;
    ASSERT_NO_FATAL_FAILURE(importWhole(folder, &import));
    const QSharedPointer<pm::BatchEngine> first = batch;
    const int firstBatch = first->batchNo();
    ASSERT_EQ(storedSurfaces(first), 21);
    window.reset();
    {
        PM_DB_HELPER(helper, first->examDao());
        QSqlQuery q(helper.database());
        const QString lastFour = QStringLiteral("select surface_id from student_surface where batch_no=%1 and "
                                                "batch_surface_no>17")
                                     .arg(firstBatch);
        ASSERT_TRUE(q.exec(QStringLiteral("delete from student_surface_result where surface_id in (%1)").arg(lastFour)));
        ASSERT_TRUE(q.exec(QStringLiteral("delete from student_surface where surface_id in (%1)").arg(lastFour)));
    }
    pm::BatchRunRecord run = pm::readBatchRun(first->fullDir());
    run.state = pm::BatchRunRecord::Running;
    ASSERT_TRUE(pm::writeBatchRun(first->fullDir(), run));
    ASSERT_EQ(storedSurfaces(first), 17);
    ASSERT_TRUE(pm::ImportRecord::read(first->fullDir()).done()) << "every sheet's line is in the record";

    ScanResultPage *page = reopenOnTheResultPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return page->runNoteSettled() && page->runNote()->isVisible(); }));
    EXPECT_EQ(page->runNote()->text(), QStringLiteral("本批次扫描因程序意外退出而中断，图片目录中还有4张图像没有读取，"
                                                      "将该文件夹重新导入本科目即可在本批次中接着导入。"));

    import = openImportPage();
    ASSERT_TRUE(import);
    QString asked;
    whenShown<MyMessageBox>(window.get(), [&](MyMessageBox *box) {
        asked = box->messageLabel()->text();
        boxButton(box, QStringLiteral("接着导入"))->click();
    });
    batch.reset();
    ASSERT_NO_FATAL_FAILURE(startImport(folder, import));
    ASSERT_TRUE(batch);
    EXPECT_EQ(asked, continueImportQuestion(firstBatch, 4, QDir(folder).filePath(QStringLiteral("0018.jpg"))));
    EXPECT_EQ(batch->batchNo(), firstBatch);
    ASSERT_NO_FATAL_FAILURE(waitForSummary());
    EXPECT_EQ(storedSurfaces(batch), 21) << "each sheet stored once";
    EXPECT_EQ(summaryCounts(), expectedCounts(truthOf(QStringLiteral("import"))));
    EXPECT_EQ(shownStatuses(), truthStatuses(truthOf(QStringLiteral("import"))));
    closeSummary();
}

// Sheets copied into the folder as its import takes its first sheet (the
// scanning software still writing the stack into it) are taken by that
// import, into its batch, after the sheets it listed: the summary says the
// scan is complete, with the truth's papers (each paper whole), the run's
// record says its feed went through the folder, and the import's record
// lists every sheet as taken; the result page's foot says nothing is left.
TEST_F(NewUserRoad, SheetsCopiedInAsTheImportTakesItsFirstSheetAreTakenByIt)
{
    HalfCopied stack;
    ASSERT_NO_FATAL_FAILURE(halfCopied(&stack));

    ScanImportPage *import = nullptr;
    ASSERT_NO_FATAL_FAILURE(importCopyingIn(
        stack,
        [&] {
            for (const QString &name : qAsConst(stack.comingIn))
                EXPECT_TRUE(QFile::copy(QDir(stack.later).filePath(name), QDir(stack.folder).filePath(name)));
        },
        &import));
    EXPECT_EQ(summary->titleLabel()->text(), QStringLiteral("恭喜您，本次扫描完成！"));
    EXPECT_EQ(storedSurfaces(batch), 21) << "every sheet taken, each once";
    EXPECT_EQ(summaryCounts(), expectedCounts(truthOf(QStringLiteral("import"))));
    EXPECT_EQ(shownStatuses(), truthStatuses(truthOf(QStringLiteral("import"))));
    EXPECT_EQ(pm::readBatchRun(batch->fullDir()).fedWhole, 1);
    const pm::ImportRecord record = pm::ImportRecord::read(batch->fullDir());
    EXPECT_TRUE(record.done());
    EXPECT_EQ(record.takenCopies().size(), 21);
    closeSummary();
    ASSERT_TRUE(waitUntil([&] { return result->runNoteSettled(); }));
    EXPECT_FALSE(result->runNote()->isVisible()) << result->runNote()->text().toStdString();
}

// A sheet copied in whose copy stopped halfway is not whole when the import
// has taken what it listed: the import waits a moment, then ends at it,
// named in the summary and the failure's box, the sheets copied after it
// not taken either, and the run's record says its feed did not go through
// the folder. With the sheet whole, importing the folder again asks to go
// on in the same batch and takes what the import left, and only that:
// every sheet stored once, the papers those of the truth.
TEST_F(NewUserRoad, ASheetCopiedInNotWholeEndsTheImportAndImportingAgainTakesWhatItLeft)
{
    HalfCopied stack;
    ASSERT_NO_FATAL_FAILURE(halfCopied(&stack));
    const QString eleventh = QDir(stack.folder).filePath(QStringLiteral("0011.jpg"));
    QByteArray whole;
    {
        QFile f(QDir(stack.later).filePath(QStringLiteral("0011.jpg")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        whole = f.readAll();
    }
    const auto writeEleventh = [&](const QByteArray &bytes) {
        QFile f(eleventh);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };

    ScanImportPage *import = nullptr;
    ASSERT_NO_FATAL_FAILURE(importCopyingIn(
        stack,
        [&] {
            EXPECT_TRUE(writeEleventh(whole.left(whole.size() / 2)));
            for (const QString &name : stack.comingIn.mid(1))
                EXPECT_TRUE(QFile::copy(QDir(stack.later).filePath(name), QDir(stack.folder).filePath(name)));
        },
        &import));
    EXPECT_EQ(summary->titleLabel()->text(), QStringLiteral("本次扫描没有完成"));
    EXPECT_TRUE(summary->noteLabel()->text().contains(eleventh)) << summary->noteLabel()->text().toStdString();
    EXPECT_EQ(storedSurfaces(batch), 10);
    EXPECT_EQ(pm::readBatchRun(batch->fullDir()).fedWhole, 0);
    MyMessageBox *told = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (told = shownBox(window.get())) != nullptr; }));
    EXPECT_TRUE(told->messageLabel()->text().contains(eleventh)) << told->messageLabel()->text().toStdString();
    ASSERT_FALSE(boxButtons(told).isEmpty());
    boxButton(told, boxButtons(told).first())->click();
    const int firstBatch = batch->batchNo();
    QTest::mouseClick(summary->continueButton(), Qt::LeftButton);
    summary = nullptr;
    ASSERT_TRUE(waitUntil([&] { return scan->stack()->currentWidget() == scan->importPage(); }));

    // The copy ends; the same exam and subject, the same folder.
    ASSERT_TRUE(writeEleventh(whole));
    auto *kaoshi = import->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    auto *xueke = import->findChild<QComboBox *>(QStringLiteral("cbxXueke"));
    ASSERT_TRUE(waitUntil([&] { return kaoshi->findText(QStringLiteral("2024学年第一学期月考")) > 0; }));
    kaoshi->setCurrentIndex(kaoshi->findText(QStringLiteral("2024学年第一学期月考")));
    xueke->setCurrentIndex(xueke->findText(QStringLiteral("英语")));
    setFolderChooser([&stack](QWidget *, const QString &, const QString &) { return stack.folder; });
    QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);
    QString asked;
    whenShown<MyMessageBox>(window.get(), [&](MyMessageBox *box) {
        asked = box->messageLabel()->text();
        boxButton(box, QStringLiteral("接着导入"))->click();
    });
    batch.reset();
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru")), Qt::LeftButton);
    ASSERT_TRUE(batch);
    EXPECT_EQ(asked, continueImportQuestion(firstBatch, 11, eleventh));
    EXPECT_EQ(batch->batchNo(), firstBatch);
    ASSERT_NO_FATAL_FAILURE(waitForSummary());
    EXPECT_EQ(summary->titleLabel()->text(), QStringLiteral("恭喜您，本次扫描完成！"));
    EXPECT_EQ(storedSurfaces(batch), 21) << "each sheet stored once";
    EXPECT_EQ(summaryCounts(), expectedCounts(truthOf(QStringLiteral("import"))));
    EXPECT_EQ(shownStatuses(), truthStatuses(truthOf(QStringLiteral("import"))));
    EXPECT_EQ(pm::readBatchRun(batch->fullDir()).fedWhole, 1);
    closeSummary();
}

// An import stopped at 0015.jpg (moved away), the sheet back, and batch 1's
// import record then a pipe, then empty: importing the folder again names
// the record, why it cannot be read and what to do, and imports nothing (no
// question to go on, no batch, nothing stored). With the record readable
// again the import asks to go on in batch 1 and goes on there: every sheet
// stored once.
TEST_F(NewUserRoad, AFolderWhoseBatchRecordCannotBeReadIsNotImportedAgainUntilItCan)
{
    using tallmark::test::Unreadable;
    const QString folder = copyOfTheDemoFolder(QStringLiteral("import"));
    ASSERT_NO_FATAL_FAILURE(importCutShortAtItsFifteenthSheet(folder));
    const QSharedPointer<pm::BatchEngine> first = batch;
    const QString record = pm::ImportRecord::fileIn(first->fullDir());
    const QByteArray bytes = [&] {
        QFile f(record);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(bytes.isEmpty());
    for (const Unreadable kind : {Unreadable::Pipe, Unreadable::Empty}) {
        SCOPED_TRACE(nameOf(kind));
        ASSERT_TRUE(tallmark::test::makeUnreadable(record, kind, 0, bytes));
        QString told;
        QStringList buttons;
        const QSharedPointer<pm::BatchEngine> went = importAgain(folder, [&](MyMessageBox *box) {
            told = box->messageLabel()->text();
            buttons = boxButtons(box);
            boxButton(box, buttons.first())->click();
        });
        EXPECT_FALSE(went) << "nothing imported";
        EXPECT_TRUE(told.startsWith(QStringLiteral("第%1批次（导入自“%2”）的导入记录“%3”无法读取（")
                                        .arg(first->batchNo())
                                        .arg(QDir(folder).absolutePath(), record)))
            << told.toStdString();
        EXPECT_TRUE(told.contains(QStringLiteral("无法知道该批次已经导入了哪些图像"))) << told.toStdString();
        EXPECT_TRUE(told.contains(QStringLiteral("可以删除第%1批次后再重新导入该文件夹").arg(first->batchNo())))
            << told.toStdString();
        EXPECT_EQ(buttons, QStringList{QStringLiteral("确定")});
        EXPECT_EQ(batchRows(first), 1);
        EXPECT_EQ(storedSurfaces(first), 14);
        ASSERT_TRUE(tallmark::test::putBack(record, bytes));
    }

    QString asked;
    batch = importAgain(folder, [&](MyMessageBox *box) {
        asked = box->messageLabel()->text();
        boxButton(box, QStringLiteral("接着导入"))->click();
    });
    ASSERT_TRUE(batch);
    EXPECT_EQ(asked, continueImportQuestion(first->batchNo(), 7, QDir(folder).filePath(QStringLiteral("0015.jpg"))));
    EXPECT_EQ(batch->batchNo(), first->batchNo());
    ASSERT_NO_FATAL_FAILURE(waitForSummary());
    EXPECT_EQ(storedSurfaces(batch), 21) << "each sheet stored once";
    EXPECT_EQ(summaryCounts(), expectedCounts(truthOf(QStringLiteral("import"))));
}

// An import stopped at 0015.jpg whose every paper the user then deletes on
// 扫描结果 (all checked, "删除", "确定") is a batch deleted: importing the
// folder again asks nothing and imports every sheet into a new batch,
// whose papers are those of the truth, and the scan is complete.
TEST_F(NewUserRoad, ABatchWhosePapersWereAllDeletedIsJudgedAsADeletedBatch)
{
    const QString folder = copyOfTheDemoFolder(QStringLiteral("import"));
    ASSERT_NO_FATAL_FAILURE(importCutShortAtItsFifteenthSheet(folder));
    const QSharedPointer<pm::BatchEngine> first = batch;
    ASSERT_TRUE(waitUntil([&] { return result->queryModel()->rowCount() > 0; }));
    ZWHeaderView *header = result->tableHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(2) + 5, 5));
    whenShown<MyMessageBox>(window.get(), [&](MyMessageBox *box) { boxButton(box, QStringLiteral("确定"))->click(); });
    QTest::mouseClick(result->findChild<QPushButton *>(QStringLiteral("btnShanchu")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result->queryModel()->rowCount() == 0; }));

    QString asked;
    batch = importAgain(folder, [&](MyMessageBox *box) {
        asked = box->messageLabel()->text();
        boxButton(box, boxButtons(box).first())->click();
    });
    EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
    ASSERT_TRUE(batch);
    EXPECT_NE(batch->batchNo(), first->batchNo()) << "the emptied batch goes on no import";
    // The new batch is the one listed ("第2次扫描"): the emptied one is not.
    result = scan->resultPage();
    ASSERT_TRUE(waitUntil([&] { return (summary = window->findChild<ScanComplete *>()) && summary->isVisible(); },
                          180000));
    EXPECT_EQ(result->batchList()->model()->rowCount(), 1);
    EXPECT_EQ(summary->titleLabel()->text(), QStringLiteral("恭喜您，本次扫描完成！"));
    EXPECT_EQ(storedSurfaces(batch), 21) << "every sheet in a paper of the new batch";
    EXPECT_EQ(summaryCounts(), expectedCounts(truthOf(QStringLiteral("import"))));
    EXPECT_EQ(shownStatuses(), truthStatuses(truthOf(QStringLiteral("import"))));
    closeSummary();
}

// The foot of a batch cut short tells what is true when the result page is
// entered again ("扫描", then "扫描结果"), no batch clicked: a TIFF of the
// folder grown meanwhile is counted as it is now, another folder at the
// import's path is named as such, and with the folder back the foot says
// again that importing it goes on in the batch.
TEST_F(NewUserRoad, TheFootIsReadAgainEachTimeTheResultPageIsEnteredAgain)
{
    const QString folder = copiesOfTheScannerSheets(1, QStringLiteral("again"));
    startImport(folder);
    waitForSummary();
    closeSummary();
    // Left unread: a TIFF of three pages.
    const QString sheet = QDir(folder).filePath(QStringLiteral("0001.jpg"));
    const cv::Mat image = cv::imread(QFile::encodeName(sheet).toStdString(), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(image.empty());
    const QString tiff = QDir(folder).filePath(QStringLiteral("93.tif"));
    ASSERT_TRUE(cv::imwrite(tiff.toStdString(), std::vector<cv::Mat>(3, image)));
    ASSERT_NO_FATAL_FAILURE(leaveAsKilled(folder));
    const auto goOnText = [](int left) {
        return QStringLiteral("本批次扫描因程序意外退出而中断，图片目录中还有%1张图像没有读取，"
                              "将该文件夹重新导入本科目即可在本批次中接着导入。")
            .arg(left);
    };

    ScanResultPage *page = reopenOnTheResultPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return page->runNoteSettled() && page->runNote()->isVisible(); }));
    EXPECT_EQ(page->runNote()->text(), goOnText(3)) << page->runNote()->text().toStdString();
    const int batchNo = page->batchEngine->batchNo();

    auto *importButton = scan->findChild<QToolButton *>(QStringLiteral("btnSaomiao"));
    auto *resultButton = scan->findChild<QToolButton *>(QStringLiteral("btnSaomiaojieguo"));
    ASSERT_TRUE(importButton && resultButton);
    // The page left for the import page; meanwhile() changes the folder;
    // the page entered again shows the same batch.
    const auto leaveAndEnterAgain = [&](const std::function<void()> &meanwhile) {
        QTest::mouseClick(importButton, Qt::LeftButton);
        ASSERT_EQ(scan->stack()->currentWidget(), scan->importPage());
        meanwhile();
        QTest::mouseClick(resultButton, Qt::LeftButton);
        ASSERT_EQ(scan->stack()->currentWidget(), page);
        ASSERT_TRUE(page->batchEngine);
        ASSERT_EQ(page->batchEngine->batchNo(), batchNo);
        ASSERT_TRUE(waitUntil([&] { return page->runNoteSettled(); }));
    };

    // The TIFF grows to sixteen pages.
    ASSERT_NO_FATAL_FAILURE(leaveAndEnterAgain(
        [&] { ASSERT_TRUE(cv::imwrite(tiff.toStdString(), std::vector<cv::Mat>(16, image))); }));
    EXPECT_TRUE(page->runNote()->isVisible());
    EXPECT_EQ(page->runNote()->text(), goOnText(16)) << page->runNote()->text().toStdString();

    // The folder moved away; at its path another scan of its first sheet
    // (other bytes) under the same name.
    const QString original = extra.filePath(QStringLiteral("again-original"));
    ASSERT_NO_FATAL_FAILURE(leaveAndEnterAgain([&] {
        ASSERT_TRUE(QDir().rename(folder, original));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(sheet).toStdString(), image, {cv::IMWRITE_JPEG_QUALITY, 70}));
    }));
    EXPECT_TRUE(page->runNote()->isVisible());
    EXPECT_TRUE(page->runNote()->text().contains(QStringLiteral("“%1”现在已是另一个文件夹").arg(folder)))
        << page->runNote()->text().toStdString();

    // The folder back at its path.
    ASSERT_NO_FATAL_FAILURE(leaveAndEnterAgain([&] {
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().rename(original, folder));
    }));
    EXPECT_TRUE(page->runNote()->isVisible());
    EXPECT_EQ(page->runNote()->text(), goOnText(16)) << page->runNote()->text().toStdString();
}

// "删除" asks with the batch-delete question, also for a whole batch checked
// by the header box; "取消" deletes nothing, "确定" deletes the checked
// papers. Nothing checked says so.
TEST_F(NewUserRoad, DeletingCheckedPapersAsksFirst)
{
    startImport(demoFolder(QStringLiteral("scanner")));
    waitForSummary();
    closeSummary();
    const int rows = result->queryModel()->rowCount();
    ASSERT_GT(rows, 0);
    auto *remove = result->findChild<QPushButton *>(QStringLiteral("btnShanchu"));

    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_TRUE(toastTexts(window.get()).contains(QStringLiteral("请先勾选要删除的试卷")));
    EXPECT_EQ(result->queryModel()->rowCount(), rows);

    ZWHeaderView *header = result->tableHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(2) + 5, 5));
    QString asked;
    QStringList buttons;
    whenShown<MyMessageBox>(window.get(), [&](MyMessageBox *box) {
        asked = box->messageLabel()->text();
        buttons = boxButtons(box);
        boxButton(box, QStringLiteral("取消"))->click();
    });
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(asked, QStringLiteral("删除后将不能恢复，您确定要删除吗？"));
    EXPECT_EQ(buttons, QStringList({QStringLiteral("确定"), QStringLiteral("取消")}));
    EXPECT_EQ(result->queryModel()->rowCount(), rows) << "nothing deleted after 取消";

    whenShown<MyMessageBox>(window.get(), [&](MyMessageBox *box) { boxButton(box, QStringLiteral("确定"))->click(); });
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return result->queryModel()->rowCount() == 0; }));
}

// What lies under the pointer at each row's link ("立刻处理" or "查看/修改")
// is that link, never the floating start/stop control: at the window's
// first size and with the window made larger.
TEST_F(NewUserRoad, StartStopControlLeavesEveryRowLinkClickable)
{
    startImport(demoFolder(QStringLiteral("import")));
    waitForSummary();
    closeSummary();
    QTableView *table = result->table();
    ScanHoverCtrlWidget *control = result->hoverControl();
    for (const QSize size : {window->size(), window->size() + QSize(200, 160)}) {
        window->resize(size);
        // The table lays its rows and their cells out again.
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents();
            for (int r = 0; r < table->model()->rowCount(); ++r) {
                const QModelIndex cell = table->model()->index(r, 10);
                QWidget *w = table->indexWidget(cell);
                if (w && w->isVisible() && w->geometry() != table->visualRect(cell))
                    return false;
            }
            return window->size() == size;
        }));
        int checked = 0;
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            auto *cell = qobject_cast<PaperOperateWidget *>(table->indexWidget(table->model()->index(r, 10)));
            if (!cell || !cell->isVisible())
                continue;
            for (QAbstractButton *link : cell->findChildren<QAbstractButton *>()) {
                // Only what the table shows: rows scrolled away are clipped.
                const QPoint inTable = link->mapTo(table->viewport(), link->rect().center());
                if (!link->isVisible() || !table->viewport()->rect().contains(inTable))
                    continue;
                const QPoint centre = link->mapTo(window.get(), link->rect().center());
                QWidget *hit = window->childAt(centre);
                EXPECT_TRUE(hit == link || link->isAncestorOf(hit))
                    << "window " << size.width() << "x" << size.height() << ", row " << r << " \""
                    << link->text().toStdString() << "\" lies under " << (hit ? hit->metaObject()->className() : "nothing")
                    << " " << (hit ? hit->objectName().toStdString() : std::string())
                    << (control->isAncestorOf(hit) || hit == control ? " (the start/stop control)" : "");
                ++checked;
            }
        }
        EXPECT_GT(checked, 0);
    }
}

// A disabled "点击上传" says why: the batch's exception papers wait for
// "立刻处理".
TEST_F(NewUserRoad, DisabledUploadButtonSaysWhy)
{
    startImport(demoFolder(QStringLiteral("import")));
    waitForSummary();
    closeSummary();
    auto *submit = result->findChild<QPushButton *>(QStringLiteral("btnTijiao"));
    const int exceptions = expectedCounts(truthOf(QStringLiteral("import"))).at(3).toInt();
    ASSERT_GT(exceptions, 0);
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_EQ(submit->toolTip(),
              QStringLiteral("本批次还有%1份异常试卷，请先点击“立刻处理”处理完，正常和缺考的试卷才能上传").arg(exceptions));
}

// The summary of a batch whose papers are all exceptions keeps its title and
// says under it that none is ready.
TEST_F(NewUserRoad, SummaryOfABatchOfOnlyExceptionsSaysSo)
{
    const QString folder = extra.filePath(QStringLiteral("exceptions"));
    QDir().mkpath(folder);
    const QJsonObject truth = truthOf(QStringLiteral("import"));
    int copied = 0;
    for (const QJsonValue &v : truth.value(QStringLiteral("sheets")).toArray()) {
        const QJsonObject sheet = v.toObject();
        const QString status = sheet.value(QStringLiteral("status")).toString();
        if (status == QLatin1String("normal") || status == QLatin1String("absent") || status == QLatin1String("blank"))
            continue;
        const QString file = sheet.value(QStringLiteral("file")).toString();
        ASSERT_TRUE(QFile::copy(QDir(demoFolder(QStringLiteral("import"))).filePath(file), QDir(folder).filePath(file)));
        ++copied;
    }
    ASSERT_GT(copied, 0);
    startImport(folder);
    waitForSummary();
    ASSERT_TRUE(summary);
    const QStringList counts = summaryCounts();
    ASSERT_EQ(counts.at(0), counts.at(3)) << "every paper an exception";
    EXPECT_TRUE(summary->noteLabel()->isVisible());
    EXPECT_EQ(summary->noteLabel()->text(),
              QStringLiteral("但本次扫描的%1份试卷全部是异常试卷，请点击“异常处理”逐份处理").arg(counts.at(0)));
}

// The demo folder names the exams its sheets belong to; imported into the
// first one it names, chosen as a user chooses it, it reads as its truth says.
TEST_F(NewUserRoad, DemoFolderReadsAsItsTruthInTheExamItNames)
{
    const QJsonObject truth = truthOf(QStringLiteral("import"));
    const QJsonObject named = truth.value(QStringLiteral("exams")).toArray().at(0).toObject();
    const QString examName = named.value(QStringLiteral("exam")).toString();
    const QString subjectName = named.value(QStringLiteral("subject")).toString();
    ASSERT_FALSE(examName.isEmpty()) << "the truth names the exam of its sheets";
    ASSERT_FALSE(subjectName.isEmpty());
    ScanImportPage *import = openImportPage();
    ASSERT_TRUE(import);
    auto *kaoshi = import->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    auto *xueke = import->findChild<QComboBox *>(QStringLiteral("cbxXueke"));
    ASSERT_GT(kaoshi->findText(examName), 0);
    kaoshi->setCurrentIndex(kaoshi->findText(examName));
    ASSERT_GT(xueke->findText(subjectName), 0);
    xueke->setCurrentIndex(xueke->findText(subjectName));
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnWenjianjia")), Qt::LeftButton);
    const QString folder = demoFolder(QStringLiteral("import"));
    setFolderChooser([folder](QWidget *, const QString &, const QString &) { return folder; });
    QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru")), Qt::LeftButton);
    ASSERT_TRUE(batch);
    waitForSummary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summaryCounts(), expectedCounts(truth));
    EXPECT_EQ(shownStatuses(), truthStatuses(truth));
}

// The duplicate warning while the batch runs asks with the engine's text
// ("有超过5份", "继续"), and "停止扫描" stops the batch; once a batch has
// ended the warning only tells what to look at.
TEST_F(NewUserRoad, DuplicateWarningAsksWhileTheBatchRunsWithTheEnginesText)
{
    // The scanner folder's students have all been uploaded already.
    standin::ExamDataSet data = exams->data();
    QJsonArray uploaded;
    for (const standin::demo::Student &s : standin::demo::demoStudents())
        uploaded.append(QJsonObject{{"norvelID", s.norvelID}, {"creator", QStringLiteral("teacher02")}});
    const QString subject = QString::fromLatin1(standin::demo::kTermSubjectByClass);
    QJsonObject submitted = data.submitted.value(subject);
    submitted.insert(QStringLiteral("studentList"), uploaded);
    data.submitted.insert(subject, submitted);
    exams->setData(data);

    startImport(copiesOfTheScannerSheets(6, QStringLiteral("dups")));
    result = scan->resultPage();
    QString asked;
    QStringList buttons;
    bool runningWhenAsked = false;
    whenShown<MyMessageBox>(window.get(), [&](MyMessageBox *box) {
        asked = box->messageLabel()->text();
        buttons = boxButtons(box);
        runningWhenAsked = batch->isRunning();
        if (QPushButton *stop = boxButton(box, QStringLiteral("停止扫描")))
            stop->click();
        else
            box->done(0);
    });
    ASSERT_TRUE(waitUntil([&] { return !asked.isEmpty(); }, 120000));
    ASSERT_TRUE(runningWhenAsked) << "six copies of the folder feed for several seconds";
    EXPECT_EQ(asked, QStringLiteral("您正在扫描的学生试卷，有超过5份与服务器中的重复，您确定要继续扫描吗？"));
    EXPECT_EQ(buttons, QStringList({QStringLiteral("继续扫描"), QStringLiteral("停止扫描")}));
    // The batch ends once the pages it copied before the stop (the feeder
    // runs at most five ahead of recognition) are read and stored: seconds
    // of recognition on a loaded machine, more under the sanitizers.
    ASSERT_TRUE(waitUntil([&] { return !batch->isRunning(); }, 120000));

    // The same warning for a batch that has ended: no question.
    result->onBatchError(batch, pm::BatchEngine::DuplicatesOnServer, pm::BatchEngine::errorText(5));
    MyMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (MyMessageBox *b : window->findChildren<MyMessageBox *>())
            if (b->isVisible() && b->messageLabel()->text().contains(QStringLiteral("扫描已结束")))
                box = b;
        return box != nullptr;
    }));
    EXPECT_EQ(boxButtons(box), QStringList({QStringLiteral("确定")}));
    box->done(0);
}

// With the folder source of the scan daemon, "高级设置" says that a folder
// has no scanner settings.
TEST_F(NewUserRoad, ScannerSettingsOfTheFolderSourceSayWhyThereAreNone)
{
    qputenv("TOLVRITH_SOURCE", demoFolder(QStringLiteral("scanner")).toUtf8());
    struct Unset
    {
        ~Unset() { qunsetenv("TOLVRITH_SOURCE"); }
    } unset;
    ScanImportPage *import = openImportPage();
    ASSERT_TRUE(import);
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnSaomiaoyi")), Qt::LeftButton);
    auto *scanners = import->findChild<QComboBox *>(QStringLiteral("cbxScanner"));
    ASSERT_TRUE(waitUntil([&] { return scanners->count() > 0 && scanners->isEnabled(); }, 30000));
    auto *settings = import->findChild<QPushButton *>(QStringLiteral("btnScannerSetting"));
    ASSERT_TRUE(settings->isEnabled());
    QTest::mouseClick(settings, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !toastTexts(window.get()).isEmpty(); }));
    EXPECT_TRUE(toastTexts(window.get()).join(QLatin1Char('|')).contains(QStringLiteral("图片文件夹")))
        << toastTexts(window.get()).join(QLatin1Char('|')).toStdString();
}

// The folder dialog of "选择文件" speaks Chinese once the program has
// loaded Qt's translations.
TEST_F(NewUserRoad, FolderDialogSpeaksChinese)
{
    ASSERT_TRUE(installQtTranslations());
    ScanImportPage *import = openImportPage();
    ASSERT_TRUE(import);
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnWenjianjia")), Qt::LeftButton);
    setFolderChooser({});
    QStringList texts;
    whenShown<QFileDialog>(window.get(), [&](QFileDialog *dialog) {
        for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
            if (b->isVisible() && !b->text().isEmpty())
                texts << b->text();
        for (QLabel *l : dialog->findChildren<QLabel *>())
            if (l->isVisible() && !l->text().isEmpty())
                texts << l->text();
        dialog->reject();
    });
    QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);
    ASSERT_FALSE(texts.isEmpty());
    const QString all = texts.join(QLatin1Char('|'));
    EXPECT_TRUE(all.contains(QStringLiteral("取消"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Cancel"))) << all.toStdString();
}

// An upload as a user makes it: the batch of the scanner folder submitted,
// its task run to "已完成". The home page then counts the uploaded papers,
// and the student viewer of an uploaded student shows that student's
// uploaded pages; a student without images says so.
class NewUserUploadRoad : public NewUserRoad
{
protected:
    void SetUp() override
    {
        NewUserRoad::SetUp();
        if (HasFatalFailure())
            return;
        standin::ObjectStorage::install(*server);
        results = std::make_unique<standin::ResultEndpoint>(*server);
        students = std::make_unique<standin::StudentRoutes>(*server);
        // What the platform does with an accepted result (as the server
        // program wires it).
        results->addAcceptedListener([this](const standin::PostedResult &post) {
            accounts->recordUploadedPaper(post.value(QStringLiteral("norvelID")));
            students->recordUpload(post, exams->data());
        });
        qputenv("FERRANDEL_STORAGE_URL", (server->baseUrl() + QStringLiteral("/storage/")).toUtf8());
        qunsetenv("FERRANDEL_FAKE_MODE");
        qunsetenv("FERRANDEL_FAKE_MATCH");
    }
    void TearDown() override
    {
        qunsetenv("FERRANDEL_STORAGE_URL");
        NewUserRoad::TearDown();
    }

    // Submits the shown batch and waits for its upload to end.
    void uploadTheBatch()
    {
        auto *submit = result->findChild<QPushButton *>(QStringLiteral("btnTijiao"));
        ASSERT_TRUE(waitUntil([&] { return submit->isEnabled(); }));
        const QSharedPointer<pm::UploadManager> uploads = pm::EnginePublic::curInstance()->engine()->uploadManager();
        ASSERT_TRUE(uploads);
        QString endState;
        bool seen = false;
        whenShown<UploadProgressDlg>(window.get(), [&](UploadProgressDlg *dlg) {
            seen = true;
            UploadModel *m = dlg->uploadModel();
            bool kicked = false;
            waitUntil(
                [&] {
                    for (int r = 0; r < m->rowCount(); ++r)
                        endState = UploadStatusItemDelegate::stateText(m->index(r, 9).data().toInt());
                    if (endState == QStringLiteral("未开始") && !kicked) {
                        kicked = true;
                        QMetaObject::invokeMethod(uploads->worker(), "startNextTask", Qt::QueuedConnection);
                    }
                    return endState == QStringLiteral("已完成");
                },
                120000);
            dlg->reject();
        });
        QTest::mouseClick(submit, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return seen && !scan->uploadDialogOpen(); }, 150000));
        ASSERT_EQ(endState, QStringLiteral("已完成"));
    }

    std::unique_ptr<standin::ResultEndpoint> results;
    std::unique_ptr<standin::StudentRoutes> students;
};

TEST_F(NewUserUploadRoad, UploadedPapersShowOnTheHomePageAndInTheStudentViewer)
{
    // One student of the roster was uploaded by another teacher before, and
    // the server holds no images of that student.
    const standin::demo::Student earlier = standin::demo::demoStudents().first();
    {
        standin::ExamDataSet data = exams->data();
        const QString subject = QString::fromLatin1(standin::demo::kTermSubjectByClass);
        QJsonObject submitted = data.submitted.value(subject);
        submitted.insert(QStringLiteral("studentList"),
                         QJsonArray{QJsonObject{{"norvelID", earlier.norvelID}, {"creator", QStringLiteral("teacher02")}}});
        data.submitted.insert(subject, submitted);
        exams->setData(data);
    }
    startImport(demoFolder(QStringLiteral("scanner")));
    waitForSummary();
    closeSummary();
    const int papers = result->queryModel()->rowCount();
    ASSERT_EQ(papers, 6);
    uploadTheBatch();
    ASSERT_FALSE(HasFatalFailure());

    // Home: twelve papers today before, the six uploaded on top.
    window->navigate(QStringLiteral("/korvane/homepage"));
    auto *totals = window->homePage()->findChild<QLabel *>(QStringLiteral("labelTotalInfo"));
    EXPECT_TRUE(waitUntil([&] { return totals->text().contains(QStringLiteral("你今天扫描了 %1 份试卷").arg(12 + papers)); }))
        << totals->text().toStdString();
    EXPECT_TRUE(totals->text().contains(QStringLiteral("共扫描了%1 份试卷").arg(345 + papers))) << totals->text().toStdString();

    // "查看进度", the school, an uploaded student's "查看".
    window->navigate(QStringLiteral("/korvane/scanpage/scanresult"));
    QTest::mouseClick(result->findChild<QPushButton *>(QStringLiteral("btnTongji")), Qt::LeftButton);
    ExamScanStatus *status = scan->statusPage();
    ASSERT_TRUE(waitUntil([&] { return scan->stack()->currentWidget() == status && status->examUploadModel()->rowCount() > 0; }));
    // The student view of the first school, only its uploaded students: this
    // batch's and the one uploaded before.
    for (UniversalOperateWidget *w : status->findChildren<UniversalOperateWidget *>())
        if (w->isVisible()) {
            QTest::mouseClick(w->findChild<QPushButton *>(), Qt::LeftButton);
            break;
        }
    ASSERT_FALSE(status->isSchoolViewShown());
    status->findChild<QComboBox *>(QStringLiteral("cbxZhuangtai"))->setCurrentIndex(2);  // 已上传
    QAbstractItemModel *listed = status->examUploadModel();
    ASSERT_TRUE(waitUntil([&] { return listed->rowCount() >= 2; }))
        << listed->rowCount() << " uploaded students listed";
    const QStringList earlierIds{earlier.norvelID, earlier.userCode, earlier.examCode};
    UploadOperateWidget *uploadedCell = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (int r = 0; r < listed->rowCount() && !uploadedCell; ++r) {
            auto *cell = qobject_cast<UploadOperateWidget *>(status->studentTable()->indexWidget(listed->index(r, 22)));
            if (cell && !earlierIds.contains(listed->index(r, 0).data().toString()))
                uploadedCell = cell;
        }
        return uploadedCell != nullptr;
    }));
    ASSERT_TRUE(uploadedCell->viewButton()->isVisible());

    QString sides, time, notice, emptyNotice, emptyTime;
    bool imageShown = false;
    whenShown<LocalPaperView>(window.get(), [&](LocalPaperView *view) {
        PaperImageView *image = view->imageView();
        imageShown = waitUntil([&] { return !image->image().isNull(); }, 30000);
        sides = view->valueLabel(6)->text();
        time = image->findChild<QLabel *>(QStringLiteral("labelTime"))->text();
        notice = image->noticeLabel()->isVisible() ? image->noticeLabel()->text() : QString();
        // The student uploaded before without images, among the others.
        auto *next = view->findChild<QToolButton *>(QStringLiteral("btnNext"));
        auto *previous = view->findChild<QToolButton *>(QStringLiteral("btnPre"));
        for (QToolButton *step : {previous, next}) {
            for (int i = 0; i < 8 && emptyNotice.isEmpty(); ++i) {
                if (!step->isEnabled())
                    break;
                step->click();
                waitUntil([&] { return image->noticeLabel()->isVisible() || !image->image().isNull(); }, 15000);
                if (image->noticeLabel()->isVisible()) {
                    emptyNotice = image->noticeLabel()->text();
                    emptyTime = image->findChild<QLabel *>(QStringLiteral("labelTime"))->text();
                }
            }
        }
        view->reject();
    });
    QTest::mouseClick(uploadedCell->viewButton(), Qt::LeftButton);
    EXPECT_TRUE(imageShown) << "the uploaded page image is shown";
    EXPECT_EQ(sides, QStringLiteral("1/2"));
    EXPECT_TRUE(time.startsWith(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))) << time.toStdString();
    EXPECT_TRUE(notice.isEmpty());
    EXPECT_EQ(emptyNotice, QStringLiteral("该考生暂无已上传的试卷图像"));
    EXPECT_EQ(emptyTime, QStringLiteral("-")) << "no placeholder date";
}

// A work folder behind a link, chosen with "修改": a batch is scanned into it
// through the link and submitted ("点击上传") while the platform refuses
// every result; the window is closed while the task runs (Alt+F4) and the
// program started again, which opens the stored work folder by its real
// path. The results posted then name each page image as its upload stored
// it: every image any post names is an object of the storage, none climbs
// out with "..", and the accepted posts name exactly the stored pages.
TEST_F(NewUserUploadRoad, PostsAfterARestartNameTheImagesStoredThroughALinkedWorkFolder)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString real = QDir(base.path()).canonicalPath() + QStringLiteral("/real");
    const QString link = QDir(base.path()).canonicalPath() + QStringLiteral("/link");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, link));
    const QSharedPointer<pm::EnginePublic> facade = pm::EnginePublic::curInstance();

    ScanImportPage *import = openImportPage();
    ASSERT_TRUE(import);
    setFolderChooser([link](QWidget *, const QString &, const QString &) { return link; });
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnWorkspaceModify")), Qt::LeftButton);
    ASSERT_TRUE(facade->isEnabled());
    ASSERT_TRUE(facade->engine()->rootDir().startsWith(link + QLatin1Char('/')))
        << facade->engine()->rootDir().toStdString();
    startImport(demoFolder(QStringLiteral("scanner")), import);
    waitForSummary();
    closeSummary();
    const int papers = result->queryModel()->rowCount();
    ASSERT_EQ(papers, 6);

    results->setAnswer(standin::PostedResult::Refused);
    auto *submit = result->findChild<QPushButton *>(QStringLiteral("btnTijiao"));
    ASSERT_TRUE(waitUntil([&] { return submit->isEnabled(); }));
    // The upload dialog is closed once the platform refused a result, the
    // task going on with the others.
    bool seen = false, refused = false;
    whenShown<UploadProgressDlg>(window.get(), [&](UploadProgressDlg *dlg) {
        seen = true;
        UploadModel *m = dlg->uploadModel();
        bool kicked = false;
        refused = waitUntil(
            [&] {
                for (int r = 0; r < m->rowCount() && !kicked; ++r)
                    if (UploadStatusItemDelegate::stateText(m->index(r, 9).data().toInt()) == QStringLiteral("未开始")) {
                        kicked = true;
                        QMetaObject::invokeMethod(facade->engine()->uploadManager()->worker(), "startNextTask",
                                                  Qt::QueuedConnection);
                    }
                return results->postCount() > 0;
            },
            60000);
        dlg->reject();
    });
    QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return seen && !scan->uploadDialogOpen(); }, 90000));
    ASSERT_TRUE(refused);

    // Alt+F4, then the program again, the platform taking results now.
    window.reset();
    results->setAnswer(standin::PostedResult::Accepted);
    window = openMainWindow();
    ASSERT_TRUE(waitUntil([&] {
        return facade->isEnabled() && facade->engine()->rootDir().startsWith(real + QLatin1Char('/'));
    })) << (facade->engine() ? facade->engine()->rootDir().toStdString() : std::string("no workspace"));
    QMetaObject::invokeMethod(facade->engine()->uploadManager()->worker(), "startNextTask", Qt::QueuedConnection);
    const auto acceptedPosts = [&] {
        QList<standin::PostedResult> accepted;
        for (const standin::PostedResult &p : results->record())
            if (p.answer == standin::PostedResult::Accepted)
                accepted << p;
        return accepted;
    };
    ASSERT_TRUE(waitUntil([&] { return acceptedPosts().size() >= papers; }, 180000))
        << acceptedPosts().size() << " of " << papers << " papers accepted";

    const QString storage = QDir(server->options().dataDir).filePath(QStringLiteral("storage"));
    QSet<QString> stored;
    QDirIterator it(QDir(storage).filePath(QStringLiteral("exam")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        stored.insert(QDir(storage).relativeFilePath(it.next()));
    static const QRegularExpression reference(QStringLiteral("norvel-cp@([^\"]*)"));
    QStringList wrong, notStored;
    QSet<QString> acceptedPages;
    for (const standin::PostedResult &post : results->record()) {
        for (QRegularExpressionMatchIterator m = reference.globalMatch(post.value(QStringLiteral("json"))); m.hasNext();) {
            const QString name = m.next().captured(1);
            if (!name.startsWith(QStringLiteral("exam/")) || name.contains(QLatin1String("..")))
                wrong << name;
        }
        const QJsonArray pages = QJsonDocument::fromJson(post.value(QStringLiteral("json")).toUtf8())
                                     .object().value(QStringLiteral("ParseResultList")).toArray().at(0).toObject()
                                     .value(QStringLiteral("onePageImage")).toArray();
        EXPECT_FALSE(pages.isEmpty());
        for (const QJsonValue &v : pages) {
            const QString url = v.toObject().value(QStringLiteral("orgImageURL")).toString();
            if (!url.startsWith(QStringLiteral("norvel-cp@")) || !stored.contains(url.mid(10)))
                notStored << url;
            else if (post.answer == standin::PostedResult::Accepted)
                acceptedPages.insert(url.mid(10));
        }
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " image names outside the exam's objects, as "
                                 << wrong.mid(0, 3).join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(notStored.isEmpty()) << notStored.size() << " page images named are no stored object, as "
                                     << notStored.mid(0, 3).join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(acceptedPages, stored) << "the accepted posts name every stored page";
    for (const standin::PostedResult &p : acceptedPosts())
        EXPECT_EQ(results->acceptedCount(p.examinationNum()), 1) << p.examinationNum().toStdString();
}
