// Fenwell's idle rule: these tests wait out its first 10 seconds.
#include "FenwellHarness.h"

#include "Sanitizers.h"
#include "WaitUntil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

using fenwelltest::FenwellHarness;
using fenwelltest::kRestartBox;
using fenwelltest::kRestartBoxDumpKept;
using tallmark::test::fileBytes;
using tallmark::test::waitUntil;

namespace {

const QString kShutdown = QStringLiteral("no client connected ,server will shutdown");

// The index of the first line at or after from that matches; -1 when none.
int indexOf(const QStringList &lines, const QRegularExpression &re, int from = 0)
{
    for (int i = qMax(0, from); i < lines.size(); ++i)
        if (re.match(lines[i]).hasMatch())
            return i;
    return -1;
}

int indexOf(const QStringList &lines, const QString &exact, int from = 0)
{
    return indexOf(lines, QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(exact) + QStringLiteral("$")), from);
}

} // namespace

// A crash as the console tells it, in local time (Asia/Shanghai here): the
// client, its dump request, the uploader's command line with the object
// name, the upload, the client's information, the box, the client running
// again; then, with nobody left, the end after 10 s with 0.
TEST(FenwellSlow, CrashIsUploadedReportedAndRestartedThenTheServerEnds)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    FenwellHarness h(FenwellHarness::UploaderAndStore);
    ASSERT_TRUE(h.valid());
    const QTimeZone zone("Asia/Shanghai");
    ASSERT_TRUE(zone.isValid());
    ASSERT_TRUE(h.start());
    const QDateTime before = QDateTime::currentDateTimeUtc().toTimeZone(zone);
    QProcess *crasher = h.startCrasher(QStringLiteral("null"));
    const qint64 pid = crasher->processId();
    ASSERT_TRUE(crasher->waitForFinished(20000));
    EXPECT_EQ(crasher->exitCode(), SIGSEGV);
    ASSERT_TRUE(waitUntil([&] { return h.markerLines().size() == 2; }, 15000)) << h.lines().join(QLatin1Char('\n')).toStdString();
    const QDateTime after = QDateTime::currentDateTimeUtc().toTimeZone(zone);

    ASSERT_TRUE(h.waitForExit(25000)) << h.lines().join(QLatin1Char('\n')).toStdString();
    const qint64 ranMs = QDateTime::currentMSecsSinceEpoch() - h.startedAtMs();
    EXPECT_EQ(h.fenwell().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(h.fenwell().exitCode(), 0);
    EXPECT_GT(ranMs, 10000);

    const QStringList lines = h.lines();
    const std::string console = lines.join(QLatin1Char('\n')).toStdString();
    const int connected = indexOf(lines, QStringLiteral("Client connected:\t\t%1").arg(pid));
    const int requested = indexOf(lines, QStringLiteral("Client requested dump:\t%1").arg(pid), connected);
    const QRegularExpression uploaderLine(QStringLiteral(
        "^\"(.+)/Ferrandel\" \"(.+)\" \"(korvane/(\\d{8})/crash/(\\d{8}_\\d{6}).*\\.dmp)\"$"));
    const int uploading = indexOf(lines, uploaderLine, requested);
    const int uploaded = indexOf(lines, QStringLiteral("upload success"), uploading);
    const int information = indexOf(lines, QRegularExpression(QStringLiteral("^prod: KorvaneApp, ver: 1\\.0, uptime: \\d+$")), uploaded);
    const int box = indexOf(lines, kRestartBox, information);
    ASSERT_GE(connected, 0) << console;
    ASSERT_GT(requested, connected) << console;
    ASSERT_GT(uploading, requested) << console;
    EXPECT_GT(uploaded, uploading) << console;
    EXPECT_GT(information, uploaded) << console;
    EXPECT_GT(box, information) << console;
    EXPECT_GE(indexOf(lines, QStringLiteral("Client exited:\t\t%1").arg(pid), requested), 0) << console;
    EXPECT_EQ(lines.count(kRestartBox), 1);
    EXPECT_EQ(lines.last(), kShutdown);

    // The command line names Fenwell's folder, the dump and the object.
    const QRegularExpressionMatch m = uploaderLine.match(lines[uploading]);
    EXPECT_EQ(m.captured(1), h.programDir());
    const QString dump = m.captured(2);
    EXPECT_EQ(QFileInfo(dump).absolutePath(), h.tempDir());
    EXPECT_FALSE(QFile::exists(dump)) << "stored, the dump leaves the temp folder";
    const QByteArray stored = fileBytes(h.storedObject(m.captured(3)));
    EXPECT_TRUE(stored.startsWith("prod KorvaneApp\nver 1.0\npid " + QByteArray::number(pid) + "\nsignal 11\n")) << stored.left(200).constData();
    EXPECT_TRUE(fenwelltest::storedWhole(h.storedObject(m.captured(3)), lines.join(QLatin1Char('\n')).toUtf8(), dump));
    const QDateTime stamp = QDateTime::fromString(m.captured(5), QStringLiteral("yyyyMMdd_HHmmss"));
    EXPECT_EQ(m.captured(4), m.captured(5).left(8));
    const QString low = before.toString(QStringLiteral("yyyyMMdd_HHmmss")), high = after.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    EXPECT_TRUE(m.captured(5) >= low && m.captured(5) <= high)
        << m.captured(5).toStdString() << " not within " << low.toStdString() << " .. " << high.toStdString();
    EXPECT_TRUE(stamp.isValid());

    // The marker: the crasher and its restart.
    const QStringList marker = h.markerLines();
    EXPECT_TRUE(marker[0].startsWith(QStringLiteral("start crasher %1").arg(pid)));
    EXPECT_TRUE(marker[1].startsWith(QStringLiteral("start crasher ")));
    EXPECT_NE(marker[1], marker[0]);
}

// An uploader that hangs past the idle limit: the dump being handled keeps
// the server alive, the uploader is stopped after App/UploaderTimeoutMs, and
// the restart still follows before the server ends.
TEST(FenwellSlow, HangingUploaderPastTheIdleLimitStillEndsInARestart)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    FenwellHarness h;
    ASSERT_TRUE(h.valid());
    h.environment().insert(QStringLiteral("FERRANDEL_FAKE_MODE"), QStringLiteral("hang"));
    ASSERT_TRUE(h.setAppSetting(QStringLiteral("UploaderTimeoutMs"), QStringLiteral("11000")));
    ASSERT_TRUE(h.start());
    QProcess *crasher = h.startCrasher(QStringLiteral("null"));
    const qint64 pid = crasher->processId();
    ASSERT_TRUE(crasher->waitForFinished(20000));
    const int fail = h.waitForLine(QStringLiteral("upload fail"), 25000);
    ASSERT_GE(fail, 0) << h.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(QDateTime::currentMSecsSinceEpoch() - h.startedAtMs(), 10000) << "the upload ended after the idle limit";
    ASSERT_TRUE(waitUntil([&] { return h.markerLines().size() == 2; }, 10000)) << h.lines().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(h.waitForExit(10000));
    EXPECT_EQ(h.fenwell().exitCode(), 0);
    const QStringList lines = h.lines();
    const int exited = indexOf(lines, QStringLiteral("Client exited:\t\t%1").arg(pid));
    EXPECT_GE(exited, 0);
    EXPECT_GT(indexOf(lines, kRestartBoxDumpKept, fail), fail);
    EXPECT_EQ(lines.last(), kShutdown);
    EXPECT_EQ(lines.count(kShutdown), 1);
}

// A connected client keeps the server running past 10 s, its count told
// once; once it has gone, the next tick ends the server.
TEST(FenwellSlow, ConnectedClientKeepsTheServerAliveUntilItLeaves)
{
    FenwellHarness h;
    ASSERT_TRUE(h.valid());
    ASSERT_TRUE(h.start());
    QProcess *client = h.startCrasher(QStringLiteral("stay"));
    const qint64 pid = client->processId(); // 0 once it has ended
    ASSERT_GE(h.waitForLine(QStringLiteral("Client connected:\t\t%1").arg(pid)), 0);
    const int tick = h.waitForLine(QStringLiteral("1 clients connected ,server still running."));
    ASSERT_GE(tick, 0);
    ASSERT_TRUE(waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() - h.startedAtMs() > 11500; }, 15000));
    EXPECT_EQ(h.fenwell().state(), QProcess::Running) << "still running after 10 s";
    EXPECT_EQ(h.lines().count(QStringLiteral("1 clients connected ,server still running.")), 1)
        << "told once, not every second";
    client->closeWriteChannel();
    ASSERT_TRUE(client->waitForFinished(10000));
    ASSERT_TRUE(h.waitForExit(5000));
    EXPECT_EQ(h.fenwell().exitCode(), 0);
    const QStringList lines = h.lines();
    const int exited = indexOf(lines, QStringLiteral("Client exited:\t\t%1").arg(pid));
    EXPECT_GT(exited, tick);
    EXPECT_EQ(lines.last(), kShutdown);
    EXPECT_TRUE(lines.mid(exited).filter(QStringLiteral("0 clients connected")).isEmpty())
        << "the first tick without a client ends the server";
}

// Started without an argument and never contacted: the default socket,
// then the end on the first tick after 10 s, with 0.
TEST(FenwellSlow, NeverContactedEndsOnTheFirstTickAfterTenSeconds)
{
    FenwellHarness h;
    ASSERT_TRUE(h.valid());
    ASSERT_TRUE(h.start({}));
    const QString socket = h.runtimeDir() + QStringLiteral("/korvane/TestServer");
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(socket); }, 10000));
    ASSERT_TRUE(h.waitForExit(20000));
    const qint64 ranMs = QDateTime::currentMSecsSinceEpoch() - h.startedAtMs();
    EXPECT_EQ(h.fenwell().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(h.fenwell().exitCode(), 0);
    EXPECT_GT(ranMs, 10000);
    const QStringList lines = h.lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), kShutdown);
    // The idle state told once, not on each of its ten ticks.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("0 clients connected ,server still running."), kShutdown}));
    EXPECT_FALSE(QFileInfo::exists(socket)) << "the socket goes with the server";
}

// Without the uploader's success the dump is kept for the next start and
// the restart still follows: a failing, crashing, hanging (killed after App/UploaderTimeoutMs)
// or missing uploader.
TEST(FenwellSlow, UploadFailureStillRestartsTheClient)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    struct Case
    {
        const char *what;
        const char *mode; // FERRANDEL_FAKE_MODE; null: no uploader beside Fenwell
    };
    const Case cases[] = {{"failing", "fail"}, {"crashing", "crash"}, {"hanging", "hang"}, {"missing", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FenwellHarness h(c.mode ? FenwellHarness::UploaderOnly : FenwellHarness::NoUploader);
        ASSERT_TRUE(h.valid());
        if (c.mode)
            h.environment().insert(QStringLiteral("FERRANDEL_FAKE_MODE"), QString::fromLatin1(c.mode));
        ASSERT_TRUE(h.setAppSetting(QStringLiteral("UploaderTimeoutMs"), QStringLiteral("1500")));
        ASSERT_TRUE(h.start());
        QProcess *crasher = h.startCrasher(QStringLiteral("null"));
        const qint64 pid = crasher->processId();
        ASSERT_TRUE(crasher->waitForFinished(20000));
        EXPECT_EQ(crasher->exitCode(), SIGSEGV);

        const int request = h.waitForLine(QStringLiteral("Client requested dump:\t%1").arg(pid));
        ASSERT_GE(request, 0) << h.lines().join(QLatin1Char('\n')).toStdString();
        const int fail = h.waitForLine(QStringLiteral("upload fail"), 15000, request);
        ASSERT_GT(fail, request) << h.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(h.lines().filter(QStringLiteral("upload success")).isEmpty());
        EXPECT_GT(h.waitForLine(QRegularExpression(QStringLiteral("^prod: KorvaneApp, ver: 1\\.0, uptime: \\d+$")), 5000, fail), fail);
        EXPECT_GT(h.waitForLine(kRestartBoxDumpKept, 5000, fail), fail);
        ASSERT_TRUE(waitUntil([&] { return h.markerLines().size() == 2; }, 10000)) << h.markerLines().join(QLatin1Char('|')).toStdString();
        // The dump waits in the pending folder for the next start.
        EXPECT_TRUE(QDir(h.tempDir()).entryList({QStringLiteral("korvane_*.dmp")}, QDir::Files).isEmpty());
        EXPECT_EQ(QDir(h.pendingDir()).entryList({QStringLiteral("*.dmp")}, QDir::Files).size(), 1);
        if (std::strcmp(c.what, "hanging") == 0) {
            EXPECT_FALSE(h.lines().filter(QStringLiteral("did not end within 1500 ms")).isEmpty());
        }
    }
}
