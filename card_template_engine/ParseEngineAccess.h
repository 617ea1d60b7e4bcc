#pragma once

// Access to an engine's insides for the library's own wiring and its tests.

#include "EngineContext.h"
#include "ParseEngine.h"

namespace marlet {

struct ParseEngineAccess
{
    static EngineContext* context(ParseEngine& engine) { return engine.context_; }
    static const std::shared_ptr<ThirdCardTemplateMatchInfoProvider>& templateInfoProvider(ParseEngine& engine)
    {
        return engine.templateInfoProvider_;
    }
};

} // namespace marlet
