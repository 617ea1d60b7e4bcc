/*
 * Turns template pages into the reference data that scans are matched against: decoded grey
 * images, and the solid locating blocks found in them. A request by surface number goes through a
 * list that holds one record per page, built on the first request that finds a template set.
 * Building the block list asks the base provider for each page's image, so the context must
 * already hold that provider. The block search thresholds the image, smooths it, filters contours
 * by size and solidity, then discards blocks by their place in the layout. A page that fails at
 * some step still gets a record, marked by an empty image or by valid being false.
 */
#include "page_matcher/matching/TemplateMatchInfo.h"

#include "page_matcher/OperationTimer.h"
#include "page_matcher/matching/ExactNeighbourSearch.h"
#include "page_matcher/matching/MatchingGeometry.h"
#include "page_matcher/matching/OrbTemplateInfo.h"

#include "os/ImageFiles.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace marlet {

using analysis::LocateBlock;
using analysis::TemplateSurfaceBaseMatchInfo;
using analysis::TemplateSurfaceLocateBolockMatchInfo;

namespace {

const char* const kSourceFile = "ThirdCardTemplateSurfaceMatchInfoProvider";

// Scans in list order, so with duplicate surface numbers the earliest page wins. Null records are
// skipped, and no match gives an empty pointer.
template <class List>
auto firstBySurface(const List& list, int surfaceNum, int (*surfaceOf)(const typename List::value_type&))
    -> typename List::value_type
{
    for (const auto& record : list)
        if (record && surfaceOf(record) == surfaceNum)
            return record;
    return {};
}

} // namespace

cv::Mat decodeTemplatePageImage(const schema::SchemaPage& page)
{
    if (!page.page_image || page.page_image->image_data.empty())
        return cv::Mat();
    const std::vector<unsigned char>& bytes = page.page_image->image_data;
    // The header first, under the limits of scanned pages: a small file may
    // declare a page of billions of pixels.
    const QString refused = platform::decodeRefusal(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qint64>(bytes.size()));
    // A non-empty text is the reason for refusal. It is logged with the surface number, and the
    // page then counts as having no image.
    if (!refused.isEmpty()) {
        OperationTimer::logText("题卡模板第" + std::to_string(page.surface_num) + "面的图片不可用:" +
                                refused.toStdString());
        return cv::Mat();
    }
    // Template images are taken as stored; an orientation tag is not applied.
    return cv::imdecode(bytes, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
}

// ---- base information -------------------------------------------------------

std::shared_ptr<const ThirdCardTemplateSurfaceBaseMatchInfoProvider::RecordList>
ThirdCardTemplateSurfaceBaseMatchInfoProvider::getMatchInfos()
{
    // Without a context the list is requested with null pages, which gives an empty list and
    // leaves the build for a later call.
    const schema::SchemaPages* pages = engineContext_ != nullptr ? engineContext_->schemaPages : nullptr;
    return lazy_.get(pages, [](const schema::SchemaPage& page, int position) {
        auto record = std::make_shared<TemplateSurfaceBaseMatchInfo>();
        record->index = position;
        record->surfaceNum = page.surface_num;
        record->width = page.width;
        record->height = page.height;
        record->image = decodeTemplatePageImage(page);
        // Points into the template page list rather than copying, so that list must stay in place
        // while records are in use.
        record->page = &page;
        return std::shared_ptr<const TemplateSurfaceBaseMatchInfo>(std::move(record));
    });
}

std::shared_ptr<const TemplateSurfaceBaseMatchInfo> ThirdCardTemplateSurfaceBaseMatchInfoProvider::getMatchInfo(
    int surfaceNum)
{
    return firstBySurface(*getMatchInfos(), surfaceNum,
                          +[](const std::shared_ptr<const TemplateSurfaceBaseMatchInfo>& r) { return r->surfaceNum; });
}

// ---- locate blocks ----------------------------------------------------------

namespace {

// With a 5 x 5 kernel the closing fills gaps under 5 pixels and the opening then removes ink
// thinner than that. Closing has to come first, or the opening would eat away blocks with small
// holes.
void smoothLocateInk(cv::Mat& image)
{
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
    cv::dilate(image, image, kernel);
    cv::erode(image, image, kernel);
    cv::erode(image, image, kernel);
    cv::dilate(image, image, kernel);
}

void collectLocateBlocks(const cv::Mat& smooth, const cv::Mat& inkImage, int minW, int minH, int maxW, int maxH,
                         std::vector<LocateBlock>& out)
{
    // findContours works on a bordered copy of its own and leaves its input
    // as it is.
    std::vector<std::vector<cv::Point>> contours;
    // RETR_LIST also returns the outlines of holes; the ink test below rejects those that enclose
    // mostly paper.
    cv::findContours(smooth, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    for (auto& contour : contours) {
        const cv::Rect r = cv::boundingRect(contour);
        if (r.width < minW || r.width > maxW || r.height < minH || r.height > maxH)
            continue;
        // Ink pixels are 255 and the rest 0, so the sum divided by 255 is the number of ink
        // pixels. A 40 x 30 rectangle needs 900 of its 1200.
        const int ink = static_cast<int>(cv::sum(inkImage(r))[0] / 255);
        if (ink < 0.75 * r.width * r.height)
            continue;
        std::vector<cv::Point> polygon;
        cv::approxPolyDP(contour, polygon, 5, true);
        if (polygon.size() < 4)
            continue;
        // The contour runs through pixel centres, so a full 40 x 30 block measures 39 * 29 = 1131,
        // not 1200. The limit is 1200 - 3.5 * 70 = 955, which leaves room for rough edges but not
        // for slanted or rounded shapes.
        const double area = cv::contourArea(contour);
        if (area < r.width * r.height - 3.5 * (r.width + r.height))
            continue;
        LocateBlock block;
        block.center = cv::Point2f(r.x + r.width * 0.5f, r.y + r.height * 0.5f);
        block.width = r.width;
        block.height = r.height;
        // Moving empties the contour, so this must follow all measurements on it.
        block.contour = std::move(contour);
        out.push_back(std::move(block));
    }
}

} // namespace

// Found blocks are appended to out, which is not cleared. Counting ink on the unsmoothed image
// keeps gaps filled by the closing from passing as ink.
void detectLocateBlocks(const cv::Mat& binary, int minW, int minH, int maxW, int maxH,
                        std::vector<LocateBlock>& out, bool inkOnSmoothed)
{
    cv::Mat smooth = binary.clone();
    smoothLocateInk(smooth);
    collectLocateBlocks(smooth, inkOnSmoothed ? smooth : binary, minW, minH, maxW, maxH, out);
}

void detectLocateBlocksSmoothingInPlace(cv::Mat& binary, int minW, int minH, int maxW, int maxH,
                                        std::vector<LocateBlock>& out)
{
    smoothLocateInk(binary);
    collectLocateBlocks(binary, binary, minW, minH, maxW, maxH, out);
}

namespace {

std::shared_ptr<const TemplateSurfaceLocateBolockMatchInfo> makeLocateBlockRecord(
    const std::shared_ptr<const TemplateSurfaceBaseMatchInfo>& base, const schema::SchemaPage& page)
{
    auto record = std::make_shared<TemplateSurfaceLocateBolockMatchInfo>();
    // Set before the early returns so that pages without usable blocks can still be found by
    // surface number. The pointer does not own the base record; the base provider's list keeps it
    // alive.
    record->base = base.get();
    if (!base || base->image.empty())
        return record;

    cv::Mat binary;
    // Grey values up to 160 become ink.
    cv::threshold(base->image, binary, 160, 255, cv::THRESH_BINARY_INV);

    MARLET_PHASE(timer, "检测定位方块", kSourceFile);
    const float dpi = page.dpi;
    std::vector<LocateBlock> blocks;
    // Limits in millimetres turned into pixels: 3 to 15 wide, 2.5 to 15 high. At 200 dpi that is
    // 23 to 118 by 19 to 118.
    detectLocateBlocks(binary, static_cast<int>(dpi * 3 / 25.4f), static_cast<int>(dpi * 2.5f / 25.4f),
                       static_cast<int>(dpi * 15 / 25.4f), static_cast<int>(dpi * 15 / 25.4f), blocks);
    if (blocks.empty())
        return record;

    // Keep only blocks near the outline of the block layout.
    const int m = static_cast<int>(dpi * 15 / 25.4f);
    std::vector<cv::Point> centres;
    for (const auto& b : blocks)
        centres.emplace_back(static_cast<int>(b.center.x), static_cast<int>(b.center.y));
    const cv::Rect box = cv::boundingRect(centres);
    // The inner rectangle lies 15 mm inside the box around all centres, and blocks centred in it
    // are dropped. If the layout is too narrow to have an inside, all blocks stay.
    const cv::Rect inner(box.x + m, box.y + m, box.width - 2 * m, box.height - 2 * m);
    if (inner.width >= 1 && inner.height >= 1) {
        std::vector<LocateBlock> kept;
        for (auto& b : blocks) {
            const int x = static_cast<int>(b.center.x), y = static_cast<int>(b.center.y);
            if (x < inner.x || x >= inner.x + inner.width || y < inner.y || y >= inner.y + inner.height)
                kept.push_back(std::move(b));
        }
        blocks = std::move(kept);
    }

    // Drop blocks that belong to a dense pattern of equal blocks.
    if (!blocks.empty()) {
        std::vector<cv::Point2f> points;
        for (const auto& b : blocks)
            points.push_back(b.center);
        const double radiusValue = dpi * 40 / 25.4f;
        const double sizeTolerance = dpi / 25.4f;
        std::vector<LocateBlock> kept;
        // Neighbours are counted in the full list, so dropping one block does not lower the count
        // of the next. Sizes are alike within 1 mm in both directions.
        for (const auto& b : blocks) {
            int alike = 0;
            for (int j : radiusSearchSquared(points, b.center, radiusValue, 50))
                if (std::abs(blocks[j].width - b.width) <= sizeTolerance &&
                    std::abs(blocks[j].height - b.height) <= sizeTolerance)
                    ++alike;
            if (alike < 6)
                kept.push_back(b);
        }
        blocks = std::move(kept);
    }

    if (blocks.size() < 4)
        return record;
    record->keypoints = std::make_shared<std::vector<cv::KeyPoint>>();
    unsigned quadrants = 0;
    const int halfRows = base->image.rows / 2, halfCols = base->image.cols / 2;
    for (const auto& b : blocks) {
        record->keypoints->push_back(pointKeypoint(b.center));
        // Bit 0 is top left, 1 top right, 2 bottom left, 3 bottom right. Blocks in quadrants 0, 1
        // and 3 give binary 1011, three bits, hence spread.
        quadrants |= 1u << ((b.center.y > halfRows ? 2 : 0) + (b.center.x > halfCols ? 1 : 0));
    }
    record->spread = __builtin_popcount(quadrants) >= 3;
    record->valid = true;
    // Moved last because the keypoints are made from these blocks; both lists share one order.
    record->blocks = std::move(blocks);
    return record;
}

} // namespace

std::shared_ptr<const ThirdCardTemplateSurfaceLocateBolockMatchInfoProvider::RecordList>
ThirdCardTemplateSurfaceLocateBolockMatchInfoProvider::getMatchInfos()
{
    EngineContext* context = engineContext_;
    const schema::SchemaPages* pages = context != nullptr ? context->schemaPages : nullptr;
    // The context is used untested here because a null one gives null pages, and then no record is
    // made.
    return lazy_.get(pages, [context](const schema::SchemaPage& page, int) {
        return makeLocateBlockRecord(context->baseProvider->getMatchInfo(page), page);
    });
}

std::shared_ptr<const TemplateSurfaceLocateBolockMatchInfo>
ThirdCardTemplateSurfaceLocateBolockMatchInfoProvider::getMatchInfo(int surfaceNum)
{
    return firstBySurface(*getMatchInfos(), surfaceNum,
                          +[](const std::shared_ptr<const TemplateSurfaceLocateBolockMatchInfo>& r) {
                              // A record without a base has no surface number, so INT_MIN stands
                              // in for it.
                              return r->base != nullptr ? r->base->surfaceNum : INT_MIN;
                          });
}

// Replaces any providers already in these three slots. They are given the context's address, so it
// must outlive their use.
void installTemplateMatchInfoProviders(EngineContext& context)
{
    useSingleThreadedImageLibrary();
    context.baseProvider = std::make_shared<ThirdCardTemplateSurfaceBaseMatchInfoProvider>();
    context.baseProvider->setContext(&context);
    context.locateBlockProvider = std::make_shared<ThirdCardTemplateSurfaceLocateBolockMatchInfoProvider>();
    context.locateBlockProvider->setContext(&context);
    context.orbProvider = std::make_shared<ThirdCardTemplateSurfaceORBMatchInfoProvider>();
    context.orbProvider->setContext(&context);
}

} // namespace marlet
