#pragma once

// Fenwell, the crash server: serves the crash clients on one pipe, uploads
// each dump with the uploader Ferrandel from its own folder (handing it the
// object storage address of the settings, as the upload engine does) and
// removes it once stored, tells the user and starts the crashed program
// again, one restart per tick of a 1000 ms timer. A dump that could not be
// uploaded is kept in the pending folder (at most kMaxPendingDumps, the
// oldest go first) and uploaded by the next crash server that starts; its
// box says so, once. It ends by itself on the first tick that finds more
// than 10 s gone since its start, no connected client, no dump being handled
// and no restart pending. The console gets the count of connected clients
// when it or the number of pending restarts changes, not on every tick.

#include "crash/CrashServer.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

namespace fenwell {

class Fenwell : public QObject
{
    Q_OBJECT
public:
    static const char *const kDefaultPipeName;
    static constexpr qint64 kIdleLimitMs = 10000;
    static constexpr int kTickMs = 1000;
    static constexpr int kMaxPendingDumps = 20;

    // arguments: the command line without the program name. Exactly one
    // argument is the pipe name; otherwise the default pipe is served.
    // startMs: the start time (milliseconds since the epoch).
    Fenwell(qint64 startMs, const QStringList &arguments, QObject *parent = nullptr);
    ~Fenwell() override;

    QString pipeName() const { return m_pipeName; }
    bool serving() const { return m_server != nullptr; }

    // Where dumps that could not be uploaded wait for the next start
    // (default: "pending-dumps" in the application's data folder).
    QString pendingFolder() const { return m_pendingDir; }
    void setPendingFolder(const QString &folder) { m_pendingDir = folder; }

    // Makes the dump folder and starts the crash server on the pipe; logs
    // and returns false when either fails.
    bool StartDumpServer();
    void startIdleTimer();
    // Uploads the dumps earlier runs kept, on a thread of its own; the
    // server stays up until it is done.
    void startPendingUploads();
    // The upload itself (on the calling thread). Another crash server that
    // is at it already is left to it.
    void uploadPendingDumps();

    // The server's callbacks (on its client threads).
    void OnClientConnected(const platform::CrashClientInfo &info);
    void OnClientExited(const platform::CrashClientInfo &info);
    void OnClientDumpRequested(const platform::CrashClientInfo &info, const std::string &dumpPath);

    // One tick: at most one restart, then the idle rule.
    void IdleTimerProc();
    void RestartCrashedClient();

    // "korvane/<yyyyMMdd>/crash/<yyyyMMdd_HHmmss>.dmp" in local time; a
    // second dump within the same second gets "_2" before ".dmp", a third
    // "_3", and so on.
    QString nextObjectName(const QDateTime &now);
    // "name: value" per entry, joined by ", ".
    static QString customInfoLine(const platform::CrashClient::Info &entries);
    // Ferrandel in Fenwell's own folder.
    static QString uploaderPath();
    // The object name of a kept dump's file name ("<yyyyMMdd_HHmmss>[_n].dmp"),
    // empty for any other name.
    static QString pendingObjectName(const QString &fileName);

private:
    struct Restart
    {
        QString executable;
        QString note; // shown under the box's text
    };

    // Runs the uploader and waits for it, at most App/UploaderTimeoutMs;
    // true when it ran and exited with 0.
    static bool upload(const QString &program, const QString &dumpPath, const QString &objectName);
    // Moves a dump that could not be uploaded into the pending folder.
    bool keepForLater(const QString &dumpPath, const QString &objectName);

    const qint64 m_startMs;
    QString m_pipeName;
    QString m_dumpDir;
    std::unique_ptr<platform::CrashServer> m_server;
    std::atomic<int> m_connected{0};
    // Dumps whose callback is still running (uploading): they keep the
    // server alive, so the restart they queue is never lost.
    std::atomic<int> m_dumpsInHand{0};
    QString m_pendingDir;
    QMutex m_mutex; // guards the queue and the object-name stamp
    QQueue<Restart> m_restartQueue;
    QString m_lastStamp;
    int m_sameStampCount = 0;
    bool m_restartInProgress = false; // main thread only
    // The state the console last showed: connected clients, pending restarts.
    int m_shownConnected = -1;
    int m_shownRestarts = -1;
    std::thread m_pendingUploads;
    QTimer m_timer;
};

// The program: start time, arguments, server, timer, event loop. Returns
// the exit code (-1 when the server could not be started).
int runFenwell(int argc, char **argv);

} // namespace fenwell
