// Upload throughput through the stand-ins on loopback: page images through
// the uploader program into the stand-in object storage, paper results to the
// stand-in result endpoint, all scheduled by the upload manager.
//
//   bench_upload [--papers N] [--commits N] [--uploader PATH]
//
// Prints images per second and results per second next to the ceiling that
// the engine's 300 ms tick sets (one image start and one result start per
// tick and engine, at most four engines), and the cost of one uploader run
// and one result post measured alone, so the bound can be read off.
#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "ObjectStorage.h"
#include "ResultEndpoint.h"
#include "StandInServer.h"
#include "Corriden.h"
#include "MyNetWorkMgr.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "db/ExamDbPoolManager.h"
#include "engine/Engine.h"
#include "ToolArguments.h"
#include "upload/ImgUploadTask.h"
#include "upload/UploadEngine.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerWorker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkProxy>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <clocale>
#include <cstdio>

namespace {

// Returns the first column of the first row, or -1 when the query fails or yields no row. A count
// cannot be -1, so a failed query in the poll below simply looks like "not finished yet" and is
// tried again.
int scalar(const QSharedPointer<pm::BaseDao> &dao, const QString &sql)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

// Average wall time of uploader runs made strictly one after another, process start included. The
// total is divided by runs, so runs must be above zero. Each run stores under its own name,
// bench/floor/0.png, 1.png and so on.
double uploaderRunMs(const QString &file, int runs)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.start(pm::ImgUploadTask::uploaderProgram(), {file, QStringLiteral("bench/floor/%1.png").arg(i)});
        // Gives one run at most 30 s; the QProcess destructor kills a program that is still
        // running then.
        p.waitForFinished(30000);
    }
    return double(t.elapsed()) / runs;
}

// Average wall time of signed posts that carry an empty JSON object, sent one at a time to the
// result path. The reply is read but not examined, so this measures the round trip and not
// acceptance.
double resultPostMs(const QString &base, int runs)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < runs; ++i) {
        QString reply;
        MyNetWorkMgr().PostData(base + QStringLiteral("/korvane-api/korvane/handleResultList?"),
                                Corriden::MD5SignedParams({{QStringLiteral("json"), QStringLiteral("{}")}}), reply, -1);
    }
    return double(t.elapsed()) / runs;
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] =
        "usage: bench_upload [--papers N] [--commits N] [--uploader PATH]\n"
        "  --papers: papers of two pages each (default 500); --commits: commits of one task each (default 4, at most\n"
        "  the papers); --uploader: another uploader program (e.g. /bin/true, to take the uploader's own cost out)\n";
    const char *const tool = "bench_upload";
    int papers = 500;
    int commits = 4;
    QString uploader; // the program's own when empty
    {
        const tallmark::tool::Arguments args =
            tallmark::tool::readArguments(argc, argv, {}, {"--papers", "--commits", "--uploader"});
        // A negative value means that nothing has ended the program yet; zero or more is the exit
        // status to return, and the later checks are skipped.
        int answered = tallmark::tool::answerHelpOrUnknown(args, tool, usage);
        if (answered < 0)
            answered = tallmark::tool::readNumbers(args, 0, {}, tool, usage);
        for (const auto &[option, value] : args.values) {
            if (answered >= 0)
                break;
            if ((option == "--papers" && !tallmark::tool::readWholeNumber(value, 1, &papers))
                || (option == "--commits" && !tallmark::tool::readWholeNumber(value, 1, &commits)))
                answered = tallmark::tool::refuseArguments(
                    tool, option + " is a whole number of at least 1, not \"" + value + "\"", usage);
            else if (option == "--uploader" && value.empty())
                answered = tallmark::tool::refuseArguments(tool, "--uploader names a program", usage);
            else if (option == "--uploader")
                uploader = QString::fromLocal8Bit(value.c_str());
        }
        // Checked after the loop because the two options may come in either order. With 2 papers
        // and 4 commits the formula below would fill only commits 1 and 3, and the engine count in
        // the report would be too high.
        if (answered < 0 && commits > papers)
            answered = tallmark::tool::refuseArguments(
                tool, "--commits is at most the papers (" + std::to_string(papers) + "), not "
                          + std::to_string(commits),
                usage);
        if (answered >= 0)
            return answered;
    }
    // Must be set before QGuiApplication is constructed, which is when Qt picks its platform
    // plugin; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Comes after the application object, because Qt's constructor adopts the user's locale on
    // Unix; without this the report could print decimal commas.
    std::setlocale(LC_NUMERIC, "C");
    // Only warnings and critical messages have text in this pattern, which keeps debug output out
    // of the report.
    qSetMessagePattern(QStringLiteral("%{if-warning}%{message}%{endif}%{if-critical}%{message}%{endif}"));
    if (!uploader.isEmpty())
        pm::ImgUploadTask::setUploaderProgramForTesting(uploader);

    // Keeps Qt's loopback requests from going through a proxy configured on the machine.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Declared before the server and the engine, so these folders are removed only after both have
    // been destroyed.
    QTemporaryDir workspace, serverData, programDir;
    qputenv("TALLMARK_PROGRAM_DIR", programDir.path().toUtf8());
    standin::StandInServer server({QString::fromLatin1(DQLaunchContext::defaultSignKey()), serverData.path()});
    standin::ObjectStorage::install(server);
    standin::ResultEndpoint results(server);
    if (!server.start(0)) {
        std::fprintf(stderr, "cannot start the stand-in server\n");
        return 1;
    }
    // The address is asked for only once the server has started. Child processes inherit this
    // environment, so an uploader started from here sees the storage address, and a
    // FERRANDEL_FAKE_MODE left in the calling shell does not reach it.
    qputenv("FERRANDEL_STORAGE_URL", (server.baseUrl() + QStringLiteral("/storage/")).toUtf8());
    qunsetenv("FERRANDEL_FAKE_MODE");
    DQLaunchContext::GetInstance()->SetNorVelServer(server.baseUrl());
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("bench"));

    const QString root = QDir(workspace.path()).absolutePath();
    auto engine = QSharedPointer<pm::Engine>::create();
    engine->setSelf(engine);
    engine->setWorkspace(root, QString());
    {
        // The key E1_S1 entered here is the one that getExamDao and recount are given later, and
        // E1/S1 matches the folder made below.
        PM_DB_HELPER(helper, engine->engineDao());
        engine->engineDao()->insertScanExam(helper.database(), QStringLiteral("E1_S1"), QStringLiteral("E1"),
                                            QStringLiteral("bench"), QStringLiteral("S1"), QStringLiteral("bench"),
                                            QStringLiteral("E1/S1"));
    }
    // QImage::save creates no folders, so this one must exist before the first page is written.
    QDir().mkpath(root + QStringLiteral("/E1/S1/b1"));
    const QSharedPointer<pm::ExamDao> dao = engine->examDbPoolManager()->getExamDao(QStringLiteral("E1_S1"));
    if (!dao) {
        std::fprintf(stderr, "cannot open the exam database\n");
        return 1;
    }

    // Small page images (a 200 x 280 grey page with a mark), two per paper.
    QImage page(200, 280, QImage::Format_Grayscale8);
    page.fill(235);
    {
        // All rows go in under one transaction, which is committed before the clock starts, so
        // seeding is no part of the measured time.
        PM_DB_HELPER(helper, dao);
        helper.beginTransction();
        QSqlQuery q(helper.database());
        for (int p = 1; p <= papers; ++p) {
            // Spreads the papers evenly in consecutive blocks. With 500 papers and 4 commits,
            // paper 125 gives 1 + 496 / 500 = 1, paper 126 gives 1 + 500 / 500 = 2 and paper 500
            // gives 1 + 1996 / 500 = 4.
            const int commit = 1 + (p - 1) * commits / papers;
            q.prepare(QStringLiteral("insert into student(examineeID,studentIDType,norvelID,uploadStatus) values(?,0,?,0)"));
            q.addBindValue(QStringLiteral("S%1").arg(p));
            q.addBindValue(QStringLiteral("N%1").arg(p));
            q.exec();
            for (int s = 1; s <= 2; ++s) {
                // Numbers the pages without gaps from 1: paper 1 has ids 1 and 2, paper 2 has 3
                // and 4, up to twice the paper count.
                const int id = p * 2 + s - 2;
                const QString relative = QStringLiteral("E1/S1/b1/%1.png").arg(id, 6, 10, QLatin1Char('0'));
                // Blackens one more pixel per page, moving along the row and then down: id 199
                // marks (199, 0) and id 200 marks (0, 1). The page is never refilled, so earlier
                // marks stay.
                page.setPixel(id % 200, (id / 200) % 280, 0);
                page.save(root + QLatin1Char('/') + relative);
                q.prepare(QStringLiteral(
                    "insert into student_surface(surface_id,batch_no,surface_num,commit_id,remote_path,student_id,"
                    "paper_id,surface_status,surface_result,image_upload_status,paper_upload_status,schema_version,"
                    "student_match_type) values(?,1,?,?,?,?,?,1048577,?,0,0,'v1',0)"));
                // Values bind by position and must follow the order of the question marks above.
                // Both upload states start at 0, and the poll waits for 2.
                q.addBindValue(id);
                q.addBindValue(s);
                q.addBindValue(commit);
                q.addBindValue(relative);
                q.addBindValue(QStringLiteral("S%1").arg(p));
                q.addBindValue(p);
                // arg() replaces both %1 markers, so page 2 carries pageNum 2 and questionNum 2.
                q.addBindValue(QStringLiteral(
                    R"({"correctedImgInfo":{"orgImageURL":""},"pageList":[{"onePageImage":[{"pageNum":%1}],"recognitionResult":[{"questionNum":%1,"isObjective":1,"recognitionItem":"A"}]}]})").arg(s));
                q.exec();
            }
        }
        helper.commit();
    }
    const int images = papers * 2;

    const QSharedPointer<pm::UploadManager> manager = engine->uploadManager();
    QElapsedTimer clock;
    clock.start();
    manager->recount(QStringLiteral("E1_S1"));
    // Queued, so the call runs from the event loop of the worker's thread and not inside this
    // statement.
    QMetaObject::invokeMethod(manager->worker(), "startNextTask", Qt::QueuedConnection);

    // -1 stands for "not reached" and remains so if the time limit ends the run; the rates and the
    // exit status test for it.
    qint64 imagesDoneMs = -1, resultsDoneMs = -1, firstResultMs = -1;
    QTimer poll;
    // Completion is noticed only on a poll, so the recorded times can be about 100 ms late.
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int storedImages = scalar(dao, QStringLiteral("select count(*) from student_surface where image_upload_status=2"));
        // Counts a paper once, as soon as either of its two page rows has state 2.
        const int acceptedPapers = scalar(dao, QStringLiteral("select count(distinct paper_id) from student_surface where paper_upload_status=2"));
        if (firstResultMs < 0 && acceptedPapers > 0)
            firstResultMs = clock.elapsed();
        if (imagesDoneMs < 0 && storedImages == images)
            imagesDoneMs = clock.elapsed();
        // The accepted papers alone end the run; the image count is only recorded.
        if (resultsDoneMs < 0 && acceptedPapers == papers) {
            resultsDoneMs = clock.elapsed();
            app.quit();
        }
    });
    poll.start();
    // Upper limit of 20 minutes, so that a stalled upload still leads to a report and exit status
    // 2.
    QTimer::singleShot(20 * 60 * 1000, &app, &QCoreApplication::quit);
    app.exec();
    poll.stop();

    const int engines = qMin(commits, pm::UploadManagerWorker::kMaxEngines);
    // Starts per second of one engine: 1000 / 300 = 3.33, so four engines reach at most 13.33, and
    // the 1000 images of the default run need at least about 75 s.
    const double perEngine = 1000.0 / pm::UploadEngine::kTickMs;
    const double imgRate = imagesDoneMs > 0 ? images * 1000.0 / imagesDoneMs : 0.0;
    // Measured from the first accepted result, which leaves out the wait for the first images. The
    // condition also keeps the divisor above zero.
    const double resRate = resultsDoneMs > firstResultMs && firstResultMs >= 0
                               ? papers * 1000.0 / (resultsDoneMs - firstResultMs) : 0.0;
    // Measured after the event loop has ended. Page 000001.png exists in every run, since at least
    // one paper is required.
    const double uploaderMs = uploaderRunMs(root + QStringLiteral("/E1/S1/b1/000001.png"), 20);
    const double postMs = resultPostMs(server.baseUrl(), 20);
    // Integer division: one engine gets 5, two get 3, and three or four get 2. It is calculated
    // here and not asked of the engines.
    const int quota = engines < 1 ? 4 : 4 / engines + 1;

    std::printf("upload benchmark: %d papers, %d page images, %d commits, %d engines, %d cores\n", papers, images,
                commits, engines, QThread::idealThreadCount());
    std::printf("  all images stored after   %8.1f s   -> %6.2f images/s\n", imagesDoneMs / 1000.0, imgRate);
    std::printf("  all results accepted after %7.1f s   -> %6.2f results/s (from the first accepted result)\n",
                resultsDoneMs / 1000.0, resRate);
    std::printf("  tick ceiling: %d engines x 1 start / %d ms = %6.2f images/s and %6.2f results/s\n", engines,
                pm::UploadEngine::kTickMs, engines * perEngine, engines * perEngine);
    std::printf("  one uploader run alone: %6.1f ms; one result post alone: %6.1f ms; quota %d in flight per engine\n",
                uploaderMs, postMs, quota);
    // The tick bounds the run when an upload is over before its engine may
    // start the next one (uploader run < quota x tick) and the measured rate
    // is close to the ceiling; otherwise the uploads themselves do.
    const bool tickBound = uploaderMs < quota * pm::UploadEngine::kTickMs && imgRate >= 0.8 * engines * perEngine;
    std::printf("  results over the whole run: %6.2f results/s (results follow their images, so they share the images' pace)\n",
                resultsDoneMs > 0 ? papers * 1000.0 / resultsDoneMs : 0.0);
    // For example, a 120 ms run with quota 2 uses 100 x 120 / (2 x 300) = 20 percent.
    std::printf("  bound: %s (one uploader run uses %.0f%% of the %d x %d ms an engine's image slots allow)\n",
                tickBound ? "the 300 ms tick, not the upload code" : "the uploads themselves",
                100.0 * uploaderMs / (quota * pm::UploadEngine::kTickMs), quota, pm::UploadEngine::kTickMs);
    // Called while the server and the temporary folders still exist.
    engine->closeUploads();
    return resultsDoneMs > 0 ? 0 : 2;
}
