/*
 * Turns a card template into the marks to look for on each surface, with a constraint tree that
 * decides whether the marks found identify it. buildExpectedMarkLayout does not check its input;
 * checkCardTemplate does that as a separate step. A layout can then be turned to a scan direction,
 * and evaluateMarkConstraints takes the matched pairs and works through the tree from its root.
 * Marks and constraints are tied together by id, and turning keeps the ids, so one tree serves all
 * directions.
 */
#include "PageCutter/SheetLayout.h"

#include "QLNFMarkCardStruct.h"

#include <map>
#include <set>
#include <stdexcept>

namespace identify {

namespace {

// Values follow the field order of SheetLayout, so moving a field there shifts them here. The five
// records differ only in the last two, the cut page size.
const SheetLayout kA3Three{0, 0, 20.0f, 20, 20, -130, -142, 40, 21, 80.0f, 3307, 2338};
const SheetLayout kA3Two{0, 0, 20.0f, 20, 20, -130, -142, 40, 21, 80.0f, 3307, 2338};
const SheetLayout k8kTwo{0, 0, 20.0f, 20, 20, -130, -142, 40, 21, 80.0f, 3071, 2126};
const SheetLayout k8kThree{0, 0, 20.0f, 20, 20, -130, -142, 40, 21, 80.0f, 3071, 2126};
const SheetLayout kA4{0, 0, 20.0f, 20, 20, -130, -142, 40, 21, 80.0f, 1653, 2338};

float markCentreX(const QLNFOneLocation& u, const SheetLayout& L)
{
    return float(u.locationPos.x + L.offsetX) + L.markWidth * 0.5f;
}

// Uses the template's own height, halved as an integer: y = 200 and height 21 give 210, not 210.5.
// markCentreX takes its width from the sheet table instead.
float markCentreY(const QLNFOneLocation& u, const SheetLayout& L)
{
    return float(u.locationPos.height / 2 + u.locationPos.y + L.offsetY);
}

bool holds(const MarkConstraint& c, int memberIndex, const std::set<int>& found,
           const std::map<int, const MarkConstraint*>& byId);

// Recurses through holds for nested constraints, so they must not form a cycle. With no members,
// "any" is false and "all" is true: an empty list of clear code bits passes, while a surface
// without anchors fails.
bool evaluate(const MarkConstraint& c, const std::set<int>& found,
              const std::map<int, const MarkConstraint*>& byId)
{
    const int n = int(c.members.size());
    switch (c.quantifier) {
    case 0:
        for (int i = 0; i < n; ++i)
            if (holds(c, i, found, byId))
                return true;
        return false;
    case 1:
        for (int i = 0; i < n; ++i)
            if (!holds(c, i, found, byId))
                return false;
        return true;
    case 2: {
        int k = 0;
        for (int i = 0; i < n; ++i) {
            if (holds(c, i, found, byId) && ++k >= c.count)
                return true;
        }
        return false;
    }
    case 3: {
        int k = 0;
        for (int i = 0; i < n; ++i)
            if (holds(c, i, found, byId))
                ++k;
        return k <= c.count;
    }
    default:
        return false;
    }
}

bool holds(const MarkConstraint& c, int memberIndex, const std::set<int>& found,
           const std::map<int, const MarkConstraint*>& byId)
{
    const int id = c.members[memberIndex];
    switch (c.kind) {
    case 0:
        return found.count(id) != 0;
    case 1:
        return found.count(id) == 0;
    case 2:
        // at throws std::out_of_range when the id names no constraint of this layout.
        return evaluate(*byId.at(id), found, byId);
    default:
        return false;
    }
}

}  // namespace

// Points at a constant defined above, so the result is never null and must not be freed.
const SheetLayout* getSheetLayout(const std::string& sheetType)
{
    if (sheetType == "A3-3")
        return &kA3Three;
    if (sheetType == "A3-2")
        return &kA3Two;
    if (sheetType == "8k-2")
        return &k8kTwo;
    if (sheetType == "8k-3")
        return &k8kThree;
    return &kA4;
}

int pagesPerSurface(const std::string& sheetType)
{
    if (sheetType == "A3-3" || sheetType == "8k-3")
        return 3;
    if (sheetType == "A3-2" || sheetType == "8k-2")
        return 2;
    return 1;
}

bool buildExpectedMarkLayout(const QLNFMarkCardStruct& card, std::vector<SurfaceMarkLayout>& layouts)
{
    const SheetLayout& L = *getSheetLayout(card.sheetType);
    std::vector<SurfaceMarkLayout> out;
    // One counter numbers marks and constraints over all surfaces. A first surface with one page
    // and marks 1 to 4 uses 1 to 8 for marks and blanks, 9 to 16 and 17 to 24 for the two code
    // groups and 25 to 28 for the top constraints; the next surface starts at 29.
    int nextId = 1;
    for (const QLNFOneSurfaceInfo& surface : card.surfaces) {
        SurfaceMarkLayout layout;
        layout.surfaceIndex = surface.surfaceNum - 1;
        layout.width = surface.width;
        layout.height = surface.height;
        layout.templateDpi = kTemplateDpi;

        // These point into card, which outlives the loop. One stays null when the first page lacks
        // mark 1 or the last page lacks mark 2.
        const QLNFOneLocation* anchorA = nullptr;
        const QLNFOneLocation* anchorB = nullptr;
        std::vector<int> anchorIds;
        std::vector<int> sideBlankIds;
        const int pageCount = int(surface.pages.size());
        for (int j = 0; j < pageCount; ++j) {
            const bool first = j == 0;
            const bool last = j == pageCount - 1;
            for (const QLNFOneLocation& u : surface.pages[j].locationInfo) {
                ExpectedMark mark;
                mark.x = markCentreX(u, L);
                mark.y = markCentreY(u, L);
                mark.width = float(L.markWidth);
                mark.height = float(L.markHeight);
                mark.id = nextId++;
                layout.presentMarks.push_back(mark);
                if (u.locationNum == 1 && first) {
                    anchorA = &u;
                    anchorIds.push_back(mark.id);
                }
                if (u.locationNum == 2 && last) {
                    anchorB = &u;
                    anchorIds.push_back(mark.id);
                }
                // The blank lies to the right of mark 4, of mark 2 on the last page and of mark 1
                // after the first page, otherwise to the left. Beside an anchor this is the side
                // away from its code marks.
                const float side = ((u.locationNum == 1 && !first) || (u.locationNum == 2 && last)
                                    || u.locationNum == 4)
                                       ? 1.0f
                                       : -1.0f;
                ExpectedMark blank = mark;
                // With x = 100 and a template width of 20, the mark centre is 110 and the step 20
                // + 20 = 40, so the blank is centred at 150 or 70.
                blank.x = (float(u.locationPos.width) + L.markGap) * side
                          + float(u.locationPos.x + L.offsetX) + L.markWidth * 0.5f;
                blank.id = nextId++;
                layout.absentMarks.push_back(blank);
                sideBlankIds.push_back(blank.id);
            }
        }

        // Surface number code beside each anchor. A template without an anchor
        // has no code positions there; the code group then needs the other one.
        std::vector<int> codeGroupIds;
        const QLNFOneLocation* anchors[2] = {anchorA, anchorB};
        const float steps[2] = {1.0f, -1.0f};
        for (int a = 0; a < 2; ++a) {
            const QLNFOneLocation* anchor = anchors[a];
            if (!anchor)
                continue;
            std::vector<int> setIds;
            std::vector<int> clearIds;
            for (int b = 0; b < 5; ++b) {
                ExpectedMark code;
                code.x = float(anchor->locationPos.x + L.offsetX) + L.markWidth * 0.5f
                         + (float(anchor->locationPos.width) + L.markGap) * steps[a] * float(b + 1);
                code.y = markCentreY(*anchor, L);
                code.width = float(L.markWidth);
                code.height = float(L.markHeight);
                code.id = nextId++;
                // The lowest bit sits nearest the anchor. Surface 5 is binary 00101, so positions
                // 1 and 3 must show a mark and positions 2, 4 and 5 must be empty.
                if ((surface.surfaceNum >> b) & 1) {
                    layout.presentMarks.push_back(code);
                    setIds.push_back(code.id);
                } else {
                    layout.absentMarks.push_back(code);
                    clearIds.push_back(code.id);
                }
            }
            MarkConstraint setC{nextId++, 0, 1, setIds, int(setIds.size())};
            MarkConstraint clearC{nextId++, 1, 1, clearIds, int(clearIds.size())};
            MarkConstraint group{nextId++, 2, 1, {setC.id, clearC.id}, 2};
            codeGroupIds.push_back(group.id);
            layout.constraints.push_back(setC);
            layout.constraints.push_back(clearC);
            layout.constraints.push_back(group);
        }

        const int n = nextId;
        nextId += 4;
        // In order: at least one anchor found, all side blanks empty, at least one code group
        // correct, and a root needing all three. The root must be pushed last, because
        // evaluateMarkConstraints starts from the last entry.
        layout.constraints.push_back({n, 0, 0, anchorIds, int(anchorIds.size())});
        layout.constraints.push_back({n + 1, 1, 1, sideBlankIds, int(sideBlankIds.size())});
        layout.constraints.push_back({n + 2, 2, 0, codeGroupIds, int(codeGroupIds.size())});
        layout.constraints.push_back({n + 3, 2, 1, {n + 1, n + 2, n}, 3});
        out.push_back(std::move(layout));
    }
    layouts = std::move(out);
    return true;
}

// x and y arrive by value, so outX and outY may be the caller's same variables. For w = 1000, h =
// 700 and point (10, 20), direction 2 gives (20, 989), 4 gives (989, 679) and 8 gives (679, 10).
// Another direction writes nothing.
void rotateTemplatePoint(float x, float y, int w, int h, int direction, float& outX, float& outY)
{
    switch (direction) {
    case 1:
        outX = x;
        outY = y;
        break;
    case 2:
        outX = y;
        outY = float(w - 1) - x;
        break;
    case 4:
        outX = float(w - 1) - x;
        outY = float(h - 1) - y;
        break;
    case 8:
        outX = float(h - 1) - y;
        outY = x;
        break;
    default:
        break;
    }
}

SurfaceMarkLayout rotateSurfaceMarkLayout(const SurfaceMarkLayout& layout, int direction)
{
    SurfaceMarkLayout turned = layout;
    const bool quarter = !(direction == 1 || direction == 4);
    if (quarter) {
        turned.width = layout.height;
        turned.height = layout.width;
    }
    auto turn = [&](std::vector<ExpectedMark>& marks) {
        for (ExpectedMark& m : marks) {
            rotateTemplatePoint(m.x, m.y, layout.width, layout.height, direction, m.x, m.y);
            if (quarter)
                std::swap(m.width, m.height);
        }
    };
    turn(turned.presentMarks);
    turn(turned.absentMarks);
    return turned;
}

// Translates pair indices into mark ids first. Indices outside presentMarks are skipped, and a
// mark paired twice counts once because found is a set. A layout without constraints passes.
int evaluateMarkConstraints(const SurfaceMarkLayout& layout, const std::vector<std::pair<int, int>>& pairs)
{
    if (layout.constraints.empty())
        return 0;
    std::set<int> found;
    for (const auto& p : pairs) {
        if (p.first >= 0 && p.first < int(layout.presentMarks.size()))
            found.insert(layout.presentMarks[p.first].id);
    }
    std::map<int, const MarkConstraint*> byId;
    for (const MarkConstraint& c : layout.constraints)
        byId[c.id] = &c;
    return evaluate(layout.constraints.back(), found, byId) ? 0 : 1;
}

// Stops at the first fault. why may be null, and it is left alone on success.
bool checkCardTemplate(const QLNFMarkCardStruct& card, std::string* why)
{
    auto fail = [why](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    for (size_t s = 0; s < card.surfaces.size(); ++s) {
        const QLNFOneSurfaceInfo& surface = card.surfaces[s];
        if (surface.surfaceNum < 1)
            return fail("surface " + std::to_string(s) + " has a bad surface number "
                        + std::to_string(surface.surfaceNum));
        if (surface.width <= 0 || surface.height <= 0)
            return fail("surface " + std::to_string(surface.surfaceNum) + " has no size");
        for (const QLNFOnePageInfo& page : surface.pages) {
            int seen[5] = {0, 0, 0, 0, 0};
            for (const QLNFOneLocation& u : page.locationInfo) {
                // This test must come before the count, since the number indexes seen; slot 0
                // stays unused.
                if (u.locationNum < 1 || u.locationNum > 4)
                    return fail("page " + std::to_string(page.pageNum) + " has locate mark number "
                                + std::to_string(u.locationNum));
                ++seen[u.locationNum];
            }
            for (int n = 1; n <= 4; ++n) {
                if (seen[n] != 1)
                    return fail("page " + std::to_string(page.pageNum) + " has locate mark "
                                + std::to_string(n) + " " + std::to_string(seen[n]) + " times");
            }
        }
    }
    return true;
}

}  // namespace identify
