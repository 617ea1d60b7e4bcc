/*
 * Decides which options of a question are marked by giving each a markScore of 0, 80 or 100.
 * blockThresholds learns fill levels from all questions of a block and questionStatistics sums up
 * a single question; decideQuestion then runs the stages over that question's options. A stage may
 * overwrite what an earlier one decided and leaves the score alone where none of its rules
 * applies, so the order of the stages is part of the result.
 */
#include "AFWrapper/ObjectiveDecision.h"

#include <algorithm>
#include <cmath>

namespace afw {

namespace {

// Limits such as 0.2 have no exact float form. Comparing in double decides the borderline values:
// 0.2f widens to slightly more than 0.2 and so passes "> 0.2".
double wide(float v)
{
    return double(v);
}

// 0.2 < T < 0.75 (the lower bound in double precision).
bool inBand(float t)
{
    return wide(t) > 0.2 && t < 0.75f;
}

// Also false when either threshold is missing: T = -1 is out of the band, and B = -1 is more than
// 1.2 away from any T inside it.
bool columnAgrees(float T, float B)
{
    return inBand(T) && std::fabs(wide(T) - wide(B)) < 0.2;
}

}  // namespace

QuestionStatistics questionStatistics(const std::vector<OptionMeasure>& options)
{
    QuestionStatistics q;
    if (options.empty())
        return q;
    q.Nmax = options.front().marginInkCount;
    q.Nmin = options.front().marginInkCount;
    float Fmax = 0.0f;
    for (const OptionMeasure& o : options) {
        q.Nmax = std::max(q.Nmax, o.marginInkCount);
        q.Nmin = std::min(q.Nmin, o.marginInkCount);
        Fmax = std::max(Fmax, o.marginFillRatio);
    }
    q.Fmax = Fmax;
    double c = wide(Fmax) - 0.2;
    if (c < 0.4)
        c = 0.4;
    float m = 0.0f;
    // Averages the fill of the emptier options, with the cut-off tightened after the first round.
    // Ratios 0.3, 0.3 and 0.9 start with c = 0.7, average 0.3, set c to 0.45 and average 0.3
    // again.
    for (int round = 0; round < 2; ++round) {
        float sum = 0.0f;
        int count = 0;
        for (const OptionMeasure& o : options) {
            if (wide(o.marginFillRatio) < c) {
                sum += o.marginFillRatio;
                ++count;
            }
        }
        m = count > 0 ? sum / float(count) : 0.0f;
        c = wide(m) + 0.15;
    }
    // If no option lay below the cut-off, m is 0 and Flow becomes 0.25.
    q.Flow = std::min(std::max(m, 0.25f), 0.5f);
    return q;
}

// Returns a level for the unfilled options, or -1 when there are fewer than five values or they
// spread too little to separate two groups. For 0.3, 0.3, 0.3, 0.9, 0.9 the mean is 0.54 and the
// median 0.3, so the result is 0.3.
float listThreshold(const std::vector<float>& values)
{
    const size_t n = values.size();
    if (n < 5)
        return -1.0f;
    double sum = 0.0;
    for (float v : values)
        sum += v;
    const double mean = sum / double(n);
    double var = 0.0;
    for (float v : values)
        var += (v - mean) * (v - mean);
    const double sd = std::sqrt(var / double(n));
    if (sd < 0.15)
        return -1.0f;
    std::vector<float> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // With an even number of values this is the upper of the two middle ones.
    const float median = sorted[n / 2];
    return std::min(float(mean), median);
}

BlockThresholds blockThresholds(const std::vector<std::vector<OptionMeasure>>& questions)
{
    BlockThresholds t;
    size_t K = 0;
    for (const auto& q : questions)
        K = std::max(K, q.size());
    t.column.assign(K, -1.0f);
    std::vector<float> all;
    for (size_t k = 0; k < K; ++k) {
        std::vector<float> column;
        for (const auto& q : questions) {
            // Questions may differ in their number of options; a short one adds nothing to the
            // columns it lacks.
            if (q.size() > k) {
                column.push_back(q[k].marginFillRatio);
                all.push_back(q[k].marginFillRatio);
            }
        }
        t.column[k] = listThreshold(column);
    }
    t.block = listThreshold(all);
    return t;
}

void stageThresholds(std::vector<OptionMeasure>& o, const BlockThresholds& t)
{
    const float B = t.block;
    for (size_t k = 0; k < o.size(); ++k) {
        OptionMeasure& m = o[k];
        const float T = t.columnAt(k);
        m.markScore = 0;
        const bool byColumn = columnAgrees(T, B) && wide(m.marginFillRatio) > wide(T) + 0.2;
        const bool byBlock = inBand(B) && wide(m.marginFillRatio) > wide(B) + 0.2;
        if (byColumn || byBlock || m.fillRatio > 0.75f || m.marginFillRatio > 0.8f)
            m.markScore = 100;
    }
}

void stageSpread(std::vector<OptionMeasure>& o)
{
    const size_t m = o.size();
    if (m < 2)
        return;
    std::vector<float> v;
    for (const OptionMeasure& x : o)
        v.push_back(x.marginFillRatio);
    std::sort(v.begin(), v.end());
    // Looks for the first clear jump between neighbouring sorted ratios. In 0.3, 0.35, 0.7 the
    // jump is 0.35, so everything above the midpoint 0.525 is marked.
    for (size_t j = 1; j < m; ++j) {
        if (v[j] >= 0.5f && wide(v[j - 1]) >= 0.2 && v[j] - v[j - 1] > 0.25f) {
            const float mid = float((wide(v[j - 1]) + wide(v[j])) / 2.0);
            for (OptionMeasure& x : o)
                if (x.marginFillRatio > mid)
                    x.markScore = 100;
            break;
        }
    }
    // The floor of 0.35 keeps a very empty option from lowering the bar: an option must exceed 0.6
    // at least, or 0.7 when the emptiest is at 0.45.
    const float low = std::max(v[0], 0.35f);
    for (OptionMeasure& x : o)
        if (x.marginFillRatio > 0.55f && x.marginFillRatio > low + 0.25f)
            x.markScore = 100;
    // Clears options far behind the fullest. With ratios from 0.3 to 0.9, high is 0.8, low 0.35
    // and mid 0.575; an option at 0.48 is cleared, while one at 0.52 stays because it is within
    // 0.4 of the fullest.
    const float high = std::min(std::max(v[m - 1], 0.55f), 0.8f);
    const float mid = (high + low) / 2.0f;
    for (OptionMeasure& x : o)
        if (wide(x.marginFillRatio) < 0.8 && x.marginFillRatio < mid && x.marginFillRatio < v[m - 1] - 0.4f)
            x.markScore = 0;
}

// The first rule that fits decides, so well-filled dark options are accepted before the clearing
// rules see them. The score of 80 comes from the last rule alone: with Fmax 0.85, Flow 0.3 and no
// spread, an option with F = 0.6 and U = 0.78 gets it.
void stageSingleOption(std::vector<OptionMeasure>& o, const QuestionStatistics& q)
{
    // True when ink amounts differ clearly within the question: 200 against 100 passes, since 120
    // exceeds 100.
    const bool spread = wide(q.Nmax) * 0.6 > wide(q.Nmin);
    for (OptionMeasure& x : o) {
        const float f = x.fillRatio, F = x.marginFillRatio, U = x.marginUnionFillRatio;
        const float g = x.inkGrey, G = x.marginInkGrey, s = x.surroundGrey, N = x.marginInkCount;
        if (wide(f) > 0.8 && g < 150.0f)
            x.markScore = 100;
        else if (wide(U) > 0.8 && G < 160.0f)
            x.markScore = 100;
        else if (F < 0.5f)
            x.markScore = 0;
        else if (U < 0.5f)
            x.markScore = 0;
        else if (spread && wide(F) < 0.7 && wide(q.Nmax) * 0.75 > wide(N))
            x.markScore = 0;
        else if (spread && wide(U) > 0.7)
            x.markScore = 100;
        else if (wide(U) > 0.8 && s - 40.0f > G)
            x.markScore = 100;
        else if (wide(F) < 0.8 && std::min(wide(q.Fmax), 1.0) - wide(F) > 0.3)
            x.markScore = 0;
        else if (U > 0.75f && wide(q.Fmax) - wide(q.Flow) > 0.2 && wide(F) > wide(q.Flow) + 0.25)
            x.markScore = 80;
    }
}

// Checks each option on its own, without the question's statistics. The contrast rule admits ink
// lighter than the fixed limit of 150: on a surround of 240, a well-filled option with ink at 155
// is still marked.
void stageConfirm(std::vector<OptionMeasure>& o)
{
    for (OptionMeasure& x : o) {
        if (wide(x.fillRatio) > 0.8 && x.inkGrey < 150.0f)
            x.markScore = 100;
        else if (wide(x.fillRatio) > 0.8 && x.surroundGrey - 80.0f > x.inkGrey)
            x.markScore = 100;
        else if (wide(x.marginUnionFillRatio) > 0.8 && x.marginInkGrey < 160.0f)
            x.markScore = 100;
        else if (wide(x.inkCount) < 0.55 || wide(x.marginFillRatio) < 0.6)
            x.markScore = 0;
    }
}

namespace {

struct Cumulative {
    float R[256];
    float M[256];
};

// R[t] is the share of the area with grey t or darker, and M[t] the mean grey of just those
// pixels, or 0 while there are none.
Cumulative cumulativeOf(const OptionMeasure& x)
{
    Cumulative c;
    double count = 0.0, weighted = 0.0;
    for (int t = 0; t < 256; ++t) {
        count += x.histogram[t];
        weighted += double(t) * x.histogram[t];
        c.R[t] = float(count) / x.area;
        c.M[t] = count > 0.0 ? float(weighted / count) : 0.0f;
    }
    return c;
}

}  // namespace

// Withdraws marks from options that are clearly less filled than another option of the question at
// the same or a darker grey level; it never adds one.
void stageHistogram(std::vector<OptionMeasure>& o, const BlockThresholds& t)
{
    int sum = 0, count = 0;
    for (const OptionMeasure& x : o) {
        if (x.surroundGrey > 160.0f) {
            sum = int(float(sum) + x.surroundGrey);
            ++count;
        }
    }
    // P is the paper's grey level. It stays at 220 when no surround is brighter than 160 or their
    // mean is below 180; otherwise it is the mean, raised to at least 200.
    int P = 220;
    if (count > 0) {
        const int mean = sum / count;
        if (mean >= 180)
            P = std::max(mean, 200);
    }
    // P is at least 200, so the scan starts at 130 or later and the index tt - 15 stays valid. P =
    // 220 scans greys 150 to 189.
    const int start = std::max(P - 70, 128);
    const int end = P - 30;

    std::vector<Cumulative> cum;
    cum.reserve(o.size());
    for (const OptionMeasure& x : o)
        cum.push_back(cumulativeOf(x));

    const float B = t.block;
    for (size_t k = 0; k < o.size(); ++k) {
        if (!isMarked(o[k]))
            continue;
        const float T = t.columnAt(k);
        // The fill at which an option no longer has to fear its rivals, 0.25 above the learned
        // level but at most 0.8: a column threshold of 0.4 gives 0.65.
        float L = 0.75f;
        if (columnAgrees(T, B))
            L = wide(T) + 0.25 < 0.8 ? T + 0.25f : 0.8f;
        else if (inBand(B))
            L = wide(B) + 0.25 < 0.8 ? B + 0.25f : 0.8f;
        for (int tt = start; tt < end; ++tt) {
            if (cum[k].R[tt] > L)
                break;
            // Rivals are compared whether marked or not, from tables computed beforehand, so a
            // mark withdrawn earlier does not change later comparisons. A rival at 0.7 fifteen
            // greys darker clears an option that has reached only 0.4.
            for (size_t m = 0; m < o.size(); ++m) {
                if (m == k)
                    continue;
                if (wide(cum[m].R[tt - 15]) >= 0.6) {
                    if (cum[m].R[tt - 15] - cum[k].R[tt] > 0.25f)
                        o[k].markScore = 0;
                    const float d = cum[m].R[tt] - cum[k].R[tt];
                    if (d > 0.35f)
                        o[k].markScore = 0;
                    if (d > 0.15f && cum[m].M[tt] > cum[k].M[tt] + 40.0f)
                        o[k].markScore = 0;
                }
            }
            if (o[k].markScore < 50)
                break;
        }
    }
}

// A single mark is left as it is; several go to stageHistogram. With none, the option with the
// most ink is promoted if it stands out: against 200, a rival at 150 is no obstacle (195), but one
// at 160 is (208).
void stageCount(std::vector<OptionMeasure>& o, const BlockThresholds& t)
{
    int marked = 0;
    for (const OptionMeasure& x : o)
        marked += isMarked(x) ? 1 : 0;
    if (marked == 0) {
        if (o.empty())
            return;
        size_t best = 0;
        for (size_t i = 1; i < o.size(); ++i)
            if (o[i].marginInkCount > o[best].marginInkCount)
                best = i;
        if (wide(o[best].marginFillRatio) <= 0.6)
            return;
        for (size_t i = 0; i < o.size(); ++i)
            if (i != best && wide(o[i].marginInkCount) * 1.3 > wide(o[best].marginInkCount))
                return;
        o[best].markScore = 100;
    } else if (marked >= 2) {
        stageHistogram(o, t);
    }
}

// Has to come last, because earlier stages can mark an option below these limits: stageConfirm
// accepts a dark option with fillRatio 0.85 even if its marginFillRatio is 0.55, and that mark is
// removed here.
void stageVeto(std::vector<OptionMeasure>& o)
{
    for (OptionMeasure& x : o)
        if (wide(x.inkCount) < 0.55 || wide(x.marginFillRatio) < 0.6)
            x.markScore = 0;
}

// q must come from these same options, and t from the block they belong to, with the options in
// the same column order.
void decideQuestion(std::vector<OptionMeasure>& o, const QuestionStatistics& q, const BlockThresholds& t)
{
    stageThresholds(o, t);
    stageSpread(o);
    stageSingleOption(o, q);
    stageConfirm(o);
    stageCount(o, t);
    stageVeto(o);
}

}  // namespace afw
