#pragma once

// The client half of crash reporting: at start-up the program connects to
// the crash server's socket and installs a handler for fatal signals. On a
// crash the handler writes a small dump file (signal, fault address, stack
// trace, memory map), sends one fixed-size record naming it to the server and
// lets the signal take its course. The record goes over the connection kept
// since the start; when that is gone (the server closed it) or was never
// made, over a new one made at the crash.
//
// The handler runs on an alternate signal stack, so a stack overflow is
// caught too: the installing thread's is set by install(), every other
// thread gets its own when it starts in a program that links
// platform_crash_thread_stacks (ThreadSignalStack.cpp).
//
// The dump file is created exclusively (never through an existing file or
// link), mode 0600, under a name with a random part chosen at install, so
// nobody can prepare a file or link for it in the shared temp folder. Only
// one crashing thread at a time writes and sends; another thread that faults
// meanwhile waits for the process to end.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#define PLATFORM_CRASH_EXPORT __attribute__((visibility("default")))

namespace platform {

// The record sent to the crash server for each dump (all text zero-padded).
// The server answers each record with one byte (CrashServer::kTaken or
// CrashServer::kRefused).
struct CrashRecord
{
    char magic[4];        // "KVCR"
    std::uint32_t version; // 1
    std::int32_t pid;
    std::int32_t signal;
    char prod[64];
    char ver[64];
    char dumpPath[512];
};

class PLATFORM_CRASH_EXPORT CrashClient
{
public:
    using Info = std::vector<std::pair<std::string, std::string>>;

    // The socket a crash pipe name ("\\.\pipe\X", "//./pipe/X" or "X") maps to:
    // its last component in $XDG_RUNTIME_DIR/korvane/, else in
    // <temp>/korvane-<uid>/.
    static std::string socketPathForPipe(const std::string &pipeName);

    // Probes the socket up to attempts times, intervalMs apart, keeps the
    // connection, and installs the handler (also when the server never
    // answered: the dump is then only written). An empty socket path skips
    // the probe. info gives "prod" and "ver". Returns whether it connected.
    static bool install(const std::string &socketPath, const std::string &dumpDir, const Info &info,
                        int attempts = 100, int intervalMs = 50);

    // The dump file the handler will write (when a file of that name already
    // exists it takes one of a few other random names in the same folder).
    static std::string dumpPath();

    // Whether a file name is one the handler gives its dumps:
    // "korvane_<pid>_<16 hexadecimal digits>.dmp".
    static bool isDumpFileName(const std::string &name);
};

} // namespace platform
