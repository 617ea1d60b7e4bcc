// Fill judging on hand-built records: every rule with the values at its
// bounds, strict where the rule is strict and inclusive where it includes
// the bound.

#include "page_matcher/readers/OptionFillJudge.h"
#include "page_matcher/readers/OptionItemPropertyCollector.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

using namespace marlet;

// An option with the measures the rules read.
OptionItemInfo item(float r, float u = 0.0f, float fill = 0.0f, int score = 0)
{
    OptionItemInfo i;
    i.extern_fill_ratio = r;
    i.extern_union_ratio = u;
    i.item_fill_ratio = fill;
    // Greys of 255 keep the dark-ink rules out, as those want means below 150 or 160 or well under
    // the paper. A case that is about ink sets its own greys through with().
    i.item_black_gray_mean = 255.0f;
    i.extern_black_gray_mean = 255.0f;
    i.paper_gray = 255.0f;
    i.item_gray_mean = 200.0f;
    // With an inner area of 100, a pixel count reads directly as a percentage: 85 dark pixels are
    // a ratio of 0.85.
    i.item_area = 100.0f;
    i.fill_score = score;
    return i;
}

// The group's statistics stay at their defaults. Rules that read them need collect_group_stats
// first, or values written in by the test.
OptionGroupInfo groupOf(std::vector<OptionItemInfo> items)
{
    OptionGroupInfo g;
    g.items = std::move(items);
    return g;
}

std::vector<int> scores(const OptionGroupInfo& g)
{
    std::vector<int> s;
    for (const OptionItemInfo& i : g.items)
        s.push_back(i.fill_score);
    return s;
}

// ---- collect_group_stats -------------------------------------------------

TEST(GroupStats, ExtremesAndBlankLevel)
{
    OptionGroupInfo g = groupOf({item(0.3f), item(0.35f), item(1.0f), item(0.32f)});
    g.items[0].item_black_count = 40;
    g.items[0].extern_black_count = 90;
    g.items[2].item_black_count = 300;
    g.items[2].extern_black_count = 420;
    g.items[1].extern_black_count = 80;
    g.items[3].extern_black_count = 85;
    collect_group_stats(g);
    EXPECT_FLOAT_EQ(g.max_extern_fill, 1.0f);
    EXPECT_FLOAT_EQ(g.min_extern_fill, 0.15f); // the search starts at 0.15
    EXPECT_FLOAT_EQ(g.max_extern_black, 420.0f);
    EXPECT_FLOAT_EQ(g.min_extern_black, 80.0f);
    EXPECT_FLOAT_EQ(g.max_item_black, 300.0f);
    // Items 1 and 3 never get an inner count, and their 0 takes part in the minimum.
    EXPECT_FLOAT_EQ(g.min_item_black, 0.0f);
    // cut 0.8: mean of 0.3, 0.35, 0.32; then again below mean + 0.15.
    const float mean = (0.3f + 0.35f + 0.32f) / 3.0f;
    // The first cut leaves out 1.0 and gives 0.97 / 3 = 0.323. The second cut, 0.473, drops
    // nothing more, so the mean stays. It lies between 0.25 and 0.5 and is not clamped.
    EXPECT_NEAR(g.blank_extern_fill, mean, 1e-6);
    EXPECT_NEAR(g.blank_extern_cut, mean + 0.15f, 1e-6);
}

struct BlankCase
{
    std::vector<float> r;
    float blank;
};

// The blank level is the mean of the options that look empty, kept within 0.25 to 0.5. In the last
// case 0.55, 0.58 and 0.6 average 0.577, which is lowered to 0.5, while 0.95 is left out by the
// cut of 0.8.
TEST(GroupStats, BlankLevelIsClampedToQuarterAndHalf)
{
    const BlankCase cases[] = {
        {{0.1f, 0.1f, 0.1f}, 0.25f},       // light page: raised to 0.25
        {{0.9f, 0.9f}, 0.25f},             // nothing below the cut: 0, raised
        {{0.55f, 0.58f, 0.6f, 0.95f}, 0.5f}, // dark empties: lowered to 0.5
    };
    for (const BlankCase& c : cases) {
        std::vector<OptionItemInfo> items;
        for (float r : c.r)
            items.push_back(item(r));
        OptionGroupInfo g = groupOf(items);
        collect_group_stats(g);
        EXPECT_FLOAT_EQ(g.blank_extern_fill, c.blank) << c.r.front();
    }
}

// ---- collect_position_refs ----------------------------------------------

TEST(PositionRefs, NeedFiveSpreadValues)
{
    // Each group gets two options. The first varies from group to group and the second is fixed at
    // 0.3, so position 1 never has any spread.
    auto groupsWithFirst = [](std::vector<float> firsts) {
        std::vector<OptionGroupInfo> groups;
        for (float r : firsts)
            groups.push_back(groupOf({item(r), item(0.3f)}));
        return groups;
    };
    // Five values, spread: min(median at index 2, mean).
    OptionPositionRefs refs = collect_position_refs(groupsWithFirst({0.3f, 1.0f, 0.3f, 1.0f, 0.3f}));
    ASSERT_EQ(refs.position_refs.size(), 2u);
    // Sorted, the values are 0.3, 0.3, 0.3, 1, 1: the median 0.3 is below the mean 0.58 and is
    // taken.
    EXPECT_FLOAT_EQ(refs.position_refs[0], 0.3f);
    EXPECT_FLOAT_EQ(refs.position_refs[1], -1.0f); // all equal: no spread
    // Mean below the median: the mean is taken.
    refs = collect_position_refs(groupsWithFirst({0.1f, 0.1f, 0.8f, 0.9f, 0.9f}));
    // The mean is 2.8 / 5 = 0.56, below the median of 0.8.
    EXPECT_NEAR(refs.position_refs[0], (0.1f + 0.1f + 0.8f + 0.9f + 0.9f) / 5.0f, 1e-6);
    // Four groups: no position reference, but ten values give a page one.
    refs = collect_position_refs(groupsWithFirst({0.3f, 1.0f, 0.3f, 1.0f}));
    EXPECT_FLOAT_EQ(refs.position_refs[0], -1.0f);
    // The limit of five groups holds for position_refs only; page_ref is still found from the
    // eight ratios of these four groups.
    EXPECT_GT(refs.page_ref, 0.0f);
    // No groups at all.
    refs = collect_position_refs({});
    EXPECT_TRUE(refs.position_refs.empty());
    // -1 stands for "no reference" and switches off the rules that would compare with it.
    EXPECT_FLOAT_EQ(refs.page_ref, -1.0f);
}

TEST(PositionRefs, SpreadBound)
{
    // Deviation 0.16: a reference (the smaller of median 0.52 and mean 0.36).
    std::vector<OptionGroupInfo> groups;
    // Three values lie 0.16 below the mean of 0.36 and three 0.16 above it, which makes the
    // deviation exactly 0.16. With an even count the upper of the two middle values is the median,
    // 0.52, so the mean is the smaller.
    for (float r : {0.2f, 0.52f, 0.2f, 0.52f, 0.2f, 0.52f})
        groups.push_back(groupOf({item(r)}));
    OptionPositionRefs refs = collect_position_refs(groups);
    EXPECT_NEAR(refs.position_refs[0], 0.36f, 1e-6);

    // Deviation 0.14: none.
    groups.clear();
    // The mean is 0.35 and each value lies 0.14 from it. Together with the case above this puts
    // the bound between 0.14 and 0.16.
    for (float r : {0.21f, 0.49f, 0.21f, 0.49f, 0.21f, 0.49f})
        groups.push_back(groupOf({item(r)}));
    refs = collect_position_refs(groups);
    EXPECT_FLOAT_EQ(refs.position_refs[0], -1.0f);
}

// ---- mark_by_refs ---------------------------------------------------------

struct RefCase
{
    const char* what;
    // a is the reference of the option's position, g that of the page, r the outer ratio and fill
    // the inner one. A reference of -1 takes its rule out of the case.
    float a, g, r, fill;
    int preset, expected;
};

TEST(MarkByRefs, Table)
{
    // Bounds that come from a sum are written as a sum, such as 0.4f + 0.2f. The rounded result is
    // then the one the rule computes, while a literal 0.6f could differ in the last bit and land
    // on the wrong side of a strict comparison.
    const RefCase cases[] = {
        {"above position ref + 0.2", 0.4f, 0.45f, 0.61f, 0.0f, 0, 100},
        {"at position ref + 0.2 (strict)", 0.4f, 0.45f, 0.4f + 0.2f, 0.0f, 0, 0},
        {"position ref 0.2 is out of range", 0.2f, 0.8f, 0.45f, 0.0f, 0, 0},
        {"position ref 0.75 is out of range", 0.75f, -1.0f, 0.79f, 0.0f, 0, 0},
        {"position far from page ref", 0.4f, 0.7f, 0.65f, 0.0f, 0, 0},
        {"above page ref + 0.2", -1.0f, 0.3f, 0.51f, 0.0f, 0, 100},
        {"at page ref + 0.2 (strict)", -1.0f, 0.3f, 0.3f + 0.2f, 0.0f, 0, 0},
        {"inner fill above 0.75", -1.0f, -1.0f, 0.1f, 0.7501f, 0, 100},
        {"inner fill at 0.75 (strict)", -1.0f, -1.0f, 0.1f, 0.75f, 0, 0},
        {"ratio above 0.8", -1.0f, -1.0f, 0.8001f, 0.0f, 0, 100},
        {"ratio at 0.8 (strict)", -1.0f, -1.0f, 0.8f, 0.0f, 0, 0},
        {"no rule keeps the score", -1.0f, -1.0f, 0.1f, 0.0f, 80, 80},
    };
    for (const RefCase& c : cases) {
        OptionGroupInfo g = groupOf({item(c.r, 0.0f, c.fill, c.preset)});
        OptionPositionRefs refs;
        // Entry i of position_refs belongs to option i, so a group of one option needs one entry.
        refs.position_refs = {c.a};
        refs.page_ref = c.g;
        mark_by_refs(g, refs);
        EXPECT_EQ(g.items[0].fill_score, c.expected) << c.what;
    }
}

// Only pixels at least 15 grey levels below the threshold count for the
// reference rules: the outer box's histogram decides.
struct DeepCase
{
    const char* what;
    std::vector<std::pair<int, int>> levels; // (grey level, pixel count) of the outer box
    // Taken over all dark pixels, pale ones included. The rule may not trust it beyond the clearly
    // dark share of the outer box: with 50 clear pixels on an area of 100, an inner share of 0.8
    // counts as 0.5 at most and misses 0.75.
    float fill;                              // inner share of dark pixels
    float a, g;
    int expected;
};

TEST(MarkByRefs, CountsOnlyClearlyDarkPixels)
{
    // The threshold of 215 puts the limit for clearly dark at 200. In the first case 20 + 70
    // pixels are dark, a ratio of 0.9 that would mark on its own, but only the 20 at grey 30 count
    // and 0.2 marks nothing. With a position reference of 0.4 the bar is 0.6: 50 clear pixels stay
    // below it, 65 pass.
    const DeepCase cases[] = {
        {"ring and a halo on a tint: 0.9 dark, but only 0.2 clearly", {{30, 20}, {208, 70}, {226, 60}}, 0.6f, -1, -1,
         0},
        {"pixels at the threshold - 15 count", {{200, 85}, {240, 60}}, 0.5f, -1, -1, 100},
        {"pixels one level lighter do not", {{201, 85}, {240, 60}}, 0.5f, -1, -1, 0},
        {"black pixels of a 1-bit scan", {{0, 85}, {255, 60}}, 0.5f, -1, -1, 100},
        {"inner share bounded by the clearly dark outer share", {{20, 50}, {210, 40}, {250, 60}}, 0.8f, -1, -1, 0},
        {"inner share above 0.75 of clearly dark pixels", {{20, 78}, {250, 72}}, 0.78f, -1, -1, 100},
        {"position ref: halo keeps it below ref + 0.2", {{30, 50}, {210, 40}, {250, 60}}, 0.5f, 0.4f, 0.45f, 0},
        {"position ref: clearly dark above ref + 0.2", {{30, 65}, {210, 25}, {250, 60}}, 0.5f, 0.4f, 0.45f, 100},
        {"page ref: halo keeps it below ref + 0.2", {{30, 45}, {210, 45}, {250, 60}}, 0.5f, -1, 0.3f, 0},
    };
    for (const DeepCase& c : cases) {
        OptionItemInfo i = item(0.0f, 0.0f, c.fill);
        i.binary_threshold = 215.0f;
        float dark = 0;
        for (const auto& [level, count] : c.levels) {
            i.extern_hist[static_cast<size_t>(level)] = count;
            // The plain ratio counts everything up to the threshold, as a measured record would.
            // Only the histogram shows how much of it is pale, so both have to describe the same
            // pixels.
            if (level <= 215)
                dark += static_cast<float>(count);
        }
        i.extern_black_count = dark;
        i.extern_fill_ratio = dark / i.item_area;
        OptionGroupInfo g = groupOf({i});
        OptionPositionRefs refs;
        refs.position_refs = {c.a};
        refs.page_ref = c.g;
        mark_by_refs(g, refs);
        EXPECT_EQ(g.items[0].fill_score, c.expected) << c.what;
    }
}

// ---- mark_by_ratio_gap ---------------------------------------------------

struct GapCase
{
    const char* what;
    std::vector<float> r;
    // Scores before the call, one per ratio; the loop indexes it by the position in r, so the
    // lists must have equal length.
    std::vector<int> preset;
    std::vector<int> expected;
};

TEST(MarkByRatioGap, Table)
{
    // In the first case the gap from 0.25 to 0.52 is wider than 0.25, and its mid-point 0.385
    // separates the options. With 0.2, 0.5 and 0.9 the first gap sets the mid-point at 0.35, so
    // both higher options are marked. For the floor a lowest value of 0.1 is raised to 0.35,
    // making the bar 0.6. The ceiling under a highest value of 0.7 is 0.3: 0.1 is cleared and 0.3
    // is kept.
    const GapCase cases[] = {
        {"gap marks above the mid-point", {0.25f, 0.52f}, {0, 0}, {0, 100}},
        {"gap needs the lower value at 0.2 or more", {0.19f, 0.52f}, {0, 0}, {0, 0}},
        {"gap of exactly 0.25 is no gap", {0.25f, 0.5f}, {0, 0}, {0, 0}},
        {"gap needs the upper value at 0.5 or more", {0.2f, 0.49f}, {0, 0}, {0, 0}},
        {"only the first gap counts", {0.2f, 0.5f, 0.9f}, {0, 0, 0}, {0, 100, 100}},
        {"floor: above 0.55 and the raised lowest + 0.25", {0.1f, 0.61f}, {0, 0}, {0, 100}},
        {"floor bound is strict", {0.1f, 0.35f + 0.25f}, {0, 0}, {0, 0}},
        {"ceiling clears far below the highest", {0.1f, 0.7f}, {100, 0}, {0, 100}},
        {"ceiling bound (highest - 0.4) is strict", {0.3f, 0.7f}, {100, 0}, {100, 100}},
        {"values at 0.8 are never cleared", {0.8f, 1.3f}, {100, 100}, {100, 100}},
    };
    for (const GapCase& c : cases) {
        std::vector<OptionItemInfo> items;
        for (size_t i = 0; i < c.r.size(); ++i)
            items.push_back(item(c.r[i], 0.0f, 0.0f, c.preset[i]));
        OptionGroupInfo g = groupOf(items);
        mark_by_ratio_gap(g);
        EXPECT_EQ(scores(g), c.expected) << c.what;
    }
}

TEST(MarkByRatioGap, SingleOptionIsLeftAlone)
{
    // 0.9 would pass the floor of the table above, but a lone option has no others to be compared
    // with.
    OptionGroupInfo g = groupOf({item(0.9f)});
    mark_by_ratio_gap(g);
    EXPECT_EQ(g.items[0].fill_score, 0);
}

// ---- mark_by_group_stats -------------------------------------------------

struct StatsCase
{
    const char* what;
    OptionItemInfo option;
    // Number of options in the group. Only the first is judged against expected; the rest are
    // fillers.
    size_t n;
    // B and b are the largest and smallest outer black counts of the group, maxFill its highest
    // outer ratio and blankFill its blank level. B and b of 0 keep rules 6 and 7 out.
    float B, b, maxFill, blankFill;
    int preset, expected;
};

// Sets the mean greys of the inner and the outer dark pixels and the outer black count, the values
// item() leaves neutral.
OptionItemInfo with(OptionItemInfo i, float blackGray, float externBlackGray, float externBlack = 0.0f)
{
    i.item_black_gray_mean = blackGray;
    i.extern_black_gray_mean = externBlackGray;
    i.extern_black_count = externBlack;
    return i;
}

TEST(MarkByGroupStats, FirstRuleThatAppliesDecides)
{
    // A case that just misses its rule is settled by a later one, which is why some bounds expect
    // 0 and not the preset: "1 fill bound strict" has r 0.1, and rule 4 turns its 50 into 0. For
    // rule 6, B 100 gives 60, above b 59, and a count of 74 is under 75. For rule 9, a fullest
    // option of 1.5 taken uncapped would also clear r 0.71; capped at 1 it clears 0.69 and leaves
    // 0.71.
    const StatsCase cases[] = {
        // 1: full inner box of dark ink.
        {"1 marks", with(item(0.1f, 0.1f, 0.81f), 149.0f, 255.0f), 4, 0, 0, 1, 0.3f, 0, 100},
        {"1 fill bound strict", with(item(0.1f, 0.1f, 0.8f), 149.0f, 255.0f), 4, 0, 0, 1, 0.3f, 50, 0},
        {"1 grey bound strict", with(item(0.1f, 0.1f, 0.81f), 150.0f, 255.0f), 4, 0, 0, 1, 0.3f, 50, 0},
        // 2: dark ink filling the union.
        {"2 marks", with(item(0.1f, 0.81f), 255.0f, 159.0f), 4, 0, 0, 1, 0.3f, 0, 100},
        {"2 grey bound strict", with(item(0.1f, 0.81f), 255.0f, 160.0f), 4, 0, 0, 1, 0.3f, 50, 0},
        // 3: a lone option.
        {"3 marks a lone option", item(0.71f, 0.6f), 1, 0, 0, 1, 0.3f, 0, 100},
        {"3 bound strict", item(0.7f, 0.6f), 1, 0, 0, 0.9f, 0.3f, 50, 50},
        {"3 needs a lone option", item(0.71f, 0.6f), 2, 0, 0, 0.71f, 0.3f, 50, 50},
        // 4, 5: little ink.
        {"4 clears r below 0.5", item(0.49f, 0.9f), 4, 0, 0, 1, 0.3f, 100, 0},
        {"4 bound: r = 0.5 goes on", item(0.5f, 0.5f), 4, 0, 0, 0.5f, 0.3f, 100, 100},
        {"5 clears u below 0.5", item(0.9f, 0.49f), 4, 0, 0, 1, 0.3f, 100, 0},
        // 6, 7: the group holds clearly more and less inked options.
        {"6 clears the lesser", with(item(0.69f, 0.6f), 255, 255, 74.0f), 4, 100, 59, 0.69f, 0.3f, 100, 0},
        {"6 needs B*0.6 above b", with(item(0.69f, 0.6f), 255, 255, 74.0f), 4, 100, 61, 0.69f, 0.3f, 100, 100},
        {"6 needs black below B*0.75", with(item(0.69f, 0.6f), 255, 255, 75.0f), 4, 100, 59, 0.69f, 0.3f, 100, 100},
        {"7 marks the greater", with(item(0.7f, 0.71f), 255, 255, 90.0f), 4, 100, 59, 0.7f, 0.3f, 0, 100},
        {"7 bound strict", with(item(0.7f, 0.7f), 255, 255, 90.0f), 4, 100, 59, 0.7f, 0.3f, 0, 0},
        // 8: ink well below the paper.
        {"8 marks", with(item(0.75f, 0.81f), 255, 214.0f), 4, 0, 0, 0.9f, 0.5f, 0, 100},
        {"8 bound strict", with(item(0.75f, 0.81f), 255, 215.0f), 4, 0, 0, 0.9f, 0.5f, 50, 50},
        // 9: far below the group's fullest option (capped at 1).
        {"9 clears", item(0.69f, 0.6f), 4, 0, 0, 1.5f, 0.3f, 100, 0},
        {"9 caps the fullest at 1", item(0.71f, 0.6f), 4, 0, 0, 1.5f, 0.3f, 100, 100},
        // 10: likely filled.
        {"10 gives 80", item(0.76f, 0.76f), 4, 0, 0, 0.76f, 0.5f, 0, 80},
        {"10 needs r above blank + 0.25", item(0.75f, 0.76f), 4, 0, 0, 0.75f, 0.5f, 0, 0},
        {"10 needs the fullest above blank + 0.2", item(0.76f, 0.76f), 4, 0, 0, 0.7f, 0.5f, 0, 0},
        // 11: nothing applies.
        {"11 keeps", item(0.76f, 0.7f), 4, 0, 0, 0.76f, 0.5f, 100, 100},
    };
    for (const StatsCase& c : cases) {
        std::vector<OptionItemInfo> items(c.n, item(0.6f, 0.6f));
        items[0] = c.option;
        items[0].fill_score = c.preset;
        OptionGroupInfo g = groupOf(items);
        // Written by hand and not collected, so a case can hold one rule at its bound with numbers
        // the filler options would not produce.
        g.max_extern_black = c.B;
        g.min_extern_black = c.b;
        g.max_extern_fill = c.maxFill;
        g.blank_extern_fill = c.blankFill;
        mark_by_group_stats(g);
        EXPECT_EQ(g.items[0].fill_score, c.expected) << c.what;
    }
}

TEST(MarkByGroupStats, LikelyMarkCountsOnlyClearlyDarkPixels)
{
    // Rule 10 on measured records: 100 inner pixels, a union of 110, the
    // threshold at 215. A halo a few levels under it is not ink.
    struct Case
    {
        const char* what;
        int shallow; // pixels at grey 208 (within 15 levels of the threshold)
        int deep;    // pixels at grey 30
        int expected;
    };
    // All three cases have 85 to 87 dark pixels, so the plain ratios look like a mark: 85 / 100 =
    // 0.85 and 85 / 110 = 0.77. Counting grey 30 alone leaves 0.35 for the ring and halo, too
    // little, but 0.84 and 84 / 110 = 0.76 for the ink with a little halo, which still passes.
    const Case cases[] = {
        {"ring and halo", 50, 35, 0},
        {"ink", 0, 85, 80},
        {"ink with a little halo", 3, 84, 80},
    };
    for (const Case& c : cases) {
        OptionItemInfo i = item(0.0f, 0.0f, 0.6f);
        i.binary_threshold = 215.0f;
        i.union_area = 110.0f;
        i.extern_hist[208] = c.shallow;
        i.extern_hist[30] = c.deep;
        i.extern_hist[240] = 200;
        i.extern_black_count = static_cast<float>(c.shallow + c.deep);
        i.extern_fill_ratio = i.extern_black_count / i.item_area;
        i.extern_union_ratio = i.extern_black_count / i.union_area;
        // Three more options keep the rule for a lone option out of play, as it would already mark
        // r 0.85.
        OptionGroupInfo g = groupOf({i, item(0.5f, 0.5f), item(0.5f, 0.5f), item(0.5f, 0.5f)});
        // With a blank level of 0.5 the fullest option must be above 0.7 and r above 0.75. The
        // group side of rule 10 is thus met, and the pixels alone decide.
        g.max_extern_fill = 0.85f;
        g.blank_extern_fill = 0.5f;
        mark_by_group_stats(g);
        EXPECT_EQ(g.items[0].fill_score, c.expected) << c.what;
    }
}

// ---- mark_by_item_stats --------------------------------------------------

struct ItemCase
{
    const char* what;
    OptionItemInfo option;
    int preset, expected;
};

TEST(MarkByItemStats, Table)
{
    // The numbers are this function's own rules, not those of mark_by_group_stats. Rule 2 compares
    // with the paper: 255 - 80 = 175, so a mean of 160 marks although it is too light for rule 1,
    // and 175 itself does not. A union ratio of 0.2 clears nothing here.
    const ItemCase cases[] = {
        {"1 marks", with(item(0.7f, 0.2f, 0.81f), 149.0f, 255.0f), 0, 100},
        {"2 marks below paper - 80", with(item(0.7f, 0.2f, 0.81f), 160.0f, 255.0f), 0, 100},
        {"2 bound strict", with(item(0.7f, 0.2f, 0.81f), 175.0f, 255.0f), 50, 50},
        {"3 marks", with(item(0.7f, 0.81f, 0.6f), 255.0f, 159.0f), 0, 100},
        {"4 clears a thin inner fill", with(item(0.9f, 0.2f, 0.54f), 255.0f, 255.0f), 100, 0},
        {"4 inner bound: 0.55 goes on", with(item(0.9f, 0.2f, 0.55f), 255.0f, 255.0f), 100, 100},
        {"4 clears r below 0.6", with(item(0.59f, 0.2f, 0.7f), 255.0f, 255.0f), 100, 0},
        {"4 r bound: 0.6 goes on", with(item(0.6f, 0.2f, 0.7f), 255.0f, 255.0f), 100, 100},
        {"5 keeps", with(item(0.9f, 0.2f, 0.7f), 255.0f, 255.0f), 80, 80},
    };
    for (const ItemCase& c : cases) {
        // No group statistics are filled in, because the verdict has to come from the option's own
        // measures.
        OptionGroupInfo g = groupOf({c.option});
        g.items[0].fill_score = c.preset;
        mark_by_item_stats(g);
        EXPECT_EQ(g.items[0].fill_score, c.expected) << c.what;
    }
}

// ---- paper_gray_level ----------------------------------------------------

struct PaperCase
{
    std::vector<float> papers;
    int level;
};

TEST(PaperGrayLevel, Table)
{
    // For 200.9 and 201.9 the running sum goes 200, then 401.9 cut to 401, and 401 / 2 gives 200;
    // without the cuts it would be 201. In the fourth case 150 is left out and 470 / 2 = 235. When
    // no paper value is usable or the mean is too dark, the level falls back to 220.
    const PaperCase cases[] = {
        {{150.0f, 160.0f}, 220},          // none above 160
        {{170.0f, 175.0f}, 220},          // mean below 180
        {{185.0f, 185.0f}, 200},          // raised to 200
        {{230.0f, 240.0f, 150.0f}, 235},  // only those above 160 count
        {{200.9f, 201.9f}, 200},          // the sum is truncated after each addition
        {{255.0f}, 255},
    };
    for (const PaperCase& c : cases) {
        std::vector<OptionItemInfo> items;
        for (float p : c.papers) {
            OptionItemInfo i = item(0.1f);
            i.paper_gray = p;
            items.push_back(i);
        }
        EXPECT_EQ(paper_gray_level(groupOf(items)), c.level) << c.papers.front();
    }
}

// ---- unmark_by_histograms ------------------------------------------------

// An option whose outer box holds `dark` pixels at grey `level` and the rest
// paper; its inner area 100.
OptionItemInfo histogramOption(int level, int dark, float grayMean, int score)
{
    OptionItemInfo i = item(1.0f, 1.0f, 1.0f, score);
    i.extern_hist.fill(0);
    i.extern_hist[static_cast<size_t>(level)] = dark;
    // The outer box holds 160 pixels in all, so dark must not be larger than that.
    i.extern_hist[250] = 160 - dark;
    i.item_gray_mean = grayMean;
    i.item_area = 100.0f;
    i.paper_gray = 250.0f;
    return i;
}

TEST(UnmarkByHistograms, ClearsMarksFarLighterThanTheDarkest)
{
    struct Case
    {
        const char* what;
        float mean; // of the option under test; the other is 40 (D = 40)
        int expected;
    };
    // The paper P is 250 and the darkest mark D is 40. The limits are 180 with 95, 150 with 95 and
    // 140 with 100, and a mean has to be above both numbers of a pair: 181, 151 and 141 each pass
    // at least one pair, 140 passes none.
    const Case cases[] = {
        {"above P - 70 and D + 55", 181.0f, 0},
        {"above 150 and D + 55", 151.0f, 0},
        {"above 140 and D + 60", 141.0f, 0},
        {"at 140 stays", 140.0f, 100},
    };
    for (const Case& c : cases) {
        // Both boxes are dark at the same grey, so only the mean decides.
        OptionGroupInfo g = groupOf({histogramOption(30, 100, 40.0f, 100), histogramOption(30, 100, c.mean, 100)});
        unmark_by_histograms(g, OptionPositionRefs{});
        // The darkest mark is the yardstick and must survive in every case.
        EXPECT_EQ(g.items[0].fill_score, 100) << c.what;
        EXPECT_EQ(g.items[1].fill_score, c.expected) << c.what;
    }
}

TEST(UnmarkByHistograms, NeedsTwoMarks)
{
    // One mark at a light grey beside an empty box: nothing is compared.
    OptionGroupInfo g = groupOf({histogramOption(200, 100, 200.0f, 100), histogramOption(30, 2, 245.0f, 0)});
    // A mean of 200 is above P - 70 = 180 and would be lost beside a much darker mark. The second
    // box has no score, so it may not serve as the yardstick.
    unmark_by_histograms(g, OptionPositionRefs{});
    EXPECT_EQ(g.items[0].fill_score, 100);
}

TEST(UnmarkByHistograms, LighterInkLosesAgainstDarkerInk)
{
    // Marks of the same size at grey 30 and at grey 195: the lighter one's
    // dark pixels lie at clearly lighter levels (tail and profile tests).
    OptionGroupInfo g = groupOf({histogramOption(30, 100, 60.0f, 100), histogramOption(195, 100, 120.0f, 100)});
    // The mean of 120 is below all three limits on the mean, the lowest being 140, so only the
    // comparison of the histograms can clear this mark.
    unmark_by_histograms(g, OptionPositionRefs{});
    EXPECT_EQ(scores(g), (std::vector<int>{100, 0}));

    // Two marks of one grey both stay.
    g = groupOf({histogramOption(30, 100, 60.0f, 100), histogramOption(30, 95, 62.0f, 100)});
    // Slightly different counts and means, 100 against 95 pixels and 60 against 62, are no reason
    // to drop either.
    unmark_by_histograms(g, OptionPositionRefs{});
    EXPECT_EQ(scores(g), (std::vector<int>{100, 100}));
}

TEST(UnmarkByHistograms, OptionWithoutAreaIsHarmless)
{
    // Marks whose ink lies within the compared grey levels, beside an option
    // that could not be measured (no area, no histogram).
    OptionGroupInfo g = groupOf({histogramOption(200, 100, 60.0f, 100), histogramOption(200, 100, 60.0f, 100)});
    // Appended last, so the two marks keep indexes 0 and 1 and the unmeasured option becomes index
    // 2.
    set_empty_item_info(cv::Rect(), g.items.emplace_back());
    unmark_by_histograms(g, OptionPositionRefs{});
    EXPECT_EQ(scores(g), (std::vector<int>{100, 100, 0}));
    std::vector<OptionGroupInfo> all = {g};
    // The full judgement runs over the same records, since the group statistics also average over
    // the unmeasured option.
    judge_option_groups(all);
    EXPECT_EQ(all[0].items[2].fill_score, 0);
    // A ratio divided by an area of 0 could become NaN. It would spread through the mean, and
    // every later comparison with the blank level would be false without any error.
    EXPECT_FALSE(std::isnan(all[0].blank_extern_fill));
}

// ---- mark_single_fallback ------------------------------------------------

struct FallbackCase
{
    const char* what;
    std::vector<OptionItemInfo> items;
    // -1 keeps step 4 out, so that such a case tests step 3 alone.
    float pageRef;
    std::vector<int> expected;
};

// black decides the lead in step 3 and grayMean the distance in step 4. The union ratio stays 0 in
// all these cases.
OptionItemInfo blackOption(float r, float fill, float black, float grayMean = 100.0f, int score = 0)
{
    OptionItemInfo i = item(r, 0.0f, fill, score);
    i.extern_black_count = black;
    i.item_gray_mean = grayMean;
    return i;
}

TEST(MarkSingleFallback, Table)
{
    // Step 3 wants r above 0.4, an inner share above 0.35 and 1.3 times the black of the next
    // option: 130 against 100 is just enough, against 101 it is not. The step 4 cases have an
    // inner share of 0.3, so step 3 cannot mark first. With a page reference of 0.3 they need r
    // above 0.5, the other option at least 0.15 lower in r and at least 40 lighter in grey.
    const FallbackCase cases[] = {
        {"a group with a mark is left alone",
         {blackOption(0.7f, 0.6f, 200), blackOption(0.3f, 0.2f, 50, 200, 100)}, -1, {0, 100}},
        {"step 3 marks the clear leader (another at 1/1.3 of it is allowed)",
         {blackOption(0.3f, 0.2f, 100), blackOption(0.61f, 0.51f, 130)}, -1, {0, 100}},
        {"step 3: a close second blocks",
         {blackOption(0.3f, 0.2f, 101), blackOption(0.61f, 0.51f, 130)}, -1, {0, 0}},
        {"step 3: r bound strict", {blackOption(0.3f, 0.2f, 10), blackOption(0.4f, 0.51f, 130)}, -1, {0, 0}},
        {"step 3: inner bound strict", {blackOption(0.3f, 0.2f, 10), blackOption(0.61f, 0.35f, 130)}, -1, {0, 0}},
        {"step 3: pencil dots on a thick ring (r 0.55, inner 0.45, 1.5 times the empty rings)",
         {blackOption(0.35f, 0.3f, 100), blackOption(0.55f, 0.45f, 157), blackOption(0.37f, 0.32f, 105)}, -1,
         {0, 100, 0}},
        {"step 3: just above both bounds",
         {blackOption(0.2f, 0.1f, 10), blackOption(0.4001f, 0.3501f, 130)}, -1, {0, 100}},
        {"step 3: at low ratios a close second still blocks",
         {blackOption(0.42f, 0.36f, 101), blackOption(0.55f, 0.45f, 130)}, -1, {0, 0}},
        {"step 3 needs two options", {blackOption(0.9f, 0.9f, 130)}, -1, {0}},
        {"step 3: a tie blocks", {blackOption(0.61f, 0.51f, 130), blackOption(0.61f, 0.51f, 130)}, -1, {0, 0}},
        {"step 4 takes the first on a tie",
         {blackOption(0.55f, 0.3f, 100, 100.0f), blackOption(0.4f, 0.2f, 100, 140.0f)}, 0.3f, {100, 0}},
        {"step 4 marks a leader well apart",
         {blackOption(0.55f, 0.3f, 100, 100.0f), blackOption(0.4f, 0.2f, 99, 140.0f)}, 0.3f, {100, 0}},
        {"step 4 bounds are inclusive",
         {blackOption(0.55f, 0.3f, 100, 100.0f), blackOption(0.55f - 0.15f, 0.2f, 99, 100.0f + 40.0f)}, 0.3f,
         {100, 0}},
        {"step 4: grey too close",
         {blackOption(0.55f, 0.3f, 100, 100.0f), blackOption(0.4f, 0.2f, 99, 139.0f)}, 0.3f, {0, 0}},
        {"step 4: r not above page ref + 0.2",
         {blackOption(0.5f, 0.3f, 100, 100.0f), blackOption(0.3f, 0.2f, 99, 160.0f)}, 0.3f, {0, 0}},
        {"step 4: page ref out of range",
         {blackOption(0.55f, 0.3f, 100, 100.0f), blackOption(0.4f, 0.2f, 99, 160.0f)}, 0.2f, {0, 0}},
        {"step 4 marks a lone option", {blackOption(0.55f, 0.3f, 100)}, 0.3f, {100}},
    };
    for (const FallbackCase& c : cases) {
        OptionGroupInfo g = groupOf(c.items);
        OptionPositionRefs refs;
        // Only the page reference is set; position_refs stays empty, and the fallback has to work
        // without it.
        refs.page_ref = c.pageRef;
        mark_single_fallback(g, refs);
        EXPECT_EQ(scores(g), c.expected) << c.what;
    }
}

// An option of a 1-bit scan: its outer box holds `black` pixels of grey 0 and
// as many of grey 255, plus `between` pixels at `level` (a grey a scanner of
// grey levels would give).
OptionItemInfo scannedOption(float r, float fill, float black, int between = 0, int level = 128, int score = 0)
{
    OptionItemInfo i = blackOption(r, fill, black, 100.0f, score);
    i.extern_hist.fill(0);
    i.extern_hist[0] = static_cast<std::int32_t>(black);
    i.extern_hist[255] = static_cast<std::int32_t>(black);
    // Added and not assigned, so a level of 0 or 255 would join the pixels already there. The box
    // holds 2 * black + between pixels, the total from which the share between black and white is
    // taken.
    i.extern_hist[static_cast<size_t>(level)] += between;
    return i;
}

TEST(MarkSingleFallback, OnBilevelBoxesALeadOfOnePointOneFiveIsEnough)
{
    // A faint pencil mark on a 1-bit scan leads the empty option with the
    // heaviest printed letter by less than 1.3.
    const FallbackCase cases[] = {
        {"bilevel, lead 1.2", {scannedOption(0.3f, 0.2f, 100), scannedOption(0.45f, 0.4f, 120)}, -1, {0, 100}},
        {"bilevel, lead 1.16 over the closest of three",
         {scannedOption(0.3f, 0.2f, 80), scannedOption(0.3f, 0.2f, 100), scannedOption(0.45f, 0.4f, 116)}, -1,
         {0, 0, 100}},
        {"bilevel, lead 1.14", {scannedOption(0.3f, 0.2f, 100), scannedOption(0.45f, 0.4f, 114)}, -1, {0, 0}},
        {"bilevel, lead 1.09 (a lone stroke)", {scannedOption(0.3f, 0.2f, 100), scannedOption(0.45f, 0.4f, 109)},
         -1, {0, 0}},
        {"grey 32 and 224 count as black and white",
         {scannedOption(0.3f, 0.2f, 100, 50, 32), scannedOption(0.45f, 0.4f, 120, 50, 224)}, -1, {0, 100}},
        {"one box of grey levels (2 % between) keeps 1.3",
         {scannedOption(0.3f, 0.2f, 100, 4), scannedOption(0.45f, 0.4f, 120)}, -1, {0, 0}},
        {"exactly 1 % between is not bilevel", {scannedOption(0.3f, 0.2f, 99, 2), scannedOption(0.45f, 0.4f, 120)},
         -1, {0, 0}},
        {"just under 1 % between is bilevel",
         {scannedOption(0.3f, 0.2f, 100, 2), scannedOption(0.45f, 0.4f, 120)}, -1, {0, 100}},
        {"an empty histogram is not bilevel", {blackOption(0.3f, 0.2f, 100), scannedOption(0.45f, 0.4f, 120)}, -1,
         {0, 0}},
        {"bilevel, the bounds still hold (r)", {scannedOption(0.3f, 0.2f, 100), scannedOption(0.4f, 0.4f, 150)},
         -1, {0, 0}},
        {"bilevel, the bounds still hold (inner)",
         {scannedOption(0.3f, 0.2f, 100), scannedOption(0.45f, 0.35f, 150)}, -1, {0, 0}},
        {"bilevel, a group with a mark is left alone",
         {scannedOption(0.45f, 0.4f, 120), scannedOption(0.3f, 0.2f, 100, 0, 128, 80)}, -1, {0, 80}},
    };
    for (const FallbackCase& c : cases) {
        OptionGroupInfo g = groupOf(c.items);
        OptionPositionRefs refs;
        // -1 in every case here, so a mark can only come from the lead in black pixels.
        refs.page_ref = c.pageRef;
        mark_single_fallback(g, refs);
        EXPECT_EQ(scores(g), c.expected) << c.what;
    }
}

// ---- judge_option_groups -------------------------------------------------

TEST(JudgeOptionGroups, ResetsScoresAndSkipsEmptyGroups)
{
    // The 100 is a score left from before. Several rules keep a score when none of their
    // conditions applies, and these ratios are too low to mark anything, so without a reset at the
    // start the old mark would come through.
    std::vector<OptionGroupInfo> groups = {groupOf({}), groupOf({item(0.3f, 0.3f, 0.2f, 100), item(0.35f, 0.3f)})};
    judge_option_groups(groups);
    // A group without options has no first or fullest one to look at; it must pass through
    // unchanged and not stop the groups after it from being judged.
    EXPECT_TRUE(groups[0].items.empty());
    EXPECT_EQ(scores(groups[1]), (std::vector<int>{0, 0}));
}

} // namespace
