/*
 * Computes ORB key points and descriptors only where a mask allows them, doing the costly work on
 * small rectangles instead of whole pyramid levels. plan turns a mask into per-level rectangles
 * and pixel runs once, and detectAndCompute can then use that plan for any number of images of the
 * same size. Detection goes from FAST in the rectangles through a first cut by FAST response,
 * Harris scores, a second cut and orientation to descriptors, for which the library's ORB is run
 * on crops. Points stay in the pixel coordinates of their own level until the very last step.
 */
#include "page_matcher/matching/MaskedOrb.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace marlet {

namespace {

// Rows of a level looked at together when finding where its mask pixels lie,
// and the gap between two runs of mask columns below which they are joined.
constexpr int kStripRows = 32;
constexpr int kJoinGap = 32;
// Around a rectangle, FAST needs three pixels for its circle and one more for
// the neighbours of its non-maximum suppression.
constexpr int kFastMargin = 8;
// The Harris window (7 x 7 plus the derivative) reaches 4 pixels.
constexpr int kHarrisBlock = 7;

// With a scale factor of 1.2, level 2 has scale 1.44, and levelSize shrinks a 1000 x 1400 image to
// 694 x 972 there.
float levelScale(double scaleFactor, int level)
{
    return static_cast<float>(std::pow(scaleFactor, static_cast<double>(level)));
}

cv::Size levelSize(cv::Size image, float scale)
{
    return cv::Size(cvRound(image.width / scale), cvRound(image.height / scale));
}

// Disjoint rectangles that hold every non-zero pixel of a mask: runs of
// non-zero columns per strip of rows, strips with the same runs joined.
std::vector<cv::Rect> maskRects(const cv::Mat& mask)
{
    // open holds the rectangles that end at the current strip and may still grow downwards; done
    // holds those that no longer can. A mask covering the same columns in rows 0 to 79 passes as
    // strips of 32, 32 and 16 rows and ends as one rectangle 80 high.
    std::vector<cv::Rect> done;
    std::vector<cv::Rect> open;
    cv::Mat columns;
    for (int y0 = 0; y0 < mask.rows; y0 += kStripRows) {
        const int h = std::min(kStripRows, mask.rows - y0);
        // The column maximum is non-zero exactly where some row of the strip has a mask pixel.
        cv::reduce(mask.rowRange(y0, y0 + h), columns, 0, cv::REDUCE_MAX);
        const uchar* c = columns.ptr<uchar>(0);
        std::vector<std::pair<int, int>> runs;
        for (int x = 0; x < mask.cols;) {
            if (!c[x]) {
                ++x;
                continue;
            }
            int end = x;
            while (end < mask.cols && c[end])
                ++end;
            // Runs [0, 10) and [30, 40) are 20 apart and become [0, 40). The rectangles may thus
            // hold pixels outside the mask, which is why key points are also tested with admits.
            if (!runs.empty() && x - runs.back().second < kJoinGap)
                runs.back().second = end;
            else
                runs.emplace_back(x, end);
            x = end;
        }
        std::vector<cv::Rect> next;
        for (const auto& [x0, x1] : runs) {
            // The init captures are needed because x0 and x1 are structured bindings, which C++17
            // does not let a lambda capture directly.
            auto same = std::find_if(open.begin(), open.end(), [&, x0 = x0, x1 = x1](const cv::Rect& r) {
                return r.x == x0 && r.x + r.width == x1 && r.y + r.height == y0;
            });
            if (same != open.end()) {
                cv::Rect r = *same;
                r.height += h;
                next.push_back(r);
                open.erase(same);
            } else {
                next.emplace_back(x0, y0, x1 - x0, h);
            }
        }
        // What is left in open found no run with the same columns in this strip, so it is
        // finished.
        done.insert(done.end(), open.begin(), open.end());
        open = std::move(next);
    }
    done.insert(done.end(), open.begin(), open.end());
    return done;
}

// The end of each row of ORB's circular patch (its orientation window).
std::vector<int> patchRowEnds(int halfPatch)
{
    // Two entries more than halfPatch: one for row 0 and a spare that lets the ends[v0 + 1] lookup
    // stay in range. centroidAngle recovers the half size as size() - 2.
    std::vector<int> ends(halfPatch + 2);
    const int vmax = cvFloor(halfPatch * std::sqrt(2.f) / 2 + 1);
    const int vmin = cvCeil(halfPatch * std::sqrt(2.f) / 2);
    for (int v = 0; v <= vmax; ++v)
        ends[v] = cvRound(std::sqrt(static_cast<double>(halfPatch) * halfPatch - v * v));
    // The upper rows mirror the lower ones, so the patch is symmetric.
    for (int v = halfPatch, v0 = 0; v >= vmin; --v) {
        // For halfPatch 15, rows 0 to 3 all end at 15, so v0 stops at 3 and row 15 ends at 3; rows
        // 4 to 6 end at 14, so row 14 ends at 6.
        while (ends[v0] == ends[v0 + 1])
            ++v0;
        ends[v] = v0;
        ++v0;
    }
    return ends;
}

// Harris corner score of a 7 x 7 window of Sobel derivatives, normalised as
// ORB normalises it.
float harrisScore(const cv::Mat& level, int x, int y)
{
    constexpr float kHarrisK = 0.04f;
    const int step = static_cast<int>(level.step1());
    // The window reaches 3 pixels from the centre and the derivative one more. Nothing is checked
    // here, so the caller must keep points at least 4 pixels from the border, which supports
    // ensures through the edge threshold.
    const int r = kHarrisBlock / 2;
    // The score multiplies four derivatives together, so the scale of one derivative enters to the
    // fourth power.
    float norm = 1.f / ((1 << 2) * kHarrisBlock * 255.f);
    norm = norm * norm * norm * norm;
    // int is wide enough for the sums: a derivative is at most 4 * 255 = 1020, and 49 squares of
    // it make about 51 million. Their products would overflow, hence the floats below.
    int sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < kHarrisBlock; ++i) {
        const uchar* p = level.ptr<uchar>(y - r + i) + (x - r);
        for (int j = 0; j < kHarrisBlock; ++j, ++p) {
            const int dx = (p[1] - p[-1]) * 2 + (p[-step + 1] - p[-step - 1]) + (p[step + 1] - p[step - 1]);
            const int dy = (p[step] - p[-step]) * 2 + (p[step - 1] - p[-step - 1]) + (p[step + 1] - p[-step + 1]);
            sxx += dx * dx;
            syy += dy * dy;
            sxy += dx * dy;
        }
    }
    const float trace = static_cast<float>(sxx) + static_cast<float>(syy);
    return (static_cast<float>(sxx) * static_cast<float>(syy) - static_cast<float>(sxy) * static_cast<float>(sxy)
            - kHarrisK * trace * trace)
           * norm;
}

// Orientation by the intensity centroid of the circular patch, in degrees.
float centroidAngle(const cv::Mat& level, int x, int y, const std::vector<int>& rowEnds)
{
    const int half = static_cast<int>(rowEnds.size()) - 2;
    const int step = static_cast<int>(level.step1());
    const uchar* centre = level.ptr<uchar>(y) + x;
    int m01 = 0, m10 = 0;
    // The centre row has v = 0, so it adds to the horizontal moment only.
    for (int u = -half; u <= half; ++u)
        m10 += u * centre[u];
    for (int v = 1; v <= half; ++v) {
        int column = 0;
        const int d = rowEnds[v];
        for (int u = -d; u <= d; ++u) {
            const int below = centre[u + v * step], above = centre[u - v * step];
            // Rows v and -v are taken together: their difference feeds the vertical moment, their
            // sum the horizontal one. Since y grows downwards, a patch that is brighter below its
            // centre and even from side to side gives 90 degrees.
            column += below - above;
            m10 += u * (below + above);
        }
        m01 += v * column;
    }
    return cv::fastAtan2(static_cast<float>(m01), static_cast<float>(m10));
}

// Runs of non-zero pixels per row of a mask.
void rowRuns(const cv::Mat& mask, MaskedOrbPlan::Level& level)
{
    // rowStarts has one entry more than there are rows, and the runs of row y are those from
    // rowStarts[y] up to rowStarts[y + 1]. Rows with 2, 0 and 1 runs give 0, 2, 2, 3.
    level.rowStarts.assign(1, 0);
    level.runs.clear();
    for (int y = 0; y < mask.rows; ++y) {
        const uchar* row = mask.ptr<uchar>(y);
        for (int x = 0; x < mask.cols;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int first = x;
            while (x < mask.cols && row[x])
                ++x;
            level.runs.emplace_back(first, x);
        }
        level.rowStarts.push_back(static_cast<int>(level.runs.size()));
    }
}

// The rectangles are disjoint, so the first hit is the only one.
int rectHolding(const std::vector<cv::Rect>& rects, const cv::Point& p)
{
    for (int i = 0; i < static_cast<int>(rects.size()); ++i)
        if (rects[i].contains(p))
            return i;
    return -1;
}

} // namespace

// Rows outside the mask are refused by the bounds check, and a column outside it simply lies in no
// run.
bool MaskedOrbPlan::Level::admits(int x, int y) const
{
    if (y < 0 || y + 1 >= static_cast<int>(rowStarts.size()))
        return false;
    for (int i = rowStarts[y]; i < rowStarts[y + 1]; ++i)
        if (x >= runs[i].first && x < runs[i].second)
            return true;
    return false;
}

MaskedOrb::MaskedOrb(cv::Ptr<cv::ORB> orb)
    : orb_(std::move(orb))
{
}

// detectAndCompute relies on each of these: the image itself is level 0, the final ranking is by
// Harris score, there is at least one level, the orientation patch has a radius of at least 1, and
// the edge threshold of 4 or more keeps the Harris window inside the level.
bool MaskedOrb::supports(const cv::ORB& orb)
{
    return orb.getFirstLevel() == 0 && orb.getScoreType() == cv::ORB::HARRIS_SCORE && orb.getNLevels() > 0
           && orb.getPatchSize() >= 2 && orb.getEdgeThreshold() >= kHarrisBlock / 2 + 1;
}

// The mask's pixels are only read: levelMask shares them at level 0 and moves to a new matrix for
// each further level.
std::shared_ptr<const MaskedOrbPlan> MaskedOrb::plan(const cv::Mat& mask) const
{
    CV_Assert(mask.type() == CV_8UC1 && !mask.empty());
    auto plan = std::make_shared<MaskedOrbPlan>();
    plan->imageSize = mask.size();
    cv::Mat levelMask = mask;
    for (int level = 0; level < orb_->getNLevels(); ++level) {
        MaskedOrbPlan::Level l;
        l.scale = levelScale(orb_->getScaleFactor(), level);
        l.size = levelSize(mask.size(), l.scale);
        if (level > 0) {
            // As ORB shrinks its mask: linear and exact, then only full pixels stay.
            cv::Mat shrunk;
            cv::resize(levelMask, shrunk, l.size, 0, 0, cv::INTER_LINEAR_EXACT);
            // Each level shrinks the already cut mask of the level before. Allowed pixels should
            // be 255: a value of 1 counts at level 0, where any non-zero pixel does, but is gone
            // from level 1 on.
            cv::threshold(shrunk, shrunk, 254, 0, cv::THRESH_TOZERO);
            levelMask = shrunk;
        }
        rowRuns(levelMask, l);
        l.rects = maskRects(levelMask);
        plan->levels.push_back(std::move(l));
    }
    return plan;
}

// The plan must come from an ORB with the same levels and scale factor, since its level sizes
// build the pyramid here. keypoints[i] belongs to row i of descriptors; without any key point the
// descriptors stay empty.
void MaskedOrb::detectAndCompute(const cv::Mat& image, const MaskedOrbPlan& plan,
                                 std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) const
{
    CV_Assert(image.size() == plan.imageSize && supports(*orb_));
    keypoints.clear();
    descriptors.release();

    const int nlevels = static_cast<int>(plan.levels.size());
    const int nfeatures = orb_->getMaxFeatures();
    const int edge = orb_->getEdgeThreshold();
    const int patchSize = orb_->getPatchSize();

    cv::Mat grey = image;
    if (image.type() != CV_8UC1)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);

    std::vector<cv::Mat> pyramid(nlevels);
    pyramid[0] = grey;
    for (int level = 1; level < nlevels; ++level)
        cv::resize(pyramid[level - 1], pyramid[level], plan.levels[level].size, 0, 0, cv::INTER_LINEAR_EXACT);

    // ORB's share of the features per level: a geometric series.
    std::vector<int> perLevel(nlevels);
    {
        const float factor = static_cast<float>(1.0 / orb_->getScaleFactor());
        // For 500 features, 8 levels and a scale factor of 1.2 the first share is 108.59, so the
        // levels get 109, 90, 75, 63, 52, 44 and 36.
        float desired = nfeatures * (1 - factor)
                        / (1 - static_cast<float>(std::pow(static_cast<double>(factor), static_cast<double>(nlevels))));
        int sum = 0;
        for (int level = 0; level < nlevels - 1; ++level) {
            perLevel[level] = cvRound(desired);
            sum += perLevel[level];
            desired *= factor;
        }
        // The last level takes what rounding has left over, 500 - 469 = 31 in that case, so that
        // the shares add up to nfeatures.
        perLevel[nlevels - 1] = std::max(nfeatures - sum, 0);
    }

    // FAST corners per level in the mask's rectangles, in the raster order a
    // whole-level FAST gives, then the border and the best twice the share.
    auto fast = cv::FastFeatureDetector::create(orb_->getFastThreshold(), true);
    std::vector<cv::KeyPoint> all;
    std::vector<int> counts(nlevels);
    for (int level = 0; level < nlevels; ++level) {
        const MaskedOrbPlan::Level& l = plan.levels[level];
        const cv::Mat& img = pyramid[level];
        const cv::Rect whole(0, 0, img.cols, img.rows);
        std::vector<cv::KeyPoint> found;
        std::vector<cv::KeyPoint> part;
        for (const cv::Rect& core : l.rects) {
            // Grown by the margin on all sides and cut at the level's border: a core 40 wide
            // starting at x = 100 is searched from 92 to 147. FAST then sees the true neighbours
            // of the core's edge pixels.
            const cv::Rect roi = (core + cv::Size(2 * kFastMargin, 2 * kFastMargin) - cv::Point(kFastMargin, kFastMargin))
                                 & whole;
            fast->detect(img(roi), part);
            for (cv::KeyPoint& k : part) {
                k.pt.x += static_cast<float>(roi.x);
                k.pt.y += static_cast<float>(roi.y);
                const cv::Point p(static_cast<int>(k.pt.x + 0.5f), static_cast<int>(k.pt.y + 0.5f));
                // Corners in the margin are dropped, since a neighbouring rectangle may report
                // them as well; with disjoint cores each corner is kept at most once.
                if (core.contains(p) && l.admits(p.x, p.y))
                    found.push_back(k);
            }
        }
        // Corners arrive rectangle by rectangle. retainBest reorders its input, and the order it
        // leaves depends on the one it gets, so the points are put into raster order first.
        std::sort(found.begin(), found.end(), [](const cv::KeyPoint& a, const cv::KeyPoint& b) {
            return a.pt.y != b.pt.y ? a.pt.y < b.pt.y : a.pt.x < b.pt.x;
        });
        cv::KeyPointsFilter::runByImageBorder(found, img.size(), edge);
        // At this point the response is still FAST's. Ties with the last kept point are kept too,
        // so more than the asked number may remain; counts therefore records the real size.
        cv::KeyPointsFilter::retainBest(found, 2 * perLevel[level]);
        for (cv::KeyPoint& k : found) {
            // octave picks the pyramid level in the steps below. size is already in pixels of the
            // full image, for example 31 * 1.2 = 37.2 on level 1, while pt is not yet scaled.
            k.octave = level;
            k.size = patchSize * l.scale;
        }
        counts[level] = static_cast<int>(found.size());
        all.insert(all.end(), found.begin(), found.end());
    }

    // Replaces the FAST response, which has served its purpose, so that the next retainBest ranks
    // by Harris score.
    for (cv::KeyPoint& k : all)
        k.response = harrisScore(pyramid[k.octave], cvRound(k.pt.x), cvRound(k.pt.y));

    // The best share per level by the Harris score, then the orientation.
    std::vector<cv::KeyPoint> kept;
    kept.reserve(all.size());
    std::vector<int> levelStart(nlevels + 1, 0);
    {
        std::size_t offset = 0;
        std::vector<cv::KeyPoint> levelPoints;
        for (int level = 0; level < nlevels; ++level) {
            // all holds the levels one after another, so counts is enough to cut out each level's
            // points. levelStart keeps the same kind of bounds for kept, where the descriptor step
            // needs them.
            levelPoints.assign(all.begin() + static_cast<std::ptrdiff_t>(offset),
                               all.begin() + static_cast<std::ptrdiff_t>(offset + counts[level]));
            offset += counts[level];
            cv::KeyPointsFilter::retainBest(levelPoints, perLevel[level]);
            levelStart[level] = static_cast<int>(kept.size());
            kept.insert(kept.end(), levelPoints.begin(), levelPoints.end());
        }
        levelStart[nlevels] = static_cast<int>(kept.size());
    }
    const std::vector<int> rowEnds = patchRowEnds(patchSize / 2);
    // Done after the final cut, so that no orientation is computed for points that are thrown
    // away.
    for (cv::KeyPoint& k : kept)
        k.angle = centroidAngle(pyramid[k.octave], cvRound(k.pt.x), cvRound(k.pt.y), rowEnds);

    if (!kept.empty()) {
        // Descriptors by the library's ORB on crops of each level around the
        // rectangles: it blurs only the crop, and the crop reaches far enough
        // past every key point that the blurred pixels it reads are those of
        // the whole level.
        descriptors.create(static_cast<int>(kept.size()), orb_->descriptorSize(), orb_->descriptorType());
        // More than the edge threshold, so the library's own border filter finds no key point too
        // close to a side of the crop that lies inside the level. Where the crop ends at the
        // level's border, the earlier border filter has already removed such points.
        const int margin = std::max(edge, patchSize) + 8;
        for (int level = 0; level < nlevels; ++level) {
            const MaskedOrbPlan::Level& l = plan.levels[level];
            const cv::Rect whole(0, 0, pyramid[level].cols, pyramid[level].rows);
            std::vector<std::vector<int>> byRect(l.rects.size());
            for (int i = levelStart[level]; i < levelStart[level + 1]; ++i) {
                const int r = rectHolding(l.rects, cv::Point(cvRound(kept[i].pt.x), cvRound(kept[i].pt.y)));
                if (r < 0)
                    throw std::logic_error("MaskedOrb: a key point outside the mask's rectangles");
                byRect[r].push_back(i);
            }
            std::vector<cv::KeyPoint> local;
            cv::Mat localDescriptors;
            for (std::size_t r = 0; r < l.rects.size(); ++r) {
                if (byRect[r].empty())
                    continue;
                const cv::Rect crop = (l.rects[r] + cv::Size(2 * margin, 2 * margin) - cv::Point(margin, margin)) & whole;
                local.clear();
                for (int i : byRect[r]) {
                    // A copy is shifted into the crop's coordinates; kept[i] keeps its level
                    // coordinates for the scaling at the end.
                    cv::KeyPoint k = kept[i];
                    k.pt.x -= static_cast<float>(crop.x);
                    k.pt.y -= static_cast<float>(crop.y);
                    // The crop is handed over as a base image of its own, so its points belong to
                    // octave 0 whatever level they came from.
                    k.octave = 0;
                    local.push_back(k);
                }
                // The final true makes the library use the given points, with their angles, and
                // compute only the descriptors.
                orb_->detectAndCompute(pyramid[level](crop), cv::noArray(), local, localDescriptors, true);
                // Rows are matched to points by position alone, so a single dropped point would
                // shift the descriptors of those after it.
                if (local.size() != byRect[r].size() || localDescriptors.rows != static_cast<int>(local.size()))
                    throw std::logic_error("MaskedOrb: the library dropped a key point of a crop");
                // byRect remembers each point's index in kept, which brings its descriptor back to
                // the right row although the work went rectangle by rectangle.
                for (std::size_t j = 0; j < byRect[r].size(); ++j)
                    localDescriptors.row(static_cast<int>(j)).copyTo(descriptors.row(byRect[r][j]));
            }
        }
    }

    // Has to come last, because scoring, orientation and cropping all read pt as level pixels. A
    // point at (100, 50) on a level of scale 1.44 becomes (144, 72) in the image.
    for (cv::KeyPoint& k : kept) {
        const float scale = plan.levels[k.octave].scale;
        k.pt *= scale;
    }
    keypoints = std::move(kept);
}

} // namespace marlet
