// The window on a workspace whose disk fills: the uploads cannot record
// what they do. The user is told once in a box; the uploads wait without
// a flood of boxes or log lines, and go on once the disk has room.

#include "FullDiskWindow.h"

#include "DemoData.h"
#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "ExceptionRoadSupport.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "RecognisedBatch.h"
#include "ScanBatchPapers.h"
#include "ScanComplete.h"
#include "ScanPage.h"
#include "ScanResultModels.h"
#include "ScanResultPage.h"
#include "UploadModel.h"
#include "UploadProgressDlg.h"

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
#include "batch/FolderFeeder.h"
#include "result/ResultTotals.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using korvanetest::storedCommitId;
using korvanetest::storedSurfaceStatus;
using korvanetest::toastTexts;
using korvanetest::execSql;
using korvanetest::openBoxesNamed;
using korvanetest::StoredPaper;
using tallmark::test::SqliteDiskFull;
using tallmark::test::waitUntil;

namespace {

QList<MyMessageBox *> openBoxes(QWidget *window)
{
    return openBoxesNamed(window, QStringLiteral("diskFullNotice"));
}

// The texts of the message boxes open over the window other than the box of
// the full disk.
QStringList otherBoxTexts(QWidget *window)
{
    QStringList texts;
    for (auto *box : window->findChildren<MyMessageBox *>())
        if (box->isVisible() && box->objectName() != QLatin1String("diskFullNotice"))
            texts << box->messageLabel()->text();
    return texts;
}

// The box of the full disk as a refused change leaves it: its first line
// names the database, its second the change and what to do once there is
// room, and nothing else is said.
void expectBoxNames(QWidget *window, const QString &change)
{
    const QList<MyMessageBox *> boxes = openBoxes(window);
    ASSERT_EQ(boxes.size(), 1);
    const QString text = boxes.first()->messageLabel()->text();
    const QStringList lines = text.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 2) << text.toStdString();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("磁盘空间已满，扫描数据无法保存："))) << text.toStdString();
    EXPECT_EQ(lines.value(1), change) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("已提交的试卷会自动继续上传"))) << text.toStdString();
}

// The exception count the workspace database stores for an exam.
int storedExceptions(const QSharedPointer<pm::EngineDao> &workspaceDao, const QString &scanExamId)
{
    PM_DB_HELPER(helper, workspaceDao);
    QSqlQuery q(helper.database());
    return q.exec(QStringLiteral("select exception_count from scanexam where scanexam_id='%1'").arg(scanExamId))
                   && q.next()
               ? q.value(0).toInt()
               : -1;
}

} // namespace

class DiskFullNoticeTest : public korvanetest::FullDiskWindowFixture
{
protected:

    // A new batch of the demo's 英语 with papers 1 to count, each of one
    // normal page, shown on the window's result page.
    void showBatchOfPapers(int count)
    {
        const QList<StoredPaper> papers = {{1, "2024000101", QStringLiteral("王伟"), "A", "1", 0x1},
                                           {2, "2024000102", QStringLiteral("李芳"), "A", "1", 0x1},
                                           {3, "2024000103", QStringLiteral("张娜"), "B", "2", 0x1},
                                           {4, "2024000104", QStringLiteral("赵敏"), "B", "2", 0x1}};
        ASSERT_LE(count, papers.size());
        showBatch(papers.mid(0, count));
    }
    // Papers 1 to count shown as showBatchOfPapers does, once "点击上传"
    // takes a click; the button.
    void showUploadableBatch(int count, QPushButton **upload)
    {
        ASSERT_NO_FATAL_FAILURE(showBatchOfPapers(count));
        *upload = page->findChild<QPushButton *>(QStringLiteral("btnTijiao"));
        ASSERT_TRUE(waitUntil(
            [&] { return page->isVisible() && page->queryModel()->rowCount() == count && (*upload)->isEnabled(); },
            20000));
    }
    // How many of the papers are stored as submitted (the bit, or a commit).
    int submittedOf(const QList<int> &ids)
    {
        int n = 0;
        for (int id : ids)
            n += (storedSurfaceStatus(batch, id) & 0x100000) != 0 || storedCommitId(batch, id) != 0;
        return n;
    }
    // A new batch of the demo's 英语 with these papers, shown on the
    // window's result page.
    void showBatch(const QList<StoredPaper> &papers)
    {
        QSharedPointer<pm::ExamEngine> exam;
        ASSERT_NO_FATAL_FAILURE(openEnglish(exam));
        batch = exam->create_batch();
        ASSERT_TRUE(batch);
        korvanetest::storePapers(batch, papers);
        ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/scanpage/scanresult")));
        window->scanPage()->showBatch(batch);
        page = window->scanPage()->resultPage();
    }
    // The demo's 英语, its template loaded.
    void openEnglish(QSharedPointer<pm::ExamEngine> &exam)
    {
        exam = facade->examEngine(QJsonObject{{"examID", standin::demo::kTermExamId},
                                              {"examSubjectID", standin::demo::kTermSubjectByClass},
                                              {"examName", QStringLiteral("2024学年第一学期月考")},
                                              {"subjectName", QStringLiteral("英语")}});
        ASSERT_TRUE(exam);
        ASSERT_TRUE(waitUntil([&] { return exam->SchemaInfoLastRefreshStatus() == 2; }, 20000));
        ASSERT_TRUE(korvanetest::waitForTemplate(exam));
    }
    // "立刻处理" on the result page, as the user clicks it: the exception
    // page opens with the batch's first paper in its editor.
    void handleFirstException(ExHandleKaohaoError **editor, int *surface)
    {
        auto *handle = page->findChild<QPushButton *>(QStringLiteral("btnChuli"));
        ASSERT_TRUE(waitUntil([&] { return page->isVisible() && handle->isEnabled(); }, 20000));
        QTest::mouseClick(handle, Qt::LeftButton);
        ExHandlePage *exceptions = window->scanPage()->exceptionPage();
        *editor = exceptions->editor();
        ASSERT_TRUE(waitUntil([&] { return exceptions->isVisible() && (*editor)->surfaceId() > 0; }, 20000));
        ASSERT_TRUE(waitUntil([&] { return (*editor)->surfaceId() / 10 % 100000 == 1; })) << (*editor)->surfaceId();
        *surface = (*editor)->surfaceId();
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
// so, truly. The box raised by the failed write says that the batch was not
// submitted and is submitted with "点击上传" once there is room (nothing of
// uploads going on by themselves), and no toast is drawn over it; with the
// box closed and the disk still full, a second click says it on the page.
// Nothing is marked submitted meanwhile, and once the disk has room the next
// click submits every paper.
TEST_F(DiskFullNoticeTest, ASubmitOnAFullDiskIsToldOnceAndDoneWithTheButtonOnceThereIsRoom)
{
    const QList<int> ids = {1, 2, 3, 4};
    QPushButton *upload = nullptr;
    ASSERT_NO_FATAL_FAILURE(showUploadableBatch(ids.size(), &upload));
    auto submitted = [&] { return submittedOf(ids); };

    SqliteDiskFull::fill(work.path());
    QTest::mouseClick(upload, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !openBoxes(window.get()).isEmpty(); }, 20000)) << "the user is told";
    const QString notSubmitted = QStringLiteral("本批次的试卷没有提交。请清理该磁盘的空间后再次点击“点击上传”。");
    ASSERT_NO_FATAL_FAILURE(expectBoxNames(window.get(), notSubmitted));
    const QList<MyMessageBox *> boxes = openBoxes(window.get());
    EXPECT_EQ(toastTexts(window.get()), QStringList()) << "nothing is drawn over the box";
    EXPECT_EQ(submitted(), 0);

    // The box closed, the disk still full: the page says it.
    ASSERT_NO_FATAL_FAILURE(clickOk(boxes.first()));
    ASSERT_TRUE(waitUntil([&] { return openBoxes(window.get()).isEmpty(); }, 5000));
    QTest::mouseClick(upload, Qt::LeftButton);
    EXPECT_EQ(toastTexts(window.get()), QStringList({QStringLiteral("磁盘空间已满，") + notSubmitted}));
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

// "点击上传" on a disk that is full for the workspace database while the
// exam database still has room in its log: the papers and their upload task
// are stored together or not at all, so the papers are not submitted. The
// box names the workspace database and says the batch was not submitted,
// nothing of uploads going on by themselves; no upload dialog opens and the
// batch stays on the page. With room again nothing was submitted meanwhile;
// the next click submits the batch, its task stored with it, and the upload
// dialog lists that task.
TEST_F(DiskFullNoticeTest, ASubmitWhoseUploadTaskCannotBeStoredIsNotSubmitted)
{
    const QList<int> ids = {1, 2, 3, 4};
    QPushButton *upload = nullptr;
    ASSERT_NO_FATAL_FAILURE(showUploadableBatch(ids.size(), &upload));
    auto submitted = [&] { return submittedOf(ids); };
    const QSharedPointer<pm::EngineDao> workspaceDao = facade->engine()->engineDao();
    const QString scanExamId = batch->examEngine()->scanExamId();
    auto workspace = [&](const QString &sql) {
        PM_DB_HELPER(helper, workspaceDao);
        QSqlQuery q(helper.database());
        return q.exec(sql) && q.next() ? q.value(0).toString() : QString();
    };
    const QString tasks = QStringLiteral("select group_concat(upload_task_id || ' ' || status || ' ' || total_count) "
                                         "from upload_task where scanexam_id='%1'")
                              .arg(scanExamId);
    int dialogs = 0;
    QString listed;
    korvanetest::whenShown<UploadProgressDlg>(window.get(), [&](UploadProgressDlg *dlg) {
        ++dialogs;
        // The task is there once the dialog's model has its row.
        waitUntil([&] {
            UploadModel *m = dlg->uploadModel();
            for (int r = 0; r < m->rowCount() && listed.isEmpty(); ++r)
                if (m->index(r, 0).data(Qt::EditRole).toString().startsWith(scanExamId + QLatin1Char('_')))
                    listed = m->index(r, 0).data(Qt::EditRole).toString();
            return !listed.isEmpty();
        });
        dlg->reject();
    });

    SqliteDiskFull::fillDatabase(workspaceDao->name());
    QTest::mouseClick(upload, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !openBoxes(window.get()).isEmpty(); }, 20000)) << "the user is told";
    const QString notSubmitted = QStringLiteral("本批次的试卷没有提交。请清理该磁盘的空间后再次点击“点击上传”。");
    ASSERT_NO_FATAL_FAILURE(expectBoxNames(window.get(), notSubmitted));
    const QList<MyMessageBox *> boxes = openBoxes(window.get());
    EXPECT_TRUE(boxes.first()->messageLabel()->text().contains(QDir::toNativeSeparators(workspaceDao->name())))
        << boxes.first()->messageLabel()->text().toStdString();
    EXPECT_EQ(submitted(), 0);
    EXPECT_EQ(workspace(tasks), QString());
    EXPECT_EQ(page->queryModel()->rowCount(), 4) << "the batch stays on the page";
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs, 0) << "no upload dialog for what was not submitted";

    SqliteDiskFull::free();
    ASSERT_NO_FATAL_FAILURE(clickOk(boxes.first()));
    ASSERT_TRUE(waitUntil([&] { return openBoxes(window.get()).isEmpty(); }, 5000));
    EXPECT_EQ(submitted(), 0);
    EXPECT_EQ(workspace(tasks), QString());

    QTest::mouseClick(upload, Qt::LeftButton);
    EXPECT_EQ(submitted(), 4);
    const QString task = scanExamId + QStringLiteral("_%1").arg(storedCommitId(batch, 1));
    EXPECT_EQ(workspace(tasks), task + QStringLiteral(" 0 4")) << "stored with the papers";
    ASSERT_TRUE(waitUntil([&] { return dialogs == 1 && !window->scanPage()->uploadDialogOpen(); }, 20000));
    EXPECT_EQ(listed, task);
    EXPECT_TRUE(openBoxes(window.get()).isEmpty());
}

// A save of the exception editor stored while the workspace database took
// no write: the "异常处理" badge follows the exam's database at once, and
// the counts the workspace database keeps catch up by themselves once it
// has room, without another change.
TEST_F(DiskFullNoticeTest, TheStoredCountsCatchUpOnceThereIsRoom)
{
    ASSERT_NO_FATAL_FAILURE(showBatch({{1, "2024000101", QStringLiteral("王伟"), "A", "1", 0x2000},
                                       // pages of another subject: an exception that stays
                                       {2, "2024000102", QStringLiteral("李芳"), "A", "1", 0x80000 | 0x80},
                                       {3, "2024000103", QStringLiteral("张娜"), "B", "2", 0x1}}));
    const QSharedPointer<pm::ExamEngine> exam = batch->examEngine();
    {
        // The exam's counts as the batch's recognition leaves them.
        PM_DB_HELPER(helper, exam->examDao());
        ASSERT_TRUE(pm::updateExamTotals(exam->examDao(), facade->engine(), exam->scanExamId(), helper.database()));
    }
    QLabel *badge = window->scanPage()->exceptionButton()->badge();
    ASSERT_TRUE(waitUntil([&] { return badge->isVisible() && badge->text() == QStringLiteral("2"); }, 20000))
        << badge->text().toStdString();
    ExHandleKaohaoError *editor = nullptr;
    int surface = 0;
    ASSERT_NO_FATAL_FAILURE(handleFirstException(&editor, &surface));
    ASSERT_NO_FATAL_FAILURE(korvanetest::chooseStudentByName(editor, standin::demo::demoStudents().at(3).name));
    const QString chosen = editor->findChild<QComboBox *>(QStringLiteral("cbxNorvelhao"))->currentText();
    auto exceptionsStored = [&] {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        return q.exec(QStringLiteral("select count(distinct paper_id) from student_surface where "
                                     "(surface_status&%1)!=0 and (surface_status&%2)=0")
                          .arg(0xbb000)
                          .arg(0x400102))
                       && q.next()
                   ? q.value(0).toInt()
                   : -1;
    };

    SqliteDiskFull::fillDatabase(facade->engine()->engineDao()->name());
    const int refused = SqliteDiskFull::refusedWrites();
    QTest::mouseClick(editor->findChild<QAbstractButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        return q.exec(QStringLiteral("select student_id from student_surface where surface_id=%1").arg(surface))
               && q.next() && q.value(0).toString() == chosen;
    })) << "the save is stored in the exam's database";
    EXPECT_EQ(exceptionsStored(), 1);
    // The counts' write was refused: the workspace database still says 2,
    // the badge what the exam's database holds.
    ASSERT_TRUE(waitUntil([&] { return SqliteDiskFull::refusedWrites() > refused; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return !openBoxes(window.get()).isEmpty(); }, 20000)) << "the user is told";
    QSignalSpy tick(window->scanPage()->badgeTimer(), &QTimer::timeout);
    ASSERT_TRUE(tick.wait(5000));
    EXPECT_EQ(badge->text(), QStringLiteral("1"));
    const QSharedPointer<pm::EngineDao> workspaceDao = facade->engine()->engineDao();
    EXPECT_EQ(storedExceptions(workspaceDao, exam->scanExamId()), 2);

    SqliteDiskFull::free();
    EXPECT_TRUE(waitUntil([&] { return storedExceptions(workspaceDao, exam->scanExamId()) == 1; }, 15000));
    EXPECT_EQ(badge->text(), QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(clickOk(openBoxes(window.get()).first()));
}

// The workspace database full while the exam's has room, the user deletes
// every paper of a batch of six exceptions: the "异常处理" badge shows what
// the exam's database holds, not the six the workspace database still
// counts; so it does once the window is opened anew on the workspace, its
// database still full, each subject counted again from its exam database as
// the workspace opens. The badge is read from memory: no database is read
// on the GUI thread for it.
TEST_F(DiskFullNoticeTest, TheExceptionBadgeCountsTheExamDatabasesWhileTheWorkspaceDatabaseIsFull)
{
    QList<StoredPaper> papers;
    for (int i = 1; i <= 6; ++i)
        papers.append({i, QStringLiteral("20240001%1").arg(i, 2, 10, QLatin1Char('0')),
                       standin::demo::demoStudents().at(i).name, "A", "1", 0x2000});
    ASSERT_NO_FATAL_FAILURE(showBatch(papers));
    const QSharedPointer<pm::ExamEngine> exam = batch->examEngine();
    const QString scanExamId = exam->scanExamId();
    {
        // The exam's counts as the batch's recognition leaves them.
        PM_DB_HELPER(helper, exam->examDao());
        ASSERT_TRUE(pm::updateExamTotals(exam->examDao(), facade->engine(), scanExamId, helper.database()));
    }
    QLabel *badge = window->scanPage()->exceptionButton()->badge();
    ASSERT_TRUE(waitUntil([&] { return badge->isVisible() && badge->text() == QStringLiteral("6"); }, 20000))
        << badge->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return page->isVisible() && page->queryModel()->rowCount() == 6; }, 20000));
    const QString workspaceDb = facade->engine()->engineDao()->name();
    ASSERT_TRUE(waitUntil([&] { return storedExceptions(facade->engine()->engineDao(), scanExamId) == 6; }));

    SqliteDiskFull::fillDatabase(workspaceDb);
    // Every paper checked and deleted, the delete confirmed, as the user
    // does it.
    for (int row = 0; row < page->queryModel()->rowCount(); ++row)
        ASSERT_TRUE(page->queryModel()->setData(page->queryModel()->index(row, 2), Qt::Checked, Qt::CheckStateRole));
    korvanetest::whenShown<MyMessageBox>(window.get(), [](MyMessageBox *box) { box->done(1); });
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("btnShanchu")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->queryModel()->rowCount() == 0; }, 20000));
    for (const StoredPaper &p : papers)
        EXPECT_TRUE(storedSurfaceStatus(batch, p.id) & 0x100) << p.id;
    EXPECT_TRUE(waitUntil([&] { return badge->text() == QStringLiteral("0"); }, 5000)) << badge->text().toStdString();
    EXPECT_FALSE(badge->isVisible());
    EXPECT_EQ(storedExceptions(facade->engine()->engineDao(), scanExamId), 6) << "the workspace database took it";

    // The window opened anew on the workspace, its database still full.
    batch.reset();
    page = nullptr;
    window.reset();
    window = openWindowOn(work.path());
    ASSERT_TRUE(facade->isEnabled());
    ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/scanpage")));
    badge = window->scanPage()->exceptionButton()->badge();
    EXPECT_TRUE(waitUntil([&] { return window->scanPage()->isVisible() && badge->text() == QStringLiteral("0"); },
                          20000))
        << badge->text().toStdString();
    // And stays so at the badge's next turns.
    QSignalSpy tick(window->scanPage()->badgeTimer(), &QTimer::timeout);
    ASSERT_TRUE(tick.wait(5000));
    EXPECT_EQ(badge->text(), QStringLiteral("0"));
    EXPECT_FALSE(badge->isVisible());
    EXPECT_EQ(storedExceptions(facade->engine()->engineDao(), scanExamId), 6) << "the workspace database took it";
}

// A full disk stops an import: the drains that follow are not stored, so
// the run ends by its store failure, and the refresh that would show the
// paper the run hid while it scanned (its last, with a page missing) is not
// stored either. The summary counts that paper as the exam's database holds
// it and offers no "点击上传", nor does the result page while the paper is
// hidden; once the disk has room the paper is shown on the page by itself,
// without a restart.
TEST_F(DiskFullNoticeTest, APaperAFullDiskLeftHiddenCountsAndIsShownOnceThereIsRoom)
{
    // Whole papers of students of the roster, fed for a few seconds.
    QTemporaryDir scans;
    ASSERT_TRUE(scans.isValid());
    QStringList students;
    for (int i = 10; i < 40; ++i)
        students << korvanetest::rosterNumber(i);
    korvanetest::writeStudentSheets(scans.path(), students);
    QSharedPointer<pm::ExamEngine> exam;
    ASSERT_NO_FATAL_FAILURE(openEnglish(exam));
    batch = exam->create_batch();
    ASSERT_TRUE(batch);
    const QSharedPointer<pm::FolderFeeder> feeder = facade->createFolderFeeder();
    feeder->setRootDir(scans.path());
    batch->setFeeder(feeder);
    ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/scanpage/scanresult")));
    page = window->scanPage()->resultPage();
    page->startAndShowBatch(batch);

    const QSharedPointer<pm::ExamDao> dao = batch->examDao();
    const int batchNo = batch->batchNo();
    const QString hiddenSql =
        QStringLiteral("select count(*) from student_surface where batch_no=%1 and (surface_status&%2)!=0")
            .arg(batchNo)
            .arg(0x400000);
    auto stored = [&](const QString &sql) {
        PM_DB_HELPER(helper, dao);
        QSqlQuery q(helper.database());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    };
    // The batch's papers the exam's database holds, a hidden one among them.
    const QString papersSql = QStringLiteral("select count(distinct paper_id) from student_surface where batch_no=%1 "
                                             "and (surface_status&%2)=0")
                                  .arg(batchNo)
                                  .arg(0x102);

    // The disk fills as soon as a drain has stored papers of the batch with
    // its last paper hidden, the exam's database held meanwhile, so that no
    // drain comes in between.
    bool filled = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!batch->isRunning())
                return true;
            PM_DB_HELPER(helper, dao);
            QSqlQuery q(helper.database());
            if (q.exec(hiddenSql) && q.next() && q.value(0).toInt() > 0 && q.exec(papersSql) && q.next()
                && q.value(0).toInt() >= 3) {
                SqliteDiskFull::fill(work.path());
                filled = true;
            }
            return filled;
        },
        120000));
    ASSERT_TRUE(filled) << "the run ended before a drain left its last paper hidden";

    // The run ends by its store failure; its summary.
    ScanComplete *summary = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (summary = window->findChild<ScanComplete *>()) && summary->isVisible(); },
                          120000))
        << "the batch " << (batch->isRunning() ? "runs" : "stopped") << "; summaries "
        << window->findChildren<ScanComplete *>().size() << "; papers listed " << page->queryModel()->rowCount();
    EXPECT_FALSE(batch->isRunning());
    ASSERT_GT(stored(hiddenSql), 0) << "the refresh at the run's end was stored after all";
    const int papers = stored(papersSql);
    ASSERT_GE(papers, 3);
    QStringList cells;
    for (int col = 0; col < 4; ++col)
        cells << summary->table()->item(0, col)->text();
    EXPECT_EQ(cells, QStringList({QString::number(papers), QString::number(papers - 1), "0", "1"}))
        << "total, normal, absent, exceptions: the hidden paper, a page missing, counts";
    EXPECT_EQ(summary->handleButton()->text(), QStringLiteral("异常处理"));
    EXPECT_EQ(summary->titleLabel()->text(), QStringLiteral("本次扫描没有完成"));
    summary->reject();

    // The result page lists the papers it can show, and offers no upload.
    auto *upload = page->findChild<QPushButton *>(QStringLiteral("btnTijiao"));
    EXPECT_EQ(page->queryModel()->rowCount(), papers - 1);
    EXPECT_FALSE(upload->isEnabled());
    EXPECT_FALSE(upload->toolTip().isEmpty());

    // Room again: the paper is shown by itself.
    SqliteDiskFull::free();
    EXPECT_TRUE(waitUntil([&] { return page->queryModel()->rowCount() == papers; }, 20000))
        << page->queryModel()->rowCount() << " of " << papers;
    EXPECT_EQ(stored(hiddenSql), 0);
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("labelshu2"))->text(), QStringLiteral("1"));
    EXPECT_FALSE(upload->isEnabled());
}


// "删除" of checked papers on a full disk: nothing is deleted, and one
// message says so. The box raised by the failed write is the only one and
// names the papers not deleted, no toast over it; with the box closed the
// page says it after the full disk, never "删除失败，请稍后再试". Once there is
// room the same delete goes through.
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

    const QString notDeleted = QStringLiteral("勾选的试卷没有删除。请清理该磁盘的空间后再次点击“删除”。");
    SqliteDiskFull::fill(work.path());
    ASSERT_NO_FATAL_FAILURE(deleteChecked());
    ASSERT_TRUE(waitUntil([&] { return !openBoxes(window.get()).isEmpty(); }, 20000)) << "the user is told";
    ASSERT_NO_FATAL_FAILURE(expectBoxNames(window.get(), notDeleted));
    const QList<MyMessageBox *> boxes = openBoxes(window.get());
    EXPECT_EQ(toastTexts(window.get()), QStringList()) << "nothing is drawn over the box";
    EXPECT_EQ(deleted(), 0);

    // The box closed, the disk still full: the page names the full disk.
    ASSERT_NO_FATAL_FAILURE(clickOk(boxes.first()));
    ASSERT_TRUE(waitUntil([&] { return openBoxes(window.get()).isEmpty(); }, 5000));
    ASSERT_NO_FATAL_FAILURE(deleteChecked());
    EXPECT_EQ(toastTexts(window.get()), QStringList({QStringLiteral("磁盘空间已满，") + notDeleted}));
    EXPECT_TRUE(openBoxes(window.get()).isEmpty());
    EXPECT_EQ(deleted(), 0);

    // Room again: the same delete goes through.
    SqliteDiskFull::free();
    ASSERT_NO_FATAL_FAILURE(deleteChecked());
    EXPECT_EQ(deleted(), 3);
    EXPECT_TRUE(openBoxes(window.get()).isEmpty());
    EXPECT_FALSE(toastTexts(window.get()).contains(QStringLiteral("删除失败，请稍后再试")));
}

// "扫描错了，删除本批次" in the run's summary on a full disk: the batch stays
// with its papers. The box raised by the failed write names the batch and
// how to delete its papers once there is room; with the box closed, the box
// of the refused delete says it after the full disk. Once there is room the
// delete goes through.
TEST_F(DiskFullNoticeTest, ABatchDeleteOnAFullDiskIsNamedAndDoneOnceThereIsRoom)
{
    ASSERT_NO_FATAL_FAILURE(showBatchOfPapers(2));
    ASSERT_TRUE(waitUntil([&] { return page->isVisible() && page->queryModel()->rowCount() == 2; }, 20000));
    const QSharedPointer<pm::ExamDao> dao = batch->examDao();
    auto batchStatus = [&] {
        PM_DB_HELPER(helper, dao);
        QSqlQuery q(helper.database());
        return q.exec(QStringLiteral("select batch_status from batch where batch_id=%1").arg(batch->batchNo()))
                       && q.next()
                   ? q.value(0).toInt()
                   : -1;
    };
    const int before = batchStatus();
    ASSERT_NE(before, 4);
    // The summary deletes a batch of an exam whose information is loaded.
    ASSERT_TRUE(waitUntil([&] { return batch->examEngine()->isBaseInfoEnsured(); }, 20000));
    // The run's summary, its delete confirmed, as the user does it.
    auto deleteBatch = [&] {
        page->batch_stoped(batch);
        ScanComplete *summary = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (summary = window->findChild<ScanComplete *>()) && summary->isVisible(); }));
        korvanetest::answerBox(window.get(), QStringLiteral("确定"));
        QTest::mouseClick(summary->findChild<QToolButton *>(QStringLiteral("btnDelete")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return window->findChild<ScanComplete *>() == nullptr; }));
    };
    const QString notDeleted =
        QStringLiteral("本批次没有删除，它的试卷都还在。请清理该磁盘的空间后，勾选这些试卷再点击“删除”。");

    SqliteDiskFull::fill(work.path());
    ASSERT_NO_FATAL_FAILURE(deleteBatch());
    ASSERT_TRUE(waitUntil([&] { return !openBoxes(window.get()).isEmpty(); }, 20000)) << "the user is told";
    ASSERT_NO_FATAL_FAILURE(expectBoxNames(window.get(), notDeleted));
    EXPECT_EQ(otherBoxTexts(window.get()), QStringList()) << "nothing is drawn over the box";
    EXPECT_EQ(batchStatus(), before);
    EXPECT_EQ(page->queryModel()->rowCount(), 2);

    // The box closed, the disk still full: the refusal says it.
    ASSERT_NO_FATAL_FAILURE(clickOk(openBoxes(window.get()).first()));
    ASSERT_TRUE(waitUntil([&] { return openBoxes(window.get()).isEmpty(); }, 5000));
    ASSERT_NO_FATAL_FAILURE(deleteBatch());
    ASSERT_TRUE(waitUntil([&] { return !otherBoxTexts(window.get()).isEmpty(); }, 20000));
    EXPECT_EQ(otherBoxTexts(window.get()), QStringList({QStringLiteral("磁盘空间已满，") + notDeleted}));
    EXPECT_TRUE(openBoxes(window.get()).isEmpty());
    EXPECT_EQ(batchStatus(), before);
    for (auto *box : window->findChildren<MyMessageBox *>())
        if (box->isVisible())
            box->done(0);

    // Room again: the delete goes through.
    SqliteDiskFull::free();
    ASSERT_NO_FATAL_FAILURE(deleteBatch());
    EXPECT_TRUE(waitUntil([&] { return batchStatus() == 4; }, 20000));
    EXPECT_TRUE(openBoxes(window.get()).isEmpty());
    EXPECT_EQ(otherBoxTexts(window.get()), QStringList());
}

// A change of the exception page's paper editor that a full disk refused:
// the box raised by its write names the change and what to do once there is
// room, no toast is drawn over it, and the editor stays on the page with
// the teacher's choices, nothing stored; with the box closed, the same click
// says it over the page. Once there is room the same click stores it.
struct EditorChange
{
    const char *name;
    int status;           // the paper's status bits
    const char *button;   // what the teacher clicks
    const char *caption;  // its caption
    const char *answer;   // the answer to the question it asks (none: it asks none)
    const char *notStored;
    bool save;            // a save of a student chosen in the form (else a delete)
};

void PrintTo(const EditorChange &c, std::ostream *os) { *os << c.name; }

class DiskFullEditorChange : public DiskFullNoticeTest, public ::testing::WithParamInterface<EditorChange>
{
};

TEST_P(DiskFullEditorChange, IsNamedInTheBoxAndTheEditorKeepsThePageAndTheChoices)
{
    const EditorChange &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(showBatch({{1, "2024000101", QStringLiteral("王伟"), "A", "1", c.status},
                                       {2, "2024000102", QStringLiteral("李芳"), "A", "1", 0x2000}}));
    ASSERT_TRUE(waitUntil([&] { return page->isVisible() && page->queryModel()->rowCount() == 2; }, 20000));
    ExHandleKaohaoError *editor = nullptr;
    int surface = 0;
    ASSERT_NO_FATAL_FAILURE(handleFirstException(&editor, &surface));
    auto *button = editor->findChild<QAbstractButton *>(QString::fromLatin1(c.button));
    ASSERT_TRUE(button && button->isEnabled());
    EXPECT_EQ(button->text(), QString::fromUtf8(c.caption));
    auto *names = editor->findChild<QComboBox *>(QStringLiteral("cbxXingming"));
    auto *numbers = editor->findChild<QComboBox *>(QStringLiteral("cbxNorvelhao"));
    QString chosen, chosenNumber;
    if (c.save) {
        chosen = standin::demo::demoStudents().at(3).name;
        ASSERT_NO_FATAL_FAILURE(korvanetest::chooseStudentByName(editor, chosen));
        chosenNumber = numbers->currentText();
        ASSERT_FALSE(chosenNumber.isEmpty());
    }
    auto stored = [&] {
        PM_DB_HELPER(helper, batch->examDao());
        QSqlQuery q(helper.database());
        if (!q.exec(QStringLiteral("select ifnull(student_id,''), surface_status from student_surface where surface_id=%1")
                        .arg(surface))
            || !q.next())
            return false;
        return c.save ? q.value(0).toString() == chosenNumber : (q.value(1).toInt() & 0x102) != 0;
    };
    auto click = [&] {
        if (c.answer)
            korvanetest::answerBox(window.get(), QString::fromUtf8(c.answer));
        QTest::mouseClick(button, Qt::LeftButton);
    };
    QSignalSpy shown(editor, &ExHandleKaohaoError::reqShow);
    QSignalSpy next(editor, &ExHandleKaohaoError::reqNextPaper);
    // The editor stays on the page, the teacher's choice in the form.
    auto expectKept = [&] {
        EXPECT_FALSE(stored());
        EXPECT_EQ(editor->surfaceId(), surface);
        EXPECT_EQ(shown.size(), 0) << "the editor moved on";
        EXPECT_EQ(next.size(), 0) << "the editor moved on";
        if (c.save) {
            EXPECT_EQ(names->currentText(), chosen);
            EXPECT_EQ(numbers->currentText(), chosenNumber);
        }
    };
    const QString notStored = QString::fromUtf8(c.notStored);

    SqliteDiskFull::fill(work.path());
    ASSERT_NO_FATAL_FAILURE(click());
    ASSERT_TRUE(waitUntil([&] { return !openBoxes(window.get()).isEmpty(); }, 20000)) << "the user is told";
    ASSERT_NO_FATAL_FAILURE(expectBoxNames(window.get(), notStored));
    EXPECT_EQ(toastTexts(window.get()), QStringList()) << "nothing is drawn over the box";
    expectKept();

    // The box closed, the disk still full: the same click says it.
    ASSERT_NO_FATAL_FAILURE(clickOk(openBoxes(window.get()).first()));
    ASSERT_TRUE(waitUntil([&] { return openBoxes(window.get()).isEmpty(); }, 5000));
    ASSERT_NO_FATAL_FAILURE(click());
    EXPECT_EQ(toastTexts(window.get()), QStringList({QStringLiteral("磁盘空间已满，") + notStored}));
    EXPECT_TRUE(openBoxes(window.get()).isEmpty());
    expectKept();

    // Room again: the same click stores it.
    SqliteDiskFull::free();
    ASSERT_NO_FATAL_FAILURE(click());
    EXPECT_TRUE(stored());
    EXPECT_TRUE(openBoxes(window.get()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiskFullEditorChange,
    ::testing::Values(
        EditorChange{"save", 0x2000, "btnSave", "保存", nullptr,
                     "本页的修改没有保存，右侧仍是您的选择。请清理该磁盘的空间后再次点击“保存”。", true},
        // The question before the editor leaves a paper whose choices
        // changed, answered "保存".
        EditorChange{"save_on_leaving", 0x2000, "btnNextPaper", "下一名学生", "保存",
                     "本页的修改没有保存，右侧仍是您的选择。请清理该磁盘的空间后再次点击“保存”。", true},
        EditorChange{"delete_page", 0x2000, "btnDelete", "删除本页", "确定",
                     "本页没有删除。请清理该磁盘的空间后再次点击“删除本页”。", false},
        // A paper submitted once: its delete takes the whole paper.
        EditorChange{"delete_paper", 0x2000 | 0x200000, "btnDelete", "删除试卷", "确定",
                     "这份试卷没有删除。请清理该磁盘的空间后再次点击“删除试卷”。", false}),
    [](const ::testing::TestParamInfo<EditorChange> &info) { return std::string(info.param.name); });
