/*
 * Carries rectangles from template pixels onto another page frame and fills the geometry part of a
 * region result. A rectangle travels as its four corner pixels through a perspective transform,
 * and the bounding box of the mapped points becomes the new rectangle. Corners run clockwise from
 * the top left, so the corners of two rectangles can be paired by index.
 */
#include "page_matcher/ObjReader.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace marlet {

const char* const kImageExt = ".jpg";

const std::vector<int>& imageEncodeParams()
{
    static const std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, 70};
    return params;
}

namespace {

// Toward zero; values beyond the int range saturate and a value that is not
// a number gives 0, where a plain conversion would be undefined.
int truncatedInt(float v)
{
    // Must be tested here: NaN fails both range comparisons below and would reach the cast.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0f)
        return std::numeric_limits<int>::max();
    if (v <= -2147483648.0f)
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

} // namespace

std::vector<cv::Point2f> rectCorners(const cv::Rect& r)
{
    // In 64 bits: the far corner of a rectangle near the end of the int
    // range is beyond it.
    const float x0 = static_cast<float>(r.x);
    const float y0 = static_cast<float>(r.y);
    // The far corner is the last pixel inside, hence the -1: x 10 with width 5 gives 10 and 14.
    const float x1 = static_cast<float>(static_cast<long long>(r.x) + r.width - 1);
    const float y1 = static_cast<float>(static_cast<long long>(r.y) + r.height - 1);
    return {cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x0, y1)};
}

cv::Rect ReaderUtilBase::mapTemplateRect(const cv::Rect& rect, const cv::Mat& transform)
{
    std::vector<cv::Point2f> mapped;
    cv::perspectiveTransform(rectCorners(rect), mapped, transform);
    // boundingRect counts the last pixel in, which undoes the -1 of rectCorners: 10 and 14 give
    // width 5 again.
    return cv::boundingRect(mapped);
}

cv::Rect ReaderUtilBase::templateRect(const schema::SchemaObject& e)
{
    return cv::Rect(truncatedInt(e.x), truncatedInt(e.y), truncatedInt(e.width), truncatedInt(e.height));
}

void ReaderUtilBase::fillRegionGeometry(const schema::SchemaObject& e, const cv::Rect& R,
                                        const ParserContext* context, result::RegionResult& r)
{
    r.result_type = e.type;
    r.schema_obj_id = e.id;
    r.schema_obj_name = e.name;
    r.schema_obj_type = e.type;

    std::vector<cv::Point2f> upright;
    cv::perspectiveTransform(rectCorners(R), upright, context->correctedToUpright);
    r.vertexsOnOrgImg = upright;

    r.corrected_x = R.x;
    r.corrected_y = R.y;
    r.corrected_width = R.width;
    r.corrected_height = R.height;

    const cv::Rect box = cv::boundingRect(upright);
    r.x = box.x;
    r.y = box.y;
    r.width = box.width;
    r.height = box.height;

    const std::vector<cv::Point2f> own = rectCorners(cv::Rect(0, 0, R.width, R.height));
    // Maps upright page pixels straight into the region's own crop, whose origin is 0, 0.
    const cv::Mat m = cv::getPerspectiveTransform(upright, own);
    // Stored row by row: index 5 is row 1, column 2.
    for (int i = 0; i < 9; ++i)
        r.corrected_img_transform.perspectiveTransformMat[i] = m.at<double>(i / 3, i % 3);
    r.corrected_img_transform.dest_width = R.width;
    r.corrected_img_transform.dest_height = R.height;
}

} // namespace marlet
