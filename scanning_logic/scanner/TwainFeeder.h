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
// unanswered counts as failed: its connection is ended. The next start of a feeder whose daemon is gone
// starts a new daemon.

#include "PellmorExport.h"
#include "batch/IFeeder.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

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

    // Throws std::runtime_error("只允许开启一个扫描仪实例") when a scanner
    // feeder was made before in this process.
    TwainFeeder();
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

    // How long one remote call may take (default 30000 ms).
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

public slots:
    void start() override;
    void stop() override;
    void setWorkDir(QString workDir) override;

private:
    friend struct TwainFeederTestAccess;
    static std::atomic<bool> noFeederYet_; // true until the first feeder is made
    bool connectDaemon();
    void OnTwainDaemonStoped();
    void onConnectionLost();
    // Ends the connection to a daemon that does not answer, then as above.
    void abandonDaemon();
    void setStatus(TWAINFEEDER_STATUS s);
    bool insideWorkDir(const QString &path) const;
    std::shared_ptr<PipeClientMethodInvoker> invoker() const;
    // One remote call; null when it failed or timed out.
    std::shared_ptr<class InvokeResponse> remote(int methodId, const std::vector<class RemoteArg> &args = {});

    mutable std::mutex invokerMutex_; // also guards workDir_
    std::shared_ptr<PipeClientMethodInvoker> invoker_;
    std::atomic<bool> running_{false};
    QString workDir_;
    std::atomic<int> status_{TWAINFEEDER_STATUS_IDLE};
    std::atomic<bool> lossReported_{false}; // daemonFailed told for this connection
};

} // namespace pm
