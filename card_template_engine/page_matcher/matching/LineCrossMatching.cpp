/*
 * Turns line crossings into candidate point pairs between a scanned page and a template page. On
 * the template side, makeLineCrossRecord detects and thins out crossings, and the provider serves
 * the records by surface number. On the scan side, the worker detects crossings on its first
 * usable call and keeps them, so later calls for other surfaces or directions only repeat the
 * pairing. Pairing turns and scales each scan crossing into template pixels and accepts nearby
 * template crossings with equal arms. Matches refer to crossings by position, so keypoints and
 * crossings must stay in the same order.
 */
#include "page_matcher/matching/LineCrossMatching.h"

#include "page_matcher/matching/ExactNeighbourSearch.h"
#include "page_matcher/matching/LocatePointDetectMatchWorker.h"
#include "page_matcher/matching/MatchingGeometry.h"
#include "page_matcher/matching/NewLineCrossPointDetector.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <stdexcept>

namespace marlet {

using analysis::TemplateSurfaceBaseMatchInfo;
using analysis::TemplateSurfaceLineCrossMatchInfo;

namespace {

int mmToPixels(float mm, float dpi)
{
    // The fraction is cut off: 60 mm at 200 dpi is 472.4 and gives 472.
    return static_cast<int>(mm * dpi / 25.4f);
}

// The border band of a page: all ones with the inner rectangle m pixels from
// every edge cleared; empty when the page is not larger than 65 mm both ways
// (then the whole page is searched).
cv::Mat borderBandMask(int rows, int cols, float width, float height, float dpi)
{
    const float limit = dpi * 65.0f / 25.4f;
    if (!(width > limit && height > limit))
        return cv::Mat();
    cv::Mat mask(rows, cols, CV_8U, cv::Scalar(1));
    const int m = mmToPixels(60.0f, dpi);
    // On a page between 65 and 120 mm the two bands meet, the inner size is not positive, and the
    // mask stays all ones. At 200 dpi a 787-pixel side gives 787 - 944 = -157.
    const cv::Rect inner = cv::Rect(m, m, cols - 2 * m, rows - 2 * m) & cv::Rect(0, 0, cols, rows);
    if (inner.width > 0 && inner.height > 0)
        mask(inner).setTo(0);
    return mask;
}

// The part of a page's middle that neither the border band nor the
// detector's windows around the band's pixels reach; empty when there is none.
cv::Rect unreadInterior(cv::Size size, float dpi, const NewLineCrossPointDetector& detector)
{
    const int m = mmToPixels(60.0f, dpi);
    // The window may extend unequally to its two sides of a pixel, so the longer side is taken.
    const int reach = std::max(detector.radius, detector.windowSize - 1 - detector.radius);
    const int e = m + reach;
    if (e < 0)
        return cv::Rect();
    const cv::Rect inner = cv::Rect(e, e, size.width - 2 * e, size.height - 2 * e) & cv::Rect(cv::Point(), size);
    return inner.width > 0 && inner.height > 0 ? inner : cv::Rect();
}

} // namespace

int turnArmMask(int armMask, int direction)
{
    // Where each of up, down, left, right goes.
    int to[4];
    // Code 1 leaves the arms alone, 2 is a quarter turn anticlockwise, 4 a half turn and 8 a
    // quarter turn clockwise. Up and right (1 + 8 = 9) becomes left and up (5) under code 2, and
    // right and down (10) under code 8.
    switch (direction) {
    case 1: to[0] = 1; to[1] = 2; to[2] = 4; to[3] = 8; break;
    case 2: to[0] = 4; to[1] = 8; to[2] = 2; to[3] = 1; break;
    case 4: to[0] = 2; to[1] = 1; to[2] = 8; to[3] = 4; break;
    case 8: to[0] = 8; to[1] = 4; to[2] = 1; to[3] = 2; break;
    default: throw std::logic_error("unknown orientation");
    }
    int out = 0;
    for (int bit = 0; bit < 4; ++bit)
        if (armMask & (1 << bit))
            out |= to[bit];
    return out;
}

std::shared_ptr<const TemplateSurfaceLineCrossMatchInfo> makeLineCrossRecord(const TemplateSurfaceBaseMatchInfo* base,
                                                                              float dpi)
{
    auto record = std::make_shared<TemplateSurfaceLineCrossMatchInfo>();
    // Only the raw pointer is kept, so the base info has to outlive the record.
    record->base = base;
    if (base == nullptr || base->image.empty())
        return record; // no page image: no crossings, never matched by crossings
    const cv::Mat& grey = base->image;
    cv::Mat binary;
    // Inverted: grey values up to 160 become 255 and brighter ones 0, so dark print is the
    // non-zero part.
    cv::threshold(grey, binary, 160, 255, cv::THRESH_BINARY_INV);
    const cv::Mat mask = borderBandMask(grey.rows, grey.cols, static_cast<float>(base->width),
                                        static_cast<float>(base->height), dpi);

    std::vector<LineCrossPoint> crossings;
    NewLineCrossPointDetector().detect(grey, binary, mask, crossings);
    if (crossings.empty())
        return record;

    // Keep the crossings near the outline of the print.
    std::vector<cv::Point> pts;
    for (const auto& c : crossings)
        pts.push_back(c.point);
    const cv::Rect box = cv::boundingRect(pts);
    const int b = mmToPixels(15.0f, dpi);
    const cv::Rect inner(box.x + b, box.y + b, box.width - 2 * b, box.height - 2 * b);
    // A print no larger than about 30 mm in either direction leaves no inner rectangle, and all
    // crossings are kept. Otherwise, at 200 dpi the margin is 118 pixels: a box from x = 100 with
    // width 1000 has its inner part from 218 up to, but not including, 982.
    if (inner.width >= 1 && inner.height >= 1) {
        std::vector<LineCrossPoint> outside;
        for (const auto& c : crossings) {
            const cv::Point& p = c.point;
            if (p.x < inner.x || p.x >= inner.x + inner.width || p.y < inner.y || p.y >= inner.y + inner.height)
                outside.push_back(c);
        }
        crossings.swap(outside);
    }

    // Drop crossings repeated many times nearby with the same arms (dense
    // grids look alike everywhere). The radius value is compared with squared
    // distances.
    if (!crossings.empty()) {
        std::vector<cv::Point2f> points;
        for (const auto& c : crossings)
            points.emplace_back(static_cast<float>(c.point.x), static_cast<float>(c.point.y));
        // At 200 dpi this is about 315, which as a squared distance reaches roughly 17.7 pixels.
        const double radiusValue = dpi * 40.0f / 25.4f;
        std::vector<LineCrossPoint> isolated;
        // Survivors go to a separate list so that each crossing is judged against the full set,
        // whatever was dropped before it.
        for (std::size_t i = 0; i < crossings.size(); ++i) {
            const std::vector<int> found = radiusSearchSquared(points, points[i], radiusValue, 50);
            int same = 0;
            for (int j : found)
                if (crossings[j].armMask == crossings[i].armMask)
                    ++same;
            // The search also finds the crossing itself, so same starts from 1 and five similar
            // neighbours are enough to drop it.
            if (found.empty() || same < 6)
                isolated.push_back(crossings[i]);
        }
        crossings.swap(isolated);
    }

    // The record returned here still has its base set, but valid is false and its lists are empty.
    if (crossings.size() < 4)
        return record;
    record->keypoints = std::make_shared<std::vector<cv::KeyPoint>>();
    record->points.create(static_cast<int>(crossings.size()), 2, CV_32F);
    for (std::size_t i = 0; i < crossings.size(); ++i) {
        const cv::Point2f p(static_cast<float>(crossings[i].point.x), static_cast<float>(crossings[i].point.y));
        record->keypoints->push_back(pointKeypoint(p));
        record->index.push_back(p);
        record->points.at<float>(static_cast<int>(i), 0) = p.x;
        record->points.at<float>(static_cast<int>(i), 1) = p.y;
    }
    // Moved only after the loop has read the points. Entry i of crossings, keypoints, index and
    // points now describes the same crossing.
    record->crossings = std::move(crossings);
    record->valid = true;
    return record;
}

std::shared_ptr<const ThirdCardTemplateSurfaceLineCrossMatchInfoProvider::RecordList>
ThirdCardTemplateSurfaceLineCrossMatchInfoProvider::getMatchInfos()
{
    EngineContext* context = engineContext_;
    const schema::SchemaPages* pages = context != nullptr ? context->schemaPages : nullptr;
    return lazy_.get(pages, [context](const schema::SchemaPage& page, int) {
        const auto base = context->baseProvider->getMatchInfo(page);
        return makeLineCrossRecord(base.get(), page.dpi);
    });
}

// Records without a base are skipped and the first one with the surface number wins. Null means
// there is none, which detectMatch treats as no match.
std::shared_ptr<const TemplateSurfaceLineCrossMatchInfo>
ThirdCardTemplateSurfaceLineCrossMatchInfoProvider::getMatchInfo(int surfaceNum)
{
    const auto list = getMatchInfos();
    for (const auto& record : *list)
        if (record->base != nullptr && record->base->surfaceNum == surfaceNum)
            return record;
    return nullptr;
}

void LineCrossDetectMatchWorker::detectMatch(const cv::Mat& image, int surfaceNum, int direction,
                                             FeatureMatchResult& result)
{
    // Set first so that the early returns below report failure.
    result.success = false;
    if (engineContext_ == nullptr || !engineContext_->lineCrossProvider)
        return;
    const auto info = engineContext_->lineCrossProvider->getMatchInfo(surfaceNum);
    if (!info || !info->valid || info->base == nullptr || info->base->page == nullptr)
        return;
    const TemplateSurfaceBaseMatchInfo& base = *info->base;
    const float templateDpi = base.page->dpi;
    const float tw = static_cast<float>(base.width), th = static_cast<float>(base.height);

    // Runs once per worker, with a resolution estimated from the first usable surface. Later calls
    // do not look at the pixels again, so a worker must be given the same image each time.
    if (!computed_) {
        // Using the sum of both sides makes the estimate independent of quarter turns. A template
        // of 1000 x 1400 at 200 dpi and a scan of 2000 x 2800 give 4800 * 200 / 2400 = 400 dpi.
        const float estimatedDpi = static_cast<float>(image.rows + image.cols) * templateDpi / (tw + th);
        const cv::Mat mask = borderBandMask(image.rows, image.cols, static_cast<float>(image.cols),
                                            static_cast<float>(image.rows), estimatedDpi);
        NewLineCrossPointDetector detector;
        cv::Mat binary;
        const cv::Rect unread = mask.empty() ? cv::Rect() : unreadInterior(image.size(), estimatedDpi, detector);
        // The partial route is taken only for 8-bit single-channel images with a middle to leave
        // out. Both routes get the same block size 77 and offset 20, and these should be changed
        // together.
        if (unread.empty() || image.type() != CV_8UC1) {
            cv::adaptiveThreshold(image, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 77, 20);
        } else {
            // The detector reads the binary image only within its window of
            // the band's pixels: the page's middle is left unthresholded.
            const int cols = image.cols, rows = image.rows;
            const int right = unread.x + unread.width, bottom = unread.y + unread.height;
            // Full-width strips above and below, then the pieces left and right between them, so
            // the four cover everything around unread without overlapping.
            const std::vector<cv::Rect> read = {cv::Rect(0, 0, cols, unread.y),
                                                cv::Rect(0, bottom, cols, rows - bottom),
                                                cv::Rect(0, unread.y, unread.x, unread.height),
                                                cv::Rect(right, unread.y, cols - right, unread.height)};
            adaptiveInkInWindows(image, read, 77, 20, binary);
        }
        std::vector<LineCrossPoint> found;
        detector.detect(image, binary, mask, found);
        crossings_ = std::move(found);
        // The same keypoint list is shared by the results of all calls, so its contents must not
        // change once handed out.
        keypoints_ = std::make_shared<std::vector<cv::KeyPoint>>();
        for (const auto& c : crossings_)
            keypoints_->push_back(pointKeypoint(cv::Point2f(static_cast<float>(c.point.x),
                                                            static_cast<float>(c.point.y))));
        computed_ = true;
    }

    // At 200 dpi this is about 236, and because the search compares squared distances it reaches
    // some 15.4 pixels.
    const double radiusValue = templateDpi * 30.0f / 25.4f;
    int uprightW = 0, uprightH = 0;
    rotatedSize(direction, image.cols, image.rows, uprightW, uprightH);
    auto pairs = std::make_shared<std::vector<cv::DMatch>>();
    for (int k = 0; k < static_cast<int>(crossings_.size()); ++k) {
        const LineCrossPoint& c = crossings_[k];
        float ux = 0, uy = 0;
        rotatePoint(static_cast<float>(c.point.x), static_cast<float>(c.point.y), image.cols, image.rows, direction,
                    ux, uy);
        // Each axis is scaled on its own to the template's size: ux = 500 on an upright width of
        // 2000 becomes 250 on a template 1000 wide.
        const cv::Point2f q(ux * tw / static_cast<float>(uprightW), uy * th / static_cast<float>(uprightH));
        const int turnedMask = turnArmMask(c.armMask, direction);
        // The limit of 20 applies before the arms are compared. One scan crossing may yield
        // several pairs, and their distance is always 0, so it cannot be used to rank them.
        for (int j : radiusSearchSquared(info->index, q, radiusValue, 20))
            if (info->crossings[j].armMask == turnedMask)
                pairs->emplace_back(k, j, -1, 0.0f);
    }
    result.matches = pairs;
    result.imageKeypoints = keypoints_;
    result.templateKeypoints = info->keypoints;
    // Success means the pairing was carried out; the list of pairs may still be empty.
    result.success = true;
}

} // namespace marlet
