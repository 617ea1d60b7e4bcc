#pragma once

// The crossing detector of printed ruled lines. Every inked pixel of a binary
// image is a candidate; two cheap ring tests (a near ring at distance 4 and far
// arcs at the window radius) discard most of them, the survivors are scored
// against precomputed line bands per angle and orientation, and a grid-pyramid
// non-maximum suppression keeps the best crossing within suppressRadius.
//
// Orientations are numbered 0 down, 1 up, 2 left, 3 right. All tables are
// built once by the constructor; detect only reads them (and its vote
// scratch), so one detector serves one thread at a time.
//
// detect stages the scoring of a candidate: an orientation whose core pixels,
// taken over all angles, cannot cover minLineLength positions is no arm and is
// not scored, and a candidate without a vertical arm is dropped before its
// horizontal orientations are scored. The crossings it returns are exactly
// those of detectUnstaged, which scores every ring-test survivor in full with
// real_caculate_cross_info. While the debug image log takes level-0 images,
// detect runs unstaged so that every orientation's image is written.

#include "page_matcher/matching/LineCrossPointDetector.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace marlet {

class NewLineCrossPointDetector final : public LineCrossPointDetector
{
public:
    struct LineTemplate
    {
        double angle = 0;
        std::array<std::pair<double, double>, 4> rayEnds{};
        std::array<std::vector<cv::Point>, 4> corePoints;
        std::vector<int> corePositions;
        std::vector<double> coreOffsets;
        std::array<std::vector<cv::Point>, 4> marginPoints;
        std::vector<int> marginPositions;
    };

    struct OrientationLine
    {
        int directionBit = 0;
        int angleIndex = 0;
        int coveredLength = 0;
        int hitCount = 0;
        double meanOffset = 0;
        bool isLine = false;
    };

    struct CrossInfo
    {
        cv::Point point;
        std::array<OrientationLine, 4> lines{};
        int armCount = 0;
        int hitCount = 0;
        int armMask = 0;
        double meanOffset = 0;
    };

    NewLineCrossPointDetector();

    void detect(const cv::Mat& grey, const cv::Mat& binary, const cv::Mat& mask,
                std::vector<LineCrossPoint>& points) override;

    // The same crossings as detect, each ring-test survivor scored in full by
    // real_caculate_cross_info (slower; for checking the staged scoring).
    void detectUnstaged(const cv::Mat& binary, const cv::Mat& mask, std::vector<LineCrossPoint>& points);

    // Evaluates one candidate: window is the windowSize x windowSize
    // neighbourhood centred on point (zero beyond the image).
    bool real_caculate_cross_info(const cv::Mat& window, const cv::Point& point, CrossInfo& info);

    // Tables, for inspection.
    int angleCount() const { return angleCount_; }
    const std::array<std::vector<cv::Point>, 4>& nearRing() const { return nearRing_; }
    const std::array<std::vector<cv::Point>, 4>& farArcs() const { return farArcs_; }
    const std::vector<int>& arcOrder() const { return arcOrder_; }
    const std::vector<LineTemplate>& lineTemplates() const { return lineTemplates_; }

    // Parameters (defaults set by the constructor).
    float angleTolerance = 10.0f;
    int radius = 25;
    int windowSize = 51;
    int minLineLength = 21;
    int suppressRadius = 10;
    int peakHalfWidth = 5;
    double peakRatio = 0.6;
    int smoothWindow = 5;
    double lineWidth = 5.0;
    float angleChord = 1.5f;
    int maxAngleSteps = 3;

private:
    enum class Scoring { Staged, Full };

    void detectWith(const cv::Mat& binary, const cv::Mat& mask, std::vector<LineCrossPoint>& points, Scoring scoring);
    // Scores orientation o of the window at topLeft from the votes of its
    // angles (votes[i] for angle i), as real_caculate_cross_info does.
    OrientationLine scoreOrientation(const uchar* topLeft, int o, const int* votes, std::vector<float>& ratio) const;
    // Staged scoring of a candidate (see the class comment).
    bool scoreStaged(const uchar* topLeft, const cv::Point& point, CrossInfo& info);
    static bool acceptCross(CrossInfo& info, int maxAngleSteps, const cv::Point& point);
    void writeOrientationImage(const cv::Mat& window, int o, const OrientationLine& line,
                               const std::vector<float>& ratio) const;
    void buildNearRing();
    void buildFarArcs();
    void initalize_detect_inline_points();

    bool nearRingTest(const uchar* centre, int step) const;
    bool farArcTest(const uchar* topLeft, int step) const;
    bool isSharpPeak(int u, const std::vector<float>& ratio) const;
    bool marginIsClear(int u, int o, int coveredLength, const uchar* topLeft) const;
    static bool better(const CrossInfo& a, const CrossInfo& b);
    void suppressNonMaxima(const std::vector<CrossInfo>& candidates, std::vector<LineCrossPoint>& points) const;
    // Whether orientation o can hold an arm at all: the core pixels of all
    // angles, position by position, hold ink at minLineLength positions.
    bool canBeArm(const uchar* topLeft, int o) const;
    // Byte offsets of the table pixels for windows of the given row step.
    void prepareOffsets(int step);

    std::array<std::vector<cv::Point>, 4> nearRing_;
    std::array<std::vector<cv::Point>, 4> farArcs_;
    std::vector<cv::Point> farBase_;                 // base arc points, sorted by slope
    std::vector<std::pair<int, int>> farRanges_;     // per arc index: [b, e] within distance 3
    std::vector<int> arcOrder_;
    int angleCount_ = 0;
    std::vector<LineTemplate> lineTemplates_;
    std::vector<std::pair<cv::Point, std::vector<int>>> inlinePointTable_;
    std::vector<int> votes_;
    // Scratch of the staged scoring: vote differences per angle, and the
    // per-angle ratios.
    std::vector<int> voteSteps_;
    std::vector<float> ratio_;
    // Offsets from a window's top-left byte for the last row step seen.
    int offsetStep_ = -1;
    std::array<std::vector<int>, 4> nearOffsets_;
    std::array<std::vector<int>, 4> farOffsets_;
    std::vector<int> tableOffsets_;
    std::vector<int> tableIds_;       // ids of all entries, concatenated
    std::vector<int> tableIdStarts_;  // entry i's ids: [starts[i], starts[i + 1])
    // The same table split by orientation. A pixel lies on the bands of a
    // run of neighbouring angles [first, end); a pixel on two runs would have
    // an entry for each.
    struct OrientationTable
    {
        std::vector<int> offsets;
        std::vector<int> firstAngle;
        std::vector<int> endAngle;
    };
    std::array<OrientationTable, 4> orientationTables_;
    // Per orientation and angle: offsets of the core and margin pixels.
    std::array<std::vector<std::vector<int>>, 4> coreOffsets_;
    std::array<std::vector<std::vector<int>>, 4> marginOffsets_;
    // Per arc index k: the indices of farRanges_[k] as a bit set.
    std::vector<std::uint64_t> farRangeBits_;
    // Per orientation and ray position: the core pixels of every angle.
    std::array<std::vector<std::vector<int>>, 4> coreByPosition_;
};

// Makes this detector the one makeLineCrossPointDetector hands out (the
// score-grid reader's), once per process; a factory a caller installed
// before stays in place.
void installNewLineCrossPointDetector();

} // namespace marlet
