// Days that cannot be finished, through the road's program: a server that
// refuses every result, and a workspace whose disk fills during the import
// or during the uploads. Each ends, within its limit and without spinning,
// with last lines that name the step that stopped it, its reason and the
// images not stored; run again once the cause is gone, the day ends whole.
#include "ChildPrograms.h"
#include "RoadTestSupport.h"
#include "ServerProcess.h"
#include "SmallDisk.h"

#include "WaitUntil.h"
#include "batch/FolderFeeder.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

using namespace roadtest;

using tallmark::test::SmallDisk;

class RoadStops : public RoadFixture
{
protected:
    struct Run
    {
        QString out;      // what it printed
        int exitCode = -1;
        bool ended = false; // within the deadline
        bool crashed = false; // ended by a signal (exitCode: its number)
        int commitFailures = 0; // "Unable to commit transaction" lines it logged
        qint64 ms = 0;
    };
    // Runs the road's program paced over the scan folders under scanRoot,
    // answering every line; at the first line that at matches, action runs
    // before the answer. Killed at the deadline.
    Run runRoad(const QString &scanRoot, const QString &ws, int deadlineMs,
                const QRegularExpression &at = QRegularExpression(), const std::function<void()> &action = {})
    {
        const bool always = at.pattern().isEmpty();
        return runRoadAt(scanRoot, ws, deadlineMs,
                         [at, always](const QString &line) { return !always && at.match(line).hasMatch(); }, action);
    }
    // The same, with action run at the first line (trimmed) for which isAt
    // holds; isAt is asked about each line until then.
    Run runRoadAt(const QString &scanRoot, const QString &ws, int deadlineMs,
                  const std::function<bool(const QString &)> &isAt, const std::function<void()> &action)
    {
        bool acted = !action;
        return runRoadLines(scanRoot, ws, deadlineMs, [&](const QString &line) {
            if (!acted && isAt(line)) {
                acted = true;
                action();
            }
        });
    }
    // The same, with onLine called with each line (trimmed) before it is
    // answered. The road asks roadServer (the suite's server when empty),
    // with roadEnvironment added to its environment.
    Run runRoadLines(const QString &scanRoot, const QString &ws, int deadlineMs,
                     const std::function<void(const QString &)> &onLine)
    {
        Run run;
        QProcess road;
        QTemporaryDir settings;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), settings.path());
        env.insert(QStringLiteral("TALLMARK_ROAD_PACED"), QStringLiteral("1"));
        for (auto it = roadEnvironment.cbegin(); it != roadEnvironment.cend(); ++it)
            env.insert(it.key(), it.value());
        road.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        road.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-road"),
                   {QStringLiteral("--server"), roadServer.isEmpty() ? server->baseUrl() : roadServer,
                    QStringLiteral("--scans"), scanRoot, QStringLiteral("--workspace"), ws, QStringLiteral("--login"),
                    QStringLiteral("teacher01")});
        if (!road.waitForStarted(30000)) {
            ADD_FAILURE() << "tallmark-road did not start";
            return run;
        }
        m_road = &road;
        m_err.clear();
        m_errUncounted.clear();
        const QByteArray failure("Unable to commit transaction");
        // What it logs is only counted (a loop may log without end).
        const auto countFailures = [&] {
            roadLog();
            const int last = m_errUncounted.lastIndexOf('\n');
            if (last >= 0) {
                run.commitFailures += m_errUncounted.left(last + 1).count(failure);
                m_errUncounted = m_errUncounted.mid(last + 1);
            }
        };
        run.ended = tallmark::test::waitUntil(
            [&] {
                road.waitForReadyRead(20);
                while (road.canReadLine()) {
                    const QByteArray line = road.readLine();
                    run.out += QString::fromUtf8(line);
                    onLine(QString::fromUtf8(line).trimmed());
                    road.write("\n");
                }
                countFailures();
                return road.state() == QProcess::NotRunning;
            },
            deadlineMs);
        if (!run.ended) {
            road.kill();
            road.waitForFinished(30000);
        }
        run.out += QString::fromUtf8(road.readAllStandardOutput());
        roadLog();
        run.commitFailures += m_errUncounted.count(failure);
        m_road = nullptr;
        run.exitCode = road.exitCode();
        run.crashed = road.exitStatus() == QProcess::CrashExit;
        run.ms = clock.elapsed();
        log += QStringLiteral("==== %1 after %2 ms%3, %4 failed commits logged\n")
                   .arg(run.crashed ? QStringLiteral("killed by signal %1").arg(run.exitCode)
                                    : QStringLiteral("exit %1").arg(run.exitCode))
                   .arg(run.ms)
                   .arg(run.ended ? QString() : QStringLiteral(" (killed at the deadline)"))
                   .arg(run.commitFailures)
               + run.out;
        return run;
    }
    static QStringList lines(const Run &run) { return run.out.trimmed().split(QLatin1Char('\n')); }
    // The line that stopped the day (the last one that says so); -1 for none.
    static int stopLine(const QStringList &all)
    {
        for (int i = all.size() - 1; i >= 0; --i)
            if (all.at(i).startsWith(QStringLiteral("the day stopped at step ")))
                return i;
        return -1;
    }
    // The papers a run's lines name by line ("<exam>/<paper>", from its
    // captures 2 and 1), and in told how many lines named one.
    static QSet<QString> papersNamed(const Run &run, const QRegularExpression &line, int *told)
    {
        QSet<QString> seen;
        *told = 0;
        for (auto it = line.globalMatch(run.out); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            ++*told;
            seen.insert(m.captured(2) + QLatin1Char('/') + m.captured(1));
        }
        return seen;
    }
    // The state files of the batch folders under a workspace that are empty
    // or cannot be read as what they hold.
    static QStringList brokenStateFiles(const QString &ws)
    {
        QStringList broken;
        QDirIterator it(ws, {QStringLiteral("run.json"), QStringLiteral("kept-images.txt")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QByteArray bytes = tallmark::test::fileBytes(path);
            const bool json = path.endsWith(QLatin1String(".json"));
            if (bytes.isEmpty() || (json && !QJsonDocument::fromJson(bytes).isObject())
                || (!json && !bytes.endsWith('\n')))
                broken << path;
        }
        return broken;
    }
    // One day whose disk fills at the first line that begins with at.
    void fillDuringUploads(const QString &place, const QRegularExpression &at);
    // The account's workspace on a small disk of the given size mounted in
    // place ("<place>/disk/teacher01") goes to ws; it stays empty, the case
    // skipped, where no disk can be mounted here.
    void workspaceOnSmallDisk(const QString &place, const QString &size, std::unique_ptr<SmallDisk> &disk, QString *ws)
    {
        const QString diskFolder = QDir(place).filePath(QStringLiteral("disk"));
        ASSERT_TRUE(QDir().mkpath(diskFolder));
        disk = std::make_unique<SmallDisk>(diskFolder, size);
        if (!disk->ok())
            GTEST_SKIP() << "no small disk can be mounted here (" << disk->why().toStdString() << ")";
        const QString folder = QDir(diskFolder).filePath(QStringLiteral("teacher01"));
        ASSERT_TRUE(QDir().mkpath(folder));
        *ws = folder;
    }
    // A day on a workspace of a 64 MB disk of its own under place, filled
    // (by another file) at the first line that at matches: it must end
    // within its limit, exit 1 and log the full disk once. The run goes to
    // full, the workspace to ws (empty, the case skipped, without a disk).
    void dayFilledAt(const QString &place, const QRegularExpression &at, std::unique_ptr<SmallDisk> &disk,
                     QString *ws, Run *full)
    {
        workspaceOnSmallDisk(place, QStringLiteral("64m"), disk, ws);
        if (ws->isEmpty())
            return;
        bool filled = false;
        *full = runRoad(scans->path(), *ws, 300000, at, [&] { filled = disk->fill(); });
        ASSERT_TRUE(filled);
        ASSERT_TRUE(full->ended) << "the road ends within its limit";
        EXPECT_EQ(full->exitCode, 1);
        EXPECT_EQ(full->commitFailures, 0) << "a full disk is logged once, not at every commit";
    }
    // The server forgets the days run before: no result, no uploaded
    // student, no stored image.
    void serverThatSawNoDay()
    {
        results->clear();
        students->setData({});
        QDir(serverData->filePath(QStringLiteral("storage/exam"))).removeRecursively();
    }
    // What the road running now has logged (its standard error) so far.
    QByteArray roadLog()
    {
        if (m_road) {
            const QByteArray more = m_road->readAllStandardError();
            m_err += more;
            m_errUncounted += more;
        }
        return m_err;
    }
    void TearDown() override
    {
        if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
            std::printf("%s\n", log.toUtf8().constData());
    }
    QString log;
    QString roadServer;
    QMap<QString, QString> roadEnvironment;

private:
    QProcess *m_road = nullptr;
    QByteArray m_err, m_errUncounted;
};

// The server refuses every result (KS-10 上传失败). Each refused paper is
// named once with the server's errcode and message; the day stops waiting
// once every paper left was refused, and its last lines name them, exit 1.
// Once the server accepts, the next run posts them.
TEST_F(RoadStops, ResultsTheServerRefusesAreNamedOnceAndTheDayStopsWaitingForThem)
{
    results->setAnswer(standin::PostedResult::Refused);
    const Run refused = runRoad(scans->path(), workspace.path(), 240000);
    ASSERT_TRUE(refused.ended) << "the day waits for refused results no longer than they are refused";
    EXPECT_EQ(refused.exitCode, 1);
    const QList<int> submitted = firstSubjectNumbers(
        workspace.path(), QStringLiteral("select count(distinct paper_id) from student_surface where commit_id>0"));
    const QList<int> submittedSecond = subjectNumbers(
        workspace.path(), 1, QStringLiteral("select count(distinct paper_id) from student_surface where commit_id>0"));
    ASSERT_EQ(submitted.size(), 1);
    ASSERT_EQ(submittedSecond.size(), 1);
    const int papers = submitted.first() + submittedSecond.first();
    ASSERT_GT(papers, 0);
    static const QRegularExpression named(
        QStringLiteral("^  the server refused the result of paper (\\d+) of (\\S+) \\(examinee [^)]+\\): KS-10 上传失败; it "
                       "is posted again at the next start of its upload$"),
        QRegularExpression::MultilineOption);
    int told = 0;
    const QSet<QString> seen = papersNamed(refused, named, &told);
    EXPECT_EQ(told, papers) << "each refused paper named once";
    EXPECT_EQ(seen.size(), papers);
    const QString stopped = QStringLiteral("the day stopped at step 7 (upload): the server refused the results of %1 "
                                           "paper(s), each posted again at the next run: ")
                                .arg(papers);
    const QStringList all = lines(refused);
    const int at = all.indexOf(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(stopped) + ".*"));
    ASSERT_GE(at, 0) << "the last lines say why the day stopped";
    EXPECT_TRUE(all.at(at).contains(QStringLiteral(": KS-10 上传失败")));
    EXPECT_FALSE(refused.out.contains(QStringLiteral("the uploads did not finish in time")));
    EXPECT_FALSE(refused.out.contains(QStringLiteral("not stored:")));
    EXPECT_LE(results->postCount(), 2 * papers) << "no paper posted again and again";

    results->setAnswer(standin::PostedResult::Accepted);
    const Run again = runRoad(scans->path(), workspace.path(), 600000);
    ASSERT_TRUE(again.ended);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    for (const standin::PostedResult &post : results->record()) {
        if (post.answer == standin::PostedResult::Accepted) {
            EXPECT_EQ(results->acceptedCount(post.examinationNum()), 1) << post.examinationNum().toStdString();
        }
    }
}

// The server takes every result but answers after the client has stopped
// waiting (10 s): no answer is no refusal. Each such paper is named once as
// unanswered, the server possibly holding it, and the day's last lines say
// so, never that the server refused them, and that the next run asks the
// server first. The next runs ask it whether it holds each: while that
// question gets no answer (the student endpoint answers 500, or nothing
// within 10 s), none of them is posted, and the run ends not done as soon as
// nothing else moves, naming each paper and what the question met, and that
// the next run asks again; it does not wait for them. Once the question is
// answered, the run ends done, no result posted twice.
TEST_F(RoadStops, ResultsWithoutAnAnswerAreNotCalledRefused)
{
    results->setAnswer(standin::PostedResult::Accepted, 11000);
    const Run unanswered = runRoad(scans->path(), workspace.path(), 600000);
    ASSERT_TRUE(unanswered.ended);
    EXPECT_EQ(unanswered.exitCode, 1);
    EXPECT_FALSE(unanswered.out.contains(QStringLiteral("refused"))) << "no answer is no refusal";
    static const QRegularExpression named(
        QStringLiteral("^  no answer came for the result of paper (\\d+) of (\\S+) \\(examinee [^)]+\\): .*; the server "
                       "may hold it already: the next start of its upload asks the server whether it does, and posts "
                       "it again only if not$"),
        QRegularExpression::MultilineOption);
    // The server took every result.
    const int papers = results->record().size();
    ASSERT_GT(papers, 0);
    int told = 0;
    const QSet<QString> seen = papersNamed(unanswered, named, &told);
    EXPECT_EQ(seen.size(), papers) << "each paper named";
    EXPECT_EQ(told, papers) << "each paper named once";
    const QStringList all = lines(unanswered);
    EXPECT_GE(all.indexOf(QRegularExpression(QStringLiteral(
                  "^the day stopped at step 7 \\(upload\\): no answer came for the results of %1 paper\\(s\\) \\(the "
                  "server may hold them already\\): the next run asks the server whether it holds each, and posts "
                  "again only those it does not: .*")
                                                 .arg(papers))),
              0)
        << "the last lines say why the day stopped, and what the next run does";
    const int posts = results->postCount();

    // The question is not answered.
    results->setAnswer(standin::PostedResult::Accepted);
    struct Question
    {
        const char *what;
        standin::ExamRoutes::Script script;
        QString met;
    };
    const Question questions[] = {
        {"the student endpoint answers 500", standin::ExamRoutes::Script(standin::ExamRoutes::Answer::ServerError),
         QStringLiteral("the server %1 answered HTTP 500").arg(QRegularExpression::escape(server->baseUrl()))},
        {"the student endpoint does not answer within 10 s",
         standin::ExamRoutes::Script(standin::ExamRoutes::Answer::Stall, 11000),
         QStringLiteral("the server %1 did not answer \\([^)]+\\)").arg(QRegularExpression::escape(server->baseUrl()))}};
    for (const Question &question : questions) {
        SCOPED_TRACE(question.what);
        students->script(question.script);
        const Run asked = runRoad(scans->path(), workspace.path(), 300000);
        students->resetScript();
        ASSERT_TRUE(asked.ended) << "the run does not wait for results it does not post";
        EXPECT_EQ(asked.exitCode, 1);
        EXPECT_FALSE(asked.out.contains(QStringLiteral("did not finish in time")));
        EXPECT_FALSE(asked.out.contains(QStringLiteral("\ndone: ")));
        const QRegularExpression notPosted(
            QStringLiteral("^  the result of paper (\\d+) of (\\S+) \\(examinee [^)]+\\) was posted before and got no "
                           "answer, and the server did not answer whether it holds it: %1; it is not posted in this "
                           "run: the next start of its upload asks again, and posts it again only if the server does "
                           "not hold it$")
                .arg(question.met),
            QRegularExpression::MultilineOption);
        int toldNow = 0;
        EXPECT_EQ(papersNamed(asked, notPosted, &toldNow).size(), papers) << "each paper named, with what the question met";
        EXPECT_EQ(toldNow, papers);
        const QStringList last = lines(asked);
        const int stop = stopLine(last);
        ASSERT_GE(stop, 0);
        EXPECT_TRUE(last.at(stop).startsWith(
            QStringLiteral("the day stopped at step 7 (upload): the server did not answer whether it holds the results "
                           "of %1 paper(s) posted before without an answer, so none of them was posted in this run: "
                           "the next run asks again, and posts again only those it does not hold: ")
                .arg(papers)))
            << last.at(stop).toStdString();
        EXPECT_EQ(results->postCount(), posts) << "nothing posted";
    }

    const Run again = runRoad(scans->path(), workspace.path(), 600000);
    ASSERT_TRUE(again.ended);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    EXPECT_EQ(results->postCount(), posts) << "the server holds each: none posted again";
}

// The workspace's disk fills during the import (21 sheets as PNG, 12 as
// JPEG, on a disk of 11 MB): the day names the images not stored, and
// whichever step it stops at, its last lines say which and end with those
// images, exit 1; no state file of a batch is left empty or cut short. On a
// disk with room, the next run stores what is missing, once, and ends 0.
TEST_F(RoadStops, ADiskThatFillsDuringTheImportEndsTheDayWithTheImagesNotStoredLast)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QStringList folders = demoFolders(root.path());
    for (int i = 0; i < folders.size(); ++i) {
        ASSERT_TRUE(QDir().mkpath(folders[i]));
        const QString from = demoFolders(scans->path())[i];
        for (const QString &name : QDir(from).entryList({QStringLiteral("*.jpg")}, QDir::Files)) {
            if (i == 0) {
                const cv::Mat page = cv::imread(QDir(from).filePath(name).toStdString(), cv::IMREAD_UNCHANGED);
                ASSERT_FALSE(page.empty());
                ASSERT_TRUE(cv::imwrite(
                    QDir(folders[i]).filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".png")).toStdString(),
                    page));
            } else {
                ASSERT_TRUE(QFile::copy(QDir(from).filePath(name), QDir(folders[i]).filePath(name)));
            }
        }
    }
    std::unique_ptr<SmallDisk> disk;
    QString ws;
    workspaceOnSmallDisk(workspace.path(), QStringLiteral("11m"), disk, &ws);
    if (ws.isEmpty())
        return;

    const Run full = runRoad(root.path(), ws, 300000);
    ASSERT_TRUE(full.ended);
    EXPECT_EQ(full.exitCode, 1);
    const QStringList all = lines(full);
    ASSERT_FALSE(all.isEmpty());
    // The images not stored close the day, all of them: those its import
    // could not store, then the folders the day stopped before.
    int notStored = 0, notImported = 0, lastOther = -1;
    static const QRegularExpression notStoredLine(QStringLiteral("^not stored: (\\d+) image\\(s\\) of "));
    static const QRegularExpression notImportedLine(QStringLiteral("^not imported in this run: (.+) \\(the day "
                                                                   "stopped before its import\\)$"));
    for (int i = 0; i < all.size(); ++i) {
        const QRegularExpressionMatch m = notStoredLine.match(all.at(i));
        const QRegularExpressionMatch folder = notImportedLine.match(all.at(i));
        if (m.hasMatch())
            notStored += m.captured(1).toInt();
        else if (folder.hasMatch())
            notImported += QDir(folder.captured(1)).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")},
                                                               QDir::Files).size();
        else
            lastOther = i;
    }
    const int stored = subjectStoredSurfaces(ws, 0) + subjectStoredSurfaces(ws, 1);
    EXPECT_GT(notStored, 0);
    EXPECT_EQ(notStored + notImported, 33 - stored) << "every image not stored is named";
    ASSERT_LT(lastOther + 1, all.size());
    EXPECT_TRUE(all.at(lastOther + 1).startsWith(QStringLiteral("not stored: "))) << "named last";
    // The line before them says how the day ended: the step that stopped
    // it, or the final line of a day that went through.
    ASSERT_GE(lastOther, 0);
    EXPECT_TRUE(all.at(lastOther).startsWith(QStringLiteral("the day stopped at step "))
                || all.at(lastOther).startsWith(QStringLiteral("papers left for the exception pages")))
        << all.at(lastOther).toStdString();
    EXPECT_FALSE(full.out.contains(QStringLiteral("\ndone: "))) << "the day is not done";
    if (full.out.contains(QStringLiteral("were not submitted"))) {
        EXPECT_TRUE(all.at(lastOther).startsWith(QStringLiteral("the day stopped at step 6 (submit): ")));
    }
    EXPECT_LE(full.out.count(QStringLiteral("; nothing more is stored until it has")), 1) << "told once";
    EXPECT_EQ(full.commitFailures, 0) << "a full disk is logged once, not at every commit";
    EXPECT_EQ(brokenStateFiles(ws).join(QLatin1Char('\n')).toStdString(), std::string()) << "no state file empty or cut short";

    ASSERT_TRUE(disk->grow(QStringLiteral("128m")));
    const Run again = runRoad(root.path(), ws, 600000);
    ASSERT_TRUE(again.ended);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_FALSE(again.out.contains(QStringLiteral("not stored:")));
    EXPECT_EQ(subjectStoredSurfaces(ws, 0), 21);
    EXPECT_EQ(subjectStoredSurfaces(ws, 1), 12);
    EXPECT_EQ(brokenStateFiles(ws).join(QLatin1Char('\n')).toStdString(), std::string()) << "no state file empty or cut short";
}

// The workspace's disk fills as the import begins (a disk of 64 MB, filled
// by another file), or once its first image is fed: the day stops at step 3,
// its last lines name the step and the disk with no room, then the images
// not stored; no later step runs, and no line says the day is done. A
// database it names as full is one that is full, with its error. Once the
// disk has room, the next run stores them and posts every result once.
TEST_F(RoadStops, ADiskThatFillsAtTheImportStopsTheDayAtStepThree)
{
    for (const QString &at : {QStringLiteral("^3\\. import the scans$"), QStringLiteral("^image fed$")}) {
        SCOPED_TRACE(at.toStdString());
        serverThatSawNoDay();
        QTemporaryDir place;
        ASSERT_TRUE(place.isValid());
        std::unique_ptr<SmallDisk> disk;
        QString ws;
        Run full;
        dayFilledAt(place.path(), QRegularExpression(at), disk, &ws, &full);
        if (ws.isEmpty() || HasFatalFailure())
            return;
        const QStringList all = lines(full);
        for (const QString &later : {QStringLiteral("4. the papers"), QStringLiteral("6. submit"),
                                     QStringLiteral("7. upload")})
            EXPECT_FALSE(all.contains(later)) << later.toStdString() << ": no step runs after the one that failed";
        EXPECT_FALSE(full.out.contains(QStringLiteral("\ndone: "))) << "the day is not done";
        const int stop = stopLine(all);
        ASSERT_GE(stop, 0);
        const QString said = all.at(stop);
        EXPECT_TRUE(said.startsWith(QStringLiteral("the day stopped at step 3 (import the scans): ")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("No space left on device")) || said.contains(QStringLiteral("no room")))
            << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("no room ()"))) << "a database named full is named with its error";
        // Filled before the import began its record: every image the folder
        // holds is counted, not the record that could not be written.
        if (at.startsWith(QStringLiteral("^3"))) {
            EXPECT_TRUE(said.contains(QStringLiteral(": 21 image(s) of %1 were not stored: ")
                                          .arg(demoFolders(scans->path()).first())))
                << said.toStdString();
        }
        // Then the images not stored, and the folder not imported.
        ASSERT_LT(stop + 1, all.size());
        EXPECT_TRUE(all.at(stop + 1).startsWith(QStringLiteral("not stored: "))) << all.at(stop + 1).toStdString();
        for (int i = stop + 1; i < all.size(); ++i)
            EXPECT_TRUE(all.at(i).startsWith(QStringLiteral("not stored: "))
                        || all.at(i).startsWith(QStringLiteral("not imported in this run: ")))
                << all.at(i).toStdString();
        EXPECT_EQ(results->postCount(), 0);

        disk->freeFill();
        const Run again = runRoad(scans->path(), ws, 600000);
        ASSERT_TRUE(again.ended);
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_TRUE(again.out.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
        EXPECT_FALSE(again.out.contains(QStringLiteral("not stored:")));
        expectServerRecordEquals(expectedPosts(scans->path(), false), QStringLiteral("teacher01"));
        if (HasFailure())
            return;
    }
}

// The import folder moved away between the day's listing of it and its
// import: the day stops at step 3 saying that the folder cannot be read and
// how many of its images were not imported (never one image, never a
// folder without images), and leaves no batch and no batch folder for it;
// with the folder back, the day is done.
TEST_F(RoadStops, AFolderMovedAwayAsItsImportBeginsIsNamedWithItsImages)
{
    serverThatSawNoDay();
    QTemporaryDir root, aside, place;
    ASSERT_TRUE(root.isValid() && aside.isValid() && place.isValid());
    const QStringList folders = copyScans(scans->path(), root.path());
    const QString ws = place.filePath(QStringLiteral("teacher01"));
    const QString away = aside.filePath(QStringLiteral("import"));
    bool moved = false;
    const Run run = runRoad(root.path(), ws, 300000,
                            QRegularExpression(QStringLiteral("^import %1 into 1002_100201$")
                                                   .arg(QRegularExpression::escape(folders[0]))),
                            [&] { moved = QDir().rename(folders[0], away); });
    ASSERT_TRUE(moved);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1);
    const QStringList all = lines(run);
    const int stop = stopLine(all);
    ASSERT_GE(stop, 0);
    EXPECT_EQ(all.at(stop), QStringLiteral("the day stopped at step 3 (import the scans): %1 cannot be read (%2), so "
                                           "none of its 21 images was imported")
                                .arg(folders[0], pm::FolderFeeder::folderMissingText()));
    EXPECT_FALSE(run.out.contains(QStringLiteral("文件夹中没有可识别的图像"))) << "no folder without images";
    EXPECT_EQ(subjectNumbers(ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{0});
    EXPECT_TRUE(QDir(QFileInfo(subjectDatabase(ws, 0)).absolutePath())
                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                    .filter(QRegularExpression(QStringLiteral("^\\d{8}_\\d+_[0-9a-f]{32}$")))
                    .isEmpty())
        << "no batch folder is left without its batch";

    ASSERT_TRUE(QDir().rename(away, folders[0]));
    const Run again = runRoad(root.path(), ws, 600000);
    ASSERT_TRUE(again.ended);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    expectServerRecordEquals(expectedPosts(root.path(), false), QStringLiteral("teacher01"));
}

// The workspace's disk fills during the uploads (a disk of 64 MB, filled by
// another file): the moment they begin, before their tasks are made, or
// once they are under way, some images stored. The road neither spins nor logs without end; it
// tells the full disk once, stops waiting and ends with exit 1, its last
// lines naming the step. Once the disk has room, the next run posts every
// result once.
TEST_F(RoadStops, ADiskThatFillsDuringTheUploadsEndsTheDayAtOnceAndTellsItOnce)
{
    for (const QString &at : {QStringLiteral("^7\\. upload$"), QStringLiteral("^uploaded \\S+: [1-9]\\d*/")}) {
        SCOPED_TRACE(at.toStdString());
        // Each case a day of its own on a server that has seen none.
        serverThatSawNoDay();
        QTemporaryDir place;
        ASSERT_TRUE(place.isValid());
        fillDuringUploads(place.path(), QRegularExpression(at));
        if (IsSkipped() || HasFailure())
            return;
    }
}

void RoadStops::fillDuringUploads(const QString &place, const QRegularExpression &at)
{
    std::unique_ptr<SmallDisk> disk;
    QString ws;
    Run full;
    dayFilledAt(place, at, disk, &ws, &full);
    if (ws.isEmpty() || HasFatalFailure())
        return;
    EXPECT_EQ(full.out.count(QStringLiteral("; nothing more is stored until it has")), 1) << "told once";
    EXPECT_TRUE(full.out.contains(QRegularExpression(
        QStringLiteral("\nthe day stopped at step 7 \\(upload\\): [^\n]+ cannot be written: its disk has no room "
                       "\\(database or disk is full\\), so the uploads cannot record what they send; run again once it "
                       "has room\n"))));
    EXPECT_FALSE(full.out.contains(QStringLiteral("the uploads did not finish in time")));
    EXPECT_FALSE(full.out.contains(QStringLiteral("not stored:")));

    disk->freeFill();
    const Run again = runRoad(scans->path(), ws, 600000);
    ASSERT_TRUE(again.ended);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    expectServerRecordEquals(expectedPosts(scans->path(), false), QStringLiteral("teacher01"));
}

// The disk fills during the uploads and the wait stops for it; right after,
// and before the day's last lines are chosen, the disk has room again and
// every database that had none takes a write (the road is held at the line
// after the wait while the test frees the disk and sees, in the road's log,
// each full database writable again). The line that ends step 7 is still the
// full disk's, naming the database and its error as they were when the wait
// stopped, never that the uploads did not finish in time; exit 1.
TEST_F(RoadStops, TheFullDiskThatStoppedTheUploadsIsTheirEndThoughItHasRoomAgainAtOnce)
{
    QTemporaryDir place;
    ASSERT_TRUE(place.isValid());
    std::unique_ptr<SmallDisk> disk;
    QString ws;
    workspaceOnSmallDisk(place.path(), QStringLiteral("64m"), disk, &ws);
    if (ws.isEmpty())
        return;
    static const QRegularExpression fullLine(QStringLiteral("^(.+) 无法写入（磁盘已满）：(.*)；写入将在磁盘有空间后继续"),
                                             QRegularExpression::MultilineOption);
    static const QRegularExpression writableLine(QStringLiteral("^(.+) 又可以写入了$"),
                                                 QRegularExpression::MultilineOption);
    // The databases full now, by what the road logged, in its order.
    const auto fullNow = [](const QByteArray &logged, QStringList *filled) {
        QSet<QString> full;
        for (const QString &line : QString::fromUtf8(logged).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch f = fullLine.match(line);
            if (f.hasMatch()) {
                full.insert(f.captured(1));
                *filled << f.captured(1);
            }
            const QRegularExpressionMatch w = writableLine.match(line);
            if (w.hasMatch())
                full.remove(w.captured(1));
        }
        return full;
    };
    bool filled = false, roomAgain = false;
    QStringList filledDatabases;
    const Run run = runRoadLines(scans->path(), ws, 300000, [&](const QString &line) {
        if (line == QLatin1String("7. upload"))
            filled = disk->fill();
        if (line != QLatin1String("8. final counts") || !filled)
            return;
        // The wait has ended; the road holds here until answered.
        disk->freeFill();
        QSet<QString> full;
        roomAgain = tallmark::test::waitUntil(
            [&] {
                filledDatabases.clear();
                full = fullNow(roadLog(), &filledDatabases);
                return !filledDatabases.isEmpty() && full.isEmpty();
            },
            180000);
    });
    ASSERT_TRUE(filled);
    ASSERT_TRUE(run.ended) << "the road ends within its limit";
    ASSERT_TRUE(roomAgain) << "every database that filled took a write again before the last lines: "
                           << filledDatabases.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(run.exitCode, 1);
    const QStringList all = lines(run);
    const int stop = stopLine(all);
    ASSERT_GE(stop, 0) << "a line says why the day stopped";
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^the day stopped at step 7 \\(upload\\): (.+) cannot be written: its disk has "
                                          "no room \\((.+)\\), so the uploads cannot record what they send; run again "
                                          "once it has room$"))
            .match(all.at(stop));
    ASSERT_TRUE(m.hasMatch()) << all.at(stop).toStdString();
    EXPECT_TRUE(filledDatabases.contains(m.captured(1))) << "a database that filled: " << m.captured(1).toStdString();
    EXPECT_EQ(m.captured(2), QStringLiteral("database or disk is full"));
    EXPECT_FALSE(run.out.contains(QStringLiteral("did not finish in time")));
    EXPECT_EQ(run.out.count(QStringLiteral("; nothing more is stored until it has")), 1) << "told once";
}

// The server goes away (the stand-in killed) while the images and results
// are being sent: every upload after that meets a connection refused or
// cut. The day does not wait for its deadline: once no upload has had an
// answer for the no-answer window (a few seconds here), it stops, naming
// the server's address and what the uploads met, and says that they go on
// at the next run, exit 1; while it waits with nothing changing, it says
// what it waits for. The next run, with a server there, ends done.
TEST_F(RoadStops, AServerGoneDuringTheUploadsEndsTheDayWithThatCauseLongBeforeTheDeadline)
{
    tallmark::test::ServerProcess gone({QStringLiteral("--demo")});
    ASSERT_TRUE(gone.start());
    roadServer = gone.baseUrl();
    roadEnvironment.insert(QStringLiteral("TALLMARK_ROAD_NO_ANSWER_MS"), QStringLiteral("8000"));
    // Killed at a progress line with images stored and images left, so
    // papers wait for images that can no longer be sent.
    static const QRegularExpression counts(QStringLiteral("(\\d+)/(\\d+) images"));
    bool killed = false;
    const Run run = runRoadLines(scans->path(), workspace.path(), 300000, [&](const QString &line) {
        if (killed || !line.startsWith(QLatin1String("uploaded ")))
            return;
        int stored = 0, images = 0;
        for (auto it = counts.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            stored += m.captured(1).toInt();
            images += m.captured(2).toInt();
        }
        if (stored > 0 && stored < images) {
            gone.process().kill();
            killed = gone.process().waitForFinished(30000);
        }
    });
    ASSERT_TRUE(killed) << "the server was killed while images were being sent";
    ASSERT_TRUE(run.ended) << "the day ends long before its 15 minutes";
    EXPECT_EQ(run.exitCode, 1);
    const QStringList all = lines(run);
    const int stop = stopLine(all);
    ASSERT_GE(stop, 0) << "a line says why the day stopped";
    const QString server = QRegularExpression::escape(gone.baseUrl());
    const QString met = QStringLiteral("(the server %1 did not answer \\([^)]+\\)|the object storage %1/storage/ did not "
                                       "answer \\([^)]+\\))")
                            .arg(server);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^the day stopped at step 7 \\(upload\\): no server answers: %1(; %1)*; "
                                                  "no upload got an answer for \\d+ s, so the uploads cannot go on in "
                                                  "this run; \\d+ image\\(s\\) and \\d+ result\\(s\\) not uploaded go "
                                                  "on at the next run$")
                                       .arg(met))
                    .match(all.at(stop))
                    .hasMatch())
        << all.at(stop).toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("did not finish in time")));
    // Waiting with nothing changing, it said what for.
    const int waiting = all.indexOf(QRegularExpression(
        QStringLiteral("^  still waiting for \\d+ image\\(s\\) and \\d+ result\\(s\\): nothing changed for \\d+ s; no "
                       "upload got an answer for \\d+ s \\(%1.*\\); the wait ends once none came for 8 s$")
            .arg(met)));
    EXPECT_GE(waiting, 0) << "said while it waited";
    EXPECT_LT(waiting, stop);

    // The uploads go on at the next run, with a server there.
    roadServer.clear();
    const Run again = runRoad(scans->path(), workspace.path(), 600000);
    ASSERT_TRUE(again.ended);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
}

// Days whose scans go away while they are imported: a folder moved away (or
// renamed, case only), a sheet renamed, a folder that is a link to a share
// not mounted. The day stops at step 3, naming the folder and the images
// it did not store, exit 1; once the folder (or sheet) is back, the next
// run goes on where the import stopped, and every student is posted once
// with his own sheets.
class RoadGone : public RoadStops
{
protected:
    // The workspace of a day of its own (the account's folder in a work
    // folder of a temporary place).
    static QString workspaceIn(const QTemporaryDir &place)
    {
        const QString ws = QDir(place.path()).filePath(QStringLiteral("teacher01"));
        return QDir().mkpath(ws) ? ws : QString();
    }
    // The images a run names as not stored, from its "not stored: N
    // image(s) of <folder>" lines.
    static int namedNotStored(const QStringList &all, const QString &folder)
    {
        int n = 0;
        const QRegularExpression line(QStringLiteral("^not stored: (\\d+) image\\(s\\) of %1: ")
                                          .arg(QRegularExpression::escape(folder)));
        for (const QString &l : all) {
            const QRegularExpressionMatch m = line.match(l);
            if (m.hasMatch())
                n += m.captured(1).toInt();
        }
        return n;
    }
    // A day that stopped at step 3: exit 1, no later step, no line saying
    // it is done, nothing posted, the stop line then the images not stored
    // and the folder not imported last.
    void expectStoppedAtTheImport(const Run &run, const QString &scanner)
    {
        EXPECT_EQ(run.exitCode, 1);
        const QStringList all = lines(run);
        for (const QString &later : {QStringLiteral("4. the papers"), QStringLiteral("6. submit")})
            EXPECT_FALSE(all.contains(later)) << later.toStdString() << ": no step runs after the one that failed";
        EXPECT_FALSE(run.out.contains(QStringLiteral("\ndone: "))) << "the day is not done";
        const int stop = stopLine(all);
        ASSERT_GE(stop, 0);
        EXPECT_TRUE(all.at(stop).startsWith(QStringLiteral("the day stopped at step 3 (import the scans): ")))
            << all.at(stop).toStdString();
        ASSERT_LT(stop + 1, all.size());
        for (int i = stop + 1; i < all.size(); ++i)
            EXPECT_TRUE(all.at(i).startsWith(QStringLiteral("not stored: "))
                        || all.at(i).startsWith(QStringLiteral("not imported in this run: ")))
                << all.at(i).toStdString();
        EXPECT_EQ(all.last(), QStringLiteral("not imported in this run: %1 (the day stopped before its import)")
                                  .arg(scanner));
        EXPECT_EQ(results->postCount(), 0);
    }
};

// The import folder moved away one second into its import (after its sixth
// image), or renamed in case only: its images are not there when their turn
// comes. The import stops at the first of them, the day at step 3, with the
// images the folder held and the batch did not store named last. With the
// folder back, the next run continues the batch in the folder's order.
TEST_F(RoadGone, AFolderMovedAwayDuringItsImportStopsTheDayUntilItIsBack)
{
    for (const QString &movedName : {QStringLiteral("import-moved"), QStringLiteral("IMPORT")}) {
        SCOPED_TRACE(movedName.toStdString());
        serverThatSawNoDay();
        QTemporaryDir root, place;
        ASSERT_TRUE(root.isValid() && place.isValid());
        const QStringList folders = copyScans(scans->path(), root.path());
        ASSERT_EQ(folders.size(), 2);
        const QString ws = workspaceIn(place);
        const QString moved = QDir(root.path()).filePath(movedName);
        int fed = 0;
        bool wentAway = false;
        const Run gone = runRoadAt(
            root.path(), ws, 300000, [&](const QString &line) { return line == QLatin1String("image fed") && ++fed == 6; },
            [&] { wentAway = QDir().rename(folders[0], moved); });
        ASSERT_TRUE(wentAway);
        ASSERT_TRUE(gone.ended);
        expectStoppedAtTheImport(gone, folders[1]);
        const QStringList all = lines(gone);
        const QString stop = all.value(stopLine(all));
        EXPECT_TRUE(stop.contains(QStringLiteral(" image(s) of %1 were not stored: error 12 图像无法读取，导入已停止：")
                                      .arg(folders[0])))
            << stop.toStdString();
        const int stored = subjectStoredSurfaces(ws, 0);
        EXPECT_GE(stored, 4);
        EXPECT_EQ(namedNotStored(all, folders[0]), 21 - stored) << "every image the folder held and the batch did not "
                                                                   "store is named";

        ASSERT_TRUE(QDir().rename(moved, folders[0]));
        const Run again = runRoad(root.path(), ws, 600000);
        ASSERT_TRUE(again.ended);
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_TRUE(again.out.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
        EXPECT_TRUE(again.out.contains(QStringLiteral("\ncontinue batch 1 of 1002_100201 with %1: ").arg(folders[0])))
            << "the import goes on where it stopped";
        EXPECT_EQ(subjectStoredSurfaces(ws, 0), 21);
        expectServerRecordEquals(expectedPosts(root.path(), false), QStringLiteral("teacher01"));
        if (HasFailure())
            return;
    }
}

// The tenth sheet (the second side of 20240006's paper, alike on every
// paper) renamed while the ninth is being imported, in case only, as a user
// tidying names does: the import stops before it, the day at step 3. The
// next run takes it, in its place, and the ones after it into the same
// batch: 20240006 is posted once with both his sides.
TEST_F(RoadGone, ASheetRenamedDuringTheImportIsTakenInItsPlaceByTheNextRun)
{
    QTemporaryDir root, place;
    ASSERT_TRUE(root.isValid() && place.isValid());
    const QStringList folders = copyScans(scans->path(), root.path());
    ASSERT_EQ(folders.size(), 2);
    const QString ws = workspaceIn(place);
    const QString sheet = QDir(folders[0]).filePath(QStringLiteral("0010.jpg"));
    const QString renamed = QDir(folders[0]).filePath(QStringLiteral("0010.JPG"));
    int fed = 0;
    bool done = false;
    const Run first = runRoadAt(
        root.path(), ws, 300000, [&](const QString &line) { return line == QLatin1String("image fed") && ++fed == 9; },
        [&] { done = QFile::rename(sheet, renamed); });
    ASSERT_TRUE(done);
    ASSERT_TRUE(first.ended);
    expectStoppedAtTheImport(first, folders[1]);
    const QStringList all = lines(first);
    EXPECT_TRUE(all.value(stopLine(all)).contains(QStringLiteral("0010.jpg")));
    EXPECT_EQ(namedNotStored(all, folders[0]), 21 - subjectStoredSurfaces(ws, 0));

    const Run again = runRoad(root.path(), ws, 600000);
    ASSERT_TRUE(again.ended);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    EXPECT_TRUE(again.out.contains(QStringLiteral("\ncontinue batch 1 of 1002_100201 with %1: ").arg(folders[0])));
    EXPECT_EQ(subjectStoredSurfaces(ws, 0), 21);
    EXPECT_EQ(subjectNumbers(ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{1});
    // The folder is no longer the one its truth describes (a file it names
    // is missing, one it does not name is there): the road resolves nothing
    // on it, and posts its normal and absent papers, each with its sheets.
    QList<ExpectedPost> expected = expectedPosts(root.path(), false);
    for (ExpectedPost &post : expected)
        for (QString &file : post.files)
            if (file == sheet)
                file = renamed;
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));
}

// The import folder is a link to a share that is not mounted: nothing of it
// can be read. The day stops at step 3 naming the folder, without making a
// batch; once the share is there, the next run imports it whole.
TEST_F(RoadGone, AFolderThatLeadsNowhereStopsTheDayUntilItIsThere)
{
    QTemporaryDir root, place, share;
    ASSERT_TRUE(root.isValid() && place.isValid() && share.isValid());
    const QStringList demo = demoFolders(scans->path());
    const QStringList folders = demoFolders(root.path());
    const QString mounted = QDir(share.path()).filePath(QStringLiteral("import"));
    ASSERT_TRUE(QFile::link(mounted, folders[0]));
    ASSERT_TRUE(QDir().mkpath(folders[1]));
    for (const QString &name : QDir(demo[1]).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(QDir(demo[1]).filePath(name), QDir(folders[1]).filePath(name)));
    const QString ws = workspaceIn(place);

    const Run nowhere = runRoad(root.path(), ws, 300000);
    ASSERT_TRUE(nowhere.ended);
    expectStoppedAtTheImport(nowhere, folders[1]);
    const QStringList all = lines(nowhere);
    EXPECT_EQ(all.value(stopLine(all)),
              QStringLiteral("the day stopped at step 3 (import the scans): %1 cannot be read (文件夹不存在), so none of "
                             "its images was imported")
                  .arg(folders[0]));
    EXPECT_TRUE(all.contains(QStringLiteral("not stored: the images of %1, which cannot be read (文件夹不存在); the day "
                                            "is not done: run again once it can be read")
                                 .arg(folders[0])));
    EXPECT_FALSE(nowhere.out.contains(QStringLiteral("文件夹中没有可识别的图像")));
    EXPECT_EQ(subjectNumbers(ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{0})
        << "no batch for a folder that cannot be read";

    ASSERT_TRUE(QDir().mkpath(mounted));
    for (const QString &name : QDir(demo[0]).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(QDir(demo[0]).filePath(name), QDir(mounted).filePath(name)));
    const Run again = runRoad(root.path(), ws, 600000);
    ASSERT_TRUE(again.ended);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    EXPECT_EQ(subjectStoredSurfaces(ws, 0), 21);
    expectServerRecordEquals(expectedPosts(root.path(), false), QStringLiteral("teacher01"));
}

// The workspace's disk fills as the papers are read or as the exceptions
// are resolved (a disk of 64 MB, filled by another file): the first change
// of a paper is not stored, and the day stops at step 5 with a line that
// says so, counting what was done; the full disk is told once, before it.
// Nothing is submitted. Once the disk has room, the next run finishes the
// day.
TEST_F(RoadGone, ADiskThatFillsBeforeTheExceptionsAreResolvedStopsTheDayThere)
{
    for (const QString &at : {QStringLiteral("^4\\. the papers$"), QStringLiteral("^5\\. resolve exceptions$")}) {
        SCOPED_TRACE(at.toStdString());
        serverThatSawNoDay();
        QTemporaryDir place;
        ASSERT_TRUE(place.isValid());
        std::unique_ptr<SmallDisk> disk;
        QString ws;
        Run full;
        dayFilledAt(place.path(), QRegularExpression(at), disk, &ws, &full);
        if (ws.isEmpty() || HasFatalFailure())
            return;
        const QStringList all = lines(full);
        EXPECT_FALSE(all.contains(QStringLiteral("6. submit"))) << "no step runs after the one that failed";
        EXPECT_FALSE(full.out.contains(QStringLiteral("\ndone: ")));
        const int stop = stopLine(all);
        ASSERT_GE(stop, 0);
        EXPECT_TRUE(all.at(stop).startsWith(QStringLiteral("the day stopped at step 5 (resolve exceptions): paper ")))
            << all.at(stop).toStdString();
        EXPECT_TRUE(all.at(stop).contains(QStringLiteral(": 0 of 1 surfaces deleted; the delete of surface ")))
            << "the count says what was done, not what was tried: " << all.at(stop).toStdString();
        EXPECT_TRUE(all.at(stop).contains(QStringLiteral("磁盘空间已满"))) << all.at(stop).toStdString();
        EXPECT_TRUE(all.at(stop).contains(QStringLiteral("cannot be written: its disk has no room (")));
        // Told once, and before the line that stops the day.
        int notice = -1;
        for (int i = 0; i < all.size(); ++i)
            if (all.at(i).endsWith(QStringLiteral("; nothing more is stored until it has"))) {
                EXPECT_EQ(notice, -1) << "told once";
                notice = i;
            }
        EXPECT_GE(notice, 0);
        EXPECT_LT(notice, stop);
        EXPECT_FALSE(full.out.contains(QStringLiteral(" surfaces deleted, not all stored")));
        EXPECT_EQ(results->postCount(), 0);

        disk->freeFill();
        const Run again = runRoad(scans->path(), ws, 600000);
        ASSERT_TRUE(again.ended);
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_TRUE(again.out.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
        EXPECT_TRUE(again.out.contains(QStringLiteral(": 1 of 1 surfaces deleted\n")));
        expectServerRecordEquals(expectedPosts(scans->path(), false), QStringLiteral("teacher01"));
        if (HasFailure())
            return;
    }
}

} // namespace
