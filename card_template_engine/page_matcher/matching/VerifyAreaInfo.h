#pragma once

// Verify areas: small patches of a template page that the verifiers look for
// in a scanned page to confirm a page match. Per template page either the
// template's own verify areas (each decisive) or short lines of print found
// automatically away from the page's centre. While building them the provider
// tries every page's areas on the other template pages' images (which areas
// tell the pages apart) and sets up the engine's match history.

#include "EngineContext.h"
#include "page_matcher/matching/PageMatchResult.h"
#include "page_matcher/matching/TemplateMatchInfo.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace marlet {

class LocatePointDetectMatchWorker;
class ORBFeatureSurfaceMatcher;

namespace analysis {

struct VerifyArea
{
    int id = -1;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    cv::Mat binaryTemp; // thresholded patch (ink 255), for debug images
    cv::Mat grayTemp;   // the template page under the rectangle
    bool decisive = false;
    std::vector<int> passedSurfaces;
    std::vector<int> passedPageIndexes;
    std::vector<int> failedSurfaces;
    std::vector<int> failedPageIndexes;
    VerifyAreaStatistics* stat = nullptr; // own page, direction 1; guarded by historyMutex
};

struct TemplateSurfaceVerifyAreaMatchInfo
{
    bool manual = false;
    std::vector<std::shared_ptr<VerifyArea>> areas;
    const TemplateSurfaceBaseMatchInfo* base = nullptr;
};

} // namespace analysis

class TemplateSurfaceVerifyAreaMatchInfoProvider
    : public TemplateSurfaceMatchInfoProvider<analysis::TemplateSurfaceVerifyAreaMatchInfo>
{
protected:
    ~TemplateSurfaceVerifyAreaMatchInfoProvider() = default;
};

class ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider final : public TemplateSurfaceVerifyAreaMatchInfoProvider,
                                                                  public EngineLifecycle
{
public:
    using TemplateSurfaceVerifyAreaMatchInfoProvider::getMatchInfo;
    // Every record, with the lists of all pages (see getRecords).
    std::shared_ptr<const RecordList> getMatchInfos() override;
    // The first record of the surface, with its lists.
    std::shared_ptr<const Record> getMatchInfo(int surfaceNum) override;
    // Every record with its areas, the match history set up; the lists of
    // where each area passed or failed on the other template pages are made
    // page by page, when a page's record is first asked for (getMatchInfo,
    // getMatchInfos), since trying a page's areas on the others is the
    // costly part and a page's lists depend on its own areas only.
    std::shared_ptr<const RecordList> getRecords();
    bool built() const { return built_.load(std::memory_order_acquire); }

    // The areas of one page: the template's own (type 20018, manual true),
    // else lines of print detected on the image.
    static void DetectVerifyArea(const schema::SchemaPage& page, cv::Mat image,
                                 std::vector<std::shared_ptr<analysis::VerifyArea>>& areas, bool& manual);

private:
    // Feature workers of one template page's image tried as other pages.
    struct QueryWorkers
    {
        std::shared_ptr<std::mutex> lock;
        std::shared_ptr<LocatePointDetectMatchWorker> locate;
        std::shared_ptr<ORBFeatureSurfaceMatcher> orb;
    };
    using QueryFeatures = std::vector<QueryWorkers>; // by template page position

    // Tries the images of the other template pages as the page of surfaceNum
    // and records on which of them each of its areas passes or fails.
    void crossVerify(int surfaceNum, const std::vector<std::shared_ptr<analysis::TemplateSurfaceVerifyAreaMatchInfo>>& list,
                     QueryFeatures& features);
    void setUpHistory(const std::vector<std::shared_ptr<analysis::TemplateSurfaceVerifyAreaMatchInfo>>& list);

    void makeLists(std::size_t recordIndex);

    std::shared_ptr<const RecordList> list_;
    std::vector<std::shared_ptr<analysis::TemplateSurfaceVerifyAreaMatchInfo>> mutableList_;
    std::unique_ptr<std::once_flag[]> listsMade_;
    QueryFeatures features_;
    std::atomic<std::size_t> listsDone_{0};
    std::atomic<bool> built_{false};
    std::mutex mutex_;
};

// Makes every template-information provider of an engine context (base,
// locate blocks, line crosses, ORB, verify areas) and hands them the context;
// installs page matching's line-crossing detector for the score-grid reader.
void installPageMatchingProviders(EngineContext& context);

} // namespace marlet
