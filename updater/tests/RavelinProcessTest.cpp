// The updater run as a program, as Korvane or a user starts it, against the
// stand-in server: each way an update can end, and what it leaves behind.
#include "UpdateFixture.h"

#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

#include <sys/mount.h>

using namespace updatertest;
using standin::AccountRoutes;
using standin::ExamRoutes;
using tallmark::test::waitUntil;
using VersionAnswer = AccountRoutes::VersionAnswer;

namespace {

const QString kUpdateDone = QStringLiteral("Information|Update done.");
const QString kUpdateRestart = QStringLiteral("Information|Update done, application will be restarted.");
const QString kLatest = QStringLiteral("Information|The marking application is the latest version,do not need to update.");
const QString kNetwork = QStringLiteral("Information|Network or server error, please try again later");
const QString kDownloadFailed = QStringLiteral("Information|Download failed, please try again");
const QString kInUseLabel = QStringLiteral("程序文件被占用，等待主程序退出或手动关闭");
const QString kInUseMessage = QStringLiteral("Information|主程序文件占用中,更新失败,请关闭主程序后再次进行更新!");
const QString kAlreadyStarted = QStringLiteral(
    "Warning|Application has been started,you cannot repeat login.Please exit current application and try again.");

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

    void expectRefused(const QList<RefusedCase> &cases);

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
    EXPECT_EQ(run.labels, (QStringList{kInUseLabel, QStringLiteral("正在解压更新包..."), QStringLiteral("更新完成！")}));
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

// Every way a download can go wrong ends in the same message, deletes the
// package and leaves the program and its version as they were.
void RavelinProcessTest::expectRefused(const QList<RefusedCase> &cases)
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
        EXPECT_EQ(run.boxes, QStringList{kDownloadFailed}) << describe(run);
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
    });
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
    for (const QString &package : packages) {
        SCOPED_TRACE(QFileInfo(package).fileName().toStdString());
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
        EXPECT_EQ(run.boxes, QStringList{kDownloadFailed}) << describe(run);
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
    ASSERT_TRUE(waitUntil(
        [&] {
            out += updater->readAllStandardOutput();
            return out.contains(("LABEL " + kInUseLabel).toUtf8());
        },
        30000))
        << out.constData();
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

TEST_F(RavelinProcessTest, ChineseSystemsGetTheTranslatedTexts)
{
    QProcessEnvironment zh = env();
    zh.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
    zh.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8"));
    accounts->setVersionAnswer(VersionAnswer::Same);
    RavelinRun run = runRavelin({}, zh);
    EXPECT_EQ(run.boxes, QStringList{QStringLiteral("信息|系统已经是最新版本，无需更新。")}) << describe(run);

    accounts->setVersionAnswer(VersionAnswer::Fail);
    run = runRavelin({}, zh);
    EXPECT_EQ(run.boxes, QStringList{QStringLiteral("信息|网络或服务器错误，请稍后重试")}) << describe(run);

    accounts->setVersionAnswer(VersionAnswer::Newer, QStringLiteral("1.0.1"));
    storage->script(QStringLiteral("storage:") + AccountRoutes::packageObject(QStringLiteral("1.0.1")),
                    {ExamRoutes::Answer::NotFound, 0, -1});
    run = runRavelin({packageUrl(QStringLiteral("1.0.1")), QStringLiteral("1.0.1")}, zh);
    EXPECT_EQ(run.boxes, QStringList{QStringLiteral("信息|下载失败，请重试")}) << describe(run);
    expectUnchanged();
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
    };
    QVector<Lib7z::NewEntry> bigFile = newProgramEntries(v);
    bigFile << Lib7z::NewEntry::file(QStringLiteral("share/big.dat"), QByteArray(4 << 20, '\0'));
    QVector<Lib7z::NewEntry> bigPackage = newProgramEntries(v);
    bigPackage << Lib7z::NewEntry::file(QStringLiteral("share/noise.dat"), noise);
    const QList<Case> cases = {{"while downloading", bigPackage, Lib7z::Compression::Store},
                               {"while unpacking", bigFile, Lib7z::Compression::Lzma2}};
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
        EXPECT_EQ(run.boxes, QStringList{kDownloadFailed}) << describe(run);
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
    for (const auto &c : {qMakePair(bigPackage, Lib7z::Compression::Store), qMakePair(bigFile, Lib7z::Compression::Lzma2)}) {
        publishPackage(v, c.first, c.second);
        accounts->setVersionAnswer(VersionAnswer::Newer, v);
        const RavelinRun run = runRavelin({packageUrl(v), v}, env());
        ASSERT_TRUE(run.finished) << describe(run);
        EXPECT_EQ(run.boxes, QStringList{kDownloadFailed}) << describe(run);
        expectUnchanged();
    }
}
