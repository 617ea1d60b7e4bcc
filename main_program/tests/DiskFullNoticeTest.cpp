// The window on a workspace whose disk fills: the uploads cannot record
// what they do. The user is told once in a box; the uploads wait without
// a flood of boxes or log lines, and go on once the disk has room.

#include "FullDiskWindow.h"

#include "DemoData.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "ScanBatchPapers.h"
#include "ScanPage.h"
#include "ScanResultModels.h"
#include "ScanResultPage.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "LogCapture.h"
#include "WaitUntil.h"
#include "WriteFailures.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "db/StoreFull.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "batch/BatchEngine.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using korvanetest::storedCommitId;
using korvanetest::storedSurfaceStatus;
using korvanetest::toastTexts;
using korvanetest::execSql;
using korvanetest::openBoxesNamed;
using tallmark::test::SqliteDiskFull;
using tallmark::test::waitUntil;

namespace {

QList<MyMessageBox *> openBoxes(QWidget *window)
{
    return openBoxesNamed(window, QStringLiteral("diskFullNotice"));
}

} // namespace

class DiskFullNoticeTest : public korvanetest::FullDiskWindowFixture
{
protected:

    // A new batch of the demo's 英语 with papers 1 to count, each of one
    // normal page, shown on the window's result page.
    void showBatchOfPapers(int count)
    {
        auto exam = facade->examEngine(QJsonObject{{"examID", standin::demo::kTermExamId},
                                                   {"examSubjectID", standin::demo::kTermSubjectByClass},
                                                   {"examName", QStringLiteral("2024学年第一学期月考")},
                                                   {"subjectName", QStringLiteral("英语")}});
        ASSERT_TRUE(exam);
        ASSERT_TRUE(waitUntil([&] { return exam->SchemaInfoLastRefreshStatus() == 2; }, 20000));
        ASSERT_TRUE(korvanetest::waitForTemplate(exam));
        batch = exam->create_batch();
        ASSERT_TRUE(batch);
        const QList<korvanetest::StoredPaper> papers = {{1, "2024000101", QStringLiteral("王伟"), "A", "1", 0x1},
                                                        {2, "2024000102", QStringLiteral("李芳"), "A", "1", 0x1},
                                                        {3, "2024000103", QStringLiteral("张娜"), "B", "2", 0x1},
                                                        {4, "2024000104", QStringLiteral("赵敏"), "B", "2", 0x1}};
        ASSERT_LE(count, papers.size());
        korvanetest::storePapers(batch, papers.mid(0, count));
        ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/scanpage/scanresult")));
        window->scanPage()->showBatch(batch);
        page = window->scanPage()->resultPage();
    }
    // Closes a box with its button, as the user does.
    static void clickOk(MyMessageBox *box)
    {
        QPushButton *ok = nullptr;
        for (int i = 0; i < box->buttonLayout()->count() && !ok; ++i)
            ok = qobject_cast<QPushButton *>(box->buttonLayout()->itemAt(i)->widget());
        ASSERT_TRUE(ok);
        QTest::mouseClick(ok, Qt::LeftButton);
    }

    QSharedPointer<pm::BatchEngine> batch;
    ScanResultPage *page = nullptr;
};

// A submitted paper waits for its upload when the disk fills: the upload
// task cannot be marked running. One box says so and stays the only one
// while the scheduler tries again at its turns; no failed commit is logged
// at each try. Once the disk has room the task starts.
TEST_F(DiskFullNoticeTest, TheUploadsOnAFullDiskAreToldInOneBox)
{
    QSharedPointer<pm::ExamEngine> exam;
    ASSERT_NO_FATAL_FAILURE(openOwnCardExam(exam));
    const QString scanExamId = exam->scanExamId();
    // One submitted page of a student of the roster.
    korvanetest::insertSubmittedPage(exam->examDao());
    const QSharedPointer<pm::EngineDao> workspaceDao = facade->engine()->engineDao();
    tallmark::test::LogCapture log;
    const int refusedBefore = SqliteDiskFull::refusedWrites();
    {
        // The task appears and the disk fills while the uploads cannot look.
        PM_DB_HELPER(hold, workspaceDao);
        execSql(workspaceDao, QStringLiteral("insert into upload_task(upload_task_id,scanexam_id,batch_id,commit_id,"
                                             "status,upload_count,total_count) values('%1_10001','%1',1,10001,0,0,1)")
                                  .arg(scanExamId));
        SqliteDiskFull::fill(work.path());
    }
    ASSERT_TRUE(waitUntil([&] { return !openBoxes(window.get()).isEmpty(); }, 20000)) << "the user is told";
    const QList<MyMessageBox *> boxes = openBoxes(window.get());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first()->messageLabel()->text().startsWith(QStringLiteral("磁盘空间已满，扫描数据无法保存：")))
        << boxes.first()->messageLabel()->text().toStdString();
    EXPECT_TRUE(boxes.first()->messageLabel()->text().contains(QStringLiteral("清理之后，已提交的试卷会自动继续上传；")));
    // The scheduler tries again at its turns (3 s apart): still one box.
    ASSERT_TRUE(waitUntil([&] { return SqliteDiskFull::refusedWrites() - refusedBefore >= 3; }, 30000));
    EXPECT_EQ(openBoxes(window.get()).size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("Unable to commit transaction")), 0);
    EXPECT_EQ(log.count(QStringLiteral("无法写入（磁盘已满）")), 1) << log.texts().join('\n').toStdString();

    SqliteDiskFull::free();
    ASSERT_NO_FATAL_FAILURE(clickOk(boxes.first()));
    EXPECT_TRUE(waitUntil([&] { return openBoxes(window.get()).isEmpty(); }, 5000));
    // The task starts once the disk has room (its page image is no file
    // here, so it ends unfinished): its state moves on from waiting.
    EXPECT_TRUE(waitUntil(
        [&] {
            PM_DB_HELPER(helper, workspaceDao);
            QSqlQuery q(helper.database());
            return q.exec(QStringLiteral("select status from upload_task where upload_task_id='%1_10001'").arg(scanExamId))
                   && q.next() && q.value(0).toInt() != 0;
        },
        20000));
    EXPECT_FALSE(pm::StoreFull::instance()->isFull());
}

// "点击上传" on a full disk: the submit is not stored, and one message says
// so, truly. The box raised by the failed write says that papers not
// submitted are submitted with "点击上传" once there is room, and no toast is
// drawn over it; with the box closed and the disk still full, a second click
// says it on the page. Nothing is marked submitted meanwhile, and once the
// disk has room the next click submits every paper.
TEST_F(DiskFullNoticeTest, ASubmitOnAFullDiskIsToldOnceAndDoneWithTheButtonOnceThereIsRoom)
{
    const QList<int> ids = {1, 2, 3, 4};
    ASSERT_NO_FATAL_FAILURE(showBatchOfPapers(ids.size()));
    auto *upload = page->findChild<QPushButton *>(QStringLiteral("btnTijiao"));
    ASSERT_TRUE(waitUntil([&] { return page->isVisible() && page->queryModel()->rowCount() == 4 && upload->isEnabled(); },
                          20000));
    auto submitted = [&] {
        int n = 0;
        for (int id : ids)
            n += (storedSurfaceStatus(batch, id) & 0x100000) != 0 || storedCommitId(batch, id) != 0;
        return n;
    };

    SqliteDiskFull::fill(work.path());
    QTest::mouseClick(upload, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !openBoxes(window.get()).isEmpty(); }, 20000)) << "the user is told";
    const QList<MyMessageBox *> boxes = openBoxes(window.get());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first()->messageLabel()->text().contains(
        QStringLiteral("没有提交成功的试卷不会自动提交，请在清理之后再次点击“点击上传”。")))
        << boxes.first()->messageLabel()->text().toStdString();
    EXPECT_EQ(toastTexts(window.get()), QStringList()) << "nothing is drawn over the box";
    EXPECT_EQ(submitted(), 0);

    // The box closed, the disk still full: the page says it.
    ASSERT_NO_FATAL_FAILURE(clickOk(boxes.first()));
    ASSERT_TRUE(waitUntil([&] { return openBoxes(window.get()).isEmpty(); }, 5000));
    QTest::mouseClick(upload, Qt::LeftButton);
    EXPECT_EQ(toastTexts(window.get()), QStringList({ScanResultPage::kSubmitOnFullDiskText}));
    EXPECT_TRUE(openBoxes(window.get()).isEmpty());
    EXPECT_EQ(submitted(), 0);
    EXPECT_EQ(page->queryModel()->rowCount(), 4);

    // Room again: the button submits them all.
    SqliteDiskFull::free();
    ASSERT_TRUE(upload->isEnabled());
    QTest::mouseClick(upload, Qt::LeftButton);
    EXPECT_EQ(submitted(), 4);
    const int commit = storedCommitId(batch, 1);
    EXPECT_GE(commit, 10001);
    for (int id : ids)
        EXPECT_EQ(storedCommitId(batch, id), commit) << id;
    EXPECT_TRUE(openBoxes(window.get()).isEmpty());
    EXPECT_FALSE(toastTexts(window.get()).contains(QStringLiteral("保存失败，请稍后再试")));
}

// "删除" of checked papers on a full disk: nothing is deleted, and one
// message says why. The box raised by the failed write is the only one, no
// toast over it; with the box closed the page names the full disk, never
// "删除失败，请稍后再试". Once there is room the same delete goes through.
TEST_F(DiskFullNoticeTest, ADeleteOnAFullDiskIsToldOnceAndDoneOnceThereIsRoom)
{
    ASSERT_NO_FATAL_FAILURE(showBatchOfPapers(3));
    auto *remove = page->findChild<QPushButton *>(QStringLiteral("btnShanchu"));
    ASSERT_TRUE(remove);
    ASSERT_TRUE(waitUntil([&] { return page->isVisible() && page->queryModel()->rowCount() == 3; }, 20000));
    auto deleted = [&] {
        int n = 0;
        for (int id : {1, 2, 3})
            n += (storedSurfaceStatus(batch, id) & 0x100) != 0;
        return n;
    };
    // Every paper checked, and the delete confirmed, as the user does it.
    auto deleteChecked = [&] {
        for (int row = 0; row < page->queryModel()->rowCount(); ++row)
            ASSERT_TRUE(page->queryModel()->setData(page->queryModel()->index(row, 2), Qt::Checked, Qt::CheckStateRole));
        korvanetest::whenShown<MyMessageBox>(window.get(), [](MyMessageBox *box) { box->done(1); });
        QTest::mouseClick(remove, Qt::LeftButton);
    };

    SqliteDiskFull::fill(work.path());
    ASSERT_NO_FATAL_FAILURE(deleteChecked());
    ASSERT_TRUE(waitUntil([&] { return !openBoxes(window.get()).isEmpty(); }, 20000)) << "the user is told";
    const QList<MyMessageBox *> boxes = openBoxes(window.get());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(toastTexts(window.get()), QStringList()) << "nothing is drawn over the box";
    EXPECT_EQ(deleted(), 0);

    // The box closed, the disk still full: the page names the full disk.
    ASSERT_NO_FATAL_FAILURE(clickOk(boxes.first()));
    ASSERT_TRUE(waitUntil([&] { return openBoxes(window.get()).isEmpty(); }, 5000));
    ASSERT_NO_FATAL_FAILURE(deleteChecked());
    EXPECT_EQ(toastTexts(window.get()), QStringList({pm::BatchEngine::notStoredOnFullDiskText()}));
    EXPECT_TRUE(openBoxes(window.get()).isEmpty());
    EXPECT_EQ(deleted(), 0);

    // Room again: the same delete goes through.
    SqliteDiskFull::free();
    ASSERT_NO_FATAL_FAILURE(deleteChecked());
    EXPECT_EQ(deleted(), 3);
    EXPECT_TRUE(openBoxes(window.get()).isEmpty());
    EXPECT_FALSE(toastTexts(window.get()).contains(QStringLiteral("删除失败，请稍后再试")));
}
