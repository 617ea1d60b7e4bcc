#pragma once

// The server half of crash reporting: listens on the socket a crash pipe name
// maps to (CrashClient::socketPathForPipe), in a folder only its owner may
// enter, and serves each client on a thread of its own:
//
//   connect  -> onConnect (the client's pid from the socket's credentials,
//               its executable read from procfs while it still runs)
//   a record -> checked, answered with one byte (kTaken or kRefused), and for
//               a taken dump onDump with the record's entries and the uptime
//   end of the stream (exit, crash or kill -9) -> onExit
//
// The server holds at most Limits::maxClients connections. The last of them
// is kept for a crashing client, which connects as it crashes and sends its
// record at once: a connection taken into that slot, or taken with the
// descriptor kept in reserve when the process has no descriptor left, is
// closed when no record arrives within Limits::recordWaitMs. Beyond that
// connections are closed at once. A record begun must be complete within
// the same time. When a connection cannot be accepted (no descriptors left)
// the server waits before it tries again, longer each time up to
// Limits::maxBackoffMs, instead of spinning; when no thread can be started
// for a client, that client is closed and the server goes on.
//
// Peers of another user are closed at once, without a callback. A dump is
// taken only when the record comes from the connected process and names a
// regular file (not a link) directly in the dump folder, named like a dump
// and owned by the peer's user; anything else is refused and logged.
// Callbacks run on the client threads; the destructor waits for them.

#include "CrashClient.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

struct PLATFORM_CRASH_EXPORT CrashClientInfo
{
    pid_t pid = 0;
    uid_t uid = 0;
    // The client's program, read at accept; empty when it could not be read.
    std::string executable;
    std::chrono::steady_clock::time_point acceptedAt;
    // For a dump: "prod" and "ver" from the record, then "uptime" (whole
    // milliseconds since the client connected).
    CrashClient::Info entries;
};

class PLATFORM_CRASH_EXPORT CrashServer
{
public:
    using ClientCallback = std::function<void(const CrashClientInfo &)>;
    using DumpCallback = std::function<void(const CrashClientInfo &, const std::string &dumpPath)>;
    using LogCallback = std::function<void(const std::string &)>;

    static constexpr char kTaken = 'T';
    static constexpr char kRefused = 'R';

    struct Limits
    {
        int maxClients = 32;
        int recordWaitMs = 2000;
        int firstBackoffMs = 50;
        int maxBackoffMs = 1000;
    };

    CrashServer(std::string pipeName, ClientCallback onConnect, DumpCallback onDump, ClientCallback onExit,
                std::string dumpDir);
    ~CrashServer();
    CrashServer(const CrashServer &) = delete;
    CrashServer &operator=(const CrashServer &) = delete;

    // Makes the socket folder (0700), binds and starts accepting. False, with
    // errorString() telling why, when the folder belongs to another user or
    // is open to others, the name maps to no usable socket, another server
    // answers on it, or the socket cannot be bound.
    bool start();
    std::string errorString() const { return m_error; }
    std::string socketPath() const { return m_socketPath; }

    // Receives one line per refused peer or record (default: none). Set
    // before start().
    void setLogger(LogCallback logger) { m_log = std::move(logger); }
    // Set before start().
    void setLimits(const Limits &limits) { m_limits = limits; }

    // The executable of a running process, " (deleted)" stripped; empty when
    // it cannot be read.
    static std::string executableOf(pid_t pid);

private:
    struct Client;
    void acceptLoop();
    // Takes one accepted connection into a client thread, or closes it.
    void admit(int fd, bool reserveUsed);
    void serve(Client *client);
    // Empty when the record may be taken, else the reason for refusing it.
    std::string checkRecord(const CrashClientInfo &info, const CrashRecord &record) const;
    void log(const std::string &line) const;
    void reapFinished();

    std::string m_pipeName;
    ClientCallback m_onConnect;
    DumpCallback m_onDump;
    ClientCallback m_onExit;
    std::string m_dumpDir;
    LogCallback m_log;
    Limits m_limits;
    std::string m_socketPath;
    std::string m_error;
    int m_listenFd = -1;
    dev_t m_socketDev = 0;
    ino_t m_socketIno = 0;
    int m_wakeFd = -1;
    // A descriptor held back so that one more connection can be accepted
    // when the process has none left.
    int m_spareFd = -1;
    bool m_full = false; // all slots taken (logged once until one is free)
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::mutex m_clientsMutex;
    std::list<std::unique_ptr<Client>> m_clients;
};

} // namespace platform
