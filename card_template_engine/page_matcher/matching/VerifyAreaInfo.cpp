/*
 * Finds, for every template page, the small patches that confirm a page match, and records on
 * which other template pages they also pass. getRecords detects the patches of all pages once,
 * under a lock, and publishes them with the match history set up; makeLists then runs crossVerify
 * for one page when its record is asked for. The published records are the same objects as those
 * in mutableList_, so lists filled later show up in them. A built list is not built again, so a
 * new template needs a new provider.
 */
#include "page_matcher/matching/VerifyAreaInfo.h"

#include "page_matcher/OperationTimer.h"
#include "page_matcher/matching/LineCrossMatching.h"
#include "page_matcher/matching/LocatePointDetectMatchWorker.h"
#include "page_matcher/matching/MatchingGeometry.h"
#include "page_matcher/matching/NewLineCrossPointDetector.h"
#include "page_matcher/matching/ORBFeatureSurfaceMatcher.h"
#include "page_matcher/matching/OrbTemplateInfo.h"
#include "page_matcher/matching/SurfaceVerifiers.h"

#include "recognition/DebugImageLog.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>

namespace marlet {

using analysis::TemplateSurfaceVerifyAreaMatchInfo;
using analysis::VerifyArea;
using MutableList = std::vector<std::shared_ptr<TemplateSurfaceVerifyAreaMatchInfo>>;

namespace {

const char* const kVerifyAreaSource = "ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider";
constexpr int kFirstAreaId = 10000001;

// Clears from the mask each blob whose bounding box is over 100 pixels wide or high, such as a 400
// by 2 rule; a box of exactly 100 stays. The mask must hold only 0 and 255, and does so again at
// the end.
void removeLargeBlobs(cv::Mat& bin)
{
    for (int y = 0; y < bin.rows; ++y)
        for (int x = 0; x < bin.cols; ++x) {
            if (bin.at<uchar>(y, x) != 255)
                continue;
            cv::Rect box;
            // Marks the blob 254 while measuring it, so the scan, which looks for 255, measures
            // each blob once. With 4 neighbours, blobs touching only at a corner count separately.
            cv::floodFill(bin, cv::Point(x, y), cv::Scalar(254), &box, cv::Scalar(0), cv::Scalar(0), 4);
            if (box.width > 100 || box.height > 100)
                cv::floodFill(bin, cv::Point(x, y), cv::Scalar(1), nullptr, cv::Scalar(0), cv::Scalar(0), 4);
        }
    // Turns the marks back into a mask: 254 is above 128 and becomes 255, while 1 becomes 0.
    cv::threshold(bin, bin, 128, 255, cv::THRESH_BINARY);
}

} // namespace

// One verify area element is enough to switch detection off for the page, even if clipping then
// leaves no area. The grey patches are views into the page image, so writing into that image would
// change them.
void ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider::DetectVerifyArea(
    const schema::SchemaPage& page, cv::Mat image, std::vector<std::shared_ptr<VerifyArea>>& areas, bool& manual)
{
    bool hasOwn = false;
    for (const auto& element : page.elements)
        if (element && element->type == schema::kTypeVerifyArea)
            hasOwn = true;

    if (hasOwn) {
        manual = true;
        int counter = kFirstAreaId;
        for (const auto& element : page.elements) {
            if (!element || element->type != schema::kTypeVerifyArea)
                continue;
            // Counted before clipping, so a rectangle that is left out still uses up its id and
            // the later ones keep theirs.
            const int id = counter++;
            const cv::Rect asGiven(static_cast<int>(element->x), static_cast<int>(element->y),
                                   static_cast<int>(element->width), static_cast<int>(element->height));
            // A rectangle reaching out of the page image is cut to it; one
            // that keeps nothing is left out (it can never be found).
            const cv::Rect rect = asGiven & cv::Rect(0, 0, image.cols, image.rows);
            if (rect != asGiven)
                OperationTimer::logText("第" + std::to_string(page.surface_num) + "页模板的验证区" + std::to_string(id)
                                        + "超出模板图像,已裁剪");
            if (rect.width <= 0 || rect.height <= 0)
                continue;
            auto area = std::make_shared<VerifyArea>();
            area->id = id;
            area->x = rect.x;
            area->y = rect.y;
            area->width = rect.width;
            area->height = rect.height;
            area->decisive = true;
            // Inverted threshold: a grey value up to 180 counts as ink and becomes 255.
            cv::threshold(image(rect), area->binaryTemp, 180, 255, cv::THRESH_BINARY_INV);
            area->grayTemp = image(rect);
            areas.push_back(area);
        }
        return;
    }

    manual = false;
    if (image.empty())
        return;
    cv::Mat bin;
    cv::threshold(image, bin, 180, 255, cv::THRESH_BINARY_INV);
    removeLargeBlobs(bin);
    const recognition::DebugImageWriter debug(0, kVerifyAreaSource, __LINE__, __func__);
    debug.write("removedBigImg", bin);
    cv::Mat dilated;
    // The 13 by 3 kernel grows ink by 6 pixels to each side and by 1 up and down, so gaps of up to
    // 12 pixels between letters close, while lines of print more than 2 pixels apart stay
    // separate.
    cv::dilate(bin, dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(13, 3)), cv::Point(-1, -1), 1,
               cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    debug.write("dilatedRemovedBigImg", dilated);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dilated.clone(), contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);

    const int rows = image.rows, cols = image.cols;
    // The centre box starts 70 mm in from each edge, or 30 percent if that is more. A 1240 by 1754
    // page at 150 dpi gives max(413, 372) = 413 across and max(413, 526) = 526 down, so the box
    // spans x 413 to 827 and y 526 to 1228. If the margins meet on a small page, no line is
    // dropped for its position.
    const int mx = std::max(static_cast<int>(page.dpi * 70.0f / 25.4f), cols * 3 / 10);
    const int my = std::max(static_cast<int>(page.dpi * 70.0f / 25.4f), rows * 3 / 10);
    const bool boxNonEmpty = mx < cols - mx && my < rows - my;
    auto inBox = [&](int x, int y) { return x >= mx && x <= cols - mx && y >= my && y <= rows - my; };

    int counter = kFirstAreaId;
    for (const auto& contour : contours) {
        const cv::Rect r = cv::boundingRect(contour);
        if (!(r.width > 60 && r.height >= 13 && r.height <= 99))
            continue;
        if (boxNonEmpty && inBox(r.x, r.y) && inBox(r.x + r.width, r.y + r.height))
            continue;
        // Divides a long line into pieces of roughly 150 pixels and uses the leftmost alone. A
        // width of 400 gives (400 + 75) / 150 = 3 pieces, so 133 pixels are kept; 70 gives 0,
        // raised to 1, so the whole line is kept.
        const int n = std::max((r.width + 75) / 150, 1);
        const cv::Rect piece(r.x, r.y, r.width / n, r.height);
        auto area = std::make_shared<VerifyArea>();
        area->id = counter++;
        area->x = piece.x;
        area->y = piece.y;
        area->width = piece.width;
        area->height = piece.height;
        area->decisive = false;
        area->binaryTemp = bin(piece);
        area->grayTemp = image(piece);
        areas.push_back(area);
    }
}

std::shared_ptr<const ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider::RecordList>
ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider::getRecords()
{
    // Pairs with the release store at the end: a thread that sees true also sees list_,
    // mutableList_, listsMade_ and features_ set up, and list_ does not change after that.
    if (built_.load(std::memory_order_acquire))
        return list_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (built_.load(std::memory_order_relaxed))
        return list_;
    EngineContext* context = engineContext_;
    const schema::SchemaPages* pages = context != nullptr ? context->schemaPages : nullptr;
    // Nothing is stored here and built_ stays false, so a call made once the context is complete
    // still builds the list.
    if (pages == nullptr || !context->baseProvider)
        return std::make_shared<const RecordList>();

    MutableList list;
    for (const schema::SchemaPage& page : *pages) {
        const auto base = context->baseProvider->getMatchInfo(page);
        auto record = std::make_shared<TemplateSurfaceVerifyAreaMatchInfo>();
        record->base = base.get();
        bool manual = false;
        DetectVerifyArea(page, base ? base->image : cv::Mat(), record->areas, manual);
        record->manual = manual;
        if (record->areas.empty())
            OperationTimer::logText("第" + std::to_string(page.surface_num) + "页模板没有验证区,该页无法被确认匹配");
        list.push_back(record);
    }
    // Takes historyMutex while mutex_ is held, so code holding historyMutex must not make the
    // first call of getRecords.
    setUpHistory(list);

    // The lists of each page are made when that page is first asked for.
    mutableList_ = list;
    listsMade_ = std::make_unique<std::once_flag[]>(list.size());
    // assign copies one entry to every page, so the mutexes are made afterwards; made in the
    // copied entry, a single mutex would serve all pages.
    features_.assign(pages->size(), QueryWorkers());
    for (auto& workers : features_)
        workers.lock = std::make_shared<std::mutex>();
    auto published = std::make_shared<RecordList>();
    for (const auto& record : list)
        published->push_back(record);
    list_ = published;
    // Must stay the last step: from here on other threads skip the lock.
    built_.store(true, std::memory_order_release);
    return list_;
}

void ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider::makeLists(std::size_t i)
{
    std::call_once(listsMade_[i], [this, i] {
        const auto& record = mutableList_[i];
        const int s = record->base != nullptr ? record->base->surfaceNum : 0;
        // Only the first record of a surface is tried (once per page of that
        // surface), as every lookup by surface number finds that one.
        bool first = record->base != nullptr;
        for (std::size_t k = 0; k < i && first; ++k)
            if (mutableList_[k]->base != nullptr && mutableList_[k]->base->surfaceNum == s)
                first = false;
        if (first) {
            try {
                // A surface found on two pages is verified twice, so each entry stands twice in
                // its lists.
                for (const schema::SchemaPage& page : *engineContext_->schemaPages)
                    if (page.surface_num == s)
                        crossVerify(s, mutableList_, features_);
            } catch (...) {
                // A throw leaves the once flag unset and the next request tries again; without
                // emptying the partly filled lists, that retry would add the same pages a second
                // time.
                for (const auto& area : record->areas) {
                    area->passedSurfaces.clear();
                    area->passedPageIndexes.clear();
                    area->failedSurfaces.clear();
                    area->failedPageIndexes.clear();
                }
                throw;
            }
        }
        // The last page's lists made, nobody uses the pages' features again.
        if (++listsDone_ == mutableList_.size())
            features_.clear();
    });
}

std::shared_ptr<const ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider::RecordList>
ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider::getMatchInfos()
{
    const auto list = getRecords();
    for (std::size_t i = 0; i < list->size() && i < mutableList_.size(); ++i)
        makeLists(i);
    return list;
}

std::shared_ptr<const TemplateSurfaceVerifyAreaMatchInfo>
ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider::getMatchInfo(int surfaceNum)
{
    const auto list = getRecords();
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& record = (*list)[i];
        if (record->base != nullptr && record->base->surfaceNum == surfaceNum) {
            makeLists(i);
            return record;
        }
    }
    return nullptr;
}

// Poses each other template page as a scan of surfaceNum: its features are matched, the matches
// must spread over the page, then the verifier judges the areas. A page that drops out on the way
// enters neither list, so absence from both says nothing about an area.
void ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider::crossVerify(int surfaceNum, const MutableList& list,
                                                                      QueryFeatures& features)
{
    EngineContext* context = engineContext_;
    const auto baseP = context->baseProvider->getMatchInfo(surfaceNum);
    std::shared_ptr<TemplateSurfaceVerifyAreaMatchInfo> recordP;
    for (const auto& record : list)
        if (record->base != nullptr && record->base->surfaceNum == surfaceNum) {
            recordP = record;
            break;
        }
    if (!baseP || !recordP || recordP->areas.empty())
        return; // nothing this page could learn

    for (std::size_t position = 0; position < context->schemaPages->size(); ++position) {
        const schema::SchemaPage& q = (*context->schemaPages)[position];
        if (q.surface_num == surfaceNum)
            continue;
        const auto baseQ = context->baseProvider->getMatchInfo(q.surface_num);
        if (!baseQ || baseQ->image.empty())
            continue;
        analysis::RotatedImage2TempalteSurfaceMatchInfo info;
        auto matcher = std::make_shared<MultiTypeFeatureRotatedSurfaceMatcher>();
        matcher->setContext(context);
        // The workers of the image of Q's surface (baseQ: the first page of
        // that surface), made at its first try.
        QueryWorkers& workers = features[static_cast<std::size_t>(baseQ->index) < features.size()
                                             ? static_cast<std::size_t>(baseQ->index)
                                             : position];
        {
            // Pages may be tried on several threads; Q's workers serve one at
            // a time.
            std::lock_guard<std::mutex> lock(*workers.lock);
            // Each page image has its own workers, since the locate worker keeps the analysis of
            // the first image it was given. An index out of range, negative included, falls back
            // to the loop position.
            if (!workers.locate) {
                workers.locate = std::make_shared<LocatePointDetectMatchWorker>();
                workers.locate->setContext(context);
                workers.orb = std::make_shared<ORBFeatureSurfaceMatcher>();
                workers.orb->setContext(context);
            }
            matcher->addWorker(4, workers.locate);
            matcher->addWorker(1, workers.orb);
            if (!matcher->MatchRotatedImage2TempalteSurface(surfaceNum, baseQ->image, 1, info))
                continue;
        }

        const int w = baseP->width, h = baseP->height, a = w / 3, b = h / 3;
        // Corner cells, each a third of the page wide and high. On a 1240 by 1754 page a match at
        // (900, 100) strikes out the top right one, which starts at x 827 and is 584 high.
        std::vector<cv::Rect> cells = {{0, 0, a, b}, {w - a, 0, a, b}, {0, h - b, a, b}, {w - a, h - b, a, b}};
        for (const cv::DMatch& m : info.matches) {
            if (cells.size() <= 1)
                break;
            if (!info.templateKeypoints || m.trainIdx < 0
                || m.trainIdx >= static_cast<int>(info.templateKeypoints->size()))
                continue;
            const cv::Point2f& p = (*info.templateKeypoints)[m.trainIdx].pt;
            const int x = static_cast<int>(std::nearbyint(p.x)), y = static_cast<int>(std::nearbyint(p.y));
            for (auto it = cells.begin(); it != cells.end(); ++it)
                if (it->x <= x && x < it->x + a && it->y <= y && y < it->y + b) {
                    cells.erase(it);
                    break;
                }
        }
        // With two or more cells left, matches reached at most two corners, and this page counts
        // neither for nor against an area.
        if (cells.size() >= 2)
            continue;

        AutoVerifyAreaSurfaceVerifier verifier;
        verifier.setContext(context);
        verifier.VerifySurface1(recordP, baseQ->image, info, false);
        if (!info.matched)
            continue;
        const int qSurface = baseQ->page != nullptr ? baseQ->page->surface_num : baseQ->surfaceNum;
        for (const auto& [area, passed] : info.areaResults) {
            auto* target = const_cast<VerifyArea*>(area); // our own record, still being built
            if (passed) {
                target->passedSurfaces.push_back(qSurface);
                target->passedPageIndexes.push_back(baseQ->index);
            } else {
                target->failedSurfaces.push_back(qSurface);
                target->failedPageIndexes.push_back(baseQ->index);
            }
        }
    }
}

// Every surface gets a history with an entry for each pair of surface and direction, and each
// entry owns one statistics object per area. Pages without a base record share number 0.
void ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider::setUpHistory(const MutableList& list)
{
    MARLET_PHASE(timer, "初始化各页题卡历史匹配信息", kVerifyAreaSource);
    EngineContext* context = engineContext_;
    std::lock_guard<std::mutex> lock(context->historyMutex);
    for (const auto& k : list) {
        const int kSurface = k->base != nullptr ? k->base->surfaceNum : 0;
        auto& history = context->templateHistories[kSurface];
        if (!history)
            history = std::make_shared<analysis::RotatedTemplateHistory>();
        for (const auto& p : list) {
            const int pSurface = p->base != nullptr ? p->base->surfaceNum : 0;
            for (int d : kDirections) {
                analysis::RotatedTemplateEntry& entry = history->entries[{pSurface, d}];
                entry.surfaceNum = pSurface;
                entry.direction = d;
                for (const auto& area : p->areas) {
                    auto stat = std::make_unique<analysis::VerifyAreaStatistics>();
                    stat->area = area.get();
                    // The area borrows the statistics of its own page. Moving the unique_ptr below
                    // leaves the object where it is, so the pointer holds; when a surface number
                    // repeats, the later pass replaces the object and sets this pointer anew.
                    if (kSurface == pSurface && d == 1)
                        area->stat = stat.get();
                    entry.areas[area.get()] = std::move(stat);
                }
            }
        }
    }
}

// The providers keep a plain pointer to the context, so it has to outlive them. Without a context
// the verify area provider returns an empty list.
void installPageMatchingProviders(EngineContext& context)
{
    installTemplateMatchInfoProviders(context);
    context.lineCrossProvider = std::make_shared<ThirdCardTemplateSurfaceLineCrossMatchInfoProvider>();
    context.lineCrossProvider->setContext(&context);
    context.verifyAreaProvider = std::make_shared<ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider>();
    context.verifyAreaProvider->setContext(&context);
    installNewLineCrossPointDetector();
}

} // namespace marlet
