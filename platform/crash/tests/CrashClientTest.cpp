/*
 * Checks the client side of crash reporting: how a pipe name becomes a socket path, and what a
 * real crash delivers. The crash test plays the server itself with a plain QLocalServer, runs
 * crash_probe as a child, reads one raw CrashRecord from the socket, then opens the dump that
 * record names. The dump is read only after the child has ended.
 */
#include "crash/CrashClient.h"

#include "Sanitizers.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

TEST(CrashClient, PipeNameMapsIntoTheRuntimeFolder)
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(platform::CrashClient::socketPathForPipe("\\\\.\\pipe\\korvane_0123"), "/run/user/1000/korvane/korvane_0123");
    EXPECT_EQ(platform::CrashClient::socketPathForPipe("korvane_x"), "/run/user/1000/korvane/korvane_x");
    // Only the part after the last separator survives, so the BreakpadCrashServices level adds no
    // folder.
    EXPECT_EQ(platform::CrashClient::socketPathForPipe("\\\\.\\pipe\\BreakpadCrashServices\\TestServer"),
              "/run/user/1000/korvane/TestServer");
    EXPECT_EQ(platform::CrashClient::socketPathForPipe("//./pipe/korvane_y"), "/run/user/1000/korvane/korvane_y");
    qputenv("XDG_RUNTIME_DIR", saved);
}

// A crashing program writes its dump and names it to the server in one record.
TEST(CrashClient, CrashSendsTheRecordAndWritesTheDump)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socketPath = dir.path() + QStringLiteral("/crash.sock");
    QLocalServer server;
    ASSERT_TRUE(server.listen(socketPath));

    QProcess probe;
    probe.start(QStringLiteral(TALLMARK_BIN_DIR "/crash_probe"), {socketPath, dir.path()});
    ASSERT_TRUE(probe.waitForStarted());
    // Taken while the probe runs, since QProcess reports 0 once it has finished.
    const qint64 pid = probe.processId();
    ASSERT_TRUE(server.waitForNewConnection(10000));
    QLocalSocket *client = server.nextPendingConnection();
    QByteArray bytes;
    // A stream may deliver the record in pieces; a timeout or early close ends the loop and the
    // size check fails.
    while (bytes.size() < int(sizeof(platform::CrashRecord)) && client->waitForReadyRead(10000))
        bytes += client->readAll();
    ASSERT_EQ(bytes.size(), int(sizeof(platform::CrashRecord)));
    platform::CrashRecord record;
    std::memcpy(&record, bytes.constData(), sizeof record);
    // No answer byte is sent, so the probe must still die by its signal after a bare hang-up.
    client->disconnectFromServer();
    ASSERT_TRUE(probe.waitForFinished(10000));
    EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit);
    // Readable here because the probe flushes stdout before faulting; death by signal would lose
    // buffered text.
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), QByteArray("connected"));

    EXPECT_EQ(QByteArray(record.magic, 4), QByteArray("KVCR"));
    EXPECT_EQ(record.version, 1u);
    EXPECT_EQ(record.signal, SIGSEGV);
    EXPECT_EQ(record.pid, pid);
    EXPECT_STREQ(record.prod, "KorvaneApp");
    EXPECT_STREQ(record.ver, "1.0");
    QFile dump(QString::fromUtf8(record.dumpPath));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly)) << record.dumpPath;
    const QByteArray text = dump.readAll();
    EXPECT_TRUE(text.contains("signal 11\n"));
    // The probe writes through a null pointer, hence address 0.
    EXPECT_TRUE(text.contains("address 0x0\n"));
    EXPECT_TRUE(text.contains("stack\n"));
    EXPECT_TRUE(text.contains("maps\n"));
}
