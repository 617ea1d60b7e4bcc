/*
 * Finds ORB key points in a frame-shaped region near the edges of a scan and pairs them with the
 * stored key points of a template surface. computeFeatures fills the member key points and
 * descriptors, and detectMatch reuses them for each surface and direction it is asked about. For
 * one such pair, the page shape is checked first, then the key points are turned by the direction
 * and sorted into the template's grid, and each cell is searched against the template block at the
 * same row and column. Candidates survive a descriptor distance limit and an orientation limit,
 * and the resulting pairs share ownership of their key point lists with the matcher and the
 * template.
 */
#include "page_matcher/matching/ORBFeatureSurfaceMatcher.h"

#include "page_matcher/OperationTimer.h"
#include "page_matcher/matching/MaskedOrb.h"
#include "page_matcher/matching/MatchingGeometry.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace marlet {

using analysis::FeatureBlock;

namespace {

const char* const kOrbMatcherSource = "ORBFeatureSurfaceMatcher";

// The scan mask's plan per image size. A batch's scans share one size or a
// few, so the plans are kept for the process; the oldest go beyond a handful.
std::shared_ptr<const MaskedOrbPlan> scanMaskPlan(const MaskedOrb& orb, cv::Size size)
{
    // The key is the size alone, so every caller must pass an ORB with the same settings; a plan
    // built for other settings would be returned unnoticed.
    constexpr std::size_t kKept = 8;
    static std::mutex lock;
    static std::deque<std::pair<cv::Size, std::shared_ptr<const MaskedOrbPlan>>> plans;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& [s, plan] : plans)
            if (s == size)
                return plan;
    }
    // The plan is built with the lock released, so other sizes are not held up. Two threads may
    // then build the same size and both append it; lookup takes the first, and the spare entry
    // only uses up a slot.
    auto plan = orb.plan(orbScanMask(size));
    std::lock_guard<std::mutex> hold(lock);
    plans.emplace_back(size, plan);
    // Eviction goes by insertion, not by last use. A caller still working with the dropped plan
    // keeps it alive through its shared pointer.
    if (plans.size() > kKept)
        plans.pop_front();
    return plan;
}

} // namespace

cv::Mat orbScanMask(cv::Size size)
{
    const int cols = size.width, rows = size.height;
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    const cv::Rect whole(0, 0, cols, rows);
    // Four bands form the frame. For 2480 x 3508 the top covers rows 78 to 549, the bottom rows
    // 2958 to 3429, and the sides the 2408 rows between. At 1100 rows or fewer the sides have no
    // height and drop out.
    const cv::Rect bands[] = {
        cv::Rect(78, 78, cols, 472),
        cv::Rect(78, 550, 472, std::max(rows - 1100, 0)),
        cv::Rect(78, rows - 550, cols, 472),
        cv::Rect(cols - 550, 550, 472, std::max(rows - 1100, 0)),
    };
    for (const cv::Rect& band : bands) {
        // Clipping is required: the top and bottom bands are cols wide but start at 78, and on
        // small pages a start such as rows - 550 is negative. Taking such a region of the mask
        // unclipped would throw.
        const cv::Rect r = band & whole;
        if (!r.empty())
            mask(r).setTo(255);
    }
    return mask;
}

// Degrees to add to a scan key point's angle so that it can be compared with the template's.
// Directions other than 2, 4 and 8 add nothing.
double orbAngleOffset(int direction)
{
    switch (direction) {
    case 2:
        return 270;
    case 4:
        return 180;
    case 8:
        return 90;
    default:
        return 0;
    }
}

double orbAngleDifference(double b, double a)
{
    return std::min(std::abs(b + 360 - a), std::abs(b - a));
}

void ORBFeatureSurfaceMatcher::computeFeatures(const cv::Mat& image)
{
    // A fresh vector, not a cleared one: results handed out earlier share the old vector and their
    // match indices point into it.
    keypoints_ = std::make_shared<std::vector<cv::KeyPoint>>();
    descriptors_.release();
    OperationTimer timer("检测特征点并计算描述子", kOrbMatcherSource, __LINE__, OperationTimer::current());
    if (!image.empty()) {
        // Only the frame of the mask is searched: the key points and
        // descriptors the library's ORB gives with the mask, at a part of its cost.
        const cv::Ptr<cv::ORB> orb = makeMatchingOrb();
        const MaskedOrb masked(orb);
        try {
            masked.detectAndCompute(image, *scanMaskPlan(masked, image.size()), *keypoints_, descriptors_);
        } catch (const std::logic_error& e) {
            OperationTimer::logText(concat("特征点按边框计算失败, 改用整页计算: ", e.what()));
            orb->detectAndCompute(image, orbScanMask(image.size()), *keypoints_, descriptors_);
        }
    }
    // Set for an empty image too, so detectMatch does not try again and works with no key points.
    computed_ = true;
}

void ORBFeatureSurfaceMatcher::detectMatch(const cv::Mat& image, int surfaceNum, int direction,
                                           FeatureMatchResult& result)
{
    result.success = false;
    useSingleThreadedImageLibrary();
    const auto info = engineContext_->orbProvider->getMatchInfo(surfaceNum);
    // Features are computed only once here. For a new image computeFeatures must be called first,
    // or the previous image's key points are matched using the new image's size.
    if (!computed_)
        computeFeatures(image);
    if (info)
        result.success = pair(*info, image.size(), direction, keypoints_, descriptors_, result);
    result.imageKeypoints = keypoints_;
}

bool ORBFeatureSurfaceMatcher::pair(const analysis::TemplateSurfaceORBMatchInfo& info, cv::Size imageSize,
                                    int d, const std::shared_ptr<std::vector<cv::KeyPoint>>& keypoints,
                                    const cv::Mat& descriptors, FeatureMatchResult& result)
{
    const int s = info.base != nullptr ? info.base->surfaceNum : 0;
    OperationTimer timer(concat("ORB特征匹配第", s, "页", d, "方向"), kOrbMatcherSource, __LINE__,
                         OperationTimer::current());
    int W = 0, H = 0;
    rotatedSize(d, imageSize.width, imageSize.height, W, H);
    const int baseW = info.base != nullptr ? info.base->width : 0;
    const int baseH = info.base != nullptr ? info.base->height : 0;
    if (checkPageShape(W, H, baseW, baseH) != 0) {
        OperationTimer::logText(concat("匹配模板第", s, "页方向", d, "未通过宽高检查"));
        return false;
    }

    // The scan's key points in the template's grid, on the page turned upright.
    std::vector<std::vector<FeatureBlock>> grid(info.blockRows, std::vector<FeatureBlock>(info.blockCols));
    {
        MARLET_PHASE(divide, "划分特征点", kOrbMatcherSource);
        for (int r = 0; r < info.blockRows; ++r)
            for (int c = 0; c < info.blockCols; ++c) {
                grid[r][c].row = r;
                grid[r][c].col = c;
            }
        for (int g = 0; g < static_cast<int>(keypoints->size()); ++g) {
            float x = 0, y = 0;
            rotatePoint((*keypoints)[g].pt.x, (*keypoints)[g].pt.y, imageSize.width, imageSize.height, d, x, y);
            // A point on the far edge would fall one past the grid: with 4 rows, y = H gives 4,
            // clamped to 3.
            const int row = std::clamp(static_cast<int>(info.blockRows * y / H), 0, info.blockRows - 1);
            const int col = std::clamp(static_cast<int>(info.blockCols * x / W), 0, info.blockCols - 1);
            grid[row][col].keypointIndices.push_back(g);
        }
        for (auto& line : grid)
            for (FeatureBlock& cell : line) {
                if (cell.keypointIndices.empty() || descriptors.empty())
                    continue;
                cell.descriptors.create(static_cast<int>(cell.keypointIndices.size()), descriptors.cols,
                                        descriptors.type());
                // Row i of the cell's descriptors belongs to keypointIndices[i]; the search below
                // relies on this to get from a query row back to the scan key point.
                for (int i = 0; i < static_cast<int>(cell.keypointIndices.size()); ++i)
                    descriptors.row(cell.keypointIndices[i]).copyTo(cell.descriptors.row(i));
            }
    }

    MARLET_PHASE(search, "查找近似特征点", kOrbMatcherSource);
    const double offset = orbAngleOffset(d);
    auto pairs = std::make_shared<std::vector<cv::DMatch>>();
    const auto& templateKeypoints = *info.keypoints;
    for (int r = 0; r < info.blockRows; ++r)
        for (int c = 0; c < info.blockCols; ++c) {
            const FeatureBlock& cell = grid[r][c];
            const FeatureBlock& block = info.blocks[r][c];
            if (cell.keypointIndices.empty() || cell.descriptors.empty() || !block.index || !block.active)
                continue;
            // Never asks for more neighbours than the block holds.
            const int k = std::min(static_cast<int>(block.keypointIndices.size()), OrbPairRule::kMaxNeighbours);
            const auto found = block.index->knnSearch(cell.descriptors, k);
            for (int q = 0; q < static_cast<int>(found.size()); ++q) {
                const int g = cell.keypointIndices[q];
                for (const auto& [L, distance] : found[q]) {
                    // A negative index ends this query's list, while a distance over the limit
                    // skips just that neighbour.
                    if (L < 0)
                        break;
                    if (distance > OrbPairRule::kMaxDistance)
                        continue;
                    const int t = block.keypointIndices[L];
                    // Wraps the turned angle below 360: in direction 2 an angle of 100 becomes
                    // 370, then 10.
                    const double a = std::fmod((*keypoints)[g].angle + offset, 360.0);
                    const double b = templateKeypoints[t].angle;
                    if (orbAngleDifference(b, a) > OrbPairRule::kMaxAngle)
                        continue;
                    // One scan key point can yield up to k pairs, so matches are not one to one.
                    pairs->emplace_back(g, t, -1, static_cast<float>(distance));
                }
            }
        }
    result.imageKeypoints = keypoints;
    result.templateKeypoints = info.keypoints;
    result.matches = pairs;
    // True means the page shape passed; the list of pairs may still be empty.
    return true;
}

} // namespace marlet
