#pragma once

// ORB key points and descriptors inside a mask, computed only where the mask
// lets key points stand.
//
// cv::ORB with a mask builds its whole image pyramid, shrinks the mask level
// by level beside it, runs FAST over every whole level and blurs every whole
// level before describing. A scan's mask is a frame along the page edges and
// the same for every scan of one size, so most of that work is thrown away.
// Here the mask pyramid and the rectangles of each level that hold mask
// pixels are worked out once per mask (a MaskedOrbPlan, kept by the caller);
// each scan then gets its image pyramid (the library's resize, as ORB makes
// it), FAST only in those rectangles, the Harris score and orientation of the
// retained points, and descriptors from the library's ORB on crops of each
// level around the rectangles, so only the crops are blurred.
//
// The result is cv::ORB::detectAndCompute(image, mask, ...) exactly: the same
// key points in the same order, with the same positions, sizes, angles,
// responses and octaves, and the same descriptor bytes. It holds for ORBs
// with the Harris score, first level 0 and two-point comparisons; supports()
// says whether an ORB is one of them.

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <memory>
#include <utility>
#include <vector>

namespace marlet {

struct MaskedOrbPlan
{
    struct Level
    {
        float scale = 1.0f;          // level size = image size / scale
        cv::Size size;
        // The mask as ORB shrinks it to this level, as runs of set pixels per
        // row: row y's runs are runs[rowStarts[y]] up to runs[rowStarts[y + 1]],
        // each [first column, end column).
        std::vector<int> rowStarts;
        std::vector<std::pair<int, int>> runs;
        std::vector<cv::Rect> rects; // disjoint; together they hold every mask pixel of the level

        bool admits(int x, int y) const;
    };
    cv::Size imageSize;
    std::vector<Level> levels;
};

class MaskedOrb
{
public:
    explicit MaskedOrb(cv::Ptr<cv::ORB> orb);

    static bool supports(const cv::ORB& orb);

    // The plan of a mask for images of the mask's size.
    std::shared_ptr<const MaskedOrbPlan> plan(const cv::Mat& mask) const;

    // detectAndCompute(image, mask) of the ORB, for an image of the plan's
    // size (8-bit grey or BGR).
    void detectAndCompute(const cv::Mat& image, const MaskedOrbPlan& plan, std::vector<cv::KeyPoint>& keypoints,
                          cv::Mat& descriptors) const;

private:
    cv::Ptr<cv::ORB> orb_;
};

} // namespace marlet
