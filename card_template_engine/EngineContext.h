#pragma once

// The engine-wide context: one per ParseEngine, handed as a plain pointer to
// every engine-wide component.

#include "schema/SchemaRecords.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace marlet {

namespace analysis {
struct RotatedTemplateHistory;
}

class ThirdCardTemplateSurfaceBaseMatchInfoProvider;
class ThirdCardTemplateSurfaceLocateBolockMatchInfoProvider;
class ThirdCardTemplateSurfaceLineCrossMatchInfoProvider;
class ThirdCardTemplateSurfaceORBMatchInfoProvider;
class ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider;
class MatchingGraphFactory;

struct EngineContext
{
    // Page matching's history of rotated templates per surface number,
    // guarded by historyMutex.
    std::map<int, std::shared_ptr<analysis::RotatedTemplateHistory>> templateHistories;
    int matchingCounter = 0;
    void* matchingState = nullptr;
    std::atomic<int> matchingSequence{0};
    const schema::SchemaPages* schemaPages = nullptr;
    // Why the template given is no card (a page or region of a size no
    // card has); empty when it is usable. Every call is then refused.
    std::string schemaRefusal;
    std::mutex engineMutex;
    std::mutex historyMutex;
    // Page matching's per-page template data, each built once under its own
    // mutex at its first request.
    std::shared_ptr<ThirdCardTemplateSurfaceBaseMatchInfoProvider> baseProvider;
    std::shared_ptr<ThirdCardTemplateSurfaceLocateBolockMatchInfoProvider> locateBlockProvider;
    std::shared_ptr<ThirdCardTemplateSurfaceLineCrossMatchInfoProvider> lineCrossProvider;
    std::shared_ptr<ThirdCardTemplateSurfaceORBMatchInfoProvider> orbProvider;
    std::shared_ptr<ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider> verifyAreaProvider;

    // Builds each call's matching components (matchers, blank-page decider).
    std::shared_ptr<const MatchingGraphFactory> matchingFactory;
};

class ParserContext;

// Components that receive the engine context.
class EngineLifecycle
{
public:
    virtual void setContext(EngineContext* context) { engineContext_ = context; }

protected:
    ~EngineLifecycle() = default;
    EngineContext* engineContext_ = nullptr;
};

// Components that receive the per-call parser context.
class ParserLifecycle
{
public:
    virtual void setContext(ParserContext* context) { parserContext_ = context; }

protected:
    ~ParserLifecycle() = default;
    ParserContext* parserContext_ = nullptr;
};

} // namespace marlet
