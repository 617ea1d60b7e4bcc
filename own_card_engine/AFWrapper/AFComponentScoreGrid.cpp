// Score grids: one row of printed cells beside a subjective area; the teacher
// strikes the cell of the awarded score, one cell per group.

#include "AFWrapper/AFComponent.h"
#include "AFWrapper/LineCrossPointDetector.h"
#include "AFWrapper/PageThreshold.h"
#include "AFWrapper/ScoreText.h"
#include "PageCutter/Affine2DEstimator.h"
#include "PageGeometry.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

using identify::roundAway;

cv::Point2f applyFit(const cv::Matx23d& m, const cv::Point2f& p)
{
    return cv::Point2f(float(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2)), float(m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)));
}

// The affine map that takes `from` onto `to` with the least sum of squared
// distances; false when the points do not determine one (fewer than three,
// or all on one line).
bool leastSquaresAffine(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to, cv::Matx23d& out)
{
    if (from.size() < 3 || from.size() != to.size())
        return false;
    // Centred normal equations: the same 3 x 3 system serves both rows.
    double mx = 0, my = 0;
    for (const cv::Point2f& p : from) {
        mx += p.x;
        my += p.y;
    }
    mx /= double(from.size());
    my /= double(from.size());
    cv::Matx33d A = cv::Matx33d::zeros();
    cv::Vec3d bx(0, 0, 0), by(0, 0, 0);
    for (size_t i = 0; i < from.size(); ++i) {
        const cv::Vec3d v(double(from[i].x) - mx, double(from[i].y) - my, 1.0);
        A += v * v.t();
        bx += v * double(to[i].x);
        by += v * double(to[i].y);
    }
    cv::Vec3d rx, ry;
    if (!cv::solve(A, bx, rx, cv::DECOMP_LU) || !cv::solve(A, by, ry, cv::DECOMP_LU))
        return false;
    out = cv::Matx23d(rx[0], rx[1], rx[2] - rx[0] * mx - rx[1] * my, ry[0], ry[1], ry[2] - ry[0] * mx - ry[1] * my);
    return true;
}

}  // namespace

void AFComponent::ReadAndCutGridScore(const QLNFOneSubjective& area, int markX, int markY, const QLNFOnePageInfo&,
                                      int questionNum, const QLNFOneQuestionBlock& block, QLNFQuestionResult& result)
{
    std::string score;
    ReadGridScore(area, score);
    const QLNFScoreGrid& grid = area.scoreGrid;
    if (grid.whetherCutImg == 1) {
        const cv::Rect t(int(grid.x - float(markX)), int(grid.y - float(markY)), int(grid.width), int(grid.height));
        const cv::Rect m = afw::mapRegion(cv::Rect(t.x + markX, t.y + markY, t.width, t.height), frameFor(markX, markY));
        const cv::Rect r = afw::clampRegion(cv::Rect(m.x - 10, m.y - 10, m.width + 20, m.height + 20), greyPage.cols,
                                            greyPage.rows);
        const std::string name = "grid_score" + std::to_string(questionNum) + ".jpg";
        pageResult.onePageCutInfo.blockInfos.push_back(blockEntry(kBlockScoreGrid, block.questionBlockNum, questionNum, r, name));
    }
    result.score = score;
}

bool AFComponent::ReadGridScore(const QLNFOneSubjective& area, std::string& out)
{
    out.clear();
    const QLNFScoreGrid& grid = area.scoreGrid;
    const int n = int(grid.cells.size());
    if (n == 0 || greyPage.empty())
        return false;

    // Grid box on the page through the template-to-page transform.
    const int x0 = int(grid.x), y0 = int(grid.y), w0 = int(grid.width), h0 = int(grid.height);
    const cv::Matx33d& m = gridTransform;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    const cv::Point corners[4] = {{x0, y0}, {x0 + w0 - 1, y0}, {x0 + w0 - 1, y0 + h0 - 1}, {x0, y0 + h0 - 1}};
    for (int i = 0; i < 4; ++i) {
        const float X = float(m(0, 0) * corners[i].x + m(0, 1) * corners[i].y + m(0, 2));
        const float Y = float(m(1, 0) * corners[i].x + m(1, 1) * corners[i].y + m(1, 2));
        if (i == 0 || X < minX)
            minX = X;
        if (i == 0 || Y < minY)
            minY = Y;
        if (i == 0 || X > maxX)
            maxX = X;
        if (i == 0 || Y > maxY)
            maxY = Y;
    }
    const int left = roundAway(minX), top = roundAway(minY);
    const cv::Rect B(left, top, roundAway(maxX) - left + 1, roundAway(maxY) - top + 1);
    if (B.width < n || B.height < 1)
        return false;

    // G: the box grown by 10 pixels. Where it leaves the page it is filled
    // with white paper, so a grid near the border is read, not refused.
    const cv::Rect gRect(B.x - 10, B.y - 10, B.width + 20, B.height + 20);
    cv::Mat G(gRect.size(), CV_8U, cv::Scalar(255));
    const cv::Rect inside = gRect & cv::Rect(0, 0, greyPage.cols, greyPage.rows);
    if (inside.width < 1 || inside.height < 1)
        return false;
    greyPage(inside).copyTo(G(cv::Rect(inside.x - gRect.x, inside.y - gRect.y, inside.width, inside.height)));

    cv::Mat I35, I60;
    cv::Mat mean31;
    afw::boxMean(G, 31, mean31);
    afw::thresholdAgainstMean(G, mean31, cv::THRESH_BINARY_INV, 35, I35);
    afw::thresholdAgainstMean(G, mean31, cv::THRESH_BINARY_INV, 60, I60);
    std::vector<CrossPointInfo> crossings;
    NewLineCrossPointDetector().detect(G, I60, crossings);

    // Expected crossings in template pixels: top and bottom end of each of
    // the n + 1 vertical lines.
    const float gapX = (grid.width - float(n * grid.cellWidth)) / float(n + 1);
    const float gapY = (grid.height - float(grid.cellHeight)) / 2.0f;
    const int points = 2 * (n + 1);
    std::vector<cv::Point2f> gridPoint(points);
    for (int j = 0; j <= n; ++j) {
        const float x = grid.x + gapX / 2.0f + float(j) * (float(grid.cellWidth) + gapX);
        gridPoint[2 * j] = cv::Point2f(x, grid.y + gapY / 2.0f);
        gridPoint[2 * j + 1] = cv::Point2f(x, grid.y + float(grid.cellHeight) + 1.5f * gapY);
    }

    const float px = float(B.width / n);
    const float py = float(B.height);
    std::vector<cv::Point2f> from, to;
    std::vector<int> pointOf;
    for (const CrossPointInfo& c : crossings) {
        const float dx = float(c.x - 10);
        const int k = roundAway(dx / px);
        if (std::fabs(dx - float(k) * px) > px / 3.0f)
            continue;
        int t;
        if (std::fabs(float(c.y - 10)) < py / 3.0f)
            t = 2 * k;
        else if (std::fabs(float(c.y) - (10.0f + py)) < py / 3.0f)
            t = 2 * k + 1;
        else
            continue;
        if (t < 0 || t >= points)
            continue;
        from.push_back(gridPoint[t]);
        to.emplace_back(float(c.x), float(c.y));
        pointOf.push_back(t);
    }
    if (from.size() < 3)
        return false;

    cv::Mat model, mask;
    const int K = identify::estimateAffine2D(from, to, model, mask, 3.0, 0.9999999, 5000, {});
    if (K < std::max(5, 2 * n - 6))
        return false;

    std::vector<int> inliers(points, 0);
    std::vector<cv::Point2f> P(points);
    for (size_t i = 0; i < from.size(); ++i) {
        if (mask.at<uchar>(int(i)) != 0) {
            ++inliers[pointOf[i]];
            P[pointOf[i]] = to[i];
        }
    }
    std::vector<bool> located(points);
    for (int t = 0; t < points; ++t)
        located[t] = inliers[t] == 1;
    std::vector<cv::Point2f> completed = P;
    for (int t = 0; t < points; ++t) {
        if (located[t])
            continue;
        int found[2] = {-1, -1};
        int count = 0;
        for (int d = 2; count < 2 && (t - d >= 0 || t + d < points); d += 2) {
            for (int c : {t - d, t + d}) {
                if (count < 2 && c >= 0 && c < points && located[c])
                    found[count++] = c;
            }
        }
        if (count < 2)
            return false;
        const int a = found[0], b = found[1];
        const float f = float(t - a) / float(a - b);
        completed[t] = cv::Point2f(P[a].x + (P[a].x - P[b].x) * f, P[a].y + (P[a].y - P[b].y) * f);
    }

    // A stroke that runs into a crossing drags the lines fitted there
    // towards it, and one that crosses a grid line makes a second crossing
    // beside the true one: single crossings then lie a few pixels off their
    // lines, and extrapolating from them moves whole cells. The printed grid
    // is regular, so every grid point is placed by the least-squares affine
    // map of the agreeing crossings; one biased crossing among dozens hardly
    // moves it.
    std::vector<cv::Point2f> agreeingFrom, agreeingTo;
    for (size_t i = 0; i < from.size(); ++i) {
        if (mask.at<uchar>(int(i)) != 0) {
            agreeingFrom.push_back(from[i]);
            agreeingTo.push_back(to[i]);
        }
    }
    cv::Matx23d fit;
    if (leastSquaresAffine(agreeingFrom, agreeingTo, fit)) {
        // Once more without the crossings the first fit leaves more than
        // a pixel and a half away.
        std::vector<cv::Point2f> keptFrom, keptTo;
        for (size_t i = 0; i < agreeingFrom.size(); ++i) {
            const cv::Point2f q = applyFit(fit, agreeingFrom[i]);
            if (std::hypot(double(q.x - agreeingTo[i].x), double(q.y - agreeingTo[i].y)) <= 1.5) {
                keptFrom.push_back(agreeingFrom[i]);
                keptTo.push_back(agreeingTo[i]);
            }
        }
        if (int(keptFrom.size()) >= std::max(5, 2 * n - 6))
            leastSquaresAffine(keptFrom, keptTo, fit);
        for (int t = 0; t < points; ++t)
            completed[t] = applyFit(fit, gridPoint[t]);
    }

    // Mask out the drawn grid lines and the cell interiors; what is left in
    // a cell is the ink of the narrow frame between them.
    auto pt = [&](int t) { return cv::Point(cvRound(completed[t].x), cvRound(completed[t].y)); };
    cv::Mat M = cv::Mat::zeros(G.size(), CV_8U);
    cv::line(M, pt(0), pt(1), cv::Scalar(255), 7, cv::LINE_8);
    for (int i = 0; i < n; ++i) {
        cv::line(M, pt(2 * i), pt(2 * i + 2), cv::Scalar(255), 7, cv::LINE_8);
        cv::line(M, pt(2 * i + 1), pt(2 * i + 3), cv::Scalar(255), 7, cv::LINE_8);
        cv::line(M, pt(2 * i + 2), pt(2 * i + 3), cv::Scalar(255), 7, cv::LINE_8);
        const cv::Rect cell(pt(2 * i), pt(2 * i + 3));
        // The frame between the 7-pixel line mask and the interior must be
        // wide enough for a stroke to leave ink in it: with the interior
        // shrunk by at most 5.5 pixels it is one or two pixels wide on the
        // page's 200 dpi and strokes through a cell's corners are missed.
        // Printed labels keep 7 pixels from the lines, so the interior may
        // shrink that far.
        const int sx = roundAway(std::min(7.0, 0.25 * cell.width));
        const int sy = roundAway(std::min(7.0, 0.25 * cell.height));
        const cv::Rect interior(cell.x + sx, cell.y + sy, cell.width - 2 * sx, cell.height - 2 * sy);
        if (interior.width > 0 && interior.height > 0)
            cv::rectangle(M, interior, cv::Scalar(255), cv::FILLED);
    }
    cv::Mat clean = I35.clone();
    clean.setTo(0, M);

    std::map<int, int> choice;  // group -> cell
    std::vector<int> counts(n, 0);
    for (int i = 0; i < n; ++i) {
        const cv::Rect cell = cv::Rect(pt(2 * i), pt(2 * i + 3)) & cv::Rect(0, 0, clean.cols, clean.rows);
        counts[i] = cell.area() > 0 ? int(cv::sum(clean(cell))[0] / 255.0) : 0;
        const int group = grid.cells[i].group;
        if (counts[i] <= 10 || group < 0)
            continue;
        auto it = choice.find(group);
        if (it == choice.end() || counts[i] > counts[it->second])
            choice[group] = i;
    }
    if (choice.empty())
        return true;
    float sum = 0.0f;
    for (const auto& [group, cell] : choice)
        sum += grid.cells[cell].reps;
    out = afw::scoreText(sum);
    return true;
}
