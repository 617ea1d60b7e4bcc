/*
 * Finds the solid blocks of a scanned page once and pairs them with each template block that
 * expects one nearby. Building a LocatePointDetector turns every template layout four ways,
 * predicts each block's place by stretching the turned page over the image, thresholds windows
 * around these places and collects block candidates from the ink. detectMatch builds the detector
 * on first need; after that it only asks checkFit, findPage and matchPage, which read the stored
 * fits, layouts and candidates. These share two keys, the page position and the turn key, so
 * records must be listed in the order of their page index.
 */
#include "page_matcher/matching/LocatePointDetectMatchWorker.h"

#include "page_matcher/matching/ExactNeighbourSearch.h"
#include "page_matcher/matching/MatchingGeometry.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

namespace marlet {

using analysis::LocateBlock;
using analysis::TemplateSurfaceLocateBolockMatchInfo;

namespace {

// a must be a 2 x 3 matrix of doubles, as cv::getAffineTransform returns; at<double> on another
// element type would misread it. The sums run in double and are narrowed to float only at the end.
cv::Point2f applyAffine(const cv::Mat& a, const cv::Point2f& p)
{
    const double x = a.at<double>(0, 0) * p.x + a.at<double>(0, 1) * p.y + a.at<double>(0, 2);
    const double y = a.at<double>(1, 0) * p.x + a.at<double>(1, 1) * p.y + a.at<double>(1, 2);
    return cv::Point2f(static_cast<float>(x), static_cast<float>(y));
}

// Half-window of 60 mm and search radius of 35 mm at the layout's resolution.
int halfWindow(float dpi)
{
    // At 150 dpi this is 150 / 2.54 * 6 = 354 template pixels. It must stay larger than
    // searchRadius, so that a block whose centre lies at the edge of the search area still has its
    // ink inside the thresholded window.
    return static_cast<int>(dpi / 2.54f * 6);
}

// At 150 dpi this is 150 / 2.54 * 3.5 = 206 template pixels, before the page scale is applied.
int searchRadius(float dpi)
{
    return static_cast<int>(dpi / 2.54f * 3.5f);
}

// Merged [begin, end) spans of a list of spans.
std::vector<std::pair<int, int>> mergedSpans(std::vector<std::pair<int, int>> spans)
{
    // Sorting by begin means a span can only touch or overlap the last one put out, so one pass is
    // enough.
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> out;
    for (const auto& s : spans) {
        // Touching spans join too: [0, 10) and [10, 20) give [0, 20). The larger end is kept
        // because a span may lie wholly inside the one before it.
        if (!out.empty() && s.first <= out.back().second)
            out.back().second = std::max(out.back().second, s.second);
        else
            out.push_back(s);
    }
    return out;
}

} // namespace

void adaptiveInkInWindows(const cv::Mat& grey, const std::vector<cv::Rect>& windows, int blockSize, double delta,
                          cv::Mat& out)
{
    CV_Assert(grey.type() == CV_8UC1 && blockSize >= 3 && blockSize % 2 == 1);
    // Cleared before the early return, so that a call without a usable window gives an image of
    // zeros and not the caller's old content.
    out = cv::Mat::zeros(grey.size(), CV_8UC1);
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    std::vector<cv::Rect> inside;
    for (const cv::Rect& w : windows) {
        const cv::Rect r = w & whole;
        if (!r.empty())
            inside.push_back(r);
    }
    if (inside.empty())
        return;

    // Horizontal bands between the windows' top and bottom edges; in each
    // band the covering windows, hence the columns to filter, are fixed.
    // Thin bands join the next one with the union of both column sets: a
    // band's box mean first sums blockSize rows, so many thin bands would
    // cost more than the few extra pixels a joined band filters.
    std::vector<int> edges;
    for (const cv::Rect& r : inside) {
        edges.push_back(r.y);
        edges.push_back(r.y + r.height);
    }
    std::sort(edges.begin(), edges.end());
    // Without this, equal edges of two windows would make bands of height zero.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    // Rows [y0, y1) together with the merged column spans to filter in them.
    struct Band
    {
        int y0, y1;
        std::vector<std::pair<int, int>> spans;
    };
    std::vector<Band> bands;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        Band b{edges[i], edges[i + 1], {}};
        // Since every top and bottom is an edge, a window covers a band fully or not at all;
        // overlap is therefore the same as cover.
        for (const cv::Rect& r : inside)
            if (r.y < b.y1 && r.y + r.height > b.y0)
                b.spans.emplace_back(r.x, r.x + r.width);
        // Rows between two windows that no window covers. Skipping them leaves a gap, and the y1
        // == y0 test below then keeps bands on either side of it apart.
        if (b.spans.empty())
            continue;
        b.spans = mergedSpans(std::move(b.spans));
        if (!bands.empty() && bands.back().y1 == b.y0
            && (bands.back().spans == b.spans || bands.back().y1 - bands.back().y0 < blockSize
                || b.y1 - b.y0 < blockSize)) {
            Band& last = bands.back();
            last.y1 = b.y1;
            last.spans.insert(last.spans.end(), b.spans.begin(), b.spans.end());
            last.spans = mergedSpans(std::move(last.spans));
        } else {
            bands.push_back(std::move(b));
        }
    }

    // Each covered rectangle: the box mean reads the image around it (no
    // isolated border), so it equals the whole image's mean there; a pixel
    // is ink when it lies at least delta (rounded down) below its mean.
    const int d = cvFloor(delta);
    // Starts unset. Each clipped window lies wholly within the bands, so the copy at the end reads
    // only pixels that the loop has written.
    cv::Mat ink(grey.size(), CV_8UC1);
    cv::Mat mean, difference;
    for (const Band& b : bands)
        for (const auto& [x0, x1] : b.spans) {
            const cv::Rect r(x0, b.y0, x1 - x0, b.y1 - b.y0);
            cv::boxFilter(grey(r), mean, CV_8U, cv::Size(blockSize, blockSize), cv::Point(-1, -1), true,
                          cv::BORDER_REPLICATE);
            // A header onto ink: size and type already fit, so threshold and compare write
            // straight into it.
            cv::Mat target = ink(r);
            // The 8-bit subtraction clips pixels brighter than their mean to 0, which does no harm
            // while d is at least 1. With delta 35 the threshold is 34: a pixel 35 below its mean
            // is ink, one 34 below is not.
            if (d >= 1) {
                cv::subtract(mean, grey(r), difference);
                cv::threshold(difference, target, d - 1, 255, cv::THRESH_BINARY);
            } else {
                // With d of 0 or less, pixels at or above the mean can count as ink, so the sign
                // of the difference must survive.
                cv::Mat signedDifference;
                cv::subtract(grey(r), mean, signedDifference, cv::noArray(), CV_16S);
                cv::compare(signedDifference, -d, target, cv::CMP_LE);
            }
        }
    // Joined bands may have filtered columns that belong to no window; copying window by window
    // leaves those out of the result.
    for (const cv::Rect& r : inside)
        ink(r).copyTo(out(r));
}

BlockSizeWindow BlockSizeWindow::of(float w, float h, double scaleX, double scaleY)
{
    // An expected size of 20 gives 15 to 25, the plain quarter. At 10 the margin of 4 wins and
    // gives 6 to 14; at 100 the cap of 10 wins and gives 90 to 110. For sizes up to 4 the lower
    // bound is zero or negative and excludes nothing.
    auto range = [](int e, int& lo, int& hi) {
        lo = std::max(e - 10, std::min(static_cast<int>(0.75 * e + 0.5), e - 4));
        hi = std::max(e + 4, std::min(static_cast<int>(1.25 * e + 0.5), e + 10));
    };
    BlockSizeWindow s;
    range(static_cast<int>(w * scaleX + 0.5), s.minW, s.maxW);
    range(static_cast<int>(h * scaleY + 0.5), s.minH, s.maxH);
    return s;
}

// Only 2 and 8 trade places, so the mapping undoes itself on the four known codes.
int locateDirectionKey(int direction)
{
    switch (direction) {
    case 2:
        return 8;
    case 4:
        return 4;
    case 8:
        return 2;
    default:
        return 1;
    }
}

schema::SchemaPage turnedBlockLayout(const TemplateSurfaceLocateBolockMatchInfo& record, int key)
{
    schema::SchemaPage layout;
    const int w = record.base != nullptr ? record.base->width : -1;
    const int h = record.base != nullptr ? record.base->height : -1;
    layout.index = record.base != nullptr ? record.base->index : -1;
    // Keys 2 and 8 swap the sides of the page and of each block: a 30 x 20 block on a 1000 x 1400
    // page becomes 20 x 30 on a 1400 x 1000 page.
    const bool quarter = key == 2 || key == 8;
    layout.width = quarter ? h : w;
    layout.height = quarter ? w : h;
    for (const LocateBlock& b : record.blocks) {
        schema::SchemaObject o;
        o.type = schema::kTypeLocatePoint;
        o.name = "定位点";
        o.width = static_cast<float>(quarter ? b.height : b.width);
        o.height = static_cast<float>(quarter ? b.width : b.height);
        float cx = b.center.x, cy = b.center.y;
        // The turn is given the unturned page size, not the layout's swapped one. The top-left
        // corner is then derived from the turned centre and the turned size.
        rotatePoint(b.center.x, b.center.y, w, h, key, cx, cy);
        o.center_x = cx;
        o.center_y = cy;
        o.x = cx - o.width * 0.5f;
        o.y = cy - o.height * 0.5f;
        layout.locate_points.push_back(o);
    }
    return layout;
}

// image_ is a header onto the caller's pixels, not a copy. They are read during construction only,
// since the matching methods work from the stored candidates.
LocatePointDetector::LocatePointDetector(const cv::Mat& image, const RecordList& records)
    : image_(image)
{
    initialize(records);
}

void LocatePointDetector::initialize(const RecordList& records)
{
    if (initialized_)
        return;
    initialized_ = true;
    candidates_.clear();
    centres_.clear();
    fits_.clear();
    pages_.clear();
    ready_ = false;

    if (image_.channels() == 1)
        grey_ = image_;
    else if (image_.channels() == 3)
        cv::cvtColor(image_, grey_, cv::COLOR_BGR2GRAY);

    const int cols = image_.cols, rows = image_.rows;
    // The search windows of every page and turn; the binary image is made
    // inside them only, with no ink elsewhere.
    std::vector<cv::Rect> searchWindows;
    // One size range is gathered over all pages and turns, so that a single detection pass serves
    // every later match; matchPage applies each block's own range again.
    int minW = 99999, minH = 99999, maxW = 0, maxH = 0;
    int pagesUsed = 0, pointsUsed = 0;
    // The map key is the position i, while findPage and matchPage look up by page index. Record i
    // must therefore describe page i; a null record just leaves its position without entries.
    for (int i = 0; i < static_cast<int>(records.size()); ++i) {
        if (!records[i])
            continue;
        for (int key : kDirections) {
            // Stored before the shape check, so findPage can return a layout for which checkFit
            // reports that no placement exists.
            schema::SchemaPage& layout = pages_[i][key] = turnedBlockLayout(*records[i], key);
            const int K = halfWindow(layout.dpi);
            if (cols < 200 || checkPageShape(cols, rows, layout.width, layout.height) != 0)
                continue;
            const float sx = static_cast<float>(cols) / layout.width;
            const float sy = static_cast<float>(rows) / layout.height;
            // Three corners fix the map. Using size minus one puts the last pixel on the last
            // pixel: for an 827 wide layout and a 1654 wide image, column 826 lands on 1653.
            const cv::Point2f src[3] = {cv::Point2f(0, 0), cv::Point2f(layout.width - 1.0f, 0),
                                        cv::Point2f(layout.width - 1.0f, layout.height - 1.0f)};
            const cv::Point2f dst[3] = {cv::Point2f(0, 0), cv::Point2f(cols - 1.0f, 0),
                                        cv::Point2f(cols - 1.0f, rows - 1.0f)};
            PageFit fit;
            fit.affine = cv::getAffineTransform(src, dst);
            fit.scaleX = sx;
            fit.scaleY = sy;
            fit.imageCols = cols;
            fit.imageRows = rows;
            fit.pageWidth = layout.width;
            fit.pageHeight = layout.height;
            fits_[i][key].push_back(fit);

            const int rx = static_cast<int>(K * sx), ry = static_cast<int>(K * sy);
            for (const schema::SchemaObject& o : layout.locate_points) {
                const cv::Point2f p = applyAffine(fit.affine, cv::Point2f(o.center_x, o.center_y));
                const BlockSizeWindow s = BlockSizeWindow::of(o.width, o.height, sx, sy);
                // The bounds are inclusive, hence the + 1 in the window's size. Clamping keeps a
                // window near the margin inside the image.
                const int x0 = std::clamp(static_cast<int>(p.x - rx), 0, cols - 1);
                const int x1 = std::clamp(static_cast<int>(p.x + rx), 0, cols - 1);
                const int y0 = std::clamp(static_cast<int>(p.y - ry), 0, rows - 1);
                const int y1 = std::clamp(static_cast<int>(p.y + ry), 0, rows - 1);
                if (x1 < x0 || y1 < y0)
                    continue;
                searchWindows.emplace_back(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
                minW = std::min(minW, s.minW);
                minH = std::min(minH, s.minH);
                maxW = std::max(maxW, s.maxW);
                maxH = std::max(maxH, s.maxH);
            }
            pagesUsed += 1;
            pointsUsed += static_cast<int>(layout.locate_points.size());
        }
    }

    // Without a placed block the minimum sizes would still hold their start value of 99999, so
    // detection is skipped and ready_ stays false.
    if (pagesUsed >= 1 && pointsUsed >= 1) {
        cv::Mat windows;
        adaptiveInkInWindows(grey_, searchWindows, 111, 35, windows);
        detectLocateBlocksSmoothingInPlace(windows, minW, minH, maxW, maxH, candidates_);
        if (!candidates_.empty()) {
            // centres_[j] must stay the centre of candidates_[j]: matchPage searches the one and
            // uses the index it gets in the other.
            for (const LocateBlock& c : candidates_)
                centres_.push_back(c.center);
            ready_ = true;
        }
    }
}

// Looks up with find, not operator[], so that asking for an unknown page or turn adds no empty
// entry.
int LocatePointDetector::checkFit(int position, int key) const
{
    const auto page = fits_.find(position);
    if (page == fits_.end())
        return 1;
    const auto entry = page->second.find(key);
    if (entry == page->second.end() || entry->second.empty())
        return 1;
    const PageFit& fit = entry->second.front();
    if (fit.imageCols < 200)
        return 12;
    return checkPageShape(fit.imageCols, fit.imageRows, fit.pageWidth, fit.pageHeight);
}

// The pointer leads into pages_, which changes only during construction, so it stays valid as long
// as the detector does.
const schema::SchemaPage* LocatePointDetector::findPage(const schema::SchemaPage& page, int key) const
{
    const auto p = pages_.find(page.index);
    if (p == pages_.end())
        return nullptr;
    const auto k = p->second.find(key);
    return k == p->second.end() ? nullptr : &k->second;
}

// T gets an entry for every block, even one without a partner, so with an empty T on entry the
// template index equals the block's place in the layout. A page or turn without a placement
// appends nothing and still returns 0, which is why the worker calls checkFit first.
int LocatePointDetector::matchPage(const schema::SchemaPage& layout, int key, std::vector<cv::Point2f>& T,
                                   std::vector<cv::Point2f>& I, std::vector<std::pair<int, int>>& P) const
{
    const int R = searchRadius(layout.dpi);
    const auto page = fits_.find(layout.index);
    if (page == fits_.end())
        return 0;
    const auto entry = page->second.find(key);
    if (entry == page->second.end() || entry->second.empty() || layout.locate_points.empty())
        return 0;
    const PageFit& fit = entry->second.front();

    std::map<int, int> imageNumber; // candidate -> its index in I
    for (const schema::SchemaObject& o : layout.locate_points) {
        const int t = static_cast<int>(T.size());
        const cv::Point2f c(o.center_x, o.center_y);
        T.push_back(c);
        if (fit.imageCols < 200 || checkPageShape(fit.imageCols, fit.imageRows, fit.pageWidth, fit.pageHeight) != 0)
            return 1;
        const cv::Point2f p = applyAffine(fit.affine, c);
        const BlockSizeWindow s = BlockSizeWindow::of(o.width, o.height, fit.scaleX, fit.scaleY);
        // No candidates at all: the template centres are still appended, just without pairs.
        if (!ready_)
            continue;
        const int rx = static_cast<int>(std::round(R * fit.scaleX));
        const int ry = static_cast<int>(std::round(R * fit.scaleY));
        // The circle encloses the search rectangle, whose exact bounds are tested below. With rx =
        // ry = 206 its radius is about 291, so a candidate 250 pixels to the right is found here
        // and then dropped.
        for (int j : radiusSearchSquared(centres_, p, static_cast<double>(rx) * rx + static_cast<double>(ry) * ry, 200)) {
            const LocateBlock& cand = candidates_[j];
            if (cand.width < s.minW || cand.width > s.maxW || cand.height < s.minH || cand.height > s.maxH)
                continue;
            if (cand.center.x < p.x - rx || cand.center.x > p.x + rx || cand.center.y < p.y - ry ||
                cand.center.y > p.y + ry)
                continue;
            auto known = imageNumber.find(j);
            if (known == imageNumber.end()) {
                // I.size() is read before the push, so it is the index the new centre is about to
                // get.
                known = imageNumber.emplace(j, static_cast<int>(I.size())).first;
                I.push_back(cand.center);
            }
            P.emplace_back(t, known->second);
        }
    }
    return 0;
}

// Clearing success first lets every early return stand for "no match possible". The detector is
// built from the image of the first call that gets that far and later calls do not look at theirs,
// so one worker serves one scanned page.
void LocatePointDetectMatchWorker::detectMatch(const cv::Mat& image, int surfaceNum, int direction,
                                               FeatureMatchResult& result)
{
    result.success = false;
    const auto lb = engineContext_->locateBlockProvider->getMatchInfo(surfaceNum);
    if (!lb || !lb->valid)
        return;
    if (!detector_)
        detector_ = std::make_unique<LocatePointDetector>(image, *engineContext_->locateBlockProvider->getMatchInfos());
    const int key = locateDirectionKey(direction);
    // A valid record must carry a base with its page, since both are dereferenced here.
    const analysis::TemplateSurfaceBaseMatchInfo* base = lb->base;
    if (detector_->checkFit(base->index, key) != 0)
        return;
    const schema::SchemaPage* layout = detector_->findPage(*base->page, key);
    if (layout == nullptr)
        return;
    std::vector<cv::Point2f> T, I;
    std::vector<std::pair<int, int>> P;
    if (detector_->matchPage(*layout, key, T, I, P) != 0)
        return;

    result.imageKeypoints = std::make_shared<std::vector<cv::KeyPoint>>();
    for (const cv::Point2f& p : I)
        result.imageKeypoints->push_back(pointKeypoint(p));
    // The pair is turned round: the image point is the query and the template block the train
    // index. All distances are 1, so they cannot rank the matches. The template indices count
    // blocks in layout order, and the record's keypoints must follow that same order.
    result.matches = std::make_shared<std::vector<cv::DMatch>>();
    for (const auto& [t, i] : P)
        result.matches->emplace_back(i, t, -1, 1.0f);
    result.templateKeypoints = lb->keypoints;
    // Success means that the page could be compared; the match list may still be empty.
    result.success = true;
}

} // namespace marlet
