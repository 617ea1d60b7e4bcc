/*
 * Sets the stage for a scan daemon in tests and observes it. Settings travel through environment
 * variables, which a child process inherits at its start, so they must be in place before a feeder
 * launches its daemon. Liveness is read from /proc, which ties these checks to Linux. The
 * collector turns a feeder's signals into lists and counters that a test can poll.
 */
#include "ScannerTestSupport.h"

#include "WaitUntil.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <atomic>
#include <memory>

namespace pm {

bool TwainFeederTestAccess::jobsRun(TwainFeeder &feeder, int ms)
{
    // The feeder's thread runs its jobs in turn: once this one has run,
    // every job posted before it has.
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    // The job holds its own share of the flag, so it may still run after a time-out has ended this
    // call.
    feeder.post([ran] { *ran = true; });
    const bool done = tallmark::test::waitUntil([&] { return ran->load(); }, ms);
    QCoreApplication::sendPostedEvents();
    return done;
}

} // namespace pm

namespace stest {

QString configureDaemon(const QString &folder, const QJsonObject &config)
{
    // The counter gives each call a new file, tolvrith1.json then tolvrith2.json, so an earlier
    // configuration is not overwritten.
    static int written = 0;
    const QString path = QDir(folder).filePath(QStringLiteral("tolvrith%1.json").arg(++written));
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(QJsonDocument(config).toJson());
    if (!f.commit())
        return {};
    qputenv("TOLVRITH_CONFIG", QFile::encodeName(path));
    return path;
}

void forgetDaemonConfig() { qunsetenv("TOLVRITH_CONFIG"); }

SaneTestDevice::SaneTestDevice(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return;
    QSaveFile dll(QDir(folder).filePath(QStringLiteral("dll.conf")));
    if (!dll.open(QIODevice::WriteOnly))
        return;
    dll.write("test\n");
    if (!dll.commit())
        return;
    // No trailing ':', so SANE reads this folder only, never the system's.
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(folder));
    ok_ = true;
}

// Removes the variable rather than restoring an earlier value, even when the constructor gave up.
SaneTestDevice::~SaneTestDevice() { qunsetenv("SANE_CONFIG_DIR"); }

qint64 daemonPid(const QString &pidFile)
{
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Text that is not a number converts to 0, the same answer as a missing file.
    return f.readAll().trimmed().toLongLong();
}

bool processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ...": a zombie has exited already.
    const QByteArray line = stat.readAll();
    // The name may itself hold ')', so the last one counts: in "42 (a) b) S" it is at 8 and the
    // state at 10.
    const int close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
}

bool isDaemon(qint64 pid)
{
    if (!processAlive(pid))
        return false;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    // Arguments are separated by NUL bytes, so the first piece is the program.
    const QByteArray program = cmdline.readAll().split('\0').value(0);
    return program.endsWith("/Tolvrith") || program == "Tolvrith";
}

void Collector::watch(pm::TwainFeeder &f)
{
    using pm::TwainFeeder;
    connect(&f, &TwainFeeder::imgReady, this, [this](int sheet, QString path) { pages.append({sheet, path}); });
    connect(&f, &TwainFeeder::stoped, this, [this] { ++stops; });
    // The status is read when the slot runs, not when the signal was emitted.
    connect(&f, &TwainFeeder::twainfeederStatusChanged, this, [this, &f] { statuses.append(f.twainfeederStatus()); });
    connect(&f, &TwainFeeder::settingFinished, this, [this] { ++settingFinished; });
    connect(&f, &TwainFeeder::daemonFailed, this, [this](QString m) { failures.append(m); });
    connect(&f, &TwainFeeder::scannersListed, this, [this](QStringList names, QString) { scannerLists.append(names); });
}

} // namespace stest
