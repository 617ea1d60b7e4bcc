// The updater run as a program, as Korvane or a user starts it, against the
// stand-in server: each way an update can end, and what it leaves behind.
#include "UpdateFixture.h"

#include "DefaultSignKey.h"
#include "Installer.h"
#include "ServerProcess.h"
#include "SignQuery.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace updatertest;
using standin::AccountRoutes;
using standin::ExamRoutes;
using tallmark::test::waitUntil;
using VersionAnswer = AccountRoutes::VersionAnswer;

namespace {

// Every box speaks the program's language, whatever the system's.
const QString kUpdateDone = QStringLiteral("信息|下载完成。");
const QString kUpdateRestart = QStringLiteral("信息|下载完成，系统将要重启。");
const QString kLatest = QStringLiteral("信息|系统已经是最新版本，无需更新。");
const QString kNetwork = QStringLiteral("信息|网络或服务器错误，请稍后重试");
const QString kDownloadFailed = QStringLiteral("信息|下载失败，请重试");
// A refusal says what stays and how to go on: started by the program, which
// has ended and whose login waits for the new version, the updater starts
// nothing; started by hand, it leaves things as they were.
const QString kClosedGoOn = QStringLiteral("程序已关闭，不会自动重新打开（须先安装新版本才能登录）。请联系管理员，问题解决后再重新打开程序。");
const QString kByHandGoOn = QStringLiteral("请联系管理员，问题解决后再次更新。");
const QString kUnverified = QStringLiteral("信息|更新包未能通过校验，没有安装。已安装的版本 1.0.0 保持不变。");
const QString kInUseLabel = QStringLiteral("程序文件被占用，等待主程序退出或手动关闭");
const QString kInUseMessage = QStringLiteral("信息|主程序文件占用中,更新失败,请关闭主程序后再次进行更新!");
const QString kAlreadyStarted = QStringLiteral("警告|应用系统已经启动，请退出当前系统重试。");

// The message of a package whose contents cannot be installed, for a reason.
QString notInstalled(const QString &reason)
{
    return QStringLiteral("信息|更新无法安装：%1。程序没有任何改动，已安装的版本 1.0.0 保持不变。").arg(reason) + kClosedGoOn;
}

struct RefusedCase
{
    const char *name;
    std::function<void()> arrange;
    QStringList args; // empty: check mode
};


class RavelinProcessTest : public UpdateFixture
{
protected:
    // The folder after a successful installation of newProgramEntries().
    void expectNewProgram(const QString &version)
    {
        const Snapshot now = snapshot();
        for (const Lib7z::NewEntry &e : newProgramEntries(version)) {
            if (e.kind == Lib7z::File::Kind::Directory) {
                EXPECT_TRUE(now.contains(e.path + QLatin1Char('/'))) << e.path.toStdString();
                continue;
            }
            ASSERT_TRUE(now.contains(e.path)) << e.path.toStdString();
            EXPECT_EQ(now[e.path].bytes, e.data) << e.path.toStdString();
            EXPECT_EQ(now[e.path].mode, e.permissions) << e.path.toStdString();
        }
        // What the package does not name stays as it was.
        EXPECT_EQ(now.value(QStringLiteral("readme.txt")), before.value(QStringLiteral("readme.txt")));
        EXPECT_FALSE(QFileInfo::exists(packageInFolder(version)));
        EXPECT_FALSE(QFileInfo::exists(programDir + QStringLiteral("/.ravelin-update")));
        EXPECT_EQ(installedVersion(), version);
    }

    void expectUnchanged()
    {
        EXPECT_EQ(snapshot(), before) << differences(snapshot(), before);
        EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    }

    void SetUp() override
    {
        UpdateFixture::SetUp();
        before = snapshot();
    }

    // The box of each case; installBox (when given) for the cases of
    // install mode.
    void expectRefused(const QList<RefusedCase> &cases, const QString &expectedBox = kDownloadFailed,
                       const QString &installBox = QString());

    Snapshot before;
};

} // namespace

TEST_F(RavelinProcessTest, CheckModeInstallsANewerVersionAndStartsNothing)
{
    publishPackage(QStringLiteral("1.0.1"), newProgramEntries(QStringLiteral("1.0.1")));
    accounts->setVersionAnswer(VersionAnswer::Newer, QStringLiteral("1.0.1"));
    const RavelinRun run = runRavelin({}, env());
    ASSERT_TRUE(run.finished) << describe(run);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.boxes, QStringList{kUpdateDone}) << describe(run);
    // No file was busy, so none was said to be.
    EXPECT_EQ(run.labels, (QStringList{QStringLiteral("正在解压更新包..."), QStringLiteral("更新完成！")}));
    expectNewProgram(QStringLiteral("1.0.1"));
    EXPECT_EQ(markerCount(), 0);

    // The request was signed with the key of Application.ini and every value
    // reached the server as it was signed.
    const QList<standin::Request> asked = server->requests();
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.first().path, QStringLiteral("/korvane-api/korvane/version"));
    EXPECT_TRUE(standin::verifySignature(asked.first().query, QString::fromLatin1(kSignKey)));
}

TEST_F(RavelinProcessTest, InstallModeInstallsAndRestartsTheProgram)
{
    publishPackage(QStringLiteral("1.0.1"), newProgramEntries(QStringLiteral("1.0.1")));
    accounts->setVersionAnswer(VersionAnswer::Newer, QStringLiteral("1.0.1"));
    const RavelinRun run = runRavelin({packageUrl(QStringLiteral("1.0.1")), QStringLiteral("1.0.1")}, env());
    ASSERT_TRUE(run.finished) << describe(run);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.boxes, QStringList{kUpdateRestart}) << describe(run);
    expectNewProgram(QStringLiteral("1.0.1"));
    // The new Korvane, started from the folder, leaves its marker.
    EXPECT_TRUE(waitUntil([&] { return markerCount() == 1; }, 20000));
}

TEST_F(RavelinProcessTest, CheckModeEndingsWithoutADownload)
{
    struct Case
    {
        const char *name;
        VersionAnswer answer;
        QString expected;
    };
    const QList<Case> cases = {
        {"same version", VersionAnswer::Same, kLatest},
        {"older version", VersionAnswer::Older, kLatest},
        {"status false", VersionAnswer::Fail, kNetwork},
        {"not JSON", VersionAnswer::NotJson, kNetwork},
        {"empty reply", VersionAnswer::Empty, kNetwork},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        accounts->setVersionAnswer(c.answer);
        const RavelinRun run = runRavelin({}, env());
        ASSERT_TRUE(run.finished) << describe(run);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.boxes, QStringList{c.expected}) << describe(run);
        expectUnchanged();
    }
}

TEST_F(RavelinProcessTest, NoServerAtAllShowsTheNetworkMessage)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    writeIni(QStringLiteral("1.0.0"), {{QStringLiteral("App/NorVelServer"), QStringLiteral("http://127.0.0.1:%1").arg(port)}});
    const RavelinRun run = runRavelin({}, env());
    ASSERT_TRUE(run.finished) << describe(run);
    EXPECT_EQ(run.boxes, QStringList{kNetwork}) << describe(run);
}

// Every way a download can go wrong ends in its message, deletes the
// package and leaves the program and its version as they were.
void RavelinProcessTest::expectRefused(const QList<RefusedCase> &cases, const QString &expectedBox,
                                       const QString &installBox)
{
    const QString v = QStringLiteral("1.0.1");
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.name);
        publishPackage(v, newProgramEntries(v));
        storage->resetScripts();
        accounts->setVersionAnswer(VersionAnswer::Newer, v);
        accounts->setPackageDigests(QString(), QString());
        writeIni(QStringLiteral("1.0.0"));
        c.arrange();
        const RavelinRun run = runRavelin(c.args, env());
        ASSERT_TRUE(run.finished) << describe(run);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.boxes, QStringList{c.args.isEmpty() || installBox.isEmpty() ? expectedBox : installBox})
            << describe(run);
        EXPECT_EQ(run.labels.value(run.labels.size() - 1), QStringLiteral("更新失败！"));
        EXPECT_FALSE(QFileInfo::exists(packageInFolder(v)));
        expectUnchanged();
    }
}

TEST_F(RavelinProcessTest, TransportFailuresChangeNothing)
{
    const QString v = QStringLiteral("1.0.1");
    const QString object = QStringLiteral("storage:") + AccountRoutes::packageObject(v);
    const QStringList install{packageUrl(v), v};
    expectRefused({
        {"404", [&] { storage->script(object, {ExamRoutes::Answer::NotFound, 0, -1}); }, install},
        {"500", [&] { storage->script(object, {ExamRoutes::Answer::ServerError, 0, -1}); }, install},
        {"cut short", [&] { storage->script(object, {ExamRoutes::Answer::Truncated, 0, -1}); }, install},
        {"stalled",
         [&] {
             writeIni(QStringLiteral("1.0.0"), {{QStringLiteral("App/UpdateStallTimeoutMs"), QStringLiteral("1500")}});
             storage->script(object, {ExamRoutes::Answer::Stall, 30000, -1});
         },
         install},
        {"302 (not followed)", [&] { accounts->setVersionAnswer(VersionAnswer::Redirect, v); }, {}},
        {"not http", [&] { accounts->setVersionAnswer(VersionAnswer::NotHttp, v); }, {}},
    });
}

TEST_F(RavelinProcessTest, PackagesThatCannotBeTrustedChangeNothing)
{
    const QString v = QStringLiteral("1.0.1");
    const QStringList install{packageUrl(v), v};
    const ravelin::package::KeyPair otherKeys = ravelin::package::generateKeyPair();
    expectRefused({
        {"wrong MD5", [&] { accounts->setPackageDigests(QStringLiteral("0123456789abcdef0123456789abcdef"), QString()); },
         install},
        {"signed with another key",
         [&] { publishPackage(v, newProgramEntries(v), Lib7z::Compression::Lzma2, otherKeys.privatePem); }, install},
        {"signature of another version",
         [&] {
             QString error;
             accounts->setPackageDigests(QString(), QString::fromLatin1(ravelin::package::signPackage(
                                                        storedPackage(v), QStringLiteral("1.0.2"), keys.privatePem, &error)));
         },
         {}},
        {"no signature", [&] { QFile::remove(storedPackage(v) + QStringLiteral(".sig")); }, install},
        {"no update key", [&] { writeIni(QStringLiteral("1.0.0"), {{QStringLiteral("App/UpdatePublicKey"), QString()}}); },
         install},
    },
                  // A retry fetches the same package: none is offered.
                  kUnverified + kByHandGoOn, kUnverified + kClosedGoOn);
}

TEST_F(RavelinProcessTest, InstallModeNeedsTheServerToVouchForItsVersion)
{
    const QString v = QStringLiteral("1.0.1");
    const QStringList install{packageUrl(v), v};
    expectRefused({
        {"server vouches for another version", [&] { accounts->setVersionAnswer(VersionAnswer::Newer, QStringLiteral("1.0.2")); },
         install},
        {"no usable version reply", [&] { accounts->setVersionAnswer(VersionAnswer::NotJson); }, install},
        {"no version reply at all", [&] { accounts->setVersionAnswer(VersionAnswer::Empty); }, install},
        {"a version naming another folder", [] {}, {packageUrl(v), QStringLiteral("../1.0.1")}},
    });
}

TEST_F(RavelinProcessTest, PackagesWithUnsafeEntriesAreRefusedBeforeAnythingIsWritten)
{
    const QString refused = scratch.filePath(QStringLiteral("refused"));
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const QString absolute = outside + QStringLiteral("/absolute.txt");
    const QStringList packages = ravelin::package::writeRefusedPackages(refused, absolute);
    ASSERT_GE(packages.size(), 10);
    const QString v = QStringLiteral("1.0.1");
    // Signed with the right key, so they are refused for what they hold.
    const QString unsafe = QStringLiteral("更新包中有不允许写入的条目（%1）");
    const QMap<QString, QString> reasons = {
        {QStringLiteral("escape"), unsafe.arg(QStringLiteral("../escape.txt"))},
        {QStringLiteral("escape-backslash"), unsafe.arg(QStringLiteral("..\\escape.txt"))},
        {QStringLiteral("escape-nested"), unsafe.arg(QStringLiteral("lib/../../escape.txt"))},
        {QStringLiteral("drive"), unsafe.arg(QStringLiteral("C:\\escape.txt"))},
        {QStringLiteral("symlink"), unsafe.arg(QStringLiteral("lib"))},
        {QStringLiteral("special"), unsafe.arg(QStringLiteral("pipe"))},
        {QStringLiteral("work-folder"), unsafe.arg(QStringLiteral(".ravelin-update/journal.json"))},
        {QStringLiteral("truncated"), QStringLiteral("更新包不是可以读取的 7z 压缩包")},
        {QStringLiteral("not-an-archive"), QStringLiteral("更新包不是可以读取的 7z 压缩包")},
    };
    for (const QString &package : packages) {
        const QString name = QFileInfo(package).completeBaseName();
        SCOPED_TRACE(name.toStdString());
        const QString stored = storedPackage(v);
        QDir().mkpath(QFileInfo(stored).absolutePath());
        QFile::remove(stored);
        ASSERT_TRUE(QFile::copy(package, stored));
        QString error;
        const QByteArray signature = ravelin::package::signPackage(stored, v, keys.privatePem, &error);
        ASSERT_FALSE(signature.isEmpty()) << error.toStdString();
        accounts->setPackageDigests(QString(), QString::fromLatin1(signature));
        accounts->setVersionAnswer(VersionAnswer::Newer, v);
        const RavelinRun run = runRavelin({packageUrl(v), v}, env());
        ASSERT_TRUE(run.finished) << describe(run);
        if (name == QLatin1String("absolute"))
            EXPECT_TRUE(run.boxes.value(0).startsWith(QStringLiteral("信息|更新无法安装：") + unsafe.left(unsafe.size() - 3)))
                << describe(run);
        else
            EXPECT_EQ(run.boxes, QStringList{notInstalled(reasons.value(name))}) << describe(run);
        // The wait for the files never began: nothing was even looked at.
        EXPECT_FALSE(run.labels.contains(kInUseLabel));
        expectUnchanged();
        EXPECT_TRUE(QDir(outside).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(scratch.filePath(QStringLiteral("escape.txt"))));
        EXPECT_FALSE(QFileInfo::exists(programDir + QStringLiteral("/../escape.txt")));
    }
}

TEST_F(RavelinProcessTest, WaitsWhileKorvaneRunsAndInstallsOnceItEnds)
{
    publishPackage(QStringLiteral("1.0.1"), newProgramEntries(QStringLiteral("1.0.1")));
    accounts->setVersionAnswer(VersionAnswer::Newer, QStringLiteral("1.0.1"));
    QProcess *korvane = holdKorvane();
    QProcess *updater = startRavelin({packageUrl(QStringLiteral("1.0.1")), QStringLiteral("1.0.1")}, env());
    QByteArray out;
    ASSERT_TRUE(waitForOutput(updater, ("LABEL " + kInUseLabel).toUtf8(), out)) << out.constData();
    // Nothing was touched while the program ran, and no missing file was made.
    EXPECT_EQ(snapshot().value(QStringLiteral("Korvane")), before.value(QStringLiteral("Korvane")));
    EXPECT_FALSE(QFileInfo::exists(programDir + QStringLiteral("/share/new.txt")));
    EXPECT_EQ(updater->state(), QProcess::Running);

    ::kill(static_cast<pid_t>(korvane->processId()), SIGTERM);
    ASSERT_TRUE(korvane->waitForFinished(10000));
    ASSERT_TRUE(updater->waitForFinished(30000));
    RavelinRun run = collect(*updater, true);
    run.out = out + run.out;
    EXPECT_TRUE(run.out.contains(("MSGBOX " + kUpdateRestart).toUtf8())) << describe(run);
    expectNewProgram(QStringLiteral("1.0.1"));
    EXPECT_TRUE(waitUntil([&] { return markerCount() == 2; }, 20000));
}

TEST_F(RavelinProcessTest, ASecondUpdaterWarnsAndAKilledOneDoesNotBlockTheNext)
{
    // A server that takes the connection and never answers keeps the first
    // updater waiting for its version reply.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *s = silent.nextPendingConnection()) {
            s->setParent(&silent);
            ++connections;
        }
    });
    writeIni(QStringLiteral("1.0.0"), {{QStringLiteral("App/NorVelServer"), QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())},
                                       {QStringLiteral("App/UpdateStallTimeoutMs"), QStringLiteral("120000")}});
    QProcess *first = startRavelin({}, env());
    ASSERT_TRUE(waitUntil([&] { return connections == 1; }, 30000));

    const RavelinRun second = runRavelin({}, env());
    ASSERT_TRUE(second.finished) << describe(second);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.boxes, QStringList{kAlreadyStarted});
    EXPECT_EQ(first->state(), QProcess::Running);

    // Killed, the first holds nothing any more: the next start runs.
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    QProcess *third = startRavelin({}, env());
    EXPECT_TRUE(waitUntil([&] { return connections == 2; }, 30000)) << third->readAllStandardOutput().constData();
    EXPECT_FALSE(third->readAllStandardOutput().contains("MSGBOX"));
}

// The program speaks Chinese on every system, and so does its updater:
// every box, its title and its button.
TEST_F(RavelinProcessTest, EveryBoxSpeaksTheProgramsLanguageOnAnySystem)
{
    for (const char *locale : {"C.UTF-8", "en_US.UTF-8", "zh_CN.UTF-8"}) {
        SCOPED_TRACE(locale);
        QProcessEnvironment system = env();
        system.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
        system.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        accounts->setVersionAnswer(VersionAnswer::Same);
        RavelinRun run = runRavelin({}, system);
        EXPECT_EQ(run.boxes, QStringList{kLatest}) << describe(run);
        EXPECT_EQ(run.buttons, QStringList{QStringLiteral("确定")}) << describe(run);

        accounts->setVersionAnswer(VersionAnswer::Fail);
        run = runRavelin({}, system);
        EXPECT_EQ(run.boxes, QStringList{kNetwork}) << describe(run);

        accounts->setVersionAnswer(VersionAnswer::Newer, QStringLiteral("1.0.1"));
        storage->script(QStringLiteral("storage:") + AccountRoutes::packageObject(QStringLiteral("1.0.1")),
                        {ExamRoutes::Answer::NotFound, 0, -1});
        run = runRavelin({packageUrl(QStringLiteral("1.0.1")), QStringLiteral("1.0.1")}, system);
        EXPECT_EQ(run.boxes, QStringList{kDownloadFailed}) << describe(run);
        expectUnchanged();
        storage->resetScripts();
    }
}

// A full disk, made by a file-size limit on the updater: while the package
// downloads, and while it is unpacked.
TEST_F(RavelinProcessTest, AFullDiskFailsTheUpdateAndChangesNothing)
{
    if (!QFileInfo(QStringLiteral("/usr/bin/prlimit")).isExecutable())
        GTEST_SKIP() << "prlimit is not installed";
    const QString v = QStringLiteral("1.0.1");
    // Random bytes do not compress: a package larger than the limit.
    QByteArray noise(3 << 20, '\0');
    quint32 x = 2463534242u;
    for (char &c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    struct Case
    {
        const char *name;
        QVector<Lib7z::NewEntry> entries;
        Lib7z::Compression compression;
        QString box;
    };
    QVector<Lib7z::NewEntry> bigFile = newProgramEntries(v);
    bigFile << Lib7z::NewEntry::file(QStringLiteral("share/big.dat"), QByteArray(4 << 20, '\0'));
    QVector<Lib7z::NewEntry> bigPackage = newProgramEntries(v);
    bigPackage << Lib7z::NewEntry::file(QStringLiteral("share/noise.dat"), noise);
    const QList<Case> cases = {{"while downloading", bigPackage, Lib7z::Compression::Store, kDownloadFailed},
                               {"while unpacking", bigFile, Lib7z::Compression::Lzma2,
                                notInstalled(QStringLiteral("磁盘空间不足，无法写入 share/big.dat"))}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        publishPackage(v, c.entries, c.compression);
        accounts->setVersionAnswer(VersionAnswer::Newer, v);
        auto *p = new QProcess;
        children << p;
        p->setProcessEnvironment(env());
        p->start(QStringLiteral("/usr/bin/prlimit"),
                 {QStringLiteral("--fsize=1048576"), QStringLiteral("--"), ravelin, packageUrl(v), v});
        const RavelinRun run = collect(*p, p->waitForFinished(60000));
        ASSERT_TRUE(run.finished) << describe(run);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.boxes, QStringList{c.box}) << describe(run);
        expectUnchanged();
    }
}

// The same on a file system that is really full: a small tmpfs, where it can
// be mounted.
TEST_F(RavelinProcessTest, AFullFileSystemFailsTheUpdateAndChangesNothing)
{
    const QString mountPoint = scratch.filePath(QStringLiteral("small"));
    QDir().mkpath(mountPoint);
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=2m,mode=0755") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    struct Unmount
    {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{mountPoint};

    // The program folder on the small file system.
    programDir = mountPoint + QStringLiteral("/program");
    QDir().mkpath(programDir);
    writeIni(QStringLiteral("1.0.0"));
    installOldProgram();
    before = snapshot();

    const QString v = QStringLiteral("1.0.1");
    QByteArray noise(3 << 20, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    QVector<Lib7z::NewEntry> bigPackage = newProgramEntries(v);
    bigPackage << Lib7z::NewEntry::file(QStringLiteral("share/noise.dat"), noise);
    QVector<Lib7z::NewEntry> bigFile = newProgramEntries(v);
    bigFile << Lib7z::NewEntry::file(QStringLiteral("share/big.dat"), QByteArray(4 << 20, '\0'));
    struct Case
    {
        QVector<Lib7z::NewEntry> entries;
        Lib7z::Compression compression;
        QString box;
    };
    const QList<Case> cases = {{bigPackage, Lib7z::Compression::Store, kDownloadFailed},
                               {bigFile, Lib7z::Compression::Lzma2,
                                notInstalled(QStringLiteral("磁盘空间不足，无法写入 share/big.dat"))}};
    for (const Case &c : cases) {
        publishPackage(v, c.entries, c.compression);
        accounts->setVersionAnswer(VersionAnswer::Newer, v);
        const RavelinRun run = runRavelin({packageUrl(v), v}, env());
        ASSERT_TRUE(run.finished) << describe(run);
        EXPECT_EQ(run.boxes, QStringList{c.box}) << describe(run);
        expectUnchanged();
    }
}

// The crash reporter outlives the main program by a few seconds: the
// updater says that it is what it waits for, and goes on once it ends.
TEST_F(RavelinProcessTest, TheWaitNamesTheBusyCrashReporterAndGoesOnWhenItEnds)
{
    QVector<Lib7z::NewEntry> entries = newProgramEntries(QStringLiteral("1.0.1"));
    entries << Lib7z::NewEntry::file(QStringLiteral("Fenwell"), entries.first().data + "fenwell\n", 0755);
    publishPackage(QStringLiteral("1.0.1"), entries);
    accounts->setVersionAnswer(VersionAnswer::Newer, QStringLiteral("1.0.1"));
    QProcess *held = holdProgram(QStringLiteral("Fenwell"));

    const QString named = QStringLiteral("程序文件被占用（崩溃报告程序 Fenwell），等待它退出或手动关闭");
    QProcess *updater = startRavelin({packageUrl(QStringLiteral("1.0.1")), QStringLiteral("1.0.1")}, env());
    QByteArray out;
    ASSERT_TRUE(waitForOutput(updater, ("LABEL " + named).toUtf8(), out)) << out.constData();
    EXPECT_EQ(updater->state(), QProcess::Running);
    ::kill(static_cast<pid_t>(held->processId()), SIGTERM);
    ASSERT_TRUE(held->waitForFinished(10000));
    ASSERT_TRUE(updater->waitForFinished(30000));
    RavelinRun run = collect(*updater, true);
    run.out = out + run.out;
    EXPECT_FALSE(run.out.contains(("LABEL " + kInUseLabel).toUtf8())) << describe(run);
    EXPECT_TRUE(run.out.contains(("MSGBOX " + kUpdateRestart).toUtf8())) << describe(run);
    expectNewProgram(QStringLiteral("1.0.1"));
    EXPECT_EQ(snapshot().value(QStringLiteral("Fenwell")).bytes, entries.last().data);
}

// What only the installation can judge is judged at once: a file that is
// read-only, named too long, or in the way of a folder (or the other way
// round) never makes the updater wait for the main program.
TEST_F(RavelinProcessTest, WhatIsNotBusyNeverWaits)
{
    const QString v = QStringLiteral("1.0.1");
    const QString longName = QStringLiteral("share/") + QString(300, QLatin1Char('n'));
    QString deepPath = QStringLiteral("share");
    while (deepPath.size() < 5000)
        deepPath += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    deepPath += QStringLiteral("/file.txt");
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        QVector<Lib7z::NewEntry> extra; // beside the new program's entries
        QString box;
        bool installed;
    };
    const QList<Case> cases = {
        {"a read-only old file",
         [&] { ASSERT_EQ(::chmod(QFile::encodeName(programDir + QStringLiteral("/bin/tool")).constData(), 0555), 0); },
         {}, kUpdateRestart, true},
        {"an entry name of 300 bytes", [] {}, {Lib7z::NewEntry::file(longName, "long\n")},
         notInstalled(QStringLiteral("名称 %1 过长，系统无法保存").arg(longName.left(39) + QStringLiteral("…") + longName.right(39))),
         false},
        {"a path of 5,000 bytes", [] {}, {Lib7z::NewEntry::file(deepPath, "deep\n")}, QString(), false},
        {"a file where the package puts a folder", [] {},
         {Lib7z::NewEntry::file(QStringLiteral("readme.txt/inner.txt"), "inner\n")},
         notInstalled(QStringLiteral("文件夹 readme.txt 的位置上已有同名文件")), false},
        {"a folder where the package puts a file",
         [&] { ASSERT_TRUE(QDir().mkpath(programDir + QStringLiteral("/plugins/old"))); },
         {Lib7z::NewEntry::file(QStringLiteral("plugins"), "a file\n")},
         notInstalled(QStringLiteral("文件 plugins 的位置上已有同名文件夹")), false},
    };
    // Run as root, the updater would write a read-only file anyway: it runs
    // without that privilege, as a user.
    QStringList prefix;
    if (::geteuid() == 0) {
        if (!QFileInfo(QStringLiteral("/usr/bin/setpriv")).isExecutable())
            GTEST_SKIP() << "setpriv is not installed";
        prefix = QStringList{QStringLiteral("--bounding-set=-dac_override"), QStringLiteral("--"), ravelin};
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(programDir).removeRecursively();
        QDir().mkpath(programDir);
        writeIni(QStringLiteral("1.0.0"));
        installOldProgram();
        QFile::remove(marker);
        c.arrange();
        before = snapshot();
        publishPackage(v, newProgramEntries(v) + c.extra);
        accounts->setVersionAnswer(VersionAnswer::Newer, v);
        auto *p = new QProcess;
        children << p;
        p->setProcessEnvironment(env());
        if (prefix.isEmpty())
            p->start(ravelin, {packageUrl(v), v});
        else
            p->start(QStringLiteral("/usr/bin/setpriv"), prefix + QStringList{packageUrl(v), v});
        // Waiting would take a minute and end in the in-use message.
        const RavelinRun run = collect(*p, p->waitForFinished(45000));
        ASSERT_TRUE(run.finished) << describe(run);
        EXPECT_FALSE(run.labels.contains(kInUseLabel)) << describe(run);
        EXPECT_FALSE(run.boxes.contains(kInUseMessage)) << describe(run);
        if (c.installed) {
            EXPECT_EQ(run.boxes, QStringList{c.box}) << describe(run);
            expectNewProgram(v);
        } else {
            if (c.box.isEmpty())
                EXPECT_TRUE(run.boxes.value(0).startsWith(QStringLiteral("信息|更新无法安装："))) << describe(run);
            else
                EXPECT_EQ(run.boxes, QStringList{c.box}) << describe(run);
            expectUnchanged();
            EXPECT_FALSE(QFileInfo::exists(packageInFolder(v)));
        }
    }
}

// The package of an updater killed while it downloads, checks or unpacks
// stays in the program folder; the recovery (which the program runs at its
// start) removes it, and the staging folder, but never the package of an
// updater still at work.
TEST_F(RavelinProcessTest, ThePackageOfAKilledUpdaterIsRemovedByTheRecovery)
{
    const QString v = QStringLiteral("1.0.1");
    publishPackage(v, newProgramEntries(v));
    accounts->setVersionAnswer(VersionAnswer::Newer, v);
    auto recoverRun = [&] {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(ravelin, {QStringLiteral("--recover")});
        EXPECT_TRUE(p.waitForFinished(30000));
        return p.exitCode();
    };

    // Killed while it downloads: the package stalls halfway.
    storage->script(QStringLiteral("storage:") + AccountRoutes::packageObject(v), {ExamRoutes::Answer::Stall, 30000, -1});
    writeIni(QStringLiteral("1.0.0"), {{QStringLiteral("App/UpdateStallTimeoutMs"), QStringLiteral("60000")}});
    QProcess *updater = startRavelin({packageUrl(v), v}, env());
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(packageInFolder(v)); }, 30000));
    // While it runs, its package is its own.
    EXPECT_EQ(recoverRun(), 0);
    EXPECT_TRUE(QFileInfo::exists(packageInFolder(v)));
    ::kill(static_cast<pid_t>(updater->processId()), SIGKILL);
    ASSERT_TRUE(updater->waitForFinished(10000));
    ASSERT_TRUE(QFileInfo::exists(packageInFolder(v)));
    EXPECT_EQ(recoverRun(), 0);
    EXPECT_FALSE(QFileInfo::exists(packageInFolder(v)));
    expectUnchanged();

    // Killed while it unpacks: the whole package and a staging folder
    // without a journal.
    storage->resetScripts();
    ASSERT_TRUE(QFile::copy(storedPackage(v), packageInFolder(v)));
    ASSERT_TRUE(QDir().mkpath(programDir + QStringLiteral("/.ravelin-update/new/lib")));
    QFile staged(programDir + QStringLiteral("/.ravelin-update/new/lib/libtallmark.so"));
    ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
    staged.write("half");
    staged.close();
    EXPECT_EQ(recoverRun(), 0);
    EXPECT_FALSE(QFileInfo::exists(packageInFolder(v)));
    EXPECT_FALSE(QFileInfo::exists(programDir + QStringLiteral("/.ravelin-update")));
    expectUnchanged();

    // A package an updater holds stays.
    const int hold = ravelin::Installer::holdPackage(packageInFolder(QStringLiteral("1.0.2")));
    ASSERT_GE(hold, 0);
    EXPECT_EQ(recoverRun(), 0);
    EXPECT_TRUE(QFileInfo::exists(packageInFolder(QStringLiteral("1.0.2"))));
    ::close(hold);
    EXPECT_EQ(recoverRun(), 0);
    EXPECT_FALSE(QFileInfo::exists(packageInFolder(QStringLiteral("1.0.2"))));
    expectUnchanged();
}

// An installation killed before its commit and one killed after it: the
// recovery settles each (rolled back, or finished) and says which version
// is installed now, as the program folder's settings then name it; each of
// its lines is true of what was left: the package of the one killed before
// its commit was left by an updater that did not finish, that of the one
// killed after it by an updater that had finished installing.
TEST_F(RavelinProcessTest, TheRecoverySaysWhichVersionIsInstalledNow)
{
    const QString v = QStringLiteral("1.0.1");
    publishPackage(v, newProgramEntries(v));
    const struct
    {
        int killAtStep; // of the replace phase (the commit comes after step 9)
        QByteArray said;
        QByteArray warned; // its whole error output
        QString installed;
    } cases[] = {
        {1, "rolled back: version 1.0.0 kept\n",
         "installer: removed Ravelin1.0.1.7z, left by an updater that did not finish\n", QStringLiteral("1.0.0")},
        {10, "finished: version 1.0.1 installed\n",
         "installer: removed Ravelin1.0.1.7z, the package of an updater that finished installing version 1.0.1 "
         "(only its clean-up was left)\n",
         QStringLiteral("1.0.1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.killAtStep);
        QDir(programDir).removeRecursively();
        QDir().mkpath(programDir);
        writeIni(QStringLiteral("1.0.0"));
        installOldProgram();
        accounts->setVersionAnswer(VersionAnswer::Newer, v);
        // The updater's test build kills itself at that step.
        QProcessEnvironment faulty = env();
        faulty.insert(QStringLiteral("RAVELIN_FAULT_STEP"), QString::number(c.killAtStep));
        QProcess killed;
        killed.setProcessEnvironment(faulty);
        killed.start(QStringLiteral(TALLMARK_BIN_DIR "/ravelin_fault_test"), {packageUrl(v), v});
        ASSERT_TRUE(killed.waitForFinished(60000));
        ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit) << killed.readAllStandardOutput().constData();
        ASSERT_TRUE(QFileInfo::exists(programDir + QStringLiteral("/.ravelin-update/journal.json")));
        ASSERT_TRUE(QFileInfo::exists(packageInFolder(v)));

        QProcess recover;
        recover.setProcessEnvironment(env());
        recover.start(ravelin, {QStringLiteral("--recover")});
        ASSERT_TRUE(recover.waitForFinished(30000));
        const QByteArray warned = recover.readAllStandardError();
        EXPECT_EQ(recover.exitCode(), 1) << warned.constData();
        EXPECT_EQ(recover.readAllStandardOutput().toStdString(), c.said.toStdString());
        EXPECT_EQ(warned.toStdString(), c.warned.toStdString());
        EXPECT_FALSE(QFileInfo::exists(packageInFolder(v)));
        EXPECT_EQ(installedVersion(), c.installed);
        EXPECT_FALSE(QFileInfo::exists(programDir + QStringLiteral("/.ravelin-update")));
    }
}

// A package of the program folder's parent holds the program one level
// down: it is refused before anything is written or the version changes.
TEST_F(RavelinProcessTest, APackageWithoutTheProgramAtItsTopIsRefused)
{
    const QString v = QStringLiteral("1.0.1");
    QVector<Lib7z::NewEntry> nested;
    for (Lib7z::NewEntry e : newProgramEntries(v)) {
        e.path = QStringLiteral("program/") + e.path;
        nested << e;
    }
    publishPackage(v, nested);
    accounts->setVersionAnswer(VersionAnswer::Newer, v);
    const RavelinRun run = runRavelin({packageUrl(v), v}, env());
    ASSERT_TRUE(run.finished) << describe(run);
    EXPECT_EQ(run.boxes, QStringList{notInstalled(QStringLiteral("更新包的顶层没有主程序 Korvane"))}) << describe(run);
    expectUnchanged();
    EXPECT_FALSE(QFileInfo::exists(packageInFolder(v)));
    EXPECT_EQ(markerCount(), 0);
}

// The package tool, given the program folder by a relative name as a
// release engineer types it, stores each file by its path in that folder;
// a folder without the program makes no package at all.
TEST_F(RavelinProcessTest, ThePackageToolStoresPathsRelativeToTheFolderGiven)
{
    auto tool = [&](const QStringList &args, QByteArray *out = nullptr) {
        QProcess p;
        p.setWorkingDirectory(scratch.path());
        p.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-package"), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        if (out)
            *out = p.readAllStandardOutput() + p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QByteArray out;
    ASSERT_EQ(tool({QStringLiteral("keygen"), QStringLiteral("key.pem")}, &out), 0) << out.constData();
    ASSERT_EQ(tool({QStringLiteral("build"), QStringLiteral("program"), QStringLiteral("relative.7z"), QStringLiteral("1.0.1"),
                    QStringLiteral("key.pem")},
                   &out),
              0)
        << out.constData();
    QFile package(scratch.filePath(QStringLiteral("relative.7z")));
    QStringList paths;
    for (const Lib7z::File &f : Lib7z::listArchive(package))
        paths << f.path;
    paths.sort();
    QStringList expected{QStringLiteral("Application.ini")};
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        expected << (it.key().endsWith(QLatin1Char('/')) ? it.key().chopped(1) : it.key());
    expected.sort();
    EXPECT_EQ(paths, expected);
    EXPECT_TRUE(paths.contains(QStringLiteral("Korvane")));

    // Given the folder above the program, it refuses.
    EXPECT_EQ(tool({QStringLiteral("build"), QStringLiteral("."), QStringLiteral("parent.7z")}, &out), 1) << out.constData();
    EXPECT_TRUE(out.contains("has no Korvane at its top")) << out.constData();
    EXPECT_FALSE(QFileInfo::exists(scratch.filePath(QStringLiteral("parent.7z"))));

    // "trust" tells the installed program to take the key's packages and
    // changes nothing else of its settings.
    QFile ini(programDir + QStringLiteral("/Application.ini"));
    writeIni(QStringLiteral("1.0.0"), {{QStringLiteral("App/UpdatePublicKey"), QString()}});
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("; kept as it is\n");
    ini.close();
    ASSERT_EQ(tool({QStringLiteral("public-key"), QStringLiteral("key.pem")}, &out), 0);
    const QByteArray publicKey = out.trimmed().mid(QByteArray("public-key ").size());
    ASSERT_EQ(tool({QStringLiteral("trust"), QStringLiteral("key.pem"), QStringLiteral("program")}, &out), 0) << out.constData();
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray trusted = ini.readAll();
    EXPECT_TRUE(trusted.contains("UpdatePublicKey=" + publicKey + "\n")) << trusted.constData();
    EXPECT_TRUE(trusted.endsWith("; kept as it is\n")) << trusted.constData();
}

// The run command's demo update: its own key, written into its settings,
// and the program folder packed and signed with it in the stand-in
// server's storage, which offers the version. Korvane starts the updater
// with the address and version the server gives; the update installs and
// the program starts again.
TEST_F(RavelinProcessTest, TheRunCommandsDemoUpdateInstallsAndRestartsTheProgram)
{
    const QString v = QStringLiteral("1.0.1");
    tallmark::test::ServerProcess standIn({QStringLiteral("--offer-update"), v});
    ASSERT_TRUE(standIn.start());
    // Application.ini as the run command writes it: the server, the
    // storage, no key of any kind.
    QFile::remove(programDir + QStringLiteral("/Application.ini"));
    QFile ini(programDir + QStringLiteral("/Application.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[App]\nNorVelServer=%1\nObjectStorage=%1/storage\n").arg(standIn.baseUrl()).toUtf8());
    ini.close();
    ASSERT_TRUE(QFile::copy(ravelin, programDir + QStringLiteral("/Ravelin")));
    before = snapshot();

    QProcess demo;
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral("bash"), {QStringLiteral(TALLMARK_SOURCE_DIR "/scripts/demo-update"), QStringLiteral(TALLMARK_BIN_DIR),
                                        programDir, standIn.dataDir(), scratch.filePath(QStringLiteral("update")), v});
    ASSERT_TRUE(demo.waitForFinished(120000));
    ASSERT_EQ(demo.exitCode(), 0) << demo.readAll().constData();
    // The private key stays with the run, owner-only.
    EXPECT_EQ(QFile::permissions(scratch.filePath(QStringLiteral("update/demo-update-key.pem")))
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    // What the version check gives the program, as the program reads it.
    QNetworkAccessManager manager;
    const QString query = ravelin::signQuery(
        ravelin::QueryItems{{QStringLiteral("name"), QStringLiteral("norvel_olvane_client")},
                            {QStringLiteral("platform"), QStringLiteral("PC")},
                            {QStringLiteral("version"), QStringLiteral("1.0.0")}},
        QString::fromLatin1(tallmark::defaultSignKey()), QDateTime::currentSecsSinceEpoch());
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(standIn.baseUrl() + QStringLiteral("/korvane-api/korvane/version?") + query)));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }, 30000));
    const ravelin::VersionReply offer = ravelin::parseVersionReply(reply->readAll());
    reply->deleteLater();
    ASSERT_TRUE(offer.ok);
    ASSERT_EQ(offer.version, v);

    const RavelinRun run = runRavelin({QUrl::fromPercentEncoding(offer.url.toUtf8()), v}, env());
    ASSERT_TRUE(run.finished) << describe(run);
    EXPECT_EQ(run.boxes, QStringList{kUpdateRestart}) << describe(run);
    EXPECT_EQ(installedVersion(), v);
    EXPECT_TRUE(waitUntil([&] { return markerCount() == 1; }, 20000));
    EXPECT_FALSE(QFileInfo::exists(packageInFolder(v)));
    // The package was the program folder as it stood: the same files again.
    EXPECT_EQ(snapshot(), before) << differences(snapshot(), before);
}
