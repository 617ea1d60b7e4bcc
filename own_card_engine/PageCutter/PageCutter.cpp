/*
 * Cuts the pages of one card surface out of a scanned image and gives each a straightened picture,
 * a binary image, its mark positions and the transforms between the coordinate systems. cutSurface
 * and cutGivenSurface go through locateAndCut, which checks the card, matches the scan against the
 * expected marks and passes the match to cutSurface2Page. There each page gets four mark
 * positions, measured or estimated, and a perspective map through them. Points move between raw
 * image, upright image, surface, template and page pixels. A failing call leaves the caller's
 * result untouched.
 */
#include "PageCutter/PageCutter.h"

#include "AFWrapper/PageThreshold.h"

#include "PageCutter/PageWarp.h"
#include "PageCutter/SheetLayout.h"
#include "PageGeometry.h"
#include "QLNFMarkCardStruct.h"

#include <opencv2/imgproc.hpp>
#include <recognition/DebugImageLog.h>

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace identify {

namespace {

double length(const cv::Point2f& a, const cv::Point2f& b)
{
    const double dx = double(a.x) - b.x;
    const double dy = double(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

cv::Point2f applyPerspective(const cv::Mat& m, const cv::Point2f& p)
{
    std::vector<cv::Point2f> in{p}, out;
    cv::perspectiveTransform(in, out, m);
    return out[0];
}

// Converting to double first lets matrices of other depths in; the result copies the nine values
// and does not depend on d. The input must be 3 x 3.
cv::Matx33d toMatx(const cv::Mat& m)
{
    cv::Mat d;
    m.convertTo(d, CV_64F);
    return cv::Matx33d(d.ptr<double>());
}

// One locate mark of a page. A null item means the page lists no mark of that number; found tells
// a matched mark from one whose image point was estimated.
struct Corner {
    cv::Point2f templatePoint;
    cv::Point2f imagePoint;
    bool found = false;
    bool haveImage = false;
    const QLNFOneLocation* item = nullptr;
};

}  // namespace

// Turns a pixel position upright. Here w and h are the size before the turn, and quarter turns
// swap them. With w = 100, h = 50 and direction 2, (0, 0) goes to (49, 0) and (99, 49) to (0, 99).
// Other directions than 2, 4 and 8 leave the point alone.
cv::Point2f turnPoint(const cv::Point2f& p, int w, int h, int direction)
{
    switch (direction) {
    case 2:
        return {float(h - 1) - p.y, p.x};
    case 4:
        return {float(w - 1) - p.x, float(h - 1) - p.y};
    case 8:
        return {p.y, float(w - 1) - p.x};
    default:
        return p;
    }
}

int CPageCutter::cutSurface2Page(const cv::Mat& image, const QLNFMarkCardStruct& card,
                                 const analysis::MATCH_REUSLT& match, CutResult& result, const int pageNumber)
{
    if (match.surfaceIndex < 0 || match.surfaceIndex >= int(card.surfaces.size())) {
        qWarning("page cutter: the match names surface position %d of a card with %d surfaces",
                 match.surfaceIndex, int(card.surfaces.size()));
        return 1;
    }
    const QLNFOneSurfaceInfo& surface = card.surfaces[match.surfaceIndex];
    const SheetLayout& L = *getSheetLayout(card.sheetType);
    const int d = match.direction;
    const int W = L.pageWidth;
    const int H = L.pageHeight;
    const bool quarter = d == 2 || d == 8;
    // Size of the surface before the turn, chosen so that turnPoint lands its corners on a W x H
    // sheet.
    const int uw = quarter ? H : W;
    const int uh = quarter ? W : H;
    const int cols = image.cols;
    const int rows = image.rows;

    std::vector<const QLNFOnePageInfo*> selected;
    // A page number of 1 or more selects the first page bearing it and fails if there is none;
    // smaller values select every page of the surface.
    if (pageNumber >= 1) {
        for (const QLNFOnePageInfo& page : surface.pages) {
            if (page.pageNum == pageNumber) {
                selected.push_back(&page);
                break;
            }
        }
        if (selected.empty())
            return 1;
    } else {
        for (const QLNFOnePageInfo& page : surface.pages)
            selected.push_back(&page);
    }
    for (const QLNFOnePageInfo* page : selected) {
        for (const QLNFOneLocation& u : page->locationInfo) {
            // The number is used below as an index into the five corner slots, so it has to be
            // checked before cutting starts.
            if (u.locationNum < 1 || u.locationNum > 4) {
                qWarning("page cutter: page %d has locate mark number %d", page->pageNum, u.locationNum);
                return 1;
            }
        }
    }

    // Order is top left, top right, bottom left, bottom right. The affine solver reads only the
    // first three, so surfaceTargets must list its points in the same order.
    const cv::Point2f P[4] = {{0, 0}, {float(cols - 1), 0}, {0, float(rows - 1)},
                              {float(cols - 1), float(rows - 1)}};
    const cv::Point2f surfaceTargets[3] = {turnPoint({0, 0}, uw, uh, d), turnPoint({float(uw - 1), 0}, uw, uh, d),
                                           turnPoint({0, float(uh - 1)}, uw, uh, d)};
    // Stretches the whole image to the layout's surface size while turning it; aUpright below
    // turns it but keeps the image's own scale.
    const cv::Mat aSurface = cv::getAffineTransform(P, surfaceTargets);
    cv::Point2f uprightCorners[4];
    for (int k = 0; k < 4; ++k)
        uprightCorners[k] = turnPoint(P[k], cols, rows, d);
    const cv::Mat aUpright = cv::getAffineTransform(P, uprightCorners);
    const cv::Mat inverse(match.inverseTransform);
    const cv::Mat forward(match.transform);
    cv::Point2f templateCorners[4];
    // The inverse map yields template pixels, and the factor raises them to the 200 dpi scale: 575
    // becomes 1000.
    for (int k = 0; k < 4; ++k)
        templateCorners[k] = affinePoint(inverse, P[k]) * (200.0f / 115.0f);
    const cv::Mat overall = cv::getPerspectiveTransform(uprightCorners, templateCorners);

    // Everything is collected locally and handed over at the end, so a page that fails midway does
    // not leave a half-filled result.
    CutResult out;
    out.direction = d;
    out.surfaceWidth = surface.width * 200 / 115;
    out.surfaceHeight = surface.height * 200 / 115;
    out.transform = toMatx(overall);

    for (const QLNFOnePageInfo* page : selected) {
        Corner corners[5];
        for (const QLNFOneLocation& u : page->locationInfo) {
            Corner& c = corners[u.locationNum];
            c.item = &u;
            const cv::Point2f expected(float(L.offsetX + u.locationPos.x) + L.markWidth * 0.5f,
                                       float(L.offsetY + u.locationPos.y + u.locationPos.height / 2));
            c.templatePoint = expected;
            c.found = false;
            c.haveImage = false;
            for (const MarkPointPair& pair : match.pointPairs) {
                // Pairs carry no mark number, so they are recognised by template position; the
                // first one closer than 3 pixels is taken.
                if (length(pair.templatePoint, expected) < 3.0) {
                    c.templatePoint = pair.templatePoint;
                    c.imagePoint = pair.imagePoint;
                    c.found = true;
                    c.haveImage = true;
                    break;
                }
            }
        }
        bool complete = true;
        for (int n = 1; n <= 4; ++n)
            complete = complete && corners[n].item != nullptr;
        // The steps below dereference all four items, found in the scan or not, so a template page
        // lacking one cannot be cut.
        if (!complete) {
            qWarning("page cutter: page %d lacks one of the locate marks 1 to 4", page->pageNum);
            return 1;
        }
        int foundCount = 0;
        for (int n = 1; n <= 4; ++n)
            foundCount += corners[n].found ? 1 : 0;
        // Three measured marks fix exactly one affine map, which gives the fourth from this page's
        // own marks instead of the map of the whole surface. If marks 1, 2 and 4 at (0, 0), (100,
        // 0) and (0, 100) were seen at (10, 10), (110, 12) and (8, 110), mark 3 at (100, 100) is
        // placed at (108, 112).
        if (foundCount == 3) {
            cv::Point2f from[3], to[3];
            int k = 0;
            int missing = 0;
            for (int n = 1; n <= 4; ++n) {
                if (corners[n].found) {
                    from[k] = corners[n].templatePoint;
                    to[k] = corners[n].imagePoint;
                    ++k;
                } else {
                    missing = n;
                }
            }
            const cv::Mat a = cv::getAffineTransform(from, to);
            corners[missing].imagePoint = affinePoint(a, corners[missing].templatePoint);
            corners[missing].haveImage = true;
        } else if (foundCount < 3) {
            for (int n = 1; n <= 4; ++n) {
                if (!corners[n].found) {
                    // With fewer than three marks the match's overall map fills the gaps, while
                    // measured marks keep their positions.
                    corners[n].imagePoint = affinePoint(forward, corners[n].templatePoint);
                    corners[n].haveImage = true;
                }
            }
        }

        cv::Point2f centreT[4], centreI[4];
        for (int n = 1; n <= 4; ++n) {
            centreT[n - 1] = corners[n].templatePoint;
            centreI[n - 1] = corners[n].imagePoint;
        }
        const cv::Mat hCentres = cv::getPerspectiveTransform(centreT, centreI);

        cv::Point2f t[4], i[4], u[4], s[4];
        for (int n = 1; n <= 4; ++n) {
            const QLNFPosInfo& pos = corners[n].item->locationPos;
            float x = float(pos.x + L.offsetX);
            // Marks 2 and 3 are on the right, so their outer edge is used. All four points take
            // the top edge of their mark, so the frame ends at the top of the bottom marks.
            if (n == 2 || n == 3)
                x += float(pos.width);
            t[n - 1] = cv::Point2f(x, float(pos.y + L.offsetY));
            const cv::Point2f mapped = applyPerspective(hCentres, t[n - 1]);
            // The surface and upright points are derived from these rounded positions, so all the
            // maps solved below describe the same four image pixels.
            i[n - 1] = cv::Point2f(std::ceil(mapped.x), std::ceil(mapped.y));
            u[n - 1] = affinePoint(aUpright, i[n - 1]);
            s[n - 1] = affinePoint(aSurface, i[n - 1]);
        }
        // Surface pixels per template pixel along the top and left edges; they size the mark
        // rectangles further down.
        const double sx = length(s[1], s[0]) / length(t[1], t[0]);
        const double sy = length(s[3], s[0]) / length(t[3], t[0]);
        // Leaves 30 pixels beside the frame where the surface has room. Corners at x = 40 and 800
        // on a wide enough surface give 10 to 830, a width of 821.
        const int left = std::max(0, int(s[0].x) - 30);
        const int right = std::min(W - 1, int(s[1].x) + 30);
        const int pageWidth = right - left + 1;
        if (pageWidth < 1) {
            qWarning("page cutter: page %d falls outside the surface", page->pageNum);
            return 1;
        }
        const float a = float(length(s[1], s[0]));
        const float b = float(length(s[3], s[0]));
        // The tilted frame becomes an upright rectangle with the lengths of its top and left
        // edges. Only x is moved by left; y stays in surface coordinates, which is why the page
        // image has the full height H.
        const cv::Point2f R[4] = {{s[0].x - left, s[0].y},
                                  {s[0].x + a - left, s[0].y},
                                  {s[0].x + a - left, s[0].y + b},
                                  {s[0].x - left, s[0].y + b}};
        const cv::Mat imageToPage = cv::getPerspectiveTransform(i, R);
        const cv::Mat uprightToPage = cv::getPerspectiveTransform(u, R);
        const cv::Mat surfaceToPage = cv::getPerspectiveTransform(s, R);
        const cv::Mat pageToSurface = cv::getPerspectiveTransform(R, s);
        const cv::Mat templateToPage = cv::getPerspectiveTransform(t, R);

        ImagePageInfo info;
        // The page is warped straight from the input image, so it is resampled only once.
        warpPageLinear(image, info.image, imageToPage, cv::Size(pageWidth, H), 255);
        cv::Mat greyPage = info.image;
        // greyPage starts out sharing its pixels with info.image. The conversion allocates a new
        // buffer because the type differs, so the colour page is kept.
        if (greyPage.channels() == 3)
            cv::cvtColor(info.image, greyPage, cv::COLOR_BGR2GRAY);
        // The mean must be ready before the next call, which thresholds against it; it is also
        // kept with the page.
        afw::boxMean(greyPage, 51, info.pageMean);
        afw::thresholdAgainstMean(greyPage, info.pageMean, cv::THRESH_BINARY, 18, info.binaryImage);

        for (int n = 1; n <= 4; ++n) {
            const QLNFPosInfo& pos = corners[n].item->locationPos;
            const cv::Point2f centre(float(pos.x + L.offsetX) + L.markWidth * 0.5f,
                                     float(pos.y + L.offsetY) + pos.height * 0.5f);
            const cv::Point2f mapped = applyPerspective(templateToPage, centre);
            const cv::Point2d p(std::ceil(mapped.x), std::ceil(mapped.y));
            PageMark mark;
            mark.center = p;
            // Adding 0.5 before the cut to int rounds to nearest for positive values: a mark 21
            // wide at sx = 1.5 becomes 32 wide, and with its centre at x = 100 it starts at 84.
            mark.rect = cv::Rect(int(p.x - L.markWidth * sx * 0.5 + 0.5), int(p.y - L.markHeight * sy * 0.5 + 0.5),
                                 int(L.markWidth * sx + 0.5), int(L.markHeight * sy + 0.5));
            (n <= 2 ? info.topMarks : info.bottomMarks).push_back({mark});
        }
        // Each group holds exactly one mark, so front() is valid. The sort is needed because mark
        // 3, on the right, is added before mark 4.
        auto byX = [](const std::vector<PageMark>& g1, const std::vector<PageMark>& g2) {
            return g1.front().center.x < g2.front().center.x;
        };
        std::stable_sort(info.topMarks.begin(), info.topMarks.end(), byX);
        std::stable_sort(info.bottomMarks.begin(), info.bottomMarks.end(), byX);
        info.pageRect = cv::Rect(left, 0, pageWidth, H);
        info.surfaceToPage = toMatx(surfaceToPage);
        info.uprightImageToPage = toMatx(uprightToPage);
        info.templateToPage = toMatx(templateToPage);
        info.pageToSurface = toMatx(pageToSurface);
        info.layoutWidth = L.pageWidth;
        info.layoutHeight = L.pageHeight;
        info.pageNum = page->pageNum;
        recognition::DebugImageWriter(0, "PageCutter\\PageCutter", __LINE__, __PRETTY_FUNCTION__)
            .write("pageImage", info.image);
        out.pages.push_back(std::move(info));
    }
    result = std::move(out);
    return 0;
}

int CPageCutter::locateAndCut(const cv::Mat& image, const QLNFMarkCardStruct& card, int surfaceHint,
                              CutResult& result)
{
    std::string why;
    if (!checkCardTemplate(card, &why)) {
        qWarning("page cutter: card template refused: %s", why.c_str());
        return 1;
    }
    std::vector<SurfaceMarkLayout> layouts;
    buildExpectedMarkLayout(card, layouts);
    CPageMatcher matcher;
    // The matcher is given a pointer, so layouts has to be set before identify and stay alive
    // until it returns.
    matcher.layouts = &layouts;
    analysis::MATCH_REUSLT match;
    const int code = matcher.identify(image, match, surfaceHint);
    if (code != 0 || !match.matched)
        return 1;
    return cutSurface2Page(image, card, match, result, -1);
}

int CPageCutter::cutSurface(const cv::Mat& image, const QLNFMarkCardStruct& card, CutResult& result)
{
    // The hint is -1 because no surface position is known; cutGivenSurface passes a position from
    // 0 up.
    return locateAndCut(image, card, -1, result);
}

int CPageCutter::cutGivenSurface(const cv::Mat& image, const QLNFMarkCardStruct& card, int surfacePosition,
                                 CutResult& result)
{
    // Positions count from 1 in card order and are not surface numbers. On a card with two
    // surfaces, 2 is passed on as index 1 and 3 is refused.
    if (surfacePosition < 1 || surfacePosition > int(card.surfaces.size())) {
        qWarning("page cutter: surface position %d is not on a card with %d surfaces", surfacePosition,
                 int(card.surfaces.size()));
        return 1;
    }
    return locateAndCut(image, card, surfacePosition - 1, result);
}

}  // namespace identify
