/*
 * Locates grid line crossings by scanning the binary image pixel by pixel. A cheap probe at the
 * far end of the arms discards most of the work, then the surviving pixel's four arms are sampled,
 * lines are fitted through the long ones and their intersection becomes the crossing. The offsets
 * to examine come from tables built once, and a visited mask blanks the surroundings of each
 * reported point so that its other ink pixels do not report it again.
 */
#include "AFWrapper/LineCrossPointDetector.h"
#include "PageGeometry.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

using identify::roundAway;

// A position relative to the examined pixel; distance is its positive distance along the arm, 3 to
// 15, and indexes seen in detect.
struct Offset {
    int dx;
    int dy;
    int distance;
};

// Each probe is a patch of 3 by 3 pixels, 13 to 15 away. Each arm is 9 pixels wide and covers
// distances 3 to 15; the nearest pixels are left out because there the ink of both lines runs
// together.
struct Tables {
    std::vector<cv::Point> probe[4];  // top, bottom, left, right
    std::vector<Offset> arm[4];
    Tables()
    {
        for (int a = -1; a <= 1; ++a) {
            for (int d = 13; d <= 15; ++d) {
                probe[0].emplace_back(a, -d);
                probe[1].emplace_back(a, d);
                probe[2].emplace_back(-d, a);
                probe[3].emplace_back(d, a);
            }
        }
        static const int across[9] = {0, 1, -1, 2, -2, 3, -3, 4, -4};
        for (int d = -15; d <= -3; ++d)
            for (int a : across)
                arm[0].push_back({a, d, -d});
        for (int d = 15; d >= 3; --d)
            for (int a : across)
                arm[1].push_back({a, d, d});
        for (int d = -15; d <= -3; ++d)
            for (int a : across)
                arm[2].push_back({d, a, -d});
        for (int d = 15; d >= 3; --d)
            for (int a : across)
                arm[3].push_back({d, a, d});
    }
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

}  // namespace

void NewLineCrossPointDetector::detect(const cv::Mat& grey, const cv::Mat& binary,
                                       std::vector<CrossPointInfo>& out) const
{
    if (binary.empty())
        return;
    const Tables& T = tables();
    cv::Mat padded;
    // The border equals the longest reach of the tables, so inkAt needs no bounds checks, and
    // positions outside the image read as no ink.
    cv::copyMakeBorder(binary, padded, 15, 15, 15, 15, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat visited = cv::Mat::zeros(binary.size(), CV_8U);
    const int lastCol = grey.cols - 1;
    const int lastRow = grey.rows - 1;

    for (int y = 0; y < binary.rows; ++y) {
        const uchar* row = binary.ptr<uchar>(y);
        for (int x = 0; x < binary.cols; ++x) {
            if (row[x] == 0 || visited.at<uchar>(y, x) != 0)
                continue;
            // (x, y) of the image is (x + 15, y + 15) of the padded image.
            auto inkAt = [&](int dx, int dy) { return padded.at<uchar>(y + 15 + dy, x + 15 + dx) != 0; };
            auto anyInk = [&](const std::vector<cv::Point>& set) {
                for (const cv::Point& p : set)
                    if (inkAt(p.x, p.y))
                        return true;
                return false;
            };
            if (!(anyInk(T.probe[0]) || anyInk(T.probe[1])))
                continue;
            if (!(anyInk(T.probe[2]) || anyInk(T.probe[3])))
                continue;

            std::vector<cv::Point2f> kept[4];
            int length[4] = {0, 0, 0, 0};
            for (int a = 0; a < 4; ++a) {
                // length counts the distances that hold ink, not the pixels, so a thick line does
                // not pass for a long one.
                bool seen[16] = {};
                for (const Offset& o : T.arm[a]) {
                    if (inkAt(o.dx, o.dy)) {
                        // Window coordinates: the examined pixel sits at (15, 15).
                        kept[a].emplace_back(float(o.dx + 15), float(o.dy + 15));
                        if (!seen[o.distance]) {
                            seen[o.distance] = true;
                            ++length[a];
                        }
                    }
                }
            }
            // An arm has 13 sampled distances and needs ink at 12 of them, so one gap is
            // tolerated. A crossing needs a vertical and a horizontal arm.
            const bool top = length[0] >= 12, bottom = length[1] >= 12;
            const bool left = length[2] >= 12, right = length[3] >= 12;
            if (!(top || bottom) || !(left || right))
                continue;

            // Arms on opposite sides feed one fit, so a line running through the crossing is
            // fitted over both its halves. Arms that are too short add no points.
            std::vector<cv::Point2f> vertical, horizontal;
            int verticalLength = 0;
            if (top) {
                vertical.insert(vertical.end(), kept[0].begin(), kept[0].end());
                verticalLength += length[0];
            }
            if (bottom) {
                vertical.insert(vertical.end(), kept[1].begin(), kept[1].end());
                verticalLength += length[1];
            }
            if (left)
                horizontal.insert(horizontal.end(), kept[2].begin(), kept[2].end());
            if (right)
                horizontal.insert(horizontal.end(), kept[3].begin(), kept[3].end());

            cv::Vec4f lv, lh;
            cv::fitLine(vertical, lv, cv::DIST_L2, 0, 0.01, 0.01);
            cv::fitLine(horizontal, lh, cv::DIST_L2, 0, 0.01, 0.01);
            // Line through (x0, y0) with direction (vx, vy): vy*X - vx*Y = vy*x0 - vx*y0.
            cv::Matx22d A(lv[1], -lv[0], lh[1], -lh[0]);
            cv::Vec2d b(double(lv[1]) * lv[2] - double(lv[0]) * lv[3], double(lh[1]) * lh[2] - double(lh[0]) * lh[3]);
            cv::Vec2d s;
            // A singular system means the fitted lines are parallel and have no single
            // intersection. The mask stays unset, so neighbouring pixels still get their own try.
            if (!cv::solve(A, b, s, cv::DECOMP_LU))
                continue;
            // Back from window to image coordinates: an intersection at (17, 15) lies 2 pixels
            // right of the examined pixel, in the same row.
            int cx = x + roundAway(s[0]) - 15;
            int cy = y + roundAway(s[1]) - 15;
            cx = std::min(std::max(cx, 0), lastCol);
            cy = std::min(std::max(cy, 0), lastRow);
            // The clamp above uses the size of grey, so the mask's own bounds are checked before
            // it is read. A point already blanked belongs to an earlier report.
            if (cx >= visited.cols || cy >= visited.rows || visited.at<uchar>(cy, cx) != 0)
                continue;

            // Three times the mean stroke width of the vertical line. Two full arms 2 pixels wide
            // hold 52 points over 26 distances, so w is 6 and a crossing at column 50 blanks
            // columns 47 to 53. verticalLength is at least 12 here, so the division is sound.
            const double w = 3.0 * double(vertical.size()) / double(verticalLength);
            const int x0 = std::max(roundAway(cx - w / 2), 0);
            const int x1 = std::min(roundAway(cx + w / 2), visited.cols - 1);
            const int y0 = std::max(roundAway(cy - w / 2), 0);
            const int y1 = std::min(roundAway(cy + w / 2), visited.rows - 1);
            for (int yy = y0; yy <= y1; ++yy)
                for (int xx = x0; xx <= x1; ++xx)
                    visited.at<uchar>(yy, xx) = 255;

            CrossPointInfo info;
            // The arms add up as bits: a junction open to the bottom, left and right gives 2 + 4 +
            // 8 = 14.
            info.arms = (top ? 1 : 0) | (bottom ? 2 : 0) | (left ? 4 : 0) | (right ? 8 : 0);
            info.x = cx;
            info.y = cy;
            out.push_back(info);
        }
    }
}
