// The headless road (tallmark-road) killed with SIGKILL at random moments of
// every one of its steps, a dozen times on one workspace, and run again each
// time until it ends: the server's record then equals that of a day that
// was never interrupted. Nothing is posted twice, nothing is missing, no
// page is stored under two names. One of the kills comes while the server
// holds back its answer to a result it has accepted: the next run asks the
// server what it holds for that paper and does not post it again.
//
// ROAD_KILL_SEED=<n> repeats a sequence of kill moments; ROAD_VERBOSE=1
// prints the runs' output on success too.
#include "RoadTestSupport.h"

#include "WaitUntil.h"

#include "MyNetWorkMgr.h"
#include "batch/ImportRecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <random>

namespace {

using namespace roadtest;
using tallmark::test::waitUntil;

constexpr int kRunDeadlineMs = 600000;
constexpr int kSteps = 8; // "1." to "8." in the road's output

// One run of the road: what it printed, when each step began, and how it
// ended.
struct RoadRun
{
    QByteArray output;
    QMap<int, qint64> stepAt; // step -> ms after start
    qint64 elapsed = 0;
    bool killed = false;
    bool finished = false;
    int exitCode = -1;
    int killStep = 0; // the step it was in when killed
};

// What is run: a program with its arguments and environment; with ownGroup
// it is started as the leader of a process group of its own (through
// setsid), and a kill ends the whole group. With paced the road waits after
// each line it prints (from its first step on) until it is told to go on,
// so that a kill at a line comes before the road does anything more.
struct Command
{
    QString program;
    QStringList args;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    bool ownGroup = false;
    bool paced = false;
};

// Runs the command until it ends, or kills it (SIGKILL) once killOnLine
// says so for a line it printed or killNow says so between lines; both are
// told the step the road is in (0 before its first step).
RoadRun runCommand(const Command &command, const std::function<bool(const QByteArray &line, int step)> &killOnLine,
                   const std::function<bool(int step)> &killNow)
{
    RoadRun r;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args = command.args;
    QString program = command.program;
    QProcessEnvironment env = command.env;
    if (command.paced)
        env.insert(QStringLiteral("TALLMARK_ROAD_PACED"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    if (command.ownGroup) {
        args.prepend(program);
        program = QStringLiteral("setsid");
    }
    child.start(program, args);
    if (!child.waitForStarted(10000)) {
        ADD_FAILURE() << program.toStdString() << " did not start";
        return r;
    }
    const pid_t pid = static_cast<pid_t>(child.processId());
    // setsid makes the child (no group leader when QProcess starts it) the
    // leader of a new group without a fork of its own.
    const auto killAll = [&] { ::kill(command.ownGroup ? -pid : pid, SIGKILL); };
    QElapsedTimer clock;
    clock.start();
    static const QRegularExpression stepLine(QStringLiteral("^(\\d)\\. "));
    int step = 0;
    const auto kill = [&] {
        killAll();
        r.killed = true;
        r.killStep = step;
        child.waitForFinished(10000);
        r.output += child.readAll();
        return true;
    };
    const bool ended = waitUntil(
        [&] {
            // Line by line, so that a kill due at a line comes before the
            // lines after it are read.
            while (child.canReadLine()) {
                const QByteArray line = child.readLine();
                r.output += line;
                const QRegularExpressionMatch m = stepLine.match(QString::fromUtf8(line));
                if (m.hasMatch()) {
                    step = m.captured(1).toInt();
                    r.stepAt.insert(step, clock.elapsed());
                }
                if (killOnLine && killOnLine(line, step))
                    return kill();
                if (command.paced && step > 0) {
                    child.write("\n");
                    child.waitForBytesWritten(1000);
                }
            }
            if (child.state() != QProcess::Running) {
                r.output += child.readAll();
                if (command.ownGroup)
                    killAll(); // what the script left running (its server)
                return true;
            }
            if (killNow && killNow(step))
                return kill();
            child.waitForReadyRead(10);
            return false;
        },
        kRunDeadlineMs);
    r.elapsed = clock.elapsed();
    if (!ended) {
        killAll();
        child.waitForFinished(10000);
        ADD_FAILURE() << "the road did not end in time";
        return r;
    }
    r.finished = !r.killed && child.exitStatus() == QProcess::NormalExit;
    r.exitCode = child.exitCode();
    return r;
}

class RoadResume : public RoadFixture
{
protected:
    // The road on the workspace and the scans' folders (the demo's unless
    // given).
    Command road(const QString &ws, const QString &scansDir = QString(), bool paced = false) const
    {
        Command command{QStringLiteral(TALLMARK_BIN_DIR "/tallmark-road"),
                        {QStringLiteral("--server"), server->baseUrl(), QStringLiteral("--scans"),
                         scansDir.isEmpty() ? scans->path() : scansDir, QStringLiteral("--workspace"), ws,
                         QStringLiteral("--login"), QStringLiteral("teacher01")}};
        command.paced = paced;
        return command;
    }
    // Runs the road on the workspace (and the scans' folders, the demo's
    // unless given); when killStep > 0, kills it once killAfterMs have
    // passed since that step began, or once killNow() says so during that
    // step or later. Without killNow, a kill not come when the step ends
    // comes as the next step begins: a step the run has less to do in than
    // the uninterrupted day (a resumed import) is not overshot into the
    // upload, which would leave nothing for the kills planned there.
    RoadRun run(const QString &ws, int killStep = 0, qint64 killAfterMs = 0, const std::function<bool()> &killNow = {},
                const QString &scansDir = QString())
    {
        QElapsedTimer clock;
        clock.start();
        qint64 killAt = -1; // when the step to kill in began, plus the delay
        return runCommand(
            road(ws, scansDir),
            [&](const QByteArray &line, int step) {
                if (killStep > 0 && killAt < 0 && step == killStep && line.startsWith(QByteArray::number(step) + ". "))
                    killAt = clock.elapsed() + killAfterMs;
                return killAt >= 0 && (clock.elapsed() >= killAt || (!killNow && step > killStep));
            },
            [&](int) { return killAt >= 0 && (clock.elapsed() >= killAt || (killNow && killNow())); });
    }

    // The record in a form two days can be compared by: per posted result
    // its subject, student, absence and the bytes of its pages.
    QStringList recordSummary() const
    {
        QStringList out;
        static const QRegularExpression remote(QStringLiteral("^norvel-cp@(.+)$"));
        for (const standin::PostedResult &p : results->record()) {
            const QJsonObject paper = postedPaper(p);
            QStringList pages;
            for (const QJsonValue &v : paper.value(QStringLiteral("onePageImage")).toArray()) {
                const QString url = v.toObject().value(QStringLiteral("orgImageURL")).toString();
                QFile f(standin::ObjectStorage::filePath(serverData->path(), remote.match(url).captured(1)));
                pages << (f.open(QIODevice::ReadOnly)
                              ? QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex())
                              : QStringLiteral("missing"));
            }
            out << QStringLiteral("%1 %2 absent=%3 %4")
                       .arg(p.value(QStringLiteral("examSubjectID")), p.examinationNum(),
                            paper.value(QStringLiteral("absent")).toString(), pages.join(QLatin1Char(',')));
        }
        out.sort();
        return out;
    }

    void resetServer()
    {
        QDir(serverData->filePath(QStringLiteral("storage/exam"))).removeRecursively();
        results->clear();
        results->setAnswer(standin::PostedResult::Accepted);
        exams->setData(*demoData);
        students->setData({});
    }
};

TEST_F(RoadResume, KilledAtRandomInEveryStepTheRoadEndsWithTheRecordOfAnUninterruptedDay)
{
    // The paper of the student in no roster is given to no one: the truth
    // names nobody of the roster for it.
    const QList<ExpectedPost> expected = expectedPosts(scans->path(), false);
    QByteArray transcript;

    // The uninterrupted day: its record, and how long each step took.
    QTemporaryDir reference;
    const RoadRun ref = run(reference.path());
    transcript += "== uninterrupted\n" + ref.output;
    ASSERT_TRUE(ref.finished && ref.exitCode == 0) << ref.output.toStdString();
    ASSERT_EQ(ref.stepAt.size(), kSteps) << ref.output.toStdString();
    EXPECT_FALSE(ref.output.contains("given to")) << ref.output.toStdString();
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));
    const QStringList referenceRecord = recordSummary();
    ASSERT_EQ(referenceRecord.size(), expected.size());
    const auto durationOf = [&](int step) {
        return std::max<qint64>(1, (step < kSteps ? ref.stepAt.value(step + 1) : ref.elapsed) - ref.stepAt.value(step));
    };

    // The same day on a fresh workspace, killed again and again. Kills in
    // the import come while images remain; the upload kills after the
    // papers were submitted; one kill while the server holds its answer.
    resetServer();
    // The seed is printed as the unsigned number it is; an int would not
    // hold half of them.
    const unsigned seed = qEnvironmentVariableIsSet("ROAD_KILL_SEED") ? qgetenv("ROAD_KILL_SEED").toUInt()
                                                                      : std::random_device()();
    std::mt19937 random(seed);
    struct Kill
    {
        int step;
        double upTo; // of the step's uninterrupted duration
        bool held = false;
        bool operator==(const Kill &o) const { return step == o.step && upTo == o.upTo && held == o.held; }
    };
    QList<Kill> plan = {{2, 1.0}, {3, 0.6}, {3, 0.6}, {3, 0.6}, {1, 0.5}, {4, 1.0},
                        {5, 1.0}, {6, 1.0}, {7, 1.0, true}, {7, 0.3}, {7, 0.3}, {7, 0.3}};
    QTemporaryDir ws;
    QMap<int, int> killedIn; // step -> kills
    int kills = 0;
    for (int i = 0; i < plan.size(); ++i) {
        const Kill k = plan.at(i);
        const qint64 after = qint64(std::uniform_real_distribution<double>(0.0, k.upTo)(random) * durationOf(k.step));
        RoadRun r;
        if (k.held) {
            // The server stores the result at once but answers late: killed
            // while the answer is on its way back.
            const int posted = results->postCount();
            results->setAnswer(standin::PostedResult::Accepted, 60000);
            r = run(ws.path(), k.step, kRunDeadlineMs, [&] { return results->postCount() > posted; });
            results->setAnswer(standin::PostedResult::Accepted);
            EXPECT_TRUE(r.killed) << "no result was posted while answers were held";
        } else {
            r = run(ws.path(), k.step, after);
        }
        transcript += QStringLiteral("== run killed in step %1 after %2 ms (%3, in step %4; results posted so far: %5)\n")
                          .arg(k.step)
                          .arg(after)
                          .arg(r.killed ? QStringLiteral("killed") : QStringLiteral("ended first"))
                          .arg(r.killStep)
                          .arg(results->postCount())
                          .toUtf8()
                      + r.output;
        if (r.killed) {
            ++kills;
            ++killedIn[r.killStep];
        }
        ASSERT_TRUE(r.killed || r.finished) << transcript.toStdString();
        // A short step the kill overshot is tried again at its start, a few
        // times at most.
        if (i == plan.size() - 1)
            for (int step = 1; step <= 6; ++step)
                if (!killedIn.contains(step) && plan.count(Kill{step, 0.0}) < 3)
                    plan.append(Kill{step, 0.0});
    }
    const RoadRun last = run(ws.path());
    transcript += "== run to the end\n" + last.output;
    ASSERT_TRUE(last.finished && last.exitCode == 0) << transcript.toStdString();

    EXPECT_GE(kills, 10) << transcript.toStdString();
    for (int step = 1; step <= 7; ++step)
        EXPECT_GE(killedIn.value(step), 1) << "no kill in step " << step << "\n" << transcript.toStdString();
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));
    EXPECT_EQ(recordSummary().join(QLatin1Char('\n')).toStdString(), referenceRecord.join(QLatin1Char('\n')).toStdString());
    // The result posted while its answer was held (and any other result a
    // kill caught on its way) was not posted again: the server, asked, held
    // it.
    QStringList posts; // each post in order: subject, examination number, repeat or not
    for (const standin::PostedResult &post : results->posted())
        posts << QStringLiteral("%1 %2%3")
                     .arg(post.value(QStringLiteral("examSubjectID")), post.examinationNum(),
                          post.repeat ? QStringLiteral(" (repeat)") : QString());
    EXPECT_EQ(results->repeatCount(), 0) << transcript.toStdString() << "results posted, in order:\n"
                                         << posts.join(QLatin1Char('\n')).toStdString();

    std::printf("road killed %d times (seed %u; kills per step:", kills, seed);
    for (auto it = killedIn.cbegin(); it != killedIn.cend(); ++it)
        std::printf(" %d:%d", it.key(), it.value());
    std::printf("), %d results posted twice; uninterrupted day %.1f s\n", results->repeatCount(),
                double(ref.elapsed) / 1000.0);
    if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
        std::printf("seed %u\n%s\n", seed, transcript.constData());
}

// Files under a folder, recursively, whose names match the pattern.
QStringList filesUnder(const QString &folder, const QString &pattern)
{
    QStringList out;
    if (folder.isEmpty())
        return out;
    QDirIterator it(folder, {pattern}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// The surfaces the exam database of the demo's first subject in a workspace
// stores (-1 while it cannot be read). Read beside the road that writes it,
// at most every 50 ms.
int storedSurfaces(const QString &workspace)
{
    static QElapsedTimer since;
    static int last = -1;
    if (since.isValid() && since.elapsed() < 50)
        return last;
    since.start();
    last = firstSubjectStoredSurfaces(workspace);
    return last;
}

// What the road's resumed imports may have left in the system's temp folder.
QStringList roadFoldersInTemp()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("tallmark-road-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// The pages of a demo folder that get an error archive: those the
// recognition cannot read, blank sheets aside.
int pagesWithErrorArchive(const Truth &truth)
{
    int n = 0;
    for (const TruthSheet &sheet : truth.sheets)
        n += sheet.status == QStringLiteral("识别失败");
    return n;
}

// File names of 255 bytes, the longest a file system takes: the road killed
// during the import, and again during the import it resumed, and run again
// finishes the day. The resumed import goes on from its record in the batch
// folder, which names the original files (nothing is placed elsewhere, the
// system's temp folder gets nothing), until it went through them. An
// error archive that a kill left out (after the page was stored, before its
// archive was written) is made by the next run.
TEST_F(RoadResume, LongFileNamesKilledInTheImportAndInItsResumeTheRoadFinishesTheDay)
{
    // The first subject's sheets under 255-byte names (UTF-8, the Chinese
    // characters three bytes each) in their order; the second subject has
    // none.
    QTemporaryDir longScans;
    const QString import = longScans.filePath(QStringLiteral("import"));
    ASSERT_TRUE(QDir().mkpath(import) && QDir().mkpath(longScans.filePath(QStringLiteral("scanner"))));
    const Truth truth = readTruth(demoFolders(scans->path()).first());
    QMap<QString, QString> originalOf; // long name -> demo file
    for (int i = 0; i < truth.sheets.size(); ++i) {
        QString name = QStringLiteral("%1_答题卡扫描").arg(i + 1, 3, 10, QLatin1Char('0'));
        const QString suffix = QStringLiteral(".") + QFileInfo(truth.sheets[i].file).suffix();
        while (name.toUtf8().size() + suffix.toUtf8().size() < 255)
            name += QLatin1Char('x');
        name += suffix;
        ASSERT_EQ(name.toUtf8().size(), 255);
        ASSERT_TRUE(QFile::copy(truth.sheets[i].file, QDir(import).filePath(name)));
        originalOf.insert(QDir(import).filePath(name), truth.sheets[i].file);
    }
    QList<ExpectedPost> expected;
    const QString firstSubject = demoSubjects().first().value(QStringLiteral("examSubjectID")).toString();
    for (const ExpectedPost &e : expectedPosts(scans->path(), false))
        if (e.subjectId == firstSubject)
            expected << e;

    QTemporaryDir ws;
    const QStringList inTempBefore = roadFoldersInTemp();
    const auto copies = [&] { return filesUnder(ws.path(), QStringLiteral("*.norvel.png")).size(); };
    QByteArray transcript;

    // Killed during the import, a part of the sheets taken: held at its
    // fifth image, once three are stored.
    ImageHold inImport("image fed", 5, [&] { return storedSurfaces(ws.path()) >= 3; });
    RoadRun r = runCommand(
        road(ws.path(), longScans.path(), true), [&](const QByteArray &line, int) { return inImport.at(line); }, {});
    transcript += "== killed in the import\n" + r.output;
    ASSERT_TRUE(r.killed && r.killStep == 3 && inImport.wasReady()) << transcript.toStdString();
    ASSERT_LT(copies(), truth.sheets.size()) << transcript.toStdString();
    // Copies on their way when it was killed were never stored: the import
    // that goes on removes them and takes their sheets again.
    const int taken = storedSurfaces(ws.path());

    // Resumed, and killed again once the resumed batch took two sheets:
    // held at its second image.
    QString resumeFolder;
    bool resumed = false;
    ImageHold inResume("image fed", 2);
    r = runCommand(
        road(ws.path(), longScans.path(), true),
        [&](const QByteArray &line, int) {
            resumed = resumed || line.startsWith("continue batch");
            return resumed && inResume.at(line);
        },
        {});
    transcript += "== killed in the resumed import\n" + r.output;
    ASSERT_TRUE(r.killed && resumed) << transcript.toStdString();
    EXPECT_GE(copies(), taken + 2) << transcript.toStdString();
    // The import goes on from its record in the batch folder, which names
    // the original files; nothing is placed elsewhere (the system's temp
    // folder gets nothing).
    QStringList records;
    for (const QString &record : filesUnder(ws.path(), QStringLiteral("import.jsonl")))
        if (!pm::ImportRecord::read(QFileInfo(record).absolutePath()).entries().isEmpty())
            records << record;
    ASSERT_EQ(records.size(), 1) << transcript.toStdString();
    resumeFolder = QFileInfo(records.first()).absolutePath();
    const pm::ImportRecord importRecord = pm::ImportRecord::read(resumeFolder);
    EXPECT_FALSE(importRecord.done());
    const QStringList left = importRecord.notTaken();
    ASSERT_FALSE(left.isEmpty());
    for (const QString &file : left)
        EXPECT_TRUE(originalOf.contains(file)) << file.toStdString();
    EXPECT_EQ(filesUnder(ws.path(), QStringLiteral(".sources.txt")), QStringList()) << "no links of an earlier version";
    EXPECT_EQ(roadFoldersInTemp(), inTempBefore);

    // An error archive the kill left out: the page stored, its archive not.
    const QStringList archives = filesUnder(ws.path(), QStringLiteral("*.error.zip"));
    for (const QString &archive : archives)
        ASSERT_TRUE(QFile::remove(archive));

    r = run(ws.path(), 0, 0, {}, longScans.path());
    transcript += "== run to the end\n" + r.output;
    ASSERT_TRUE(r.finished && r.exitCode == 0) << transcript.toStdString();
    EXPECT_TRUE(pm::ImportRecord::read(resumeFolder).done()) << "the import went through its folder";
    EXPECT_EQ(roadFoldersInTemp(), inTempBefore);
    EXPECT_EQ(filesUnder(ws.path(), QStringLiteral("*.error.zip")).size(), pagesWithErrorArchive(truth))
        << transcript.toStdString();
    // The folder is not the demo's: no exception is resolved.
    EXPECT_FALSE(transcript.contains("given to")) << transcript.toStdString();
    EXPECT_FALSE(transcript.contains("surfaces deleted")) << transcript.toStdString();
    for (ExpectedPost &e : expected)
        for (QString &file : e.files)
            file = originalOf.key(file, file);
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));

    // Run again on a finished day whose archive a kill left out: the
    // archive is made, nothing else happens.
    const QStringList made = filesUnder(ws.path(), QStringLiteral("*.error.zip"));
    ASSERT_FALSE(made.isEmpty());
    ASSERT_TRUE(QFile::remove(made.first()));
    const int posts = results->postCount();
    r = run(ws.path(), 0, 0, {}, longScans.path());
    transcript += "== run again\n" + r.output;
    ASSERT_TRUE(r.finished && r.exitCode == 0) << transcript.toStdString();
    EXPECT_TRUE(QFile::exists(made.first())) << transcript.toStdString();
    EXPECT_EQ(results->postCount(), posts);
    if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
        std::printf("%s\n", transcript.constData());
}

// The README's command for the scanning day without windows, `bash
// scripts/run --headless`, killed (the script, its stand-in server and the
// road at once, as a power cut would) in each step of the day and run
// again: the day goes on in the same workspace, the server keeps what it
// accepted, and the day ends with the record of one never interrupted.
TEST(ReadmeCommand, KilledInEachStepAndRunAgainTheDayEndsAsOneNeverInterrupted)
{
    QTemporaryDir runDir;
    ASSERT_TRUE(runDir.isValid());
    Command command{QStringLiteral("bash"), {QStringLiteral(TALLMARK_SOURCE_DIR "/scripts/run"), QStringLiteral("--headless")}};
    command.env.insert(QStringLiteral("TALLMARK_PREBUILT"), QStringLiteral("1"));
    command.env.insert(QStringLiteral("TALLMARK_BUILD_DIR"), QStringLiteral(TALLMARK_BUILD_DIR));
    command.env.insert(QStringLiteral("TALLMARK_RUN_DIR"), runDir.path());
    command.env.remove(QStringLiteral("TALLMARK_PORT"));
    command.env.remove(QStringLiteral("TALLMARK_PROGRAM_DIR"));
    command.ownGroup = true;
    command.paced = true;
    const QString recordFile = runDir.filePath(QStringLiteral("server/results.jsonl"));
    const QStringList inTempBefore = roadFoldersInTemp();

    QString workspace, server;
    const auto note = [&](const QByteArray &line) {
        static const QRegularExpression ws(QStringLiteral("^workspace of the day: (.+)$"));
        static const QRegularExpression address(QStringLiteral("^stand-in platform server: (http\\S+)"));
        const QString text = QString::fromUtf8(line).trimmed();
        const QRegularExpressionMatch w = ws.match(text);
        if (w.hasMatch())
            workspace = w.captured(1);
        const QRegularExpressionMatch a = address.match(text);
        if (a.hasMatch())
            server = a.captured(1);
    };
    const auto posts = [&] { return standin::ResultEndpoint::readRecordFile(recordFile).size(); };

    struct Kill
    {
        const char *where;
        std::function<bool(const QByteArray &line, int step)> onLine;
        std::function<bool(int step)> now;
    };
    const auto atLine = [](int step, const char *text) {
        return [step, text](const QByteArray &line, int at) { return at == step && line.contains(text); };
    };
    int postsAtStart = 0;
    bool held = false;
    // Held at the eighth image of the first subject's import, six of the
    // seven before it stored.
    ImageHold sixStored("image fed", 8, [&] { return storedSurfaces(workspace) >= 6; });
    const QList<Kill> plan = {
        {"at the start of step 1", atLine(1, "1. "), {}},
        {"in step 2, one subject loaded", atLine(2, "subject "), {}},
        {"in step 3, six sheets stored", [&](const QByteArray &line, int) { return sixStored.at(line); }, {}},
        {"in step 3, the resumed import about to start", atLine(3, "continue batch"), {}},
        {"in step 4, the first subject's papers read", atLine(4, " papers ("), {}},
        {"in step 5, one exception resolved", [](const QByteArray &line, int step) {
             return step == 5 && line.contains("surfaces deleted");
         }, {}},
        {"in step 6, the first subject submitted", atLine(6, "papers submitted"), {}},
        {"with a result posted and its answer held back", [&](const QByteArray &line, int) {
             if (line.startsWith("stand-in platform server: ")) {
                 QString reply;
                 held = MyNetWorkMgr().GetData(server + QStringLiteral("/test/result-answer?answer=accepted&ms=60000"),
                                               reply, 10000) == 200;
                 postsAtStart = posts();
             }
             return false;
         }, [&](int) { return held && posts() > postsAtStart; }},
    };
    QByteArray transcript;
    QStringList figures;
    for (const Kill &k : plan) {
        const RoadRun r = runCommand(
            command,
            [&](const QByteArray &line, int step) {
                note(line);
                return k.onLine && k.onLine(line, step);
            },
            [&](int step) { return k.now && k.now(step); });
        transcript += QByteArray("== killed ") + k.where + "\n" + r.output;
        ASSERT_TRUE(r.killed) << "ended before the kill " << k.where << "\n" << transcript.toStdString();
        figures << QStringLiteral("%1 (in step %2)").arg(QString::fromLatin1(k.where)).arg(r.killStep);
        if (QByteArray(k.where).contains("resumed import")) {
            // The resumed import goes on from its record: nothing is placed
            // in the system's temp folder.
            EXPECT_EQ(roadFoldersInTemp(), inTempBefore);
        }
    }
    EXPECT_TRUE(sixStored.wasReady()) << "six sheets stored while the eighth waits\n" << transcript.toStdString();
    const RoadRun last = runCommand(command, [&](const QByteArray &line, int) {
        note(line);
        return false;
    }, {});
    transcript += "== run to the end\n" + last.output;
    ASSERT_TRUE(last.finished && last.exitCode == 0) << transcript.toStdString();
    EXPECT_TRUE(last.output.contains("done: everything submitted is on the server")) << last.output.toStdString();

    // One workspace for the whole day; nothing left of the resumed imports.
    EXPECT_EQ(QDir(runDir.filePath(QStringLiteral("road"))).entryList({QStringLiteral("workspace-*")}, QDir::Dirs).size(), 1);
    EXPECT_TRUE(filesUnder(workspace, QStringLiteral(".sources.txt")).isEmpty());
    for (const QString &record : filesUnder(workspace, QStringLiteral("import.jsonl")))
        EXPECT_TRUE(pm::ImportRecord::read(QFileInfo(record).absolutePath()).done()) << record.toStdString();
    EXPECT_EQ(roadFoldersInTemp(), inTempBefore);
    // Every unreadable page has its error archive.
    const QString scansDir = runDir.filePath(QStringLiteral("scans"));
    EXPECT_EQ(filesUnder(workspace, QStringLiteral("*.error.zip")).size(),
              pagesWithErrorArchive(readTruth(demoFolders(scansDir).first())) + pagesWithErrorArchive(readTruth(demoFolders(scansDir).last())));

    // The server's record is that of a day never interrupted, and no result
    // reached it twice: the one whose answer was held was not posted again.
    const QList<standin::PostedResult> record = standin::ResultEndpoint::readRecordFile(recordFile);
    const QList<ExpectedPost> expected = expectedPosts(scansDir, false);
    expectRecordEquals(record, runDir.filePath(QStringLiteral("server")), expected, QStringLiteral("demo01"));
    EXPECT_EQ(record.size(), expected.size()) << "no result posted twice";

    std::printf("the README's command killed %d times, then run to the end: %s\n", int(plan.size()),
                qPrintable(figures.join(QStringLiteral("; "))));
    if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
        std::printf("%s\n", transcript.constData());
}

} // namespace
