#pragma once

// The client half of crash reporting: at start-up the program connects to
// the crash server's socket and installs a handler for fatal signals. On a
// crash the handler writes a small dump file (signal, fault address, stack
// trace, memory map), sends one fixed-size record naming it to the server and
// lets the signal take its course.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#define PLATFORM_CRASH_EXPORT __attribute__((visibility("default")))

namespace platform {

// The record sent to the crash server for each dump (all text zero-padded).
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

    // The socket a crash pipe name ("\\.\pipe\X" or "X") maps to:
    // $XDG_RUNTIME_DIR/korvane/X, else <temp>/korvane-<uid>/X.
    static std::string socketPathForPipe(const std::string &pipeName);

    // Probes the socket up to attempts times, intervalMs apart, keeps the
    // connection, and installs the handler (also when the server never
    // answered: the dump is then only written). An empty socket path skips
    // the probe. info gives "prod" and "ver". Returns whether it connected.
    static bool install(const std::string &socketPath, const std::string &dumpDir, const Info &info,
                        int attempts = 100, int intervalMs = 50);

    // The dump file the handler will write.
    static std::string dumpPath();
};

} // namespace platform
