#pragma once

// Paper types of own cards and the marks every surface must show: the sheet
// layout table, the expected mark layout of each surface, its turned forms and
// the constraint tree that says which found marks make a surface.

#include "QuillonExport.h"

#include <string>
#include <utility>
#include <vector>

struct QLNFMarkCardStruct;

namespace identify {

struct SheetLayout {
    int offsetX;
    int offsetY;
    float markGap;
    int markWidth;
    int markHeight;
    int extra1;
    int extra2;
    int extra3;
    int extra4;
    float extra5;
    int pageWidth;   // one cut page at 200 dpi
    int pageHeight;
};

// Exact, case-sensitive lookup; any other text selects the A4 record.
QUILLON_EXPORT const SheetLayout* getSheetLayout(const std::string& sheetType);

// Pages side by side on one surface: 3, 2 or 1 (same exact rule as the layout).
QUILLON_EXPORT int pagesPerSurface(const std::string& sheetType);

constexpr float kTemplateDpi = 115.0f;
constexpr int kCutDpi = 200;

struct ExpectedMark {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    int id = 0;
};

struct MarkConstraint {
    int id = 0;
    int kind = 0;        // 0 members found, 1 members not found, 2 members are constraints
    int quantifier = 0;  // 0 any, 1 all, 2 at least count, 3 at most count
    std::vector<int> members;
    int count = 0;
};

struct SurfaceMarkLayout {
    int surfaceIndex = 0;
    int width = 0;
    int height = 0;
    float templateDpi = kTemplateDpi;
    std::vector<ExpectedMark> presentMarks;
    std::vector<ExpectedMark> absentMarks;
    std::vector<MarkConstraint> constraints;  // root last
};

QUILLON_EXPORT bool buildExpectedMarkLayout(const QLNFMarkCardStruct& card,
                                            std::vector<SurfaceMarkLayout>& layouts);

QUILLON_EXPORT SurfaceMarkLayout rotateSurfaceMarkLayout(const SurfaceMarkLayout& layout,
                                                         int direction);

QUILLON_EXPORT void rotateTemplatePoint(float x, float y, int w, int h, int direction,
                                        float& outX, float& outY);

// 0 when the root constraint holds for the pairs (present-mark index, image
// point index), 1 when it does not.
QUILLON_EXPORT int evaluateMarkConstraints(const SurfaceMarkLayout& layout,
                                           const std::vector<std::pair<int, int>>& pairs);

// Checks the parts of a card template that location, cutting and marker
// mapping index by: every page has the locate marks 1 to 4, each exactly once,
// and every surface has a size and a number from 1. Fills why on failure.
QUILLON_EXPORT bool checkCardTemplate(const QLNFMarkCardStruct& card, std::string* why);

}  // namespace identify
