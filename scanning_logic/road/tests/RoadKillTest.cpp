// The demo day killed (SIGKILL) twice: in the middle of the first subject's
// batch, and in the middle of the uploads (an image of the last paper hangs
// in the uploader while every other paper has been posted). After each
// restart the day goes on; at the end the server holds exactly the truth:
// nothing lost, nothing posted or stored twice.
#include "RoadTestSupport.h"

#include "WaitUntil.h"
#include "batch/BatchEngine.h"
#include "batch/BatchRun.h"
#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/EnginePublic.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "road/HeadlessRoad.h"
#include "result/SurfaceStatus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <opencv2/imgcodecs.hpp>

#include <csignal>
#include <cstdio>

namespace {

using namespace roadtest;
using tallmark::test::waitUntil;

class RoadKill : public RoadFixture
{
protected:
    void start(QProcess &child, bool hangLast, const QStringList &more = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FERRANDEL_CALL_LOG"), callLog());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{workspace.path(), server->baseUrl(), scans->path(), rescan.path()};
        if (hangLast)
            args << QStringLiteral("--hang-last-image");
        args << more;
        child.start(QStringLiteral(PELLMOR_ROAD_CHILD), args);
        ASSERT_TRUE(child.waitForStarted(10000));
    }
    // Reads the child's lines until the predicate holds for one of them;
    // false at once when the child ends first.
    bool readUntil(QProcess &child, const std::function<bool(const QByteArray &)> &line, int deadlineMs)
    {
        bool seen = false;
        waitUntil(
            [&] {
                while (child.canReadLine()) {
                    const QByteArray l = child.readLine();
                    output += l;
                    if (line(l))
                        return seen = true;
                }
                if (child.state() != QProcess::Running) {
                    output += child.readAll();
                    return true; // nothing more comes
                }
                child.waitForReadyRead(50);
                return false;
            },
            deadlineMs);
        return seen;
    }
    // Reads a paced program's lines and answers each, so that it goes on,
    // until the predicate holds for one: the program waits at that line.
    bool answerUntil(QProcess &child, const std::function<bool(const QByteArray &)> &line, int deadlineMs)
    {
        return readUntil(child, [&](const QByteArray &l) {
            if (line(l))
                return true;
            child.write("\n");
            return false;
        }, deadlineMs);
    }
    // Runs tallmark-road paced, with the arguments and environment given,
    // until the predicate holds for a line it printed; kills it there.
    void runRoadUntil(const QStringList &args, const QProcessEnvironment &env,
                      const std::function<bool(const QByteArray &)> &line)
    {
        QProcess road;
        QProcessEnvironment paced = env;
        paced.insert(QStringLiteral("TALLMARK_ROAD_PACED"), QStringLiteral("1"));
        road.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        road.setProcessEnvironment(paced);
        road.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-road"), args);
        ASSERT_TRUE(road.waitForStarted(10000));
        ASSERT_TRUE(answerUntil(road, line, 300000)) << output.toStdString();
        kill(road);
        output += road.readAllStandardOutput();
    }
    void kill(QProcess &child)
    {
        ASSERT_EQ(child.state(), QProcess::Running) << output.toStdString();
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    }
    QString callLog() const { return rescan.filePath(QStringLiteral("calls.log")); }

    QTemporaryDir rescan;
    QByteArray output;
};

TEST_F(RoadKill, KilledInABatchAndInTheUploadsTheDayEndsWithNothingLostOrPostedTwice)
{
    const QList<ExpectedPost> expected = expectedPosts(scans->path());
    const int importSheets = readTruth(demoFolders(scans->path()).at(0)).sheets.size();

    // 1. Killed in the middle of the first batch, once a part of it is
    // stored (three sheets: a whole paper and more): held at its fifth
    // image, the four before it fed and three of them stored.
    {
        QProcess child;
        start(child, false, {QStringLiteral("--paced")});
        ImageHold hold("fed", 5, [&] { return firstSubjectStoredSurfaces(workspace.path()) >= 3; });
        ASSERT_TRUE(answerUntil(child, [&](const QByteArray &l) { return hold.at(l); }, 120000))
            << output.toStdString();
        ASSERT_TRUE(hold.wasReady()) << "three sheets stored while the fifth waits\n" << output.toStdString();
        kill(child);
        const int stored = firstSubjectStoredSurfaces(workspace.path());
        ASSERT_GE(stored, 3);
        ASSERT_LT(stored, importSheets) << "killed before the batch ended";
        EXPECT_EQ(results->postCount(), 0);
    }

    // 2. Restarted: the rest is scanned, submitted and uploaded until an
    // image of the last paper hangs and every other paper is posted, as
    // the child's own counts show. Then killed.
    {
        const int from = output.size();
        QProcess child;
        start(child, true);
        QByteArray hanging;
        ASSERT_TRUE(readUntil(child, [&](const QByteArray &l) {
            if (l.startsWith("hang "))
                hanging = l.mid(5).trimmed();
            return !hanging.isEmpty();
        }, 600000)) << output.toStdString();
        // Only what the killed batch had not stored (and the papers it had
        // stored in part) was scanned again.
        static const QRegularExpression again(QStringLiteral("(\\d+) sheets to scan again"));
        const QRegularExpressionMatch m = again.match(QString::fromUtf8(output.mid(from)));
        ASSERT_TRUE(m.hasMatch()) << output.toStdString();
        EXPECT_LT(m.captured(1).toInt(), importSheets);
        static const QRegularExpression papers(QStringLiteral("(\\d+)/(\\d+) papers"));
        ASSERT_TRUE(readUntil(child, [&](const QByteArray &l) {
            if (!l.contains("uploaded "))
                return false;
            int posted = 0;
            auto it = papers.globalMatch(QString::fromUtf8(l));
            while (it.hasNext())
                posted += it.next().captured(1).toInt();
            return posted == expected.size() - 1;
        }, 300000)) << output.toStdString();
        ASSERT_TRUE(waitUntil([&] {
            QFile calls(callLog());
            return calls.open(QIODevice::ReadOnly) && calls.readAll().contains(hanging + ".norvel.png\t");
        }, 60000)) << "the last paper's image hangs in the uploader";
        EXPECT_EQ(results->postCount(), expected.size() - 1);
        kill(child);
    }

    // 3. Restarted: nothing is scanned again, the uploads finish.
    {
        const int from = output.size();
        QProcess child;
        start(child, false);
        ASSERT_TRUE(readUntil(child, [](const QByteArray &l) { return l.startsWith("uploaded"); }, 300000))
            << output.toStdString();
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_FALSE(output.mid(from).contains("to scan again")) << output.mid(from).toStdString();
    }
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));

    // The workspace shows every paper once, in its state.
    pm::road::HeadlessRoad road;
    ASSERT_TRUE(road.openWorkspace(workspace.path()));
    QList<QMap<QString, int>> states;
    for (const QJsonObject &s : demoSubjects()) {
        const QSharedPointer<pm::ExamEngine> exam = road.openSubject(s, 60000);
        ASSERT_TRUE(exam);
        QMap<QString, int> counts;
        for (const pm::road::PaperRow &r : road.papers(exam, 30000))
            ++counts[pm::road::paperStateName(r.status)];
        states << counts;
    }
    // Left as exceptions: the duplicate, the paper missing its second page
    // and the second side of the paper whose first needs the template laid
    // by hand (that first side was deleted, as a recognition failure).
    const QMap<QString, int> first{{"normal", 5}, {"absent", 1}, {QStringLiteral("试卷重复"), 1},
                                   {QStringLiteral("题卡缺页"), 2}};
    const QMap<QString, int> second{{"normal", 5}, {"absent", 1}};
    EXPECT_EQ(states.value(0), first);
    EXPECT_EQ(states.value(1), second);
    // ROAD_VERBOSE=1 prints the children's steps on success too.
    if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
        std::printf("%s\n", output.constData());
}

// Killed while a scanner waits for the next sheet, after the first sheet of
// a paper was stored: the batch's last paper was hidden while it lacked its
// second sheet, and the run that hid it never reached its end. The next
// open shows that paper again, as the end of the run would have: with its
// missing page.
TEST_F(RoadKill, KilledWithTheLastPaperHiddenTheNextOpenShowsIt)
{
    {
        QProcess child;
        start(child, false, {QStringLiteral("--hold-partial-paper")});
        ASSERT_TRUE(readUntil(child, [](const QByteArray &l) { return l.startsWith("held 3"); }, 90000))
            << output.toStdString();
        kill(child);
    }

    pm::road::HeadlessRoad road;
    ASSERT_TRUE(road.openWorkspace(workspace.path()));
    const QSharedPointer<pm::ExamEngine> exam = road.openSubject(demoSubjects().first(), 60000);
    ASSERT_TRUE(exam);
    QMap<QString, int> counts;
    for (const pm::road::PaperRow &r : road.papers(exam, 30000))
        ++counts[pm::road::paperStateName(r.status)];
    const QMap<QString, int> expected{{"normal", 1}, {QStringLiteral("题卡缺页"), 1}};
    EXPECT_EQ(counts, expected);
    const auto scalar = [&](const QString &sql) {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    };
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from student_surface where (surface_status&%1)!=0")
                         .arg(pm::PAPER_HIDE_UNCOUNT)),
              0);
    // The batch counts the paper again, as an exception.
    EXPECT_EQ(scalar(QStringLiteral("select exception_count from batch where batch_id=1")), 1);
    if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
        std::printf("%s\n", output.constData());
}

// The headless road killed in its import, run again (it resumes the import
// with the images not stored yet) and killed again in the resumed import:
// the batch, cut by the kill, counts as not read only the images the
// resumed run was given and did not store, not everything earlier runs
// stored.
TEST_F(RoadKill, AResumedImportCutByAKillCountsOnlyWhatItWasGivenAsNotRead)
{
    const int sheets = readTruth(demoFolders(scans->path()).first()).sheets.size();
    const QStringList args{QStringLiteral("--server"), server->baseUrl(), QStringLiteral("--scans"), scans->path(),
                           QStringLiteral("--workspace"), workspace.path(), QStringLiteral("--login"),
                           QStringLiteral("teacher01")};
    QTemporaryDir settings; // the program's settings, out of the way
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), settings.path());
    const auto stored = [&] { return firstSubjectStoredSurfaces(workspace.path()); };

    // Killed in the import, about half of the sheets stored: held at the
    // image two after the half, once the half is stored.
    ImageHold first("image fed", sheets / 2 + 2, [&] { return stored() >= sheets / 2; });
    ASSERT_NO_FATAL_FAILURE(runRoadUntil(args, env, [&](const QByteArray &l) { return first.at(l); }));
    ASSERT_TRUE(first.wasReady()) << output.toStdString();
    const int before = stored();
    ASSERT_GT(before, 0) << output.toStdString();
    ASSERT_LT(before, sheets) << "killed before the batch ended";

    // Resumed, and killed once the resumed batch has stored two more: held
    // at its fourth image.
    const int from = output.size();
    ImageHold resumed("image fed", 4, [&] { return stored() >= before + 2; });
    ASSERT_NO_FATAL_FAILURE(runRoadUntil(args, env, [&](const QByteArray &l) { return resumed.at(l); }));
    ASSERT_TRUE(resumed.wasReady()) << output.toStdString();
    ASSERT_TRUE(output.mid(from).contains("continue batch")) << output.toStdString();
    ASSERT_TRUE(output.contains(QStringLiteral("continue batch 1 of 1002_100201 with %1: %2 not taken yet, from ")
                                    .arg(demoFolders(scans->path()).first())
                                    .arg(sheets - before)
                                    .toUtf8()))
        << output.toStdString();
    const int storedNow = stored();
    ASSERT_LT(storedNow, sheets) << "killed before the resumed batch ended";

    // What the program tells of the batch.
    pm::road::HeadlessRoad road;
    ASSERT_TRUE(road.openWorkspace(workspace.path()));
    const QSharedPointer<pm::ExamEngine> exam = road.openSubject(demoSubjects().first(), 60000);
    ASSERT_TRUE(exam);
    const QSharedPointer<pm::BatchEngine> batch = exam->lastBatchEngine();
    ASSERT_TRUE(batch);
    const pm::BatchRunEnd end = pm::batchRunEnd(*batch);
    EXPECT_EQ(end.kind, pm::BatchRunEnd::CutByKill);
    EXPECT_EQ(end.feederType, 1);
    EXPECT_EQ(end.notRead, sheets - storedNow) << "stored before the resume " << before << ", now " << storedNow;
    if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
        std::printf("%s\n", output.constData());
}

// Sheets turned in the feeder are stored upright, in other bytes than the
// folder's. The road killed in the middle of its import and run again
// imports only the sheets it did not store: the surfaces equal the sheets,
// and every normal paper is posted once.
TEST_F(RoadKill, KilledInAnImportOfTurnedSheetsTheRunAgainStoresEachSheetOnce)
{
    const TurnedScans turnedScans(scans->path());
    ASSERT_EQ(turnedScans.turned.size(), 2);
    const QStringList &folders = turnedScans.folders;
    const QList<int> &sheets = turnedScans.sheets;
    const QStringList args{QStringLiteral("--server"),    server->baseUrl(),     QStringLiteral("--scans"),
                           turnedScans.root.path(),       QStringLiteral("--workspace"), workspace.path(),
                           QStringLiteral("--login"),     QStringLiteral("teacher01")};
    QTemporaryDir settings; // the program's settings, out of the way
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), settings.path());

    // Killed at the twelfth image handed to the batch, ten stored (both
    // turned sheets among them).
    ImageHold hold("image fed", 12, [&] { return subjectStoredSurfaces(workspace.path(), 0) >= 10; });
    ASSERT_NO_FATAL_FAILURE(runRoadUntil(args, env, [&](const QByteArray &l) { return hold.at(l); }));
    ASSERT_TRUE(hold.wasReady()) << output.toStdString();
    const int before = subjectStoredSurfaces(workspace.path(), 0);
    ASSERT_LT(before, sheets[0]) << "killed before the batch ended";
    EXPECT_EQ(results->postCount(), 0);

    // Run again to its end.
    const int from = output.size();
    QProcess road;
    road.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    road.setProcessEnvironment(env);
    road.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-road"), args);
    ASSERT_TRUE(road.waitForStarted(10000));
    ASSERT_TRUE(road.waitForFinished(900000)) << output.toStdString();
    output += road.readAllStandardOutput();
    EXPECT_EQ(road.exitCode(), 0) << output.mid(from).toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("continue batch 1 of 1002_100201 with %1: %2 not taken yet, from ")
                                    .arg(folders[0])
                                    .arg(sheets[0] - before)
                                    .toUtf8()))
        << output.toStdString();
    for (int i = 0; i < folders.size(); ++i)
        EXPECT_EQ(subjectStoredSurfaces(workspace.path(), i), sheets[i]) << folders[i].toStdString();
    expectServerRecordEquals(expectedPosts(turnedScans.root.path(), false), QStringLiteral("teacher01"),
                             turnedScans.turned);
    if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
        std::printf("%s\n", output.constData());
}

// The headless road killed after its batch started and before it stored a
// page, then run again: the import goes on in that batch, which ends as a
// whole run, and no batch is left that never took a page, told as cut short.
TEST_F(RoadKill, ARoadKilledBeforeItsFirstPageResumesInTheBatchItStarted)
{
    // A normal paper of the first subject, after a file the feed passes
    // over: its line comes while the batch runs and before any page is fed.
    QTemporaryDir own;
    ASSERT_TRUE(own.isValid());
    const QStringList folders = demoFolders(own.path());
    for (const QString &folder : folders)
        ASSERT_TRUE(QDir().mkpath(folder));
    const Truth truth = readTruth(demoFolders(scans->path()).first());
    const QList<int> paper = truth.sheetsOfPaper.value(truth.sheets.first().paper);
    for (int s : paper)
        ASSERT_TRUE(QFile::copy(truth.sheets.at(s).file,
                                QDir(folders.first()).filePath(QFileInfo(truth.sheets.at(s).file).fileName())));
    {
        QFile gif(QDir(folders.first()).filePath(QStringLiteral("0000.gif")));
        ASSERT_TRUE(gif.open(QIODevice::WriteOnly));
        gif.write("GIF89a");
    }
    QTemporaryDir settings; // the program's settings, out of the way
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), settings.path());
    const QStringList args{QStringLiteral("--server"), server->baseUrl(), QStringLiteral("--scans"), own.path(),
                           QStringLiteral("--workspace"), workspace.path(), QStringLiteral("--login"),
                           QStringLiteral("teacher01")};
    // The road, paced, killed at the first line it prints that says so.
    const auto runUntil = [&](const char *line) {
        runRoadUntil(args, env, [&](const QByteArray &l) { return l.contains(line); });
    };

    ASSERT_NO_FATAL_FAILURE(runUntil("not imported: "));
    // Killed with its batch started and empty.
    ASSERT_EQ(firstSubjectNumbers(workspace.path(), QStringLiteral("select batch_id from batch")), QList<int>{1})
        << output.toStdString();
    ASSERT_EQ(firstSubjectStoredSurfaces(workspace.path()), 0) << output.toStdString();

    // Run again, until its import has ended.
    ASSERT_NO_FATAL_FAILURE(runUntil("4. the papers"));
    EXPECT_EQ(firstSubjectNumbers(workspace.path(), QStringLiteral("select batch_id from batch")), QList<int>{1})
        << output.toStdString();
    EXPECT_EQ(firstSubjectNumbers(workspace.path(), QStringLiteral("select count(*) from student_surface where batch_no=1")),
              QList<int>{paper.size()})
        << output.toStdString();

    // The program tells of the batch as of one run that ended by itself.
    pm::road::HeadlessRoad road;
    ASSERT_TRUE(road.openWorkspace(workspace.path()));
    const QSharedPointer<pm::ExamEngine> exam = road.openSubject(demoSubjects().first(), 60000);
    ASSERT_TRUE(exam);
    const QSharedPointer<pm::BatchEngine> batch = exam->batch_engine(1);
    ASSERT_TRUE(batch);
    EXPECT_EQ(pm::readBatchRun(batch->fullDir()).state, pm::BatchRunRecord::Ended);
    EXPECT_EQ(pm::batchRunEnd(*batch).kind, pm::BatchRunEnd::Complete);
    if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
        std::printf("%s\n", output.constData());
}

// The pages a subject stores in a workspace, each as the image of the
// fed folder its batch recorded ("a.tif, page 2"), sorted; a page whose
// source no record names counts as "?".
QStringList storedPages(const QString &workspace, int subjectIndex)
{
    QStringList out;
    const QString name = QStringLiteral("road-stored-pages");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(subjectDatabase(workspace, subjectIndex));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QHash<QString, QHash<QString, pm::FeedSource>> records;
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("select local_path from student_surface")))
            while (q.next()) {
                const QFileInfo copy(QDir(workspace).absoluteFilePath(q.value(0).toString()));
                auto record = records.find(copy.absolutePath());
                if (record == records.end())
                    record = records.insert(copy.absolutePath(), pm::readImageSources(copy.absolutePath()));
                const pm::FeedSource from = record->value(copy.fileName());
                out << (from.isKnown() ? QStringLiteral("%1, page %2").arg(from.name).arg(from.page + 1, 2)
                                       : QStringLiteral("?"));
            }
    }
    QSqlDatabase::removeDatabase(name);
    out.sort();
    return out;
}

// A folder of two TIFFs of many pages (the import folder's sheets 1-8 and
// 9-21), the day killed at its third image, the first stored; the first
// TIFF is then written anew with four of its pages in another order. The
// day stops at it (another file now) until the user gives it up. The run
// that gives it up names no page by a copy name the killed run gave a page
// it never stored, which would count that page as stored: every page of the
// folder is stored once, and the day says that all are stored only then.
TEST_F(RoadKill, AKilledImportOfTiffsWrittenAnewAndGivenUpStoresEveryPageOnce)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QStringList folders = copyScans(scans->path(), root.path());
    ASSERT_EQ(folders.size(), 2);
    const Truth truth = readTruth(demoFolders(scans->path()).first());
    ASSERT_EQ(truth.sheets.size(), 21);
    std::vector<cv::Mat> sheets;
    for (const TruthSheet &sheet : truth.sheets) {
        sheets.push_back(cv::imread(QFile::encodeName(sheet.file).toStdString(), cv::IMREAD_UNCHANGED));
        ASSERT_FALSE(sheets.back().empty()) << sheet.file.toStdString();
    }
    for (const QString &name : QDir(folders[0]).entryList({QStringLiteral("*.jpg"), QStringLiteral("truth.json")}))
        ASSERT_TRUE(QFile::remove(QDir(folders[0]).filePath(name)));
    const QString a = QDir(folders[0]).filePath(QStringLiteral("a.tif"));
    const QString b = QDir(folders[0]).filePath(QStringLiteral("b.tif"));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(a).toStdString(), std::vector<cv::Mat>(sheets.begin(), sheets.begin() + 8)));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(b).toStdString(), std::vector<cv::Mat>(sheets.begin() + 8, sheets.end())));
    const QStringList args{QStringLiteral("--server"), server->baseUrl(), QStringLiteral("--scans"), root.path(),
                           QStringLiteral("--workspace"), workspace.path(), QStringLiteral("--login"),
                           QStringLiteral("teacher01")};
    QTemporaryDir settings; // the program's settings, out of the way
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), settings.path());
    const auto stored = [&] { return firstSubjectStoredSurfaces(workspace.path()); };

    // Killed at its third image, the first stored: the second was taken
    // in, never stored.
    ImageHold hold("image fed", 3, [&] { return stored() >= 1; });
    ASSERT_NO_FATAL_FAILURE(runRoadUntil(args, env, [&](const QByteArray &l) { return hold.at(l); }));
    ASSERT_TRUE(hold.wasReady()) << output.toStdString();
    ASSERT_LT(stored(), 3) << output.toStdString();

    // a.tif written anew, pages 5-8 in another order.
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(a).toStdString(),
                            std::vector<cv::Mat>{sheets[0], sheets[1], sheets[2], sheets[3], sheets[5], sheets[4],
                                                 sheets[7], sheets[6]}));
    QString last;
    const auto run = [&](const QString &what, const QStringList &extra) {
        QByteArray out;
        int exitCode = -1;
        runRoadProgram(root.path(), 900000, out, exitCode, QString(), {}, extra);
        output += QStringLiteral("==== %1 (exit %2)\n").arg(what).arg(exitCode).toUtf8() + out;
        last = QString::fromUtf8(out);
        return exitCode;
    };
    EXPECT_EQ(run(QStringLiteral("a.tif written anew"), {}), 1);
    EXPECT_TRUE(last.contains(QStringLiteral("%1（%2）").arg(a, pm::FolderFeeder::replacedText()))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("--give-up"))) << last.toStdString();
    EXPECT_FALSE(last.contains(QStringLiteral("\ndone: ")));

    EXPECT_EQ(run(QStringLiteral("given up"), {QStringLiteral("--give-up")}), 0);
    QStringList every;
    for (int page = 1; page <= 8; ++page)
        every << QStringLiteral("a.tif, page %1").arg(page, 2);
    for (int page = 1; page <= 13; ++page)
        every << QStringLiteral("b.tif, page %1").arg(page, 2);
    every.sort();
    EXPECT_EQ(storedPages(workspace.path(), 0).join(QLatin1Char('\n')).toStdString(),
              every.join(QLatin1Char('\n')).toStdString())
        << "every page stored once";
    ASSERT_FALSE(HasFailure()) << output.toStdString();

    // Nothing left: the next day says so, and stores nothing.
    EXPECT_EQ(run(QStringLiteral("again"), {}), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\nall 21 images of %1 are stored already\n").arg(folders[0])))
        << last.toStdString();
    EXPECT_EQ(stored(), 21);
    if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
        std::printf("%s\n", output.constData());
}

class RoadWorkspace : public RoadKill
{
protected:
    QStringList roadArgs() const
    {
        return {QStringLiteral("--server"),    server->baseUrl(),  QStringLiteral("--scans"),
                scans->path(),                 QStringLiteral("--workspace"), workspace.path(),
                QStringLiteral("--login"),     QStringLiteral("teacher01")};
    }
    QProcessEnvironment roadEnv(const QString &settings, bool paced) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), settings);
        if (paced)
            env.insert(QStringLiteral("TALLMARK_ROAD_PACED"), QStringLiteral("1"));
        return env;
    }
    // Runs the road to its end, not paced; what it printed goes to out.
    int runToEnd(const QString &settings, QByteArray &out, int deadlineMs)
    {
        QProcess road;
        road.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        road.setProcessEnvironment(roadEnv(settings, false));
        road.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-road"), roadArgs());
        if (!road.waitForStarted(10000) || !road.waitForFinished(deadlineMs))
            return -1;
        out = road.readAllStandardOutput();
        return road.exitStatus() == QProcess::NormalExit ? road.exitCode() : -1;
    }
};

// Two roads on one workspace: the second, started while the first imports,
// ends at once with a line naming the first and a non-zero exit, touching
// nothing; the first goes on to its end with every sheet stored once and
// each paper posted once.
TEST_F(RoadWorkspace, ASecondRoadOnAWorkspaceInUseIsRefusedAndTheFirstEndsWhole)
{
    QTemporaryDir settings;
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.setProcessEnvironment(roadEnv(settings.path(), true));
    first.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-road"), roadArgs());
    ASSERT_TRUE(first.waitForStarted(10000));
    // Held at its fifth image, three of them stored.
    ImageHold hold("image fed", 5, [&] { return subjectStoredSurfaces(workspace.path(), 0) >= 3; });
    ASSERT_TRUE(answerUntil(first, [&](const QByteArray &l) { return hold.at(l); }, 300000)) << output.toStdString();
    ASSERT_TRUE(hold.wasReady()) << output.toStdString();
    const int stored = subjectStoredSurfaces(workspace.path(), 0);

    QTemporaryDir otherSettings;
    QByteArray second;
    const int exitCode = runToEnd(otherSettings.path(), second, 60000);
    EXPECT_NE(exitCode, 0) << second.toStdString();
    EXPECT_NE(exitCode, -1) << "it ends by itself, at once";
    EXPECT_TRUE(second.contains(QStringLiteral("workspace %1 is in use by tallmark-road (process %2 on ")
                                    .arg(workspace.path())
                                    .arg(first.processId())
                                    .toUtf8()))
        << second.toStdString();
    EXPECT_FALSE(second.contains("2. load")) << second.toStdString();
    EXPECT_EQ(subjectStoredSurfaces(workspace.path(), 0), stored) << "the second road stored nothing";

    // The first goes on to its end, from the line it was held at.
    first.write("\n");
    EXPECT_FALSE(answerUntil(first, [](const QByteArray &) { return false; }, 500000)) << output.toStdString();
    ASSERT_TRUE(first.state() == QProcess::NotRunning || first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("\ndone: everything submitted is on the server\n")) << output.toStdString();
    const QStringList folders = demoFolders(scans->path());
    for (int i = 0; i < folders.size(); ++i)
        EXPECT_EQ(subjectStoredSurfaces(workspace.path(), i), readTruth(folders[i]).sheets.size()) << i;
    expectServerRecordEquals(expectedPosts(scans->path(), false), QStringLiteral("teacher01"));
    if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
        std::printf("%s\n--- the second road ---\n%s\n", output.constData(), second.constData());
}

// The window's engines (the facade) hold a workspace: a road on it is
// refused with a line that names this program; once the facade lets the
// workspace go, a road opens it. A road killed while it held the workspace
// leaves it free.
TEST_F(RoadWorkspace, TheRoadAndTheWindowsFacadeNeverShareAWorkspace)
{
    QTemporaryDir settings;
    {
        pm::road::HeadlessRoad facadeUser;
        ASSERT_TRUE(facadeUser.openWorkspace(workspace.path()));
        QByteArray out;
        const int exitCode = runToEnd(settings.path(), out, 60000);
        EXPECT_NE(exitCode, 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("workspace %1 is in use by %2 (process %3 on ")
                                     .arg(workspace.path(), QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                                     .arg(QCoreApplication::applicationPid())
                                     .toUtf8()))
            << out.toStdString();
        pm::EnginePublic::curInstance()->engine()->release();
    }
    // Held by a road, which is then killed: the next one opens it.
    ASSERT_NO_FATAL_FAILURE(runRoadUntil(roadArgs(), roadEnv(settings.path(), false),
                                         [](const QByteArray &l) { return l.startsWith("2. load"); }));
    pm::road::HeadlessRoad facadeUser;
    EXPECT_TRUE(facadeUser.openWorkspace(workspace.path())) << output.toStdString();
    pm::EnginePublic::curInstance()->engine()->release();
}

} // namespace
