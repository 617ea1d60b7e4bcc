/*
 * Checks how surface numbers and directions are predicted from the surfaces recorded before them.
 * A table of histories runs through one parameterised test, which adds the surfaces, records the
 * finished ones and compares one prediction; separate tests cover unknown ids, repeated results
 * and four threads sharing a tracker. The expected values follow one rule: take the nearest
 * earlier surface with a positive number as anchor, find that number's previous occurrence, and
 * expect the entry lying as far after it as the query lies after the anchor.
 */
#include "batch/SurfaceSequenceTracker.h"

#include <gtest/gtest.h>

#include <QList>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using pm::SurfaceSequenceTracker;

// One surface of a history: its recorded number and direction, or not yet
// recorded.
struct Step
{
    int num;
    int dir;
    bool done = true;
};

// Such a step is added but never passed to setResult, unlike those from zeros(), which are
// recorded with number 0.
Step pending() { return {0, 0, false}; }

std::vector<Step> zeros(int n)
{
    return std::vector<Step>(static_cast<size_t>(n), Step{0, 0});
}

std::vector<Step> join(std::vector<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct PredictCase
{
    std::string name;
    std::vector<Step> history; // surface ids 100, 101, ...
    // An index past the end gives an id that was never added; the table expects it to be treated
    // as the position after the last surface.
    int query;                 // index of the surface asked for; may lie past the end
    int num;
    int dir;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of raw
// bytes.
void PrintTo(const PredictCase &c, std::ostream *os) { *os << c.name; }

class TrackerPredictTest : public ::testing::TestWithParam<PredictCase>
{
};

TEST_P(TrackerPredictTest, Predicts)
{
    const PredictCase &c = GetParam();
    SurfaceSequenceTracker tracker;
    const int count = static_cast<int>(c.history.size());
    // All surfaces are added before any result, so pending ones hold their place in the order.
    for (int i = 0; i < count; ++i)
        tracker.addSheet(100 + i);
    for (int i = 0; i < count; ++i) {
        const Step &s = c.history[static_cast<size_t>(i)];
        if (s.done)
            tracker.setResult(100 + i, s.num, s.dir);
    }
    // Neither value is expected by a case, so a row expecting 0, 0 also proves that predict writes
    // both outputs.
    int num = 77;
    int dir = 77;
    tracker.predict(100 + c.query, num, dir);
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(dir, c.dir);
}

const std::vector<Step> alternating = {{1, 0}, {2, 1}, {1, 0}, {2, 3}, {1, 0}};

// In last_not_done_falls_back, query 5 skips pending index 4 and anchors on index 3 (number 2),
// two back; the earlier 2 is at index 1, so index 3 gives {2, 3}. The anchor may be at most 20
// back, while the earlier occurrence may be farther, as 30 places in occurrence_far_back_used.
INSTANTIATE_TEST_SUITE_P(
    Table, TrackerPredictTest,
    ::testing::Values(
        PredictCase{"nothing_added", {}, 0, 0, 0},
        PredictCase{"first_surface", {pending()}, 0, 0, 0},
        PredictCase{"second_surface", {{1, 0}, pending()}, 1, 0, 0},
        PredictCase{"pattern_all_done", join({alternating, {pending()}}), 5, 2, 3},
        PredictCase{"last_not_done_falls_back", join({{{1, 0}, {2, 1}, {1, 0}, {2, 3}}, {pending(), pending()}}), 5, 2, 3},
        PredictCase{"unknown_id_is_next_after_last", alternating, 900, 2, 3},
        PredictCase{"middle_entry_sees_only_before_it", alternating, 4, 1, 0},
        PredictCase{"three_sided_card", {{1, 0}, {2, 0}, {3, 2}, {1, 0}, {2, 0}, pending()}, 5, 3, 2},
        PredictCase{"flagged_anchor_skipped", {{1, 0}, {-1, 0}, {1, 5}, {-1, 0}, pending()}, 4, 1, 5},
        PredictCase{"flagged_successor_predicted", {{1, 0}, {-1, 0}, {1, 0}, pending()}, 3, -1, 0},
        PredictCase{"unrecognised_successor_ignored", {{1, 0}, {0, 0}, {1, 0}, pending()}, 3, 0, 0},
        PredictCase{"open_successor_ignored", {{1, 0}, pending(), {1, 0}, pending()}, 3, 0, 0},
        PredictCase{"nearest_anchor_wins", {{1, 0}, {2, 0}, {3, 0}, {1, 0}, {3, 1}, {2, 4}, pending()}, 6, 3, 0},
        PredictCase{"most_recent_occurrence_wins", {{1, 0}, {2, 1}, {1, 0}, {2, 2}, {1, 0}, pending()}, 5, 2, 2},
        PredictCase{"anchor_twenty_back_used", join({{{7, 0}}, zeros(19), {{7, 2}}, zeros(19), {pending()}}), 40, 7, 2},
        PredictCase{"anchor_twenty_one_back_unused", join({{{7, 0}}, zeros(19), {{7, 2}}, zeros(20), {pending()}}), 41, 0,
                    0},
        PredictCase{"occurrence_far_back_used", join({{{3, 0}, {4, 6}}, zeros(28), {{3, 0}}, {pending()}}), 31, 4, 6}),
    [](const ::testing::TestParamInfo<PredictCase> &info) { return info.param.name; });

TEST(TrackerTest, ResultForUnknownSurfaceChangesNothing)
{
    SurfaceSequenceTracker tracker;
    tracker.addSheet(1);
    tracker.addSheet(2);
    tracker.addSheet(3);
    tracker.setResult(1, 1, 0);
    tracker.setResult(3, 1, 0);
    tracker.setResult(42, 2, 1); // no such surface
    int num = -5;
    int dir = -5;
    tracker.predict(4, num, dir);
    EXPECT_EQ(num, 0);
    EXPECT_EQ(dir, 0);

    // Surface 2 follows the earlier 1, so filling it turns the empty prediction into 2, 1.
    tracker.setResult(2, 2, 1);
    tracker.predict(4, num, dir);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(dir, 1);
}

TEST(TrackerTest, ResultCanBeRecordedAgain)
{
    SurfaceSequenceTracker tracker;
    for (int id = 1; id <= 3; ++id)
        tracker.addSheet(id);
    tracker.setResult(1, 1, 0);
    tracker.setResult(2, 2, 0);
    tracker.setResult(3, 1, 0);
    tracker.setResult(2, 2, 3); // a re-parse reports another direction
    int num = 0;
    int dir = 0;
    tracker.predict(4, num, dir);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(dir, 3);
}

// The batch thread adds while pool threads record and predict: no entry is
// lost and every prediction is one that the pattern allows.
TEST(TrackerTest, ParallelUseKeepsEveryEntry)
{
    SurfaceSequenceTracker tracker;
    constexpr int total = 2000;
    for (int id = 0; id < total; ++id)
        tracker.addSheet(id);
    std::atomic_int bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while workers run; stepping by 4
        // gives each id to exactly one thread.
        threads.emplace_back([&tracker, &bad, t] {
            for (int id = t; id < total; id += 4) {
                int num = 0;
                int dir = 0;
                tracker.predict(id, num, dir);
                // 0 is allowed, since the neighbouring results may not be recorded yet.
                if (num != 0 && num != 1 && num != 2)
                    ++bad;
                tracker.setResult(id, id % 2 + 1, 0);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    int num = 0;
    int dir = 0;
    // Id 1999 holds 2, the earlier 2 is at 1997, and 1998 after it holds 1.
    tracker.predict(total, num, dir); // the last surface (odd id) was 2
    EXPECT_EQ(num, 1);
}

} // namespace
