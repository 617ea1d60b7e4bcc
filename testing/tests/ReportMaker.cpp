// report_maker MODE: a program that makes a sanitizer report on purpose, for
// the tests of how such reports of a test's child processes are told.
//   leak             loses a block and ends (a leak report at its end)
//   leak-later MS    the same after MS milliseconds
//   overflow         overflows a signed integer (an undefined-behaviour report)
//   clean            ends without a report
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

void *volatile g_lost = nullptr;
volatile int g_big = INT_MAX;

} // namespace

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "leak-later") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 300));
        mode = "leak";
    }
    if (std::strcmp(mode, "leak") == 0) {
        g_lost = std::malloc(4321);
        g_lost = nullptr;
        return 0;
    }
    if (std::strcmp(mode, "overflow") == 0) {
        const int more = g_big + argc;
        std::printf("%d\n", more);
        return 0;
    }
    if (std::strcmp(mode, "clean") == 0)
        return 0;
    std::fprintf(stderr, "usage: report_maker leak|leak-later MS|overflow|clean\n");
    return 2;
}
