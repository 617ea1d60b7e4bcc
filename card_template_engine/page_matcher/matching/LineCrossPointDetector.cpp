/*
 * Creates line-crossing detectors through a replaceable, process-wide factory guarded by a mutex,
 * falling back to the basic detector when none is installed.
 */
#include "page_matcher/matching/LineCrossPointDetector.h"

#include "page_matcher/matching/BasicLineCrossPointDetector.h"

#include <mutex>

namespace marlet {
namespace {

std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

LineCrossPointDetectorFactory& installedFactory()
{
    static LineCrossPointDetectorFactory factory;
    return factory;
}

} // namespace

std::unique_ptr<LineCrossPointDetector> makeLineCrossPointDetector()
{
    // The factory is copied under the lock but called after its release, so a factory that itself
    // calls setLineCrossPointDetectorFactory does not deadlock.
    LineCrossPointDetectorFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        factory = installedFactory();
    }
    if (factory)
        return factory();
    return std::make_unique<BasicLineCrossPointDetector>();
}

LineCrossPointDetectorFactory setLineCrossPointDetectorFactory(LineCrossPointDetectorFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex());
    LineCrossPointDetectorFactory previous = std::move(installedFactory());
    installedFactory() = std::move(factory);
    return previous;
}

} // namespace marlet
