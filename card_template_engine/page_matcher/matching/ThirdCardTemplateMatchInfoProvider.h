#pragma once

// The engine's entry to page matching's template information. One per engine,
// made empty by the engine and bound to its context; it makes the five
// per-page providers in the context's slots and hands them to page matching.
// Each provider builds its data for every template page once, at its first
// request, and keeps it until the providers are made afresh for a new
// template.

#include "EngineContext.h"

#include <memory>

namespace marlet {

class ThirdCardTemplateMatchInfoProvider final : public EngineLifecycle
{
public:
    // Makes the five providers afresh and empty: base, locate blocks, line
    // crossings, ORB features, verify areas. Data built from an earlier template is dropped with the old providers
    // (calls still holding them keep them alive until they end).
    void installSurfaceProviders();

    // True once the providers are in place.
    bool installed() const;

    const std::shared_ptr<ThirdCardTemplateSurfaceBaseMatchInfoProvider>& baseInfo() const;
    const std::shared_ptr<ThirdCardTemplateSurfaceLocateBolockMatchInfoProvider>& locateBlockInfo() const;
    const std::shared_ptr<ThirdCardTemplateSurfaceLineCrossMatchInfoProvider>& lineCrossInfo() const;
    const std::shared_ptr<ThirdCardTemplateSurfaceORBMatchInfoProvider>& orbInfo() const;
    const std::shared_ptr<ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider>& verifyAreaInfo() const;

    EngineContext* engineContext() const { return engineContext_; }
};

} // namespace marlet
