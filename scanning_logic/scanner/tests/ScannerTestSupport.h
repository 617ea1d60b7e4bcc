#pragma once

// For tests that scan through our daemon: a way round the one-feeder rule,
// the daemon's configuration, SANE's test device in a private SANE
// configuration, and what a feeder said, collected on the test's thread.

#include "scanner/TwainFeeder.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

namespace pm {

// Only one scanner feeder may exist per process; a test that starts a daemon
// of its own clears that record first.
struct TwainFeederTestAccess
{
    static void allowAnotherFeeder() { TwainFeeder::noFeederYet_ = true; }
    // Waits up to ms until every job posted to the feeder's own thread
    // before now has run, then delivers what they emitted to this thread.
    static bool jobsRun(TwainFeeder &feeder, int ms);
};

} // namespace pm

namespace stest {

// Writes config as a JSON file in folder and points the daemons started from
// now on at it (TOLVRITH_CONFIG). Returns the file's path, empty on failure.
QString configureDaemon(const QString &folder, const QJsonObject &config);
void forgetDaemonConfig();

// Makes folder a SANE configuration that enables only the "test" back-end
// and points SANE_CONFIG_DIR at it, until the returned guard goes.
class SaneTestDevice
{
public:
    explicit SaneTestDevice(const QString &folder);
    ~SaneTestDevice();
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// The process id a daemon wrote to its pid file; 0 when there is none.
qint64 daemonPid(const QString &pidFile);
// True while process pid exists (and is not a zombie).
bool processAlive(qint64 pid);
// True while process pid is a scan daemon (a live "Tolvrith").
bool isDaemon(qint64 pid);

// What a feeder said, collected on the thread that made the collector.
// Made before the feeder it watches, so that it goes after it: the feeder's
// threads, which emit its signals, have ended by then. A collector that went
// first could meet a signal emitted on one of those threads as it went, and
// Qt 5.15 then keeps the connection's slot object for ever (queued_activate takes
// a reference it does not give back once the receiver has taken the slot
// object away), which the leak check reports.
struct Collector : QObject
{
    QList<QPair<int, QString>> pages;
    int stops = 0;
    QList<int> statuses;
    int settingFinished = 0;
    QStringList failures;
    QList<QStringList> scannerLists; // the answers to requestScanners

    void watch(pm::TwainFeeder &f);
};

} // namespace stest
