/*
 * Locates a card surface in an image by fitting an affine map from expected mark positions to mark
 * candidates. identify runs surfaces through four directions and the coarse placements of each; an
 * attempt pairs marks, drops pairs contradicted by places that should be blank, fits a map and
 * tests it. The finder is set only while identify runs, so matchSurface and the search methods
 * under it return 1 at other times. Each successful fit overwrites the transform members, which is
 * why an accepted attempt copies its map into its own result.
 */
#include "PageCutter/PageMatcher.h"

#include "PageCutter/Affine2DEstimator.h"
#include "PageCutter/LocatePointFinder.h"
#include "PageGeometry.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <recognition/DebugImageLog.h>

#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>

namespace identify {

namespace {

const char* const kSource = "PageCutter\\PageMatcher";

std::vector<cv::KeyPoint> keyPoints(const std::vector<cv::Point2f>& points)
{
    std::vector<cv::KeyPoint> out;
    for (const cv::Point2f& p : points)
        out.emplace_back(p, 0.0f, -1.0f, 0.0f, 0, -1);
    return out;
}

// Pairs index the template points first and the image points second, the order in which DMatch
// takes its query and train indices.
cv::Mat drawPairs(const SurfaceMarkLayout& U, const std::vector<cv::Point2f>& templatePoints, const cv::Mat& image,
                  const std::vector<cv::Point2f>& imagePoints, const std::vector<std::pair<int, int>>& pairs)
{
    const cv::Mat canvas(U.height, U.width, CV_8U, cv::Scalar(255));
    std::vector<cv::DMatch> matches;
    for (const auto& p : pairs)
        matches.emplace_back(p.first, p.second, -1, 0.0f);
    cv::Mat out;
    cv::drawMatches(canvas, keyPoints(templatePoints), image, keyPoints(imagePoints), matches, out);
    return out;
}

double distance(const cv::Point2f& a, const cv::Point2f& b)
{
    const double dx = double(a.x) - b.x;
    const double dy = double(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// Builds the turn, uniform scale and shift that bring the mapped diagonal from corner 0 to corner
// 3 back onto the frame's own, so corners 1 and 2 decide the result. The error is in frame pixels,
// not image pixels. Shear, uneven scaling or a mirror raises it: a 100 x 100 frame mirrored in x
// sends corner 1 to (-100, 0), which comes back as (0, 100) instead of (100, 0), about 141 off.
bool checkTransform(const cv::Mat& transform, int width, int height, double tolerance)
{
    const std::vector<cv::Point2f> p = {{0, 0}, {float(width), 0}, {0, float(height)},
                                        {float(width), float(height)}};
    std::vector<cv::Point2f> q;
    if (transform.rows == 2 && transform.cols == 3)
        cv::transform(p, q, transform);
    else if (transform.rows == 3 && transform.cols == 3)
        cv::perspectiveTransform(p, q, transform);
    else
        throw std::runtime_error("unexpected transform!");

    const double pdx = double(p[3].x) - p[0].x, pdy = double(p[3].y) - p[0].y;
    const double qdx = double(q[3].x) - q[0].x, qdy = double(q[3].y) - q[0].y;
    const double angle = std::atan2(pdy, pdx) - std::atan2(qdy, qdx);
    const double s = std::sqrt(pdx * pdx + pdy * pdy) / std::sqrt(qdx * qdx + qdy * qdy);
    const double c = std::cos(angle) * s;
    const double n = std::sin(angle) * s;
    const double qmx = (double(q[0].x) + q[3].x) / 2, qmy = (double(q[0].y) + q[3].y) / 2;
    const double pmx = (double(p[0].x) + p[3].x) / 2, pmy = (double(p[0].y) + p[3].y) / 2;
    const double tx = pmx - (c * qmx - n * qmy);
    const double ty = pmy - (n * qmx + c * qmy);
    for (int k = 0; k < 4; ++k) {
        const double x = c * q[k].x - n * q[k].y + tx;
        const double y = n * q[k].x + c * q[k].y + ty;
        if (std::hypot(x - p[k].x, y - p[k].y) > tolerance)
            return true;
    }
    return false;
}

// Takes at most one candidate per surface and tests the shape of the best one only, so a failure
// there gives 1 without trying the runner-up. result is written only on 0. A hint past the last
// surface ends as 9.
int CPageMatcher::identify(const cv::Mat& image, analysis::MATCH_REUSLT& result, int surfaceHint)
{
    if (!layouts || layouts->empty())
        return 11;
    // The finder is a local object lent to the matching methods through the member, which must be
    // cleared before the object goes out of scope.
    LocatePointFinder localFinder(image, layouts);
    finder = &localFinder;
    std::vector<analysis::MATCH_REUSLT> candidates;
    for (int i = 0; i < int(layouts->size()); ++i) {
        if (surfaceHint >= 0 && surfaceHint != i)
            continue;
        analysis::MATCH_REUSLT r;
        if (matchSurface(image, i, r) == 0)
            candidates.push_back(r);
    }
    finder = nullptr;
    if (candidates.empty())
        return 9;
    int bestScore = -9999;
    const analysis::MATCH_REUSLT* best = nullptr;
    for (const auto& c : candidates) {
        // Found marks less missing ones, so a surface with many marks does not win by count alone:
        // 8 of 10 scores 6, while 9 of 16 scores 2. Equal scores keep the lower position.
        const int score = 2 * c.goodCount - c.expectedCount;
        if (score > bestScore) {
            bestScore = score;
            best = &c;
        }
    }
    if (!best)
        return 9;
    const SurfaceMarkLayout& U = (*layouts)[best->surfaceIndex];
    if (checkTransform(cv::Mat(best->transform), U.width, U.height, kTransformTolerance))
        return 1;
    result = *best;
    return 0;
}

// Goes on after a direction fits, because another may explain more marks; the highest count of
// distinct marks wins, the earlier direction on a tie. The winner is kept locally since the
// transform members hold the last fit, not the best.
int CPageMatcher::matchSurface(const cv::Mat& image, int surface, analysis::MATCH_REUSLT& result)
{
    static const int directions[4] = {1, 2, 4, 8};
    bool found = false;
    int bestGood = 0;
    analysis::MATCH_REUSLT winner;
    for (int d : directions) {
        analysis::MATCH_REUSLT r;
        if (matchSurfaceDirection(image, surface, d, r) == 0 && r.goodCount > bestGood) {
            bestGood = r.goodCount;
            winner = r;
            found = true;
        }
    }
    if (!found)
        return 1;
    result = winner;
    return 0;
}

// Stops at the first placement that passes, so the finder's order decides when several would. The
// codes of failed attempts are folded into 1.
int CPageMatcher::matchSurfaceDirection(const cv::Mat& image, int surface, int direction_,
                                        analysis::MATCH_REUSLT& result)
{
    if (!finder)
        return 1;
    const int count = int(finder->getPlacements(surface, direction_).size());
    for (int k = 0; k < count; ++k) {
        if (Identifi2(image, surface, direction_, k, result) == 0)
            return 0;
    }
    return 1;
}

// Marks are paired in the turned layout, but the map is fitted from the upright one. Pair indices
// are used on both, so the turned layout must list its marks in the same order as the upright
// layout. A failed attempt leaves result unfilled, yet the transform members may already hold the
// rejected fit.
int CPageMatcher::Identifi2(const cv::Mat& image, int surface, const int direction_, const int placement,
                            analysis::MATCH_REUSLT& result)
{
    if (!finder || !layouts || surface < 0 || surface >= int(layouts->size()))
        return 1;
    const SurfaceMarkLayout* G = finder->getTurnedLayout(surface, direction_);
    if (!G)
        return 1;
    const SurfaceMarkLayout& U = (*layouts)[surface];
    result.matched = false;

    const std::vector<CoarsePlacement>& placements = finder->getPlacements(surface, direction_);
    if (placement < 0 || placement >= int(placements.size()))
        return 1;
    const CoarsePlacement& P = placements[placement];
    const int code = checkSizeCompatibility(P.imageWidth, P.imageHeight, P.templateWidth, P.templateHeight);
    if (code != 0)
        return code;
    const double m = std::sqrt(double(P.imageWidth) * P.imageWidth + double(P.imageHeight) * P.imageHeight)
                     / std::sqrt(double(P.templateWidth) * P.templateWidth
                                 + double(P.templateHeight) * P.templateHeight);

    std::vector<cv::Point2f> turnedA, imageA, turnedB, imageB;
    std::vector<std::pair<int, int>> pairsA, pairsB;
    if (finder->matchExpectedMarks(surface, direction_, placement, G->presentMarks, turnedA, imageA, pairsA) != 0)
        return 1;
    if (finder->matchExpectedMarks(surface, direction_, placement, G->absentMarks, turnedB, imageB, pairsB) != 0)
        return 1;
    filterPairsByBlankMarks(turnedB, imageB, pairsB, turnedA, imageA, m, pairsA);

    std::vector<cv::Point2f> uprightA, uprightB;
    for (const ExpectedMark& e : U.presentMarks)
        uprightA.emplace_back(e.x, e.y);
    for (const ExpectedMark& e : U.absentMarks)
        uprightB.emplace_back(e.x, e.y);

    // Allows each image side to be off by M, 70 mm at the template's dpi, but keeps the scale
    // within 0.7 to 1.5 times the plain diagonal ratio. A 1654 x 2339 image of an equally large
    // 200 dpi template has nominal 1 and M of about 551, giving roughly 0.73 to 1.27.
    const double D = std::sqrt(double(U.width) * U.width + double(U.height) * U.height);
    const float M = U.templateDpi * 70 / 25.4f;
    const double cols = image.cols;
    const double rows = image.rows;
    const double nominal = std::sqrt(cols * cols + rows * rows) / D;
    double minScale = std::sqrt((cols - M) * (cols - M) + (rows - M) * (rows - M)) / D;
    if (minScale < 0.7 * nominal)
        minScale = 0.7 * nominal;
    double maxScale = std::sqrt((cols + M) * (cols + M) + (rows + M) * (rows + M)) / D;
    if (maxScale > 1.5 * nominal)
        maxScale = 1.5 * nominal;

    const recognition::DebugImageWriter pairLog(1, kSource, __LINE__, __PRETTY_FUNCTION__);
    pairLog.write("matchs", [&] { return drawPairs(U, uprightA, image, imageA, pairsA); });

    int inliers = 0;
    cv::Mat mask;
    const int fit = fitTransform(U, uprightA, imageA, pairsA, m, minScale, maxScale, inliers, mask);
    if (fit != 0)
        return fit;
    pairLog.write("goode_matchs", [&] {
        std::vector<std::pair<int, int>> good;
        for (size_t i = 0; i < pairsA.size(); ++i)
            if (mask.ptr<uchar>()[i])
                good.push_back(pairsA[i]);
        return drawPairs(U, uprightA, image, imageA, good);
    });
    if (checkBlankMarks(uprightB, imageB, pairsB) == 1)
        return 1;

    // One template mark can have several image candidates among the inliers. The set counts it
    // once for goodCount, on which the choice of direction and surface rests, while pointPairs
    // keeps them all.
    std::set<int> distinct;
    std::vector<MarkPointPair> pointPairs;
    std::vector<std::pair<int, int>> inlierPairs;
    const uchar* maskBytes = mask.ptr<uchar>();
    for (size_t i = 0; i < pairsA.size(); ++i) {
        if (!maskBytes[i])
            continue;
        const auto& p = pairsA[i];
        distinct.insert(p.first);
        pointPairs.push_back({uprightA[p.first], imageA[p.second]});
        inlierPairs.push_back(p);
    }
    if (evaluateMarkConstraints(U, inlierPairs) == 1)
        return 1;

    direction = direction_;
    result.direction = direction_;
    result.goodCount = int(distinct.size());
    result.surfaceIndex = surface;
    result.matched = true;
    result.scale = scale;
    result.pointPairs = pointPairs;
    result.expectedCount = int(G->presentMarks.size());
    result.transform = cv::Matx23d(transform.ptr<double>());
    result.inverseTransform = cv::Matx23d(inverseTransform.ptr<double>());

    const recognition::DebugImageWriter resultLog(0, kSource, __LINE__, __PRETTY_FUNCTION__);
    resultLog.write("transformedImg", [&] {
        cv::Mat warped, colour;
        // warpAffine takes the map from source to destination, hence the image-to-template one.
        // Found marks are outlined in green, missing ones in red.
        cv::warpAffine(image, warped, inverseTransform, cv::Size(U.width, U.height), cv::INTER_LINEAR);
        cv::cvtColor(warped, colour, warped.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
        for (size_t i = 0; i < U.presentMarks.size(); ++i) {
            const ExpectedMark& e = U.presentMarks[i];
            const cv::Scalar colourOf = distinct.count(int(i)) ? cv::Scalar(0, 200, 0) : cv::Scalar(0, 0, 255);
            cv::rectangle(colour, cv::Rect2f(e.x - e.width / 2, e.y - e.height / 2, e.width, e.height), colourOf, 2);
        }
        return colour;
    });
    resultLog.write("matchedImg", [&] {
        cv::Mat canvas(image.rows + U.height, image.cols + U.width, CV_8UC3, cv::Scalar::all(255));
        cv::Mat colour;
        cv::cvtColor(image, colour, image.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
        colour.copyTo(canvas(cv::Rect(0, 0, image.cols, image.rows)));
        const cv::Point2f offset(float(image.cols), float(image.rows));
        for (const ExpectedMark& e : U.presentMarks)
            cv::rectangle(canvas, cv::Rect2f(e.x - e.width / 2 + offset.x, e.y - e.height / 2 + offset.y, e.width,
                                             e.height),
                          cv::Scalar(255, 0, 0), 2);
        for (const MarkPointPair& p : pointPairs)
            cv::line(canvas, p.imagePoint, p.templatePoint + offset, cv::Scalar(0, 0, 255), 2);
        return canvas;
    });
    return 0;
}

// Drops a present pair when a blank place within 210 template pixels seems to be filled. The place
// is predicted from the pair by scale and shift alone, so the points must come from the turned
// layout. With m = 2, a mark at (100, 100) paired with (210, 190) puts a blank place at (150, 100)
// on (310, 190); a blank candidate at (300, 190) is under 20 pixels away and removes the pair.
void CPageMatcher::filterPairsByBlankMarks(const std::vector<cv::Point2f>& B, const std::vector<cv::Point2f>& imageB,
                                           const std::vector<std::pair<int, int>>& pairsB,
                                           const std::vector<cv::Point2f>& A, const std::vector<cv::Point2f>& imageA,
                                           double m, std::vector<std::pair<int, int>>& pairsA)
{
    std::vector<std::pair<int, int>> kept;
    const float mf = float(m);
    for (const auto& a : pairsA) {
        bool drop = false;
        for (const auto& b : pairsB) {
            const cv::Point2f dt = B[b.first] - A[a.first];
            if (std::sqrt(double(dt.x) * dt.x + double(dt.y) * dt.y) >= 210)
                continue;
            const cv::Point2f predicted = dt * mf + imageA[a.second];
            const cv::Point2f off = predicted - imageB[b.second];
            if (std::sqrt(double(off.x) * off.x + double(off.y) * off.y) < 20) {
                drop = true;
                break;
            }
        }
        if (!drop)
            kept.push_back(a);
    }
    pairsA = std::move(kept);
}

// An affine map needs three pairs, so fewer give 8; too few inliers or an uneven map give 1. Only
// a return of 0 leaves transform, inverse and scale from the same fit and fills inliers and
// inlierMask, which has one byte per pair in the order of pairs.
int CPageMatcher::fitTransform(const SurfaceMarkLayout& U, const std::vector<cv::Point2f>& templatePoints,
                               const std::vector<cv::Point2f>& imagePoints,
                               const std::vector<std::pair<int, int>>& pairs, double m, double minScale,
                               double maxScale, int& inliers, cv::Mat& inlierMask)
{
    if (pairs.size() < 3)
        return 8;
    std::vector<cv::Point2f> from, to;
    for (const auto& p : pairs) {
        from.push_back(templatePoints[p.first]);
        to.push_back(imagePoints[p.second]);
    }
    // A model is dropped when any filter rejects it, so their order changes
    // nothing but the time: the cheap scale test first, the corner test,
    // which solves an affine map of its own, last. Most samples of a wrong
    // direction or of stray candidates fail the first.
    const ModelFilterList filters = {
        std::make_shared<ScaleFilter>(float(minScale), float(maxScale)),
        std::make_shared<DistortionV2Filter>(0.035),
        std::make_shared<MaxPointPosFilter>(U.templateDpi * 5 / 25.4, U.width, U.height),
    };
    cv::Mat model, mask;
    // The inlier radius is 3 mm, brought to image pixels by the coarse scale: about 23.6 at 200
    // dpi and m = 1.
    const int count = estimateAffine2D(from, to, model, mask, U.templateDpi / 25.4 * 3 * m, 0.99999999, 5000,
                                       filters);
    if (count < 3)
        return 1;
    transform = model.clone();
    // Compares the scale along x, along y and across the hypotenuse of a right triangle with legs
    // of 1000. The last one reveals shear that the others miss: axes squeezed to 60 degrees at
    // scale 1 give sx = sy = 1 but sd = 0.71, and the spread of 0.29 is rejected.
    const cv::Point2f q0 = affinePoint(transform, {0, 0});
    const cv::Point2f q1 = affinePoint(transform, {1000, 0});
    const cv::Point2f q2 = affinePoint(transform, {0, 1000});
    const double sx = distance(q1, q0) / 1000;
    const double sy = distance(q2, q0) / 1000;
    const double sd = distance(q1, q2) / std::sqrt(2000000.0);
    const double spread = std::max({std::fabs(sx - sy), std::fabs(sx - sd), std::fabs(sy - sd)});
    if (spread > 0.15)
        return 1;
    const cv::Point2f src[3] = {q0, q1, q2};
    const cv::Point2f dst[3] = {{0, 0}, {1000, 0}, {0, 1000}};
    inverseTransform = cv::getAffineTransform(src, dst);
    scale = sx;
    inliers = count;
    inlierMask = mask;
    return 0;
}

// Runs after the fit, since it maps candidates for blank places back through the new inverse. It
// expects upright points, unlike the filter before the fit. A candidate within 8 template pixels
// of its place returns 1; without an inverse there is nothing to test.
int CPageMatcher::checkBlankMarks(const std::vector<cv::Point2f>& B, const std::vector<cv::Point2f>& imageB,
                                  const std::vector<std::pair<int, int>>& pairsB) const
{
    if (inverseTransform.empty())
        return 0;
    for (const auto& b : pairsB) {
        const cv::Point2f q = affinePoint(inverseTransform, imageB[b.second]);
        if (distance(q, B[b.first]) <= 8)
            return 1;
    }
    return 0;
}

}  // namespace identify
