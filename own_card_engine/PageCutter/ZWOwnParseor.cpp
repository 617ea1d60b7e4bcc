/*
 * Finds a QR code by decoding a few fixed areas of the scan in turn and keeping the first text
 * that comes out. parse loads the image and hands it to parseImage, which gets the areas from
 * candidateRects and clips each to the image before decoding. The class holds no data, so calls
 * share no state through it.
 */
#include "PageCutter/ZWOwnParseor.h"

#include "AFWrapper/ImageFile.h"

#include <recognition/BarcodeDecoding.h>

namespace {

struct Candidate {
    int W, H, x, y, w, h;
};

// Where the code lies on a 300 dpi scan of each card, in reference pixels.
const Candidate kCandidates[3] = {
    {2480, 3508, 1190, 500, 760, 610},  // A4 portrait
    {4961, 3508, 1090, 500, 760, 610},  // A3 landscape
    {4961, 3508, 1150, 800, 760, 610},  // A3 landscape
};

}  // namespace

ZWOwnParseor::ZWOwnParseor() = default;
ZWOwnParseor::~ZWOwnParseor() = default;
ZWOwnParseor& ZWOwnParseor::operator=(const ZWOwnParseor&) = default;

// Turns each reference rectangle together with its card and keeps the turns whose shape fits the
// scan, which leaves six rectangles. A square scan counts as portrait.
std::vector<cv::Rect> ZWOwnParseor::candidateRects(int width, int height)
{
    std::vector<cv::Rect> out;
    const bool landscape = width > height;
    for (const Candidate& c : kCandidates) {
        for (int k = 0; k < 4; ++k) {
            int W = c.W, H = c.H, x = c.x, y = c.y, w = c.w, h = c.h;
            switch (k) {
            case 1:
                x = c.W - c.w - c.x;
                y = c.H - c.h - c.y;
                break;
            // A clockwise quarter turn: the A4 entry moves to x = 3508 - 610 - 500 = 2398, y =
            // 1190 on a 3508 x 2480 card.
            case 2:
                W = c.H;
                H = c.W;
                x = c.H - c.h - c.y;
                y = c.x;
                w = c.h;
                h = c.w;
                break;
            case 3:
                W = c.H;
                H = c.W;
                x = c.y;
                y = c.W - c.w - c.x;
                w = c.h;
                h = c.w;
                break;
            default:
                break;
            }
            if (landscape != (W > H))
                continue;
            // Multiplying before dividing keeps the scale exact until the final truncation: at
            // width 1240, 1190 * 1240 / 2480 = 595.
            out.emplace_back(int(long(width) * x / W), int(long(height) * y / H), int(long(width) * w / W),
                             int(long(height) * h / H));
        }
    }
    return out;
}

bool ZWOwnParseor::parseImage(const cv::Mat& grey, std::string& text, const RegionDecoder& decoder)
{
    if (grey.empty() || grey.total() == 0)
        return false;
    const cv::Rect bounds(0, 0, grey.cols, grey.rows);
    for (const cv::Rect& r : candidateRects(grey.cols, grey.rows)) {
        const cv::Rect inside = r & bounds;
        if (inside.area() == 0)
            continue;
        // The decoder gets a view that shares grey's pixels, not a copy.
        const std::string decoded = decoder(grey(inside));
        if (!decoded.empty()) {
            text = decoded;
            return true;
        }
    }
    return false;
}

bool ZWOwnParseor::parse(std::string& imagePath, std::string& text)
{
    const cv::Mat grey = readImageFile(imagePath, 0);
    return parseImage(grey, text, [](const cv::Mat& region) { return recognition::readQRCodeText(region); });
}
