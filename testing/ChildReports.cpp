#include "ChildReports.h"

#include "Sanitizers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tallmark::test {
namespace childreports {
namespace {

// How long the end of a case waits for the processes it started to end (and
// write their leak reports) before it goes on; what outlives that is looked
// at again after later cases and at the program's exit.
constexpr int kCaseSettleMs = 10000;
// How long the program's exit waits for the processes still running (a
// daemon that ends when the program's connection to it closes).
constexpr int kExitSettleMs = 30000;
// The most of one report shown in a failure (a leak report lists every
// leak; the first ones tell what it is).
constexpr std::size_t kShownBytes = 16 * 1024;

struct Folder
{
    std::string path;
    std::string owner; // who started the processes that write here
    bool settled = false;
};

struct Report
{
    std::size_t folder;
    std::string file;
    std::string process;
    std::string text;
};

struct Watch
{
    std::string asanBase;
    std::string ubsanBase;
    std::string root;
    std::vector<Folder> folders;
    std::size_t current = 0;
    std::size_t programFolder = 0;
    std::size_t suiteFolder = 0;
    int owner = 0;                       // this program (not a child forked from it)
    std::map<int, std::string> commands; // the command line of each process seen
    std::set<std::string> handedOut;     // report files already told
};

Watch *g_watch = nullptr;

// The file's bytes; what could be read of them when a read fails (a
// process's file under /proc fails with ESRCH once the process has gone,
// which a stream's iterator throws as an exception).
std::string readWhole(const std::string &path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            bytes.append(buffer, std::size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return bytes;
}

// What a process started from the folder carries in its environment (the
// slash keeps folder "1" from matching folder "10").
std::string markerOf(const std::string &folder) { return "log_path=" + folder + "/"; }

// The processes alive now (not zombies: their environment reads empty) whose
// environment carries the marker, with their command lines remembered.
std::set<int> liveProcesses(Watch &w, const std::string &marker)
{
    std::set<int> pids;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return pids;
    const int self = int(::getpid());
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        const std::string environment = readWhole(dir + "/environ");
        if (environment.find(marker) == std::string::npos)
            continue;
        pids.insert(int(pid));
        std::string &command = w.commands[int(pid)];
        if (command.empty()) {
            command = readWhole(dir + "/cmdline");
            for (char &c : command)
                if (c == '\0')
                    c = ' ';
            while (!command.empty() && command.back() == ' ')
                command.pop_back();
        }
    }
    ::closedir(proc);
    return pids;
}

// Waits until no process carrying the marker is alive, or the deadline; the
// ones still alive are returned. A plain wait: the processes end on their
// own, nothing of this program's event loop is theirs.
std::set<int> settle(Watch &w, const std::string &marker, int deadlineMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
        std::set<int> live = liveProcesses(w, marker);
        if (live.empty() || std::chrono::steady_clock::now() >= deadline)
            return live;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// The reports of a folder not told before, but those of processes still
// alive (theirs may not be whole yet). The sanitizers name each file after
// the process: "<log_path>.<pid>".
std::vector<Report> newReports(Watch &w, std::size_t index, const std::set<int> &live)
{
    std::vector<Report> reports;
    const Folder &folder = w.folders[index];
    DIR *dir = ::opendir(folder.path.c_str());
    if (!dir)
        return reports;
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = folder.path + "/" + name;
        if (w.handedOut.count(path))
            continue;
        const int pid = std::atoi(name.substr(name.rfind('.') + 1).c_str());
        if (live.count(pid))
            continue;
        w.handedOut.insert(path);
        Report r;
        r.folder = index;
        r.file = path;
        const auto command = w.commands.find(pid);
        r.process = command != w.commands.end() && !command->second.empty()
                        ? command->second + " (process " + std::to_string(pid) + ")"
                        : "process " + std::to_string(pid);
        r.text = readWhole(path);
        if (r.text.size() > kShownBytes)
            r.text = r.text.substr(0, kShownBytes) + "\n[... " + std::to_string(r.text.size() - kShownBytes) +
                     " more bytes in " + path + "]\n";
        reports.push_back(std::move(r));
    }
    return reports;
}

std::string describe(const Watch &w, const Report &r, bool late)
{
    const bool undefined = r.text.find("__ubsan_handle_") != std::string::npos;
    return r.process + ", started by " + w.folders[r.folder].owner + (late ? " (it ended after that)" : "") +
           ", made a sanitizer report" +
           (undefined ? " (undefined behaviour: the check and the line are in the stack below, its message on the "
                        "process's error output)"
                      : "") +
           ":\n" + r.text;
}

// Opens a new folder and has the processes started from now on write there.
std::size_t openFolder(Watch &w, const std::string &owner)
{
    if (w.root.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tallmark-child-reports.XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "child reports: cannot make a folder for them in %s\n", pattern.c_str());
            std::abort();
        }
        w.root = pattern;
    }
    Folder f;
    f.path = w.root + "/" + std::to_string(w.folders.size());
    f.owner = owner;
    ::mkdir(f.path.c_str(), 0700);
    w.folders.push_back(f);
    return w.folders.size() - 1;
}

// Children inherit these: the options this program was started with and the
// folder. A variable that exists is only given a new value, which glibc does
// without moving the environment other threads may be reading.
//
// GCC's UndefinedBehaviorSanitizer beside AddressSanitizer writes its own
// reports to the error output whatever its log_path (and its log_path becomes
// AddressSanitizer's once it reports). So a child stops at its first such
// report with an abort, which AddressSanitizer reports into the folder: the
// stack there names the check and the line; the text is on the child's
// error output.
void useFolder(Watch &w, std::size_t index)
{
    w.current = index;
    const std::string &path = w.folders[index].path;
    const auto join = [](const std::string &base, const std::string &more) {
        return base.empty() ? more : base + ":" + more;
    };
    ::setenv("ASAN_OPTIONS", join(w.asanBase, "handle_abort=1:log_path=" + path + "/asan").c_str(), 1);
    ::setenv("UBSAN_OPTIONS",
             join(w.ubsanBase, "halt_on_error=1:abort_on_error=1:log_path=" + path + "/ubsan").c_str(), 1);
}

void removeTree(const std::string &path)
{
    if (DIR *dir = ::opendir(path.c_str())) {
        std::vector<std::string> names;
        while (const dirent *entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(dir);
        for (const std::string &name : names)
            removeTree(path + "/" + name);
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// At the program's exit (after its objects, such as a process-wide scanner
// feeder, are gone and their processes told to end): what the processes
// still write fails the program.
void atProgramExit()
{
    Watch &w = *g_watch;
    if (w.root.empty() || int(::getpid()) != w.owner)
        return;
    const std::set<int> live = settle(w, markerOf(w.root), kExitSettleMs);
    std::vector<Report> reports;
    for (std::size_t i = 0; i < w.folders.size(); ++i)
        for (Report &r : newReports(w, i, live))
            reports.push_back(std::move(r));
    for (int pid : live)
        std::fprintf(stderr, "child reports: %s still runs after the program's end; a report it makes is not seen\n",
                     w.commands[pid].c_str());
    for (const Report &r : reports)
        std::fprintf(stderr, "\n[  FAILED  ] %s\n", describe(w, r, true).c_str());
    if (live.empty())
        removeTree(w.root);
    if (!reports.empty()) {
        std::fprintf(stderr, "[  FAILED  ] %zu sanitizer report%s of processes this program started\n",
                     reports.size(), reports.size() == 1 ? "" : "s");
        std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
        // The program's own leak check still runs before it ends.
        __lsan_do_leak_check();
#endif
        std::_Exit(1);
    }
}

void start()
{
    g_watch = new Watch;
    g_watch->owner = int(::getpid());
    if (const char *v = std::getenv("ASAN_OPTIONS"))
        g_watch->asanBase = v;
    if (const char *v = std::getenv("UBSAN_OPTIONS"))
        g_watch->ubsanBase = v;
    std::atexit(atProgramExit);
}

class Listener : public ::testing::EmptyTestEventListener
{
public:
    // Not when the program only lists its cases: no folder is made then.
    void OnTestProgramStart(const ::testing::UnitTest &) override
    {
        Watch &w = *g_watch;
        w.programFolder = openFolder(w, "the program outside its suites");
        useFolder(w, w.programFolder);
    }
    void OnTestSuiteStart(const ::testing::TestSuite &suite) override
    {
        Watch &w = *g_watch;
        w.suiteFolder = openFolder(w, std::string("the set-up of suite ") + suite.name());
        useFolder(w, w.suiteFolder);
    }
    void OnTestStart(const ::testing::TestInfo &info) override
    {
        Watch &w = *g_watch;
        useFolder(w, openFolder(w, std::string("case ") + info.test_suite_name() + "." + info.name()));
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        Watch &w = *g_watch;
        endFolder(w, w.current, kCaseSettleMs);
        useFolder(w, w.suiteFolder);
    }
    void OnTestSuiteEnd(const ::testing::TestSuite &) override
    {
        Watch &w = *g_watch;
        endFolder(w, w.suiteFolder, kCaseSettleMs);
        useFolder(w, w.programFolder);
    }

private:
    // Waits for the folder's processes, then fails the running case (or
    // suite) with every report not told before: this folder's, and those of
    // processes of earlier cases that ended since.
    static void endFolder(Watch &w, std::size_t index, int settleMs)
    {
        Folder &folder = w.folders[index];
        const std::set<int> live = settle(w, markerOf(folder.path), settleMs);
        folder.settled = live.empty();
        if (!live.empty())
            for (int pid : live)
                std::fprintf(stderr, "child reports: %s, started by %s, still runs; a report it makes fails the case "
                                     "running then\n",
                             w.commands[pid].c_str(), folder.owner.c_str());
        for (const Report &r : newReports(w, index, live))
            ADD_FAILURE() << describe(w, r, false);
        for (std::size_t i = 0; i < w.folders.size(); ++i) {
            // The suite's own folder is looked at when the suite ends.
            if (i == index || w.folders[i].settled || (i == w.suiteFolder && index != w.suiteFolder))
                continue;
            const std::set<int> others = liveProcesses(w, markerOf(w.folders[i].path));
            w.folders[i].settled = others.empty();
            for (const Report &r : newReports(w, i, others))
                ADD_FAILURE() << describe(w, r, true);
        }
    }
};

} // namespace
} // namespace childreports

void watchChildSanitizerReports()
{
    if (!kSanitizedBuild || childreports::g_watch)
        return;
    childreports::start();
    // Appended after the result printer: its case-end runs first (they run
    // in reverse), so what it adds is in the case's result when printed.
    ::testing::UnitTest::GetInstance()->listeners().Append(new childreports::Listener);
}

void watchChildSanitizerReportsOfProgram()
{
    if (!kSanitizedBuild || childreports::g_watch)
        return;
    childreports::start();
    childreports::Watch &w = *childreports::g_watch;
    childreports::useFolder(w, childreports::openFolder(w, "this program"));
}

} // namespace tallmark::test
