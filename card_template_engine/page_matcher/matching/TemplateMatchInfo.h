#pragma once

// Template information that the page matchers compare a scanned page with,
// one record per template page, built once per engine by its provider on the
// first request and then shared read-only by every parse thread.
//
// Providers live in the engine context (base, locate blocks, line crosses,
// ORB, verify areas). Each builds the records of all template pages at once
// under its own mutex; a thread that finds it unbuilt waits for the first
// build. A build that throws leaves the provider unbuilt, so the next request
// builds again. Lock order: a provider's own mutex, then the base provider's.

#include "EngineContext.h"
#include "schema/SchemaRecords.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace marlet {

namespace analysis {

// Base information of one template page.
struct TemplateSurfaceBaseMatchInfo
{
    int index = -1;      // position in the template page list
    int surfaceNum = 0;
    int width = 0;       // as the template page states it
    int height = 0;
    cv::Mat image;       // the page image, 8-bit grey; empty when it does not decode
    const schema::SchemaPage* page = nullptr;
};

// A solid locating block found on a page.
struct LocateBlock
{
    cv::Point2f center; // centre of the bounding rectangle
    int width = 0;
    int height = 0;
    std::vector<cv::Point> contour;
};

struct TemplateSurfaceLocateBolockMatchInfo
{
    std::vector<LocateBlock> blocks;                         // empty unless valid
    std::shared_ptr<std::vector<cv::KeyPoint>> keypoints;    // one per block; empty unless valid
    bool valid = false;  // at least 4 blocks kept
    bool spread = false; // the blocks lie in at least 3 quadrants of the page
    const TemplateSurfaceBaseMatchInfo* base = nullptr;
};

} // namespace analysis

// The three operations every provider offers.
template <class T>
class TemplateSurfaceMatchInfoProvider
{
public:
    using Record = T;
    using RecordList = std::vector<std::shared_ptr<const T>>;

    // Records of all template pages in template page order, built on the
    // first call.
    virtual std::shared_ptr<const RecordList> getMatchInfos() = 0;
    // The record of the first page with the given page's surface number.
    virtual std::shared_ptr<const T> getMatchInfo(const schema::SchemaPage& page)
    {
        return getMatchInfo(page.surface_num);
    }
    // The record of the first page with this surface number, or empty.
    virtual std::shared_ptr<const T> getMatchInfo(int surfaceNum) = 0;

protected:
    ~TemplateSurfaceMatchInfoProvider() = default;
};

// The once-only build of a provider's list. The first test reads an atomic
// flag set with release after the list is complete.
template <class T>
class LazyTemplateInfoList
{
public:
    using RecordList = std::vector<std::shared_ptr<const T>>;
    using MakeRecord = std::function<std::shared_ptr<const T>(const schema::SchemaPage& page, int position)>;

    // pages may be null (no template set yet): the answer is then an empty
    // list and the provider stays unbuilt, so the template is still seen once
    // it is set.
    std::shared_ptr<const RecordList> get(const schema::SchemaPages* pages, const MakeRecord& make)
    {
        if (built_.load(std::memory_order_acquire))
            return list_;
        std::lock_guard<std::mutex> lock(mutex_);
        if (built_.load(std::memory_order_relaxed))
            return list_;
        if (pages == nullptr)
            return std::make_shared<const RecordList>();
        list_ = std::make_shared<RecordList>();
        for (int i = 0; i < static_cast<int>(pages->size()); ++i)
            list_->push_back(make((*pages)[i], i));
        built_.store(true, std::memory_order_release);
        return list_;
    }

    bool built() const { return built_.load(std::memory_order_acquire); }

private:
    std::shared_ptr<RecordList> list_;
    std::atomic<bool> built_{false};
    std::mutex mutex_;
};

class TemplateSurfaceBaseMatchInfoProvider
    : public TemplateSurfaceMatchInfoProvider<analysis::TemplateSurfaceBaseMatchInfo>
{
protected:
    ~TemplateSurfaceBaseMatchInfoProvider() = default;
};

class TemplateSurfaceLocateBolockMatchInfoProvider
    : public TemplateSurfaceMatchInfoProvider<analysis::TemplateSurfaceLocateBolockMatchInfo>
{
protected:
    ~TemplateSurfaceLocateBolockMatchInfoProvider() = default;
};

class ThirdCardTemplateSurfaceBaseMatchInfoProvider final : public TemplateSurfaceBaseMatchInfoProvider,
                                                      public EngineLifecycle
{
public:
    using TemplateSurfaceBaseMatchInfoProvider::getMatchInfo;
    std::shared_ptr<const RecordList> getMatchInfos() override;
    std::shared_ptr<const Record> getMatchInfo(int surfaceNum) override;
    bool built() const { return lazy_.built(); }

private:
    LazyTemplateInfoList<Record> lazy_;
};

class ThirdCardTemplateSurfaceLocateBolockMatchInfoProvider final : public TemplateSurfaceLocateBolockMatchInfoProvider,
                                                              public EngineLifecycle
{
public:
    using TemplateSurfaceLocateBolockMatchInfoProvider::getMatchInfo;
    std::shared_ptr<const RecordList> getMatchInfos() override;
    std::shared_ptr<const Record> getMatchInfo(int surfaceNum) override;
    bool built() const { return lazy_.built(); }

private:
    LazyTemplateInfoList<Record> lazy_;
};

// Solid blocks on a binary image (ink 255): a 5 x 5 closing then opening
// (dilate, erode, erode, dilate), contours, and for each contour with
// bounding rectangle r: minW <= r.width <= maxW, minH <= r.height <= maxH;
// ink over r at least 0.75 of its area; a simplified polygon (epsilon 5) of
// at least 4 vertices; an area of at least w*h - 3.5(w + h). The ink is
// counted on the input image, or on the smoothed one when inkOnSmoothed.
void detectLocateBlocks(const cv::Mat& binary, int minW, int minH, int maxW, int maxH,
                        std::vector<analysis::LocateBlock>& out, bool inkOnSmoothed = false);

// The same with the ink counted on the smoothed image, smoothing the given
// image in place instead of a copy of it (for callers that need it no more).
void detectLocateBlocksSmoothingInPlace(cv::Mat& binary, int minW, int minH, int maxW, int maxH,
                                        std::vector<analysis::LocateBlock>& out);

// The page's image, 8-bit grey, as stored (no orientation tag applied); empty
// when it is missing, does not decode, or its header declares a page beyond
// the limits of scanned pages (platform::imageLimits), which is then never
// decoded.
cv::Mat decodeTemplatePageImage(const schema::SchemaPage& page);

// Makes the base, locate-block and ORB providers of an engine context and
// hands them the context (the line-cross and verify-area providers are made
// by their own code).
void installTemplateMatchInfoProviders(EngineContext& context);

} // namespace marlet
