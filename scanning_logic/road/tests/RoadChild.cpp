// Child of the road's kill test: the demo day of RoadTest in a process of
// its own, so that the test can kill it (SIGKILL) at any point and start it
// again on the same workspace. A restart does what the user does after a
// crash: opens the workspace, scans again the sheets that were not stored
// (and the whole paper whose sheets were stored only in part, after
// deleting its stored sheets), resolves and submits what is left, and lets
// the uploads finish.
//
//   pellmor_road_child <workspace> <server> <scans> <rescan folder> [--hang-last-image] [--paced]
//   pellmor_road_child <workspace> <server> <scans> <rescan folder> --hold-partial-paper
//
// Prints "fed" for every image handed to a batch, the road's steps, "hang
// <file>" when the last image of the first subject is made to hang in the
// uploader, and "uploaded" at the end.
//
// With --paced it waits, after each line it prints, for a line on its
// standard input, as tallmark-road does with TALLMARK_ROAD_PACED=1: held at
// a "fed" line it takes no further image.
//
// With --hold-partial-paper the child scans, as a scanner does, a whole
// paper of the first subject and the first sheets of the next two, and
// then waits for more sheets that never come: it prints "held <n>" once n
// sheets are stored and the incomplete last paper is hidden, and waits to
// be killed.
#include "RoadTestSupport.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "batch/BatchEngine.h"
#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/ExamEngine.h"
#include "road/HeadlessRoad.h"
#include "result/SurfaceStatus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSqlQuery>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

bool paced = false;

void print(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    if (paced) {
        int c = 0;
        while ((c = std::getchar()) != EOF && c != '\n') {
        }
    }
}

using roadtest::fileHash;

// The stored surfaces (id, batch) of each image, by the hash of its bytes,
// in the order they were stored (two sheets may be equal bytes: the two
// papers of a duplicate are drawn alike). Deleted surfaces are left out; the
// images the user threw away (listed in the thrown-away file) count as
// stored with no surface.
QMap<QByteArray, QList<QPair<int, int>>> storedImages(const QSharedPointer<pm::ExamEngine> &exam,
                                                      const QString &thrownAway)
{
    QMap<QByteArray, QList<QPair<int, int>>> out;
    PM_DB_HELPER(helper, exam->examDao());
    QSqlQuery q(helper.database());
    q.exec(QStringLiteral("select surface_id, batch_no, local_path from student_surface where (surface_status&%1)=0 "
                          "order by surface_id")
               .arg(pm::DELETED));
    while (q.next())
        out[fileHash(q.value(2).toString())] << qMakePair(q.value(0).toInt(), q.value(1).toInt());
    QFile thrown(thrownAway);
    if (thrown.open(QIODevice::ReadOnly))
        for (const QByteArray &line : thrown.readAll().split('\n'))
            if (!line.isEmpty())
                out[QByteArray::fromHex(line)] << qMakePair(0, 0);
    return out;
}

int storedCount(const QSharedPointer<pm::ExamEngine> &exam)
{
    PM_DB_HELPER(helper, exam->examDao());
    QSqlQuery q(helper.database());
    return q.exec(QStringLiteral("select count(*) from student_surface")) && q.next() ? q.value(0).toInt() : -1;
}

// The sheets of the folder still to be scanned, linked into the rescan
// folder in their order; false when none.
bool pendingSheets(const QSharedPointer<pm::ExamEngine> &exam, const QString &folder, const QString &rescan,
                   const QString &thrownAway)
{
    const roadtest::Truth truth = roadtest::readTruth(folder);
    QMap<QByteArray, QList<QPair<int, int>>> stored = storedImages(exam, thrownAway);
    QStringList pending;
    for (auto it = truth.sheetsOfPaper.cbegin(); it != truth.sheetsOfPaper.cend(); ++it) {
        QList<QPair<int, int>> storedOfPaper;
        for (int s : it.value()) {
            QList<QPair<int, int>> &same = stored[fileHash(truth.sheets.at(s).file)];
            if (!same.isEmpty())
                storedOfPaper << same.takeFirst();
        }
        if (storedOfPaper.size() == it.value().size())
            continue;
        for (const auto &surface : storedOfPaper) {
            const QSharedPointer<pm::BatchEngine> batch = exam->batch_engine(surface.second);
            if (surface.first > 0 && (!batch || !batch->delete_surface(surface.first)))
                print(QStringLiteral("the partly stored paper's surface %1 was not deleted").arg(surface.first));
        }
        for (int s : it.value())
            pending << truth.sheets.at(s).file;
    }
    if (pending.isEmpty())
        return false;
    QDir(rescan).removeRecursively();
    QDir().mkpath(rescan);
    for (const QString &file : pending)
        ::link(QFile::encodeName(file).constData(),
               QFile::encodeName(QDir(rescan).filePath(QFileInfo(file).fileName())).constData());
    print(QStringLiteral("%1 sheets to scan again").arg(pending.size()));
    return true;
}

// The local file of the uploadable surface with the highest id among the
// papers about to be submitted.
QString lastImageToSubmit(const QSharedPointer<pm::ExamEngine> &exam)
{
    PM_DB_HELPER(helper, exam->examDao());
    QSqlQuery q(helper.database());
    q.exec(QStringLiteral("select local_path from student_surface where commit_id is null and (surface_status&%1)=0 "
                          "and (surface_status&%2)=0 order by surface_id desc limit 1")
               .arg(pm::ExamDao::kNotUploadedMask)
               .arg(0xbb000));
    if (!q.next())
        return QString();
    // subject/batch folder/file: the object name ends so, and no other does.
    const QStringList parts = q.value(0).toString().split(QLatin1Char('/'));
    return QStringList(parts.mid(parts.size() - 3)).join(QLatin1Char('/')).remove(QStringLiteral(".norvel.png"));
}

// Deletes the paper's surfaces and notes their images as thrown away.
void throwAway(pm::road::HeadlessRoad &road, const QSharedPointer<pm::ExamEngine> &exam, const pm::road::PaperRow &paper,
               const QString &thrownAway)
{
    QByteArray hashes;
    {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        q.exec(QStringLiteral("select local_path from student_surface where batch_no=%1 and ifnull(paper_id,0)=%2 and "
                              "(surface_status&%3)=0")
                   .arg(paper.batchNo)
                   .arg(paper.paperId)
                   .arg(pm::DELETED));
        while (q.next())
            hashes += fileHash(q.value(0).toString()).toHex() + '\n';
    }
    if (road.deleteSurfaces(exam, paper)) {
        QFile f(thrownAway);
        if (f.open(QIODevice::Append))
            f.write(hashes);
    }
}

// A scanner's run: the sheets of a folder, then a wait for more sheets with
// the tray empty; the run ends only when it is stopped.
class WaitingScanner : public pm::IFeeder
{
public:
    explicit WaitingScanner(const QString &folder) : m_sheets(QSharedPointer<pm::FolderFeeder>::create())
    {
        m_sheets->setRootDir(folder);
        connect(m_sheets.data(), &pm::IFeeder::imgReady, this, &pm::IFeeder::imgReady);
    }
    bool isRunning() override { return m_running; }
    void start() override
    {
        m_running = true;
        m_sheets->start();
    }
    void stop() override
    {
        m_sheets->stop();
        m_running = false;
        emit stoped();
    }
    void setWorkDir(QString workDir) override { m_sheets->setWorkDir(workDir); }
    int type() override { return 2; }

private:
    QSharedPointer<pm::FolderFeeder> m_sheets;
    bool m_running = false;
};

// Scans a whole two-sheet paper and the first sheets of the next two of the
// folder in a new batch, and prints "held <n>" once the stored ones end with
// a hidden paper; the batch never ends.
int holdPartialPaper(const QSharedPointer<pm::ExamEngine> &exam, const QString &folder, const QString &rescan)
{
    const roadtest::Truth truth = roadtest::readTruth(folder);
    QStringList sheets;
    for (auto it = truth.sheetsOfPaper.cbegin(); it != truth.sheetsOfPaper.cend() && sheets.size() < 4; ++it) {
        const QList<int> &of = it.value();
        if (of.size() != 2 || truth.sheets.at(of.first()).status != QLatin1String("normal"))
            continue;
        sheets << truth.sheets.at(of.at(0)).file;
        if (sheets.size() == 1)
            sheets << truth.sheets.at(of.at(1)).file;
    }
    if (sheets.size() != 4)
        return 8;
    // The run keeps its newest sheet until the next one (or the end of the
    // run) shows where it belongs: the fourth sheet is never stored.
    const int stored = 3;
    QDir(rescan).removeRecursively();
    QDir().mkpath(rescan);
    for (int i = 0; i < sheets.size(); ++i)
        ::link(QFile::encodeName(sheets[i]).constData(),
               QFile::encodeName(QDir(rescan).filePath(QStringLiteral("%1.jpg").arg(i + 1, 3, 10, QLatin1Char('0'))))
                   .constData());
    const QSharedPointer<pm::BatchEngine> batch = exam->create_batch();
    batch->setFeeder(QSharedPointer<WaitingScanner>::create(rescan));
    batch->start();
    QString last;
    const bool held = pm::road::waitFor(
        [&] {
            PM_DB_HELPER(helper, exam->examDao());
            QSqlQuery q(helper.database());
            if (!q.exec(QStringLiteral("select count(*), ifnull(sum((surface_status&%1)!=0),0) from student_surface")
                            .arg(pm::PAPER_HIDE_UNCOUNT))
                || !q.next())
                return false;
            const QString now = QStringLiteral("stored %1, hidden %2").arg(q.value(0).toInt()).arg(q.value(1).toInt());
            if (now != last)
                print(last = now);
            return q.value(0).toInt() == stored && q.value(1).toInt() == 1;
        },
        60000);
    if (!held)
        return 9;
    print(QStringLiteral("held %1").arg(stored));
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 2;
    const bool hangLast = args.contains(QStringLiteral("--hang-last-image"));
    paced = args.contains(QStringLiteral("--paced"));
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    DQLaunchContext::GetInstance()->SetNorVelServer(args.at(2));
    DQLaunchContext::GetInstance()->SetObjectStorage(args.at(2) + QStringLiteral("/storage"));
    qputenv("FERRANDEL_STORAGE_URL", (args.at(2) + QStringLiteral("/storage/")).toUtf8());
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("teacher01"));

    pm::road::HeadlessRoad road(print);
    road.onImageFed([] { print(QStringLiteral("fed")); });
    if (!road.openWorkspace(args.at(1)))
        return 3;
    QList<QSharedPointer<pm::ExamEngine>> exams;
    for (const QJsonObject &s : roadtest::demoSubjects()) {
        exams << road.openSubject(s, 60000);
        if (!exams.last())
            return 4;
    }
    const QStringList folders = roadtest::demoFolders(args.at(3));
    if (args.contains(QStringLiteral("--hold-partial-paper")))
        return holdPartialPaper(exams[0], folders[0], QDir(args.at(4)).filePath(QStringLiteral("held")));
    const QString thrownAway = QDir(args.at(4)).filePath(QStringLiteral("thrown-away"));
    // "stored <n>" whenever the first subject's count of stored surfaces
    // changes, so that the test can kill a batch that stored a part.
    QTimer storedTicker;
    int lastStored = storedCount(exams[0]);
    QObject::connect(&storedTicker, &QTimer::timeout, [&] {
        const int n = storedCount(exams[0]);
        if (n != lastStored)
            print(QStringLiteral("stored %1").arg(lastStored = n));
    });
    storedTicker.start(50);
    for (int i = 0; i < exams.size(); ++i) {
        const QString rescan = QDir(args.at(4)).filePath(QString::number(i));
        if (!pendingSheets(exams[i], folders[i], rescan, thrownAway))
            continue;
        const bool ok = exams[i]->lastBatchEngine() ? bool(road.continueBatch(exams[i], rescan, 600000))
                                                    : bool(road.importFolder(exams[i], rescan, 600000));
        if (!ok)
            return 5;
    }
    storedTicker.stop();
    const QString assigned = pm::road::HeadlessRoad::examineeOf(exams[0], roadtest::assignedStudentNumber());
    for (const pm::road::PaperRow &r : road.papers(exams[0], 30000)) {
        const QString state = pm::road::paperStateName(r.status);
        if (state == QStringLiteral("考生未找到"))
            road.assignStudent(exams[0], r, assigned);
        else if (state == QStringLiteral("识别失败"))
            throwAway(road, exams[0], r, thrownAway);
    }
    if (hangLast) {
        const QString last = lastImageToSubmit(exams[0]);
        qputenv("FERRANDEL_FAKE_MODE", "hang");
        qputenv("FERRANDEL_FAKE_MATCH", last.toUtf8());
        print(QStringLiteral("hang ") + last);
    }
    for (const auto &exam : exams)
        if (road.submitReady(exam, 30000) < 0)
            return 6;
    if (!road.waitForUploads(exams, 600000))
        return 7;
    print(QStringLiteral("uploaded"));
    return 0;
}
