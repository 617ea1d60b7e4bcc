/*
 * Finds, for each expected bubble rectangle, the shift that covers the most ink in a small window
 * of the binary image, then moves the rectangle by the mean shift of its neighbourhood. The
 * page-level methods flatten the nested template items into one list, hand it to
 * ItemPositionIncrrocet and cut the corrected list back into the same nesting.
 * ItemPositionIncrrocet repeats correctOnce, feeding each round the rectangles of the one before,
 * until the moves are small or the fifth round ends. Count and order of the rectangles must
 * survive every step, because the regrouping relies on them.
 */
#include "PageCutter/OptionLocator.h"
#include "PageGeometry.h"

#include <recognition/DebugImageLog.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace {

using identify::toRect;

// Under the default rounding mode halves go to the even neighbour: 6.5 becomes 6 and 7.5 becomes
// 8.
int roundHalfEven(double v)
{
    return int(std::nearbyint(v));
}

}  // namespace

std::vector<cv::Rect> OptionLocator::correctOnce(const cv::Mat& binary, const std::vector<cv::Rect>& input) const
{
    const int n = int(input.size());
    std::vector<cv::Point2f> centres(n);
    // Index into offsets, or -1 for a rectangle that found no shift of its own.
    std::vector<int> offsetOf(n, -1);
    std::vector<cv::Point> offsets;
    const int cols = binary.cols;
    const int rows = binary.rows;

    for (int i = 0; i < n; ++i) {
        const cv::Rect& r = input[i];
        const int x = r.x, y = r.y, w = r.width, h = r.height;
        const int x1 = x + w - 1, y1 = y + h - 1;
        centres[i] = cv::Point2f(float(x) + float(w) * 0.5f, float(y) + float(h) * 0.5f);

        // The search margin grows with the bubble but stays within 3 to 12 pixels sideways and 3
        // to 8 up and down. A 26 x 16 bubble gets 6 and 5, so its window is at most 38 x 26.
        const int mx = std::min(std::max(roundHalfEven(w * 0.25), 3), 12);
        const int my = std::min(std::max(roundHalfEven(h / 3.0), 3), 8);
        const int left = std::max(x - mx, 0);
        const int top = std::max(y - my, 0);
        const int right = std::min(x1 + mx, cols - 1);
        const int bottom = std::min(y1 + my, rows - 1);
        const int ww = right - left + 1;
        const int wh = bottom - top + 1;
        // A rectangle sticking out of the image by more than its margin no longer fits its clipped
        // window. It is skipped here and can still move with its neighbours.
        if (ww < w || wh < h || w < 1 || h < 1)
            continue;

        cv::Mat integral;
        cv::integral(binary(cv::Rect(left, top, ww, wh)), integral, CV_32S);
        // Ink pixels of a rectangle of the window (window coordinates), cut to the window.
        auto ink = [&](int rx, int ry, int rw, int rh) -> long long {
            const int ax = std::max(rx, 0), ay = std::max(ry, 0);
            const int bx = std::min(rx + rw, ww), by = std::min(ry + rh, wh);
            if (bx <= ax || by <= ay)
                return 0;
            const long long s = (long long)integral.at<int>(by, bx) - integral.at<int>(ay, bx)
                                - integral.at<int>(by, ax) + integral.at<int>(ay, ax);
            // The sum becomes a pixel count only because ink is 255 and everything else 0 in the
            // binary image.
            return s / 255;
        };
        const int ex = x - left, ey = y - top;
        const int halfW = w / 2, halfH = h / 2;
        const long long leftInk = ink(ex, ey, halfW, h);
        const long long rightInk = ink(ex + halfW, ey, w - halfW, h);
        const long long topInk = ink(ex, ey, w, halfH);
        const long long bottomInk = ink(ex, ey + halfH, w, h - halfH);
        // The larger half must hold over 10 ink pixels, more than double the other half, and lead
        // by over 10. So 30 against 12 dominates, while 18 against 8 fails because the lead is
        // exactly 10.
        auto dominates = [](long long a, long long b) { return a > 10 && a > 2 * b && a - b > 10; };
        int hint = 0;
        if (dominates(leftInk, rightInk))
            hint = 3;
        if (dominates(rightInk, leftInk))
            hint = 4;
        if (dominates(topInk, bottomInk))
            hint = 1;
        if (dominates(bottomInk, topInk))
            hint = 2;

        long long best = -1;
        int bestDx = 0, bestDy = 0;
        const int cx = x + w / 2 - left;
        // The limits keep the shifted rectangle inside the window, so the integral image is never
        // read past its last row or column.
        for (int dy = top - y; dy <= bottom - y1; ++dy) {
            for (int dx = left - x; dx <= right - x1; ++dx) {
                const int c = x + dx - left;
                if (hint == 3 && c > cx + 5)
                    continue;
                if (hint == 4 && c < cx - 5)
                    continue;
                const int py = y + dy - top;
                const long long s = (long long)integral.at<int>(py + h, c + w) - integral.at<int>(py, c + w)
                                    - integral.at<int>(py + h, c) + integral.at<int>(py, c);
                // The strict comparison keeps the first of equal sums, which is the topmost row
                // and, within it, the leftmost position.
                if (s > best) {
                    best = s;
                    bestDx = dx;
                    bestDy = dy;
                }
            }
        }
        // A blank window ends with best at 0, and its first position would be a meaningless shift,
        // so none is stored.
        if (best > 0) {
            offsetOf[i] = int(offsets.size());
            offsets.emplace_back(bestDx, bestDy);
        }
    }

    // Exact neighbour search: centres within 320 pixels, nearest first (ties
    // by list order), at most 21, the rectangle itself included.
    std::vector<cv::Rect> out(n);
    std::vector<std::pair<float, int>> near;
    near.reserve(n);
    for (int i = 0; i < n; ++i) {
        near.clear();
        for (int j = 0; j < n; ++j) {
            const float ddx = centres[j].x - centres[i].x;
            const float ddy = centres[j].y - centres[i].y;
            const float d = ddx * ddx + ddy * ddy;
            if (d < 102400.0f)
                near.emplace_back(d, j);
        }
        const size_t keep = std::min<size_t>(near.size(), 21);
        std::partial_sort(near.begin(), near.begin() + keep, near.end());
        double sx = 0.0, sy = 0.0;
        int count = 0;
        // Neighbours without a shift use up one of the 21 places but do not dilute the mean:
        // horizontal shifts of 2, 2 and -1 beside one blank bubble give 3 / 3 = 1. The rectangle's
        // own shift weighs no more than the others.
        for (size_t k = 0; k < keep; ++k) {
            const int at = offsetOf[near[k].second];
            if (at < 0)
                continue;
            sx += offsets[at].x;
            sy += offsets[at].y;
            ++count;
        }
        const double mdx = count > 0 ? sx / count : 0.0;
        const double mdy = count > 0 ? sy / count : 0.0;
        const cv::Rect& r = input[i];
        const double ncx = double(centres[i].x) + mdx;
        const double ncy = double(centres[i].y) + mdy;
        out[i] = cv::Rect(roundHalfEven(ncx - r.width * 0.5), roundHalfEven(ncy - r.height * 0.5), r.width, r.height);
    }
    return out;
}

// Works from the binary image alone. Since each round searches around the positions reached so
// far, a rectangle can travel farther in total than the margin of one window allows.
void OptionLocator::ItemPositionIncrrocet(const cv::Mat& grey, const cv::Mat& binary,
                                          const std::vector<cv::Rect>& expected, std::vector<cv::Rect>& out) const
{
    (void)grey;
    const recognition::DebugImageWriter log(0, __FILE__, __LINE__, "OptionLocator::ItemPositionIncrrocet");
    std::vector<cv::Rect> input = expected;
    auto drawn = [&](const std::vector<cv::Rect>& rects) {
        // The returned callable holds its own copy of the rectangles, so it does not depend on
        // lists that the loop later moves from.
        return [&binary, rects]() {
            cv::Mat canvas;
            cv::cvtColor(binary, canvas, cv::COLOR_GRAY2BGR);
            for (const cv::Rect& r : rects)
                cv::rectangle(canvas, r, cv::Scalar(0, 0, 255), 1);
            return canvas;
        };
    };
    log.write("ItemPositionIncrrocet0", drawn(input));
    for (int round = 1;; ++round) {
        std::vector<cv::Rect> output = correctOnce(binary, input);
        log.write("ItemPositionIncrrocet" + std::to_string(round), drawn(output));
        bool settled = true;
        for (size_t i = 0; i < output.size(); ++i) {
            // A move of exactly 2 pixels on an axis still counts as settled; a single rectangle
            // moving farther starts another round for the whole list.
            if (std::abs(output[i].x - input[i].x) > 2 || std::abs(output[i].y - input[i].y) > 2) {
                settled = false;
                break;
            }
        }
        if (round == 5 || input.empty() || settled) {
            out = std::move(output);
            return;
        }
        input = std::move(output);
    }
}

void OptionLocator::correctObjectives(const cv::Mat& grey, const cv::Mat& binary, const QLNFOnePageInfo& page,
                                      const afw::PageFrame& frame,
                                      std::vector<std::vector<std::vector<cv::Rect>>>& out) const
{
    out.clear();
    std::vector<cv::Rect> flat;
    // The options of all blocks go into one list so that the smoothing can reach across question
    // and block borders.
    for (const QLNFOneQuestionBlock& block : page.questionBlocks)
        for (const QLNFOneObjective& q : block.objectives)
            for (const QLNFOneItemInfo& item : q.itemInfo)
                flat.push_back(afw::mapRegion(toRect(item.itemPos), frame));
    std::vector<cv::Rect> corrected;
    ItemPositionIncrrocet(grey, binary, flat, corrected);
    size_t at = 0;
    for (const QLNFOneQuestionBlock& block : page.questionBlocks) {
        std::vector<std::vector<cv::Rect>> questions;
        for (const QLNFOneObjective& q : block.objectives) {
            // The walk repeats the order used for flattening, so at points to this question's
            // first option. A question without options gets an empty entry and keeps its place.
            std::vector<cv::Rect> options(corrected.begin() + at, corrected.begin() + at + q.itemInfo.size());
            at += q.itemInfo.size();
            questions.push_back(std::move(options));
        }
        out.push_back(std::move(questions));
    }
}

void OptionLocator::correctExamineeGrid(const cv::Mat& grey, const cv::Mat& binary, const QLNFOnePageInfo& page,
                                        const afw::PageFrame& frame, std::vector<std::vector<cv::Rect>>& out) const
{
    out.clear();
    std::vector<cv::Rect> flat;
    for (const QLNFOneRowColInfo& row : page.examineeIDInfo.idRows)
        for (const QLNFOneItemInfo& item : row.oneRowColInput)
            flat.push_back(afw::mapRegion(toRect(item.itemPos), frame));
    std::vector<cv::Rect> corrected;
    ItemPositionIncrrocet(grey, binary, flat, corrected);
    size_t at = 0;
    for (const QLNFOneRowColInfo& row : page.examineeIDInfo.idRows) {
        // Each row takes as many rectangles as it put into the flat list, which holds because
        // correction returns one rectangle per input.
        out.emplace_back(corrected.begin() + at, corrected.begin() + at + row.oneRowColInput.size());
        at += row.oneRowColInput.size();
    }
}
