#pragma once

#include "page_matcher/ObjReader.h"

#include <functional>
#include <string>

namespace marlet::detail {

// Reads every element of `type` on the page: the template rectangle mapped to
// the corrected page, the region geometry filled, the region's rectangle on
// the upright page cut to the page's extent and decoded. A region wholly off
// the page decodes nothing.
void readSymbolRegions(int type, ParserContext* context, const schema::SchemaPage* page,
                       result::PageResult& result, const std::function<std::string(const cv::Mat&)>& decode);

} // namespace marlet::detail
