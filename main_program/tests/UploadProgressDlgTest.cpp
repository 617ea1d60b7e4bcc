// The upload progress dialog over a real workspace: the upload manager runs
// the tasks with the stand-in uploader (slowed), the dialog follows them and
// its row buttons pause, resume, cancel and delete them.
#include "GuiFixture.h"
#include "MyMessageBox.h"
#include "ScanPagesTestSupport.h"
#include "SmallWidgets.h"
#include "StallMonitor.h"
#include "UploadModel.h"
#include "UploadProgressDlg.h"
#include "UploadProgressOperator.h"
#include "WaitUntil.h"

#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerWorker.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <cstdio>

namespace {

using tallmark::test::waitUntil;

class UploadDialog : public ScanPagesFixture
{
protected:
    void scheduleNow(const QString &scanExamId)
    {
        manager()->recount(scanExamId);
        QMetaObject::invokeMethod(manager()->worker(), "startNextTask", Qt::QueuedConnection);
    }

    // The row of a task in the dialog, -1 when it is not listed.
    static int rowOf(UploadProgressDlg &dlg, const QString &task)
    {
        UploadModel *m = dlg.uploadModel();
        for (int r = 0; r < m->rowCount(); ++r) {
            if (m->index(r, 0).data(Qt::EditRole).toString() == task)
                return r;
        }
        return -1;
    }
    static QString stateText(UploadProgressDlg &dlg, const QString &task)
    {
        const int r = rowOf(dlg, task);
        return r < 0 ? QString() : UploadStatusItemDelegate::stateText(dlg.uploadModel()->index(r, 9).data().toInt());
    }
    bool waitState(UploadProgressDlg &dlg, const QString &task, const QString &text, int ms = 30000)
    {
        return waitUntil([&] { return stateText(dlg, task) == text; }, ms);
    }
};

TEST_F(UploadDialog, SelectExamMatchesTheExamIdWithItsSeparator)
{
    addExam(QStringLiteral("123"), QStringLiteral("5"));
    addExam(QStringLiteral("12"), QStringLiteral("1"));
    // Exam 12 comes first in the list (newest first).
    workspaceExec(QStringLiteral("update scanexam set create_time='2030-01-01 00:00:00' where scanexam_id='12_1'"));
    UploadProgressDlg dlg(&window);
    dlg.execAsyn();
    ASSERT_EQ(dlg.examModel()->index(1, 0).data().toString(), QStringLiteral("12"));

    dlg.selectExam(QStringLiteral("999_1"));
    EXPECT_EQ(dlg.examBox()->currentIndex(), 0);
    EXPECT_EQ(dlg.examBox()->currentText(), QStringLiteral("请选择考试"));
    EXPECT_EQ(dlg.subjectBox()->currentText(), QStringLiteral("请选择科目"));

    dlg.selectExam(QStringLiteral("123_5"));
    EXPECT_EQ(dlg.examBox()->currentIndex(), 2);
    EXPECT_EQ(dlg.subjectBox()->currentText(), QStringLiteral("数学"));
    const QModelIndex subject = dlg.examModel()->index(dlg.subjectBox()->currentIndex(), 2,
                                                       dlg.subjectBox()->rootModelIndex());
    EXPECT_EQ(subject.data().toString(), QStringLiteral("123_5"));
    dlg.selectExam(QStringLiteral("12_1"));
    EXPECT_EQ(dlg.examBox()->currentIndex(), 1);
    dlg.reject();
}

TEST_F(UploadDialog, FollowsAndControlsTheUploadOfSubmittedPapers)
{
    const QSharedPointer<pm::ExamDao> dao = addExam(QStringLiteral("E1"), QStringLiteral("S1"));
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1, 3);
    // The third paper's page images hang in the uploader: the task stays
    // running with two papers stored.
    qputenv("FERRANDEL_FAKE_MODE", "hang:30000");
    qputenv("FERRANDEL_FAKE_MATCH", "000031,000032");
    auto *dlg = new UploadProgressDlg(&window);
    dlg->execAsyn();
    dlg->selectExam(QStringLiteral("E1_S1"));
    const QString task = QStringLiteral("E1_S1_1");

    scheduleNow(QStringLiteral("E1_S1"));
    ASSERT_TRUE(waitUntil([&] { return rowOf(*dlg, task) >= 0; }, 10000));
    const int r = rowOf(*dlg, task);
    EXPECT_EQ(dlg->uploadModel()->index(r, 11).data().toInt() + dlg->uploadModel()->index(r, 10).data().toInt(), 3);
    ASSERT_TRUE(waitState(*dlg, task, QStringLiteral("上传中")));
    UploadProgressOperator *op = dlg->operatorOf(task);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->visibleButtons(), QStringList{QStringLiteral("暂停上传")});

    // Pause while the uploader is busy: the GUI keeps turning meanwhile.
    QSignalSpy done(dlg, &UploadProgressDlg::taskActionDone);
    tallmark::test::StallMonitor stall;
    stall.start();
    QTest::mouseClick(op->pauseButton(), Qt::LeftButton);
    EXPECT_TRUE(op->isBusy());
    EXPECT_FALSE(op->pauseButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 30000));
    stall.stop();
    std::printf("stall while pausing a task (uploader slowed): longest %lld ms over %d samples\n",
                static_cast<long long>(stall.longestStallMs()), stall.samples());
    EXPECT_EQ(taskStatus(task), 2);
    ASSERT_TRUE(waitState(*dlg, task, QStringLiteral("暂停上传"), 5000));
    op = dlg->operatorOf(task);
    EXPECT_FALSE(op->isBusy());
    EXPECT_EQ(op->visibleButtons(), (QStringList{QStringLiteral("继续上传"), QStringLiteral("取消上传")}));

    // Resume: the task runs to its end; the stand-in received the results.
    qunsetenv("FERRANDEL_FAKE_MODE");
    qunsetenv("FERRANDEL_FAKE_MATCH");
    QTest::mouseClick(op->resumeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }, 30000));
    QMetaObject::invokeMethod(manager()->worker(), "startNextTask", Qt::QueuedConnection);
    ASSERT_TRUE(waitState(*dlg, task, QStringLiteral("已完成")));
    const int fr = rowOf(*dlg, task);
    EXPECT_EQ(dlg->uploadModel()->index(fr, 7).data().toString(), QStringLiteral("100%"));
    EXPECT_EQ(dlg->uploadModel()->index(fr, 11).data().toInt(), 0);
    EXPECT_EQ(dlg->operatorOf(task)->visibleButtons(), QStringList{QStringLiteral("删除")});
    for (const char *key : {"N1", "N2", "N3"})
        EXPECT_EQ(results->acceptedCount(QLatin1String(key)), 1) << key;

    // A newer commit comes first. Its first paper is stored, its second one
    // hangs in the uploader; cancelling withdraws the second one only.
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 2, 4, 2);
    qputenv("FERRANDEL_FAKE_MODE", "hang:20000");
    qputenv("FERRANDEL_FAKE_MATCH", "000051,000052");
    scheduleNow(QStringLiteral("E1_S1"));
    const QString second = QStringLiteral("E1_S1_2");
    ASSERT_TRUE(waitUntil([&] { return rowOf(*dlg, second) == 0; }, 10000));
    ASSERT_TRUE(waitState(*dlg, second, QStringLiteral("上传中")));
    QTest::mouseClick(dlg->operatorOf(second)->pauseButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done.count() == 3; }, 30000));
    ASSERT_TRUE(waitState(*dlg, second, QStringLiteral("暂停上传"), 5000));
    QTest::mouseClick(dlg->operatorOf(second)->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done.count() == 4; }, 30000));
    ASSERT_TRUE(waitState(*dlg, second, QStringLiteral("已取消"), 5000)) << taskStatus(second);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where commit_id=2")).toInt(), 2);
    EXPECT_EQ(examScalar(dao, QStringLiteral("select count(*) from student_surface where paper_id=5 and commit_id is null "
                                             "and (surface_status & 1048576)=0")).toInt(), 2);
    EXPECT_EQ(dlg->operatorOf(second)->visibleButtons(), QStringList{QStringLiteral("删除")});

    // Delete, after the confirmation: the row leaves the list.
    korvanetest::whenShown<MyMessageBox>(&window, [](MyMessageBox *box) {
        for (QPushButton *b : box->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("确定") && b->isVisible())
                b->click();
    });
    QTest::mouseClick(dlg->operatorOf(second)->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done.count() == 5; }, 30000));
    EXPECT_TRUE(waitUntil([&] { return rowOf(*dlg, second) < 0; }, 5000));
    EXPECT_EQ(taskStatus(second), 32);
    EXPECT_EQ(rowOf(*dlg, task), 0);
    qunsetenv("FERRANDEL_FAKE_MODE");
    qunsetenv("FERRANDEL_FAKE_MATCH");
    dlg->reject();
    delete dlg;
}

// A workspace an earlier version left with a paper marked submitted whose
// last page has no commit, and a task of that commit-less group. Opened
// again, the dialog lists no task that cannot end: the commit's task
// uploads what it holds and finishes, and the commit-less one is gone.
TEST_F(UploadDialog, APaperMarkedSubmittedWithoutACommitLeavesNoTaskToWaitOn)
{
    const QSharedPointer<pm::ExamDao> dao = addExam(QStringLiteral("E1"), QStringLiteral("S1"));
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 10001, 1);
    addSurfaces(dao, QStringLiteral("E1"), QStringLiteral("S1"), {{13, 1, QStringLiteral("S1"), 1, 0, 0x300001}});
    workspaceExec(QStringLiteral("insert into upload_task(upload_task_id,scanexam_id,batch_id,commit_id,status,"
                                 "upload_count,total_count) values('E1_S1_0','E1_S1',1,0,0,0,1)"));
    // The program starts again on that workspace.
    ASSERT_TRUE(pm::EnginePublic::curInstance()->setWorkspace(root));
    engine = pm::EnginePublic::curInstance()->engine();
    workspaceDao = engine->engineDao();

    auto *dlg = new UploadProgressDlg(&window);
    dlg->execAsyn();
    dlg->selectExam(QStringLiteral("E1_S1"));
    EXPECT_TRUE(waitState(*dlg, QStringLiteral("E1_S1_10001"), QStringLiteral("已完成")));
    EXPECT_TRUE(waitUntil([&] { return rowOf(*dlg, QStringLiteral("E1_S1_0")) < 0; }, 5000));
    EXPECT_EQ(dlg->uploadModel()->rowCount(), 1);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N2")), 1);
    EXPECT_EQ(results->acceptedCount(QStringLiteral("N1")), 0) << "paper 1 waits to be submitted again";
    dlg->reject();
    delete dlg;
}

TEST_F(UploadDialog, ExamAndSubjectBoxesNarrowTheList)
{
    const QSharedPointer<pm::ExamDao> a = addExam(QStringLiteral("E1"), QStringLiteral("S1"));
    const QSharedPointer<pm::ExamDao> b = addExam(QStringLiteral("E1"), QStringLiteral("S2"));
    const QSharedPointer<pm::ExamDao> c = addExam(QStringLiteral("E2"), QStringLiteral("S1"));
    // Tasks that never start: the uploader fails at once and the manager is
    // told to pause nothing; only the rows are looked at.
    qputenv("FERRANDEL_FAKE_MODE", "hang:60000");
    addCommit(a, QStringLiteral("E1"), QStringLiteral("S1"), 1, 1, 1, 1);
    addCommit(b, QStringLiteral("E1"), QStringLiteral("S2"), 1, 2, 1, 1);
    addCommit(c, QStringLiteral("E2"), QStringLiteral("S1"), 1, 3, 1, 1);
    for (const char *id : {"E1_S1", "E1_S2", "E2_S1"})
        manager()->recount(QLatin1String(id));
    UploadProgressDlg dlg(&window);
    dlg.execAsyn();
    ASSERT_TRUE(waitUntil([&] { return dlg.uploadModel()->rowCount() == 3; }, 10000));
    auto listed = [&] {
        QStringList ids;
        for (int r = 0; r < dlg.uploadModel()->rowCount(); ++r)
            ids << dlg.uploadModel()->index(r, 1).data().toString();
        ids.sort();
        return ids;
    };
    dlg.selectExam(QStringLiteral("E1_S2"));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("E1_S2")});
    dlg.subjectBox()->setCurrentIndex(0); // "请选择科目": the whole exam
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("E1_S1"), QStringLiteral("E1_S2")}));
    dlg.examBox()->setCurrentIndex(0);
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("E1_S1"), QStringLiteral("E1_S2"), QStringLiteral("E2_S1")}));
    // Every listed row has its buttons.
    for (int r = 0; r < dlg.uploadModel()->rowCount(); ++r)
        EXPECT_TRUE(dlg.table()->indexWidget(dlg.uploadModel()->index(r, 12))) << r;
    qunsetenv("FERRANDEL_FAKE_MODE");
    dlg.reject();
}

} // namespace
