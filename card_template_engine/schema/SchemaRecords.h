#pragma once

// Template records: the answer-card template of another layout as the caller
// builds it. The engine only reads them. Coordinates and sizes are pixels of
// the template page image.

#include "MarletExport.h"

#include <memory>
#include <string>
#include <vector>

namespace marlet::schema {

// Element type codes, shared by the template records, the region readers and
// the region results.
enum SchemaObjectType : int {
    kTypePage = 10001,
    kTypeLocatePoint = 20002,
    kTypeOmrExamNumber = 20006,
    kTypeBarcodeExamNumber = 20009,
    kTypeQRCode = 20010,
    kTypeAbsentFlag = 20011,
    kTypeObjective = 20012,
    kTypeOptional = 20013,
    kTypeSubjective = 20014,
    kTypeLocateImage = 20015, // also the score grid
    kTypeScoreGrid = 20015,
    kTypeMosaic = 20016,
    kTypeHandwriteScore = 20017,
    kTypeVerifyArea = 20018,
    kTypeOptionGroup = 30007,
    kTypeOption = 30008,
};

// The leading fields of every element record.
struct MARLET_EXPORT SchemaObject
{
    int id = 0;
    int type = 0;
    std::string name;
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float center_x = 0.0f; // x + width / 2
    float center_y = 0.0f; // y + height / 2

    virtual ~SchemaObject() = default;
};

struct MARLET_EXPORT SchemaOption : SchemaObject
{
    std::string option_name;
    int clip_flag = 0;
};

struct MARLET_EXPORT SchemaAbsentFlag : SchemaObject
{
    std::string option_name;
    int clip_flag = 0;
};

struct MARLET_EXPORT SchemaOptionGroup : SchemaObject
{
    std::vector<SchemaOption> options;
    int reserved = 0;
    std::string label;
    int clip_flag = 0;
};

struct MARLET_EXPORT SchemaOmrExamNumber : SchemaObject
{
    std::vector<SchemaOptionGroup> groups;
};

struct MARLET_EXPORT SchemaObjective : SchemaObject
{
    std::vector<SchemaOptionGroup> groups;
};

struct MARLET_EXPORT SchemaOptional : SchemaObject
{
    std::vector<SchemaOption> options;
    int reserved = 0;
    std::string label;
    int clip_flag = 0;
};

struct MARLET_EXPORT SchemaBarcodeExamNumber : SchemaObject
{
    int reserved = 0;
};

struct MARLET_EXPORT SchemaSubjective : SchemaObject
{
    int clip_flag = 0;
};

struct MARLET_EXPORT SchemaMosaic : SchemaObject
{
};

struct MARLET_EXPORT SchemaVerifyArea : SchemaObject
{
};

// The template page image as downloaded (an encoded image file).
struct MARLET_EXPORT SchemaLocateImage
{
    int id = 0;
    int type = kTypeLocateImage;
    std::string name;
    std::vector<unsigned char> image_data;
    int reserved1 = 0;
    int reserved2 = 0;
};

// An element header followed by further fields; the loader leaves the lists
// holding these empty.
struct MARLET_EXPORT SchemaExtraObject : SchemaObject
{
    std::vector<float> values;
};

struct MARLET_EXPORT SchemaPage
{
    int id = 0;
    int type = kTypePage;
    std::string name;
    int index = -1;
    int width = -1;
    int height = -1;
    float dpi = 150.0f;
    int surface_num = 0;
    std::vector<std::shared_ptr<SchemaObject>> elements;
    std::shared_ptr<SchemaLocateImage> page_image;
    std::vector<SchemaObject> locate_points;
    std::vector<SchemaObject> extra_points;
    std::vector<std::shared_ptr<SchemaExtraObject>> extra_objects_a;
    std::vector<std::shared_ptr<SchemaExtraObject>> extra_objects_b;
};

using SchemaPages = std::vector<SchemaPage>;

} // namespace marlet::schema
