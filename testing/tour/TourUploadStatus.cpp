// The tour's pictures of the upload progress dialog and the exam scan status
// page, over a scratch workspace with upload tasks in every state and the
// scan status roster.
#include "ExamScanStatus.h"
#include "MyMessageBox.h"
#include "ScanPage.h"
#include "ScanStatusRoutes.h"
#include "StandInServer.h"
#include "UniversalOperateWidget.h"
#include "UploadModel.h"
#include "UploadProgressDlg.h"
#include "UploadProgressOperator.h"

#include "DQGlobalVariableMgr.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "db/ExamDbPoolManager.h"
#include "db/ModelUpdator.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerWorker.h"
#include "TourWait.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPushButton>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

} // namespace

// Fills a scratch workspace with two exam subjects, six upload tasks and a student roster for each
// subject, then pictures the upload dialog and the scan status page over that data. The rows go
// straight into the databases and the upload model is reloaded from there, so the data must be
// complete before the first window opens. The pages are children of one plain window, which is
// what gets pictured. At the end the workspace is let go, because its directory is removed when
// the function returns.
void tourUploadAndStatus(standin::StandInServer &server, const std::function<void(const QString &, QWidget *)> &shoot)
{
    // Stays in place for the whole function; the export pictures at the end change its answer
    // between clicks.
    standin::ExportRoutes exportRoutes(server);
    QTemporaryDir root;
    // Set before the workspace is opened. The roster below is made for the same account name.
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("demo"));
    if (!pm::EnginePublic::curInstance()->setWorkspace(root.path()))
        return;
    const QSharedPointer<pm::Engine> engine = pm::EnginePublic::curInstance()->engine();
    // The tour shows tasks as they are: the manager's worker does not run them.
    if (pm::UploadManagerWorker *worker = engine->uploadManager()->worker())
        QMetaObject::invokeMethod(
            worker, [worker] { if (worker->isRunning()) worker->stop(); }, Qt::BlockingQueuedConnection);
    const QString examId = QString::fromLatin1(standin::demo::kRosterExamId);
    // The order matters further down: index 0 is the subject with exam rooms, index 1 the one by
    // classes, and the tasks alternate between the two.
    const QString subjects[] = {QString::fromLatin1(standin::demo::kRosterRoomSubjectId),
                                QString::fromLatin1(standin::demo::kRosterClassSubjectId)};
    {
        PM_DB_HELPER(helper, engine->engineDao());
        // A subject is known as "exam_subject" and its folder as "exam/subject"; the loop that
        // adds the students makes that same folder.
        for (const QString &s : subjects)
            engine->engineDao()->insertScanExam(helper.database(), examId + QLatin1Char('_') + s, examId,
                                                QString::fromUtf8(standin::demo::kRosterExamName), s,
                                                s == subjects[0] ? QStringLiteral("英语") : QStringLiteral("物理"),
                                                examId + QLatin1Char('/') + s);
        // One task per state, newest commit first.
        const int states[] = {1, 0, 2, 8, 4, 16};
        const int uploaded[] = {3, 0, 2, 5, 7, 1};
        // Laid out by column: seven lists with one value per task. For i = 3 they get an id ending
        // in "_4", subject 1, 3 / 2 + 1 = 2, number 4, state 8, 5 uploaded and 7.
        QVector<QList<QVariant>> columns(7);
        for (int i = 0; i < 6; ++i) {
            columns[0] << QStringLiteral("%1_%2_%3").arg(examId, subjects[i % 2]).arg(i + 1);
            columns[1] << examId + QLatin1Char('_') + subjects[i % 2];
            columns[2] << i / 2 + 1;
            columns[3] << i + 1;
            columns[4] << states[i];
            columns[5] << uploaded[i];
            columns[6] << 7;
        }
        engine->engineDao()->insertUploadTask(helper.database(), columns);
        // The inserted columns carry no commit time, so it is set afterwards. Day 29 goes to task
        // 1 and day 24 to task 6, which makes task 1 the newest.
        QSqlQuery q(helper.database());
        for (int i = 0; i < 6; ++i)
            q.exec(QStringLiteral("update upload_task set commit_time='2024-12-2%1 10:00:00' where commit_id=%2")
                       .arg(9 - i).arg(i + 1));
    }
    const QSharedPointer<QStandardItemModel> tasks = engine->uploadManager()->uploadTaskModel();
    pm::UploadModelUpdator::reloadAll(tasks, engine->engineDao());
    // The rows may reach the model only once events run, so the tour waits until all six are
    // there.
    tour::waitFor([&] { return tasks->rowCount() == 6; });

    for (const QString &s : subjects) {
        // The folder is made before the subject's database is asked for, as that lies inside it.
        QDir().mkpath(root.filePath(examId + QLatin1Char('/') + s));
        const QSharedPointer<pm::ExamDao> dao = engine->examDbPoolManager()->getExamDao(examId + QLatin1Char('_') + s);
        PM_DB_HELPER(helper, dao);
        QSqlQuery q(helper.database());
        for (const auto &st : standin::demo::rosterStudents(QStringLiteral("demo"))) {
            q.prepare(QStringLiteral("insert into student(examineeID,unitID,unitName,classID,className,examineeName,"
                                     "uploadStatus,uploadNorvelID,examSiteNo,examSiteNum) values(?,?,?,?,?,?,?,?,?,?)"));
            // Values are bound by position, so their order has to match the column list above. The
            // upload status is 1 when the student has an uploader and 0 otherwise.
            for (const QVariant &v : {QVariant(st.norvelID), QVariant(st.unitID), QVariant(st.unitName),
                                      QVariant(st.classID), QVariant(st.className), QVariant(st.name),
                                      QVariant(st.uploadedBy.isEmpty() ? 0 : 1), QVariant(st.uploadedBy),
                                      QVariant(st.examSiteNo), QVariant(st.examSiteNum)})
                q.addBindValue(v);
            q.exec();
        }
        dao->insertBaseInfo(helper.database(), QStringLiteral("studentIDType"), QStringLiteral("3"));
        // This flag tells the two subjects apart for the status page: 1 for the one pictured by
        // exam rooms, 0 for the one pictured by schools.
        dao->insertBaseInfo(helper.database(), QStringLiteral("examRoomArrangement"), s == subjects[0] ? "1" : "0");
    }

    QWidget window;
    window.setObjectName(QStringLiteral("tourScanWindow"));
    window.setStyleSheet(QStringLiteral("#tourScanWindow{background:#FFFFFF;}"));
    window.resize(1100, 780);
    window.show();

    {   // The upload dialog: tasks in every state, then the delete confirmation.
        auto *dlg = new UploadProgressDlg(&window);
        dlg->execAsyn();
        tour::pump(100);
        shoot(QStringLiteral("100-upload-progress"), &window);
        UploadModel *model = dlg->uploadModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            auto *op = dlg->operatorOf(model->index(r, 0).data(Qt::EditRole).toString());
            // isHidden asks only about the button itself, whereas isVisible would also be false
            // for a button whose parents are not shown. The first row that offers deletion is
            // enough.
            if (op && !op->deleteButton()->isHidden()) {
                // Armed before the click, because the click may not return until the confirmation
                // is answered. The timer then takes the picture and rejects the box, so that the
                // task stays in the list.
                QTimer::singleShot(200, [&window, &shoot] {
                    for (MyMessageBox *box : window.findChildren<MyMessageBox *>()) {
                        if (!box->isVisible())
                            continue;
                        shoot(QStringLiteral("101-upload-delete-confirmation"), &window);
                        box->reject();
                    }
                });
                QTest::mouseClick(op->deleteButton(), Qt::LeftButton);
                break;
            }
        }
        // Tasks 1, 3 and 5 belong to this subject.
        dlg->selectExam(examId + QLatin1Char('_') + subjects[0]);
        tour::pump(50);
        shoot(QStringLiteral("102-upload-progress-one-subject"), &window);
        // A task deleted: the papers whose result it had not sent are named.
        MyMessageBox *takenBack = MyMessageBox::showNotice(
            dlg, ScanPage::uploadTakenBackText({{1001, QStringLiteral("20240002")}, {1003, QStringLiteral("20240004")}}));
        // This notice and the next are raised directly with sample values; no task is deleted for
        // them.
        tour::pump(50);
        shoot(QStringLiteral("102-upload-task-deleted-papers-taken-back"), &window);
        takenBack->done(0);
        tour::pump(50);
        // A task deleted while the exam's disk is full: nothing taken back yet.
        MyMessageBox *notTakenBack = MyMessageBox::showNotice(
            dlg, ScanPage::uploadNotTakenBackText(QStringLiteral("/home/teacher/Tallmark/demo01/1002/100201/exam.db"),
                                                  QStringLiteral("database or disk is full")));
        tour::pump(50);
        shoot(QStringLiteral("102-upload-task-deleted-on-a-full-disk"), &window);
        notTakenBack->done(0);
        tour::pump(50);
        dlg->reject();
        delete dlg;
    }

    {   // The status page: school view, one school's students, export toasts.
        auto *page = new ExamScanStatus(&window);
        page->resize(window.size());
        page->show();
        // Starts with the subject by classes, whose first view lists the schools.
        page->showExam(engine->examEngine(examId + QLatin1Char('_') + subjects[1]));
        tour::pump(100);
        shoot(QStringLiteral("103-scan-status-schools"), &window);
        for (auto *w : page->schoolTable()->findChildren<UniversalOperateWidget *>()) {
            // Finds the operation cell that carries "12" and clicks its button, which leads to the
            // students of that school.
            if (w->buttonData(257).toString() == QLatin1String("12")) {
                QTest::mouseClick(w->findChild<QPushButton *>(), Qt::LeftButton);
                break;
            }
        }
        tour::pump(100);
        shoot(QStringLiteral("104-scan-status-students"), &window);
        // The same page is given the other subject, which also takes it out of the student view.
        page->showExam(engine->examEngine(examId + QLatin1Char('_') + subjects[0]));
        tour::pump(100);
        shoot(QStringLiteral("105-scan-status-exam-rooms"), &window);

        QTemporaryDir saved;
        // Stands in for the file dialog, which would wait for a person to choose. The lambda holds
        // saved by reference, so it must be taken out again before saved goes.
        ExamScanStatus::setSaveFileDialog([&saved](QWidget *, const QString &, const QString &, const QString &) {
            return saved.filePath(QStringLiteral("students.xlsx"));
        });
        auto *button = page->findChild<QPushButton *>(QStringLiteral("btnDaochu"));
        QTest::mouseClick(button, Qt::LeftButton);
        tour::pump(300);
        shoot(QStringLiteral("106-scan-status-export-done"), &window);
        // Lets the toast of this export disappear, so that the next picture shows only its own.
        tour::pump(3200);
        exportRoutes.setAnswer(standin::ExportRoutes::Answer::JsonError);
        QTest::mouseClick(button, Qt::LeftButton);
        tour::pump(300);
        shoot(QStringLiteral("107-scan-status-export-refused"), &window);
        tour::pump(3200);
        exportRoutes.setAnswer(standin::ExportRoutes::Answer::ServerError);
        QTest::mouseClick(button, Qt::LeftButton);
        tour::pump(300);
        shoot(QStringLiteral("108-scan-status-export-failed"), &window);
        // Must happen while saved still exists, or a later export would call a lambda with a
        // dangling reference.
        ExamScanStatus::setSaveFileDialog(nullptr);
        delete page;
    }
    // Uploads are closed while the workspace and its databases are still in place.
    engine->closeUploads();
    // The scratch workspace goes with this function: the facade lets go of it.
    pm::EnginePublic::curInstance()->setWorkspace(QStringLiteral("/dev/null/no-workspace"));
}
