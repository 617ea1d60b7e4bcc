/*
 * Hands page matching its five per-page template providers, which live in the slots of the bound
 * engine context; nothing is stored here. installSurfaceProviders fills the slots, and the getters
 * return references to them, so a getter called too early yields whatever the slot holds, null
 * included.
 */
#include "page_matcher/matching/ThirdCardTemplateMatchInfoProvider.h"

#include "page_matcher/matching/LineCrossMatching.h"
#include "page_matcher/matching/OrbTemplateInfo.h"
#include "page_matcher/matching/TemplateMatchInfo.h"
#include "page_matcher/matching/VerifyAreaInfo.h"

#include <stdexcept>

namespace marlet {
namespace {

// Turns a missing context into a logic_error, so the getters can return a reference without a
// check of their own.
EngineContext& boundContext(EngineContext* context)
{
    if (context == nullptr)
        throw std::logic_error("template information provider without an engine context");
    return *context;
}

} // namespace

void ThirdCardTemplateMatchInfoProvider::installSurfaceProviders()
{
    installPageMatchingProviders(boundContext(engineContext_));
}

// Asks without throwing: an unbound provider answers false, where the getters would throw.
bool ThirdCardTemplateMatchInfoProvider::installed() const
{
    return engineContext_ != nullptr && engineContext_->baseProvider && engineContext_->locateBlockProvider
        && engineContext_->lineCrossProvider && engineContext_->orbProvider && engineContext_->verifyAreaProvider;
}

// The reference follows the slot; a caller that must keep this provider across a new install has
// to copy the shared_ptr.
const std::shared_ptr<ThirdCardTemplateSurfaceBaseMatchInfoProvider>& ThirdCardTemplateMatchInfoProvider::baseInfo() const
{
    return boundContext(engineContext_).baseProvider;
}

const std::shared_ptr<ThirdCardTemplateSurfaceLocateBolockMatchInfoProvider>&
ThirdCardTemplateMatchInfoProvider::locateBlockInfo() const
{
    return boundContext(engineContext_).locateBlockProvider;
}

const std::shared_ptr<ThirdCardTemplateSurfaceLineCrossMatchInfoProvider>&
ThirdCardTemplateMatchInfoProvider::lineCrossInfo() const
{
    return boundContext(engineContext_).lineCrossProvider;
}

const std::shared_ptr<ThirdCardTemplateSurfaceORBMatchInfoProvider>& ThirdCardTemplateMatchInfoProvider::orbInfo() const
{
    return boundContext(engineContext_).orbProvider;
}

const std::shared_ptr<ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider>&
ThirdCardTemplateMatchInfoProvider::verifyAreaInfo() const
{
    return boundContext(engineContext_).verifyAreaProvider;
}

} // namespace marlet
