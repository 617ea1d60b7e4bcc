// Fenwell as a user's crash meets it: the real program with the crasher as
// its client, the uploader beside it and the stand-in server's object store.
#include "FenwellHarness.h"

#include "CrashBox.h"
#include "Fenwell.h"
#include "Sanitizers.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using fenwelltest::FenwellHarness;
using fenwelltest::kRestartBox;
using tallmark::test::fileBytes;
using tallmark::test::waitUntil;

namespace {

const QRegularExpression kUploaderLine(QStringLiteral(
    "^\"(.+/Ferrandel)\" \"(.+\\.dmp)\" \"(korvane/\\d{8}/crash/\\d{8}_\\d{6}.*\\.dmp)\"$"));

} // namespace

// Object names: local date and time of the request; a second dump within
// the same second gets a suffix instead of overwriting the first.
TEST(FenwellNames, DumpsWithinOneSecondGetDistinctObjectNames)
{
    fenwell::Fenwell fenwell(0, {});
    const QDateTime t(QDate(2024, 3, 9), QTime(8, 5, 7, 100));
    struct Step
    {
        QDateTime at;
        const char *name;
    };
    const Step steps[] = {
        {t, "korvane/20240309/crash/20240309_080507.dmp"},
        {t.addMSecs(500), "korvane/20240309/crash/20240309_080507_2.dmp"},
        {t.addMSecs(800), "korvane/20240309/crash/20240309_080507_3.dmp"},
        {t.addSecs(1), "korvane/20240309/crash/20240309_080508.dmp"},
        {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)), "korvane/20241231/crash/20241231_235959.dmp"},
    };
    QStringList names;
    for (const Step &s : steps) {
        const QString name = fenwell.nextObjectName(s.at);
        EXPECT_EQ(name, QString::fromLatin1(s.name));
        EXPECT_FALSE(names.contains(name));
        names << name;
    }
}

TEST(FenwellNames, CommandLineAndCustomInformation)
{
    EXPECT_EQ(fenwell::Fenwell(0, {}).pipeName(), QStringLiteral("\\\\.\\pipe\\BreakpadCrashServices\\TestServer"));
    EXPECT_EQ(fenwell::Fenwell(0, {QStringLiteral("a"), QStringLiteral("b")}).pipeName(),
              QString::fromLatin1(fenwell::Fenwell::kDefaultPipeName));
    EXPECT_EQ(fenwell::Fenwell(0, {QStringLiteral("\\\\.\\pipe\\korvane_x")}).pipeName(), QStringLiteral("\\\\.\\pipe\\korvane_x"));
    EXPECT_EQ(fenwell::Fenwell::customInfoLine({{"prod", "KorvaneApp"}, {"ver", "1.0"}, {"uptime", "12"}}),
              QStringLiteral("prod: KorvaneApp, ver: 1.0, uptime: 12"));
    // Log lines have no fixed length.
    const std::string longValue(600, 'x');
    EXPECT_EQ(fenwell::Fenwell::customInfoLine({{"prod", longValue}}).size(), 606);
}

// Two crashes within one tick: two boxes on two later ticks, each restarting
// its own program (one with a blank in its name: the program is started as
// it is, never split into words), in the order their dumps were taken; the
// two dumps get two objects.
TEST(Fenwell, TwoCrashesInOneTickRestartOnePerTickInOrder)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    FenwellHarness h(FenwellHarness::UploaderAndStore);
    ASSERT_TRUE(h.valid());
    ASSERT_TRUE(h.start());
    QProcess *a = h.startCrasher(QStringLiteral("wait:null"), h.crasherCopy(QStringLiteral("crasher a")));
    QProcess *b = h.startCrasher(QStringLiteral("wait:abort"), h.crasherCopy(QStringLiteral("crasher-b")));
    const qint64 pidA = a->processId(), pidB = b->processId();
    ASSERT_GE(h.waitForLine(QStringLiteral("Client connected:\t\t%1").arg(pidA)), 0);
    ASSERT_GE(h.waitForLine(QStringLiteral("Client connected:\t\t%1").arg(pidB)), 0);
    // Right after a tick, a crashes; once its dump is handled (its exit is
    // reported after that), b crashes: both well before the next tick.
    ASSERT_GE(h.waitForLine(QStringLiteral("2 clients connected ,server still running.")), 0);
    a->write("go\n");
    ASSERT_GE(h.waitForLine(QStringLiteral("Client exited:\t\t%1").arg(pidA)), 0);
    b->write("go\n");
    ASSERT_TRUE(waitUntil([&] { return a->state() == QProcess::NotRunning && b->state() == QProcess::NotRunning; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return h.markerLines().size() == 4; }, 15000)) << h.lines().join(QLatin1Char('\n')).toStdString();

    const QStringList marker = h.markerLines();
    EXPECT_TRUE(marker[2].startsWith(QStringLiteral("start crasher a "))) << marker.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(marker[3].startsWith(QStringLiteral("start crasher-b "))) << marker.join(QLatin1Char('|')).toStdString();

    // Two boxes, with a tick between them.
    const QStringList lines = h.lines();
    const int first = lines.indexOf(kRestartBox);
    const int second = lines.indexOf(kRestartBox, first + 1);
    ASSERT_GE(first, 0);
    ASSERT_GT(second, first);
    EXPECT_FALSE(lines.mid(first, second - first).filter(QStringLiteral(" clients connected ,server still running.")).isEmpty());

    // Two objects, each holding its own dump, which left the temp folder
    // once stored.
    QStringList objects;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = kUploaderLine.match(line);
        if (m.hasMatch()) {
            objects << m.captured(3);
            const qint64 pid = objects.size() == 1 ? pidA : pidB;
            EXPECT_TRUE(fileBytes(h.storedObject(m.captured(3))).startsWith("prod KorvaneApp\nver 1.0\npid " + QByteArray::number(pid) + "\n"));
            EXPECT_TRUE(fenwelltest::storedWhole(h.storedObject(m.captured(3)), lines.join(QLatin1Char('\n')).toUtf8(), m.captured(2)));
            EXPECT_FALSE(QFile::exists(m.captured(2)));
        }
    }
    ASSERT_EQ(objects.size(), 2);
    EXPECT_NE(objects[0], objects[1]);
    EXPECT_EQ(lines.filter(QStringLiteral("upload success")).size(), 2);
}

// The count of connected clients is told when it changes: one line when
// the client has connected, one when it has gone.
TEST(Fenwell, ConnectedCountIsToldWhenItChanges)
{
    FenwellHarness h;
    ASSERT_TRUE(h.valid());
    ASSERT_TRUE(h.start());
    QProcess *client = h.startCrasher(QStringLiteral("stay"));
    const qint64 pid = client->processId(); // 0 once it has ended
    const int connected = h.waitForLine(QStringLiteral("Client connected:\t\t%1").arg(pid));
    ASSERT_GE(connected, 0);
    const int tick = h.waitForLine(QStringLiteral("1 clients connected ,server still running."), 5000, connected);
    ASSERT_GT(tick, connected);
    client->closeWriteChannel();
    ASSERT_TRUE(client->waitForFinished(10000));
    const int exited = h.waitForLine(QStringLiteral("Client exited:\t\t%1").arg(pid), 5000, tick);
    EXPECT_GT(exited, tick);
    EXPECT_GT(h.waitForLine(QStringLiteral("0 clients connected ,server still running."), 5000, exited), exited);
    const QStringList counts = h.lines().filter(QStringLiteral(" clients connected ,server still running."));
    for (int i = 1; i < counts.size(); ++i)
        EXPECT_NE(counts[i], counts[i - 1]) << counts.join(QLatin1Char('|')).toStdString();
}

// Without an argument, or with more than one, the default pipe is served:
// its last component names the socket.
TEST(Fenwell, DefaultPipeWithoutExactlyOneArgument)
{
    const QStringList argumentLists[] = {{}, {QStringLiteral("a"), QStringLiteral("b")}};
    for (const QStringList &arguments : argumentLists) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        FenwellHarness h;
        ASSERT_TRUE(h.valid());
        ASSERT_TRUE(h.start(arguments));
        const QString socket = h.runtimeDir() + QStringLiteral("/korvane/TestServer");
        EXPECT_TRUE(waitUntil([&] { return QFileInfo(socket).exists(); }, 10000));
        EXPECT_GE(h.waitForLine(QStringLiteral("0 clients connected ,server still running."), 5000), 0);
        h.fenwell().terminate();
        ASSERT_TRUE(h.waitForExit(10000));
    }
}

// A server that cannot start ends the program with -1.
TEST(Fenwell, ExitsWithMinusOneWhenItCannotServe)
{
    struct Case
    {
        const char *what;
        std::function<void(FenwellHarness &)> prepare;
        const char *line;
    };
    const Case cases[] = {
        {"a socket folder open to others",
         [](FenwellHarness &h) {
             QDir(h.runtimeDir()).mkdir(QStringLiteral("korvane"));
             QFile::setPermissions(h.runtimeDir() + QStringLiteral("/korvane"),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                       | QFileDevice::ReadOther | QFileDevice::ExeOther);
         },
         "Unable to start server: the socket folder "},
        {"no runtime folder",
         [](FenwellHarness &h) { h.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), h.scratch() + QStringLiteral("/none")); },
         "Unable to start server: cannot make the socket folder "},
        {"a temp folder that cannot be made",
         [](FenwellHarness &h) {
             QFile blocker(h.scratch() + QStringLiteral("/file"));
             blocker.open(QIODevice::WriteOnly);
             h.environment().insert(QStringLiteral("TMPDIR"), blocker.fileName() + QStringLiteral("/tmp"));
         },
         "Unable to create dump directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FenwellHarness h;
        ASSERT_TRUE(h.valid());
        c.prepare(h);
        ASSERT_TRUE(h.start());
        ASSERT_TRUE(h.waitForExit(10000));
        EXPECT_EQ(h.fenwell().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(h.fenwell().exitCode(), 255);
        EXPECT_TRUE(h.lines().value(0).startsWith(QString::fromLatin1(c.line))) << h.lines().join(QLatin1Char('\n')).toStdString();
    }
}

// A record naming a link (here to a file outside the dump folder) is
// refused: logged, not uploaded, no box and no restart.
TEST(Fenwell, RecordNamingALinkIsNeitherUploadedNorQueued)
{
    FenwellHarness h;
    ASSERT_TRUE(h.valid());
    ASSERT_TRUE(h.start());
    const QString socketPath = h.runtimeDir() + QStringLiteral("/korvane/") + h.pipeName().section(QLatin1Char('\\'), -1);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socketPath); }, 10000));
    {
        QFile secret(h.scratch() + QStringLiteral("/secret"));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("not a dump");
    }
    const QString link = h.tempDir() + QStringLiteral("/korvane_1_0123456789abcdef.dmp");
    ASSERT_TRUE(QFile::link(h.scratch() + QStringLiteral("/secret"), link));

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(socketPath).constData(), sizeof addr.sun_path - 1);
    // The socket's file is there once it is bound, a moment before the
    // server listens on it.
    int fd = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
                return true;
            ::close(fd);
            fd = -1;
            return false;
        },
        10000));
    platform::CrashRecord record{};
    std::memcpy(record.magic, "KVCR", 4);
    record.version = 1;
    record.pid = ::getpid();
    std::strncpy(record.dumpPath, QFile::encodeName(link).constData(), sizeof record.dumpPath - 1);
    ASSERT_EQ(::send(fd, &record, sizeof record, MSG_NOSIGNAL), ssize_t(sizeof record));
    char answer = 0;
    ASSERT_EQ(::recv(fd, &answer, 1, 0), 1);
    EXPECT_EQ(answer, platform::CrashServer::kRefused);
    const int refused = h.waitForLine(QRegularExpression(QStringLiteral("^refused the dump of client %1: .*not a plain file").arg(::getpid())));
    ASSERT_GE(refused, 0) << h.lines().join(QLatin1Char('\n')).toStdString();
    ::close(fd);
    const int exited = h.waitForLine(QStringLiteral("Client exited:\t\t%1").arg(::getpid()), 5000, refused);
    ASSERT_GE(exited, 0);
    // A tick after the exit (told by the next client's count): a restart
    // queued before would have shown its box in it first.
    QProcess *next = h.startCrasher(QStringLiteral("stay"));
    ASSERT_GE(h.waitForLine(QStringLiteral("Client connected:\t\t%1").arg(next->processId()), 10000, exited), 0);
    ASSERT_GE(h.waitForLine(QStringLiteral("1 clients connected ,server still running."), 5000, exited), 0);
    next->closeWriteChannel();
    const QStringList lines = h.lines();
    EXPECT_TRUE(lines.filter(QStringLiteral("Client requested dump")).isEmpty());
    EXPECT_TRUE(lines.filter(QStringLiteral("MSGBOX")).isEmpty());
    EXPECT_FALSE(QFile::exists(h.uploaderLog())) << "the uploader never ran";
}

// A temp folder that the environment names but that does not exist yet is
// made, and the server runs.
TEST(Fenwell, MakesAMissingTempFolder)
{
    FenwellHarness h;
    ASSERT_TRUE(h.valid());
    const QString made = h.scratch() + QStringLiteral("/made-tmp");
    h.environment().insert(QStringLiteral("TMPDIR"), made);
    ASSERT_TRUE(h.start());
    ASSERT_GE(h.waitForLine(QStringLiteral("0 clients connected ,server still running.")), 0)
        << h.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QFileInfo(made).isDir());
}

// A crashed client whose program could not be read: the box tells the user
// to open the program again and nothing is started; the entry leaves the
// queue, so the next tick has nothing more to show. Its dump could not be
// uploaded: the box says so, and the dump waits in the pending folder.
TEST(Fenwell, UnreadableProgramGetsTheBoxWithoutARestart)
{
    QTemporaryFile console;
    ASSERT_TRUE(console.open());
    QTemporaryDir pending;
    ASSERT_TRUE(pending.isValid());
    const QString dump = QDir::tempPath() + QStringLiteral("/korvane_4242_0123456789abcdef.dmp");
    {
        QFile file(dump);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("prod KorvaneApp\n");
    }
    // The uploader beside the test program (if any) fails at once.
    qputenv("FERRANDEL_FAKE_MODE", "fail");
    platform::CrashClientInfo info;
    info.pid = 4242;
    info.entries = {{"prod", "KorvaneApp"}, {"ver", "1.0"}, {"uptime", "5"}};
    // info.executable stays empty: the program could not be read.

    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(console.handle(), STDOUT_FILENO), 0);
    {
        fenwell::Fenwell fenwell(QDateTime::currentMSecsSinceEpoch(), {});
        fenwell.setPendingFolder(pending.path() + QStringLiteral("/kept"));
        fenwell.OnClientDumpRequested(info, QFile::encodeName(dump).toStdString());
        fenwell.RestartCrashedClient();
        fenwell.RestartCrashedClient();
    }
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    qunsetenv("FERRANDEL_FAKE_MODE");
    const bool leftInTemp = QFile::exists(dump);
    QFile::remove(dump);

    console.seek(0);
    const QStringList lines = QString::fromUtf8(console.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const std::string text = lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.value(0), QStringLiteral("Client requested dump:\t4242")) << text;
    EXPECT_EQ(lines.count(QStringLiteral("upload fail")), 1) << text;
    EXPECT_EQ(lines.count(QStringLiteral("prod: KorvaneApp, ver: 1.0, uptime: 5")), 1) << text;
    EXPECT_EQ(lines.count(QStringLiteral("MSGBOX 错误提示|程序崩溃,请重新打开程序|崩溃报告未能上传,下次启动程序时将再次上传")), 1) << text;
    EXPECT_TRUE(lines.filter(QStringLiteral("MSGBOX")).size() == 1) << text;
    EXPECT_TRUE(lines.filter(QStringLiteral("cannot start")).isEmpty()) << text;
    EXPECT_FALSE(leftInTemp);
    const QStringList kept = QDir(pending.path() + QStringLiteral("/kept")).entryList(QDir::Files);
    ASSERT_EQ(kept.size(), 1) << text;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}\\.dmp$")).match(kept.first()).hasMatch()) << kept.first().toStdString();
    EXPECT_EQ(QFileInfo(pending.path() + QStringLiteral("/kept")).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

// A dump goes to the object storage address of the settings beside Fenwell
// (the uploader is given it; it has no settings module of its own here),
// and leaves the temp folder once stored.
TEST(Fenwell, DumpGoesToTheStorageOfTheSettingsAndLeavesTheTempFolder)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    FenwellHarness h(FenwellHarness::UploaderAndStore);
    ASSERT_TRUE(h.valid());
    h.environment().remove(QStringLiteral("FERRANDEL_STORAGE_URL"));
    ASSERT_TRUE(h.setAppSetting(QStringLiteral("ObjectStorage"), h.storageUrl()));
    ASSERT_TRUE(h.start());
    QProcess *crasher = h.startCrasher(QStringLiteral("null"));
    const qint64 pid = crasher->processId();
    ASSERT_TRUE(crasher->waitForFinished(20000));
    const int uploading = h.waitForLine(kUploaderLine);
    ASSERT_GE(uploading, 0) << h.lines().join(QLatin1Char('\n')).toStdString();
    const int outcome = h.waitForLine(QRegularExpression(QStringLiteral("^upload (success|fail)$")), 15000, uploading);
    ASSERT_GT(outcome, uploading);
    EXPECT_EQ(h.lines().at(outcome), QStringLiteral("upload success")) << h.lines().join(QLatin1Char('\n')).toStdString();
    const QRegularExpressionMatch m = kUploaderLine.match(h.lines().at(uploading));
    EXPECT_TRUE(fileBytes(h.storedObject(m.captured(3))).startsWith("prod KorvaneApp\nver 1.0\npid " + QByteArray::number(pid) + "\n"));
    EXPECT_TRUE(fenwelltest::storedWhole(h.storedObject(m.captured(3)), h.lines().join(QLatin1Char('\n')).toUtf8(), m.captured(2)));
    EXPECT_TRUE(QDir(h.tempDir()).entryList({QStringLiteral("korvane_*.dmp")}, QDir::Files).isEmpty());
    EXPECT_GE(h.waitForLine(kRestartBox, 5000, outcome), 0);
}

// A dump the uploader could not store: the box says so, once; the dump
// waits in the pending folder, and the next crash server to start uploads
// it under its object name, without a box.
TEST(Fenwell, FailedUploadIsKeptToldOnceAndUploadedAtTheNextStart)
{
    TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED();
    FenwellHarness h(FenwellHarness::UploaderAndStore);
    ASSERT_TRUE(h.valid());
    h.environment().insert(QStringLiteral("FERRANDEL_FAKE_MODE"), QStringLiteral("fail"));
    ASSERT_TRUE(h.start());
    QProcess *crasher = h.startCrasher(QStringLiteral("null"));
    ASSERT_TRUE(crasher->waitForFinished(20000));
    const int box = h.waitForLine(fenwelltest::kRestartBoxDumpKept);
    ASSERT_GE(box, 0) << h.lines().join(QLatin1Char('\n')).toStdString();
    const QRegularExpressionMatch first = kUploaderLine.match(h.lines().filter(kUploaderLine).value(0));
    ASSERT_TRUE(first.hasMatch());
    const QString objectName = first.captured(3);
    EXPECT_TRUE(QDir(h.tempDir()).entryList({QStringLiteral("korvane_*.dmp")}, QDir::Files).isEmpty());
    const QStringList kept = QDir(h.pendingDir()).entryList({QStringLiteral("*.dmp")}, QDir::Files);
    ASSERT_EQ(kept, QStringList{objectName.section(QLatin1Char('/'), -1)});

    // The next start (another pipe, the uploader working again).
    QProcessEnvironment env = h.environment();
    env.remove(QStringLiteral("FERRANDEL_FAKE_MODE"));
    QProcess next;
    next.setProcessEnvironment(env);
    next.start(h.programDir() + QStringLiteral("/Fenwell"),
               {QStringLiteral("\\\\.\\pipe\\korvane_next%1").arg(::getpid())});
    ASSERT_TRUE(next.waitForStarted(10000));
    QByteArray out;
    ASSERT_TRUE(waitUntil([&] { out += next.readAllStandardOutput(); return out.contains("upload success\n") || out.contains("upload fail\n"); }, 20000))
        << out.constData();
    EXPECT_TRUE(out.contains("uploading a kept dump\n")) << out.constData();
    EXPECT_TRUE(out.contains("upload success\n")) << out.constData();
    EXPECT_TRUE(out.contains("\" \"" + objectName.toUtf8() + "\"\n")) << out.constData();
    EXPECT_TRUE(fileBytes(h.storedObject(objectName)).startsWith("prod KorvaneApp\n"));
    EXPECT_TRUE(fenwelltest::storedWhole(h.storedObject(objectName), out, h.pendingDir() + QLatin1Char('/') + kept.first()));
    EXPECT_TRUE(QDir(h.pendingDir()).entryList({QStringLiteral("*.dmp")}, QDir::Files).isEmpty());
    EXPECT_FALSE(out.contains("MSGBOX")) << out.constData();
    EXPECT_EQ(h.lines().filter(QStringLiteral("MSGBOX")).size(), 1);
    next.terminate();
    EXPECT_TRUE(next.waitForFinished(10000));
}

// The crash box speaks the program's language, its button too.
TEST(FenwellBox, TextsAndButtonAreChinese)
{
    const auto plain = fenwell::makeMessageBox(QString::fromUtf8(fenwell::kBoxTitle), QString::fromUtf8(fenwell::kRestartText));
    ASSERT_EQ(plain->buttons().size(), 1);
    EXPECT_EQ(plain->buttons().first()->text(), QStringLiteral("确定"));
    EXPECT_EQ(plain->windowTitle(), QStringLiteral("错误提示"));
    EXPECT_TRUE(plain->informativeText().isEmpty());
    const auto noted = fenwell::makeMessageBox(QString::fromUtf8(fenwell::kBoxTitle), QString::fromUtf8(fenwell::kRestartText),
                                               QString::fromUtf8(fenwell::kUploadKeptText));
    EXPECT_EQ(noted->buttons().first()->text(), QStringLiteral("确定"));
    EXPECT_EQ(noted->text(), QStringLiteral("程序崩溃,点击确定重新打开程序"));
    EXPECT_EQ(noted->informativeText(), QStringLiteral("崩溃报告未能上传,下次启动程序时将再次上传"));
}
