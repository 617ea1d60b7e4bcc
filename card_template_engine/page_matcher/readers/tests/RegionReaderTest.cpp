// The region readers on small hand-made pages whose scan is the template
// itself (identity mapping at 200 dpi).

#include "CardSchema.h"

#include "page_matcher/readers/AbsentFlagOMRReader.h"
#include "page_matcher/readers/ClipAreaReader.h"
#include "page_matcher/readers/ExamineeNumberOMRReader.h"
#include "page_matcher/readers/GridScoreReader.h"
#include "page_matcher/readers/HandwriteScoreReader.h"
#include "page_matcher/readers/MosaicReader.h"
#include "page_matcher/readers/OptionalQuestionOMRReader.h"
#include "page_matcher/readers/QuestionOMRReader.h"
#include "page_matcher/readers/SymbolRegion.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using namespace marlet;
using marlet::test::ReadingFixture;

// Builds a schema element of the wanted type with the fields that the tests here share. Whatever
// else the type holds keeps its default, so a test sets flags, option names, groups or cells
// itself. The rectangle goes in unchecked: negative or zero sizes reach the readers as given,
// which the symbol region test needs.
template <typename T>
std::shared_ptr<T> element(int id, int type, cv::Rect2f r, const std::string& name = "区域")
{
    auto e = std::make_shared<T>();
    e->id = id;
    e->type = type;
    e->name = name;
    e->x = r.x;
    e->y = r.y;
    e->width = r.width;
    e->height = r.height;
    return e;
}

// An empty page at 200 dpi. Together with the identity mapping in Reading, one template unit is
// one scan pixel, so expected positions can be read straight from the rectangles of the elements.
schema::SchemaPage pageOf(int width, int height)
{
    schema::SchemaPage page;
    page.index = 0;
    page.width = width;
    page.height = height;
    page.dpi = 200.0f;
    page.surface_num = 1;
    return page;
}

// Keeps everything one reading needs alive together. The order of the members matters: they are
// initialised as declared, and the fixture is built from scan and page, so both must stand before
// it.
struct Reading
{
    cv::Mat scan;
    schema::SchemaPage page;
    std::unique_ptr<ReadingFixture> fixture;
    result::PageResult result;

    // The fixture is given the member scan, as the parameter has already been moved from.
    // Direction 1 and the identity matrix put the template exactly on the image.
    Reading(cv::Mat image, schema::SchemaPage p)
        : scan(std::move(image))
        , page(std::move(p))
        , fixture(std::make_unique<ReadingFixture>(scan, 1, cv::Matx33d::eye(), page))
    {
    }
    // Every call writes into the same result, so several readers run on one Reading add their
    // regions one after the other, in the order of the calls.
    bool run(ObjReader& reader)
    {
        return reader.read(scan, &fixture->context, &page, &fixture->match, result);
    }
    // Tells whether a reader caused the corrected images to be made. The static_cast is not
    // checked at run time, so the provider in the fixture's context must really be a
    // CorrectedImageProvider.
    bool cornerPagesMade() const
    {
        return static_cast<CorrectedImageProvider*>(fixture->context.colorProvider.get())->made();
    }
};

// IMREAD_UNCHANGED keeps the stored number of channels. The default mode would turn a grey clip
// into three channels, and a check of the channels would then prove nothing.
cv::Mat decoded(const std::vector<unsigned char>& bytes)
{
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

TEST(ClipAreaReader, AreasInOrderWithClipsWhereAsked)
{
    schema::SchemaPage page = pageOf(800, 600);
    // The middle area asks for no clip, which shows that the flag is followed per area and that an
    // area without a clip still gets its result in its place.
    const int flags[] = {1, 0, 1};
    for (int i = 0; i < 3; ++i) {
        // The areas start at x = 20, 270 and 520 and all end inside the 800 wide page, so nothing
        // is cut here. The height of 120.6 is there for the rounding: 120 is expected below, so
        // the fraction is dropped and not rounded up to 121.
        auto e = element<schema::SchemaSubjective>(i + 1, schema::kTypeSubjective, {20.0f + 250 * i, 50, 200, 120.6f});
        e->clip_flag = flags[i];
        page.elements.push_back(e);
    }
    cv::Mat scan(600, 800, CV_8UC1, cv::Scalar(255));
    Reading r(scan, page);
    ClipAreaReader reader;
    ASSERT_TRUE(r.run(reader));
    ASSERT_EQ(r.result.objResult.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        auto* s = dynamic_cast<result::SubjectiveResult*>(r.result.objResult[static_cast<size_t>(i)].get());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->schema_obj_id, i + 1);
        EXPECT_EQ(s->result_type, schema::kTypeSubjective);
        EXPECT_EQ(s->corrected_width, 200);
        EXPECT_EQ(s->corrected_height, 120);
        if (flags[i] == 1) {
            const cv::Mat clip = decoded(s->clip_jpeg);
            EXPECT_EQ(clip.size(), cv::Size(s->corrected_width, s->corrected_height));
        } else {
            EXPECT_TRUE(s->clip_jpeg.empty());
        }
    }
}

TEST(ClipAreaReader, AreaOverThePageEdgeIsCutAtThePage)
{
    schema::SchemaPage page = pageOf(800, 600);
    // Reaches to x = 850 and y = 620 on a page of 800 by 600, so 100 by 100 pixels remain from
    // (700, 500).
    auto over = element<schema::SchemaSubjective>(1, schema::kTypeSubjective, {700, 500, 150, 120});
    over->clip_flag = 1;
    // Begins at x = 900, wholly beyond the page. It asks for a clip too, so an empty clip can only
    // come from its position.
    auto outside = element<schema::SchemaSubjective>(2, schema::kTypeSubjective, {900, 100, 100, 100});
    outside->clip_flag = 1;
    page.elements = {over, outside};
    Reading r(cv::Mat(600, 800, CV_8UC1, cv::Scalar(255)), page);
    ClipAreaReader reader;
    ASSERT_TRUE(r.run(reader));
    ASSERT_EQ(r.result.objResult.size(), 2u);
    auto* cut = dynamic_cast<result::SubjectiveResult*>(r.result.objResult[0].get());
    EXPECT_EQ(cv::Rect(cut->corrected_x, cut->corrected_y, cut->corrected_width, cut->corrected_height),
              cv::Rect(700, 500, 100, 100));
    EXPECT_EQ(decoded(cut->clip_jpeg).size(), cv::Size(100, 100));
    auto* off = dynamic_cast<result::SubjectiveResult*>(r.result.objResult[1].get());
    EXPECT_TRUE(off->clip_jpeg.empty());
    EXPECT_EQ(off->schema_obj_id, 2);
}

TEST(HandwriteScoreReader, ClipOfTheAreaAlsoAtThePageEdge)
{
    schema::SchemaPage page = pageOf(800, 600);
    // The first area lies inside the page. The second runs from x = -20 to 80 and from y = 550 to
    // 630, which leaves 80 by 50 pixels. The third ends at x = -200 and leaves nothing.
    page.elements = {element<schema::SchemaObject>(1, schema::kTypeHandwriteScore, {100, 100, 200, 80}),
                     element<schema::SchemaObject>(2, schema::kTypeHandwriteScore, {-20, 550, 100, 80}),
                     element<schema::SchemaObject>(3, schema::kTypeHandwriteScore, {-300, 100, 100, 80})};
    // A colour scan, so that the check for three channels below shows the clip keeps its colour.
    cv::Mat scan(600, 800, CV_8UC3, cv::Scalar(255, 255, 255));
    Reading r(scan, page);
    HandwriteScoreReader reader;
    ASSERT_TRUE(r.run(reader));
    ASSERT_EQ(r.result.objResult.size(), 3u);
    auto clipOf = [&](size_t i) {
        return decoded(dynamic_cast<result::SubjectiveResult*>(r.result.objResult[i].get())->clip_jpeg);
    };
    EXPECT_EQ(clipOf(0).size(), cv::Size(200, 80));
    EXPECT_EQ(clipOf(0).channels(), 3);
    EXPECT_EQ(clipOf(1).size(), cv::Size(80, 50));
    EXPECT_TRUE(dynamic_cast<result::SubjectiveResult*>(r.result.objResult[2].get())->clip_jpeg.empty());
}

TEST(MosaicReader, PlacesAreasWithoutMakingImages)
{
    schema::SchemaPage page = pageOf(800, 600);
    for (int i = 0; i < 3; ++i)
        page.elements.push_back(element<schema::SchemaMosaic>(i + 1, schema::kTypeMosaic, {10.0f + 100 * i, 10, 80, 40}));
    Reading r(cv::Mat(600, 800, CV_8UC1, cv::Scalar(255)), page);
    MosaicReader reader;
    ASSERT_TRUE(r.run(reader));
    ASSERT_EQ(r.result.objResult.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.result.objResult[i]->schema_obj_id, static_cast<int>(i) + 1);
        EXPECT_EQ(r.result.objResult[i]->corrected_x, 10 + 100 * static_cast<int>(i));
        // With the identity mapping the position on the scan equals the corrected one: 10, 110 and
        // 210 for both.
        EXPECT_EQ(r.result.objResult[i]->x, 10 + 100 * static_cast<int>(i));
        EXPECT_EQ(r.result.objResult[i]->vertexsOnOrgImg.size(), 4u);
    }
    // Placing the areas needs only the geometry; the corrected images must not be made for it.
    EXPECT_FALSE(r.cornerPagesMade());
}

TEST(OmrReaders, PageWithoutTheirElementsTouchesNoImage)
{
    schema::SchemaPage page = pageOf(400, 300);
    // A mosaic is an element that none of the readers below handles, so the page is not empty but
    // holds no work for them.
    page.elements.push_back(element<schema::SchemaMosaic>(1, schema::kTypeMosaic, {10, 10, 80, 40}));
    Reading r(cv::Mat(300, 400, CV_8UC1, cv::Scalar(255)), page);
    QuestionOMRReader objective;
    AbsentFlagOMRReader absent;
    ExamineeNumberOMRReader number;
    OptionalQuestionOMRReader optional;
    ClipAreaReader clips;
    HandwriteScoreReader scores;
    GridScoreReader grids;
    // A reader with nothing to do must still report success. All of them share one Reading, so the
    // two checks after the loop cover the whole row.
    for (ObjReader* reader : std::vector<ObjReader*>{&objective, &absent, &number, &optional, &clips, &scores, &grids})
        EXPECT_TRUE(r.run(*reader)) << reader->name();
    EXPECT_TRUE(r.result.objResult.empty());
    EXPECT_FALSE(r.cornerPagesMade());
}

TEST(AbsentFlagOMRReader, EachBoxJudgedOnItsOwn)
{
    schema::SchemaPage page = pageOf(400, 300);
    auto filled = element<schema::SchemaAbsentFlag>(7, schema::kTypeAbsentFlag, {60, 60, 40, 24}, "缺考");
    // Both boxes carry the same option name, so a result can be told apart only by its element and
    // not by the option.
    filled->option_name = "Q";
    filled->clip_flag = 1;
    auto empty = element<schema::SchemaAbsentFlag>(8, schema::kTypeAbsentFlag, {200, 60, 40, 24}, "缺考2");
    empty->option_name = "Q";
    page.elements = {filled, empty};
    cv::Mat scan(300, 400, CV_8UC1, cv::Scalar(250));
    // Both boxes get a dark printed outline, so the outline alone must not count as a mark.
    cv::rectangle(scan, cv::Rect(60, 60, 40, 24), cv::Scalar(30), 2);
    cv::rectangle(scan, cv::Rect(200, 60, 40, 24), cv::Scalar(30), 2);
    // The mark covers the first box and one pixel around it, hiding its outline; the second box
    // keeps paper grey 250 inside.
    scan(cv::Rect(59, 59, 42, 26)).setTo(25);
    Reading r(scan, page);
    AbsentFlagOMRReader reader;
    ASSERT_TRUE(r.run(reader));
    ASSERT_EQ(r.result.objResult.size(), 2u);
    auto* first = dynamic_cast<result::AbsenResult*>(r.result.objResult[0].get());
    auto* second = dynamic_cast<result::AbsenResult*>(r.result.objResult[1].get());
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->is_selected);
    EXPECT_FALSE(second->is_selected);
    EXPECT_EQ(first->schema_obj_id, 7);
    EXPECT_EQ(first->result_type, schema::kTypeAbsentFlag);
    EXPECT_EQ(first->option_name, "Q");
    // 40 + 2 * 3 = 46 and 24 + 2 * 3 = 30.
    EXPECT_EQ(decoded(first->clip_jpeg).size(), cv::Size(46, 30)); // grown by 3
    EXPECT_TRUE(second->clip_jpeg.empty());
}

TEST(OmrReaders, BoxesOffThePageAreNotFilled)
{
    // An absence box and a question lying beyond the page: defined results,
    // not filled, and the reading goes on.
    schema::SchemaPage page = pageOf(400, 300);
    auto absent = element<schema::SchemaAbsentFlag>(1, schema::kTypeAbsentFlag, {500, 60, 40, 24});
    absent->clip_flag = 1;
    auto objective = element<schema::SchemaObjective>(2, schema::kTypeObjective, {380, 100, 200, 30});
    schema::SchemaOptionGroup group;
    group.x = 380;
    group.y = 100;
    group.width = 200;
    group.height = 30;
    group.clip_flag = 1;
    for (int b = 0; b < 4; ++b) {
        schema::SchemaOption o;
        // The boxes start at x = 385, 445, 505 and 565 on a page 400 wide: the first is cut by the
        // edge after 15 of its 36 pixels, the other three lie wholly outside.
        o.x = 385.0f + 60 * b;
        o.y = 105;
        o.width = 36;
        o.height = 20;
        o.option_name = std::string(1, static_cast<char>('A' + b));
        o.clip_flag = 1;
        group.options.push_back(o);
    }
    objective->groups = {group};
    page.elements = {absent, objective};
    Reading r(cv::Mat(300, 400, CV_8UC1, cv::Scalar(250)), page);
    AbsentFlagOMRReader absentReader;
    QuestionOMRReader objectiveReader;
    // The order of the two runs fixes the indices used below: the absence box comes first, the
    // question second.
    ASSERT_TRUE(r.run(absentReader));
    ASSERT_TRUE(r.run(objectiveReader));
    ASSERT_EQ(r.result.objResult.size(), 2u);
    auto* a = dynamic_cast<result::AbsenResult*>(r.result.objResult[0].get());
    EXPECT_FALSE(a->is_selected);
    EXPECT_TRUE(a->clip_jpeg.empty());
    auto* o = dynamic_cast<result::ObjectiveResult*>(r.result.objResult[1].get());
    ASSERT_EQ(o->group_results.size(), 1u);
    EXPECT_EQ(o->group_results[0].selected_options, "");
    // Options off the page are still listed, so the list keeps one entry for each option of the
    // schema.
    EXPECT_EQ(o->group_results[0].options_result.size(), 4u);
}

TEST(ExamineeNumberOMRReader, FirstByteOfTheFirstFilledBubble)
{
    schema::SchemaPage page = pageOf(400, 300);
    auto grid = element<schema::SchemaOmrExamNumber>(1, schema::kTypeOmrExamNumber, {40, 40, 80, 100}, "考号");
    cv::Mat scan(300, 400, CV_8UC1, cv::Scalar(250));
    // Names of more than one byte, so that the first byte of a name and the whole name differ and
    // the test can tell which of them is used.
    const std::vector<std::string> names = {"甲", "乙"};
    for (int c = 0; c < 2; ++c) {
        schema::SchemaOptionGroup column;
        column.x = 40.0f + 40 * c;
        column.y = 40;
        column.width = 32;
        column.height = 60;
        // Only the second column, the one left empty, asks for a clip: the clip follows the flag
        // and not the mark.
        column.clip_flag = c;
        for (int d = 0; d < 2; ++d) {
            schema::SchemaOption bubble;
            bubble.x = 44.0f + 40 * c;
            bubble.y = 44.0f + 26 * d;
            bubble.width = 24;
            bubble.height = 16;
            bubble.option_name = names[static_cast<size_t>(d)];
            column.options.push_back(bubble);
            const cv::Rect r(static_cast<int>(bubble.x), static_cast<int>(bubble.y), 24, 16);
            cv::rectangle(scan, r, cv::Scalar(30), 2);
            // Only the lower bubble of the first column is filled; the second column has nothing
            // but printed outlines.
            if (c == 0 && d == 1)
                scan(r).setTo(25);
        }
        grid->groups.push_back(column);
    }
    page.elements = {grid};
    Reading r(scan, page);
    ExamineeNumberOMRReader reader;
    ASSERT_TRUE(r.run(reader));
    ASSERT_EQ(r.result.objResult.size(), 1u);
    auto* number = dynamic_cast<result::OmrExamNumberResult*>(r.result.objResult[0].get());
    ASSERT_NE(number, nullptr);
    // One byte per column: the first byte of the filled bubble's name, then "!" for the column
    // without a mark.
    EXPECT_EQ(number->result, std::string(1, names[1][0]) + "!");
    // The group result keeps the whole name, unlike the number above.
    EXPECT_EQ(number->group_results[0].selected_options, "乙");
    EXPECT_TRUE(number->group_results[0].clip_jpeg.empty());
    EXPECT_FALSE(number->group_results[1].clip_jpeg.empty());
    EXPECT_TRUE(number->group_results[0].options_result[1].is_selected);
    EXPECT_FALSE(number->group_results[0].options_result[0].is_selected);
}

TEST(GridScoreReader, GridWithoutCellsOrOffThePageGivesNoScore)
{
    schema::SchemaPage page = pageOf(400, 300);
    page.elements = {element<schema::SchemaScoreGrid>(1, schema::kTypeScoreGrid, {40, 40, 200, 40}),
                     element<schema::SchemaScoreGrid>(2, schema::kTypeScoreGrid, {600, 40, 200, 40})};
    // The cast fits because this element was made as a SchemaScoreGrid just above. With four cells
    // in place, only its position at x = 600, beyond the 400 wide page, can keep it from a score;
    // the first grid lies on the page but has no cells.
    std::static_pointer_cast<schema::SchemaScoreGrid>(page.elements[1])->cells.resize(4, {0, 1, 1.0f});
    Reading r(cv::Mat(300, 400, CV_8UC1, cv::Scalar(250)), page);
    GridScoreReader reader;
    ASSERT_TRUE(r.run(reader));
    ASSERT_EQ(r.result.objResult.size(), 2u);
    for (const auto& region : r.result.objResult) {
        auto* grid = dynamic_cast<result::SchemaGridScoreResult*>(region.get());
        ASSERT_NE(grid, nullptr);
        // No score is the empty string, which stays distinct from a score of "0".
        EXPECT_EQ(grid->score, "");
    }
}

// Symbol regions without a positive width and height (negated sizes among
// them) cover no area of the card: they get their result, read as nothing,
// and no image of them is handed to the decoder.
TEST(SymbolRegions, RegionsWithoutAreaNeverReachTheDecoder)
{
    schema::SchemaPage page = pageOf(800, 600);
    // Only the first has an area. The second negates both sizes, so width times height is still
    // positive and its corners span the same card area as the first; each size must be tested by
    // itself. The others have a negative width, a zero height, and a zero width with a negative
    // height.
    const std::vector<cv::Rect2f> rects = {
        {100, 100, 300, 80}, {400, 180, -300, -80}, {100, 300, -300, 80}, {100, 400, 300, 0}, {500, 400, 0, -5}};
    for (size_t i = 0; i < rects.size(); ++i)
        page.elements.push_back(element<schema::SchemaBarcodeExamNumber>(static_cast<int>(i) + 1,
                                                                         schema::kTypeBarcodeExamNumber, rects[i]));
    Reading r(cv::Mat(600, 800, CV_8UC1, cv::Scalar(255)), page);
    std::vector<cv::Size> decoded;
    detail::readSymbolRegions(schema::kTypeBarcodeExamNumber, &r.fixture->context, &r.page, r.result,
                              [&decoded](const cv::Mat& region) {
                                  decoded.push_back(region.size());
                                  return std::string("123");
                              });
    // Comparing the whole list also checks the count: one call, with the full 300 by 80 region.
    EXPECT_EQ(decoded, (std::vector<cv::Size>{cv::Size(300, 80)}));
    ASSERT_EQ(r.result.objResult.size(), rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        const auto* b = dynamic_cast<const result::BarcodeExamNumberResult*>(r.result.objResult[i].get());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->schema_obj_id, static_cast<int>(i) + 1);
        EXPECT_EQ(b->result, i == 0 ? "123" : "") << i;
    }
}

} // namespace
