// The headless road (tallmark-road) killed with SIGKILL at random moments of
// every one of its steps, a dozen times on one workspace, and run again each
// time until it ends: the server's record then equals that of a day that
// was never interrupted. Nothing is posted twice, nothing is missing, no
// page is stored under two names. One of the kills comes while the server
// holds back its answer to a result it has accepted, so the next run posts
// that result again: the post names its result, and the server recognises
// the repeat.
//
// ROAD_KILL_SEED=<n> repeats a sequence of kill moments; ROAD_VERBOSE=1
// prints the runs' output on success too.
#include "RoadTestSupport.h"

#include "WaitUntil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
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

class RoadResume : public RoadFixture
{
protected:
    // Runs the road on the workspace; when killStep > 0, kills it once
    // killAfterMs have passed since that step began, or once killNow()
    // says so during that step or later.
    RoadRun run(const QString &ws, int killStep = 0, qint64 killAfterMs = 0, const std::function<bool()> &killNow = {})
    {
        RoadRun r;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-road"),
                    {QStringLiteral("--server"), server->baseUrl(), QStringLiteral("--scans"), scans->path(),
                     QStringLiteral("--workspace"), ws, QStringLiteral("--login"), QStringLiteral("teacher01")});
        if (!child.waitForStarted(10000)) {
            ADD_FAILURE() << "tallmark-road did not start";
            return r;
        }
        QElapsedTimer clock;
        clock.start();
        static const QRegularExpression stepLine(QStringLiteral("^(\\d)\\. "));
        int step = 0;
        qint64 killAt = -1; // when the step to kill in began, plus the delay
        const auto killIfDue = [&] {
            if (killAt < 0 || (clock.elapsed() < killAt && !(killNow && killNow())))
                return false;
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            r.killed = true;
            r.killStep = step;
            child.waitForFinished(10000);
            r.output += child.readAll();
            return true;
        };
        const bool ended = waitUntil(
            [&] {
                // Line by line, so that a kill due at a step's start comes
                // before the lines of the steps after it are read.
                while (child.canReadLine()) {
                    const QByteArray line = child.readLine();
                    r.output += line;
                    const QRegularExpressionMatch m = stepLine.match(QString::fromUtf8(line));
                    if (m.hasMatch()) {
                        step = m.captured(1).toInt();
                        r.stepAt.insert(step, clock.elapsed());
                        if (step == killStep)
                            killAt = clock.elapsed() + killAfterMs;
                    }
                    if (killIfDue())
                        return true;
                }
                if (child.state() != QProcess::Running) {
                    r.output += child.readAll();
                    return true;
                }
                if (killIfDue())
                    return true;
                const qint64 wait = killAt >= 0 ? std::clamp<qint64>(killAt - clock.elapsed(), 1, 20) : 20;
                child.waitForReadyRead(int(wait));
                return false;
            },
            kRunDeadlineMs);
        r.elapsed = clock.elapsed();
        if (!ended) {
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            child.waitForFinished(10000);
            ADD_FAILURE() << "the road did not end in time";
            return r;
        }
        r.finished = !r.killed && child.exitStatus() == QProcess::NormalExit;
        r.exitCode = child.exitCode();
        return r;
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
    }
};

TEST_F(RoadResume, KilledAtRandomInEveryStepTheRoadEndsWithTheRecordOfAnUninterruptedDay)
{
    QList<ExpectedPost> expected = expectedPosts(scans->path());
    QByteArray transcript;

    // The uninterrupted day: its record, and how long each step took.
    QTemporaryDir reference;
    const RoadRun ref = run(reference.path());
    transcript += "== uninterrupted\n" + ref.output;
    ASSERT_TRUE(ref.finished && ref.exitCode == 0) << ref.output.toStdString();
    ASSERT_EQ(ref.stepAt.size(), kSteps) << ref.output.toStdString();
    // The road gives the paper of the student who is not in the roster to
    // the first roster student without a paper.
    static const QRegularExpression given(QStringLiteral("given to (\\S+)"));
    const QString assigned = given.match(QString::fromUtf8(ref.output)).captured(1);
    ASSERT_FALSE(assigned.isEmpty()) << ref.output.toStdString();
    for (ExpectedPost &e : expected)
        if (e.examinationNum == assignedStudentNumber())
            e.examinationNum = assigned;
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
    const unsigned seed = qEnvironmentVariableIsSet("ROAD_KILL_SEED")
                              ? unsigned(qEnvironmentVariableIntValue("ROAD_KILL_SEED"))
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
        transcript += QStringLiteral("== run killed in step %1 after %2 ms (%3, in step %4)\n")
                          .arg(k.step)
                          .arg(after)
                          .arg(r.killed ? QStringLiteral("killed") : QStringLiteral("ended first"))
                          .arg(r.killStep)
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
    const int repeatsBeforeEnd = results->repeatCount();
    const RoadRun last = run(ws.path());
    transcript += "== run to the end\n" + last.output;
    ASSERT_TRUE(last.finished && last.exitCode == 0) << transcript.toStdString();

    EXPECT_GE(kills, 10) << transcript.toStdString();
    for (int step = 1; step <= 7; ++step)
        EXPECT_GE(killedIn.value(step), 1) << "no kill in step " << step << "\n" << transcript.toStdString();
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));
    EXPECT_EQ(recordSummary(), referenceRecord);
    // The result posted while its answer was held went again, and was
    // recognised as the same result.
    EXPECT_GE(results->repeatCount(), 1) << transcript.toStdString();
    EXPECT_GE(results->repeatCount(), repeatsBeforeEnd);

    std::printf("road killed %d times (seed %u; kills per step:", kills, seed);
    for (auto it = killedIn.cbegin(); it != killedIn.cend(); ++it)
        std::printf(" %d:%d", it.key(), it.value());
    std::printf("), %d repeated posts recognised; uninterrupted day %.1f s\n", results->repeatCount(),
                double(ref.elapsed) / 1000.0);
    if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
        std::printf("seed %u\n%s\n", seed, transcript.constData());
}

} // namespace
