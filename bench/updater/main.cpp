// bench_updater [megabytes [files]]
//
// A package of `megabytes` (default 100) in `files` files (default 50) of
// incompressible data, stored without compression:
//  1. the installation alone (unpack into the staging folder, journal,
//     renames, version, clean-up): wall time and the process's CPU time;
//  2. the window's whole run in check mode against the stand-in server
//     (version reply, download, MD5 and signature, installation): wall time
//     and the event loop's longest stall;
//  3. the wait for a running program: the stand-in program holds its file
//     for three seconds while the window waits; the waiting thread's CPU time.
#include "DQMsgBox.h"
#include "Installer.h"
#include "PackageTool.h"
#include "Ravelin.h"
#include "RavelinMain.h"
#include "ToolArguments.h"

#include "AccountRoutes.h"
#include "ObjectStorage.h"
#include "ProcessStats.h"
#include "StallMonitor.h"
#include "StandInServer.h"
#include "ThreadCpuTime.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

const char *const kSignKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Creates missing parent folders and replaces old content. The mode is set after the file is
// closed, so it also applies to a file that already existed.
void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    f.close();
    f.setPermissions(mode);
}

// Builds the package content in memory, so it needs about as much memory as the package is large.
QVector<Lib7z::NewEntry> packageEntries(int megabytes, int files)
{
    QVector<Lib7z::NewEntry> entries;
    // Integer division drops the remainder: 100 MB in 50 files gives 2097152 bytes each, in 3
    // files 34952533, one byte short in total. The least of 1 keeps files from being empty when
    // there are more files than bytes. The int holds sizes up to 2047 MB.
    const int each = qMax(1, (megabytes << 20) / files);
    // The state of a xorshift generator. It must not be zero, which would stay zero for ever. The
    // fixed start gives the same data in every run, and carrying the state from file to file gives
    // each file its own.
    quint64 x = 88172645463325252ull;
    for (int i = 0; i < files; ++i) {
        QByteArray data(each, Qt::Uninitialized);
        auto *words = reinterpret_cast<quint64 *>(data.data());
        for (int w = 0; w < each / 8; ++w) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[w] = x;
        }
        // Numbered from part000.so; the first five names are those resetProgram lays down, so the
        // installation replaces old files as well as adding new ones.
        entries << Lib7z::NewEntry::file(QStringLiteral("lib/part%1.so").arg(i, 3, 10, QLatin1Char('0')), data, 0755);
    }
    // The program at the package's top, without which no package installs.
    entries << Lib7z::NewEntry::file(QStringLiteral("Korvane"), "#!/bin/sh\n", 0755);
    return entries;
}

// Puts a fresh version 1.0.0 in place of whatever is in the folder. Each of the three parts calls
// it first, because an installation changes the folder and the next part must not start from the
// result.
void resetProgram(const QString &program, const QString &server, const QByteArray &publicKey)
{
    QDir(program).removeRecursively();
    QDir().mkpath(program + QStringLiteral("/lib"));
    QSettings ini(program + QStringLiteral("/Application.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("App/Version"), QStringLiteral("1.0.0"));
    ini.setValue(QStringLiteral("App/NorVelServer"), server);
    ini.setValue(QStringLiteral("App/SignKey"), QString::fromLatin1(kSignKey));
    ini.setValue(QStringLiteral("App/UpdatePublicKey"), QString::fromLatin1(publicKey));
    // Writes the settings to disk now instead of when ini is destroyed.
    ini.sync();
    QFile korvane(QStringLiteral(TALLMARK_BIN_DIR "/ravelin_standin_korvane"));
    korvane.open(QIODevice::ReadOnly);
    // A copy with the owner's execute bit, since the third part starts it from here.
    writeFile(program + QStringLiteral("/Korvane"), korvane.readAll(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (int i = 0; i < 5; ++i)
        writeFile(program + QStringLiteral("/lib/part%1.so").arg(i, 3, 10, QLatin1Char('0')), "old", QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

int main(int argc, char **argv)
{
    int megabytes = 100;
    int files = 50;
    static const char usage[] = "usage: bench_updater [megabytes [files]]   (default 100 and 50)\n";
    const int answered = tallmark::tool::readNumberArguments(
        argc, argv,
        {{"megabytes", 1, &megabytes}, {"files", 1, &files}},
        "bench_updater", usage);
    if (answered >= 0)
        return answered;
    // The platform is chosen when QApplication is constructed, so the variable must be set before
    // it. A platform the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ravelinInitResources();
    QTemporaryDir scratch;
    const QString program = scratch.filePath(QStringLiteral("program"));
    const QString data = scratch.filePath(QStringLiteral("server"));
    QDir().mkpath(data);
    qputenv("TALLMARK_PROGRAM_DIR", program.toUtf8());
    qputenv("TALLMARK_ANSWER_STARTUP_BOXES", "1");

    standin::StandInServer server({QString::fromLatin1(kSignKey), data});
    standin::ObjectStorage::install(server);
    standin::AccountRoutes accounts(server);
    // The routes are attached before the start, and baseUrl is asked for only after it.
    if (!server.start(0)) {
        std::fprintf(stderr, "bench_updater: the stand-in server did not start\n");
        return 1;
    }
    // A new pair for each run: the private half signs the package, the public half goes into the
    // installed program's settings.
    const ravelin::package::KeyPair keys = ravelin::package::generateKeyPair();
    const QString version = QStringLiteral("1.0.1");
    // The path at which the server's storage keeps this object. The first part installs straight
    // from it; the second has the window fetch it from the server.
    const QString stored = standin::ObjectStorage::filePath(data, standin::AccountRoutes::packageObject(version));
    QDir().mkpath(QFileInfo(stored).absolutePath());
    QElapsedTimer clock;
    // Runs until the line below is printed, so the time covers making the random data, the archive
    // and the signature.
    clock.start();
    Lib7z::createArchive(stored, packageEntries(megabytes, files), Lib7z::Compression::Store);
    QString error;
    const QByteArray signature = ravelin::package::signPackage(stored, version, keys.privatePem, &error);
    QFile sig(stored + QStringLiteral(".sig"));
    sig.open(QIODevice::WriteOnly);
    sig.write(signature);
    sig.close();
    std::printf("package: %d MB in %d files, %.1f MB on disk, made and signed in %lld ms\n", megabytes, files,
                QFileInfo(stored).size() / 1048576.0, static_cast<long long>(clock.elapsed()));

    // 1. The installation alone.
    resetProgram(program, server.baseUrl(), keys.publicBase64);
    const double cpu0 = tallmark::test::processCpuMs();
    clock.restart();
    // Returns an empty text on success. A failure is shown in the printed line and does not end
    // the benchmark, so read that line before trusting the times.
    error = ravelin::Installer(program).install(stored, QStringLiteral("1.0.0"), version, [](const QString &) { return true; });
    std::printf("installation: %lld ms wall, %.0f ms CPU%s\n", static_cast<long long>(clock.elapsed()),
                tallmark::test::processCpuMs() - cpu0, error.isEmpty() ? "" : qPrintable(QStringLiteral(" (failed: %1)").arg(error)));

    // 2. The window's whole run.
    resetProgram(program, server.baseUrl(), keys.publicBase64);
    accounts.setVersionAnswer(standin::AccountRoutes::VersionAnswer::Newer, version);
    {
        Ravelin window;
        // Watches before the update starts, so that an early exitRequested is not missed.
        QSignalSpy done(&window, &Ravelin::exitRequested);
        tallmark::test::StallMonitor monitor;
        window.show();
        monitor.start();
        clock.restart();
        window.StartUpdate(QStringList{QStringLiteral("Ravelin")});
        QDeadlineTimer deadline(600000);
        // Turns the event loop by hand, on the thread whose stalls are measured, until the window
        // asks to exit or ten minutes are over. Both ends print the same line; the message box
        // text in it helps to tell them apart.
        while (done.isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        monitor.stop();
        std::printf("window, check mode to done: %lld ms wall (%s); longest event-loop stall %lld ms "
                    "(goal <= 100 ms), %.1f ms of GUI-thread CPU in it\n",
                    static_cast<long long>(clock.elapsed()), qPrintable(DQMsgBox::GetInstance()->text()),
                    static_cast<long long>(monitor.longestStallMs()), monitor.longestStallCpuMs());
    }

    // 3. Waiting for a program that runs for three seconds.
    resetProgram(program, server.baseUrl(), keys.publicBase64);
    {
        QProcess korvane;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set in the child's environment only, not in this process.
        env.insert(QStringLiteral("TALLMARK_STANDIN_HOLD"), QStringLiteral("1"));
        korvane.setProcessEnvironment(env);
        korvane.start(program + QStringLiteral("/Korvane"), QStringList());
        korvane.waitForStarted();
        // Needs this thread's event loop, so it can fire only while waitFilesWriteable handles
        // events. The process id is read when it fires, which must be while korvane still exists.
        QTimer::singleShot(3000, [&] { ::kill(static_cast<pid_t>(korvane.processId()), SIGTERM); });
        Ravelin window;
        const double threadCpu0 = tallmark::test::threadCpuMs();
        const double processCpu0 = tallmark::test::processCpuMs();
        clock.restart();
        // Linux refuses to open a running program's file for writing, so the wait can succeed only
        // once the child has ended. The clock starts a little after the timer, so the time may
        // come out just under 3000 ms.
        const bool ok = window.waitFilesWriteable({program + QStringLiteral("/Korvane")}, 60000);
        const qint64 waited = clock.elapsed();
        // For example, 30 ms of CPU in 3000 ms of waiting is 1.00 %. The least of 1 avoids a
        // division by zero when the wait returns at once.
        std::printf("waiting for a running program: %s after %lld ms, %.1f ms CPU on the waiting thread, %.1f ms "
                    "for the process (%.2f %% of one core)\n",
                    ok ? "writable" : "timed out", static_cast<long long>(waited), tallmark::test::threadCpuMs() - threadCpu0,
                    tallmark::test::processCpuMs() - processCpu0,
                    100.0 * (tallmark::test::processCpuMs() - processCpu0) / qMax<qint64>(1, waited));
        // Collects the ended child before its QProcess is destroyed.
        korvane.waitForFinished(5000);
    }
    server.stop();
    return 0;
}
