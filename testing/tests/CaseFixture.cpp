// Cases that end as cases can end: run one by one, or a few together, by the
// tests of the test main (CaseRecorderTest.cpp) with --gtest_filter.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

TEST(CaseFixture, Passes) { SUCCEED(); }

TEST(CaseFixture, Skips) { GTEST_SKIP() << "no scanner\there"; }

TEST(CaseFixture, Fails) { ADD_FAILURE() << "as it must"; }

TEST(CaseFixture, EndsTheProgram) { std::exit(0); }

TEST(CaseFixture, EndsTheProgramAtOnce) { ::_exit(0); }

// Waits for what never comes.
TEST(CaseFixture, Hangs)
{
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    never.wait(lock, [] { return false; });
}

TEST(CaseFixture, Last) { SUCCEED(); }

// Cases skipped in their fixture's set-up.
class CaseFixtureSkippedInSetUp : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_SKIP() << "no tmpfs here"; }
};

TEST_F(CaseFixtureSkippedInSetUp, First) { SUCCEED(); }
TEST_F(CaseFixtureSkippedInSetUp, Second) { SUCCEED(); }
