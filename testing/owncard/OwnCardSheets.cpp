/*
 * Builds blank answer cards and renders them as synthetic scans, together with the geometry a test
 * can compare against. makeCard lays a card out in template pixels; renderSheet scales one of its
 * surfaces to the requested resolution and draws on it while it is upright, then applies
 * distortion, blur, noise, a quarter or half turn and JPEG loss, in that order. Coordinates take
 * the same path, from template pixels through upright pixels to the turned image, so
 * templateToImage and qrRect describe the finished picture.
 */
#include "owncard/OwnCardSheets.h"

#include "cards/SymbolImages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace tallmark::test::owncard {

namespace {

// Template pixels per inch. A rendering's scale is its dpi divided by this, so 200 dpi gives about
// 1.739 scan pixels per template pixel.
constexpr double kTemplateDpi = 115.0;
// Side of a square locate mark in template pixels. printedMarkCentres and renderSheet use the
// literals 10 and 20 for the same size, so they have to change together with it.
constexpr int kMark = 20;
constexpr int kInk = 20;

struct PageGeometry {
    int width;    // template px of one page
    int inset;    // left/right mark box offset inside the page
    int top;      // top mark box y
    int bottom;   // bottom mark box y
};

// An unknown type counts as one page, which matches the A4 fallback in sheetSizeOf. A new sheet
// type has to be added to both functions.
int pagesOf(const std::string& sheetType)
{
    if (sheetType == "A3-3" || sheetType == "8k-3")
        return 3;
    if (sheetType == "A3-2" || sheetType == "8k-2")
        return 2;
    return 1;
}

PageGeometry geometryOf(const std::string& sheetType)
{
    const cv::Size size = sheetSizeOf(sheetType);
    const int pages = pagesOf(sheetType);
    // Integer division drops the remainder: A3-3 gives 1901 / 3 = 633, which leaves 2 px at the
    // right edge of the sheet outside the last page.
    const int pageWidth = size.width / pages;
    const int inset = pages == 3 ? 40 : 60;
    const int top = size.height > 1300 ? 60 : 50;
    // Subtracting the mark size makes the margin below the bottom marks equal the one above the
    // top marks. For A4 that is 1344 - 60 - 20 = 1264.
    return {pageWidth, inset, top, size.height - top - kMark};
}

void fillBox(cv::Mat& img, const cv::Matx23d& m, float x, float y, float w, float h, int grey)
{
    const cv::Point2f corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    std::vector<cv::Point> poly;
    // Eight fractional bits keep mark edges at sub-pixel positions. At 200 dpi, x = 60 lands at
    // 104.348, is 103.848 after the half-pixel move, and is stored as 26585.
    const int shift = 8;
    for (const auto& c : corners) {
        cv::Point2f p = apply(m, c);
        // fillConvexPoly treats integer points as pixel centres; move by half
        // a pixel so that the polygon covers [x, x + w) in continuous terms.
        p -= cv::Point2f(0.5f, 0.5f);
        poly.emplace_back(int(std::lround(p.x * (1 << shift))), int(std::lround(p.y * (1 << shift))));
    }
    cv::fillConvexPoly(img, poly, cv::Scalar(grey), cv::LINE_AA, shift);
}

// Print inside the frame of a page's locate marks, clear of the marks, their
// blank neighbours and the surface code.
void drawFiller(cv::Mat& img, double s0, const QLNFOnePageInfo& page, std::uint64_t seed)
{
    // The seed affects just the number in the name rows; the row layout follows from the page and
    // the scale.
    cv::RNG rng(seed);
    const cv::Rect frame = markFrame(page);
    const int left = frame.x, right = frame.br().x, top = frame.y, bottom = frame.br().y;
    // On an A4 page the frame spans x 60 to 890 and y 60 to 1264, so the filler starts within x
    // 150 to 800 and y 210 to 1164, in template pixels before scaling.
    const int x0 = int((left + 90) * s0);
    const int x1 = int((right - 90) * s0);
    const int y0 = int((top + 150) * s0);
    const int y1 = int((bottom - 100) * s0);
    if (x1 <= x0 || y1 <= y0)
        return;
    const double fontScale = s0 / 3.0;
    const int thickness = std::max(1, int(s0 / 1.5));
    int y = y0;
    int row = 0;
    while (y < y1) {
        const int kind = row % 4;
        if (kind == 0) {
            std::string line = "Question " + std::to_string(row + 1) + ": read the passage and answer";
            cv::putText(img, line, cv::Point(x0, y), cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(60), thickness,
                        cv::LINE_AA);
        } else if (kind == 1) {
            // a row of answer bubbles, outlined
            const int bw = int(14 * s0), bh = int(8 * s0);
            for (int x = x0; x + bw < x1; x += int(24 * s0))
                cv::ellipse(img, cv::Point(x + bw / 2, y), cv::Size(bw / 2, bh / 2), 0, 0, 360, cv::Scalar(90),
                            std::max(1, int(s0 / 2)), cv::LINE_AA);
        } else if (kind == 2) {
            cv::line(img, cv::Point(x0, y), cv::Point(x1, y), cv::Scalar(110), std::max(1, int(s0 / 2)));
        } else {
            std::string line = "Name " + std::to_string(rng.uniform(1000, 9999)) + "  Class  Seat";
            cv::putText(img, line, cv::Point(x0, y), cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(70), thickness,
                        cv::LINE_AA);
        }
        y += int(40 * s0);
        ++row;
    }
}

}  // namespace

// Works in template pixels. A page without marks leaves the start values in place and yields a
// negative size.
cv::Rect markFrame(const QLNFOnePageInfo& page)
{
    int left = 1 << 30, right = 0, top = 1 << 30, bottom = 0;
    for (const QLNFOneLocation& u : page.locationInfo) {
        left = std::min(left, u.locationPos.x);
        right = std::max(right, u.locationPos.x + u.locationPos.width);
        top = std::min(top, u.locationPos.y);
        // Unlike the right side, this leaves out the mark's own size: the frame ends at the top
        // edge of the lowest mark, y = 1264 on A4 rather than 1284.
        bottom = std::max(bottom, u.locationPos.y);
    }
    return cv::Rect(left, top, right - left, bottom - top);
}

cv::Point2f apply(const cv::Matx23d& m, const cv::Point2f& p)
{
    return cv::Point2f(float(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2)),
                       float(m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)));
}

// Sizes are the paper dimensions at 115 dpi, cut to whole pixels: A4 is 210 mm wide, and 210 /
// 25.4 * 115 = 950.8 becomes 950.
cv::Size sheetSizeOf(const std::string& sheetType)
{
    if (sheetType == "A3-3" || sheetType == "A3-2")
        return {1901, 1344};
    if (sheetType == "8k-3" || sheetType == "8k-2")
        return {1765, 1222};
    return {950, 1344};
}

QLNFMarkCardStruct makeCard(const std::string& sheetType, int surfaces, const std::string& paperId)
{
    QLNFMarkCardStruct card;
    card.sheetType = sheetType;
    const cv::Size size = sheetSizeOf(sheetType);
    card.sheetWidth = size.width;
    card.sheetHeight = size.height;
    card.paperID = paperId;
    card.subjectID = "31";
    card.markCardVersion = "1.0";
    const int pages = pagesOf(sheetType);
    const PageGeometry g = geometryOf(sheetType);
    for (int s = 0; s < surfaces; ++s) {
        QLNFOneSurfaceInfo surface;
        surface.surfaceNum = s + 1;
        surface.sheetType = sheetType;
        surface.width = size.width;
        surface.height = size.height;
        for (int j = 0; j < pages; ++j) {
            QLNFOnePageInfo page;
            // Numbering runs on across surfaces: with two pages per surface, the second surface
            // starts at 1 * 2 + 0 + 1 = 3.
            page.pageNum = s * pages + j + 1;
            const int x0 = j * g.width;
            const int left = x0 + g.inset;
            const int right = x0 + g.width - g.inset - kMark;
            // Clockwise from the top left, giving numbers 1 to 4. printedMarkCentres and the page
            // strips in renderSheet rely on 1 being top left and 2 top right.
            const int boxes[4][2] = {{left, g.top}, {right, g.top}, {right, g.bottom}, {left, g.bottom}};
            for (int n = 0; n < 4; ++n) {
                QLNFOneLocation loc;
                loc.locationNum = n + 1;
                loc.locationPos = {0, boxes[n][0], boxes[n][1], kMark, kMark};
                page.locationInfo.push_back(loc);
            }
            QLNFOneQuestionBlock block;
            block.questionBlockNum = j + 1;
            block.questionBlockPos = {1, left + 60, g.top + 200, right - left - 80, 300};
            page.questionBlocks.push_back(block);
            surface.pages.push_back(page);
        }
        card.surfaces.push_back(surface);
    }
    return card;
}

// Returns centres in template pixels: the locate marks of the surface's pages first, then the
// marks that encode the surface number. A position outside the card makes at() throw.
std::vector<cv::Point2f> printedMarkCentres(const QLNFMarkCardStruct& card, int surfacePosition)
{
    std::vector<cv::Point2f> out;
    const QLNFOneSurfaceInfo& surface = card.surfaces.at(surfacePosition);
    const QLNFOneLocation* anchorA = nullptr;
    const QLNFOneLocation* anchorB = nullptr;
    for (size_t j = 0; j < surface.pages.size(); ++j) {
        for (const QLNFOneLocation& u : surface.pages[j].locationInfo) {
            out.emplace_back(u.locationPos.x + u.locationPos.width * 0.5f,
                             u.locationPos.y + u.locationPos.height * 0.5f);
            if (j == 0 && u.locationNum == 1)
                anchorA = &u;
            if (j + 1 == surface.pages.size() && u.locationNum == 2)
                anchorB = &u;
        }
    }
    // The low five bits of the surface number become marks beside the outer top corners, so
    // numbers that differ only above 31 look the same.
    for (int b = 0; b < 5; ++b) {
        if (!((surface.surfaceNum >> b) & 1))
            continue;
        // Bit b sits b + 1 steps of 40 px inwards from the corner mark, mirrored on the right. On
        // A4, surface 1 has corner centres at x 70 and 880 and code marks at 110 and 840.
        if (anchorA)
            out.emplace_back(anchorA->locationPos.x + 10.0f + (anchorA->locationPos.width + 20.0f) * (b + 1),
                             anchorA->locationPos.y + anchorA->locationPos.height * 0.5f);
        if (anchorB)
            out.emplace_back(anchorB->locationPos.x + 10.0f - (anchorB->locationPos.width + 20.0f) * (b + 1),
                             anchorB->locationPos.y + anchorB->locationPos.height * 0.5f);
    }
    return out;
}

// w and h are the size before the turn. The formulas match the cv::rotate calls in renderSheet:
// for direction 2, counterclockwise, the top right corner (w, 0) goes to (0, 0). There is no "- 1"
// because these are continuous coordinates, not pixel indexes.
cv::Point2f turnContinuous(const cv::Point2f& p, int w, int h, int direction)
{
    switch (direction) {
    case 2:
        return {p.y, float(w) - p.x};
    case 4:
        return {float(w) - p.x, float(h) - p.y};
    case 8:
        return {float(h) - p.y, p.x};
    default:
        return p;
    }
}

Sheet renderSheet(const QLNFMarkCardStruct& card, const SheetRequest& request)
{
    Sheet sheet;
    const QLNFOneSurfaceInfo& surface = card.surfaces.at(request.surfacePosition);
    sheet.surfaceIndex = request.surfacePosition;
    sheet.surfaceNum = surface.surfaceNum;
    sheet.direction = request.direction;
    const double s0 = request.dpi / kTemplateDpi;
    const int W = int(std::lround(card.sheetWidth * s0));
    const int H = int(std::lround(card.sheetHeight * s0));
    sheet.uprightSize = cv::Size(W, H);
    sheet.templateToUpright = cv::Matx23d(s0, 0, 0, 0, s0, 0);

    cv::Mat upright(H, W, CV_8U, cv::Scalar(245));
    const Distortion& d = request.distortion;
    if (request.filler) {
        for (size_t j = 0; j < surface.pages.size(); ++j)
            drawFiller(upright, s0, surface.pages[j], d.seed * 31 + j);
    }
    // Runs after the filler but before the QR code and the marks, so those cover whatever the
    // callback draws in their place.
    if (request.draw)
        request.draw(upright, s0);
    if (!request.paperId.empty()) {
        // Centre of the area all candidate rectangles of the sheet's shape share.
        const bool a4 = card.sheetWidth < card.sheetHeight;
        // Both coordinates must be positive to override the default centre; setting just one has
        // no effect.
        const bool placed = request.qrCentreMm.x > 0 && request.qrCentreMm.y > 0;
        const double cxMm = placed ? request.qrCentreMm.x : a4 ? 133.0 : 127.0;
        const double cyMm = placed ? request.qrCentreMm.y : a4 ? 68.2 : 80.8;
        const double sizeMm = a4 ? 28.0 : 24.0;
        const double pxPerMm = request.dpi / 25.4;
        // Rendered at one pixel per module to learn the code's width in modules, which depends on
        // the text. The module size is then rounded down to fit sizeMm, but never below 2 pixels,
        // so at a low dpi the code can exceed that size.
        const cv::Mat probe = makeQRCode(request.paperId, 1, 4);
        const int module = std::max(2, int(sizeMm * pxPerMm / probe.cols));
        const cv::Mat qr = makeQRCode(request.paperId, module, 4);
        const int qx = int(cxMm * pxPerMm) - qr.cols / 2;
        const int qy = int(cyMm * pxPerMm) - qr.rows / 2;
        // The code must lie wholly inside the sheet, as OpenCV rejects a region that reaches
        // outside the image.
        qr.copyTo(upright(cv::Rect(qx, qy, qr.cols, qr.rows)));
        sheet.qrRect = cv::Rect(qx, qy, qr.cols, qr.rows);
    }
    if (request.marks) {
        for (const cv::Point2f& c : printedMarkCentres(card, request.surfacePosition)) {
            sheet.printedMarks.push_back(c);
            fillBox(upright, sheet.templateToUpright, c.x - 10, c.y - 10, 20, 20, kInk);
        }
    }
    for (const cv::Point2f& c : request.extraMarks)
        fillBox(upright, sheet.templateToUpright, c.x - 10, c.y - 10, 20, 20, kInk);

    // Expected page strips of the undistorted upright scan in the 200 dpi frame.
    {
        // Fixed at 200 dpi whatever request.dpi is. On A4, marks from x 60 to 890 become 104 and
        // 1547; with the 30 px margins the strip runs from 74 to 1577 inclusive, 1504 px wide.
        const double f = 200.0 / kTemplateDpi;
        for (const QLNFOnePageInfo& page : surface.pages) {
            int x1 = 0, x2 = 0;
            for (const QLNFOneLocation& u : page.locationInfo) {
                if (u.locationNum == 1)
                    x1 = u.locationPos.x;
                if (u.locationNum == 2)
                    x2 = u.locationPos.x + u.locationPos.width;
            }
            const int left = std::max(0, int(x1 * f) - 30);
            const int right = int(x2 * f) + 30;
            sheet.cutPageRects.emplace_back(left, 0, right - left + 1, int(card.sheetHeight * f));
        }
    }

    // Scan distortion about the sheet centre, in continuous coordinates.
    const double pxPerMm = request.dpi / 25.4;
    const double cx = W / 2.0, cy = H / 2.0;
    const double th = d.rotationDeg * CV_PI / 180.0;
    const double sh = std::tan(d.shearDeg * CV_PI / 180.0);
    const cv::Matx22d R(std::cos(th), -std::sin(th), std::sin(th), std::cos(th));
    // Scale, stretch and shear act first and the rotation follows, so the anisotropy runs along
    // the sheet's own x axis.
    const cv::Matx22d K(d.scale * (1.0 + d.anisotropy), d.scale * sh, 0.0, d.scale);
    const cv::Matx22d L = R * K;
    // Chosen so that the sheet centre maps to itself plus the shift: L * c + t = c + shift.
    const cv::Vec2d t(cx + d.shiftXmm * pxPerMm - (L(0, 0) * cx + L(0, 1) * cy),
                      cy + d.shiftYmm * pxPerMm - (L(1, 0) * cx + L(1, 1) * cy));
    const cv::Matx23d A(L(0, 0), L(0, 1), t[0], L(1, 0), L(1, 1), t[1]);
    // warpAffine works on pixel centres: index = continuous - 0.5.
    const cv::Matx23d Aidx(L(0, 0), L(0, 1), t[0] + 0.5 * (L(0, 0) + L(0, 1)) - 0.5, L(1, 0), L(1, 1),
                           t[1] + 0.5 * (L(1, 0) + L(1, 1)) - 0.5);
    cv::Mat scanned;
    // The matrix is the forward map, which warpAffine inverts itself. The canvas keeps its size,
    // so W and H stay valid for the truth below and content moved past the edge is cut off.
    cv::warpAffine(upright, scanned, cv::Mat(Aidx), upright.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(250));
    if (d.blurSigma > 0)
        cv::GaussianBlur(scanned, scanned, cv::Size(0, 0), d.blurSigma);
    if (d.noiseSigma > 0) {
        // Signed 16-bit values let the noise go negative; converting back to 8 bits clamps the sum
        // to 0..255. The fixed seed makes a scan repeatable.
        cv::Mat noise(scanned.size(), CV_16S);
        cv::RNG rng(d.seed);
        rng.fill(noise, cv::RNG::NORMAL, 0, d.noiseSigma);
        cv::Mat wide;
        scanned.convertTo(wide, CV_16S);
        wide += noise;
        wide.convertTo(scanned, CV_8U);
    }
    switch (request.direction) {
    case 2:
        cv::rotate(scanned, sheet.image, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    case 4:
        cv::rotate(scanned, sheet.image, cv::ROTATE_180);
        break;
    case 8:
        cv::rotate(scanned, sheet.image, cv::ROTATE_90_CLOCKWISE);
        break;
    default:
        sheet.image = scanned;
        break;
    }
    // Compressed after the turn, so the JPEG blocks line up with the final image. A quality of 0
    // or less skips this step.
    if (d.jpegQuality > 0) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", sheet.image, bytes, {cv::IMWRITE_JPEG_QUALITY, d.jpegQuality});
        sheet.image = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    }

    // Truth: template -> upright -> distorted -> turned.
    const cv::Point2f o = turnContinuous(apply(A, apply(sheet.templateToUpright, {0, 0})), W, H, request.direction);
    const cv::Point2f ex = turnContinuous(apply(A, apply(sheet.templateToUpright, {1, 0})), W, H, request.direction);
    const cv::Point2f ey = turnContinuous(apply(A, apply(sheet.templateToUpright, {0, 1})), W, H, request.direction);
    sheet.templateToImage = cv::Matx23d(ex.x - o.x, ey.x - o.x, o.x, ex.y - o.y, ey.y - o.y, o.y);
    if (!sheet.qrRect.empty()) {
        std::vector<cv::Point2f> corners;
        for (const cv::Point2f& c : {cv::Point2f(float(sheet.qrRect.x), float(sheet.qrRect.y)),
                                     cv::Point2f(float(sheet.qrRect.br().x), float(sheet.qrRect.br().y))})
            corners.push_back(turnContinuous(apply(A, c), W, H, request.direction));
        // A turn can swap which corner is left or top, so the minimum and maximum restore the
        // order. From here on qrRect is in final image pixels instead of upright ones.
        sheet.qrRect = cv::Rect(cv::Point(int(std::min(corners[0].x, corners[1].x)),
                                          int(std::min(corners[0].y, corners[1].y))),
                                cv::Point(int(std::max(corners[0].x, corners[1].x)),
                                          int(std::max(corners[0].y, corners[1].y))));
    }
    return sheet;
}

}  // namespace tallmark::test::owncard
