#pragma once

// The region-reader interface and the region utilities shared by all readers.

#include "page_matcher/ParserContext.h"
#include "page_matcher/matching/PageMatchResult.h"
#include "result/PageResult.h"
#include "schema/SchemaRecords.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace marlet {

class ObjReader
{
public:
    virtual ~ObjReader() = default;
    // Reads every region of its kind on the matched page and appends one
    // result per region. False stops the page's reading; image errors arrive
    // as exceptions.
    virtual bool read(const cv::Mat& scanned, ParserContext* context, const schema::SchemaPage* page,
                      const analysis::PageMatchResult* match, result::PageResult& result) = 0;
    virtual std::string name() const = 0;
};

class ReaderUtilBase
{
public:
    // Bounding rectangle of the rectangle's inclusive corners mapped by a 3x3
    // transform.
    static cv::Rect mapTemplateRect(const cv::Rect& rect, const cv::Mat& transform);

    // Fills the region geometry of r from the element and its rectangle on
    // the corrected page.
    static void fillRegionGeometry(const schema::SchemaObject& element, const cv::Rect& corrected,
                                   const ParserContext* context, result::RegionResult& r);

    // The element's x, y, width, height truncated toward zero, saturated at
    // the int range (0 for a value that is not a number).
    static cv::Rect templateRect(const schema::SchemaObject& element);

protected:
    ~ReaderUtilBase() = default;
};

// The inclusive corners (x, y), (x + w - 1, y), (x + w - 1, y + h - 1), (x, y + h - 1).
std::vector<cv::Point2f> rectCorners(const cv::Rect& rect);

// JPEG clips and the upright page: ".jpg", quality 70.
extern const char* const kImageExt;
const std::vector<int>& imageEncodeParams();

} // namespace marlet
