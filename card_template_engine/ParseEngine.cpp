#include "ParseEngine.h"

#include "EngineContext.h"
#include "page_matcher/DefaultParser.h"
#include "page_matcher/OperationTimer.h"
#include "page_matcher/matching/SurfaceMatcher.h"
#include "page_matcher/matching/ThirdCardTemplateMatchInfoProvider.h"
#include "page_matcher/matching/VerifyAreaInfo.h"
#include "schema/SchemaRegions.h"

#include "os/CardLimits.h"

#include <exception>
#include <string>

namespace marlet {
namespace {

const char* const kModule = "marlet";

template <class Param, class Call>
bool runCall(EngineContext* context, const std::shared_ptr<ThirdCardTemplateMatchInfoProvider>& provider,
             const std::shared_ptr<const schema::SchemaPages>& schema, const std::shared_ptr<Param>& param,
             std::shared_ptr<const result::PageResult>* out, Call call)
{
    if (out == nullptr)
        return false;
    // Nothing escapes this boundary: a failed page is logged and reported as
    // false, and the next call starts afresh.
    bool handedOut = false;
    try {
        auto result = std::make_shared<result::PageResult>();
        result->parse_success = false;
        result->blank = false;
        result->match_surface_num = 0;
        *out = result;
        handedOut = true;

        OperationTimer timer("解析引擎解析题卡", kModule, __LINE__, nullptr);
        if (!param) {
            OperationTimer::logText("解析参数为空");
            return false;
        }
        if (context->schemaPages == nullptr) {
            OperationTimer::logText("未设置题卡模板");
            return false;
        }
        if (!context->schemaRefusal.empty()) {
            OperationTimer::logText(context->schemaRefusal);
            return false;
        }
        DefaultParser parser(context, provider);
        parser.setSchema(schema);
        return call(parser, result.get());
    } catch (const std::exception& e) {
        if (!handedOut)
            out->reset(); // never leave an earlier page's result in place
        OperationTimer::logText(e.what());
        return false;
    } catch (...) {
        if (!handedOut)
            out->reset();
        OperationTimer::logText("未知异常");
        return false;
    }
}

// Why the pages are no card: a page or region whose size no card has would
// size feature grids, corrected pages and region images from it.
std::string schemaRefusal(const schema::SchemaPages* pages)
{
    if (pages == nullptr)
        return std::string();
    for (const schema::SchemaPage& page : *pages) {
        // A side of -1 marks a size not given.
        QString why = platform::cardPageSizeRefusal(page.width, page.height);
        schema::forEachRegion(page, [&why](const schema::SchemaObject& o) {
            if (why.isEmpty())
                why = platform::cardRegionRefusal(o.x, o.y, o.width, o.height);
        });
        if (!why.isEmpty())
            return "题卡模板第" + std::to_string(page.surface_num) + "面不可用:" + why.toStdString();
    }
    return std::string();
}

} // namespace

ParseEngine::ParseEngine()
    : context_(new EngineContext())
{
    context_->matchingFactory = defaultMatchingGraphFactory();
    templateInfoProvider_ = std::make_shared<ThirdCardTemplateMatchInfoProvider>();
    templateInfoProvider_->setContext(context_);
    templateInfoProvider_->installSurfaceProviders();
}

ParseEngine::~ParseEngine()
{
    templateInfoProvider_.reset();
    delete context_;
    schema_.reset();
}

bool ParseEngine::parse(std::shared_ptr<ParseParam> param, std::shared_ptr<const result::PageResult>* out)
{
    return runCall(context_, templateInfoProvider_, schema_, param, out,
                   [&](DefaultParser& p, result::PageResult* r) { return p.parse(param, r); });
}

bool ParseEngine::reparse(std::shared_ptr<ReParseParam> param, std::shared_ptr<const result::PageResult>* out)
{
    return runCall(context_, templateInfoProvider_, schema_, param, out,
                   [&](DefaultParser& p, result::PageResult* r) { return p.reparse(param, r); });
}

bool ParseEngine::reparse(std::shared_ptr<ReParseAutoParam> param, std::shared_ptr<const result::PageResult>* out)
{
    return runCall(context_, templateInfoProvider_, schema_, param, out,
                   [&](DefaultParser& p, result::PageResult* r) { return p.reparse(param, r); });
}

void ParseEngine::setSchema(const std::shared_ptr<const std::vector<schema::SchemaPage>>& pages)
{
    // Page-matching data built from an earlier template would point into
    // pages that are about to be released: start from fresh providers.
    if (schema_)
        templateInfoProvider_->installSurfaceProviders();
    schema_ = pages;
    context_->schemaPages = schema_.get();
    context_->schemaRefusal = schemaRefusal(schema_.get());
}

} // namespace marlet
