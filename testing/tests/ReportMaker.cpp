// report_maker MODE: a program that makes a sanitizer report on purpose, for
// the tests of how such reports of a test's child processes are told.
//   leak             loses a block and ends (a leak report at its end)
//   leak-later MS    the same after MS milliseconds
//   overflow         overflows a signed integer (an undefined-behaviour report)
//   clean            ends without a report
//   app-clean        starts the offscreen application, turns its event loop
//                    and ends without a leak of its own (what Qt keeps of its
//                    start-up is not ours to report)
//   app-slot-leak    the same, but a slot that a timer calls from the event
//                    loop loses a block of 400 bytes (a leak report at its end)
//   killed-reporting its sanitizer starts a report (it makes the report
//                    file, as it does before its first line), and the process
//                    is killed (SIGKILL) before a line of it is written
//   reporting-unseen MS
//                    takes the sanitizer options out of its environment as
//                    /proc shows it (a process that rewrites its environment
//                    in place), writes the first part of a report (a stack),
//                    and after MS milliseconds loses a block and ends (the
//                    leak report follows in the same file)
#include <QApplication>
#include <QTimer>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>

extern char **environ;
#endif

namespace {

void *volatile g_lost = nullptr;
volatile int g_big = INT_MAX;

void loseABlockInASlot()
{
    g_lost = new int[100];
    g_lost = nullptr;
}

int runApplication(int argc, char **argv, bool leak)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTimer::singleShot(0, &app, [leak] {
        if (leak)
            loseABlockInASlot();
        QCoreApplication::quit();
    });
    return app.exec();
}

#if defined(__SANITIZE_ADDRESS__)
// Overwrites, in place, every "log_path=" of the environment this process
// was started with: /proc/<pid>/environ shows that memory.
void hideLogPath()
{
    for (char **e = environ; *e; ++e)
        for (char *at = std::strstr(*e, "log_path="); at; at = std::strstr(at, "log_path="))
            std::memcpy(at, "LOG_PATH=", 9);
}
#endif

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
#if defined(__SANITIZE_ADDRESS__)
    if (std::strcmp(mode, "killed-reporting") == 0) {
        // Asking for the report's path opens the report file, as the
        // sanitizer does when it starts a report.
        __sanitizer_get_report_path();
        std::raise(SIGKILL);
    }
    if (std::strcmp(mode, "reporting-unseen") == 0) {
        hideLogPath();
        __sanitizer_print_stack_trace();
        std::this_thread::sleep_for(std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 300));
        g_lost = std::malloc(1234);
        g_lost = nullptr;
        return 0;
    }
#endif
    if (std::strcmp(mode, "app-clean") == 0 || std::strcmp(mode, "app-slot-leak") == 0)
        return runApplication(argc, argv, std::strcmp(mode, "app-slot-leak") == 0);
    std::fprintf(stderr, "usage: report_maker leak|leak-later MS|overflow|clean|app-clean|app-slot-leak|"
                         "killed-reporting|reporting-unseen MS\n");
    return 2;
}
