#include "CrashClient.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Names the handler may write its dump to, in order: when one is taken
// (somebody made a file or link of that name) the next is tried.
constexpr int kCandidates = 4;

int g_socket = -1;
// The server's address, for a connection made at the crash when the one
// kept since the start is gone (or was never made).
sockaddr_un g_address;
bool g_haveAddress = false;
CrashRecord g_record;
char g_dumpPaths[kCandidates][sizeof(CrashRecord::dumpPath)];
char g_altStack[64 * 1024];
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The thread that is writing and sending the dump; 0 while nobody crashed.
std::atomic<pid_t> g_crashingThread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the handler needs a lock-free owner word");

void copyText(char *dst, size_t size, const std::string &src)
{
    std::memset(dst, 0, size);
    std::memcpy(dst, src.data(), src.size() < size - 1 ? src.size() : size - 1);
}

// Async-signal-safe output helpers.
void writeText(int fd, const char *text) { (void)!::write(fd, text, std::strlen(text)); }

void writeHex(int fd, unsigned long value)
{
    char buf[2 + 2 * sizeof value + 1];
    int i = sizeof buf - 1;
    buf[i] = '\0';
    do {
        buf[--i] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value && i > 2);
    buf[--i] = 'x';
    buf[--i] = '0';
    writeText(fd, buf + i);
}

void writeDecimal(int fd, long value)
{
    char buf[24];
    int i = sizeof buf - 1;
    buf[i] = '\0';
    const bool negative = value < 0;
    unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do {
        buf[--i] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative)
        buf[--i] = '-';
    writeText(fd, buf + i);
}

// The first candidate name that could be created as a new file; -1 when none.
int createDumpFile(const char **path)
{
    for (const char *candidate : g_dumpPaths) {
        if (candidate[0] == '\0')
            continue;
        const int fd = ::open(candidate, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *path = candidate;
            return fd;
        }
    }
    return -1;
}

void writeDump(int fd, int sig, const siginfo_t *info)
{
    writeText(fd, "prod ");
    writeText(fd, g_record.prod);
    writeText(fd, "\nver ");
    writeText(fd, g_record.ver);
    writeText(fd, "\npid ");
    writeDecimal(fd, g_record.pid);
    writeText(fd, "\nsignal ");
    writeDecimal(fd, sig);
    writeText(fd, "\naddress ");
    writeHex(fd, reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr));
    writeText(fd, "\nstack\n");
    void *frames[64];
    const int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, fd);
    writeText(fd, "maps\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buf[4096];
        for (ssize_t r; (r = ::read(maps, buf, sizeof buf)) > 0;)
            (void)!::write(fd, buf, static_cast<size_t>(r));
        ::close(maps);
    }
}

enum class Sent { Answered, NoAnswer, Lost };

// Sends the record on fd and waits up to 2 s for the server's one-byte
// answer. Lost: the connection was closed before the server answered (the
// record was not taken), so it may be sent again on a new connection.
Sent sendRecord(int fd, char *answer)
{
    const char *bytes = reinterpret_cast<const char *>(&g_record);
    for (size_t sent = 0; sent < sizeof g_record;) {
        const ssize_t n = ::send(fd, bytes + sent, sizeof g_record - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Sent::Lost;
        sent += static_cast<size_t>(n);
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= 2000)
            return Sent::NoAnswer;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(2000 - spent)) <= 0)
            continue; // a time-out ends the loop above; EINTR polls again
        const ssize_t n = ::recv(fd, answer, 1, 0);
        if (n == 1)
            return Sent::Answered;
        if (n == 0 || errno != EINTR)
            return Sent::Lost;
    }
}

// Sends the record naming the dump and returns the server's answer, or 0
// when none came. The connection kept since the start is used first; when
// it is gone, a new one is made (the server keeps a slot for it).
char reportToServer(int sig, const char *dumpPath)
{
    g_record.signal = sig;
    std::memset(g_record.dumpPath, 0, sizeof g_record.dumpPath);
    std::memcpy(g_record.dumpPath, dumpPath, std::strlen(dumpPath));
    char answer = 0;
    if (g_socket >= 0 && sendRecord(g_socket, &answer) != Sent::Lost)
        return answer;
    if (!g_haveAddress)
        return 0;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&g_address), sizeof g_address) == 0)
        sendRecord(fd, &answer);
    ::close(fd);
    return answer;
}

void handler(int sig, siginfo_t *info, void *)
{
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    pid_t idle = 0;
    if (!g_crashingThread.compare_exchange_strong(idle, self)) {
        if (idle == self) {
            // The handler itself faulted: let the signal end the process.
            ::signal(sig, SIG_DFL);
            ::raise(sig);
            return;
        }
        // Another thread is writing the dump; the process ends when it is done.
        for (;;)
            ::pause();
    }

    const char *dumpPath = nullptr;
    const int fd = createDumpFile(&dumpPath);
    writeText(STDERR_FILENO, "crash: signal ");
    writeDecimal(STDERR_FILENO, sig);
    if (fd >= 0) {
        writeDump(fd, sig, info);
        ::close(fd);
        writeText(STDERR_FILENO, ", dump ");
        writeText(STDERR_FILENO, dumpPath);
        if (g_socket < 0 && !g_haveAddress) {
            writeText(STDERR_FILENO, ", no crash server\n");
        } else {
            const char answer = reportToServer(sig, dumpPath);
            writeText(STDERR_FILENO, answer == 'T'   ? ", the crash server took it\n"
                                     : answer == 'R' ? ", the crash server refused it\n"
                                                     : ", the crash server did not answer\n");
        }
    } else {
        writeText(STDERR_FILENO, ", no dump could be created in the temp folder\n");
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// 16 hexadecimal digits from the system's random source.
std::string randomHex()
{
    unsigned char bytes[8] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        // No random source: the clock still makes the name hard to guess.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ull
                                 ^ static_cast<unsigned long long>(now.tv_sec);
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    std::string hex;
    for (unsigned char b : bytes) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 0xf];
    }
    return hex;
}

} // namespace

std::string CrashClient::socketPathForPipe(const std::string &pipeName)
{
    std::string name = pipeName;
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base;
    if (runtime && *runtime) {
        base = std::string(runtime) + "/korvane";
    } else {
        const char *tmp = std::getenv("TMPDIR");
        base = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-" + std::to_string(::getuid());
    }
    return base + "/" + name;
}

bool CrashClient::isDumpFileName(const std::string &name)
{
    // korvane_<pid>_<16 hex>.dmp
    static const char prefix[] = "korvane_";
    static const char suffix[] = ".dmp";
    const size_t p = sizeof prefix - 1, s = sizeof suffix - 1;
    if (name.size() < p + 1 + 1 + 16 + s || name.compare(0, p, prefix) != 0
        || name.compare(name.size() - s, s, suffix) != 0)
        return false;
    const std::string middle = name.substr(p, name.size() - p - s);
    const size_t underscore = middle.find('_');
    if (underscore == 0 || underscore == std::string::npos || middle.size() - underscore - 1 != 16)
        return false;
    for (size_t i = 0; i < middle.size(); ++i) {
        const char c = middle[i];
        const bool ok = i < underscore ? (c >= '0' && c <= '9')
                      : i == underscore ? true
                                        : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!ok)
            return false;
    }
    return true;
}

bool CrashClient::install(const std::string &socketPath, const std::string &dumpDir, const Info &info, int attempts,
                          int intervalMs)
{
    std::memset(&g_record, 0, sizeof g_record);
    std::memcpy(g_record.magic, "KVCR", 4);
    g_record.version = 1;
    g_record.pid = static_cast<std::int32_t>(::getpid());
    for (const auto &entry : info) {
        if (entry.first == "prod")
            copyText(g_record.prod, sizeof g_record.prod, entry.second);
        else if (entry.first == "ver")
            copyText(g_record.ver, sizeof g_record.ver, entry.second);
    }
    for (auto &path : g_dumpPaths) {
        const std::string name = dumpDir + "/korvane_" + std::to_string(::getpid()) + "_" + randomHex() + ".dmp";
        // A path that does not fit the record is left empty: no dump rather
        // than one under a cut-off name.
        copyText(path, sizeof path, name.size() < sizeof path ? name : std::string());
    }

    bool connected = false;
    g_haveAddress = false;
    if (!socketPath.empty() && socketPath.size() < sizeof(sockaddr_un::sun_path)) {
        std::memset(&g_address, 0, sizeof g_address);
        g_address.sun_family = AF_UNIX;
        std::memcpy(g_address.sun_path, socketPath.c_str(), socketPath.size());
        g_haveAddress = true;
        for (int attempt = 0; attempt < attempts && !connected; ++attempt) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                if (g_socket >= 0)
                    ::close(g_socket);
                g_socket = fd;
                connected = true;
                break;
            }
            if (fd >= 0)
                ::close(fd);
            ::usleep(static_cast<useconds_t>(intervalMs) * 1000);
        }
    }

    // backtrace() loads its unwinder on first use; do that now, not in the handler.
    void *warm[2];
    ::backtrace(warm, 2);

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_sigaction = &handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
    return connected;
}

std::string CrashClient::dumpPath() { return g_dumpPaths[0]; }

} // namespace platform
