#include "ChildReports.h"

#include "Sanitizers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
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
    bool running = false; // its writer still ran when it was read (the program's end)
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
    // Report files already told, with their last change then: a file
    // written again later (by a later process of the same program given the
    // same pid) is a new report.
    std::map<std::string, timespec> handedOut;
    // Command lines, written by the thread that watches the folders too:
    // of each report file's writer, read the moment the file appeared, and
    // of each process seen alive carrying a folder's marker, by its pid.
    std::mutex commandsMutex;
    std::map<std::string, std::string> reportCommands;
    std::map<int, std::string> commands;
    // The folders' creations, watched (the folder of each watch): a report's
    // writer is looked up the moment its file appears, while it still runs,
    // however short its life.
    int creations = -1;
    std::map<int, std::string> watchedFolders;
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

// A process's command line, its arguments joined by blanks; empty once the
// process has gone.
std::string commandLineOf(int pid)
{
    std::string command = readWhole("/proc/" + std::to_string(pid) + "/cmdline");
    for (char &c : command)
        if (c == '\0')
            c = ' ';
    while (!command.empty() && command.back() == ' ')
        command.pop_back();
    return command;
}

// The command line of the process now running as pid, kept as that pid's.
void rememberCommand(Watch &w, int pid, const std::string &command)
{
    if (command.empty())
        return;
    std::lock_guard<std::mutex> lock(w.commandsMutex);
    w.commands[pid] = command;
}

std::string commandOf(Watch &w, int pid)
{
    std::lock_guard<std::mutex> lock(w.commandsMutex);
    const auto found = w.commands.find(pid);
    return found != w.commands.end() ? found->second : std::string();
}

// What a report's file name tells: the sanitizers name it
// "<log_path>.<program>.<pid>" (log_exe_name) or "<log_path>.<pid>".
struct ReportName
{
    int pid = 0;
    std::string program;
};

ReportName parseReportName(const std::string &name)
{
    ReportName r;
    const std::size_t last = name.rfind('.');
    if (last == std::string::npos)
        return r;
    r.pid = std::atoi(name.c_str() + last + 1);
    const std::size_t first = name.find('.');
    if (first < last)
        r.program = name.substr(first + 1, last - first - 1);
    return r;
}

// Seconds since boot of a moment on the wall clock.
double sinceBoot(const timespec &wall)
{
    timespec nowWall{}, nowBoot{};
    ::clock_gettime(CLOCK_REALTIME, &nowWall);
    ::clock_gettime(CLOCK_BOOTTIME, &nowBoot);
    const double boot = double(nowBoot.tv_sec) + double(nowBoot.tv_nsec) / 1e9;
    const double age = double(nowWall.tv_sec - wall.tv_sec) + double(nowWall.tv_nsec - wall.tv_nsec) / 1e9;
    return boot - age;
}

// Whether the process that writes the report file (the pid its name
// carries) still runs, so that its report may not be whole yet. Asked of
// the report itself right before it is read, not of an earlier look at the
// processes carrying the folder's marker: a look that missed the writer (or
// a writer that shows no marker) would have a report read while it is being
// written. A zombie has ended; so has a writer whose pid now belongs to a
// process started after the report was last written (pids come round again
// soon where pid_max is small).
bool writerRuns(int pid, const std::string &file)
{
    if (pid <= 0)
        return false;
    const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos || name + 2 >= stat.size())
        return false;
    const char state = stat[name + 2];
    if (state == 'Z' || state == 'X')
        return false;
    // The fields after the name, from the state (field 3) on; the start
    // time since boot, in clock ticks, is field 22.
    const char *field = stat.c_str() + name + 2;
    for (int n = 3; n < 22 && *field; ++n) {
        field = std::strchr(field, ' ');
        if (!field)
            return true;
        ++field;
    }
    struct stat written{};
    if (::stat(file.c_str(), &written) != 0)
        return true;
    const double started = std::strtod(field, nullptr) / double(::sysconf(_SC_CLK_TCK));
    // A tick and some leeway: a writer started before it wrote.
    return started <= sinceBoot(written.st_mtim) + 0.05;
}

// Whether the report in file was told as it stands.
bool told(const Watch &w, const std::string &file)
{
    const auto found = w.handedOut.find(file);
    if (found == w.handedOut.end())
        return false;
    struct stat now{};
    return ::stat(file.c_str(), &now) != 0 ||
           (now.st_mtim.tv_sec == found->second.tv_sec && now.st_mtim.tv_nsec == found->second.tv_nsec);
}

void markTold(Watch &w, const std::string &file)
{
    struct stat now{};
    w.handedOut[file] = ::stat(file.c_str(), &now) == 0 ? now.st_mtim : timespec{};
}

// Pids of the writers of a folder's reports not told yet that still run.
std::set<int> runningWriters(const Watch &w, std::size_t index)
{
    std::set<int> pids;
    const std::string &path = w.folders[index].path;
    DIR *dir = ::opendir(path.c_str());
    if (!dir)
        return pids;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string file = path + "/" + entry->d_name;
        const int pid = parseReportName(entry->d_name).pid;
        if (!told(w, file) && writerRuns(pid, file))
            pids.insert(pid);
    }
    ::closedir(dir);
    return pids;
}

// The thread that watches the folders: a new report file names its writer,
// whose command line is read at once. A sanitizer creates the file as it
// starts to report, while the process still runs, so even a process that
// lives a few milliseconds is named.
void watchCreations(Watch *w)
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(w->creations, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if ((event->mask & IN_CREATE) && event->len > 0) {
                const int pid = parseReportName(event->name).pid;
                const std::string command = pid > 0 ? commandLineOf(pid) : std::string();
                if (!command.empty()) {
                    std::lock_guard<std::mutex> lock(w->commandsMutex);
                    const auto folder = w->watchedFolders.find(event->wd);
                    if (folder != w->watchedFolders.end())
                        w->reportCommands[folder->second + "/" + event->name] = command;
                }
            }
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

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
        rememberCommand(w, int(pid), commandLineOf(int(pid)));
    }
    ::closedir(proc);
    return pids;
}

// Waits until no process carrying the marker is alive and no writer of a
// report of the folders is still at it, or the deadline; the processes
// still alive are returned. A plain wait: the processes end on their own,
// nothing of this program's event loop is theirs.
std::set<int> settle(Watch &w, const std::string &marker, const std::vector<std::size_t> &folders, int deadlineMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
        std::set<int> live = liveProcesses(w, marker);
        for (std::size_t index : folders)
            for (int pid : runningWriters(w, index))
                live.insert(pid);
        if (live.empty() || std::chrono::steady_clock::now() >= deadline)
            return live;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// The reports of a folder not told before. A report whose writer still
// runs may not be whole: it is left for a later look, but at the program's
// end (atExit), when it is told as it stands.
std::vector<Report> newReports(Watch &w, std::size_t index, bool *deferred = nullptr, bool atExit = false)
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
        if (told(w, path))
            continue;
        const ReportName written = parseReportName(name);
        const bool running = writerRuns(written.pid, path);
        if (running && !atExit) {
            if (deferred)
                *deferred = true;
            continue;
        }
        markTold(w, path);
        Report r;
        r.folder = index;
        r.file = path;
        r.running = running;
        std::string command;
        {
            std::lock_guard<std::mutex> lock(w.commandsMutex);
            const auto atCreation = w.reportCommands.find(path);
            const auto seen = w.commands.find(written.pid);
            if (atCreation != w.reportCommands.end())
                command = atCreation->second;
            // A pid seen alive may have been another process's since (pids
            // come round again): its command line counts only where it names
            // the report's program.
            else if (seen != w.commands.end() && seen->second.find(written.program) != std::string::npos)
                command = seen->second;
        }
        if (command.empty())
            command = written.program;
        r.process = command.empty() ? "process " + std::to_string(written.pid)
                                    : command + " (process " + std::to_string(written.pid) + ")";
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
    std::string text = r.process + ", started by " + w.folders[r.folder].owner +
                       (late ? " (it ended after that)" : "") + ", made a sanitizer report" +
                       (undefined ? " (undefined behaviour: the check and the line are in the stack below, its message "
                                    "on the process's error output)"
                                  : "");
    // A sanitizer makes its report file as it starts writing: a file left
    // empty is a report its process did not live to write (killed while
    // reporting).
    if (r.running)
        return text + " and still runs, so the report may not be whole (" + r.file + "):\n" + r.text;
    if (r.text.empty())
        return text + ", but ended before it wrote any of it (killed while reporting, most likely; its report file " +
               r.file + " is empty)";
    return text + ":\n" + r.text;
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
    if (w.creations >= 0) {
        const int watch = ::inotify_add_watch(w.creations, f.path.c_str(), IN_CREATE);
        if (watch >= 0) {
            std::lock_guard<std::mutex> lock(w.commandsMutex);
            w.watchedFolders[watch] = f.path;
        }
    }
    w.folders.push_back(f);
    return w.folders.size() - 1;
}

// Children inherit these: the options this program was started with and the
// folder. A variable that exists is only given a new value, which glibc does
// without moving the environment other threads may be reading.
//
// Each report file carries its program's name ("<log_path>.<program>.<pid>",
// log_exe_name), so a report is named by what made it even when nothing
// else of its process is known; and a process that made a report lives a
// second longer (sleep_before_dying), so its command line is read while it
// still runs, however short its life was to be.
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
    ::setenv("ASAN_OPTIONS",
             join(w.asanBase, "handle_abort=1:log_exe_name=1:sleep_before_dying=1:log_path=" + path + "/asan").c_str(),
             1);
    ::setenv("UBSAN_OPTIONS",
             join(w.ubsanBase, "halt_on_error=1:abort_on_error=1:log_exe_name=1:log_path=" + path + "/ubsan").c_str(),
             1);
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
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < w.folders.size(); ++i)
        all.push_back(i);
    const std::set<int> live = settle(w, markerOf(w.root), all, kExitSettleMs);
    std::vector<Report> reports;
    for (std::size_t i = 0; i < w.folders.size(); ++i)
        for (Report &r : newReports(w, i, nullptr, true))
            reports.push_back(std::move(r));
    for (int pid : live)
        std::fprintf(stderr, "child reports: %s still runs after the program's end; a report it makes is not seen\n",
                     commandOf(w, pid).c_str());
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
    g_watch->creations = ::inotify_init1(IN_CLOEXEC);
    if (g_watch->creations >= 0)
        std::thread(watchCreations, g_watch).detach();
    else
        std::fprintf(stderr, "child reports: cannot watch the report folders (%s); a short-lived process is named by "
                             "its program only\n",
                     std::strerror(errno));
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
        const std::set<int> live = settle(w, markerOf(folder.path), {index}, settleMs);
        if (!live.empty())
            for (int pid : live)
                std::fprintf(stderr, "child reports: %s, started by %s, still runs; a report it makes fails the case "
                                     "running then\n",
                             commandOf(w, pid).c_str(), folder.owner.c_str());
        // A folder is done with once nothing of it runs and every report
        // in it was read whole.
        bool deferred = false;
        for (const Report &r : newReports(w, index, &deferred))
            ADD_FAILURE() << describe(w, r, false);
        folder.settled = live.empty() && !deferred;
        for (std::size_t i = 0; i < w.folders.size(); ++i) {
            // The suite's own folder is looked at when the suite ends.
            if (i == index || w.folders[i].settled || (i == w.suiteFolder && index != w.suiteFolder))
                continue;
            const std::set<int> others = liveProcesses(w, markerOf(w.folders[i].path));
            bool later = false;
            for (const Report &r : newReports(w, i, &later))
                ADD_FAILURE() << describe(w, r, true);
            w.folders[i].settled = others.empty() && !later;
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
