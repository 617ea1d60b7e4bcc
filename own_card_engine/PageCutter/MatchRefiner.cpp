#include "PageCutter/MatchRefiner.h"

#include "PageCutter/SheetLayout.h"
#include "QLNFMarkCardStruct.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace identify {

namespace {

struct Box {
    cv::Point2d centre;  // template px
    double w = 0.0;
    double h = 0.0;
};

// The boxes every own card prints as outlines: the exam-number digits and
// the options of the objective questions.
std::vector<Box> printedBoxes(const QLNFOneSurfaceInfo& surface, const SheetLayout& L)
{
    std::vector<Box> boxes;
    auto add = [&](const QLNFPosInfo& p) {
        if (p.width >= 3 && p.height >= 3)
            boxes.push_back({{p.x + L.offsetX + p.width * 0.5, p.y + L.offsetY + p.height * 0.5}, double(p.width),
                             double(p.height)});
    };
    for (const QLNFOnePageInfo& page : surface.pages) {
        for (const QLNFOneRowColInfo& row : page.examineeIDInfo.idRows)
            for (const QLNFOneItemInfo& item : row.oneRowColInput)
                add(item.itemPos);
        for (const QLNFOneQuestionBlock& block : page.questionBlocks)
            for (const QLNFOneObjective& objective : block.objectives)
                for (const QLNFOneItemInfo& item : objective.itemInfo)
                    add(item.itemPos);
    }
    return boxes;
}

// Sums of ink (255 - grey) over rectangles, from an integral image.
class InkSums {
public:
    explicit InkSums(const cv::Mat& grey)
    {
        cv::Mat ink;
        cv::subtract(cv::Scalar::all(255), grey, ink);
        cv::integral(ink, sums, CV_64F);
        cols = grey.cols;
        rows = grey.rows;
    }
    // Sum and area of [x0, x1) x [y0, y1) clipped to the image.
    double sum(int x0, int y0, int x1, int y1, double& area) const
    {
        x0 = std::clamp(x0, 0, cols);
        x1 = std::clamp(x1, 0, cols);
        y0 = std::clamp(y0, 0, rows);
        y1 = std::clamp(y1, 0, rows);
        area = double(std::max(0, x1 - x0)) * std::max(0, y1 - y0);
        if (area <= 0)
            return 0.0;
        return sums.at<double>(y1, x1) - sums.at<double>(y0, x1) - sums.at<double>(y1, x0) + sums.at<double>(y0, x0);
    }
    int cols = 0;
    int rows = 0;

private:
    cv::Mat sums;
};

// How well boxes of half sizes (hw, hh) at the given image centres sit on
// printed box shapes: the mean over the boxes of the ink inside each box
// less the ink in a ring around it.
double fitOf(const InkSums& ink, const std::vector<cv::Point2d>& centres, const std::vector<cv::Point2d>& halves,
             double dx, double dy, double margin)
{
    double total = 0.0;
    int counted = 0;
    for (size_t i = 0; i < centres.size(); ++i) {
        const double cx = centres[i].x + dx, cy = centres[i].y + dy;
        const int x0 = int(std::lround(cx - halves[i].x)), x1 = int(std::lround(cx + halves[i].x));
        const int y0 = int(std::lround(cy - halves[i].y)), y1 = int(std::lround(cy + halves[i].y));
        const int m = int(std::lround(margin));
        double inner = 0, outer = 0;
        const double inside = ink.sum(x0, y0, x1, y1, inner);
        const double all = ink.sum(x0 - m, y0 - m, x1 + m, y1 + m, outer);
        if (inner <= 0 || outer <= inner)
            continue;
        total += inside / inner - (all - inside) / (outer - inner);
        ++counted;
    }
    return counted > 0 ? total / counted : 0.0;
}

cv::Matx23d compose(const cv::Matx23d& a, const cv::Matx23d& b)  // a after b
{
    const cv::Matx33d A(a(0, 0), a(0, 1), a(0, 2), a(1, 0), a(1, 1), a(1, 2), 0, 0, 1);
    const cv::Matx33d B(b(0, 0), b(0, 1), b(0, 2), b(1, 0), b(1, 1), b(1, 2), 0, 0, 1);
    const cv::Matx33d C = A * B;
    return cv::Matx23d(C(0, 0), C(0, 1), C(0, 2), C(1, 0), C(1, 1), C(1, 2));
}

cv::Point2d applyTo(const cv::Matx23d& m, const cv::Point2d& p)
{
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)};
}

// Turn by degrees and scale about a centre, then shift.
cv::Matx23d nudge(const cv::Point2d& centre, double degrees, double scale, double dx, double dy)
{
    const double a = degrees * CV_PI / 180.0;
    const double c = std::cos(a) * scale, s = std::sin(a) * scale;
    return cv::Matx23d(c, -s, centre.x - c * centre.x + s * centre.y + dx, s, c, centre.y - s * centre.x - c * centre.y + dy);
}

struct Candidate {
    double fit = -1e300;
    double degrees = 0.0;
    double scale = 1.0;
    double dx = 0.0;
    double dy = 0.0;
};

}  // namespace

RefineOutcome refineMatchByPrintedBoxes(const cv::Mat& grey, const QLNFMarkCardStruct& card,
                                        analysis::MATCH_REUSLT& match, const RefineLimits& limits)
{
    RefineOutcome outcome;
    if (grey.empty() || grey.type() != CV_8UC1 || !match.matched || match.surfaceIndex < 0
        || match.surfaceIndex >= int(card.surfaces.size()))
        return outcome;
    const std::vector<Box> boxes = printedBoxes(card.surfaces[match.surfaceIndex], *getSheetLayout(card.sheetType));
    if (boxes.size() < 6)
        return outcome;
    outcome.boxes = int(boxes.size());

    const cv::Matx23d E = match.transform;
    const double sx = std::hypot(E(0, 0), E(1, 0)), sy = std::hypot(E(0, 1), E(1, 1));  // image px per template px
    if (!(sx > 0) || !(sy > 0))
        return outcome;
    cv::Point2d mean(0, 0);
    for (const Box& b : boxes)
        mean += b.centre;
    mean *= 1.0 / double(boxes.size());
    const cv::Point2d centre = applyTo(E, mean);
    std::vector<cv::Point2d> base(boxes.size()), halves(boxes.size());
    double smallest = 1e9;
    for (size_t i = 0; i < boxes.size(); ++i) {
        base[i] = applyTo(E, boxes[i].centre);
        halves[i] = {boxes[i].w * sx * 0.5, boxes[i].h * sy * 0.5};
        smallest = std::min(smallest, std::min(halves[i].x, halves[i].y));
    }
    const double margin = std::max(2.0, smallest * 0.8);
    const InkSums ink(grey);

    // One turn and scale: the box centres about the map's centre.
    std::vector<cv::Point2d> moved(boxes.size());
    auto place = [&](double degrees, double scale) {
        const cv::Matx23d n = nudge(centre, degrees, scale, 0, 0);
        for (size_t i = 0; i < base.size(); ++i)
            moved[i] = applyTo(n, base[i]);
    };
    place(0, 1);
    const double unmoved = fitOf(ink, moved, halves, 0, 0, margin);

    const double reach = limits.shiftMm / 25.4 * kTemplateDpi * std::max(sx, sy);
    Candidate best;
    auto search = [&](double d0, double d1, double dStep, double s0, double s1, double sStep, double cx, double cy,
                      double r, double step) {
        for (double d = d0; d <= d1 + 1e-9; d += dStep)
            for (double s = s0; s <= s1 + 1e-9; s += sStep) {
                place(d, s);
                for (double y = cy - r; y <= cy + r + 1e-9; y += step)
                    for (double x = cx - r; x <= cx + r + 1e-9; x += step) {
                        const double f = fitOf(ink, moved, halves, x, y, margin);
                        if (f > best.fit)
                            best = {f, d, s, x, y};
                    }
            }
    };
    const double coarse = std::max(1.0, std::round(std::min(halves[0].x, halves[0].y) * 0.5));
    search(-limits.turnDegrees, limits.turnDegrees, 0.2, 1.0 - limits.scaleShare, 1.0 + limits.scaleShare,
           limits.scaleShare / 2, 0, 0, std::round(reach / coarse) * coarse, coarse);
    const Candidate rough = best;
    search(rough.degrees - 0.2, rough.degrees + 0.2, 0.05, rough.scale - limits.scaleShare / 4,
           rough.scale + limits.scaleShare / 4, limits.scaleShare / 8, rough.dx, rough.dy, coarse, 1.0);
    // Far from the boxes' middle a twentieth of a degree or a quarter of a
    // per cent of scale is still a pixel or two: a last, finer pass.
    const Candidate fine = best;
    search(fine.degrees - 0.05, fine.degrees + 0.05, 0.0125, fine.scale - limits.scaleShare / 8,
           fine.scale + limits.scaleShare / 8, limits.scaleShare / 32, fine.dx, fine.dy, 1.0, 0.5);

    // Printed boxes are darker than the paper around them by a clear margin
    // once the boxes sit on them; without that nothing is taken from the scan.
    const double enough = 12.0;
    if (best.fit < enough || best.fit <= unmoved + 1.0)
        return outcome;

    const cv::Matx23d refined = compose(nudge(centre, best.degrees, best.scale, best.dx, best.dy), E);
    cv::Matx23d inverse;
    cv::invertAffineTransform(refined, inverse);
    match.transform = refined;
    match.inverseTransform = inverse;
    for (MarkPointPair& pair : match.pointPairs) {
        const cv::Point2d p = applyTo(refined, cv::Point2d(pair.templatePoint));
        pair.imagePoint = cv::Point2f(float(p.x), float(p.y));
    }
    const cv::Point2d m0 = applyTo(refined, {0, 0}), m1 = applyTo(refined, {100, 100});
    match.scale = std::hypot(m1.x - m0.x, m1.y - m0.y) / std::hypot(100.0, 100.0);
    if (m1.x > m0.x)
        match.direction = m1.y > m0.y ? 1 : 2;
    else
        match.direction = m1.y > m0.y ? 8 : 4;
    outcome.moved = true;
    outcome.shiftX = best.dx;
    outcome.shiftY = best.dy;
    outcome.turnDegrees = best.degrees;
    outcome.scale = best.scale;
    return outcome;
}

}  // namespace identify
