// The updater's long runs: the full wait for a program that never ends, an
// installation killed at every step of its replace phase, the desktop
// program settling an interrupted installation at its start, and the window
// installing a large package with its event loop watched.
#include "DQMsgBox.h"
#include "Ravelin.h"
#include "RavelinMain.h"
#include "UpdateFixture.h"

#include "StallMonitor.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include <csignal>
#include <cstdio>

using namespace updatertest;
using standin::AccountRoutes;
using tallmark::test::waitUntil;
using VersionAnswer = AccountRoutes::VersionAnswer;

namespace {

const QString kInUseLabel = QStringLiteral("程序文件被占用，等待主程序退出或手动关闭");

class RavelinSlowTest : public UpdateFixture
{
protected:
    // Runs the test build of the updater, which kills itself at a given step
    // of the replace phase.
    void useFaultBuild()
    {
        QFile::remove(ravelin);
        ASSERT_TRUE(QFile::copy(QStringLiteral(TALLMARK_BIN_DIR "/ravelin_fault_test"), ravelin));
    }

    // The program as installed, with a settings file someone has written
    // in by hand; returns that file's bytes.
    QByteArray resetProgram()
    {
        QDir(programDir).removeRecursively();
        QDir().mkpath(programDir);
        writeIni(QStringLiteral("1.0.0"));
        QFile ini(programDir + QStringLiteral("/Application.ini"));
        EXPECT_TRUE(ini.open(QIODevice::Append));
        ini.write("\n; the school's own server, set by hand\n");
        ini.close();
        installOldProgram();
        QFile::remove(marker);
        return settingsBytes();
    }

    QByteArray settingsBytes() const
    {
        QFile ini(programDir + QStringLiteral("/Application.ini"));
        return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
    }
};

} // namespace

// The wait for the program's files is a minute unless "App/UpdateBusyWaitMs"
// says otherwise; the test waits three seconds, and the default is checked
// with the settings.
TEST_F(RavelinSlowTest, AProgramThatNeverEndsTimesTheUpdateOutAtTheEndOfTheWait)
{
    constexpr int kWaitMs = 3000;
    writeIni(QStringLiteral("1.0.0"), {{QStringLiteral("App/UpdateBusyWaitMs"), QString::number(kWaitMs)}});
    const Snapshot before = snapshot();
    publishPackage(QStringLiteral("1.0.1"), newProgramEntries(QStringLiteral("1.0.1")));
    accounts->setVersionAnswer(VersionAnswer::Newer, QStringLiteral("1.0.1"));
    holdKorvane();
    QElapsedTimer clock;
    clock.start();
    const RavelinRun run = runRavelin({packageUrl(QStringLiteral("1.0.1")), QStringLiteral("1.0.1")}, env(), 120000);
    ASSERT_TRUE(run.finished) << describe(run);
    EXPECT_GE(clock.elapsed(), kWaitMs);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.labels, (QStringList{kInUseLabel, QStringLiteral("更新失败！")}));
    EXPECT_EQ(run.boxes, QStringList{QStringLiteral("信息|主程序文件占用中,更新失败,请关闭主程序后再次进行更新!")});
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    // Nothing was written: not even the files the package would add. The
    // package stays for the next try.
    Snapshot now = snapshot();
    EXPECT_TRUE(now.remove(QStringLiteral("Ravelin1.0.1.7z")));
    EXPECT_EQ(now, before) << differences(now, before);
}

TEST_F(RavelinSlowTest, AnInstallationKilledAtAnyStepIsSettledAtTheNextStart)
{
    useFaultBuild();
    const QString v = QStringLiteral("1.0.1");
    const Snapshot oldProgram = snapshot();
    publishPackage(v, newProgramEntries(v));
    Snapshot newProgram;
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE(step);
        ASSERT_LT(step, 40) << "the installation never completed";
        const QByteArray settings = resetProgram();
        accounts->setVersionAnswer(VersionAnswer::Newer, v);
        QProcessEnvironment faulty = env();
        faulty.insert(QStringLiteral("RAVELIN_FAULT_STEP"), QString::number(step));
        const RavelinRun killed = runRavelin({packageUrl(v), v}, faulty);
        ASSERT_TRUE(killed.finished) << describe(killed);
        if (!killed.crashed) {
            // Past the last step: the installation ran to its end.
            EXPECT_TRUE(killed.boxes.contains(QStringLiteral("信息|下载完成，系统将要重启。")))
                << describe(killed);
            newProgram = snapshot();
            break;
        }
        ASSERT_TRUE(QFileInfo::exists(programDir + QStringLiteral("/.ravelin-update/journal.json")));

        // The next start of the updater (here asked for nothing new) settles it.
        accounts->setVersionAnswer(VersionAnswer::Same);
        const RavelinRun next = runRavelin({}, env());
        ASSERT_TRUE(next.finished) << describe(next);
        EXPECT_EQ(next.exitCode, 0);
        EXPECT_FALSE(QFileInfo::exists(programDir + QStringLiteral("/.ravelin-update")));
        const Snapshot now = snapshot();
        if (installedVersion() == v) {
            // Killed after the commit: the new program is complete.
            EXPECT_EQ(now.value(QStringLiteral("share/new.txt")).bytes, QByteArray("a file of 1.0.1\n"));
            EXPECT_EQ(now.value(QStringLiteral("Korvane")).bytes, newProgramEntries(v).first().data);
            // Its settings changed in the version's line only.
            QByteArray expected = settings;
            expected.replace("Version=1.0.0", "Version=1.0.1");
            EXPECT_EQ(settingsBytes(), expected);
        } else {
            EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
            EXPECT_EQ(now, oldProgram) << "byte for byte, modes included:\n" << differences(now, oldProgram);
            EXPECT_EQ(settingsBytes(), settings);
        }
        // Either way the program starts.
        QProcess korvane;
        korvane.setProcessEnvironment(env());
        korvane.start(programDir + QStringLiteral("/Korvane"), QStringList());
        ASSERT_TRUE(korvane.waitForFinished(20000));
        EXPECT_EQ(korvane.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(markerCount(), 1);
    }
    // Every rename (three files set aside and four moved in), the version,
    // the commit and the clean-up were each a step that was killed.
    EXPECT_EQ(step, 11);
    EXPECT_EQ(newProgram.value(QStringLiteral("bin/tool")).mode, 0755u);
}

TEST_F(RavelinSlowTest, KorvaneSettlesAnInterruptedInstallationBeforeItStarts)
{
    // The desktop program finds its updater in its own folder.
    useFaultBuild();
    const Snapshot oldProgram = snapshot();
    const QString v = QStringLiteral("1.0.1");
    publishPackage(v, newProgramEntries(v));
    accounts->setVersionAnswer(VersionAnswer::Newer, v);
    QProcessEnvironment faulty = env();
    faulty.insert(QStringLiteral("RAVELIN_FAULT_STEP"), QStringLiteral("4"));
    const RavelinRun killed = runRavelin({packageUrl(v), v}, faulty);
    ASSERT_TRUE(killed.crashed) << describe(killed);
    ASSERT_TRUE(QFileInfo::exists(programDir + QStringLiteral("/.ravelin-update/journal.json")));
    ASSERT_TRUE(QFile::copy(ravelin, programDir + QStringLiteral("/Ravelin")));

    // The real desktop program, started as a user starts it, in scratch folders.
    QProcessEnvironment e = env();
    for (const char *sub : {"config", "data", "cache", "runtime"}) {
        QDir(scratch.path()).mkpath(QString::fromLatin1(sub));
        e.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(sub).toUpper()), scratch.filePath(QString::fromLatin1(sub)));
    }
    QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    e.remove(QStringLiteral("XDG_RUNTIME_HOME"));
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("runtime")));
    QList<quint16> ports;
    for (int i = 0; i < 2; ++i) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        ports << probe.serverPort();
    }
    e.insert(QStringLiteral("TALLMARK_HTTP_PORTS"), QStringLiteral("%1,%2").arg(ports[0]).arg(ports[1]));
    auto *korvane = new QProcess;
    children << korvane;
    korvane->setProcessEnvironment(e);
    korvane->start(QStringLiteral(TALLMARK_BIN_DIR "/Korvane"), QStringList());

    // It has the installation rolled back, then starts the restored program
    // (here the stand-in, which leaves its marker) in its place.
    ASSERT_TRUE(waitUntil([&] { return markerCount() == 1; }, 30000))
        << "state " << korvane->state() << " exit " << korvane->exitCode() << " journal "
        << QFileInfo::exists(programDir + QStringLiteral("/.ravelin-update/journal.json")) << "\n"
        << korvane->readAllStandardError().constData() << korvane->readAllStandardOutput().constData();
    EXPECT_FALSE(QFileInfo::exists(programDir + QStringLiteral("/.ravelin-update")));
    Snapshot now = snapshot();
    EXPECT_TRUE(now.remove(QStringLiteral("Ravelin")));
    EXPECT_EQ(now, oldProgram) << differences(now, oldProgram);
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    // It ends (it may have ended already: waiting on an ended process fails).
    EXPECT_TRUE(korvane->state() == QProcess::NotRunning || korvane->waitForFinished(20000));
}

TEST_F(RavelinSlowTest, AHundredMegabytePackageInstallsWithoutStallingTheWindow)
{
    const QString v = QStringLiteral("1.0.1");
    QVector<Lib7z::NewEntry> entries = newProgramEntries(v);
    QByteArray big(100 << 20, Qt::Uninitialized);
    quint64 x = 88172645463325252ull;
    auto *words = reinterpret_cast<quint64 *>(big.data());
    for (int i = 0; i < big.size() / 8; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        words[i] = x;
    }
    entries << Lib7z::NewEntry::file(QStringLiteral("share/data.bin"), big);
    publishPackage(v, entries, Lib7z::Compression::Store);
    accounts->setVersionAnswer(standin::AccountRoutes::VersionAnswer::Newer, v);

    ravelinInitResources();
    qputenv("TALLMARK_PROGRAM_DIR", programDir.toUtf8());
    qputenv("TALLMARK_ANSWER_STARTUP_BOXES", "1");
    Ravelin window;
    QSignalSpy exit(&window, &Ravelin::exitRequested);
    tallmark::test::StallMonitor monitor;
    // What the installation's bar (0 to 100; the download's counts bytes)
    // shows at the turns of the loop: on the window's thread, the loop would
    // not turn between its start and its end.
    auto *bar = window.findChild<QProgressBar *>();
    ASSERT_TRUE(bar);
    QSet<int> installingShown;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (bar->maximum() == 100 && bar->value() > 0 && bar->value() < 100)
            installingShown.insert(bar->value());
    });
    window.show();
    monitor.start();
    look.start();
    window.StartUpdate(QStringList{QStringLiteral("Ravelin")});
    ASSERT_TRUE(waitUntil([&] { return !exit.isEmpty(); }, 300000));
    look.stop();
    monitor.stop();
    std::printf("longest event-loop stall while a 100 MB package downloaded and installed: %lld ms "
                "(goal <= 100 ms), %.1f ms of GUI-thread CPU time\n",
                static_cast<long long>(monitor.longestStallMs()), monitor.longestStallCpuMs());
    EXPECT_EQ(DQMsgBox::GetInstance()->text(), QStringLiteral("Update done."));
    EXPECT_EQ(installedVersion(), v);
    EXPECT_EQ(snapshot().value(QStringLiteral("share/data.bin")).bytes.size(), big.size());
    // The installation ran off the window's thread: the loop turned while
    // the bar moved. The 100 ms goal for a turn of the loop is bench_updater's
    // figure (a loaded or sanitized machine stretches it); what a turn must
    // not do is hold the window for seconds.
    EXPECT_FALSE(installingShown.isEmpty()) << "the bar was never seen between the installation's start and end";
    EXPECT_LT(monitor.longestStallCpuMs(), 1000.0);
    qunsetenv("TALLMARK_PROGRAM_DIR");
    qunsetenv("TALLMARK_ANSWER_STARTUP_BOXES");
}
