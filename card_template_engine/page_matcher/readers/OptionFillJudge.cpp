#include "page_matcher/readers/OptionFillJudge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace marlet {
namespace {

constexpr std::int32_t kMarked = 100;
constexpr std::int32_t kLikely = 80;
constexpr std::int32_t kCleared = 0;

bool filled(const OptionItemInfo& item)
{
    return item.fill_score >= 50;
}

// A 1-bit scan (or a JPEG of one) leaves almost no pixel between black and
// white: under 1 % of the outer box lies between grey 33 and 223.
bool bilevel(const OptionItemInfo& item)
{
    std::int64_t all = 0;
    std::int64_t between = 0;
    for (int level = 0; level < 256; ++level) {
        all += item.extern_hist[static_cast<size_t>(level)];
        if (level >= 33 && level <= 223)
            between += item.extern_hist[static_cast<size_t>(level)];
    }
    return all > 0 && between * 100 < all;
}

// The typical ratio of the empty options: the mean of the values below a cut
// taken from the largest value, refined once.
void blankLevel(const std::vector<float>& values, float maxValue, float& blankFill, float& blankCut)
{
    auto meanBelow = [&values](float cut) {
        float sum = 0.0f;
        int count = 0;
        for (float v : values)
            if (v < cut) {
                sum += v;
                ++count;
            }
        return count > 0 ? sum / static_cast<float>(count) : 0.0f;
    };
    float cut = maxValue - 0.2f;
    if (cut < 0.4f)
        cut = 0.4f;
    const float first = meanBelow(cut);
    const float newCut = first + 0.15f;
    const float second = meanBelow(newCut);
    blankCut = newCut;
    blankFill = std::min(0.5f, std::max(0.25f, second));
}

// The reference of a list of ratios: when there are five values or more and
// they spread (population deviation 0.15 or more), the smaller of the median
// (index count / 2 of the sorted values) and the mean; otherwise -1.
float spreadReference(std::vector<float> values)
{
    if (values.size() < 5)
        return -1.0f;
    double sum = 0.0;
    for (float v : values)
        sum += v;
    const float mean = static_cast<float>(sum / static_cast<double>(values.size()));
    double squares = 0.0;
    for (float v : values)
        squares += (static_cast<double>(v) - mean) * (static_cast<double>(v) - mean);
    const float deviation = static_cast<float>(std::sqrt(squares / static_cast<double>(values.size())));
    if (deviation < 0.15f)
        return -1.0f;
    std::sort(values.begin(), values.end());
    return std::min(values[values.size() / 2], mean);
}

bool inReferenceRange(float v)
{
    return v > 0.2f && v < 0.75f;
}

float positionRef(const OptionPositionRefs& refs, size_t i)
{
    return i < refs.position_refs.size() ? refs.position_refs[i] : -1.0f;
}

// Cumulative tables of an outer-box histogram over the grey levels.
struct HistTables
{
    std::int64_t cnt[256];
    std::int64_t sum[256];
    float area;

    explicit HistTables(const OptionItemInfo& item)
        : area(item.item_area)
    {
        std::int64_t c = 0;
        std::int64_t s = 0;
        for (int j = 0; j < 256; ++j) {
            const std::int64_t h = item.extern_hist[static_cast<size_t>(j)];
            c += h;
            s += static_cast<std::int64_t>(j) * h;
            cnt[j] = c;
            sum[j] = s;
        }
    }
    float mean(int j) const { return cnt[j] == 0 ? 0.0f : static_cast<float>(sum[j]) / static_cast<float>(cnt[j]); }
    // A count as a share of the inner area; an option without area has none.
    float share(std::int64_t count) const { return area > 0.0f ? static_cast<float>(count) / area : 0.0f; }
    float frac(int j) const { return share(cnt[j]); }
};

// The outer and inner dark ratios counting only the pixels at least 15 grey
// levels below the ink threshold, from the outer box's histogram. A light
// printed tint sits a few levels above the threshold taken from white paper
// nearby, and the scanner's halo around print on it falls just below; such
// pixels are not ink. The inner box's share of those pixels is at most the
// outer box's. Neither ratio ever exceeds the plain one; a record without a
// histogram keeps its ratios.
struct DeepFill
{
    float extern_fill;
    float item_fill;
    float extern_union;
};

DeepFill deepFill(const OptionItemInfo& item)
{
    DeepFill out{item.extern_fill_ratio, item.item_fill_ratio, item.extern_union_ratio};
    if (item.item_area <= 0.0f)
        return out;
    const float limit = item.binary_threshold - 15.0f;
    std::int64_t total = 0;
    std::int64_t deep = 0;
    for (int j = 0; j < 256; ++j) {
        const std::int64_t h = item.extern_hist[static_cast<size_t>(j)];
        total += h;
        if (static_cast<float>(j) <= limit)
            deep += h;
    }
    if (total == 0)
        return out;
    out.extern_fill = std::min(static_cast<float>(deep) / item.item_area, item.extern_fill_ratio);
    out.item_fill = std::min(item.item_fill_ratio, out.extern_fill);
    if (item.union_area > 0.0f)
        out.extern_union = std::min(static_cast<float>(deep) / item.union_area, item.extern_union_ratio);
    return out;
}

// A mark likely, though not certain, by its group's blank level: judged, like
// the reference rules, on the clearly dark pixels only.
bool likelyAboveBlank(const OptionItemInfo& item, const OptionGroupInfo& g)
{
    const DeepFill deep = deepFill(item);
    return deep.extern_union > 0.75f && g.max_extern_fill - g.blank_extern_fill > 0.2f &&
           deep.extern_fill > g.blank_extern_fill + 0.25f;
}

} // namespace

void collect_group_stats(OptionGroupInfo& g)
{
    if (g.items.empty())
        return;
    const OptionItemInfo& first = g.items.front();
    g.max_item_black = g.min_item_black = first.item_black_count;
    g.max_extern_black = g.min_extern_black = first.extern_black_count;
    g.max_extern_fill = 0.0f;
    g.min_extern_fill = 0.15f;
    g.max_union_fill = 0.0f;
    g.min_union_fill = 0.15f;
    std::vector<float> fills, unions;
    for (const OptionItemInfo& item : g.items) {
        g.max_item_black = std::max(g.max_item_black, item.item_black_count);
        g.min_item_black = std::min(g.min_item_black, item.item_black_count);
        g.max_extern_black = std::max(g.max_extern_black, item.extern_black_count);
        g.min_extern_black = std::min(g.min_extern_black, item.extern_black_count);
        g.max_extern_fill = std::max(g.max_extern_fill, item.extern_fill_ratio);
        g.min_extern_fill = std::min(g.min_extern_fill, item.extern_fill_ratio);
        g.max_union_fill = std::max(g.max_union_fill, item.extern_union_ratio);
        g.min_union_fill = std::min(g.min_union_fill, item.extern_union_ratio);
        fills.push_back(item.extern_fill_ratio);
        unions.push_back(item.extern_union_ratio);
    }
    blankLevel(fills, g.max_extern_fill, g.blank_extern_fill, g.blank_extern_cut);
    blankLevel(unions, g.max_union_fill, g.blank_union_fill, g.blank_union_cut);
}

OptionPositionRefs collect_position_refs(const std::vector<OptionGroupInfo>& groups)
{
    OptionPositionRefs refs;
    size_t widest = 0;
    bool any = false;
    for (const OptionGroupInfo& g : groups) {
        if (!any || g.items.size() > widest) {
            widest = g.items.size();
            any = true;
        }
    }
    if (!any)
        return refs;
    refs.position_refs.assign(widest, -1.0f);
    std::vector<float> all;
    for (size_t s = 0; s < widest; ++s) {
        std::vector<float> values;
        for (const OptionGroupInfo& g : groups)
            if (g.items.size() > s) {
                values.push_back(g.items[s].extern_fill_ratio);
                all.push_back(g.items[s].extern_fill_ratio);
            }
        refs.position_refs[s] = spreadReference(values);
    }
    refs.page_ref = spreadReference(all);
    return refs;
}

void mark_by_refs(OptionGroupInfo& g, const OptionPositionRefs& refs)
{
    const float pageRef = refs.page_ref;
    for (size_t i = 0; i < g.items.size(); ++i) {
        OptionItemInfo& item = g.items[i];
        // Only clearly dark pixels count here (see deepFill).
        const DeepFill deep = deepFill(item);
        const float r = deep.extern_fill;
        const float fill = deep.item_fill;
        const float a = positionRef(refs, i);
        if (inReferenceRange(a) && std::fabs(a - pageRef) < 0.2f && r > a + 0.2f)
            item.fill_score = kMarked;
        else if ((inReferenceRange(pageRef) && r > pageRef + 0.2f) || fill > 0.75f || r > 0.8f)
            item.fill_score = kMarked;
    }
}

void mark_by_ratio_gap(OptionGroupInfo& g)
{
    const size_t n = g.items.size();
    if (n < 2)
        return;
    std::vector<float> s;
    for (const OptionItemInfo& item : g.items)
        s.push_back(item.extern_fill_ratio);
    std::sort(s.begin(), s.end());

    // The first clear gap between light and dark values.
    for (size_t i = 1; i < n; ++i) {
        if (s[i] >= 0.5f && s[i - 1] >= 0.2f && s[i] - s[i - 1] > 0.25f) {
            const float cut = (s[i - 1] + s[i]) * 0.5f;
            for (OptionItemInfo& item : g.items)
                if (item.extern_fill_ratio > cut)
                    item.fill_score = kMarked;
            break;
        }
    }

    float low = s.front();
    if (low < 0.35f)
        low = 0.35f;
    for (OptionItemInfo& item : g.items)
        if (item.extern_fill_ratio > 0.55f && item.extern_fill_ratio > low + 0.25f)
            item.fill_score = kMarked;

    float high = s.back();
    if (high < 0.55f)
        high = 0.55f;
    if (high > 0.8f)
        high = 0.8f;
    const float mid = (low + high) * 0.5f;
    for (OptionItemInfo& item : g.items) {
        const float r = item.extern_fill_ratio;
        if (r < 0.8f && r < mid && r < s.back() - 0.4f)
            item.fill_score = kCleared;
    }
}

void mark_by_group_stats(OptionGroupInfo& g)
{
    const size_t n = g.items.size();
    const float B = g.max_extern_black;
    const float b = g.min_extern_black;
    for (OptionItemInfo& item : g.items) {
        const float r = item.extern_fill_ratio;
        const float u = item.extern_union_ratio;
        if (item.item_fill_ratio > 0.8f && item.item_black_gray_mean < 150.0f)
            item.fill_score = kMarked;
        else if (u > 0.8f && item.extern_black_gray_mean < 160.0f)
            item.fill_score = kMarked;
        else if (n == 1 && r > 0.7f)
            item.fill_score = kMarked;
        else if (r < 0.5f)
            item.fill_score = kCleared;
        else if (u < 0.5f)
            item.fill_score = kCleared;
        else if (B * 0.6f > b && r < 0.7f && item.extern_black_count < B * 0.75f)
            item.fill_score = kCleared;
        else if (B * 0.6f > b && u > 0.7f)
            item.fill_score = kMarked;
        else if (u > 0.8f && item.extern_black_gray_mean < item.paper_gray - 40.0f)
            item.fill_score = kMarked;
        else if (r < 0.8f && std::min(g.max_extern_fill, 1.0f) - r > 0.3f)
            item.fill_score = kCleared;
        else if (likelyAboveBlank(item, g))
            item.fill_score = kLikely;
    }
}

void mark_by_item_stats(OptionGroupInfo& g)
{
    for (OptionItemInfo& item : g.items) {
        if (item.item_fill_ratio > 0.8f && item.item_black_gray_mean < 150.0f)
            item.fill_score = kMarked;
        else if (item.item_fill_ratio > 0.8f && item.item_black_gray_mean < item.paper_gray - 80.0f)
            item.fill_score = kMarked;
        else if (item.extern_union_ratio > 0.8f && item.extern_black_gray_mean < 160.0f)
            item.fill_score = kMarked;
        else if (item.item_fill_ratio < 0.55f || item.extern_fill_ratio < 0.6f)
            item.fill_score = kCleared;
    }
}

int paper_gray_level(const OptionGroupInfo& g)
{
    int sum = 0;
    int count = 0;
    for (const OptionItemInfo& item : g.items)
        if (item.paper_gray > 160.0f) {
            sum = static_cast<int>(static_cast<float>(sum) + item.paper_gray);
            ++count;
        }
    int mean = count > 0 ? sum / count : 0;
    if (count == 0 || mean < 180)
        mean = 220;
    return mean < 200 ? 200 : mean;
}

void unmark_by_histograms(OptionGroupInfo& g, const OptionPositionRefs& refs)
{
    const size_t n = g.items.size();
    size_t marked = 0;
    for (const OptionItemInfo& item : g.items)
        if (filled(item))
            ++marked;
    if (marked < 2)
        return;

    std::vector<HistTables> tables;
    tables.reserve(n);
    for (const OptionItemInfo& item : g.items)
        tables.emplace_back(item);

    const int P = paper_gray_level(g);
    const int lo = std::max(P - 70, 128);
    const int hi = P - 30;
    float darkest = g.items.front().item_gray_mean;
    for (const OptionItemInfo& item : g.items)
        darkest = std::min(darkest, item.item_gray_mean);
    const int D = static_cast<int>(darkest);
    const float pageRef = refs.page_ref;

    for (size_t k = 0; k < n; ++k) {
        OptionItemInfo& item = g.items[k];
        if (!filled(item))
            continue;
        const float m = item.item_gray_mean;
        if ((m > static_cast<float>(P - 70) && m > static_cast<float>(D + 55)) ||
            (m > 150.0f && m > static_cast<float>(D + 55)) || (m > 140.0f && m > static_cast<float>(D + 60))) {
            item.fill_score = kCleared;
            continue;
        }

        float L = 0.75f;
        if (inReferenceRange(pageRef)) {
            L = std::min(pageRef + 0.25f, 0.8f);
            const float a = positionRef(refs, k);
            if (inReferenceRange(a) && std::fabs(a - pageRef) < 0.2f)
                L = std::min(a + 0.25f, 0.8f);
        }

        const HistTables& K = tables[k];
        for (size_t j = 0; j < n && filled(item); ++j) {
            if (j == k)
                continue;
            const HistTables& J = tables[j];

            // Tail test: k's lighter dark pixels against j's pixels of the
            // same rank.
            for (int i = lo; i < hi && filled(item); ++i) {
                if (!(K.frac(i) < 0.65f && K.share(K.cnt[hi] - K.cnt[i]) > 0.2f))
                    continue;
                const float mk = static_cast<float>(K.sum[hi] - K.sum[i]) / static_cast<float>(K.cnt[hi] - K.cnt[i]);
                int c = -1;
                for (int level = 0; level < hi; ++level)
                    if (J.cnt[level] > K.cnt[i]) {
                        c = level;
                        break;
                    }
                if (c < 0)
                    continue;
                const std::int64_t d = K.cnt[i] - J.cnt[c];
                const std::int64_t nj = J.cnt[hi] - J.cnt[c + 1] + d;
                const std::int64_t sj = J.sum[hi] - J.sum[c + 1] + static_cast<std::int64_t>(c) * d;
                if (J.share(nj) > 0.2f && mk > static_cast<float>(sj) / static_cast<float>(nj) + 25.0f)
                    item.fill_score = kCleared;
            }

            // Profile test: the cumulative shares of k and j level by level.
            for (int i = lo; i < hi && filled(item); ++i) {
                if (K.frac(i) > L)
                    break;
                const float shifted = J.frac(i - 15);
                if (shifted < 0.6f)
                    continue;
                if (shifted - K.frac(i) > 0.25f) {
                    item.fill_score = kCleared;
                    break;
                }
                const float z = K.share(K.cnt[hi] - K.cnt[i]) - J.share(J.cnt[hi] - J.cnt[i]);
                if (J.frac(i) - K.frac(i) > 0.3f && z > 0.2f) {
                    item.fill_score = kCleared;
                    break;
                }
                if (J.frac(i) - K.frac(i) > 0.15f && K.mean(i) - 40.0f > J.mean(i)) {
                    item.fill_score = kCleared;
                    break;
                }
            }
        }
    }
}

void mark_single_fallback(OptionGroupInfo& g, const OptionPositionRefs& refs)
{
    for (const OptionItemInfo& item : g.items)
        if (filled(item))
            return;
    if (g.items.empty())
        return;
    size_t q = 0;
    for (size_t i = 1; i < g.items.size(); ++i)
        if (g.items[i].extern_black_count > g.items[q].extern_black_count)
            q = i;
    OptionItemInfo& best = g.items[q];

    // Bounds low enough for pencil that a 1-bit scanner turned into a dot
    // pattern over about half of a bubble with a thick printed ring; the
    // option must still hold 1.3 times the dark pixels of every other one.
    // On a 1-bit scan a faint mark keeps only part of its dots while the
    // letters printed inside the bubbles carry very different amounts of ink
    // (a "B" far more than a "C"), so a faint mark on a light letter leads a
    // heavy empty letter by less: there 1.15 times is enough. This only adds
    // a mark to a group that would otherwise read empty, and only when every
    // box of the group is bilevel.
    if (best.extern_fill_ratio > 0.4f && best.item_fill_ratio > 0.35f && g.items.size() > 1) {
        const bool allBilevel =
            std::all_of(g.items.begin(), g.items.end(), [](const OptionItemInfo& item) { return bilevel(item); });
        const float lead = allBilevel ? 1.15f : 1.3f;
        bool alone = true;
        for (size_t p = 0; p < g.items.size(); ++p)
            if (p != q && g.items[p].extern_black_count * lead > best.extern_black_count)
                alone = false;
        if (alone)
            best.fill_score = kMarked;
    }

    const float pageRef = refs.page_ref;
    if (inReferenceRange(pageRef) && best.extern_fill_ratio > pageRef + 0.2f) {
        bool apart = true;
        for (size_t p = 0; p < g.items.size(); ++p) {
            if (p == q)
                continue;
            const OptionItemInfo& other = g.items[p];
            if (!(best.item_gray_mean + 40.0f <= other.item_gray_mean &&
                  other.extern_fill_ratio + 0.15f <= best.extern_fill_ratio))
                apart = false;
        }
        if (apart)
            best.fill_score = kMarked;
    }
}

void judge_option_groups(std::vector<OptionGroupInfo>& groups)
{
    for (OptionGroupInfo& g : groups)
        collect_group_stats(g);
    const OptionPositionRefs refs = collect_position_refs(groups);
    for (OptionGroupInfo& g : groups) {
        if (g.items.empty())
            continue;
        for (OptionItemInfo& item : g.items)
            item.fill_score = 0;
        mark_by_refs(g, refs);
        if (g.items.size() > 1)
            mark_by_ratio_gap(g);
        mark_by_group_stats(g);
        mark_by_item_stats(g);
        unmark_by_histograms(g, refs);
        mark_single_fallback(g, refs);
    }
}

} // namespace marlet
