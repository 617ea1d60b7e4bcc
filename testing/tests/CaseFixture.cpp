// Cases that end as cases can end: run one by one, or a few together, by the
// tests of the test main (CaseRecorderTest.cpp) with --gtest_filter. Two
// variables make the program itself misbehave:
//   CASE_FIXTURE_ENDS_AT_START=1          it ends with 0 before its first case
//   CASE_FIXTURE_ENVIRONMENT_HANGS=1      its global test environment's
//                                         set-up never ends
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>

#include <unistd.h>

namespace {

// Waits for what never comes.
void waitForever()
{
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    never.wait(lock, [] { return false; });
}

class HangingEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { waitForever(); }
};

bool variableSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// Before main: the program ends before it has started any case.
[[maybe_unused]] const bool g_misbehaving = [] {
    if (variableSet("CASE_FIXTURE_ENDS_AT_START"))
        std::exit(0);
    if (variableSet("CASE_FIXTURE_ENVIRONMENT_HANGS"))
        ::testing::AddGlobalTestEnvironment(new HangingEnvironment);
    return true;
}();

} // namespace

TEST(CaseFixture, Passes) { SUCCEED(); }

TEST(CaseFixture, Skips) { GTEST_SKIP() << "no scanner\there"; }

TEST(CaseFixture, Fails) { ADD_FAILURE() << "as it must"; }

TEST(CaseFixture, EndsTheProgram) { std::exit(0); }

TEST(CaseFixture, EndsTheProgramAtOnce) { ::_exit(0); }

TEST(CaseFixture, Hangs) { waitForever(); }

// Passes, and the program's exit after it never ends.
TEST(CaseFixture, HangsAtTheProgramsExit) { std::atexit(waitForever); }

TEST(CaseFixture, Last) { SUCCEED(); }

// Tells the settings folders it was given, whether a program's settings
// file was there already, and writes one.
TEST(CaseFixture, WritesItsSettings)
{
    const char *program = std::getenv("TALLMARK_PROGRAM_DIR");
    const char *config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(program && config);
    const std::string ini = std::string(program) + "/Application.ini";
    std::printf("program folder: %s\nconfig folder: %s\nsettings found: %s\n", program, config,
                ::access(ini.c_str(), F_OK) == 0 ? "yes" : "no");
    std::FILE *f = std::fopen(ini.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("[App]\nImageMaxPixels=10000\n", f);
    std::fclose(f);
}

// Cases skipped in their fixture's set-up.
class CaseFixtureSkippedInSetUp : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_SKIP() << "no tmpfs here"; }
};

TEST_F(CaseFixtureSkippedInSetUp, First) { SUCCEED(); }
TEST_F(CaseFixtureSkippedInSetUp, Second) { SUCCEED(); }

// Suites whose set-up or tear-down never ends.
class CaseFixtureSetUpHangs : public ::testing::Test
{
public:
    static void SetUpTestSuite() { waitForever(); }
};

TEST_F(CaseFixtureSetUpHangs, Runs) { SUCCEED(); }

class CaseFixtureTearDownHangs : public ::testing::Test
{
public:
    static void TearDownTestSuite() { waitForever(); }
};

TEST_F(CaseFixtureTearDownHangs, Runs) { SUCCEED(); }
