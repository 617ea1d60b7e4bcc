#pragma once

// The scanner feeder (kind 2). It starts our scan daemon ("Tolvrith" in the
// program folder) with a fresh connection name, connects to its two pipes and
// registers; every operation is then one remote call, and the daemon's notices
// (page ready, run ended, settings closed, scanner list changed) come back as
// signals. Only one may be made per process.
//
// Every remote call is bounded: a daemon that is absent, silent or gone makes
// the call return its empty answer within callTimeoutMs, and daemonFailed
// tells the user. A run whose daemon fails ends with stoped; the pages
// received before are kept. A daemon that leaves a run's start or stop
// unanswered counts as failed: its connection is ended. The next start of a
// feeder whose daemon is gone starts a new daemon. A run ends only with the
// connection it goes on: the last steps of a connection that failed before
// the run started (its end handled late, its daemon's last notices) leave a
// run that waits for a new daemon alone.
//
// Starting the daemon and waiting for it (its pipes, its registration) is
// work of the feeder's own thread, so a window never waits on it: a feeder
// made with Startup::Background returns at once, requestScanners answers
// with scannersListed once the daemon is up, and a start while no daemon is
// connected begins the run once one is.

#include "PellmorExport.h"
#include "batch/IFeeder.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pm {

class PipeClientMethodInvoker;

class PELLMOR_EXPORT TwainFeeder : public IFeeder
{
    Q_OBJECT
public:
    enum TWAINFEEDER_STATUS {
        TWAINFEEDER_STATUS_IDLE = 0,
        TWAINFEEDER_STATUS_SETTING = 1,
        TWAINFEEDER_STATUS_SCANNING = 2,
    };

    // Wait: the constructor starts the daemon and waits for it on the
    // calling thread (never a window's thread). Background: the daemon is
    // started on the feeder's own thread when it is first needed
    // (requestScanners, start).
    enum class Startup { Wait, Background };

    // Throws std::runtime_error("只允许开启一个扫描仪实例") when a scanner
    // feeder was made before in this process.
    explicit TwainFeeder(Startup startup = Startup::Wait);
    ~TwainFeeder() override;

    bool isRunning() override { return running_.load(); }
    int type() override { return 2; }

    QStringList scannerList();
    QString currentScanner();
    void setCurrentScanner(QString name);
    bool currentSetable();
    QString showSetting(QString name);
    void setSavePath(QString path);
    void setWinId(unsigned int id);
    // The settings the device offers, as it lists them: "resolution",
    // "mode", "source" and "pageSize", each {"values": [...], "current": ...}
    // (only those the device has; "current" is the choice for its next
    // scans). Empty when they cannot be read; error then says why.
    QJsonObject scannerOptions(const QString &name, QString *error = nullptr);
    // Hands the daemon a choice (some of the keys above, each one of the
    // listed values) for the device's next scans. Empty on success, else
    // the daemon's message.
    QString setScannerOptions(const QString &name, const QJsonObject &choice);
    TWAINFEEDER_STATUS twainfeederStatus() const { return static_cast<TWAINFEEDER_STATUS>(status_.load()); }

    // True while the daemon is connected and answering.
    bool isConnected() const;
    // True while the feeder's own thread starts or reaches a daemon.
    bool isConnecting() const { return connecting_.load(); }

    // Asks for the scanners and the current one without waiting: the answer
    // comes as scannersListed, from the feeder's own thread, once the daemon
    // answers (a daemon not connected is started first). Both are empty when
    // the daemon cannot be reached; daemonFailed then says why.
    void requestScanners();

    // How long one remote call may take (default kDefaultCallTimeoutMs).
    static constexpr int kDefaultCallTimeoutMs = 30000;
    static void setCallTimeoutMs(int ms);
    static int callTimeoutMs();
    // The daemon program (default: "Tolvrith" beside this program).
    static void setDaemonProgram(const QString &path);
    // How many times the pipes are probed before the daemon counts as absent
    // (about 500 ms each; default 200, so at least 20 s).
    static void setPipeWaitTries(int tries);

signals:
    void settingFinished();
    void scannerListChanged();
    void twainfeederStatusChanged();
    // The daemon could not be started or reached, or stopped answering, or
    // its scan run failed (the message is the daemon's); a run then ends
    // with stoped.
    void daemonFailed(QString message);
    // The answer to requestScanners.
    void scannersListed(QStringList names, QString current);

public slots:
    void start() override;
    void stop() override;
    void setWorkDir(QString workDir) override;

private:
    friend struct TwainFeederTestAccess;
    static std::atomic<bool> noFeederYet_; // true until the first feeder is made
    // Starts a daemon and connects to it, waiting between tries with pause
    // (false: give up). Only a registered connection is used for calls.
    bool connectDaemon(const std::function<bool(int)> &pause);
    // On the feeder's own thread: a connected daemon, started when needed.
    bool ensureConnected();
    // Runs job on the feeder's own thread, after the jobs posted before.
    void post(std::function<void()> job);
    void workerLoop();
    // A wait of the feeder's own thread; false when the feeder goes.
    bool pauseUnlessQuitting(int ms);
    // Every daemon connection has a number of its own, from 1; 0 names none.
    static constexpr quint64 kAnyConnection = ~quint64(0);
    // The daemon's notice that its run ended, on the given connection.
    void OnTwainDaemonStoped(quint64 connection);
    // The given connection failed (kAnyConnection: the one given up by
    // abandonDaemon): told once, and the run on it ends.
    void onConnectionLost(quint64 connection);
    // Ends the run (stoped) and makes the status idle; with a connection,
    // only a run that goes on that one (no run: the status is made idle).
    void endRun(quint64 connection = kAnyConnection);
    // The number of the daemon connection that works now; 0 when none does.
    quint64 connectionNumber() const;
    // Ends the connection to a daemon that does not answer, tells the
    // failure once and ends the run, whichever connection it goes on.
    void abandonDaemon();
    void setStatus(TWAINFEEDER_STATUS s);
    bool insideWorkDir(const QString &path) const;
    std::shared_ptr<PipeClientMethodInvoker> invoker() const;
    // One remote call; null when it failed or timed out.
    std::shared_ptr<class InvokeResponse> remote(int methodId, const std::vector<class RemoteArg> &args = {});

    mutable std::mutex invokerMutex_; // also guards workDir_, registering_ and invokerNumber_
    std::shared_ptr<PipeClientMethodInvoker> invoker_;
    quint64 invokerNumber_ = 0; // invoker_'s connection number
    std::atomic<quint64> connections_{0}; // the connections begun
    // A connection waiting for the daemon's registration answer (ended at
    // once when the feeder goes).
    std::shared_ptr<PipeClientMethodInvoker> registering_;
    std::atomic<bool> running_{false};
    QString workDir_;
    std::atomic<int> status_{TWAINFEEDER_STATUS_IDLE};
    std::atomic<bool> lossReported_{false}; // daemonFailed told for this connection
    std::atomic<unsigned int> winId_{0};
    std::atomic<bool> connecting_{false};
    std::atomic<quint64> runId_{0}; // which start a pending run belongs to
    // Guards the start and end of a run: running_ with runConnection_.
    std::mutex runMutex_;
    // The connection the run goes on; 0 while it waits for a new daemon.
    quint64 runConnection_ = 0;

    // The feeder's own thread and its jobs.
    std::mutex jobMutex_;
    std::condition_variable jobCondition_;
    std::deque<std::function<void()>> jobs_;
    std::atomic<bool> quit_{false};
    bool listQueued_ = false; // a scanner list is asked for and not yet begun
    std::thread worker_;
};

} // namespace pm
