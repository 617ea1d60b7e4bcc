#pragma once

// The decision of the objective reader: which options of a question are
// marked, from the option measures of the question and of its block. Each
// stage is a function of its own so that it can be checked on hand-built
// measures. Single precision unless a rule is documented as double.

#include "AFWrapper/OptionMeasure.h"
#include "QuillonExport.h"

#include <vector>

namespace afw {

struct QuestionStatistics {
    float Nmax = 0.0f;
    float Nmin = 0.0f;
    float Fmax = 0.0f;
    float Flow = 0.25f;
};

struct BlockThresholds {
    std::vector<float> column;  // T(k), -1 when not determined
    float block = -1.0f;        // B, -1 when not determined
    float columnAt(size_t k) const { return k < column.size() ? column[k] : -1.0f; }
};

QUILLON_EXPORT QuestionStatistics questionStatistics(const std::vector<OptionMeasure>& options);

// Threshold of a list of F values: -1 with fewer than 5 values or a standard
// deviation below 0.15, else the smaller of mean and median.
QUILLON_EXPORT float listThreshold(const std::vector<float>& values);
QUILLON_EXPORT BlockThresholds blockThresholds(const std::vector<std::vector<OptionMeasure>>& questions);

QUILLON_EXPORT void stageThresholds(std::vector<OptionMeasure>& o, const BlockThresholds& t);
QUILLON_EXPORT void stageSpread(std::vector<OptionMeasure>& o);
QUILLON_EXPORT void stageSingleOption(std::vector<OptionMeasure>& o, const QuestionStatistics& q);
QUILLON_EXPORT void stageConfirm(std::vector<OptionMeasure>& o);
QUILLON_EXPORT void stageCount(std::vector<OptionMeasure>& o, const BlockThresholds& t);
QUILLON_EXPORT void stageHistogram(std::vector<OptionMeasure>& o, const BlockThresholds& t);
QUILLON_EXPORT void stageVeto(std::vector<OptionMeasure>& o);

// Stages 1 to 6 in order; the marked options are those scoring 50 or more.
QUILLON_EXPORT void decideQuestion(std::vector<OptionMeasure>& o, const QuestionStatistics& q,
                                   const BlockThresholds& t);

inline bool isMarked(const OptionMeasure& o)
{
    return o.markScore >= 50;
}

}  // namespace afw
