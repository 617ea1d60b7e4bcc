// bench_scan_pages [schools] [tasks]
// 1. The exam scan status page of a subject with <schools> schools of four
//    classes of twelve students: GUI-thread CPU time and wall time of its
//    first show (showExam, including loading the student model).
// 2. The upload progress dialog over <tasks> upload tasks: CPU time of its
//    construction, then ten row changes per second (uploaded count and
//    state) for five seconds: GUI-thread CPU time per second and the longest
//    event-loop stall.
// Thread CPU time is what a busy shared machine does not inflate.
#include "ExamScanStatus.h"
#include "StallMonitor.h"
#include "ThreadCpuTime.h"
#include "ToolArguments.h"
#include "UploadModel.h"
#include "UploadProgressDlg.h"

#include "DQGlobalVariableMgr.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "db/ExamDbPoolManager.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "upload/UploadManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using tallmark::test::threadCpuMs;

namespace {

// Inserts schools x 48 rows. The counter n runs on across classes and schools, so each student
// gets an ID of their own. For example n = 100 is the fifth student of class 1 in school 3 (2 x 48
// = 96 come before), with ID 6000100 and exam site 4.
void fillStudents(const QSharedPointer<pm::ExamDao> &dao, int schools)
{
    PM_DB_HELPER(helper, dao);
    // One transaction spans all the inserts, so the rows are committed together and not one by
    // one.
    helper.beginTransction();
    QSqlQuery q(helper.database());
    q.prepare(QStringLiteral("insert into student(examineeID,unitID,unitName,classID,className,examineeName,uploadStatus,"
                             "uploadNorvelID,examSiteNo,examSiteNum) values(?,?,?,?,?,?,?,?,?,?)"));
    int n = 0;
    for (int s = 0; s < schools; ++s) {
        for (int c = 0; c < 4; ++c) {
            for (int i = 0; i < 12; ++i, ++n) {
                // Values bind by position, so these calls must keep the order of the column list
                // above; after exec() the next student's binding starts again at the first column.
                q.addBindValue(QString::number(6000000 + n));
                q.addBindValue(QString::number(s + 1));
                q.addBindValue(QStringLiteral("学校%1").arg(s + 1));
                // School 1 has class IDs 10 to 13, school 2 has 20 to 23. The factor of ten leaves
                // room for the four classes without IDs colliding.
                q.addBindValue(QString::number((s + 1) * 10 + c));
                q.addBindValue(QStringLiteral("%1班").arg(c + 1));
                q.addBindValue(QStringLiteral("学生%1").arg(n));
                // Every third student counts as uploaded, and half of those carry the ID "me": n =
                // 0 and 6 do, n = 3 and 9 do not.
                q.addBindValue(n % 3 == 0 ? 1 : 0);
                q.addBindValue(n % 6 == 0 ? QStringLiteral("me") : QStringLiteral("other"));
                // Sites hold thirty students in running order and ignore class and school borders:
                // site 2 takes n = 30 to 59, which spans schools 1 and 2.
                q.addBindValue(QStringLiteral("第%1考场").arg(n / 30 + 1));
                q.addBindValue(n / 30 + 1);
                q.exec();
            }
        }
    }
    helper.commit();
}

} // namespace

int main(int argc, char **argv)
{
    int schools = 200;
    int tasks = 500;
    static const char usage[] = "usage: bench_scan_pages [schools [tasks]]   (default 200 and 500)\n";
    const int answered = tallmark::tool::readNumberArguments(
        argc, argv,
        {{"schools", 1, &schools}, {"tasks", 1, &tasks}},
        "bench_scan_pages", usage);
    // A negative answer means the arguments were read and the run goes on; anything else is the
    // exit code.
    if (answered >= 0)
        return answered;
    // Has to be set before QApplication is constructed, which picks the platform plugin. A
    // platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir root;
    // Must match the "me" that fillStudents writes, so that some uploads belong to the logged-in
    // user.
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("me"));

    if (!pm::EnginePublic::curInstance()->setWorkspace(root.path())) {
        std::fprintf(stderr, "bench_scan_pages: cannot open the workspace\n");
        return 1;
    }
    const QSharedPointer<pm::Engine> engine = pm::EnginePublic::curInstance()->engine();
    {
        PM_DB_HELPER(helper, engine->engineDao());
        // The key B1_S1 is used again below for the exam's database, its engine and the upload
        // tasks; the last value is the relative folder created next.
        engine->engineDao()->insertScanExam(helper.database(), QStringLiteral("B1_S1"), QStringLiteral("B1"),
                                            QStringLiteral("基准考试"), QStringLiteral("S1"), QStringLiteral("数学"),
                                            QStringLiteral("B1/S1"));
    }
    QDir().mkpath(root.filePath(QStringLiteral("B1/S1")));
    const QSharedPointer<pm::ExamDao> dao = engine->examDbPoolManager()->getExamDao(QStringLiteral("B1_S1"));
    fillStudents(dao, schools);

    QWidget window;
    window.resize(1100, 780);
    window.show();

    {   // 1. First show of the status page.
        auto *page = new ExamScanStatus(&window);
        page->resize(window.size());
        page->show();
        const QSharedPointer<pm::ExamEngine> exam = engine->examEngine(QStringLiteral("B1_S1"));
        // Loading the model ahead of the second clock keeps its cost out of the showExam figure;
        // it is printed separately.
        const double load0 = threadCpuMs();
        exam->studentModel(); // the engine's own share: reading the students into its model
        const double load = threadCpuMs() - load0;
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = threadCpuMs();
        page->showExam(exam);
        // Runs the events that showExam posted, so that work falls inside the measured span.
        QCoreApplication::processEvents();
        const double cpu = threadCpuMs() - cpu0;
        std::printf("status page first show: %d schools, %d students, %d totals rows: %.1f ms GUI-thread CPU, %lld ms "
                    "wall (the student model's load before it: %.1f ms)\n",
                    schools, schools * 48, page->schoolTable()->model()->rowCount(), cpu,
                    static_cast<long long>(wall.elapsed()), load);
        delete page;
    }

    {   // 2. The upload dialog with many tasks.
        // The data is laid out by column: entry t of all seven lists makes one task, so each pass
        // must append to every list. For t = 12 the last two values are 2 and 10.
        QVector<QList<QVariant>> columns(7);
        for (int t = 0; t < tasks; ++t) {
            columns[0] << QStringLiteral("B1_S1_%1").arg(t + 1);
            columns[1] << QStringLiteral("B1_S1");
            columns[2] << 1;
            columns[3] << t + 1;
            columns[4] << 2; // paused: the scheduler leaves them alone
            columns[5] << t % 10;
            columns[6] << 10;
        }
        {
            // The tasks are committed before the dialog is constructed, so its construction is
            // timed with them in place.
            PM_DB_HELPER(helper, engine->engineDao());
            helper.beginTransction();
            engine->engineDao()->insertUploadTask(helper.database(), columns);
            helper.commit();
        }
        double cpu0 = threadCpuMs();
        auto *dlg = new UploadProgressDlg(&window);
        dlg->execAsyn();
        QCoreApplication::processEvents();
        std::printf("upload dialog with %d tasks: construction and first show %.1f ms GUI-thread CPU, %d rows\n", tasks,
                    threadCpuMs() - cpu0, dlg->uploadModel()->rowCount());

        const QSharedPointer<QStandardItemModel> model = engine->uploadManager()->uploadTaskModel();
        tallmark::test::StallMonitor stall;
        QTimer updates;
        // One change per 100 ms gives about fifty in the five seconds below.
        updates.setInterval(100);
        int changes = 0;
        QObject::connect(&updates, &QTimer::timeout, [&] {
            const int row = int(QRandomGenerator::global()->bounded(model->rowCount()));
            const int uploaded = model->index(row, 10).data().toInt();
            // The modulus keeps the count within 0 to 10: 9 becomes 10, then 10 wraps to 0.
            model->setData(model->index(row, 10), (uploaded + 1) % 11);
            // The state follows the parity of the old count: an old 4 gives state 1, an old 5
            // gives state 2.
            model->setData(model->index(row, 9), uploaded % 2 == 0 ? 1 : 2);
            ++changes;
        });
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        stall.start();
        cpu0 = threadCpuMs();
        updates.start();
        loop.exec();
        updates.stop();
        stall.stop();
        // The divisor 5.0 is the loop's run time in seconds and must change together with the 5000
        // ms above.
        std::printf("upload dialog, %d row changes in 5 s: %.2f ms GUI-thread CPU per second, longest stall %lld ms\n",
                    changes, (threadCpuMs() - cpu0) / 5.0, static_cast<long long>(stall.longestStallMs()));
        dlg->reject();
        delete dlg;
    }
    // Called once the dialog is gone and while the temporary workspace still exists; root removes
    // that folder when main returns.
    engine->closeUploads();
    return 0;
}
