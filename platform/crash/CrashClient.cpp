#include "CrashClient.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

int g_socket = -1;
CrashRecord g_record;
char g_dumpPath[512];
char g_altStack[64 * 1024];
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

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

void handler(int sig, siginfo_t *info, void *)
{
    const int fd = ::open(g_dumpPath, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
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
        ::close(fd);
    }
    if (g_socket >= 0) {
        g_record.signal = sig;
        (void)!::send(g_socket, &g_record, sizeof g_record, MSG_NOSIGNAL);
        // Give the server a moment to take the dump before the process goes.
        pollfd p{g_socket, POLLIN, 0};
        ::poll(&p, 1, 2000);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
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
    const std::string path = dumpDir + "/korvane_" + std::to_string(::getpid()) + "_" + std::to_string(::time(nullptr)) + ".dmp";
    copyText(g_dumpPath, sizeof g_dumpPath, path);
    copyText(g_record.dumpPath, sizeof g_record.dumpPath, path);

    bool connected = false;
    if (!socketPath.empty() && socketPath.size() < sizeof(sockaddr_un::sun_path)) {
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

std::string CrashClient::dumpPath() { return g_dumpPath; }

} // namespace platform
