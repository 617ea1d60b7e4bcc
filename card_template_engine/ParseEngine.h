#pragma once

// The engine for answer cards of other layouts. One engine per template:
// setSchema once, then parse or reparse one scanned page per call, from any
// number of threads at once. Every call hands back a fresh PageResult in *out,
// also when it fails, and returns true only when a template page was matched
// and every region was read.

#include "MarletExport.h"
#include "ParseParams.h"
#include "result/PageResult.h"
#include "schema/SchemaRecords.h"

#include <memory>
#include <vector>

namespace marlet {

struct EngineContext;
class ThirdCardTemplateMatchInfoProvider;

class MARLET_EXPORT ParseEngine
{
public:
    ParseEngine();
    ~ParseEngine();
    ParseEngine(const ParseEngine&) = delete;
    ParseEngine& operator=(const ParseEngine&) = delete;

    bool parse(std::shared_ptr<ParseParam> param, std::shared_ptr<const result::PageResult>* out);
    // Matched by the user's point pairs on the page of param->surface_num.
    bool reparse(std::shared_ptr<ReParseParam> param, std::shared_ptr<const result::PageResult>* out);
    // Matched automatically, against the page of param->surface_num only.
    bool reparse(std::shared_ptr<ReParseAutoParam> param, std::shared_ptr<const result::PageResult>* out);

    // Keeps the caller's pages (never copied or changed). Must not overlap a call.
    void setSchema(const std::shared_ptr<const std::vector<schema::SchemaPage>>& pages);

private:
    friend struct ParseEngineAccess;

    std::shared_ptr<const std::vector<schema::SchemaPage>> schema_;
    EngineContext* context_;
    std::shared_ptr<ThirdCardTemplateMatchInfoProvider> templateInfoProvider_;
};

} // namespace marlet
