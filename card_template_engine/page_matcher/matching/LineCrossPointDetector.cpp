#include "page_matcher/matching/LineCrossPointDetector.h"

#include "page_matcher/matching/NewLineCrossPointDetector.h"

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
    // Page matching's detector unless a caller installs another one.
    static LineCrossPointDetectorFactory factory = [] { return std::make_unique<NewLineCrossPointDetector>(); };
    return factory;
}

} // namespace

std::unique_ptr<LineCrossPointDetector> makeLineCrossPointDetector()
{
    LineCrossPointDetectorFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        factory = installedFactory();
    }
    return factory ? factory() : nullptr;
}

LineCrossPointDetectorFactory setLineCrossPointDetectorFactory(LineCrossPointDetectorFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex());
    LineCrossPointDetectorFactory previous = std::move(installedFactory());
    installedFactory() = std::move(factory);
    return previous;
}

} // namespace marlet
