/*
 * Accepts local socket connections on one thread and gives each admitted client a thread of its
 * own, which reads fixed-size records until the stream ends. start() claims the socket path and
 * launches acceptLoop(); admit() decides on a connection and starts serve(), which goes from
 * readRecord() through checkRecord() to the callbacks. The threads share m_clients under
 * m_clientsMutex, and m_stopping tells them to end. Finished clients stay in the list until the
 * next admit() reaps them. The destructor depends on its order: stop accepting, cut the
 * connections, join the client threads, then close the descriptors.
 */
#include "CrashServer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {

// Owned by m_clients through a unique_ptr, so the raw pointer given to serve() stays valid while
// the list changes. The thread must be joined before the object goes: destroying a joinable
// std::thread ends the process.
struct CrashServer::Client
{
    int fd = -1; // closed by its thread, under m_clientsMutex
    CrashClientInfo info;
    // Taken into the slot kept for a crashing client: its record must come
    // within Limits::recordWaitMs.
    bool kept = false;
    std::thread thread;
    std::atomic<bool> finished{false};
};

namespace {

// Resolves links and dots so that two spellings of one folder compare equal; a path that cannot be
// resolved gives an empty string, which callers must not treat as a match.
std::string canonical(const std::string &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Ended covers an orderly close, a socket error and a stream that stops in the middle of a record;
// a partial record is never handed on.
enum class Read { Record, Ended, TimedOut };

// Reads exactly size bytes. The first byte is waited for firstWaitMs (-1:
// without limit), the rest for restWaitMs after the first.
Read readRecord(int fd, void *buffer, size_t size, int firstWaitMs, int restWaitMs)
{
    using Clock = std::chrono::steady_clock;
    auto *bytes = static_cast<char *>(buffer);
    // The largest time point stands for no deadline, and poll() then gets -1. Such a wait still
    // ends at shutdown, because the destructor's ::shutdown() makes recv() return 0.
    Clock::time_point deadline = firstWaitMs < 0 ? Clock::time_point::max()
                                                 : Clock::now() + std::chrono::milliseconds(firstWaitMs);
    for (size_t got = 0; got < size;) {
        int waitMs = -1;
        if (deadline != Clock::time_point::max()) {
            // Worked out afresh on each turn, so signals and small pieces cannot stretch the total
            // wait. The cast drops fractions: with 0.4 ms left the result is 0 and the read times
            // out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return Read::TimedOut;
            waitMs = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Read::Ended;
        if (ready == 0)
            continue; // the deadline decides above
        const ssize_t n = ::recv(fd, bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Read::Ended;
        // Runs once, before got is raised: the first piece replaces the deadline for the first
        // byte by the one for the rest. If 400 of 656 bytes come first, the other 256 have
        // restWaitMs in total, not per piece.
        if (got == 0)
            deadline = Clock::now() + std::chrono::milliseconds(restWaitMs);
        got += static_cast<size_t>(n);
    }
    return Read::Record;
}

// A field filled to its last byte has no terminator, so the length is bounded by the field's size:
// 64 characters in a 64-byte field give all 64.
std::string fieldText(const char *field, size_t size) { return std::string(field, ::strnlen(field, size)); }

} // namespace

CrashServer::CrashServer(std::string pipeName, ClientCallback onConnect, DumpCallback onDump, ClientCallback onExit,
                         std::string dumpDir)
    : m_pipeName(std::move(pipeName)),
      m_onConnect(std::move(onConnect)),
      m_onDump(std::move(onDump)),
      m_onExit(std::move(onExit)),
      m_dumpDir(std::move(dumpDir))
{
}

CrashServer::~CrashServer()
{
    // Set before the wake-up, so that the accepting thread finds it true when its poll() returns.
    // A callback must not destroy the server, since its own thread would then be joined from
    // itself.
    m_stopping = true;
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
    }
    // Once this thread is gone no client can be added and m_spareFd no longer changes, so the
    // steps below work on a settled state.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    {
        // serve() closes its descriptor under the same lock, so a number seen here as open cannot
        // have been reused for something else. Shutting down instead of closing wakes a blocked
        // read and leaves the close to the client's thread.
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        for (const auto &client : m_clients)
            if (client->fd >= 0)
                ::shutdown(client->fd, SHUT_RDWR);
    }
    // A callback in progress (an upload) is waited for.
    for (const auto &client : m_clients)
        if (client->thread.joinable())
            client->thread.join();
    if (m_listenFd >= 0) {
        // The socket file is removed only while it is still the one bound here.
        struct stat now{};
        if (::lstat(m_socketPath.c_str(), &now) == 0 && now.st_dev == m_socketDev && now.st_ino == m_socketIno)
            ::unlink(m_socketPath.c_str());
        ::close(m_listenFd);
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_spareFd >= 0)
        ::close(m_spareFd);
}

bool CrashServer::start()
{
    m_socketPath = CrashClient::socketPathForPipe(m_pipeName);
    const size_t slash = m_socketPath.rfind('/');
    const std::string folder = m_socketPath.substr(0, slash);
    const std::string name = m_socketPath.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        m_error = "the pipe name \"" + m_pipeName + "\" names no socket";
        return false;
    }
    // The terminating zero must fit as well, hence >=: with the 108 bytes of Linux, a path of 107
    // characters is the longest accepted.
    if (m_socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        m_error = "the socket path " + m_socketPath + " is too long";
        return false;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        m_error = "cannot make the socket folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // An existing folder passes mkdir() through EEXIST, so its type, owner and mode are checked
    // here. lstat() does not follow a link, so a link to a folder is refused too.
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        m_error = "the socket folder " + folder + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        m_error = "the socket folder " + folder + " belongs to another user";
        return false;
    }
    // Any permission bit for group or others refuses the folder: 0700 & 077 is 0, while 0750 & 077
    // leaves 050.
    if ((st.st_mode & 077) != 0) {
        m_error = "the socket folder " + folder + " is open to others";
        return false;
    }

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_socketPath.c_str(), m_socketPath.size());
    if (::lstat(m_socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            m_error = m_socketPath + " exists and is no socket";
            return false;
        }
        // A socket file outlives the process that bound it, and bind() fails while it exists. A
        // trial connection tells a listening server from a leftover file, which is then removed.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool answered = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            ::close(probe);
        if (answered) {
            m_error = "another crash server answers on " + m_socketPath;
            return false;
        }
        ::unlink(m_socketPath.c_str()); // left by a server that ended without cleaning up
    }

    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::chmod(m_socketPath.c_str(), 0600) != 0 || ::listen(m_listenFd, 16) != 0) {
        // The error text is built before close(), which could change errno. Resetting m_listenFd
        // afterwards keeps the destructor from removing a socket file this server does not hold.
        m_error = "cannot listen on " + m_socketPath + ": " + std::strerror(errno);
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    // Device and inode identify the file bound here, so the destructor leaves alone a socket that
    // another server has since put at the same path.
    if (::lstat(m_socketPath.c_str(), &st) == 0) {
        m_socketDev = st.st_dev;
        m_socketIno = st.st_ino;
    }
    // Nothing reads this descriptor, so one write keeps it readable and ends whichever poll() the
    // accepting thread reaches next. A failure from here on leaves the open descriptors to the
    // destructor.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        m_error = std::string("cannot make the wake-up descriptor: ") + std::strerror(errno);
        return false;
    }
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    try {
        m_acceptThread = std::thread(&CrashServer::acceptLoop, this);
    } catch (const std::exception &e) {
        m_error = std::string("cannot start the accepting thread: ") + e.what();
        return false;
    }
    return true;
}

std::string CrashServer::executableOf(pid_t pid)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    // readlink() adds no terminator, so the string is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    std::string path(target, static_cast<size_t>(n));
    // The program file was replaced (an update) while the process ran.
    static const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

void CrashServer::log(const std::string &line) const
{
    if (m_log)
        m_log(line);
}

void CrashServer::reapFinished()
{
    // Finished clients are moved out under the lock and joined after it is released: a thread
    // still leaving serve() holds that lock until its end, and joining it while holding the lock
    // could block both.
    std::list<std::unique_ptr<Client>> done;
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            if ((*it)->finished) {
                done.push_back(std::move(*it));
                it = m_clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &client : done)
        client->thread.join();
}

void CrashServer::acceptLoop()
{
    ::pthread_setname_np(::pthread_self(), "crash-accept");
    int backoffMs = 0; // while accepting fails: the pause before the next try
    while (!m_stopping) {
        // Refills the reserve after it was spent, or after an earlier open failed, as soon as a
        // descriptor can be had again.
        if (m_spareFd < 0)
            m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (backoffMs > 0) {
            // The socket stays readable while a connection waits: polling it
            // now would only spin. The wake-up descriptor still ends the wait.
            pollfd wake{m_wakeFd, POLLIN, 0};
            if (::poll(&wake, 1, backoffMs) > 0 || m_stopping)
                return;
        }
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            log(std::string("the crash server stops accepting: ") + std::strerror(errno));
            return;
        }
        if (m_stopping || (fds[1].revents & POLLIN))
            return;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        bool reserveUsed = false;
        // Closing the reserve frees one descriptor, which the second accept4() can take.
        // reserveUsed then makes admit() put a time limit on that connection, so it cannot hold
        // the last descriptor idle.
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && m_spareFd >= 0) {
            // The descriptor held back makes room for this one connection.
            ::close(m_spareFd);
            m_spareFd = -1;
            fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            reserveUsed = true;
        }
        if (fd < 0) {
            const int error = errno;
            // These errors concern a single attempt or a connection that has already gone, so the
            // loop polls again without a pause.
            if (error == EINTR || error == ECONNABORTED || error == EAGAIN || error == EWOULDBLOCK)
                continue;
            const std::string reason = std::strerror(error);
            if (backoffMs == 0) {
                // With the default limits, repeated failures wait 50, 100, 200, 400, 800 and then
                // 1000 ms. Only the first failure and the arrival at the maximum are logged, so a
                // long shortage does not flood the log.
                backoffMs = std::max(1, m_limits.firstBackoffMs);
                log("the crash server cannot accept a client (" + reason + "); it tries again in "
                    + std::to_string(backoffMs) + " ms");
            } else if (backoffMs < m_limits.maxBackoffMs) {
                backoffMs = std::min(backoffMs * 2, m_limits.maxBackoffMs);
                if (backoffMs == m_limits.maxBackoffMs)
                    log("the crash server still cannot accept a client (" + reason + "); it tries again every "
                        + std::to_string(backoffMs) + " ms");
            }
            continue;
        }
        if (backoffMs > 0) {
            log("the crash server accepts clients again");
            backoffMs = 0;
        }
        admit(fd, reserveUsed);
    }
}

// Runs on the accepting thread and owns fd until a client thread has started; each path that
// refuses the client closes it.
void CrashServer::admit(int fd, bool reserveUsed)
{
    reapFinished();
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        log("refused a client whose credentials cannot be read");
        ::close(fd);
        return;
    }
    if (peer.uid != ::geteuid()) {
        log("refused a client of another user: uid " + std::to_string(peer.uid) + ", pid " + std::to_string(peer.pid));
        ::close(fd);
        return;
    }
    // Only the accepting thread adds or removes entries, so this count still holds after the lock
    // is released. Finished clients were reaped above and do not count.
    size_t held = 0;
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        held = m_clients.size();
    }
    const size_t slots = static_cast<size_t>(std::max(1, m_limits.maxClients));
    if (held >= slots) {
        if (!m_full)
            log("refused client " + std::to_string(peer.pid) + ": all " + std::to_string(slots)
                + " connections are taken (further refusals are not logged until one is free)");
        m_full = true;
        ::close(fd);
        return;
    }
    m_full = false;
    std::string refusal;
    try {
        auto client = std::make_unique<Client>();
        client->fd = fd;
        // With 32 slots and 31 held, this client takes the last one and is marked. With a single
        // slot, every client is.
        client->kept = reserveUsed || held + 1 == slots;
        client->info.pid = peer.pid;
        client->info.uid = peer.uid;
        // Read now because the entry in procfs vanishes with the process, while onExit may still
        // want the path.
        client->info.executable = executableOf(peer.pid);
        client->info.acceptedAt = std::chrono::steady_clock::now();
        Client *raw = client.get();
        // Held until the thread is stored in the entry. serve() needs the same lock to mark itself
        // finished, so the entry cannot look finished while its thread is still being assigned.
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        m_clients.push_back(std::move(client));
        try {
            raw->thread = std::thread(&CrashServer::serve, this, raw);
            return;
        } catch (...) {
            // The lock is still held, so the last entry is the one just added. Dropping it does
            // not close fd, which is done once below.
            m_clients.pop_back();
            throw;
        }
    } catch (const std::exception &e) {
        refusal = e.what();
    } catch (...) {
        refusal = "unknown error";
    }
    // Nothing was started for it: that client goes, the server stays.
    ::close(fd);
    log("refused client " + std::to_string(peer.pid) + ": no thread could be started for it (" + refusal + ")");
}

std::string CrashServer::checkRecord(const CrashClientInfo &info, const CrashRecord &record) const
{
    if (std::memcmp(record.magic, "KVCR", 4) != 0 || record.version != 1)
        return "not a crash record";
    // info.pid comes from the kernel's credentials for the connection, so a process cannot report
    // a dump in the name of another.
    if (record.pid != info.pid)
        return "the record names pid " + std::to_string(record.pid);
    // Must come before the path is made into a string, which reads up to the first zero and would
    // otherwise run past the field.
    if (::strnlen(record.dumpPath, sizeof record.dumpPath) == sizeof record.dumpPath)
        return "the dump path is not terminated";
    const std::string path = record.dumpPath;
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos)
        return "the dump path \"" + path + "\" is not absolute";
    if (!CrashClient::isDumpFileName(path.substr(slash + 1)))
        return "\"" + path + "\" is not named like a dump";
    // For "/x.dmp" the part before the slash is empty and stands for the root. Both folders are
    // resolved, so a dump folder reached through a link still matches; the test for empty keeps
    // two unresolvable folders from counting as equal.
    const std::string folder = canonical(path.substr(0, slash).empty() ? "/" : path.substr(0, slash));
    const std::string dumpFolder = canonical(m_dumpDir);
    if (folder.empty() || folder != dumpFolder)
        return "\"" + path + "\" is not in the dump folder " + m_dumpDir;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
        return "\"" + path + "\" does not exist";
    // lstat() looks at the name itself, so a symbolic link fails the first test; a link count
    // other than 1 refuses a file that also has another name.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        return "\"" + path + "\" is not a plain file";
    if (st.st_uid != info.uid)
        return "\"" + path + "\" belongs to another user";
    return std::string();
}

// Callbacks run here with no lock held, so a slow one delays only its own client's records. They
// must not throw: an exception leaving a thread's function ends the process.
void CrashServer::serve(Client *client)
{
    ::pthread_setname_np(::pthread_self(), "crash-client");
    if (!m_stopping && m_onConnect)
        m_onConnect(client->info);
    const int waitMs = std::max(1, m_limits.recordWaitMs);
    CrashRecord record{};
    while (!m_stopping) {
        // For a kept client the limit applies anew on each turn, so after an answered record it
        // must send another within waitMs or be closed. Other clients may stay silent without
        // limit between records.
        const Read read = readRecord(client->fd, &record, sizeof record, client->kept ? waitMs : -1, waitMs);
        if (read == Read::TimedOut)
            log("closed client " + std::to_string(client->info.pid) + ": no whole record within "
                + std::to_string(waitMs) + " ms");
        if (read != Read::Record)
            break;
        const std::string refusal = checkRecord(client->info, record);
        if (!refusal.empty()) {
            log("refused the dump of client " + std::to_string(client->info.pid) + ": " + refusal);
            (void)!::send(client->fd, &kRefused, 1, MSG_NOSIGNAL);
            // A refused record does not end the connection; the client may send a further one.
            continue;
        }
        // The client may end as soon as it has the answer; the dump is its
        // own file by now.
        (void)!::send(client->fd, &kTaken, 1, MSG_NOSIGNAL);
        // A copy, so that the entries of one dump do not show up in a later onExit.
        CrashClientInfo info = client->info;
        const auto uptime = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - client->info.acceptedAt);
        info.entries = {{"prod", fieldText(record.prod, sizeof record.prod)},
                        {"ver", fieldText(record.ver, sizeof record.ver)},
                        {"uptime", std::to_string(uptime.count())}};
        if (m_onDump)
            m_onDump(info, record.dumpPath);
    }
    if (!m_stopping && m_onExit)
        m_onExit(client->info);
    // Its slot is free from here on: a client that sees the connection end
    // may connect again at once.
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    // Set under the lock together with the close, so reapFinished() cannot take the entry before
    // the descriptor is closed. The object must not be used after the lock is released, except by
    // the thread that joins this one.
    client->finished = true;
    ::close(client->fd);
    client->fd = -1;
}

} // namespace platform
