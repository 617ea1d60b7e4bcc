/*
 * Builds the template-to-image map of one card surface from marker pairs supplied by the caller:
 * two pairs give a turn, scale and shift, three give a full affine map. That first matrix carries
 * the surface's outer locate marks into the image, and the final map and its inverse are solved
 * from those marks. Each locate mark is then sent through the map, and the call fails if one lands
 * too far outside the image. Scale, direction and the matched flag are written last, so an early
 * return leaves them as they were.
 */
#include "PageCutter/MarkerPageMapper.h"

#include "PageCutter/SheetLayout.h"
#include "PageGeometry.h"
#include "QLNFMarkCardStruct.h"

#include <opencv2/imgproc.hpp>

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

using identify::affinePoint;

// The cross product is twice the triangle's signed area, so coincident points count as collinear
// too. An affine map cannot be solved from such a triple.
bool collinear(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c)
{
    const double cross = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
    return std::fabs(cross) < 1e-6;
}

}  // namespace

int MarkerPageMapper::mapTemplateRegionsByMarkers(const cv::Mat& image, const QLNFMarkCardStruct& card,
                                                  int surfaceNum, const std::vector<cv::Point>& templateMarkers,
                                                  const std::vector<cv::Point>& imageMarkers,
                                                  identify::analysis::MATCH_REUSLT& result) const
{
    std::vector<cv::Point> T;
    // Brings the 200 dpi markers into the template's own pixels, dropping fractions: x = 101 gives
    // 11615 / 200 = 58.
    for (const cv::Point& p : templateMarkers)
        T.emplace_back(p.x * 115 / 200, p.y * 115 / 200);

    int surfaceIndex = -1;
    for (int i = 0; i < int(card.surfaces.size()); ++i) {
        if (card.surfaces[i].surfaceNum == surfaceNum) {
            surfaceIndex = i;
            break;
        }
    }
    if (surfaceIndex < 0)
        return 1;
    if (T.size() != imageMarkers.size() || T.size() < 2)
        return 1;
    std::string why;
    if (!identify::checkCardTemplate(card, &why)) {
        qWarning("marker mapping: card template refused: %s", why.c_str());
        return 1;
    }
    const QLNFOneSurfaceInfo& surface = card.surfaces[surfaceIndex];
    if (surface.pages.empty()) {
        qWarning("marker mapping: surface %d has no pages", surfaceNum);
        return 1;
    }
    const identify::SheetLayout& L = *identify::getSheetLayout(card.sheetType);
    // cutSurface2Page computes the same centre and accepts a point pair only within 3 template
    // pixels of it, so the two formulas must stay in step.
    auto centreOf = [&L](const QLNFOneLocation& u) {
        return cv::Point2f(float(u.locationPos.x + L.offsetX) + L.markWidth * 0.5f,
                           float(u.locationPos.height / 2 + u.locationPos.y + L.offsetY));
    };

    cv::Point2f P[4] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    const int last = int(surface.pages.size()) - 1;
    for (int j = 0; j <= last; ++j) {
        // Marks 1 and 4 come from the first page and 2 and 3 from the last, which spans the whole
        // surface; with a single page, all four come from it.
        if (j != 0 && j != last)
            continue;
        for (const QLNFOneLocation& u : surface.pages[j].locationInfo) {
            if (j == 0 && u.locationNum == 1)
                P[0] = centreOf(u);
            if (j == 0 && u.locationNum == 4)
                P[3] = centreOf(u);
            if (j == last && u.locationNum == 2)
                P[1] = centreOf(u);
            if (j == last && u.locationNum == 3)
                P[2] = centreOf(u);
        }
    }

    cv::Mat M(2, 3, CV_64F);
    if (T.size() == 2) {
        const cv::Point2d dT(T[1].x - T[0].x, T[1].y - T[0].y);
        const cv::Point2d dI(imageMarkers[1].x - imageMarkers[0].x, imageMarkers[1].y - imageMarkers[0].y);
        const double lT = std::sqrt(dT.x * dT.x + dT.y * dT.y);
        const double lI = std::sqrt(dI.x * dI.x + dI.y * dI.y);
        if (lT == 0.0 || lI == 0.0) {
            qWarning("marker mapping: two markers on one spot");
            return 1;
        }
        const double s = lI / lT;
        // c and n are the cosine and sine of the turn from dT to dI. With dT = (100, 0) and dI =
        // (0, 200), s = 2, c = 0 and n = 1, so template x runs down the image at double size. The
        // shift column is then chosen so that T0 lands exactly on I0.
        const double c = (dI.x * dT.x + dI.y * dT.y) / (lI * lT);
        const double n = (dI.y * dT.x - dI.x * dT.y) / (lI * lT);
        const cv::Point2d I0(imageMarkers[0].x, imageMarkers[0].y);
        const cv::Point2d T0(T[0].x, T[0].y);
        M.at<double>(0, 0) = s * c;
        M.at<double>(0, 1) = -s * n;
        M.at<double>(0, 2) = I0.x - (T0.y * (-s * n) + T0.x * s * c);
        M.at<double>(1, 0) = s * n;
        M.at<double>(1, 1) = s * c;
        M.at<double>(1, 2) = I0.y - (T0.y * s * c + T0.x * s * n);
    } else {
        // Further markers do not shape the map; they only have to be matched in number.
        const cv::Point2f from[3] = {T[0], T[1], T[2]};
        const cv::Point2f to[3] = {imageMarkers[0], imageMarkers[1], imageMarkers[2]};
        if (collinear(from[0], from[1], from[2]) || collinear(to[0], to[1], to[2])) {
            qWarning("marker mapping: the first three markers lie on one line");
            return 1;
        }
        M = cv::getAffineTransform(from, to);
    }

    cv::Point2f Q[4];
    for (int k = 0; k < 4; ++k)
        Q[k] = affinePoint(M, P[k]);
    if (collinear(P[0], P[1], P[2]) || collinear(Q[0], Q[1], Q[2])) {
        qWarning("marker mapping: the page corners of surface %d are degenerate", surfaceNum);
        return 1;
    }
    const cv::Point2f srcP[3] = {P[0], P[1], P[2]};
    const cv::Point2f srcQ[3] = {Q[0], Q[1], Q[2]};
    const cv::Mat E = cv::getAffineTransform(srcP, srcQ);
    const cv::Mat D = cv::getAffineTransform(srcQ, srcP);

    for (const QLNFOnePageInfo& page : surface.pages) {
        for (const QLNFOneLocation& u : page.locationInfo) {
            const cv::Point2f c = centreOf(u);
            // These image points are computed from the map, not measured on the scan. They are
            // appended before the bounds check, so a refusal there leaves them in result.
            result.pointPairs.push_back({c, affinePoint(E, c)});
        }
    }
    // A page laid over the scan by hand may sit with its locate marks off
    // the scan (a sheet fed askew and shifted: the marks were never scanned);
    // the page itself is read all the same. Marks farther out than a page
    // margin mean a map that is not the page's.
    const double perTemplatePx =
        std::sqrt(std::fabs(E.at<double>(0, 0) * E.at<double>(1, 1) - E.at<double>(0, 1) * E.at<double>(1, 0)));
    // Converts 20 mm to template pixels and then to image pixels, with a floor of 10 pixels for
    // small scans.
    const double slack = std::max(10.0, 20.0 / 25.4 * identify::kTemplateDpi * perTemplatePx);
    for (const identify::MarkPointPair& pair : result.pointPairs) {
        const int x = cvRound(pair.imagePoint.x);
        const int y = cvRound(pair.imagePoint.y);
        if (x < -slack || x >= image.cols + slack || y < -slack || y >= image.rows + slack)
            return 1;
    }

    const cv::Point2f m0 = affinePoint(E, {0, 0});
    const cv::Point2f m1 = affinePoint(E, {100, 100});
    const float dx = m1.x - m0.x;
    const float dy = m1.y - m0.y;
    result.scale = double(std::sqrt(dx * dx + dy * dy) / std::sqrt(100.0f * 100.0f + 100.0f * 100.0f));
    // The direction follows from where the template's down-right diagonal points in the image:
    // down-right is 1, up-right 2, up-left 4 and down-left 8.
    if (m1.x > m0.x)
        result.direction = m1.y > m0.y ? 1 : 2;
    else
        result.direction = m1.y > m0.y ? 8 : 4;
    result.matched = true;
    result.goodCount = 4;
    result.expectedCount = 4;
    result.surfaceIndex = surfaceIndex;
    result.transform = cv::Matx23d(E.ptr<double>());
    result.inverseTransform = cv::Matx23d(D.ptr<double>());
    return 0;
}
