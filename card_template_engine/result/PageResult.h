/*
 * Carries what was read from a page as plain data. A PageResult lists its regions through shared
 * pointers to a common base, and each derived struct adds the fields of one kind of region.
 * Readers of the list recover the kind with dynamic_cast, as the tests do, or look at result_type.
 */
#pragma once

// Page and region results of one engine call. The caller owns them once the
// call returns.

#include <opencv2/core.hpp>

#include "MarletExport.h"

#include <memory>
#include <string>
#include <vector>

namespace marlet::result {

struct MARLET_EXPORT CorrectedImageTransform
{
    // All zeros until filled, which is not the identity map.
    double perspectiveTransformMat[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}; // 3x3, row by row
    int dest_width = 0;
    int dest_height = 0;
};

// The region geometry, the leading fields of every region result.
struct MARLET_EXPORT RegionResult
{
    int schema_obj_id = 0;
    int schema_obj_type = 0;
    std::string schema_obj_name;
    int result_type = 0;
    int x = 0;
    int y = 0;
    int width = -1;
    int height = -1;
    std::vector<cv::Point2f> vertexsOnOrgImg; // TL, TR, BR, BL in the upright page
    // For a region reaching over the page edge this rectangle covers the part on the page, and a
    // subjective clip has exactly this size.
    int corrected_x = 0;
    int corrected_y = 0;
    int corrected_width = 0;
    int corrected_height = 0;
    CorrectedImageTransform corrected_img_transform;

    // Makes the type polymorphic, which dynamic_cast on list entries needs.
    virtual ~RegionResult() = default;
};

struct MARLET_EXPORT AbsenResult : RegionResult
{
    bool is_selected = false;
    std::string option_name;
    std::vector<unsigned char> clip_jpeg;
};

using OptionResult = AbsenResult;

struct MARLET_EXPORT SchemaOptionalResult : RegionResult
{
    std::vector<OptionResult> options_result;
    std::vector<int> selected_obj_ids;
    std::string selected_options;
    std::vector<unsigned char> clip_jpeg;
};

struct MARLET_EXPORT OmrExamNumberResult : RegionResult
{
    std::vector<SchemaOptionalResult> group_results;
    // One character per column, with '!' for a column without a mark; group_results keeps the full
    // selection.
    std::string result;
};

struct MARLET_EXPORT ObjectiveResult : RegionResult
{
    std::vector<SchemaOptionalResult> group_results;
};

struct MARLET_EXPORT BarcodeExamNumberResult : RegionResult
{
    int orientation = 0;
    std::string result;
};

struct MARLET_EXPORT SubjectiveResult : RegionResult
{
    std::vector<unsigned char> clip_jpeg;
};

struct MARLET_EXPORT MosaicResult : RegionResult
{
};

struct MARLET_EXPORT SchemaGridScoreResult : RegionResult
{
    // Decimal text such as "3.000000".
    std::string score;
};

struct MARLET_EXPORT PageResult
{
    int schema_obj_id = 0;
    int schema_obj_type = 0;
    std::string schema_obj_name;
    int result_type = 0;
    // Can hold regions even when the reading failed, namely those read before the failure.
    std::vector<std::shared_ptr<RegionResult>> objResult;
    std::vector<unsigned char> upright_jpeg;
    std::vector<unsigned char> extra_bytes;
    bool parse_success = false;
    bool blank = false;
    int match_surface_num = 0;
    int image_orientation = 0;
    CorrectedImageTransform corrected_img_transform;
    int corrected_img_width = 0;
    int corrected_img_height = 0;
};

} // namespace marlet::result
