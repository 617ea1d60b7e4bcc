/*
 * Draws numbered template pages and turns each into a simulated scan whose geometry is known
 * exactly. Drawing works in millimetres through a small helper that converts to pixels, paints
 * into the page's own image and returns the rectangle it covered, which the page can keep as
 * truth. Scanning combines resizing, distortion and turn into one matrix, warps the page through
 * it once and only then degrades the pixels, so the returned matrices still describe the result.
 * The last two functions measure how far another mapping strays from that truth.
 */
#include "cards/TemplatePages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tallmark::test {
namespace {

// Borrows the page's image, so it must not be used after the page has been moved into the result
// list. The drawing methods can be const because they change the pixels, not the reference.
struct Drawer
{
    cv::Mat& image;
    float dpi;

    int px(double mm) const { return mmToPixels(mm, dpi); }

    cv::Rect block(double cxMm, double cyMm, double sideMm, int grey) const
    {
        // At 150 dpi a 5 mm block centred at 12 mm has side 29 and centre pixel 70, so it starts
        // at 70 - 14 = 56 and covers 56 to 84.
        const int side = px(sideMm);
        const cv::Rect r(px(cxMm) - side / 2, px(cyMm) - side / 2, side, side);
        cv::rectangle(image, r, cv::Scalar(grey), cv::FILLED);
        return r;
    }

    // 0.3 mm rounded to whole pixels: 1.77 becomes 2 at 150 dpi. The lower bound of 1 matters at
    // low resolutions, because OpenCV takes a negative thickness as a fill and rejects zero.
    int lineThickness() const { return std::max(1, static_cast<int>(std::lround(0.3 * dpi / 25.4))); }

    // A ruled table: outer frame, the row lines and the column lines (mm).
    cv::Rect table(double x0, double y0, double x1, double y1, const std::vector<double>& rowLines,
                   const std::vector<double>& colLines, int grey) const
    {
        const int t = lineThickness();
        // Both corners are converted from absolute positions, not from a width, so the inner
        // lines, which use the same conversions, meet the frame to within a pixel.
        const cv::Rect r(cv::Point(px(x0), px(y0)), cv::Point(px(x1), px(y1)));
        cv::rectangle(image, r, cv::Scalar(grey), t);
        for (double y : rowLines)
            cv::line(image, cv::Point(px(x0), px(y)), cv::Point(px(x1), px(y)), cv::Scalar(grey), t);
        for (double x : colLines)
            cv::line(image, cv::Point(px(x), px(y0)), cv::Point(px(x), px(y1)), cv::Scalar(grey), t);
        return r;
    }

    // Text with its baseline at (xMm, yMm), cap height about heightMm.
    cv::Rect text(const std::string& s, double xMm, double yMm, double heightMm, int grey) const
    {
        const int font = cv::FONT_HERSHEY_SIMPLEX;
        // Hershey simplex capitals are roughly 22 pixels high at scale 1. At 150 dpi, 3.5 mm is 20
        // pixels, giving scale 0.91 and thickness 1.
        const double scale = px(heightMm) / 22.0;
        const int thickness = std::max(1, static_cast<int>(std::lround(scale * 1.6)));
        int baseline = 0;
        const cv::Size size = cv::getTextSize(s, font, scale, thickness, &baseline);
        const cv::Point org(px(xMm), px(yMm));
        cv::putText(image, s, org, font, scale, cv::Scalar(grey), thickness, cv::LINE_AA);
        // getTextSize measures the height above the baseline, so the baseline depth is added to
        // take in descenders.
        return cv::Rect(org.x, org.y - size.height, size.width, size.height + baseline);
    }
};

const char* const kSubjects[] = {"Mathematics", "Physics", "Chemistry", "Biology"};
const char* const kWords[] = {"Alder", "Birch", "Cedar", "Dogwood", "Elm", "Fir", "Gum", "Hazel"};

} // namespace

int mmToPixels(double mm, float dpi)
{
    // Truncation means an A4 page at 150 dpi is 1240 x 1753 pixels, although 297 mm comes to
    // 1753.9.
    return static_cast<int>(static_cast<float>(mm) * dpi / 25.4f);
}

std::vector<TemplatePage> makeTemplatePages(int pageCount, const TemplatePageOptions& o)
{
    std::vector<TemplatePage> pages;
    for (int p = 1; p <= pageCount; ++p) {
        TemplatePage page;
        page.pageNumber = p;
        page.dpi = o.dpi;
        const double W = o.widthMm;
        const double H = o.heightMm;
        page.image = cv::Mat(mmToPixels(H, o.dpi), mmToPixels(W, o.dpi), CV_8UC1, cv::Scalar(255));
        Drawer d{page.image, o.dpi};
        const int i = p - 1;

        // Locate blocks: three corners (the bottom-right one left out, so a
        // half turn cannot fit them), one on the top edge and one on the left
        // edge at places that move with the page number.
        page.locateBlocks.push_back(d.block(12, 12, o.blockMm, o.blockGrey));
        page.locateBlocks.push_back(d.block(W - 12, 12, o.blockMm, o.blockGrey));
        page.locateBlocks.push_back(d.block(12, H - 12, o.blockMm, o.blockGrey));
        // The index wraps at four, which keeps this block between 60 and 144 mm, clear of the
        // corner block at W - 12, and the next one between 80 and 170 mm down the left edge.
        page.locateBlocks.push_back(d.block(60 + 28 * (i % 4), 12, o.blockMm, o.blockGrey));
        page.locateBlocks.push_back(d.block(12, 80 + 30 * (i % 4), o.blockMm, o.blockGrey));

        // Ruled header and footer tables.
        page.tableBoxes.push_back(d.table(25, 22, W - 25, 48, {35}, {75, 130}, o.lineGrey));
        // On an A4 page this table spans 252 to 278 mm with its row line at 265, so the footer
        // baselines at H - 35 and H - 22 fall in separate rows. Moving the table means moving
        // those texts too.
        page.tableBoxes.push_back(d.table(25, H - 45, W - 25, H - 19, {H - 32}, {95, 150}, o.lineGrey));

        // Header and footer text, different on every page.
        const std::string n = std::to_string(p);
        const std::string subject = kSubjects[i % 4];
        page.textLines.push_back(d.text("Class", 28, 32, 3.5, o.textGrey));
        page.textLines.push_back(d.text("Name", 78, 32, 3.5, o.textGrey));
        page.textLines.push_back(d.text("Seat No", 133, 32, 3.5, o.textGrey));
        page.textLines.push_back(d.text(subject.substr(0, 7) + " " + n, 28, 45, 3.5, o.textGrey));
        // Even entries of the word list go to the header and odd ones to the footer: page 1 gets
        // Alder and Birch, page 2 Cedar and Dogwood.
        page.textLines.push_back(d.text(std::string("Paper ") + kWords[(2 * i) % 8], 78, 45, 3.5, o.textGrey));
        page.textLines.push_back(d.text("Sheet " + n + "/" + std::to_string(pageCount), 133, 45, 3.5, o.textGrey));
        page.textLines.push_back(d.text(std::string("Do not fold ") + kWords[(2 * i + 1) % 8], 28, H - 35, 3.5,
                                        o.textGrey));
        page.textLines.push_back(d.text("Marker " + n, 98, H - 35, 3.5, o.textGrey));
        page.textLines.push_back(d.text("Score", 153, H - 35, 3.5, o.textGrey));
        page.textLines.push_back(d.text("Page " + n + " end", 28, H - 22, 3.5, o.textGrey));

        // Labels along both side margins.
        for (int k = 0; k < 8; ++k) {
            // Each page starts its labels 5 mm lower than the one before, so both their text and
            // their places differ: page 1 has Q10 at 62 mm, page 2 has Q20 at 67 mm.
            const double y = 62 + 22 * k + 5 * i;
            page.textLines.push_back(d.text("Q" + std::to_string(10 * p + k), 22, y, 3.0, o.textGrey));
            page.textLines.push_back(d.text(std::string(1, static_cast<char>('A' + (k + i) % 26)) + n, W - 36,
                                            y + 7, 3.0, o.textGrey));
        }

        // Answer boxes in the body.
        for (int k = 0; k < 5; ++k) {
            // Boxes are 28 mm high with an 8 mm gap. On page 1 the last runs from 204 to 232 mm,
            // above the footer table. Their captions are drawn but not added to textLines.
            const double y0 = 60 + k * 36 + 3 * i;
            const cv::Rect r(cv::Point(d.px(50), d.px(y0)), cv::Point(d.px(W - 50), d.px(y0 + 28)));
            cv::rectangle(page.image, r, cv::Scalar(o.lineGrey), d.lineThickness());
            d.text("Answer " + std::to_string(k + 1), 53, y0 + 6, 3.0, o.textGrey);
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

std::vector<unsigned char> encodePng(const cv::Mat& image)
{
    std::vector<unsigned char> bytes;
    if (!cv::imencode(".png", image, bytes))
        throw std::runtime_error("png encoding failed");
    return bytes;
}

cv::Matx33d uprightToTurned(int direction, cv::Size u)
{
    // The -1 terms keep pixel indices inside the turned image. For a 100 x 200 page, code 2 sends
    // (0, 0) to (199, 0) and (99, 0) to (199, 99), while code 8 sends them to (0, 99) and (0, 0).
    switch (direction) {
    case 1:
        return cv::Matx33d::eye();
    case 2: // top along the right edge: upright (x, y) -> (Hu - 1 - y, x)
        return cv::Matx33d(0, -1, u.height - 1, 1, 0, 0, 0, 0, 1);
    case 4:
        return cv::Matx33d(-1, 0, u.width - 1, 0, -1, u.height - 1, 0, 0, 1);
    case 8: // top along the left edge: upright (x, y) -> (y, Wu - 1 - x)
        return cv::Matx33d(0, 1, 0, -1, 0, u.width - 1, 0, 0, 1);
    default:
        throw std::invalid_argument("direction code");
    }
}

TemplateScan scanTemplatePage(const TemplatePage& page, const TemplateScanOptions& o)
{
    const double k = o.scanDpi / page.dpi;
    const cv::Size upright(static_cast<int>(page.image.cols * k + 0.5), static_cast<int>(page.image.rows * k + 0.5));
    const cv::Point2f centre(upright.width / 2.0f, upright.height / 2.0f);
    // The centre is in scan pixels, so this rotation is valid only after the page has been scaled
    // by k.
    const cv::Mat rot = cv::getRotationMatrix2D(centre, o.angleDeg, o.scale);
    cv::Matx33d move = cv::Matx33d::eye();
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            move(r, c) = rot.at<double>(r, c);
    // Added to the finished translation, the shift is neither rotated nor scaled. It stays
    // fractional: 1 mm at 200 dpi is 7.87 pixels.
    move(0, 2) += o.shiftMm.x * o.scanDpi / 25.4;
    move(1, 2) += o.shiftMm.y * o.scanDpi / 25.4;
    const cv::Matx33d toUpright = move * cv::Matx33d(k, 0, 0, 0, k, 0, 0, 0, 1);
    // Read right to left: resize, rotate and shift upright, then turn. A quarter turn swaps the
    // sides, so the output size below must swap as well.
    const cv::Matx33d toImage = uprightToTurned(o.direction, upright) * toUpright;
    const cv::Size size = (o.direction == 2 || o.direction == 8) ? cv::Size(upright.height, upright.width) : upright;

    // warpPerspective inverts the matrix itself, so it takes the forward mapping. The white border
    // makes uncovered areas look like paper.
    cv::Mat scan;
    cv::warpPerspective(page.image, scan, cv::Mat(toImage), size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(255));
    // Paper is not quite white nor ink quite black on a scanner.
    scan.convertTo(scan, CV_8U, 225.0 / 255.0, 20.0);
    // Blurring comes before the noise, so the noise keeps its full strength. The kernel size must
    // be odd; a sigma of 0 lets OpenCV derive it from that size.
    if (o.blurKernel > 1)
        cv::GaussianBlur(scan, scan, cv::Size(o.blurKernel, o.blurKernel), 0);
    if (o.noiseSigma > 0) {
        cv::RNG rng(o.seed);
        cv::Mat noise(scan.size(), CV_32F);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, o.noiseSigma);
        cv::Mat f;
        // Noise is added in floating point because it can be negative; converting back clamps to
        // 0..255. The same seed gives the same noise.
        scan.convertTo(f, CV_32F);
        f += noise;
        f.convertTo(scan, CV_8U);
    }
    if (o.jpegQuality > 0) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", scan, bytes, {cv::IMWRITE_JPEG_QUALITY, o.jpegQuality});
        scan = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    }

    TemplateScan out;
    out.image = scan;
    out.pageNumber = page.pageNumber;
    out.direction = o.direction;
    out.templateToImage = toImage;
    out.templateToUpright = toUpright;
    out.uprightSize = upright;
    return out;
}

cv::Point2d mapPoint(const cv::Matx33d& m, cv::Point2d p)
{
    const cv::Vec3d v = m * cv::Vec3d(p.x, p.y, 1.0);
    // The division is needed for true perspective matrices; for the affine ones built here the
    // divisor is 1.
    return cv::Point2d(v[0] / v[2], v[1] / v[2]);
}

double cornerError(const cv::Matx33d& a, const cv::Matx33d& b, cv::Size s)
{
    // Both mappings must start from the same pixel space, and the result is in pixels of the
    // target. For affine mappings no point inside the page can be further off than the worst
    // corner.
    double worst = 0.0;
    for (const cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(s.width, 0), cv::Point2d(0, s.height),
                                cv::Point2d(s.width, s.height)})
        worst = std::max(worst, cv::norm(mapPoint(a, p) - mapPoint(b, p)));
    return worst;
}

} // namespace tallmark::test
