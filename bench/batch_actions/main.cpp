// bench_batch_actions [sheets]
// The actions a teacher takes in the window on a whole batch, on batches of
// <sheets> sheets (default 630, at least 42) recognised by the real engines
// from generated sheets, against the stand-in server in this process:
//  - a batch of the demo's import sheets copied over and over under new names
//    (duplicates, students not found, recognition failures ...): its
//    exception pages opened, then the batch deleted from the scan summary
//    ("扫描错了，删除本批次", confirmed);
//  - two batches of normal papers of as many students (two sides each): one
//    submitted from the scan summary ("上传"), the other with "点击上传";
//  - a second batch of the demo's copies: every paper checked with the
//    table header's box, then "删除" on the result page (confirmed).
// For each: the longest stall of the GUI thread's event loop from the click
// until the page shows the result and half a second after, its GUI-thread CPU
// time, and the wall time until the result shows; each stall is held to
// 100 ms and reported as pass or fail. The exit code is 0 when every action
// held, 1 when one did not, 2 for a command line it cannot use.
//
// With BENCH_BATCH_ACTIONS_LOG set, the program's own log lines are not
// silenced.
#include "DemoData.h"
#include "ExHandlePage.h"
#include "ExamRoutes.h"
#include "GroupedPaperModel.h"
#include "MyMessageBox.h"
#include "ObjectStorage.h"
#include "ResultEndpoint.h"
#include "ScanComplete.h"
#include "ScanResultModels.h"
#include "ScanResultPage.h"
#include "ScanRoutes.h"
#include "SmallWidgets.h"
#include "StallMonitor.h"
#include "StandInServer.h"
#include "ThreadCpuTime.h"
#include "ToolArguments.h"
#include "owncard/FilledCard.h"
#include "owncard/OwnCardSheets.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "batch/BatchEngine.h"
#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "template/SchemaLoader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

namespace oc = tallmark::test::owncard;
using tallmark::test::threadCpuMs;

// The comparison in measure is inclusive, so a stall of exactly this length passes. The verdict
// texts there spell out 100 ms and have to change with this value.
constexpr qint64 kGoalMs = 100;
// The number of jpg files the import folder has to hold; writeDemoCopies refuses any other number,
// and main makes its batches from whole sets of this size.
constexpr int kDemoImportSheets = 21;

// Turns the event loop until done() holds or the deadline passes.
bool turnUntil(const std::function<bool()> &done, int deadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition comes before the deadline, so something already true returns without turning
    // any events, and a result that arrives in the last slice still counts as reached.
    while (!done()) {
        if (clock.elapsed() > deadlineMs)
            return false;
        // Each slice handles events as they come and sleeps in between, so waiting costs hardly
        // any GUI-thread CPU. The condition is looked at about every 10 ms, which is also how
        // finely measure can tell when a result showed. One long event handler can carry the wait
        // past its deadline.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Adds a school of `count` students identified by their student number
// (20250001 ...) to a roster tree.
QJsonObject withMoreStudents(QJsonObject tree, int count)
{
    QJsonArray classes;
    // Classes hold 50 students and the last one takes the rest: 315 students make seven classes, c
    // = 0 to 6, with s = 300 to 314 in the last. A count of 0 adds a school without classes.
    for (int c = 0; c * 50 < count; ++c) {
        QJsonArray students;
        // s runs on across the classes, so numbers stay unique in the whole school. The userCode
        // of student s, 20250001 + s, has to equal the number writeNormalSheets draws on paper s,
        // or the papers would not belong to these students.
        for (int s = c * 50; s < count && s < (c + 1) * 50; ++s)
            students.append(QJsonObject{{"name", QStringLiteral("基准%1").arg(s + 1)},
                                        {"nameStr", QStringLiteral("基准%1").arg(s + 1)},
                                        {"studentIDType", 2},
                                        {"norvelID", QString::number(7000001 + s)},
                                        {"userCode", QString::number(20250001 + s)},
                                        {"examCode", QStringLiteral("2025%1").arg(s + 1, 6, 10, QLatin1Char('0'))},
                                        {"examSiteNo", QStringLiteral("第%1考场").arg(90 + c)},
                                        {"examSiteNum", s % 50 + 1}});
        classes.append(QJsonObject{{"classID", QString::number(9001 + c)},
                                   {"className", QStringLiteral("九年级%1班").arg(c + 1)},
                                   {"studentInfo", students}});
    }
    const QJsonObject school{{"unitID", "599"}, {"unitName", QStringLiteral("基准中学")}, {"unitNameStr", QStringLiteral("基准中学")},
                             {"classInfo", classes}};
    // Objects and arrays taken out of a QJsonObject are copies, so changing the innermost list
    // alone would leave the tree as it was. Each level is unpacked down to the units and then put
    // back from the inside out. The tree needs at least one province, city and district, since
    // assigning to [0] requires an existing element.
    QJsonArray provinces = tree.value(QStringLiteral("provinceInfo")).toArray();
    QJsonObject province = provinces.at(0).toObject();
    QJsonArray cities = province.value(QStringLiteral("cityInfo")).toArray();
    QJsonObject city = cities.at(0).toObject();
    QJsonArray districts = city.value(QStringLiteral("districtInfo")).toArray();
    QJsonObject district = districts.at(0).toObject();
    QJsonArray units = district.value(QStringLiteral("unitInfo")).toArray();
    units.append(school);
    district.insert(QStringLiteral("unitInfo"), units);
    districts[0] = district;
    city.insert(QStringLiteral("districtInfo"), districts);
    cities[0] = city;
    province.insert(QStringLiteral("cityInfo"), cities);
    provinces[0] = province;
    tree.insert(QStringLiteral("provinceInfo"), provinces);
    return tree;
}

// Both sides of the demo card for each of the added students, in order.
bool writeNormalSheets(const QString &folder, int papers)
{
    QDir().mkpath(folder);
    const oc::CardTruth base = standin::demo::ownCardTruth();
    // The card is laid out once and shared by all papers; what differs from paper to paper is only
    // the truth drawn on it.
    const QLNFMarkCardStruct card = oc::makeFilledCard(base);
    int file = 0;
    for (int p = 0; p < papers; ++p) {
        oc::CardTruth truth = base;
        // Both fields get the same number, so what is drawn and what is expected agree: paper 0
        // carries 20250001, paper 314 carries 20250315.
        truth.examNumber = truth.expectedExamNumber = QString::number(20250001 + p).toStdString();
        // Columns the demo's truth leaves empty must not carry over, as these papers are meant to
        // have a complete number.
        truth.emptyColumns.clear();
        for (int side = 0; side < int(card.surfaces.size()); ++side) {
            oc::SheetRequest request;
            request.surfacePosition = side;
            request.dpi = 150;
            // The lambda holds truth and side by reference, so it may only be called within this
            // iteration; renderSheet below is given the request while both still exist.
            request.draw = [&](cv::Mat &upright, double s0) { oc::drawFilledSurface(card, truth, side, upright, s0); };
            // One counter runs over all sides, so sorting by name keeps the sides of a paper
            // together: with two sides, paper 0 is 00001 and 00002, and paper 314 is 00629 and
            // 00630.
            const QString name = QStringLiteral("%1.jpg").arg(++file, 5, 10, QLatin1Char('0'));
            if (!cv::imwrite(QDir(folder).filePath(name).toStdString(), oc::renderSheet(card, request).image,
                             {cv::IMWRITE_JPEG_QUALITY, 90}))
                return false;
        }
    }
    return true;
}

// The demo's import sheets copied `copies` times under new names, each copy
// in the demo's order.
bool writeDemoCopies(const QString &demoImport, const QString &folder, int copies)
{
    QDir().mkpath(folder);
    const QStringList files = QDir(demoImport).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    // A different number of files would make the batch sizes main computes and prints untrue, so
    // it counts as a failure.
    if (files.size() != kDemoImportSheets)
        return false;
    // The copies are hard links, so many sheets take no extra image space. This needs both folders
    // on one file system, which holds as both lie in the same temporary folder, and it fails if a
    // name already exists. The prefix c001-, c002- and so on keeps each set together when sorted
    // by name.
    for (int c = 0; c < copies; ++c)
        for (const QString &f : files)
            if (::link(QFile::encodeName(QDir(demoImport).filePath(f)).constData(),
                       QFile::encodeName(QDir(folder).filePath(QStringLiteral("c%1-%2").arg(c + 1, 3, 10, QLatin1Char('0')).arg(f)))
                           .constData())
                != 0)
                return false;
    return true;
}

// Returns the subject only when its base information and its schema are both loaded; a subject
// that cannot be had, or is not ready within two minutes, gives null.
QSharedPointer<pm::ExamEngine> openSubject(const char *subjectId, const QString &name)
{
    const QSharedPointer<pm::ExamEngine> exam = pm::EnginePublic::curInstance()->examEngine(
        QJsonObject{{"examID", QString::fromLatin1(standin::demo::kTermExamId)},
                    {"examSubjectID", QString::fromLatin1(subjectId)},
                    {"examName", QStringLiteral("2024学年第一学期月考")},
                    {"subjectName", name}});
    if (!exam)
        return exam;
    exam->studentModel();
    const bool loaded = turnUntil(
        [&] {
            // Fetched anew at each look, because the loader, and the schema in it, may still be
            // null on the early ones.
            const QSharedPointer<pm::SchemaLoader> loader = exam->getSchemaLoader();
            return exam->baseInfoLastRefreshStatus() == 2 && exam->SchemaInfoLastRefreshStatus() == 2 && loader
                   && loader->schema();
        },
        120000);
    return loaded ? exam : QSharedPointer<pm::ExamEngine>();
}

// Runs one batch from start to stop and returns it for the later actions. Null means that no batch
// could be created or that the run did not stop within an hour.
QSharedPointer<pm::BatchEngine> importBatch(const QSharedPointer<pm::ExamEngine> &exam, const QString &folder)
{
    const QSharedPointer<pm::BatchEngine> batch = exam->create_batch();
    if (!batch)
        return batch;
    const QSharedPointer<pm::FolderFeeder> feeder = pm::EnginePublic::curInstance()->createFolderFeeder();
    feeder->setRootDir(folder);
    batch->setFeeder(feeder);
    bool stopped = false;
    // Connected before start, so that even a run that ends very quickly is noticed.
    QObject::connect(batch.data(), &pm::Service::stoped, [&stopped] { stopped = true; });
    QElapsedTimer clock;
    clock.start();
    batch->start();
    if (!turnUntil([&] { return stopped; }, 3600000))
        return {};
    const QAbstractItemModel *papers = batch->batchPaperModel().data();
    int exceptions = 0;
    for (int r = 0; r < papers->rowCount(); ++r)
        exceptions += (papers->index(r, 9).data().toInt() & 0xbb000) != 0;
    std::printf("  batch %d of %s: %d papers (%d with an exception) recognised in %.1f s\n", batch->batchNo(),
                qPrintable(exam->coursename()), papers->rowCount(), exceptions, double(clock.elapsed()) / 1000.0);
    // Importing takes long, and a redirected stdout is buffered in blocks; flushing makes each
    // batch's line appear as soon as it is done.
    std::fflush(stdout);
    return batch;
}

// Answers every box of the window with `result` while it lives.
class BoxAnswerer
{
public:
    // The window is kept as a plain pointer and has to outlive this object. The connection ends
    // with the timer, so no box is answered after the object is gone.
    BoxAnswerer(QWidget *window, int result)
    {
        // A box that runs its own event loop keeps the click that opened it from returning, so the
        // caller could not answer it afterwards. The timer goes on firing inside that inner loop
        // and closes the box from there.
        QObject::connect(&m_timer, &QTimer::timeout, [window, result] {
            // The search also finds boxes that are already closed but not yet deleted; the
            // visibility test keeps them from being answered a second time.
            for (MyMessageBox *box : window->findChildren<MyMessageBox *>())
                if (box->isVisible())
                    box->done(result);
        });
        // A box can stand for up to about 20 ms before it is answered, and that time is part of
        // the wall time measure prints.
        m_timer.start(20);
    }

private:
    QTimer m_timer;
};

// Returns the summary of an ended batch, or null when none turns up in the window within ten
// seconds; callers have to test for that.
ScanComplete *openSummary(ScanResultPage &page, const QSharedPointer<pm::BatchEngine> &batch)
{
    page.showBatch(batch);
    turnUntil([&] { return page.queryModel()->rowCount() == batch->batchPaperModel()->rowCount(); }, 60000);
    // The batches ended before this page was created, so the page is told of the end directly
    // here.
    page.batch_stoped(batch);
    ScanComplete *summary = nullptr;
    // The condition also stores what it finds, so summary is set as soon as the wait succeeds. The
    // search starts at the top window because the summary need not be a child of the page.
    turnUntil([&] { return (summary = page.window()->findChild<ScanComplete *>()) != nullptr; }, 10000);
    return summary;
}

// Starts true and can only turn false, in measure; one failed action therefore decides the closing
// line and the exit code.
bool g_allHeld = true;

// Runs the action, then turns the event loop until its result shows and
// half a second more; prints the figures.
void measure(const char *name, const std::function<void()> &action, const std::function<bool()> &shown)
{
    // What the page still had queued before the click is not counted.
    turnUntil([] { return false; }, 300);
    tallmark::test::StallMonitor stall;
    QElapsedTimer wall;
    stall.start();
    wall.start();
    // This clock belongs to the calling thread, so measure has to be called on the GUI thread for
    // the figure to mean what its label says.
    const double cpu0 = threadCpuMs();
    action();
    const bool done = turnUntil(shown, 120000);
    // Read before the extra half second, so the wall time ends where the result shows, while the
    // stall and the CPU time also cover what follows it.
    const qint64 until = wall.elapsed();
    turnUntil([] { return false; }, 500);
    stall.stop();
    const double cpu = threadCpuMs() - cpu0;
    // A result that never shows fails the action even if the event loop never stalled.
    const bool held = done && stall.longestStallMs() <= kGoalMs;
    g_allHeld = g_allHeld && held;
    std::printf("%-34s longest stall %6lld ms (%.1f ms GUI-thread CPU in it), shown after %6lld ms, %8.1f ms "
                "GUI-thread CPU in all: %s\n",
                name, static_cast<long long>(stall.longestStallMs()), stall.longestStallCpuMs(),
                static_cast<long long>(until), cpu,
                !done ? "FAIL (the result never showed)" : held ? "pass (<= 100 ms)" : "FAIL (> 100 ms)");
    std::fflush(stdout);
}

// Every paper of the batch's own model shows as submitted.
bool shownSubmitted(const QSharedPointer<pm::BatchEngine> &batch)
{
    const QAbstractItemModel *papers = batch->batchPaperModel().data();
    for (int r = 0; r < papers->rowCount(); ++r)
        if (!(papers->index(r, 9).data().toInt() & 0x100000))
            return false;
    // An empty model passes the loop without a single test; without this check a batch with no
    // papers would count as submitted at once.
    return papers->rowCount() > 0;
}

// Asks the database instead of the model. A paper with two matching surfaces counts once, and one
// such surface is enough. A count query yields a row even when nothing matches, so -1 means the
// query failed and 0 means no paper was submitted.
int committedPapers(const QSharedPointer<pm::BatchEngine> &batch)
{
    PM_DB_HELPER(helper, batch->examDao());
    QSqlQuery q(helper.database());
    if (!q.exec(QStringLiteral("select count(distinct paper_id) from student_surface where batch_no=%1 and "
                               "(surface_status & %2)<>0")
                    .arg(batch->batchNo())
                    .arg(0x100000))
        || !q.next())
        return -1;
    return q.value(0).toInt();
}

// Gives -1 when the query fails or the batch has no row, so the status printed after a deletion
// depends on the row still being there.
int batchStatus(const QSharedPointer<pm::ExamEngine> &exam, int batchNo)
{
    PM_DB_HELPER(helper, exam->examDao());
    QSqlQuery q(helper.database());
    if (!q.exec(QStringLiteral("select batch_status from batch where batch_id=%1").arg(batchNo)) || !q.next())
        return -1;
    return q.value(0).toInt();
}

} // namespace

int main(int argc, char **argv)
{
    int sheets = 630;
    static const char usage[] = "usage: bench_batch_actions [sheets]   (default 630, at least 42)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {{"sheets", 42, &sheets}}, "bench_batch_actions", usage);
    // A negative value means the arguments were read and the run goes on; anything else is the
    // exit code to leave with.
    if (answered >= 0)
        return answered;
    // Qt reads the platform and the logging rules when the application object is built, so both
    // variables are set before it. A platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("BENCH_BATCH_ACTIONS_LOG"))
        qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QApplication app(argc, argv);
    // The server runs in this process, so a proxy configured on the machine must not come between
    // it and the program.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Declared before the server, these folders are destroyed after it, and they are removed on
    // the early returns as well.
    QTemporaryDir serverData, scans, workspace, settings;
    // Settings of this run only.
    qputenv("TALLMARK_PROGRAM_DIR", settings.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());

    // An odd number of sheets is rounded up to a whole two-sided paper: 630 gives 315 papers, 43
    // gives 22 papers or 44 sheets.
    const int papers = (sheets + 1) / 2;
    standin::StandInServer server({QString::fromLatin1(DQLaunchContext::defaultSignKey()), serverData.path()});
    standin::ObjectStorage::install(server);
    standin::ResultEndpoint results(server);
    standin::ExamRoutes exams(server);
    standin::ScanRoutes rooms(server);
    standin::ExamDataSet data = standin::demo::makeDemoData(serverData.path());
    standin::demo::addScanDemoExams(data, QString::fromLatin1(standin::demo::kOwnCardSubjectId), &rooms);
    // The same normal sheets are imported into both subjects, so both rosters need the same added
    // students, one for each paper.
    for (const char *subject : {standin::demo::kTermSubjectByClass, standin::demo::kTermSubjectByRoom}) {
        const QString id = QString::fromLatin1(subject);
        data.studentInfo.insert(id, withMoreStudents(data.studentInfo.value(id), papers));
    }
    exams.setData(data);
    if (!server.start(0)) {
        std::fprintf(stderr, "bench_batch_actions: the stand-in server did not start\n");
        return 1;
    }
    // The address is asked for only after the server has started, and it has to be set before the
    // subjects below load their data from it.
    DQLaunchContext::GetInstance()->SetNorVelServer(server.baseUrl());
    DQLaunchContext::GetInstance()->SetObjectStorage(server.baseUrl() + QStringLiteral("/storage"));
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("teacher01"));

    // The sheets.
    {
        QProcess gen;
        gen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        gen.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tallmark-demo-scans"), {scans.path()});
        // The wait also fails when the program could not be started, so a missing generator ends
        // the run here, as does one that needs more than ten minutes.
        if (!gen.waitForFinished(600000) || gen.exitCode() != 0) {
            std::fprintf(stderr, "bench_batch_actions: the demo sheets were not written\n");
            return 1;
        }
    }
    const QString demoCopies = scans.filePath(QStringLiteral("copies"));
    const QString normal = scans.filePath(QStringLiteral("normal"));
    // Rounded up to whole sets: 630 sheets give 30 copies, while 50 give 3 copies, that is 63
    // sheets.
    const int copies = (sheets + kDemoImportSheets - 1) / kDemoImportSheets;
    if (!writeDemoCopies(scans.filePath(QStringLiteral("import")), demoCopies, copies) || !writeNormalSheets(normal, papers)) {
        std::fprintf(stderr, "bench_batch_actions: the sheets were not written\n");
        return 1;
    }
    std::printf("bench_batch_actions: %d demo sheets (%d copies of the %d import sheets), and %d normal papers (%d "
                "sheets) twice; %ld processors\n",
                copies * kDemoImportSheets, copies, kDemoImportSheets, papers, papers * 2, sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);

    if (!pm::EnginePublic::curInstance()->setWorkspace(workspace.filePath(QStringLiteral("teacher01")))) {
        std::fprintf(stderr, "bench_batch_actions: cannot open the workspace\n");
        return 1;
    }
    const QSharedPointer<pm::ExamEngine> english = openSubject(standin::demo::kTermSubjectByClass, QStringLiteral("英语"));
    const QSharedPointer<pm::ExamEngine> physics = openSubject(standin::demo::kTermSubjectByRoom, QStringLiteral("物理"));
    if (!english || !physics) {
        std::fprintf(stderr, "bench_batch_actions: the subjects did not load\n");
        return 1;
    }
    // All four batches are recognised before the window exists, so this work does not weigh on the
    // measured actions. The demo copies are imported twice because two different deletions each
    // use up a batch. The normal sheets go once into each subject, so no student has them twice in
    // the same one.
    const QSharedPointer<pm::BatchEngine> mixed = importBatch(english, demoCopies);
    const QSharedPointer<pm::BatchEngine> fromSummary = importBatch(english, normal);
    const QSharedPointer<pm::BatchEngine> byButton = importBatch(physics, normal);
    const QSharedPointer<pm::BatchEngine> checked = importBatch(english, demoCopies);
    if (!mixed || !fromSummary || !byButton || !checked) {
        std::fprintf(stderr, "bench_batch_actions: a batch run did not end\n");
        return 1;
    }

    QWidget window;
    window.resize(1100, 780);
    window.show();
    auto *page = new ScanResultPage(&window);
    page->resize(window.size());
    page->show();

    {   // The exception pages of the mixed batch.
        auto *exceptions = new ExHandlePage(&window);
        exceptions->setExceptionMode(true);
        exceptions->resize(window.size());
        exceptions->show();
        exceptions->raise();
        // Taken before the action so that an empty batch cannot pass: with 0 papers the result
        // never counts as shown and the action fails.
        const int groups = mixed->batchPaperModel()->rowCount();
        measure(
            "open the exception pages", [&] { exceptions->showBatch(mixed, -1); },
            [&] { return groups > 0 && exceptions->groupedModel()->rowCount() > 0; });
        std::printf("  %d papers listed for handling\n", exceptions->groupedModel()->rowCount());
        // Removed before the next action, so that this page neither covers the result page nor
        // takes part in its figures.
        delete exceptions;
    }
    {   // Submitted from the scan summary.
        ScanComplete *summary = openSummary(*page, fromSummary);
        // A missing summary and a missing button both end as null and share one message.
        auto *submit = summary ? summary->findChild<QPushButton *>(QStringLiteral("btnHandle")) : nullptr;
        if (!submit) {
            std::fprintf(stderr, "bench_batch_actions: no scan summary with its submit button\n");
            return 1;
        }
        const int all = fromSummary->batchPaperModel()->rowCount();
        measure(
            "submit from the scan summary", [&] { submit->click(); }, [&] { return shownSubmitted(fromSummary); });
        // The action counted as shown by the batch's model, while this number comes from the
        // database, so the line also tells whether what the page shows was stored.
        std::printf("  %d of %d papers submitted\n", committedPapers(fromSummary), all);
    }
    {   // "点击上传".
        page->showBatch(byButton);
        // The table is filled first, so that loading it is not charged to the upload click.
        turnUntil([&] { return page->queryModel()->rowCount() == byButton->batchPaperModel()->rowCount(); }, 60000);
        auto *upload = page->findChild<QPushButton *>(QStringLiteral("btnTijiao"));
        const int all = byButton->batchPaperModel()->rowCount();
        measure(
            "点击上传", [&] { upload->click(); }, [&] { return shownSubmitted(byButton); });
        std::printf("  %d of %d papers submitted\n", committedPapers(byButton), all);
    }
    {   // Every paper of a batch checked with the header's box, then "删除".
        page->showBatch(checked);
        const int all = checked->batchPaperModel()->rowCount();
        turnUntil([&] { return page->queryModel()->rowCount() == all; }, 60000);
        ZWHeaderView *header = page->tableHeader();
        // The click goes to the viewport because that is the widget of a header view that receives
        // mouse events. Five pixels into section 2 is where the box is expected, and checkedRows
        // reads the same column.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(2) + 5, 5));
        const auto checkedRows = [&] {
            int n = 0;
            for (int r = 0; r < page->queryModel()->rowCount(); ++r)
                n += page->queryModel()->index(r, 2).data(Qt::CheckStateRole).toInt() == Qt::Checked;
            return n;
        };
        turnUntil([&] { return checkedRows() == all; }, 10000);
        // Counted again because the wait may have run out; the check below then stops the run and
        // prints how many rows were marked.
        const int marked = checkedRows();
        auto *remove = page->findChild<QPushButton *>(QStringLiteral("btnShanchu"));
        // With no papers the batch would look emptied before the click and the deletion would pass
        // without having done anything.
        if (!remove || marked != all || all == 0) {
            std::fprintf(stderr, "bench_batch_actions: %d of %d papers checked, no delete button or no papers\n",
                         marked, all);
            return 1;
        }
        // Created before the click, since the confirmation has to be answered while the action is
        // still running, and gone at the end of the block.
        BoxAnswerer confirm(&window, 1);
        measure(
            "delete all checked papers", [&] { remove->click(); },
            [&] {
                // The emptied batch leaves the list; the page shows the next one.
                return checked->batchPaperModel()->rowCount() == 0
                       && (page->batchEngine != checked || page->queryModel()->rowCount() == 0);
            });
        std::printf("  %d papers checked, %d left in the batch\n", marked, checked->batchPaperModel()->rowCount());
    }
    {   // The mixed batch deleted from the scan summary.
        // This batch is deleted last, as the exception pages at the start needed it with all its
        // papers.
        ScanComplete *summary = openSummary(*page, mixed);
        auto *remove = summary ? summary->findChild<QToolButton *>(QStringLiteral("btnDelete")) : nullptr;
        if (!remove) {
            std::fprintf(stderr, "bench_batch_actions: no scan summary with its delete button\n");
            return 1;
        }
        BoxAnswerer confirm(&window, 1);
        // Both the batch's own papers and the table on the page have to be empty, so a deletion
        // the page does not yet show is still waited for.
        measure(
            "delete the batch from the summary", [&] { remove->click(); },
            [&] { return mixed->batchPaperModel()->rowCount() == 0 && page->queryModel()->rowCount() == 0; });
        std::printf("  batch status %d (4: deleted)\n", batchStatus(english, mixed->batchNo()));
    }
    std::printf("all actions held to %lld ms: %s\n", static_cast<long long>(kGoalMs), g_allHeld ? "yes" : "no");
    // The page goes first, while the engines, the workspace and the server it may use are still
    // there.
    delete page;
    // Switching to another workspace leaves the measured one while the server still runs and the
    // temporary folders still exist.
    pm::EnginePublic::curInstance()->setWorkspace(workspace.filePath(QStringLiteral("none")));
    server.stop();
    // A failed setup also returns 1; its message on stderr tells it apart from an action that
    // missed the goal.
    return g_allHeld ? 0 : 1;
}
