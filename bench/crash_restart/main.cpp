// Crash to restart through the real crash server Fenwell, its uploader and
// the stand-in object storage, with the box answered on the console:
//
//   bench_crash_restart [repetitions]     (default 10)
//
// Each repetition starts the crasher as a client, makes it crash and times
// the crash to "upload success" on Fenwell's console (dump written, record
// answered, uploader run) and to the restarted program's first line. The
// restart waits for the next 1000 ms tick; each crash comes at a random moment
// of the tick, so crash to restart is the upload plus a wait spread over 0 to
// 1000 ms (median about 500 ms more than the upload).
#include "ObjectStorage.h"
#include "StandInServer.h"
#include "ToolArguments.h"

#include "DQLaunchContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

int markerLines(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
}

void report(const char *what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return;
    std::printf("%-28s min %7.1f  median %7.1f  max %7.1f ms\n", what, ms.front(), ms[ms.size() / 2], ms.back());
}

} // namespace

int main(int argc, char **argv)
{
    int repetitions = 10;
    static const char usage[] = "usage: bench_crash_restart [repetitions]   (default 10)\n";
    const int answered = tallmark::tool::readNumberArguments(
        argc, argv,
        {{"repetitions", 1, &repetitions}},
        "bench_crash_restart", usage);
    if (answered >= 0)
        return answered;
    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/cr-XXXXXX")); // short: a socket lives below it
    standin::StandInServer server({QString::fromLatin1(DQLaunchContext::defaultSignKey()), scratch.path()});
    standin::ObjectStorage::install(server);
    if (!server.start(0)) {
        std::fprintf(stderr, "the stand-in server did not start\n");
        return 1;
    }
    QDir(scratch.path()).mkpath(QStringLiteral("runtime"));
    QDir(scratch.path()).mkpath(QStringLiteral("tmp"));
    QFile::setPermissions(scratch.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString marker = scratch.path() + QStringLiteral("/marker");
    const QString pipe = QStringLiteral("\\\\.\\pipe\\korvane_") + QUuid::createUuid().toString(QUuid::Id128);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TALLMARK_PROGRAM_DIR"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("TMPDIR"), scratch.path() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("TALLMARK_ANSWER_STARTUP_BOXES"), QStringLiteral("1"));
    env.insert(QStringLiteral("FERRANDEL_STORAGE_URL"), server.baseUrl() + QStringLiteral("/storage/"));
    env.insert(QStringLiteral("CRASHER_MARKER"), marker);
    env.insert(QStringLiteral("CRASHER_PIPE"), pipe);

    QProcess fenwell;
    fenwell.setProcessEnvironment(env);
    fenwell.start(bin + QStringLiteral("/Fenwell"), {pipe});
    if (!fenwell.waitForStarted()) {
        std::fprintf(stderr, "Fenwell did not start\n");
        return 1;
    }
    QByteArray console;
    const auto consoleHas = [&](const QByteArray &text, int count) {
        console += fenwell.readAllStandardOutput();
        return console.count(text) >= count;
    };

    // A client that stays connected keeps Fenwell serving between crashes.
    QProcess keeper;
    keeper.setProcessEnvironment(env);
    keeper.start(bin + QStringLiteral("/crasher"), {QStringLiteral("stay")});
    if (!waitFor([&] { return consoleHas("Client connected:", 1); }, 10000)) {
        std::fprintf(stderr, "the staying client did not connect\n");
        return 1;
    }

    std::vector<double> toUpload, toRestart;
    for (int i = 0; i < repetitions; ++i) {
        const int before = markerLines(marker);
        QProcess crasher;
        crasher.setProcessEnvironment(env);
        crasher.start(bin + QStringLiteral("/crasher"), {QStringLiteral("wait:null")});
        if (!waitFor([&] { return markerLines(marker) == before + 1 && consoleHas("Client connected:", i + 2); }, 10000)) {
            std::fprintf(stderr, "the crasher did not connect (repetition %d, marker %d of %d):\n%s\n", i, markerLines(marker), before + 1, console.constData());
            return 1;
        }
        // A random moment within the server's tick, so the restart's wait for
        // the next tick is sampled over the whole second.
        const int phase = QRandomGenerator::global()->bounded(1000);
        waitFor([] { return false; }, phase);
        QElapsedTimer clock;
        clock.start();
        crasher.write("go\n");
        if (!waitFor([&] { return consoleHas("upload success\n", i + 1); }, 30000)) {
            std::fprintf(stderr, "no upload:\n%s\n", console.constData());
            return 1;
        }
        toUpload.push_back(clock.nsecsElapsed() / 1e6);
        if (!waitFor([&] { return markerLines(marker) == before + 2; }, 10000)) {
            std::fprintf(stderr, "no restart:\n%s\n", console.constData());
            return 1;
        }
        toRestart.push_back(clock.nsecsElapsed() / 1e6);
        crasher.waitForFinished(5000);
    }
    keeper.closeWriteChannel();
    keeper.waitForFinished(5000);
    fenwell.kill();
    fenwell.waitForFinished(5000);
    std::printf("crash to restart through Fenwell, %d repetitions (box answered on the console)\n", repetitions);
    report("crash to upload success", toUpload);
    report("crash to restarted program", toRestart);
    return 0;
}
