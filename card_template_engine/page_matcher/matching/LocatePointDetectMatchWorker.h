#pragma once

// The feature worker that pairs the solid locating blocks of a scanned page
// with those of a template page. The scanned page is analysed once per parse:
// for every template page and direction the detector predicts where the
// page's blocks fall when the page fills the image, looks for block
// candidates only in windows around these places, and indexes the
// candidates' centres. A match call pairs each template block with every
// candidate of fitting size near its predicted place.

#include "page_matcher/matching/RotatedSurfaceMatcher.h"
#include "page_matcher/matching/TemplateMatchInfo.h"

#include <map>
#include <memory>
#include <vector>

namespace marlet {

// How a template page laid over the whole scanned image maps onto it.
struct PageFit
{
    cv::Mat affine; // 2 x 3 CV_64F, turned-template pixels -> scanned-image pixels
    double scaleX = 0;
    double scaleY = 0;
    int imageCols = 0;
    int imageRows = 0;
    int pageWidth = 0;
    int pageHeight = 0;
};

// Size window of a block: the expected size W = int(w * scale + 0.5) with a
// margin of about a quarter, at least 4 and at most 10 pixels.
struct BlockSizeWindow
{
    int minW = 0, maxW = 0, minH = 0, maxH = 0;
    static BlockSizeWindow of(float w, float h, double scaleX, double scaleY);
};

class LocatePointDetector
{
public:
    using RecordList = std::vector<std::shared_ptr<const analysis::TemplateSurfaceLocateBolockMatchInfo>>;

    LocatePointDetector(const cv::Mat& image, const RecordList& records);

    // 0 when the page at this position has a placement for the key, else
    // 1 (none), 12 (image too small) or the page-shape code.
    int checkFit(int position, int key) const;
    // The page's block layout turned by the key, or null.
    const schema::SchemaPage* findPage(const schema::SchemaPage& page, int key) const;
    // Appends the layout's block centres to T, new candidate centres to I and
    // the pairs (template index, image index) to P. 0 done, 1 the page does
    // not fit.
    int matchPage(const schema::SchemaPage& layout, int key, std::vector<cv::Point2f>& T,
                  std::vector<cv::Point2f>& I, std::vector<std::pair<int, int>>& P) const;

    bool ready() const { return ready_; }
    const std::vector<analysis::LocateBlock>& candidates() const { return candidates_; }

private:
    void initialize(const RecordList& records);

    cv::Mat image_;
    cv::Mat grey_;
    std::vector<analysis::LocateBlock> candidates_;
    std::vector<cv::Point2f> centres_;
    std::map<int, std::map<int, std::vector<PageFit>>> fits_;
    std::map<int, std::map<int, schema::SchemaPage>> pages_;
    bool initialized_ = false;
    bool ready_ = false;
};

// The block layout of a record as a page record: default page (dpi 150)
// given the base record's position and size, one locate-point object per
// block, all turned by key.
schema::SchemaPage turnedBlockLayout(const analysis::TemplateSurfaceLocateBolockMatchInfo& record, int key);

// The ink of an 8-bit grey image inside the union of windows, zero
// elsewhere: inside, each pixel is what cv::adaptiveThreshold (mean of a
// blockSize square, replicated border, THRESH_BINARY_INV, delta) gives for
// the whole image, since each window's mean reads the image around it. Only
// the rows and columns the windows cover are filtered.
void adaptiveInkInWindows(const cv::Mat& grey, const std::vector<cv::Rect>& windows, int blockSize, double delta,
                          cv::Mat& out);

// The detector's key for a direction code: 1 -> 1, 2 -> 8, 4 -> 4, 8 -> 2,
// anything else -> 1.
int locateDirectionKey(int direction);

class LocatePointDetectMatchWorker final : public FeatureDetectMatchWorker, public EngineLifecycle
{
public:
    void detectMatch(const cv::Mat& image, int surfaceNum, int direction, FeatureMatchResult& result) override;

    // The detector built by the first call that needed it (null before).
    const LocatePointDetector* detector() const { return detector_.get(); }

private:
    std::unique_ptr<LocatePointDetector> detector_;
};

} // namespace marlet
