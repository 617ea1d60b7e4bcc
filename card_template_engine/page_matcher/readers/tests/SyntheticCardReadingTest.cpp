// The reference card of another layout, drawn by the test helpers, scanned
// with known distortions and read by the result reader with all ten region
// readers: every clean mark is read, light, partial and erased marks are
// not, and the exam number, absence mark, optional questions, clips and score
// grid read as drawn.

#include "CardSchema.h"

#include "recognition/DebugImageLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

namespace {

using namespace marlet;
using namespace tallmark::test;
using marlet::test::CardTemplate;
using marlet::test::ReadingFixture;

// Carries one reading from the drawn card to the result, so a test can compare what was drawn with
// what was read. readCard fills it in place on the heap, so the members keep their addresses when
// the pointer is handed to the test.
struct Scan
{
    OtherLayoutCard card;
    CardTemplate schema;
    ScannedPage scanned;
    std::unique_ptr<ReadingFixture> fixture;
    result::PageResult result;
    bool ok = false;
};

// Draws the card, builds the template from the same drawing, distorts the page into a scan and
// reads it. The order matters: drawing fills the symbol rectangles that the template needs, and
// the fixture needs the finished scan.
std::unique_ptr<Scan> readCard(const ReferenceCardOptions& options, const ScanDistortion& distortion)
{
    auto s = std::make_unique<Scan>();
    s->card = referenceCard(options);
    std::vector<cv::Rect> symbols;
    const cv::Mat page = renderOtherLayoutCard(s->card, &symbols);
    s->schema = test::makeCardTemplate(s->card, symbols);
    s->scanned = scanCard(page, distortion);
    // The fixture is given the direction and the template-to-scan map that the scan simulation
    // reports, so the readers start from the known placement of the page.
    s->fixture = std::make_unique<ReadingFixture>(s->scanned.image, s->scanned.direction, s->scanned.templateToScan,
                                                  s->schema.page);
    DefaultResultReader reader;
    s->ok = reader.read(s->scanned.image, &s->fixture->context, &s->fixture->match, s->result);
    return s;
}

// The pointer may be null when the element has no such result, so callers test it before use.
template <typename T>
const T* only(const Scan& s, int id)
{
    return test::onlyResult<T>(s.result, id);
}

void expectScanRead(const Scan& s, const std::string& what)
{
    test::expectCardRead(s.schema, s.result, what);
}

// Gives the score of the first grid that has a result, as a number, or -1 when no grid was read. A
// score text that is not a number makes std::stof throw.
float scoreOf(const Scan& s)
{
    for (const auto& [id, grid] : s.schema.grids)
        if (const auto* r = only<result::SchemaGridScoreResult>(s, id))
            return std::stof(r->score);
    return -1.0f;
}

// Keeps the text as the reader wrote it, so the decimals are checked too. "(none)" tells a grid
// without a result apart from one read as "0.000000".
std::string scoreTextOf(const Scan& s)
{
    for (const auto& [id, grid] : s.schema.grids)
        if (const auto* r = only<result::SchemaGridScoreResult>(s, id))
            return r->score;
    return "(none)";
}

struct DistortionCase
{
    const char* what;
    float dpi;
    ScanDistortion distortion;
};

// Builds a distortion in one expression for the case tables. For example (0.2, 1.0, {3, -2}, 1,
// 2.0, 0, 75) turns by 0.2 degrees, keeps the size, shifts by (3, -2), and sets direction 1, noise
// 2.0, blur 0 and JPEG quality 75.
ScanDistortion distortion(double angle, double scale, cv::Point2d shift, int direction = 1, double noise = 0,
                          int blur = 0, int jpeg = 0, bool colour = false)
{
    ScanDistortion d;
    d.angleDeg = angle;
    d.scale = scale;
    d.shift = shift;
    d.direction = direction;
    d.noiseSigma = noise;
    d.blurKernel = blur;
    d.jpegQuality = jpeg;
    d.colour = colour;
    return d;
}

TEST(SyntheticCard, ReadsUnderDistortions)
{
    // Direction is a code, not an angle: 4 is the half turn and 2 the quarter turn, while upright
    // cases keep 1. The 300 dpi case repeats the geometry of the second case and adds noise.
    const DistortionCase cases[] = {
        {"clean", 200.0f, distortion(0, 1, {0, 0})},
        {"shift, rotation and scale", 200.0f, distortion(0.5, 1.01, {12, -8})},
        {"noise", 200.0f, distortion(-0.4, 0.99, {-6, 9}, 1, 4.0)},
        {"blur", 200.0f, distortion(0.3, 1.0, {5, 5}, 1, 2.0, 3)},
        {"jpeg", 200.0f, distortion(0.2, 1.0, {3, -2}, 1, 2.0, 0, 75)},
        {"half turn", 200.0f, distortion(0.4, 1.0, {-7, 4}, 4)},
        {"quarter turn", 200.0f, distortion(-0.3, 1.0, {4, 4}, 2)},
        {"300 dpi", 300.0f, distortion(0.5, 1.01, {12, -8}, 1, 3.0)},
        {"colour scan", 200.0f, distortion(0.3, 1.0, {2, 2}, 8, 0, 0, 0, true)},
    };
    for (const DistortionCase& c : cases) {
        // The resolution belongs to the drawing, not to the distortion, so the card is drawn anew
        // for every case.
        ReferenceCardOptions options;
        options.dpi = c.dpi;
        const std::unique_ptr<Scan> s = readCard(options, c.distortion);
        EXPECT_TRUE(s->ok) << c.what;
        expectScanRead(*s, c.what);
        // The grid is drawn the same way in all cases, so no distortion may change the score text.
        EXPECT_EQ(scoreTextOf(*s), "3.000000") << c.what;
    }
}

TEST(SyntheticCard, Variants)
{
    // One distortion serves all variants, so a difference between them comes from the card.
    const ScanDistortion mild = distortion(0.4, 1.005, {9, -6}, 1, 3.0);

    ReferenceCardOptions emptyColumn;
    emptyColumn.examColumns[4] = "";
    std::unique_ptr<Scan> s = readCard(emptyColumn, mild);
    EXPECT_TRUE(s->ok);
    expectScanRead(*s, "empty column");
    // The fifth column has no mark and gives '!', which holds its place: the digits after it stay
    // in their own columns and the number keeps ten characters. This line pins the helper's own
    // expectation.
    EXPECT_EQ(s->card.marks[3].expectedExamNumber(), "2024!00137");

    ReferenceCardOptions doubleFill;
    // Two digits, 3 and 7, are filled in the third column.
    doubleFill.examColumns[2] = "37";
    s = readCard(doubleFill, mild);
    expectScanRead(*s, "double fill");
    for (const auto& [id, mark] : s->schema.marks)
        if (mark->kind == MarkElementKind::ExamNumber) {
            const auto* r = only<result::OmrExamNumberResult>(*s, id);
            ASSERT_NE(r, nullptr);
            // The number takes a single digit from the doubly filled column, the 3 of "37", so it
            // still has ten characters. The group result below keeps both digits, so the double
            // fill remains visible to the caller.
            EXPECT_EQ(r->result, "2034000137");
            EXPECT_EQ(r->group_results[2].selected_options, "37");
        }

    ReferenceCardOptions absent;
    absent.absent = Mark::Clean;
    s = readCard(absent, mild);
    expectScanRead(*s, "absent");

    ReferenceCardOptions misprinted;
    misprinted.printOffset = {4, -3};
    s = readCard(misprinted, mild);
    expectScanRead(*s, "boxes printed off by (+4, -3)");
}

TEST(SyntheticCard, ScoreGridVariants)
{
    const ScanDistortion mild = distortion(-0.3, 1.0, {-5, 7}, 1, 3.0);
    struct Case
    {
        const char* what;
        ReferenceCardOptions::Grid grid;
        std::string score;
    };
    // A grid with nothing struck is a successful reading with score zero, unlike the erased grid
    // further down, which fails the page.
    const Case cases[] = {
        {"third cell struck", ReferenceCardOptions::Grid::StruckThird, "3.000000"},
        {"two groups add", ReferenceCardOptions::Grid::TwoGroups, "4.000000"},
        {"blot over a crossing", ReferenceCardOptions::Grid::BlotTopRight, "3.000000"},
        {"nothing struck", ReferenceCardOptions::Grid::NoStrike, "0.000000"},
    };
    for (const Case& c : cases) {
        ReferenceCardOptions options;
        options.grid = c.grid;
        const std::unique_ptr<Scan> s = readCard(options, mild);
        EXPECT_TRUE(s->ok) << c.what;
        EXPECT_EQ(scoreTextOf(*s), c.score) << c.what;
        // The reader is also held against the score computed from the drawing, so the table above
        // and the helper cannot drift apart unnoticed.
        EXPECT_FLOAT_EQ(scoreOf(*s), s->card.grids[0].expectedScore()) << c.what;
    }

    // Most lines erased: the grid cannot be located and the page's reading
    // stops there; what was read before stays.
    ReferenceCardOptions erased;
    erased.grid = ReferenceCardOptions::Grid::LinesErased;
    const std::unique_ptr<Scan> s = readCard(erased, mild);
    EXPECT_FALSE(s->ok);
    EXPECT_EQ(scoreTextOf(*s), "(none)");
    EXPECT_FALSE(s->result.objResult.empty());
    // The absence of a mosaic result shows that the reading ended at the grid and did not skip it
    // and go on.
    for (const auto& region : s->result.objResult)
        EXPECT_NE(region->result_type, schema::kTypeMosaic);
}

TEST(SyntheticCard, RegionsReachingOverThePageEdgeAreReadOnThePage)
{
    // A score grid 4 pixels from the left edge (its search window reaches
    // off the page), a subjective area and a handwritten-score area 5 pixels
    // over the bottom edge: the page is read, each region on its part that
    // lies on the page.
    OtherLayoutCard card;
    card.layout.width = 600;
    card.layout.height = 400;
    card.layout.locateMarks = false;
    // Eight cells of group 1 carry the values 1 to 8. The struck index 2 counts from zero, so it
    // is the third cell and the score is 3.
    card.grids.push_back(scoreGrid("划线给分", {4, 60}, 1.0f, std::vector<int>(8, 1), {1, 2, 3, 4, 5, 6, 7, 8}, {2}));
    // The area ends at 200 + 205 = 405 on a page 400 high; the next one ends at 300 + 105 = 405.
    card.areas.push_back({AreaKind::Subjective, "主观题", {20, 200, 300, 205}, 1, true});
    card.areas.push_back({AreaKind::HandwriteScore, "得分", {400, 300, 150, 105}, 1, true});
    const cv::Mat page = renderOtherLayoutCard(card);
    const CardTemplate t = test::makeCardTemplate(card, {});
    // Without turn, scale or shift, scan and template coordinates agree, so the edge can be
    // compared exactly below.
    const ScannedPage scanned = scanCard(page, distortion(0, 1, {0, 0}));
    ReadingFixture fixture(scanned.image, 1, scanned.templateToScan, t.page);
    DefaultResultReader reader;
    result::PageResult r;
    ASSERT_TRUE(reader.read(scanned.image, &fixture.context, &fixture.match, r));
    ASSERT_EQ(r.objResult.size(), 3u);
    for (const auto& region : r.objResult) {
        if (const auto* grid = dynamic_cast<const result::SchemaGridScoreResult*>(region.get())) {
            EXPECT_EQ(grid->score, "3.000000");
            continue;
        }
        // The subjective and the handwritten-score area both come back as this type, so one branch
        // checks both.
        const auto* clip = dynamic_cast<const result::SubjectiveResult*>(region.get());
        ASSERT_NE(clip, nullptr);
        // The region is cut at the page edge, to end at 400 and not at 405.
        EXPECT_EQ(clip->corrected_y + clip->corrected_height, 400);
        // The encoded clip must have the size of the cut region, with no padding for the part off
        // the page.
        const cv::Mat image = cv::imdecode(clip->clip_jpeg, cv::IMREAD_UNCHANGED);
        EXPECT_EQ(image.size(), cv::Size(clip->corrected_width, clip->corrected_height));
    }
}

TEST(SyntheticCard, FiveCellGrid)
{
    // One row of five cells, values 1 to 5, the third struck; read clean,
    // with a blot over the top-right crossing, and scanned turned and noisy.
    struct Case
    {
        const char* what;
        bool blot;
        ScanDistortion distortion;
    };
    const Case cases[] = {
        {"clean", false, distortion(0, 1, {0, 0})},
        {"blot", true, distortion(0.4, 1.0, {6, -4}, 1, 3.0)},
        {"turned", false, distortion(-0.5, 1.01, {-8, 5}, 8, 4.0, 0, 75)},
    };
    for (const Case& c : cases) {
        OtherLayoutCard card;
        card.layout.width = 800;
        card.layout.height = 500;
        card.grids.push_back(scoreGrid("划线给分", {200, 200}, 1.0f, {1, 1, 1, 1, 1}, {1, 2, 3, 4, 5}, {2}));
        card.grids.back().blotTopRight = c.blot;
        const cv::Mat page = renderOtherLayoutCard(card);
        const CardTemplate t = test::makeCardTemplate(card, {});
        const ScannedPage scanned = scanCard(page, c.distortion);
        ReadingFixture fixture(scanned.image, scanned.direction, scanned.templateToScan, t.page);
        DefaultResultReader reader;
        result::PageResult r;
        EXPECT_TRUE(reader.read(scanned.image, &fixture.context, &fixture.match, r)) << c.what;
        ASSERT_EQ(r.objResult.size(), 1u) << c.what;
        // The cast to a reference throws std::bad_cast if the region is of another type, and the
        // size check above keeps index 0 valid.
        EXPECT_EQ(dynamic_cast<const result::SchemaGridScoreResult&>(*r.objResult[0]).score, "3.000000") << c.what;
    }
}

TEST(SyntheticCard, DebugImagesOfTheReaders)
{
    // With the debug image log open, the readers write their intermediate
    // images and still read the card.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string folder = tmp.path().toStdString() + "/log";
    // The configuration is one shared instance, so its folder and level are saved here and put
    // back after the reading.
    recognition::DebugImageConfig& config = recognition::DebugImageConfig::instance();
    const std::string previousFolder = config.folder();
    const int previousLevel = config.level();
    config.setFolder(folder);
    config.setLevel(0);
    const std::unique_ptr<Scan> s = readCard(ReferenceCardOptions{}, distortion(0.3, 1.0, {4, -3}));
    // Restored before any check runs, so later tests do not log into a folder that disappears with
    // tmp.
    config.setLevel(previousLevel);
    config.setFolder(previousFolder);
    EXPECT_TRUE(s->ok);
    expectScanRead(*s, "with the debug log");
    const QStringList files = QDir(QString::fromStdString(folder)).entryList(QDir::Files);
    // These must match the names the readers write letter for letter, odd spellings included.
    for (const char* name : {"item_gray", "item_extern_binary", "ItemPositionIncrrocet_gray0",
                             "ItemPositionIncrrocet_binary_x", "cross_list_img", "img_grid", "img_removed_grid"}) {
        bool found = false;
        // The ")" before the name and the ".png" after it pin both ends, so a file whose name
        // merely ends in "img_grid" does not count as "img_grid".
        for (const QString& f : files)
            found = found || f.contains(QString(")") + name + ".png");
        EXPECT_TRUE(found) << name;
    }
}

} // namespace
