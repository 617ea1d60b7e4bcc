#pragma once

// Fill judging of optical-mark options. For every option of every group the
// judging writes fill_score: 0 (empty), 80 or 100; a score of 50 or more
// counts as filled. It uses no per-scanner settings: every option is compared
// with references built from the same page (the empty options of its group,
// the same position in the other groups, the whole page, the sorted values of
// its group, and the grey histograms of the group's other options). The
// passes run in a fixed order and each may set or clear what the earlier ones
// left. Every constant here is part of the behaviour.

#include "page_matcher/readers/OptionItemPropertyCollector.h"

#include <vector>

namespace marlet {

// References of one page, built over all groups of one judging.
struct OptionPositionRefs
{
    std::vector<float> position_refs; // one per option position, -1 when unknown
    float page_ref = -1.0f;           // -1 when unknown
};

// Judges every option of every group in place.
void judge_option_groups(std::vector<OptionGroupInfo>& groups);

// The passes, exposed for their own tests.
void collect_group_stats(OptionGroupInfo& group);
OptionPositionRefs collect_position_refs(const std::vector<OptionGroupInfo>& groups);
void mark_by_refs(OptionGroupInfo& group, const OptionPositionRefs& refs);
void mark_by_ratio_gap(OptionGroupInfo& group);
void mark_by_group_stats(OptionGroupInfo& group);
void mark_by_item_stats(OptionGroupInfo& group);
int paper_gray_level(const OptionGroupInfo& group);
void unmark_by_histograms(OptionGroupInfo& group, const OptionPositionRefs& refs);
void mark_single_fallback(OptionGroupInfo& group, const OptionPositionRefs& refs);

} // namespace marlet
