#pragma once

// The score-grid element (type 20015): a single row of printed cells, each
// standing for a score value, through which a marker draws a line to award
// that value.

#include "schema/SchemaRecords.h"

#include <vector>

namespace marlet::schema {

struct MARLET_EXPORT ScoreGridCell
{
    int tag = 0;        // not read by the engine
    int group = 0;      // cells of one group compete; 0 or less never scores
    float value = 0.0f; // the score the cell awards
};

struct MARLET_EXPORT SchemaScoreGrid : SchemaObject
{
    std::vector<ScoreGridCell> cells; // left to right
};

} // namespace marlet::schema
