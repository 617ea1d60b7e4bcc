#include "CaseRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace tallmark::test {

namespace {

constexpr long kDefaultCaseLimitS = 600;

using Clock = std::chrono::steady_clock;

// The recorder's state; made once and never freed, since the exit guard and
// the watchdog use it until the process ends.
struct State
{
    pid_t pid = 0;
    std::string program;
    int report = -1;
    long limitS = kDefaultCaseLimitS;

    // Timed: the exit guard waits a moment for it, never for ever.
    std::timed_mutex mutex;
    std::condition_variable_any wake;
    // What runs now, from the recorder's installation to the process's end:
    // a case ("Suite.Case") or what runs outside the cases (a suite's set-up,
    // the program's exit ...). Each gets the limit from its start.
    std::string current;
    bool inCase = false;
    Clock::time_point deadline;
    unsigned long generation = 0; // one more at each start of something
    bool finished = false;        // RUN_ALL_TESTS returned

    // The main thread's alone (the listener's events).
    std::string suite;
    int suiteCasesLeft = 0;
};

State *g_state = nullptr;

void writeAll(int fd, const std::string &text)
{
    const char *data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

// One field of a record: tabs and line ends become blanks.
std::string field(std::string text)
{
    for (char &c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

// One record, written at once (one write call), so records of the
// watchdog and the main thread never mix.
void record(std::initializer_list<std::string> fields)
{
    if (!g_state || g_state->report < 0)
        return;
    std::string line;
    for (const std::string &f : fields) {
        if (!line.empty())
            line += '\t';
        line += field(f);
    }
    line += '\n';
    writeAll(g_state->report, line);
}

std::string caseName(const ::testing::TestInfo &info)
{
    return std::string(info.test_suite_name()) + "." + info.name();
}

// The reason of a skip: the message of its skip.
std::string skipReason(const ::testing::TestResult &result)
{
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult &part = result.GetTestPartResult(i);
        if (part.skipped() && part.message() && *part.message())
            return part.message();
    }
    return std::string();
}

// From now on the watchdog watches what, with the whole limit ahead.
void enter(const std::string &what, bool isCase)
{
    std::lock_guard<std::timed_mutex> lock(g_state->mutex);
    g_state->current = what;
    g_state->inCase = isCase;
    g_state->deadline = Clock::now() + std::chrono::seconds(g_state->limitS);
    ++g_state->generation;
    g_state->wake.notify_all();
}

// Something that runs outside the cases: watched, and told in the report,
// so a program that dies there is named by it.
void enterOutside(const std::string &what)
{
    record({"outside", what});
    enter(what, false);
}

void openReport(const ::testing::UnitTest &unitTest)
{
    const char *folder = std::getenv("TALLMARK_TEST_REPORT_DIR");
    if (!folder || !*folder)
        return;
    for (int n = 0; n < 1000 && g_state->report < 0; ++n) {
        const std::string path = std::string(folder) + "/" + g_state->program + "." + std::to_string(g_state->pid) + "."
                                 + std::to_string(n) + ".cases";
        g_state->report = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (g_state->report < 0 && errno != EEXIST) {
            std::fprintf(stderr, "the case report %s cannot be written: %s\n", path.c_str(), std::strerror(errno));
            return;
        }
    }
    record({"program", g_state->program, GTEST_FLAG_GET(filter)});
    if (const char *test = std::getenv("TALLMARK_CTEST_TEST"); test && *test)
        record({"ctest", test});
    for (int i = 0; i < unitTest.total_test_suite_count(); ++i) {
        const ::testing::TestSuite *suite = unitTest.GetTestSuite(i);
        if (!suite->should_run())
            continue;
        for (int j = 0; j < suite->total_test_count(); ++j) {
            const ::testing::TestInfo *info = suite->GetTestInfo(j);
            if (info->should_run())
                record({"planned", caseName(*info)});
        }
    }
}

class Recorder : public ::testing::EmptyTestEventListener
{
public:
    void OnTestProgramStart(const ::testing::UnitTest &unitTest) override { openReport(unitTest); }

    void OnEnvironmentsSetUpStart(const ::testing::UnitTest &) override
    {
        enterOutside("the set-up of the global test environments");
    }

    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest &) override { enter(kBetweenSuites, false); }

    void OnTestSuiteStart(const ::testing::TestSuite &suite) override
    {
        g_state->suite = suite.name();
        g_state->suiteCasesLeft = suite.test_to_run_count();
        enterOutside("the set-up of suite " + g_state->suite + " (SetUpTestSuite)");
    }

    void OnTestStart(const ::testing::TestInfo &info) override
    {
        const std::string name = caseName(info);
        record({"start", name});
        enter(name, true);
    }

    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        const ::testing::TestResult &result = *info.result();
        std::string status = "passed";
        std::string reason;
        if (result.Failed()) {
            status = "failed";
        } else if (result.Skipped()) {
            status = "skipped";
            reason = skipReason(result);
        }
        record({"end", caseName(info), status, reason});
        // After the suite's last case comes its tear-down; between its cases
        // nothing of the suite runs.
        if (--g_state->suiteCasesLeft <= 0)
            enterOutside("the tear-down of suite " + g_state->suite + " (TearDownTestSuite)");
        else
            enter("suite " + g_state->suite + " between its cases", false);
    }

    void OnTestSuiteEnd(const ::testing::TestSuite &) override { enter(kBetweenSuites, false); }

    void OnEnvironmentsTearDownStart(const ::testing::UnitTest &) override
    {
        enterOutside("the tear-down of the global test environments");
    }

    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest &) override
    {
        enter("the test program after its cases", false);
    }

private:
    static constexpr const char *kBetweenSuites = "the test program between its suites";
};

// exit() or quick_exit() before RUN_ALL_TESTS returned.
void onEarlyExit()
{
    if (!g_state || ::getpid() != g_state->pid)
        return;
    std::string name = "a case";
    {
        // The watchdog holds the lock for moments only.
        std::unique_lock<std::timed_mutex> lock(g_state->mutex, std::chrono::seconds(2));
        if (lock.owns_lock()) {
            if (g_state->finished)
                return;
            if (!g_state->current.empty())
                name = g_state->current;
        }
    }
    record({"exit", name});
    std::fflush(stdout);
    writeAll(STDERR_FILENO, "[  FAILED  ] " + name + " ended the test program (exit) before its cases were all run: "
                                + "the cases after it never ran\n");
    ::_exit(1);
}

// Runs until the process ends: what runs (a case, a suite's set-up or
// tear-down, the program's exit after its last case) and has not ended
// within the limit stops the program, named.
void watch()
{
    ::pthread_setname_np(::pthread_self(), "case-watchdog");
    std::unique_lock<std::timed_mutex> lock(g_state->mutex);
    for (;;) {
        g_state->wake.wait(lock, [] { return !g_state->current.empty(); });
        const unsigned long generation = g_state->generation;
        const bool ended = g_state->wake.wait_until(lock, g_state->deadline, [generation] {
            return g_state->current.empty() || g_state->generation != generation;
        });
        if (ended)
            continue;
        const std::string name = g_state->current;
        record({"hung", name, std::to_string(g_state->limitS)});
        writeAll(STDERR_FILENO, "[  FAILED  ] " + name + " did not end within " + std::to_string(g_state->limitS)
                                    + " s: the test program is stopped"
                                    + (g_state->inCase ? " (a hung case)\n" : "\n"));
        ::_exit(1);
    }
}

} // namespace

void installCaseRecorder(const char *program)
{
    // A death test's child runs one statement of the parent's case.
    if (g_state || !GTEST_FLAG_GET(internal_run_death_test).empty())
        return;
    g_state = new State;
    g_state->pid = ::getpid();
    const char *base = program ? std::strrchr(program, '/') : nullptr;
    g_state->program = base ? base + 1 : (program ? program : "tests");
    if (const char *limit = std::getenv("TALLMARK_CASE_TIMEOUT_S"); limit && *limit) {
        char *end = nullptr;
        const long value = std::strtol(limit, &end, 10);
        if (end && *end == '\0' && value >= 0)
            g_state->limitS = value;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new Recorder);
    std::atexit(onEarlyExit);
    std::at_quick_exit(onEarlyExit);
    enter("the start of the test program", false);
    if (g_state->limitS > 0)
        std::thread(watch).detach();
}

void caseRecorderFinished(int result)
{
    if (!g_state)
        return;
    {
        std::lock_guard<std::timed_mutex> lock(g_state->mutex);
        g_state->finished = true;
    }
    record({"done", std::to_string(result)});
    // What runs from here to the process's end (objects of main and static
    // ones, exit handlers, a process-wide feeder's end) has the limit too.
    enterOutside("the exit of the program after its last case");
}

} // namespace tallmark::test
