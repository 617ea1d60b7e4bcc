/*
 * Measures the grey levels and ink of option boxes on a single-channel 8-bit page image. A box is
 * mapped through the transform to two rounded outlines, which are clipped to the page and, when
 * tilted, turned into masks. The paper grey is found first, because the threshold derived from it
 * decides which pixels count as ink in both outlines. The inner outline is measured before the
 * outer one, whose fill ratio divides by the inner area. Records do not depend on each other, and
 * fill_score is left untouched.
 */
#include "page_matcher/readers/OptionItemPropertyCollector.h"

#include "recognition/DebugImageLog.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

namespace marlet {
namespace {

const char* const kCollectorModule = "OptionItemPropertyCollector";

// The outline drawn filled (255) on a zero image of the roi's size, or an
// empty image when the outline is an upright rectangle (the whole roi counts).
cv::Mat outlineMask(const std::vector<cv::Point>& points, const cv::Rect& roi)
{
    cv::Mat mask;
    // Callers read an empty mask as "count the whole roi", so each use of a mask goes through
    // hasMask first.
    if (is_upright_rect(points))
        return mask;
    mask = cv::Mat::zeros(roi.size(), CV_8UC1);
    std::vector<std::vector<cv::Point>> contour(1);
    // The roi is already clipped to the page, so points beyond its edge become negative or too
    // large here, and the drawing cuts them off.
    for (const cv::Point& p : points)
        contour[0].push_back(p - roi.tl());
    cv::drawContours(mask, contour, 0, cv::Scalar(255), -1, cv::LINE_8, cv::noArray(), INT_MAX, cv::Point(0, 0));
    return mask;
}

bool hasMask(const cv::Mat& mask)
{
    return !mask.empty() && mask.total() > 0;
}

// The roi of the page copied through the mask (pixels outside it 0), and its
// inverse threshold at `threshold` copied through the mask again.
void greyAndBinary(const cv::Mat& img, const cv::Rect& roi, const cv::Mat& mask, float threshold, cv::Mat& grey,
                   cv::Mat& binary)
{
    if (hasMask(mask)) {
        grey = cv::Mat::zeros(roi.size(), CV_8UC1);
        img(roi).copyTo(grey, mask);
    } else {
        grey = img(roi).clone();
    }
    cv::Mat thresholded;
    // The inverse threshold turns pixels at or below the limit into 255. With a limit of 165, grey
    // 165 is ink and 166 is not.
    cv::threshold(grey, thresholded, threshold, 255, cv::THRESH_BINARY_INV);
    // Pixels outside the mask are 0 in grey, so the inverse threshold has just turned them into
    // ink. The second masked copy takes them out again.
    if (hasMask(mask)) {
        binary = cv::Mat::zeros(roi.size(), CV_8UC1);
        thresholded.copyTo(binary, mask);
    } else {
        binary = thresholded;
    }
}

// Mean grey of the dark pixels: the grey image summed through the binary one.
float blackGrayMean(const cv::Mat& grey, const cv::Mat& binary, float blackCount)
{
    // With no ink there is nothing to divide by, and 255 stands for white.
    if (blackCount < 1.0f)
        return 255.0f;
    cv::Mat dark = cv::Mat::zeros(grey.size(), CV_8UC1);
    grey.copyTo(dark, binary);
    return static_cast<float>(cv::sum(dark)[0] / blackCount);
}

cv::Mat histogram(const cv::Mat& image, const cv::Mat& mask)
{
    cv::Mat hist;
    const int channels[] = {0};
    const int size[] = {256};
    // The upper bound is exclusive, so 256 is needed for level 255 to be counted.
    const float range[] = {0.0f, 256.0f};
    const float* ranges[] = {range};
    cv::calcHist(&image, 1, channels, hasMask(mask) ? mask : cv::Mat(), hist, 1, size, ranges, true, false);
    return hist;
}

// Count-weighted mean of the brightest fifth of the surroundings, extended by
// at most ten further grey levels and never below level 200; 200 when the
// levels 255 down to 200 do not hold a fifth.
float paperGray(const cv::Mat& hist, int cropArea)
{
    // cropArea must be positive, or the first pass would divide zero by zero. The caller's crop
    // holds at least one pixel of the option.
    const float n = static_cast<float>(0.2 * static_cast<double>(cropArea));
    double c = 0.0;
    double t = 0.0;
    for (int b = 255; b >= 200; --b) {
        const double count = hist.at<float>(b);
        c += count;
        t += b * count;
        // For an area of 1000 the fifth is 200 pixels. If levels 255 to 231 hold 150 and level 230
        // holds 60, the count reaches 210 at 230, and levels 229 to 220 are then added to the
        // mean. Stopping at 205 adds only 204 to 200.
        if (c >= n) {
            for (int e = b - 1; e >= std::max(b - 10, 200); --e) {
                const double more = hist.at<float>(e);
                c += more;
                t += e * more;
            }
            return static_cast<float>(t / c);
        }
    }
    return 200.0f;
}

} // namespace

// Compares each point with the extremes of all points. A slightly turned box such as (0,0),
// (10,1), (10,11), (0,10) fails, since y = 1 is neither 0 nor 11. A box one pixel wide passes,
// although its corners coincide in pairs.
bool is_upright_rect(const std::vector<cv::Point>& points)
{
    if (points.size() < 4)
        return false;
    int minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (const cv::Point& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    for (const cv::Point& p : points)
        if ((p.x != minX && p.x != maxX) || (p.y != minY && p.y != maxY))
            return false;
    return true;
}

void set_empty_item_info(const cv::Rect& itemRect, OptionItemInfo& info)
{
    info.extern_hist.fill(0);
    info.item_black_count = 0.0f;
    info.item_fill_ratio = 0.0f;
    info.item_union_ratio = 0.0f;
    info.item_gray_mean = 255.0f;
    info.item_black_gray_mean = 255.0f;
    info.paper_gray = 200.0f;
    // Gives 165, the lowest threshold a measured option can get, as the paper grey found there is
    // never below 200.
    info.binary_threshold = info.paper_gray - 35.0f;
    info.extern_black_count = 0.0f;
    info.extern_fill_ratio = 0.0f;
    info.extern_union_ratio = 0.0f;
    info.extern_gray_mean = 255.0f;
    info.extern_black_gray_mean = 255.0f;
    info.item_area = 0.0f;
    // The clamps keep a negative width or height from giving a negative or falsely positive area.
    info.union_area = static_cast<float>(std::max(0, itemRect.width) * std::max(0, itemRect.height));
}

// Keeps both the clipped roi, from which pixels are read, and the unclipped item_rect, from which
// the surroundings and the union start. A box cut by the page edge thus has its full rectangle in
// union_area but only its visible pixels in item_area.
void caculate_item_info_from_img(const cv::Mat& img, const std::vector<cv::Point>& item_points,
                                 const std::vector<cv::Point>& extern_points, OptionItemInfo& info)
{
    const cv::Rect page(0, 0, img.cols, img.rows);
    const cv::Rect item_rect = cv::boundingRect(item_points);
    const cv::Rect item_roi = item_rect & page;
    const cv::Rect extern_rect = cv::boundingRect(extern_points);
    const cv::Rect extern_roi = extern_rect & page;

    // A box wholly off the page has nothing to measure.
    if (item_roi.empty() || extern_roi.empty()) {
        set_empty_item_info(item_rect, info);
        return;
    }

    const cv::Mat item_mask = outlineMask(item_points, item_roi);
    const recognition::DebugImageWriter maskLog(0, kCollectorModule, __LINE__, __PRETTY_FUNCTION__);
    if (maskLog.admitted() && hasMask(item_mask))
        maskLog.write("item_mask", item_mask);
    const cv::Mat extern_mask = outlineMask(extern_points, extern_roi);
    const recognition::DebugImageWriter externMaskLog(0, kCollectorModule, __LINE__, __PRETTY_FUNCTION__);
    if (externMaskLog.admitted() && hasMask(extern_mask))
        externMaskLog.write("item_extern_mask", extern_mask);

    // Inner area first: a rotated outline may leave no mask pixel on the page.
    const float item_area = hasMask(item_mask) ? static_cast<float>(cv::countNonZero(item_mask))
                                               : static_cast<float>(item_roi.width * item_roi.height);
    // item_area divides three values further down, so a zero has to leave here.
    if (item_area < 1.0f) {
        set_empty_item_info(item_rect, info);
        return;
    }

    // Paper grey from the surroundings.
    const cv::Rect around =
        cv::Rect(item_rect.x - 25, item_rect.y - 25, item_rect.width + 50, item_rect.height + 50) & page;
    // The crop reaches 25 pixels beyond the box on each side and includes the option itself and
    // whatever is printed nearby, which is why only its brightest part is taken as paper. A 30 by
    // 20 box well inside the page gives 80 by 70, or 5600 pixels, and a fifth of 1120.
    const cv::Mat aroundHist = histogram(img(around), cv::Mat());
    info.paper_gray = paperGray(aroundHist, around.width * around.height);
    info.binary_threshold = info.paper_gray - 35.0f;

    // Inner box.
    cv::Mat item_gray, item_binary;
    greyAndBinary(img, item_roi, item_mask, info.binary_threshold, item_gray, item_binary);
    const recognition::DebugImageWriter itemLog(0, kCollectorModule, __LINE__, __PRETTY_FUNCTION__);
    if (itemLog.admitted()) {
        itemLog.write("item_gray", item_gray);
        const recognition::DebugImageWriter binaryLog(0, kCollectorModule, __LINE__, __PRETTY_FUNCTION__);
        binaryLog.write("item_binary", item_binary);
    }
    info.item_black_count = static_cast<float>(cv::countNonZero(item_binary));
    info.item_area = item_area;
    info.item_fill_ratio = info.item_black_count / info.item_area;
    // Pixels outside the mask are 0 and add nothing to the sum, so dividing by the mask's own area
    // gives the true mean.
    info.item_gray_mean = static_cast<float>(cv::sum(item_gray)[0] / info.item_area);
    info.item_black_gray_mean = blackGrayMean(item_gray, item_binary, info.item_black_count);

    // Outer box.
    cv::Mat extern_gray, extern_binary;
    // Uses the threshold of the inner box, so that the two ink counts can be compared.
    greyAndBinary(img, extern_roi, extern_mask, info.binary_threshold, extern_gray, extern_binary);
    const recognition::DebugImageWriter externLog(0, kCollectorModule, __LINE__, __PRETTY_FUNCTION__);
    if (externLog.admitted()) {
        externLog.write("item_extern_gray", extern_gray);
        const recognition::DebugImageWriter binaryLog(0, kCollectorModule, __LINE__, __PRETTY_FUNCTION__);
        binaryLog.write("item_extern_binary", extern_binary);
    }
    info.extern_black_count = static_cast<float>(cv::countNonZero(extern_binary));
    // Divides by the inner area, not the outer one, so both fill ratios share a scale: 500 dark
    // pixels around an inner area of 400 give 1.25.
    info.extern_fill_ratio = info.extern_black_count / info.item_area;
    float extern_area = hasMask(extern_mask) ? static_cast<float>(cv::countNonZero(extern_mask))
                                             : static_cast<float>(extern_roi.width * extern_roi.height);
    // The outer mask may have no pixel on the page. extern_roi is not empty here, so its area is a
    // valid divisor.
    if (extern_area < 1.0f)
        extern_area = static_cast<float>(extern_roi.width * extern_roi.height);
    info.extern_gray_mean = static_cast<float>(cv::sum(extern_gray)[0] / extern_area);
    info.extern_black_gray_mean = blackGrayMean(extern_gray, extern_binary, info.extern_black_count);

    // Union of the inner box with every ink blob of the outer box larger
    // than one pixel.
    cv::Rect unionRect = item_rect;
    std::vector<std::vector<cv::Point>> contours;
    // The offset puts the contours in page coordinates, the same as item_rect. Outer contours are
    // enough, because only the bounding box of each blob is used.
    cv::findContours(extern_binary.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, extern_roi.tl());
    for (const std::vector<cv::Point>& contour : contours) {
        const cv::Rect box = cv::boundingRect(contour);
        if (box.width * box.height >= 2)
            unionRect = unionRect | box;
    }
    // A 20 by 10 box whose ink runs 4 pixels past its right side has a union of 24 by 10, or 240.
    // With 100 dark pixels inside, item_fill_ratio is 0.5 and item_union_ratio about 0.42. The
    // union contains item_rect, so it is never zero.
    info.union_area = static_cast<float>(unionRect.width * unionRect.height);
    info.item_union_ratio = info.item_black_count / info.union_area;
    info.extern_union_ratio = info.extern_black_count / info.union_area;

    // Without the mask, the blanked pixels outside a tilted outline would all be counted as level
    // 0.
    const cv::Mat externHist = histogram(extern_gray, extern_mask);
    for (int i = 0; i < 256; ++i)
        info.extern_hist[static_cast<size_t>(i)] = static_cast<std::int32_t>(externHist.at<float>(i));
}

void collect_item_info(const cv::Rect& box, const cv::Mat& transform, const cv::Mat& img, int margin,
                       OptionItemInfo& info)
{
    // A box cut away entirely by the corrected page's border.
    if (box.width <= 0 || box.height <= 0) {
        set_empty_item_info(cv::Rect(), info);
        return;
    }
    const float x0 = static_cast<float>(box.x);
    const float y0 = static_cast<float>(box.y);
    // Corners are the last pixels inside the box, and boundingRect later adds the 1 back. With an
    // identity transform, x = 100 and width 30 give corners 100 and 129, and again a width of 30.
    // A margin of 4 gives 96 to 133, a width of 38.
    const float x1 = static_cast<float>(box.x + box.width - 1);
    const float y1 = static_cast<float>(box.y + box.height - 1);
    const float m = static_cast<float>(margin);
    const std::vector<cv::Point2f> item = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    const std::vector<cv::Point2f> outer = {{x0 - m, y0 - m}, {x1 + m, y0 - m}, {x1 + m, y1 + m}, {x0 - m, y1 + m}};
    std::vector<cv::Point2f> itemMapped, outerMapped;
    cv::perspectiveTransform(item, itemMapped, transform);
    cv::perspectiveTransform(outer, outerMapped, transform);
    auto rounded = [](const std::vector<cv::Point2f>& points) {
        std::vector<cv::Point> out;
        // Rounding to whole pixels can make a barely tilted outline exactly upright, and it is
        // then measured without a mask.
        for (const cv::Point2f& p : points)
            out.emplace_back(static_cast<int>(std::roundf(p.x)), static_cast<int>(std::roundf(p.y)));
        return out;
    };
    caculate_item_info_from_img(img, rounded(itemMapped), rounded(outerMapped), info);
}

// Appends to out without clearing it. A group without boxes still gets an entry, so the order of
// groups and items matches the input.
void collect_group_infos(const std::vector<std::vector<cv::Rect>>& groups, const cv::Mat& transform,
                         const cv::Mat& img, int margin, std::vector<OptionGroupInfo>& out)
{
    for (const std::vector<cv::Rect>& group : groups) {
        OptionGroupInfo info;
        info.items.resize(group.size());
        for (size_t i = 0; i < group.size(); ++i)
            collect_item_info(group[i], transform, img, margin, info.items[i]);
        out.push_back(std::move(info));
    }
}

} // namespace marlet
