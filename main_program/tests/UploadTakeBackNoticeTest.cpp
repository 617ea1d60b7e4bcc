// The window when an upload task is removed while the disk of its exam is
// full: the take-back of its papers cannot be stored, so no box says they
// were taken back; one says they are still submitted. Once the disk has
// room the take-back is stored by itself, and then the box names them.

#include "FullDiskWindow.h"

#include "DemoData.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "ScanPage.h"

#include "LogCapture.h"
#include "WaitUntil.h"
#include "WriteFailures.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerWorker.h"

#include <QFileInfo>
#include <QLabel>
#include <QSqlError>
#include <QSqlQuery>

using korvanetest::execSql;
using korvanetest::openBoxesNamed;
using tallmark::test::SqliteDiskFull;
using tallmark::test::waitUntil;

namespace {

int scalarOf(const QSharedPointer<pm::BaseDao> &dao, const QString &sql)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

} // namespace

class UploadTakeBackNoticeTest : public korvanetest::FullDiskWindowFixture
{
};

TEST_F(UploadTakeBackNoticeTest, ATakeBackTheDiskHasNoRoomForIsNotToldAsDone)
{
    QSharedPointer<pm::ExamEngine> exam;
    ASSERT_NO_FATAL_FAILURE(openOwnCardExam(exam));
    const QString scanExamId = exam->scanExamId();
    ASSERT_TRUE(window->scanPage());
    // One submitted page of a student of the roster, its upload task paused.
    korvanetest::insertSubmittedPage(exam->examDao());
    const QString task = scanExamId + QStringLiteral("_10001");
    execSql(facade->engine()->engineDao(),
         QStringLiteral("insert into upload_task(upload_task_id,scanexam_id,batch_id,commit_id,status,upload_count,"
                        "total_count) values('%1','%2',1,10001,2,0,1)")
             .arg(task, scanExamId));
    const QString committed =
        QStringLiteral("select count(*) from student_surface where commit_id=10001 and (surface_status&%1)!=0")
            .arg(0x100000);
    tallmark::test::LogCapture log;
    SqliteDiskFull::fill(QFileInfo(exam->examDao()->name()).absolutePath());

    // Removed as the upload dialog removes it, without the window waiting.
    pm::UploadManagerWorker *worker = facade->uploadManager()->worker();
    QMetaObject::invokeMethod(worker, "remove", Qt::QueuedConnection, Q_ARG(QString, task));
    ASSERT_TRUE(waitUntil(
        [&] {
            return !openBoxesNamed(window.get(), QStringLiteral("uploadNotTakenBackBox")).isEmpty()
                   || !openBoxesNamed(window.get(), QStringLiteral("uploadTakenBackBox")).isEmpty();
        },
        20000));
    EXPECT_TRUE(openBoxesNamed(window.get(), QStringLiteral("uploadTakenBackBox")).isEmpty())
        << "nothing is said to be taken back";
    const QList<MyMessageBox *> boxes = openBoxesNamed(window.get(), QStringLiteral("uploadNotTakenBackBox"));
    ASSERT_EQ(boxes.size(), 1);
    const QString text = boxes.first()->messageLabel()->text();
    EXPECT_TRUE(text.contains(QStringLiteral("没有撤回"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("database or disk is full"))) << text.toStdString();
    EXPECT_EQ(scalarOf(exam->examDao(), committed), 1) << "still submitted";

    // Once the disk has room the take-back is stored and told.
    SqliteDiskFull::free();
    ASSERT_TRUE(waitUntil([&] { return !openBoxesNamed(window.get(), QStringLiteral("uploadTakenBackBox")).isEmpty(); },
                          20000));
    EXPECT_EQ(scalarOf(exam->examDao(), committed), 0);
    EXPECT_EQ(openBoxesNamed(window.get(), QStringLiteral("uploadNotTakenBackBox")).size(), 1) << "told once";
}
