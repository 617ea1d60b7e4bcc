// crasher: a program that crashes on request, for the crash server's tests
// and benchmark.
//
//   crasher                 started again after a crash: appends its start
//                           line to the marker file and exits 0
//   crasher KIND [PIPE]     installs the crash client on PIPE (or
//                           $CRASHER_PIPE; none: no server) with "prod" and
//                           "ver", prints "connected" or "alone" and
//                           "dump <path>", appends its start line, then:
//     null | abort | fpe | stack | bus | threads   crashes that way at once
//     thread-stack          overflows the stack of a thread started after
//                           the install
//     early-thread-stack    overflows the stack of a thread that was started
//                           before the install
//     wait:KIND             crashes that way after a line on its input
//     stay                  runs until its input ends, then exits 0
//
// The marker file ($CRASHER_MARKER) gets "start <program name> <pid>" per start.
#include "crash/CrashClient.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

void mark(const char *argv0)
{
    const char *marker = std::getenv("CRASHER_MARKER");
    if (!marker || !*marker)
        return;
    const char *slash = std::strrchr(argv0, '/');
    const std::string line = std::string("start ") + (slash ? slash + 1 : argv0) + " " + std::to_string(::getpid()) + "\n";
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

int recurse(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth >= 0)
        return recurse(depth + 1) + frame[0];
    return frame[0];
}

// A page of a file that has no bytes behind it: touching it raises SIGBUS.
volatile char *pageBeyondTheEnd()
{
    std::string path = (std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    path += "/crasher-bus-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return nullptr;
    ::unlink(path.c_str());
    void *page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return page == MAP_FAILED ? nullptr : static_cast<volatile char *>(page);
}

int crash(const std::string &kind)
{
    if (kind == "null") {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    } else if (kind == "abort") {
        std::abort();
    } else if (kind == "fpe") {
        // Both operands unknown to the compiler, so a real division traps.
        volatile int one = 1, zero = 0;
        volatile int quotient = one / zero;
        return quotient;
    } else if (kind == "stack") {
        return recurse(0);
    } else if (kind == "bus") {
        volatile char *page = pageBeyondTheEnd();
        std::printf("bus-address %p\n", static_cast<void *>(const_cast<char *>(page)));
        std::fflush(stdout);
        if (page)
            page[0] = 1;
    } else if (kind == "thread-stack") {
        std::thread overflow([] { recurse(0); });
        overflow.join();
    } else if (kind == "threads") {
        // Two threads fault at the same moment.
        std::atomic<int> ready{0};
        auto fault = [&ready](std::uintptr_t offset) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            volatile int *nowhere = reinterpret_cast<int *>(offset);
            *nowhere = 1;
        };
        std::thread a(fault, std::uintptr_t(0)), b(fault, std::uintptr_t(64));
        a.join();
        b.join();
    }
    std::fprintf(stderr, "crasher: unknown kind %s\n", kind.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        mark(argv[0]);
        return 0;
    }
    std::string kind = argv[1];
    // A thread that runs from before the install, as the program's first
    // threads do, and overflows its stack when told.
    std::atomic<bool> overflowNow{false};
    std::thread early;
    if (kind == "early-thread-stack") {
        early = std::thread([&overflowNow] {
            while (!overflowNow.load())
                std::this_thread::yield();
            recurse(0);
        });
    }
    const char *pipe = argc > 2 ? argv[2] : std::getenv("CRASHER_PIPE");
    const char *tmp = std::getenv("TMPDIR");
    const std::string socket = pipe && *pipe ? platform::CrashClient::socketPathForPipe(pipe) : std::string();
    const bool connected = platform::CrashClient::install(socket, tmp && *tmp ? tmp : "/tmp",
                                                          {{"prod", "KorvaneApp"}, {"ver", "1.0"}}, 100, 50);
    std::printf("%s\ndump %s\n", connected ? "connected" : "alone", platform::CrashClient::dumpPath().c_str());
    std::fflush(stdout);
    mark(argv[0]);
    if (kind == "early-thread-stack") {
        overflowNow = true;
        early.join();
        return 2;
    }
    if (kind == "stay") {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    if (kind.compare(0, 5, "wait:") == 0) {
        std::string line;
        std::getline(std::cin, line);
        kind = kind.substr(5);
    }
    return crash(kind);
}
