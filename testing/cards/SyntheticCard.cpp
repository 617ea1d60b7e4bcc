/*
 * Renders a synthetic card and turns it into a distorted scan with known geometry. The CardItem
 * factories fill in the fields that renderCard reads for each kind, and renderCard paints the
 * items in list order, so later ones cover earlier ones. scanCard then warps, turns and degrades
 * the page, and returns with the image the matrices that carry template points to the upright page
 * and to the scan. Tests can thus compute where a region must lie in the scan.
 */
#include "cards/SyntheticCard.h"

#include "cards/SymbolImages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>

namespace tallmark::test {

CardItem CardItem::outline(cv::Rect2f r, int grey, int thickness)
{
    CardItem i;
    i.kind = Kind::Outline;
    i.rect = r;
    i.grey = grey;
    i.thickness = thickness;
    return i;
}

CardItem CardItem::fill(cv::Rect2f r, int grey)
{
    CardItem i;
    i.kind = Kind::Fill;
    i.rect = r;
    i.grey = grey;
    return i;
}

// The width stays 0 because it depends on the encoded text; renderCard reports the real extent
// through placedRects. The height carries the bar height.
CardItem CardItem::code128(cv::Point2f at, std::string text, int module, int barHeight)
{
    CardItem i;
    i.kind = Kind::Code128;
    i.rect = cv::Rect2f(at.x, at.y, 0, static_cast<float>(barHeight));
    i.text = std::move(text);
    i.module = module;
    return i;
}

CardItem CardItem::qrCode(cv::Point2f at, std::string text, int module)
{
    CardItem i;
    i.kind = Kind::QRCode;
    i.rect = cv::Rect2f(at.x, at.y, 0, 0);
    i.text = std::move(text);
    i.module = module;
    return i;
}

// The rectangle's corner holds the left end of the text's baseline, as cv::putText expects, not a
// top-left corner.
CardItem CardItem::label(cv::Point2f bottomLeft, std::string text, double scale, int grey)
{
    CardItem i;
    i.kind = Kind::Text;
    i.rect = cv::Rect2f(bottomLeft.x, bottomLeft.y, 0, 0);
    i.text = std::move(text);
    i.scale = scale;
    i.grey = grey;
    return i;
}

CardItem CardItem::scribble(cv::Rect2f r, std::uint64_t seed, int grey)
{
    CardItem i;
    i.kind = Kind::Scribble;
    i.rect = r;
    i.seed = seed;
    i.grey = grey;
    return i;
}

CardItem CardItem::picture(cv::Point2f at, cv::Mat image)
{
    CardItem i;
    i.kind = Kind::Image;
    // The size must be read before the image is moved from.
    i.rect = cv::Rect2f(at.x, at.y, static_cast<float>(image.cols), static_cast<float>(image.rows));
    i.image = std::move(image);
    return i;
}

namespace {

cv::Rect paste(cv::Mat& page, const cv::Mat& picture, cv::Point at)
{
    // Only the part on the page is copied: a 20-pixel-wide picture at x = -5 is copied from its
    // column 5 on, 15 pixels wide. The returned rectangle is the full, unclipped extent.
    const cv::Rect target = cv::Rect(at, picture.size()) & cv::Rect(0, 0, page.cols, page.rows);
    if (target.empty())
        return cv::Rect(at, picture.size());
    picture(cv::Rect(target.x - at.x, target.y - at.y, target.width, target.height)).copyTo(page(target));
    return cv::Rect(at, picture.size());
}

} // namespace

cv::Mat renderCard(const CardLayout& layout, std::vector<cv::Rect>* placedRects)
{
    cv::Mat page(layout.height, layout.width, CV_8UC1, cv::Scalar(255));
    if (layout.locateMarks) {
        // Mark size and inset scale with the dpi: at 200 dpi and a width of 1654 the right-hand
        // marks start at 1654 - 80 - 30 = 1544.
        const int side = static_cast<int>(std::lround(30.0 * layout.dpi / 200.0));
        const int inset = static_cast<int>(std::lround(80.0 * layout.dpi / 200.0));
        for (cv::Point p : {cv::Point(inset, inset), cv::Point(layout.width - inset - side, inset),
                            cv::Point(inset, layout.height - inset - side),
                            cv::Point(layout.width - inset - side, layout.height - inset - side)})
            cv::rectangle(page, cv::Rect(p, cv::Size(side, side)), cv::Scalar(0), cv::FILLED);
    }
    if (placedRects)
        placedRects->clear();
    for (const CardItem& item : layout.items) {
        const cv::Rect r(cvRound(item.rect.x), cvRound(item.rect.y), cvRound(item.rect.width),
                         cvRound(item.rect.height));
        cv::Rect placed = r;
        switch (item.kind) {
        case CardItem::Kind::Outline:
            cv::rectangle(page, r, cv::Scalar(item.grey), item.thickness);
            break;
        case CardItem::Kind::Fill:
            cv::rectangle(page, r, cv::Scalar(item.grey), cv::FILLED);
            break;
        case CardItem::Kind::Code128:
            // Drawn without a quiet zone, so the recorded rectangle fits the bars exactly; white
            // space around them has to come from the page.
            placed = paste(page, makeCode128(item.text, item.module, r.height, 0), r.tl());
            break;
        case CardItem::Kind::QRCode:
            placed = paste(page, makeQRCode(item.text, item.module, 0), r.tl());
            break;
        case CardItem::Kind::Text:
            cv::putText(page, item.text, r.tl(), cv::FONT_HERSHEY_SIMPLEX, item.scale, cv::Scalar(item.grey), 1,
                        cv::LINE_AA);
            break;
        case CardItem::Kind::Scribble: {
            // Each scribble has its own generator, so adding or removing other items does not
            // change its shape. The upper bound of uniform is exclusive, and max keeps the range
            // non-empty for a rectangle of zero size.
            cv::RNG rng(item.seed);
            std::vector<cv::Point> pts;
            for (int k = 0; k < 12; ++k)
                pts.emplace_back(r.x + rng.uniform(0, std::max(1, r.width)), r.y + rng.uniform(0, std::max(1, r.height)));
            cv::polylines(page, pts, false, cv::Scalar(item.grey), 2, cv::LINE_AA);
            break;
        }
        case CardItem::Kind::Image:
            placed = paste(page, item.image, r.tl());
            break;
        }
        // One entry per item, in the order of layout.items, so callers can look up by index.
        if (placedRects)
            placedRects->push_back(placed);
    }
    return page;
}

cv::Rect2f symbolRegion(const cv::Rect& placed, float margin)
{
    return cv::Rect2f(placed.x - margin, placed.y - margin, placed.width + 2 * margin, placed.height + 2 * margin);
}

// Maps pixel indices, hence the W - 1 and H - 1: for a 1654 x 2339 page, direction 2 sends (0, 0)
// to (2338, 0). Each case must match the flip and transpose that scanCard performs for the same
// direction.
cv::Matx33d uprightToScanned(int direction, cv::Size upright)
{
    const double W = upright.width;
    const double H = upright.height;
    switch (direction) {
    case 1:
        return cv::Matx33d::eye();
    case 2: // upright (u, v) = (y, cols - x - 1) -> scan (H - 1 - v, u)
        return cv::Matx33d(0, -1, H - 1, 1, 0, 0, 0, 0, 1);
    case 4:
        return cv::Matx33d(-1, 0, W - 1, 0, -1, H - 1, 0, 0, 1);
    case 8: // upright (u, v) = (rows - y - 1, x) -> scan (v, W - 1 - u)
        return cv::Matx33d(0, 1, 0, -1, 0, W - 1, 0, 0, 1);
    default:
        throw std::invalid_argument("direction");
    }
}

ScannedPage scanCard(const cv::Mat& page, const ScanDistortion& d)
{
    const cv::Point2d centre(page.cols / 2.0, page.rows / 2.0);
    const cv::Mat rot = cv::getRotationMatrix2D(centre, d.angleDeg, d.scale);
    // The 2 x 3 rotation is widened to 3 x 3 with a last row of 0 0 1, so that it can be
    // multiplied with the turn later.
    cv::Matx33d warp = cv::Matx33d::eye();
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            warp(r, c) = rot.at<double>(r, c);
    // Added after rotation and scaling, so the shift is in pixels of the upright page and is not
    // itself rotated or scaled.
    warp(0, 2) += d.shift.x;
    warp(1, 2) += d.shift.y;

    cv::Mat upright;
    // `warp` maps template to upright, and warpPerspective inverts it by itself. The output keeps
    // the page's size: what moves outside is cut off, and uncovered areas turn white.
    cv::warpPerspective(page, upright, cv::Mat(warp), page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(255));

    cv::Mat scan;
    switch (d.direction) {
    case 1:
        scan = upright;
        break;
    case 2:
        cv::flip(upright, scan, 0);
        cv::transpose(scan, scan);
        break;
    case 4:
        cv::flip(upright, scan, -1);
        break;
    case 8:
        cv::flip(upright, scan, 1);
        cv::transpose(scan, scan);
        break;
    default:
        throw std::invalid_argument("direction");
    }

    // The kernel size must be odd, as GaussianBlur requires; 0 or 1 leaves the scan sharp.
    if (d.blurKernel > 1)
        cv::GaussianBlur(scan, scan, cv::Size(d.blurKernel, d.blurKernel), 0);
    if (d.noiseSigma > 0) {
        cv::RNG rng(d.seed);
        cv::Mat noise(scan.size(), CV_32F);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, d.noiseSigma);
        cv::Mat f;
        // The sum is made in floating point so that it is cut to 0..255 only once, in the
        // conversion back.
        scan.convertTo(f, CV_32F);
        f += noise;
        f.convertTo(scan, CV_8U);
    }
    if (d.jpegQuality > 0) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", scan, bytes, {cv::IMWRITE_JPEG_QUALITY, d.jpegQuality});
        scan = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    }
    // Done last, so the three channels are equal and the earlier steps work on one channel.
    if (d.colour)
        cv::cvtColor(scan, scan, cv::COLOR_GRAY2BGR);

    ScannedPage out;
    out.image = scan;
    out.direction = d.direction;
    out.templateToUpright = warp;
    // The warp is applied first, then the turn. The turn needs the size before turning, since
    // directions 2 and 8 swap width and height.
    out.templateToScan = uprightToScanned(d.direction, upright.size()) * warp;
    return out;
}

} // namespace tallmark::test
