/*
 * Turns the description of a drawn test card into the page schema the readers take, sets up the
 * match and context they need for a given scan, and checks what they read against what was drawn.
 * The element ids link the two ends: makeCardTemplate files each drawn mark, area and grid under
 * its element's id, and expectCardRead looks up the results by that id. ReadingFixture sits
 * between them, deriving both mapping directions and the corrected and upright images from one
 * known transform.
 */
#include "CardSchema.h"

#include "Directions.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

namespace marlet::test {
namespace {

using namespace tallmark::test;

// Fills the fields shared by all schema objects. The centre is kept in fractions: x 10 with width
// 5 gives a centre of 12.5.
template <typename T>
void header(T& e, int id, int type, const std::string& name, const cv::Rect2f& r)
{
    e.id = id;
    e.type = type;
    e.name = name;
    e.x = r.x;
    e.y = r.y;
    e.width = r.width;
    e.height = r.height;
    e.center_x = r.x + r.width / 2;
    e.center_y = r.y + r.height / 2;
}

// Builds a group with its options, advancing the caller's id by one for the group and one per box.
// A group of four boxes starting at 10003 takes 10003 to 10007 and leaves id at 10008.
schema::SchemaOptionGroup makeGroup(const MarkGroup& g, int& id)
{
    schema::SchemaOptionGroup group;
    header(group, id++, schema::kTypeOptionGroup, g.label, g.rect);
    group.label = g.label;
    group.clip_flag = g.clipFlag;
    for (const MarkBox& b : g.boxes) {
        schema::SchemaOption option;
        header(option, id++, schema::kTypeOption, b.name, b.rect);
        option.option_name = b.name;
        option.clip_flag = b.clipFlag;
        group.options.push_back(option);
    }
    return group;
}

} // namespace

// Ids are handed out in one sequence, from 10002 on, across marks, symbols, areas and grids, so no
// two objects share one. The returned template keeps pointers into the card, which must therefore
// outlive it.
CardTemplate makeCardTemplate(const OtherLayoutCard& card, const std::vector<cv::Rect>& symbolRects)
{
    CardTemplate t;
    schema::SchemaPage& page = t.page;
    page.id = 10001;
    page.name = "第1面";
    page.index = 0;
    page.width = card.layout.width;
    page.height = card.layout.height;
    page.dpi = card.layout.dpi;
    page.surface_num = 1;
    int id = 10002;

    for (const MarkElement& m : card.marks) {
        // Taken before the groups draw theirs, so an element's id is lower than those of its
        // groups and options.
        const int elementId = id++;
        t.marks[elementId] = &m;
        switch (m.kind) {
        case MarkElementKind::Objective: {
            auto e = std::make_shared<schema::SchemaObjective>();
            header(*e, elementId, schema::kTypeObjective, m.name, m.rect);
            for (const MarkGroup& g : m.groups)
                e->groups.push_back(makeGroup(g, id));
            page.elements.push_back(e);
            break;
        }
        case MarkElementKind::ExamNumber: {
            auto e = std::make_shared<schema::SchemaOmrExamNumber>();
            header(*e, elementId, schema::kTypeOmrExamNumber, m.name, m.rect);
            for (const MarkGroup& g : m.groups)
                e->groups.push_back(makeGroup(g, id));
            page.elements.push_back(e);
            break;
        }
        case MarkElementKind::Absent: {
            auto e = std::make_shared<schema::SchemaAbsentFlag>();
            // The flag has no groups in the schema, so the geometry, name and clip flag of its
            // single box move up to the element itself.
            header(*e, elementId, schema::kTypeAbsentFlag, m.name, m.groups[0].boxes[0].rect);
            e->option_name = m.groups[0].boxes[0].name;
            e->clip_flag = m.groups[0].boxes[0].clipFlag;
            page.elements.push_back(e);
            break;
        }
        case MarkElementKind::Optional: {
            auto e = std::make_shared<schema::SchemaOptional>();
            header(*e, elementId, schema::kTypeOptional, m.name, m.rect);
            // Only the options are kept, since this element type holds them directly. The group's
            // id is used up all the same, and the clip flag comes from the mark, not from the
            // group.
            const schema::SchemaOptionGroup g = makeGroup(m.groups[0], id);
            e->options = g.options;
            e->clip_flag = m.clipFlag;
            page.elements.push_back(e);
            break;
        }
        }
    }
    // Symbols without a drawn rectangle are left out, and none is filed in the template's maps, so
    // expectCardRead does not look at them.
    for (size_t i = 0; i < card.symbols.size() && i < symbolRects.size(); ++i) {
        auto e = std::make_shared<schema::SchemaBarcodeExamNumber>();
        // Both kinds of symbol share one schema class; the type number alone decides which reader
        // picks the element up.
        header(*e, id++, card.symbols[i].qr ? schema::kTypeQRCode : schema::kTypeBarcodeExamNumber,
               card.symbols[i].qr ? "二维码" : "条码", symbolRegion(symbolRects[i], 10));
        page.elements.push_back(e);
    }
    for (const AreaSpec& a : card.areas) {
        const int elementId = id++;
        t.areas[elementId] = &a;
        if (a.kind == AreaKind::Subjective) {
            auto e = std::make_shared<schema::SchemaSubjective>();
            header(*e, elementId, schema::kTypeSubjective, a.name, a.rect);
            e->clip_flag = a.clipFlag;
            page.elements.push_back(e);
        } else if (a.kind == AreaKind::HandwriteScore) {
            // This kind uses the base schema class and passes on no clip flag; expectCardRead
            // expects a clip for it in every case.
            auto e = std::make_shared<schema::SchemaObject>();
            header(*e, elementId, schema::kTypeHandwriteScore, a.name, a.rect);
            page.elements.push_back(e);
        } else {
            auto e = std::make_shared<schema::SchemaMosaic>();
            header(*e, elementId, schema::kTypeMosaic, a.name, a.rect);
            page.elements.push_back(e);
        }
    }
    for (const ScoreGridSpec& g : card.grids) {
        const int elementId = id++;
        t.grids[elementId] = &g;
        auto e = std::make_shared<schema::SchemaScoreGrid>();
        header(*e, elementId, schema::kTypeScoreGrid, g.name, g.rect);
        // The cell's index is its position in the grid description, whose groups and values must
        // each hold an entry for every cell.
        for (size_t j = 0; j < g.cells(); ++j)
            e->cells.push_back({static_cast<int>(j), g.groups[j], g.values[j]});
        page.elements.push_back(e);
    }
    return t;
}

// Stands in for page matching by filling the match from a known transform, so reader tests do not
// depend on how well matching works. The transform must be invertible, and the page must outlive
// the fixture because the match stores its address.
ReadingFixture::ReadingFixture(const cv::Mat& scan, int direction, const cv::Matx33d& templateToScan,
                               const schema::SchemaPage& page)
{
    match.matched = true;
    match.page = &page;
    match.pageIndex = page.index;
    match.direction = direction;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            match.templateToImage[r][c] = templateToScan(r, c);
    // Taken from the same matrix, so going to the image and back returns to the same template
    // point, up to rounding.
    const cv::Matx33d inverse = templateToScan.inv();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            match.imageToTemplate[r][c] = inverse(r, c);
    buildCorrection(scan, direction, page, cv::Mat(templateToScan), &context);
    context.uprightImage = turnUpright(scan, direction);
}

// Returns all results with the id, in page order, so a caller can tell a missing region from one
// reported twice.
std::vector<std::shared_ptr<result::RegionResult>> resultsOf(const result::PageResult& r, int id)
{
    std::vector<std::shared_ptr<result::RegionResult>> out;
    for (const auto& region : r.objResult)
        if (region->schema_obj_id == id)
            out.push_back(region);
    return out;
}

using namespace tallmark::test;

namespace {

// A clip where asked and only there: an option's clip is its rectangle grown
// by `grow` pixels on every side, a group's is its rectangle.
void expectClip(const std::vector<unsigned char>& bytes, int flag, const result::RegionResult& region, int grow,
                const std::string& what)
{
    // An unrequested clip counts as a failure too, which catches readers that ignore the flag.
    if (flag != 1) {
        EXPECT_TRUE(bytes.empty()) << what;
        return;
    }
    ASSERT_FALSE(bytes.empty()) << what;
    const cv::Mat image = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    // A region of 30 x 20 with grow 3 must give a 36 x 26 image. Bytes that cannot be decoded give
    // an empty image and fail here as well.
    EXPECT_EQ(image.size(), cv::Size(region.corrected_width + 2 * grow, region.corrected_height + 2 * grow)) << what;
}

void expectGroupClips(const MarkGroup& group, const result::SchemaOptionalResult& r, int groupFlag, int grow,
                      const std::string& what)
{
    expectClip(r.clip_jpeg, groupFlag, r, 0, what + " group");
    // Checked before the loop because the boxes index into the option results; a failed assertion
    // leaves only this helper, and the caller carries on.
    ASSERT_EQ(r.options_result.size(), group.boxes.size());
    for (size_t b = 0; b < group.boxes.size(); ++b)
        expectClip(r.options_result[b].clip_jpeg, group.boxes[b].clipFlag, r.options_result[b], grow,
                   what + " option " + group.boxes[b].name);
}

} // namespace

// Checks every region of the card against what was drawn.
void expectCardRead(const CardTemplate& t, const result::PageResult& result, const std::string& what)
{
    // Adds the caller's label to each failure below, which tells apart runs over several scans or
    // directions.
    SCOPED_TRACE(what);
    for (const auto& [id, mark] : t.marks) {
        switch (mark->kind) {
        case MarkElementKind::Objective: {
            const auto* r = onlyResult<result::ObjectiveResult>(result, id);
            ASSERT_NE(r, nullptr) << mark->name;
            ASSERT_EQ(r->group_results.size(), mark->groups.size());
            for (size_t q = 0; q < mark->groups.size(); ++q) {
                EXPECT_EQ(r->group_results[q].selected_options, mark->groups[q].expectedAnswer())
                    << mark->name << " question " << q + 1;
                // Only a clean mark may count as selected; a box with any other kind of mark must
                // be read as not selected.
                for (size_t b = 0; b < mark->groups[q].boxes.size(); ++b)
                    EXPECT_EQ(r->group_results[q].options_result[b].is_selected,
                              mark->groups[q].boxes[b].mark == Mark::Clean);
                expectGroupClips(mark->groups[q], r->group_results[q], mark->groups[q].clipFlag, 3, mark->name);
            }
            break;
        }
        case MarkElementKind::ExamNumber: {
            const auto* r = onlyResult<result::OmrExamNumberResult>(result, id);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->result, mark->expectedExamNumber());
            ASSERT_EQ(r->group_results.size(), mark->groups.size());
            for (size_t c = 0; c < mark->groups.size(); ++c) {
                EXPECT_EQ(r->group_results[c].selected_options, mark->groups[c].expectedAnswer()) << "column " << c;
                // Option clips of the exam number are expected with a margin of 5 pixels, against
                // 3 for the other marks.
                expectGroupClips(mark->groups[c], r->group_results[c], mark->groups[c].clipFlag, 5, mark->name);
            }
            break;
        }
        case MarkElementKind::Absent: {
            const auto* r = onlyResult<result::AbsenResult>(result, id);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->is_selected, mark->groups[0].boxes[0].mark == Mark::Clean);
            expectClip(r->clip_jpeg, mark->groups[0].boxes[0].clipFlag, *r, 3, mark->name);
            break;
        }
        case MarkElementKind::Optional: {
            const auto* r = onlyResult<result::SchemaOptionalResult>(result, id);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->selected_options, mark->groups[0].expectedAnswer()) << mark->name;
            expectGroupClips(mark->groups[0], *r, mark->clipFlag, 3, mark->name);
            break;
        }
        }
    }
    for (const auto& [id, area] : t.areas) {
        const auto found = resultsOf(result, id);
        ASSERT_EQ(found.size(), 1u) << area->name;
        // Null for a result of another class; the test for null waits until mosaics, which need
        // only the right class, are dealt with.
        const auto* clip = dynamic_cast<const result::SubjectiveResult*>(found[0].get());
        if (area->kind == AreaKind::Mosaic) {
            EXPECT_NE(dynamic_cast<const result::MosaicResult*>(found[0].get()), nullptr);
            continue;
        }
        ASSERT_NE(clip, nullptr);
        // Handwritten scores need a clip regardless of the flag, other areas here only when it is
        // 1. The clip must match the corrected size exactly, with no margin.
        const bool wanted = area->kind == AreaKind::HandwriteScore || area->clipFlag == 1;
        EXPECT_EQ(clip->clip_jpeg.empty(), !wanted) << area->name;
        if (wanted) {
            const cv::Mat image = cv::imdecode(clip->clip_jpeg, cv::IMREAD_UNCHANGED);
            EXPECT_EQ(image.size(), cv::Size(clip->corrected_width, clip->corrected_height)) << area->name;
        }
    }
}

} // namespace marlet::test
