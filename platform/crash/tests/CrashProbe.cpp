// crash_probe SOCKET DUMPDIR: installs the crash client, then crashes.
#include "crash/CrashClient.h"

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const bool connected = platform::CrashClient::install(argv[1], argv[2], {{"prod", "KorvaneApp"}, {"ver", "1.0"}}, 20, 50);
    std::printf("%s\n", connected ? "connected" : "alone");
    std::fflush(stdout);
    volatile int *nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
