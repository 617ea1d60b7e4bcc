// The headless road at volume: about 1,000 generated own-card sheets of the
// demo exam imported in four batches (recognised and stored), the paper
// model settled, every paper with a student submitted (one commit per
// batch) and uploaded to the stand-in server and its object storage, all in
// this process. Reports per stage the wall time, sheets per second and the
// process CPU time per sheet (all threads), the CPU time per sheet of the
// child processes the stage ran (the uploader runs once per image), and the
// peak resident set (VmHWM). On a shared machine wall figures move with the
// load; CPU per sheet stays steady.
//
// The uploads are paced by the upload engine's tick (one image and one
// result per task per tick), so one commit per batch lets four tasks run
// side by side, as four scanned batches would.
//
// Usage: bench_road [sheets (default 1000)]
// With BENCH_ROAD_LOG set, the program's own log lines are not silenced.
#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "DemoData.h"
#include "ProcessStats.h"
#include "ExamRoutes.h"
#include "ObjectStorage.h"
#include "ResultEndpoint.h"
#include "ScanRoutes.h"
#include "StandInServer.h"
#include "batch/BatchEngine.h"
#include "engine/ExamEngine.h"
#include "os/ImageMemory.h"
#include "result/SurfaceStatus.h"
#include "road/HeadlessRoad.h"
#include "ToolArguments.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using tallmark::test::peakRssKb;
using tallmark::test::processCpuMs;

// CPU time (user and system) of the child processes that ended and were
// waited for, in milliseconds.
double childrenCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

struct Stage
{
    const char *name;
    QElapsedTimer wall;
    double cpu0 = 0;
    double children0 = 0;
    explicit Stage(const char *n) : name(n)
    {
        wall.start();
        cpu0 = processCpuMs();
        children0 = childrenCpuMs();
    }
    void report(int sheets) const
    {
        const double s = double(wall.elapsed()) / 1000.0;
        const int n = std::max(1, sheets);
        std::printf("%-22s %6d sheets %8.1f s wall %8.1f sheets/s %8.1f ms CPU/sheet %8.1f ms child CPU/sheet\n",
                    name, sheets, s, s > 0 ? sheets / s : 0.0, (processCpuMs() - cpu0) / n,
                    (childrenCpuMs() - children0) / n);
        std::fflush(stdout);
    }
};

void note(const QString &line)
{
    std::printf("  %s\n", line.trimmed().toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    int wanted = 1000;
    static const char usage[] = "usage: bench_road [sheets]   (default 1000, at least 40)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {{"sheets", 40, &wanted}}, "bench_road", usage);
    if (answered >= 0)
        return answered;
    platform::keepFreedImageMemory();
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("BENCH_ROAD_LOG"))
        qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    // The stand-in server with the demo data, in this process.
    QTemporaryDir serverData, scans, workspace;
    standin::StandInServer server({QString::fromLatin1(DQLaunchContext::defaultSignKey()), serverData.path()});
    standin::ObjectStorage::install(server);
    standin::ResultEndpoint results(server);
    standin::ExamRoutes exams(server);
    standin::ScanRoutes rooms(server);
    standin::ExamDataSet data = standin::demo::makeDemoData(serverData.path());
    standin::demo::addScanDemoExams(data, QString::fromLatin1(standin::demo::kOwnCardSubjectId), &rooms);
    exams.setData(data);
    if (!server.start(0)) {
        std::fprintf(stderr, "bench_road: the stand-in server did not start\n");
        return 1;
    }
    DQLaunchContext::GetInstance()->SetNorVelServer(server.baseUrl());
    DQLaunchContext::GetInstance()->SetObjectStorage(server.baseUrl() + QStringLiteral("/storage"));
    qputenv("FERRANDEL_STORAGE_URL", (server.baseUrl() + QStringLiteral("/storage/")).toUtf8());
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("teacher01"));

    // The sheets: the demo import folder with bulk papers, split into four
    // batch folders in file order.
    {
        QProcess gen;
        gen.setProcessChannelMode(QProcess::ForwardedChannels);
        gen.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tallmark-demo-scans"),
                  {scans.path(), QString::number(std::max(0, (wanted - 19) / 2))});
        if (!gen.waitForFinished(1800000) || gen.exitCode() != 0) {
            std::fprintf(stderr, "bench_road: the sheets were not generated\n");
            return 1;
        }
    }
    const QDir import(QDir(scans.path()).filePath(QStringLiteral("import")));
    const QStringList files = import.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    constexpr int kBatches = 4;
    QStringList folders;
    for (int b = 0; b < kBatches; ++b) {
        folders << QDir(scans.path()).filePath(QStringLiteral("batch%1").arg(b + 1));
        QDir().mkpath(folders.last());
    }
    // Papers stay whole: a batch takes a run of whole sheets pairs.
    const int perBatch = (files.size() / kBatches + 1) & ~1;
    for (int i = 0; i < files.size(); ++i)
        ::link(QFile::encodeName(import.filePath(files[i])).constData(),
               QFile::encodeName(QDir(folders[std::min(kBatches - 1, i / perBatch)]).filePath(files[i])).constData());
    const int sheets = files.size();
    std::printf("bench_road: %d sheets in %d batches, %ld threads, server %s\n", sheets, kBatches,
                sysconf(_SC_NPROCESSORS_ONLN), qPrintable(server.baseUrl()));

    pm::road::HeadlessRoad road(note);
    const long peak0 = peakRssKb();
    if (!road.openWorkspace(workspace.path()))
        return 1;
    const QJsonObject subject{{"examID", standin::demo::kTermExamId},
                              {"examSubjectID", standin::demo::kTermSubjectByClass},
                              {"examName", QStringLiteral("2024学年第一学期月考")},
                              {"subjectName", QStringLiteral("英语")}};
    const QSharedPointer<pm::ExamEngine> exam = road.openSubject(subject, 60000);
    if (!exam)
        return 1;

    Stage recognise("recognise + store");
    for (const QString &folder : folders)
        if (!road.importFolder(exam, folder, 3600000))
            return 1;
    recognise.report(sheets);

    Stage model("paper model");
    const QList<pm::road::PaperRow> rows = road.papers(exam, 600000);
    model.report(sheets);

    // Every paper with a student goes up, duplicates included (the bulk
    // papers repeat the roster's students).
    Stage submit("submit");
    QMap<int, QVector<int>> byBatch;
    for (const pm::road::PaperRow &r : rows)
        if (r.paperId > 0 && !r.student.isEmpty() && !(r.status & pm::PAPER_COMMIT))
            byBatch[r.batchNo] << r.paperId;
    for (auto it = byBatch.cbegin(); it != byBatch.cend(); ++it)
        if (!exam->batch_engine(it.key())->submit_papers(it.value()))
            return 1;
    const pm::road::UploadCounts submitted = road.uploadCounts(exam);
    submit.report(submitted.images);

    Stage upload("upload");
    const bool done = road.waitForUploads({exam}, 3600000);
    upload.report(submitted.images);
    const pm::road::UploadCounts c = road.uploadCounts(exam);
    std::printf("%d papers in the model, %d submitted, %d posted (server: %d), %d of %d images stored\n", rows.size(),
                c.papersSubmitted, c.papersPosted, results.postCount(), c.imagesStored, c.images);
    std::printf("peak resident set %ld MB (%ld MB before the workspace was opened)\n", peakRssKb() / 1024,
                peak0 / 1024);
    return done ? 0 : 1;
}
