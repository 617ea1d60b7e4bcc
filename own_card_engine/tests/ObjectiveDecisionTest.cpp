// The stages of the objective decision on hand-built option measures: one
// table row per rule, including the places where a rule compares in double
// precision (a measure equal to the single-precision rounding of a constant
// passes a double-precision "greater than" but not a single-precision one).

#include "AFWrapper/ObjectiveDecision.h"

#include <gtest/gtest.h>

#include <functional>

using namespace afw;

namespace {

// Feeds made-up measures of answer options to the decision stages and checks the mark score each
// option ends with. A table row holds compact option values, which are turned into full measures,
// handed by reference to one stage and compared as a list of scores. As a row runs a single stage,
// any score that an earlier stage would have left has to be given in the row. The later tests
// cover decisions read from a grey histogram, the statistics and thresholds that feed the stages,
// and a whole question decided in one call.
struct Opt {
    // The rows set these by designated initialisers, which C++ wants in declaration order, so
    // reordering the fields breaks the table. A grey left out is 255, white, and so cannot satisfy
    // a rule that asks for dark ink.
    float f = 0, F = 0, U = 0, N = 0, n = 0, g = 255, G = 255, s = 240;
    int score = 0;
};

// With the area fixed at 100, a count reads as a percentage: n = 81 is 81 % of the cell. Nothing
// ties a ratio to its count, so a row must set both where a stage reads both; s3_r9_above_base
// pairs F = 0.3 with N = 60. The histogram is not filled here, which is why the histogram stage
// has its own tests below.
OptionMeasure make(const Opt& o)
{
    OptionMeasure m;
    m.fillRatio = o.f;
    m.marginFillRatio = o.F;
    m.marginUnionFillRatio = o.U;
    m.marginInkCount = o.N;
    m.inkCount = o.n;
    m.inkGrey = o.g;
    m.marginInkGrey = o.G;
    m.surroundGrey = o.s;
    m.markScore = o.score;
    m.area = 100;
    return m;
}

// The stage changes the options in place, and expected holds one score per option in the same
// order.
struct StageCase {
    // Also becomes the GoogleTest case name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<Opt> options;
    std::function<void(std::vector<OptionMeasure>&)> stage;
    std::vector<int> expected;
};

// Gives four option columns the same threshold T, and the whole block B. The value -1 stands for a
// threshold that could not be determined, the same value listThreshold returns for too few or too
// similar fills.
BlockThresholds thresholds(float T, float B)
{
    BlockThresholds t;
    t.column = {T, T, T, T};
    t.block = B;
    return t;
}

auto stage1(float T, float B)
{
    return [T, B](std::vector<OptionMeasure>& o) { stageThresholds(o, thresholds(T, B)); };
}

// The statistics come from the row's own options, so adding or changing one option can alter the
// verdict on its neighbours. In s3_r8_far_below_strongest the first option loses its 100 at F =
// 0.65 beside a neighbour at 0.96.
auto stage3()
{
    return [](std::vector<OptionMeasure>& o) { stageSingleOption(o, questionStatistics(o)); };
}

// About 0.800000012, so it exceeds the double 0.8 but not itself.
const float k08 = 0.8f;  // the single-precision rounding of 0.8, a hair above it

}  // namespace

class DecisionStage : public ::testing::TestWithParam<StageCase> {};

TEST_P(DecisionStage, ScoresAsTheRulesSay)
{
    const StageCase& c = GetParam();
    std::vector<OptionMeasure> o;
    for (const Opt& x : c.options)
        o.push_back(make(x));
    c.stage(o);
    std::vector<int> scores;
    for (const OptionMeasure& m : o)
        scores.push_back(m.markScore);
    // Comparing whole lists also catches a stage that changes an option the rule should have left
    // alone.
    EXPECT_EQ(scores, c.expected);
}

// A score given in a row is the verdict before the stage: rows that start at 100 and expect 0 show
// a mark being withdrawn, rows without one show a mark being set or withheld. In s2_gap the sorted
// fills are 0.1, 0.15, 0.22 and 0.6, and the scores part between 0.15 and 0.22, at a step of 0.07,
// not at the larger step of 0.38 further up. In s6_veto a fill of 0.59 or an empty inside costs
// the mark, while 0.6 with a single inked pixel keeps it.
INSTANTIATE_TEST_SUITE_P(
    Stages, DecisionStage,
    ::testing::Values(
        // Stage 1: fixed rules; F > 0.8 is single precision, so 0.8f does not pass.
        StageCase{"s1_fill_over_075", {{.f = 0.76f}, {.f = 0.75f}}, stage1(-1, -1), {100, 0}},
        StageCase{"s1_margin_over_08_single", {{.F = 0.81f}, {.F = k08}}, stage1(-1, -1), {100, 0}},
        StageCase{"s1_resets_old_scores", {{.F = 0.1f, .score = 100}}, stage1(-1, -1), {0}},
        StageCase{"s1_column_threshold", {{.F = 0.51f}, {.F = 0.49f}}, stage1(0.3f, 0.35f), {100, 0}},
        StageCase{"s1_block_threshold", {{.F = 0.61f}, {.F = 0.59f}}, stage1(-1, 0.4f), {100, 0}},
        StageCase{"s1_column_far_from_block", {{.F = 0.55f}}, stage1(0.3f, 0.6f), {0}},
        StageCase{"s1_undetermined_thresholds", {{.F = 0.7f}}, stage1(-1, -1), {0}},
        // 0.2f > 0.2 in double precision: the band test holds at 0.2f.
        StageCase{"s1_band_edge_double", {{.F = 0.41f}}, stage1(0.2f, 0.2f), {100}},
        StageCase{"s1_band_top_excluded", {{.F = 0.99f * 0.0f + 0.96f}}, stage1(0.75f, 0.75f), {100}},
        StageCase{"s1_band_top_excluded_low", {{.F = 0.78f}}, stage1(0.75f, 0.75f), {0}},
        // Stage 2: the first gap, clear marks, clear blanks.
        StageCase{"s2_gap",
                  {{.F = 0.1f, .score = 100}, {.F = 0.22f, .score = 100}, {.F = 0.6f}, {.F = 0.15f, .score = 100}},
                  [](auto& o) { stageSpread(o); }, {0, 100, 100, 0}},
        StageCase{"s2_clear_mark", {{.F = 0.3f}, {.F = 0.62f}, {.F = 0.3f}}, [](auto& o) { stageSpread(o); },
                  {0, 100, 0}},
        StageCase{"s2_one_option_untouched", {{.F = 0.9f}}, [](auto& o) { stageSpread(o); }, {0}},
        StageCase{"s2_blank_below_mid", {{.F = 0.05f, .score = 100}, {.F = 0.9f, .score = 100}},
                  [](auto& o) { stageSpread(o); }, {0, 100}},
        // Stage 3, rule by rule.
        StageCase{"s3_r1_dark_fill", {{.f = 0.81f, .F = 0.9f, .U = 0.9f, .N = 90, .g = 149}}, stage3(), {100}},
        StageCase{"s3_r1_double_edge", {{.f = k08, .F = 0.9f, .U = 0.9f, .N = 90, .g = 149}}, stage3(), {100}},
        StageCase{"s3_r2_union", {{.f = 0.5f, .F = 0.9f, .U = 0.81f, .N = 90, .g = 170, .G = 159}}, stage3(), {100}},
        StageCase{"s3_r3_low_margin", {{.f = 0.5f, .F = 0.49f, .U = 0.9f, .N = 49, .g = 170, .G = 170, .score = 100}},
                  stage3(), {0}},
        StageCase{"s3_r4_low_union", {{.f = 0.5f, .F = 0.6f, .U = 0.49f, .N = 60, .g = 170, .G = 170, .score = 100}},
                  stage3(), {0}},
        StageCase{"s3_r5_spread_weak",
                  {{.f = 0.5f, .F = 0.69f, .U = 0.6f, .N = 69, .g = 170, .G = 170, .score = 100},
                   {.f = 0.95f, .F = 1.0f, .U = 0.95f, .N = 100, .g = 100, .G = 100}},
                  stage3(), {0, 100}},
        StageCase{"s3_r6_spread_union",
                  {{.f = 0.5f, .F = 0.75f, .U = 0.71f, .N = 75, .g = 170, .G = 170},
                   {.f = 0.1f, .F = 0.1f, .U = 0.1f, .N = 10, .g = 170, .G = 170}},
                  stage3(), {100, 0}},
        StageCase{"s3_r7_paper_contrast", {{.f = 0.7f, .F = 0.85f, .U = 0.81f, .N = 85, .g = 180, .G = 170, .s = 211}},
                  stage3(), {100}},
        StageCase{"s3_r8_far_below_strongest",
                  {{.f = 0.6f, .F = 0.65f, .U = 0.6f, .N = 65, .g = 180, .G = 180, .score = 100},
                   {.f = 0.6f, .F = 0.96f, .U = 0.6f, .N = 70, .g = 180, .G = 180}},
                  stage3(), {0, 0}},
        StageCase{"s3_r9_above_base",
                  {{.f = 0.6f, .F = 0.79f, .U = 0.76f, .N = 79, .g = 180, .G = 180},
                   {.f = 0.6f, .F = 0.3f, .U = 0.6f, .N = 60, .g = 180, .G = 180}},
                  stage3(), {80, 0}},
        // Stage 4.
        StageCase{"s4_confirm_dark", {{.f = 0.81f, .F = 0.5f, .n = 81, .g = 149}}, [](auto& o) { stageConfirm(o); }, {100}},
        StageCase{"s4_confirm_contrast", {{.f = 0.81f, .F = 0.5f, .n = 81, .g = 159, .s = 240}},
                  [](auto& o) { stageConfirm(o); }, {100}},
        StageCase{"s4_union_dark", {{.f = 0.5f, .F = 0.5f, .U = 0.81f, .n = 50, .g = 200, .G = 159}},
                  [](auto& o) { stageConfirm(o); }, {100}},
        StageCase{"s4_no_ink_inside", {{.f = 0.0f, .F = 0.9f, .U = 0.7f, .n = 0, .g = 200, .G = 200, .score = 100}},
                  [](auto& o) { stageConfirm(o); }, {0}},
        StageCase{"s4_margin_below_06", {{.f = 0.5f, .F = 0.59f, .U = 0.7f, .n = 50, .g = 200, .G = 200, .score = 100}},
                  [](auto& o) { stageConfirm(o); }, {0}},
        StageCase{"s4_keeps_undecided", {{.f = 0.7f, .F = 0.7f, .U = 0.7f, .n = 70, .g = 200, .G = 200, .score = 80}},
                  [](auto& o) { stageConfirm(o); }, {80}},
        // Stage 5 with nothing marked: the strongest wins alone.
        StageCase{"s5_strongest_alone", {{.F = 0.7f, .N = 70}, {.F = 0.2f, .N = 53}, {.F = 0.1f, .N = 10}},
                  [](auto& o) { stageCount(o, thresholds(-1, -1)); }, {100, 0, 0}},
        StageCase{"s5_rival_too_close", {{.F = 0.7f, .N = 70}, {.F = 0.55f, .N = 54}},
                  [](auto& o) { stageCount(o, thresholds(-1, -1)); }, {0, 0}},
        StageCase{"s5_one_marked_unchanged", {{.F = 0.9f, .N = 90, .score = 80}, {.F = 0.7f, .N = 10}},
                  [](auto& o) { stageCount(o, thresholds(-1, -1)); }, {80, 0}},
        StageCase{"s5_too_weak", {{.F = 0.59f, .N = 59}, {.F = 0.1f, .N = 10}},
                  [](auto& o) { stageCount(o, thresholds(-1, -1)); }, {0, 0}},
        // F > 0.6 is compared in double precision: 0.6f passes.
        StageCase{"s5_double_edge", {{.F = 0.6f, .N = 60}, {.F = 0.1f, .N = 10}},
                  [](auto& o) { stageCount(o, thresholds(-1, -1)); }, {100, 0}},
        StageCase{"s5_first_of_equals", {{.F = 0.7f, .N = 70}, {.F = 0.7f, .N = 70}},
                  [](auto& o) { stageCount(o, thresholds(-1, -1)); }, {0, 0}},
        // Stage 6.
        StageCase{"s6_veto", {{.F = 0.59f, .n = 50, .score = 100}, {.F = 0.9f, .n = 0, .score = 100},
                              {.F = 0.6f, .n = 1, .score = 100}},
                  [](auto& o) { stageVeto(o); }, {0, 0, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Histogram of a cell of `area` pixels: `ink` pixels at grey `level`, the
// rest at paper 245.
OptionMeasure withHistogram(float ink, int level, float area = 100.0f)
{
    OptionMeasure m;
    m.area = area;
    m.histogram[level] = int(ink);
    // Written after the ink, so a level of 245 would lose its ink count to the paper. The ink must
    // not exceed the area, or this count turns negative.
    m.histogram[245] = int(area - ink);
    m.surroundGrey = 240;
    // Every option starts out marked, so a 0 after the stage is a mark it has withdrawn.
    m.markScore = 100;
    return m;
}

}  // namespace

TEST(DecisionHistogram, DropsThePaleMarkBesideADarkOne)
{
    // The two cover nearly the same, 100 and 95 pixels, but lie 180 grey levels apart.
    std::vector<OptionMeasure> o = {withHistogram(100, 20), withHistogram(95, 200)};
    stageHistogram(o, thresholds(-1, -1));
    EXPECT_EQ(o[0].markScore, 100);
    EXPECT_EQ(o[1].markScore, 0);
}

TEST(DecisionHistogram, KeepsTwoEquallyDarkMarks)
{
    // Equal cover and a difference of 5 grey levels give no reason to drop either.
    std::vector<OptionMeasure> o = {withHistogram(100, 20), withHistogram(100, 25)};
    stageHistogram(o, thresholds(-1, -1));
    EXPECT_EQ(o[0].markScore, 100);
    EXPECT_EQ(o[1].markScore, 100);
}

TEST(DecisionHistogram, DropsTheLessCoveredOfTwoAtTheSameGrey)
{
    // Both at grey 100; one covers 40 % of its cell: at the grey levels
    // examined the other covers 0.6 more.
    std::vector<OptionMeasure> o = {withHistogram(100, 100), withHistogram(40, 100)};
    stageHistogram(o, thresholds(-1, -1));
    EXPECT_EQ(o[0].markScore, 100);
    EXPECT_EQ(o[1].markScore, 0);
}

TEST(DecisionHistogram, DropsADarkSpeckBesideAWiderPaleMark)
{
    // The other option covers 0.22 more of its cell and the mean grey of its
    // covered pixels is more than 40 levels above this one's.
    std::vector<OptionMeasure> o = {withHistogram(82, 150), withHistogram(60, 20)};
    // The covers differ by 0.82 - 0.60 = 0.22 and the greys by 150 - 20 = 130, far more than the
    // 40 needed.
    stageHistogram(o, thresholds(-1, -1));
    EXPECT_EQ(o[0].markScore, 100);  // covers more than the limit 0.75 at once
    EXPECT_EQ(o[1].markScore, 0);
}

TEST(DecisionStatistics, BaseLevelAndThresholds)
{
    std::vector<OptionMeasure> q;
    for (float F : {0.9f, 0.1f, 0.12f, 0.1f}) {
        OptionMeasure m;
        m.marginFillRatio = F;
        m.marginInkCount = F * 100;
        q.push_back(m);
    }
    // The base level leaves out the largest fill: (0.1 + 0.12 + 0.1) / 3 is 0.107. With 0.9
    // included the mean would be 0.305, and the floor of 0.25 would not show.
    const QuestionStatistics s = questionStatistics(q);
    EXPECT_FLOAT_EQ(s.Fmax, 0.9f);
    EXPECT_FLOAT_EQ(s.Nmax, 90.0f);
    EXPECT_FLOAT_EQ(s.Nmin, 10.0f);
    EXPECT_FLOAT_EQ(s.Flow, 0.25f);  // mean 0.107 raised to the floor

    EXPECT_EQ(listThreshold({0.1f, 0.9f, 0.1f, 0.9f}), -1.0f);        // fewer than 5
    EXPECT_EQ(listThreshold({0.5f, 0.5f, 0.55f, 0.5f, 0.6f}), -1.0f);  // spread below 0.15
    // mean 0.42, median (index 2 of the sorted list) 0.15: the smaller wins.
    EXPECT_FLOAT_EQ(listThreshold({0.9f, 0.1f, 0.15f, 0.1f, 0.85f}), 0.15f);
    // mean 0.6 below the median 0.9.
    EXPECT_FLOAT_EQ(listThreshold({0.9f, 0.9f, 0.9f, 0.1f, 0.2f}), 0.6f);

    // Fewer than 5 questions: no column threshold, but a block threshold
    // over all options when they spread.
    std::vector<std::vector<OptionMeasure>> block(3, std::vector<OptionMeasure>(4));
    // One full option in each of three questions, in columns 0, 2 and 1. A column therefore has
    // just three values, below the five a threshold needs, while the block has twelve.
    block[0][0].marginFillRatio = 1.0f;
    block[1][2].marginFillRatio = 1.0f;
    block[2][1].marginFillRatio = 1.0f;
    const BlockThresholds t = blockThresholds(block);
    // Asserted first because the loop below would pass on an empty list without checking anything.
    ASSERT_EQ(t.column.size(), 4u);
    for (float T : t.column)
        EXPECT_EQ(T, -1.0f);
    // The smaller of median and mean wins here as well. A threshold of 0 is a determined one,
    // unlike -1.
    EXPECT_FLOAT_EQ(t.block, 0.0f);  // 12 values, median 0, mean 0.25
}

TEST(DecisionQuestion, OneSolidMarkAndAnEmptyQuestion)
{
    // Builds a full set of measures from one margin fill per option. Above 0.5 the option counts
    // as inked: 1.1 gives a fill of 0.98 at grey 30, while 0.15 gives 0.1 at grey 140. A margin
    // fill may exceed 1, since it also counts ink outside the cell: 1.1 is 110 pixels against an
    // area of 100.
    auto question = [](std::vector<float> F) {
        std::vector<OptionMeasure> q;
        for (float v : F) {
            OptionMeasure m;
            const bool ink = v > 0.5f;
            m.fillRatio = ink ? 0.98f : 0.1f;
            m.marginFillRatio = v;
            m.marginUnionFillRatio = v * 0.9f;
            m.inkCount = ink ? 98 : 10;
            m.marginInkCount = v * 100;
            m.inkGrey = ink ? 30 : 140;
            m.marginInkGrey = ink ? 35 : 140;
            m.surroundGrey = 240;
            m.area = 100;
            for (int t = 0; t < 256; ++t)
                m.histogram[t] = 0;
            // The ink goes into the same grey level as inkGrey, so the histogram agrees with the
            // other measures.
            m.histogram[ink ? 30 : 140] = int(v * 100);
            m.histogram[245] = 200;
            q.push_back(m);
        }
        return q;
    };
    std::vector<OptionMeasure> one = question({0.15f, 1.1f, 0.15f, 0.14f});
    // Both thresholds are undetermined, so the mark has to be found from the question's own
    // measures.
    decideQuestion(one, questionStatistics(one), thresholds(-1, -1));
    EXPECT_EQ(std::vector<bool>({isMarked(one[0]), isMarked(one[1]), isMarked(one[2]), isMarked(one[3])}),
              std::vector<bool>({false, true, false, false}));
    // One option is always the strongest, here at 0.16, but being strongest must not be enough to
    // mark it.
    std::vector<OptionMeasure> none = question({0.15f, 0.16f, 0.15f, 0.14f});
    decideQuestion(none, questionStatistics(none), thresholds(-1, -1));
    for (const OptionMeasure& m : none)
        EXPECT_FALSE(isMarked(m));
    std::vector<OptionMeasure> empty;
    // questionStatistics runs first and so has to accept an empty list too.
    decideQuestion(empty, questionStatistics(empty), thresholds(-1, -1));  // no options: nothing to do
    EXPECT_TRUE(empty.empty());
}
