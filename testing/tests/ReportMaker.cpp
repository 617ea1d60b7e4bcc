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
#include <QApplication>
#include <QTimer>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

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
    if (std::strcmp(mode, "app-clean") == 0 || std::strcmp(mode, "app-slot-leak") == 0)
        return runApplication(argc, argv, std::strcmp(mode, "app-slot-leak") == 0);
    std::fprintf(stderr, "usage: report_maker leak|leak-later MS|overflow|clean|app-clean|app-slot-leak\n");
    return 2;
}
