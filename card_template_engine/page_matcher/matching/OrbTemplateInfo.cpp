/*
 * Turns each template page's image into the grid of ORB feature blocks that matching searches. For
 * every schema page the provider's builder passes a copy of the page image to buildFeatureBlocks,
 * which detects the key points and has divideFeatureBlocks spread them over the grid;
 * markActiveFeatureBlocks then decides which blocks stay active. That last step counts the key
 * point indices held by the blocks, so it has to run after the division. Blocks name key points by
 * their position in the record's list, so list and grid must come from the same detection.
 */
#include "page_matcher/matching/OrbTemplateInfo.h"

#include "page_matcher/OperationTimer.h"
#include "page_matcher/matching/MatchingGeometry.h"

#include <algorithm>
#include <climits>

namespace marlet {

using analysis::FeatureBlock;
using analysis::TemplateSurfaceORBMatchInfo;

namespace {
const char* const kSourceFile = "ThirdCardTemplateSurfaceORBMatchInfoProvider";
}

cv::Ptr<cv::ORB> makeMatchingOrb()
{
    return cv::ORB::create(3000, 1.2f, 5, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20);
}

void divideFeatureBlocks(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors, int width,
                         int height, TemplateSurfaceORBMatchInfo& info)
{
    // Integer division gives the number of cells, and the cells then stretch to cover the page: a
    // width of 1000 gives 4 columns of 250 pixels, with centres from 125 to 875. The lower bound
    // of 1 keeps a page smaller than one cell usable and keeps the centre formula from dividing by
    // zero.
    const int rows = std::max(height / OrbBlockRule::kCellSize, 1);
    const int cols = std::max(width / OrbBlockRule::kCellSize, 1);
    info.blockRows = rows;
    info.blockCols = cols;
    info.blocks.assign(rows, std::vector<FeatureBlock>(cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            FeatureBlock& b = info.blocks[r][c];
            b.row = r;
            b.col = c;
            // In 64 bits: width x (2c + 1) passes the int range on pages of
            // a few hundred thousand pixels.
            b.center = cv::Point2f(static_cast<float>(static_cast<long long>(width) * (2 * c + 1) / (2 * cols)),
                                   static_cast<float>(static_cast<long long>(height) * (2 * r + 1) / (2 * rows)));
            b.active = true;
        }

    // The cell arithmetic below divides by both sizes; a page without a size keeps its grid with
    // empty blocks.
    if (width > 0 && height > 0) {
        OperationTimer timer("划分特征点和描述子", kSourceFile, __LINE__, OperationTimer::current());
        const float reach = static_cast<float>(OrbBlockRule::kReach);
        for (int k = 0; k < static_cast<int>(keypoints.size()); ++k) {
            const float x = keypoints[k].pt.x, y = keypoints[k].pt.y;
            // With width 1000 and 4 columns, a key point at x = 300 spans 143 to 457, which gives
            // 0.57 and 1.83, so it joins columns 0 and 1.
            int c0 = static_cast<int>((x - reach) * cols / width);
            int c1 = static_cast<int>((x + reach) * cols / width);
            int r0 = static_cast<int>((y - reach) * rows / height);
            int r1 = static_cast<int>((y + reach) * rows / height);
            if (c0 < 1)
                c0 = 0;
            if (r0 < 1)
                r0 = 0;
            // Only the upper ends are capped here. A key point lying so far beyond the stated page
            // size that its first cell is past the grid gets an empty loop and joins no block.
            c1 = std::min(c1, cols - 1);
            r1 = std::min(r1, rows - 1);
            // Key points are visited in rising order, which is what keeps each block's index list
            // ascending.
            for (int r = r0; r <= r1; ++r)
                for (int c = c0; c <= c1; ++c)
                    info.blocks[r][c].keypointIndices.push_back(k);
        }
    }

    OperationTimer timer("构建描述子索引", kSourceFile, __LINE__, OperationTimer::current());
    const int ring = OrbBlockRule::kIndexedRing;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            FeatureBlock& b = info.blocks[r][c];
            // A grid of up to six rows or six columns lies wholly within the ring. Blocks further
            // in keep their key point indices but have no descriptors and a null index, so a
            // reader has to check the index before searching.
            const bool nearEdge = r < ring || r >= rows - ring || c < ring || c >= cols - ring;
            if (!nearEdge || b.keypointIndices.empty() || descriptors.empty())
                continue;
            // Row i of the block's descriptors belongs to keypointIndices[i]; a neighbour found in
            // the index leads back to the page's key point through that list.
            b.descriptors.create(static_cast<int>(b.keypointIndices.size()), descriptors.cols, descriptors.type());
            for (int i = 0; i < static_cast<int>(b.keypointIndices.size()); ++i)
                descriptors.row(b.keypointIndices[i]).copyTo(b.descriptors.row(i));
            // Every cell is searched exactly, large ones included, so that
            // matching repeats from run to run and thread to thread.
            b.index = std::make_shared<const HammingIndex>(b.descriptors);
        }
}

void buildFeatureBlocks(const cv::Mat& grey, int width, int height, TemplateSurfaceORBMatchInfo& info)
{
    OperationTimer whole("构建特征块", kSourceFile, __LINE__, OperationTimer::current());
    // A fresh list is made even when the image is empty, because the division below dereferences
    // it.
    info.keypoints = std::make_shared<std::vector<cv::KeyPoint>>();
    info.descriptors = cv::Mat();
    {
        OperationTimer timer("检测特征点并计算描述子", kSourceFile, __LINE__, &whole);
        if (!grey.empty()) {
            // One pass over one image pyramid: the key points and
            // descriptors that detecting and then describing give.
            makeMatchingOrb()->detectAndCompute(grey, cv::noArray(), *info.keypoints, info.descriptors);
        }
    }
    divideFeatureBlocks(*info.keypoints, info.descriptors, width, height, info);
}

void markActiveFeatureBlocks(int rows, int cols, std::vector<std::vector<FeatureBlock>>& blocks)
{
    auto count = [&](int r, int c) { return static_cast<int>(blocks[r][c].keypointIndices.size()); };
    // Adds up whole rows or columns from one side and returns the first line at which the running
    // sum passes the limit: sums of 120, 270 and 360 stop at the third line. A key point counts
    // once for each block that holds it.
    auto firstOver = [&](int n, int from, int step, bool byRow) {
        int sum = 0;
        for (int i = from; i >= 0 && i < n; i += step) {
            const int other = byRow ? cols : rows;
            for (int j = 0; j < other; ++j)
                sum += byRow ? count(i, j) : count(j, i);
            if (sum > OrbBlockRule::kSideKeypoints)
                return i;
        }
        return -1;
    };
    const int top = firstOver(rows, 0, 1, true);
    const int bottom = firstOver(rows, rows - 1, -1, true);
    const int left = firstOver(cols, 0, 1, false);
    const int right = firstOver(cols, cols - 1, -1, false);
    // Each of the four scans can add up the entire grid, so they fail together, when the total is
    // 300 or less. The active flags then stay as they were.
    if (top < 0 || bottom < 0 || left < 0 || right < 0)
        return;

    std::vector<std::vector<char>> rich(rows, std::vector<char>(cols, 0));
    int richOutside = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // The four border lines themselves count as outside. If the key points crowd together
            // so that top reaches bottom or left reaches right, nothing is inside and every rich
            // cell counts.
            const bool inside = top < r && r < bottom && left < c && c < right;
            if (!inside && count(r, c) >= OrbBlockRule::kRichCell) {
                rich[r][c] = 1;
                ++richOutside;
            }
        }
    if (richOutside < OrbBlockRule::kMinRichOutside)
        return;

    // Neighbours are marked in a copy while rich is read, so the marking spreads by exactly one
    // cell. A block inside the borders can become active this way too.
    std::vector<std::vector<char>> marked = rich;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (!rich[r][c])
                continue;
            for (int rr = std::max(r - 1, 0); rr <= std::min(r + 1, rows - 1); ++rr)
                for (int cc = std::max(c - 1, 0); cc <= std::min(c + 1, cols - 1); ++cc)
                    marked[rr][cc] = 1;
        }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            blocks[r][c].active = marked[r][c] != 0;
}

std::shared_ptr<const ThirdCardTemplateSurfaceORBMatchInfoProvider::RecordList>
ThirdCardTemplateSurfaceORBMatchInfoProvider::getMatchInfos()
{
    EngineContext* context = engineContext_;
    const schema::SchemaPages* pages = context != nullptr ? context->schemaPages : nullptr;
    return lazy_.get(pages, [context](const schema::SchemaPage& page, int) {
        useSingleThreadedImageLibrary();
        auto record = std::make_shared<TemplateSurfaceORBMatchInfo>();
        const auto base = context->baseProvider->getMatchInfo(page);
        // A plain pointer that does not keep the base record alive; it is valid only while
        // something else owns that record.
        record->base = base.get();
        record->keypoints = std::make_shared<std::vector<cv::KeyPoint>>();
        // Without a base record the image is empty: detection is skipped and the record gets a
        // grid of the schema page's size with no key points.
        const cv::Mat grey = base ? base->image.clone() : cv::Mat();
        const int width = base ? base->width : page.width;
        const int height = base ? base->height : page.height;
        buildFeatureBlocks(grey, width, height, *record);
        markActiveFeatureBlocks(record->blockRows, record->blockCols, record->blocks);
        return std::shared_ptr<const TemplateSurfaceORBMatchInfo>(std::move(record));
    });
}

std::shared_ptr<const analysis::TemplateSurfaceORBMatchInfo>
ThirdCardTemplateSurfaceORBMatchInfoProvider::getMatchInfo(int surfaceNum)
{
    // Records without a base are passed over, so a page that has none is reported like an unknown
    // surface number, with an empty pointer.
    for (const auto& record : *getMatchInfos())
        if (record && record->base != nullptr && record->base->surfaceNum == surfaceNum)
            return record;
    return {};
}

} // namespace marlet
