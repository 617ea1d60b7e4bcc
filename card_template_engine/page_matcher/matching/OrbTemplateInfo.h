#pragma once

// ORB information of the template pages: every page's ORB key points and
// descriptors, divided into a grid of feature blocks of about 236 x 236
// pixels. A block holds the key points near it (a key point belongs to every
// block that a 314-pixel square around it touches); blocks within three
// cells of the grid's edge get a descriptor index. A second pass decides
// which blocks take part in matching.

#include "page_matcher/matching/ExactNeighbourSearch.h"
#include "page_matcher/matching/TemplateMatchInfo.h"

#include <opencv2/features2d.hpp>

#include <memory>
#include <vector>

namespace marlet {

namespace analysis {

struct FeatureBlock
{
    cv::Point2f center;
    int row = 0;
    int col = 0;
    std::vector<int> keypointIndices; // ascending
    cv::Mat descriptors;              // rows of keypointIndices, where indexed
    std::shared_ptr<const HammingIndex> index; // empty where none was built
    bool active = true;
};

struct TemplateSurfaceORBMatchInfo
{
    std::shared_ptr<std::vector<cv::KeyPoint>> keypoints;
    cv::Mat descriptors;
    int blockRows = 0;
    int blockCols = 0;
    std::vector<std::vector<FeatureBlock>> blocks; // [row][column]
    const TemplateSurfaceBaseMatchInfo* base = nullptr;
};

} // namespace analysis

// Grid geometry and constants of the ORB blocks.
struct OrbBlockRule
{
    static constexpr int kCellSize = 236;
    static constexpr int kReach = 157;          // half side of a key point's square
    static constexpr int kIndexedRing = 3;      // cells from the grid edge that get an index
    static constexpr int kLargeCell = 300;      // descriptors above which a cell counts as large
    static constexpr int kSideKeypoints = 300;  // running sum that marks a side
    static constexpr int kRichCell = 30;
    static constexpr int kMinRichOutside = 10;
};

// The ORB detector of page matching: 3000 features, scale factor 1.2, 5
// levels, edge threshold 31, first level 0, WTA_K 2, Harris score, patch 31.
cv::Ptr<cv::ORB> makeMatchingOrb();

// Fills rows, cols, the grid, key points and descriptors of a record from a
// page image; pageWidth and pageHeight are the sizes the page states.
void buildFeatureBlocks(const cv::Mat& grey, int pageWidth, int pageHeight, analysis::TemplateSurfaceORBMatchInfo& info);

// Divides given key points into the grid of a record (rows, cols, centres,
// membership, descriptors and indexes of the edge cells).
void divideFeatureBlocks(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors, int pageWidth,
                         int pageHeight, analysis::TemplateSurfaceORBMatchInfo& info);

// Marks the active blocks: where the page's outer cells are rich in key
// points, only the rich outer cells and their neighbours take part.
void markActiveFeatureBlocks(int rows, int cols, std::vector<std::vector<analysis::FeatureBlock>>& blocks);

class TemplateSurfaceORBMatchInfoProvider
    : public TemplateSurfaceMatchInfoProvider<analysis::TemplateSurfaceORBMatchInfo>
{
protected:
    ~TemplateSurfaceORBMatchInfoProvider() = default;
};

class ThirdCardTemplateSurfaceORBMatchInfoProvider final : public TemplateSurfaceORBMatchInfoProvider,
                                                           public EngineLifecycle
{
public:
    using TemplateSurfaceORBMatchInfoProvider::getMatchInfo;
    std::shared_ptr<const RecordList> getMatchInfos() override;
    std::shared_ptr<const Record> getMatchInfo(int surfaceNum) override;
    bool built() const { return lazy_.built(); }

private:
    LazyTemplateInfoList<Record> lazy_;
};

} // namespace marlet
