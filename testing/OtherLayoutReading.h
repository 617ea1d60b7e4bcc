#pragma once

// Reading a scan with the engine for cards of other layouts in a test: one
// page parsed, and what was read for one element of the page (its
// "schema_obj_id") as the kind of result the test expects.

#include "ParseEngine.h"
#include "result/PageResult.h"

#include <opencv2/core.hpp>

#include <memory>

namespace tallmark::test {

// The page read from `scan`; null when the engine refused it.
inline std::shared_ptr<const marlet::result::PageResult> parsePage(marlet::ParseEngine &engine, const cv::Mat &scan)
{
    auto param = std::make_shared<marlet::ParseParam>();
    param->image = scan;
    std::shared_ptr<const marlet::result::PageResult> result;
    if (!engine.parse(param, &result))
        return nullptr;
    return result;
}

// Null when the page holds no result of that kind for the element.
template <class Result = marlet::result::RegionResult>
const Result *regionResult(const marlet::result::PageResult &page, int elementId)
{
    for (const auto &r : page.objResult)
        if (r->schema_obj_id == elementId)
            return dynamic_cast<const Result *>(r.get());
    return nullptr;
}

} // namespace tallmark::test
