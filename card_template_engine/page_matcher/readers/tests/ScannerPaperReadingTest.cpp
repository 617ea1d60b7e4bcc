// Optical marks on paper and scanners the reference card does not have:
// pencil on thick printed rings scanned by 1-bit scanners (as 1-bit pixels
// and as JPEG of 1-bit pixels), pen on the same rings, near-white boxes with
// a stray pencil stroke, and digit grids whose every second column is
// printed on a light grey stripe that the scanner rings with a halo. Every
// card is drawn by the test helpers; the element lists are the truth.

#include "CardSchema.h"

#include "page_matcher/readers/OptionFillJudge.h"

#include "cards/ScannerPaper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

using namespace marlet;
using namespace tallmark::test;
using marlet::test::CardTemplate;
using marlet::test::ReadingFixture;

// Grain of a faint pencil mark, of which a 1-bit scanner keeps a sparse dot
// pattern, and of a lone stroke.
constexpr double kFaintPencilGrey = 152.0;
constexpr double kLoneStrokeGrey = 125.0;

enum class Scanner { Grey, OneBit, BilevelJpeg };

struct PaperScan
{
    const char* what;
    Scanner scanner = Scanner::Grey;
    double angle = 0.0;
    double scale = 1.0;
    cv::Point2d shift{0, 0};
    int direction = 1;
    double noise = 0.0;
    int blur = 0;
    int haloRadius = 0; // 0: no halo
    int haloDepth = 0;
};

struct PaperReading
{
    CardTemplate schema;
    ScannedPage scanned;
    std::unique_ptr<ReadingFixture> fixture;
    result::PageResult result;
    bool ok = false;
};

// The scan of a rendered card as the scanner of the case delivers it.
ScannedPage scanPaper(const cv::Mat& page, const PaperScan& c)
{
    ScanDistortion d;
    d.angleDeg = c.angle;
    d.scale = c.scale;
    d.shift = c.shift;
    d.direction = c.direction;
    d.noiseSigma = c.noise;
    d.blurKernel = c.blur;
    ScannedPage s = scanCard(page, d);
    if (c.haloRadius > 0)
        addScannerHalo(s.image, c.haloRadius, c.haloDepth);
    if (c.scanner == Scanner::OneBit)
        s.image = bilevelScan(s.image);
    else if (c.scanner == Scanner::BilevelJpeg)
        s.image = bilevelScan(s.image, 128, 75);
    return s;
}

// The card drawn as `page`, scanned and read.
std::unique_ptr<PaperReading> readPage(const OtherLayoutCard& card, const cv::Mat& page, const PaperScan& c)
{
    auto r = std::make_unique<PaperReading>();
    r->schema = test::makeCardTemplate(card, {});
    r->scanned = scanPaper(page, c);
    r->fixture = std::make_unique<ReadingFixture>(r->scanned.image, r->scanned.direction, r->scanned.templateToScan,
                                                  r->schema.page);
    DefaultResultReader reader;
    r->ok = reader.read(r->scanned.image, &r->fixture->context, &r->fixture->match, r->result);
    return r;
}

std::unique_ptr<PaperReading> readPaper(const OtherLayoutCard& card, const PaperStyle& style, const PaperScan& c)
{
    return readPage(card, renderPaperCard(card, style), c);
}

// Every scan of the card drawn in the style reads as drawn.
void expectEveryScanRead(const OtherLayoutCard& card, const PaperStyle& style, const std::vector<PaperScan>& scans)
{
    const cv::Mat page = renderPaperCard(card, style);
    for (const PaperScan& c : scans) {
        const std::unique_ptr<PaperReading> r = readPage(card, page, c);
        EXPECT_TRUE(r->ok) << c.what;
        test::expectCardRead(r->schema, r->result, c.what);
    }
}

// The options of the card measured where they were drawn (200-dpi cards:
// the corrected page is the template), one group per question or column.
std::vector<OptionGroupInfo> measure(const OtherLayoutCard& card, const ScannedPage& scanned)
{
    std::vector<OptionGroupInfo> infos;
    const cv::Mat transform(scanned.templateToScan);
    for (const MarkElement& e : card.marks) {
        std::vector<std::vector<cv::Rect>> groups;
        for (const MarkGroup& g : e.groups) {
            groups.emplace_back();
            for (const MarkBox& b : g.boxes)
                groups.back().emplace_back(static_cast<int>(b.rect.x), static_cast<int>(b.rect.y),
                                           static_cast<int>(b.rect.width), static_cast<int>(b.rect.height));
        }
        collect_group_infos(groups, transform, scanned.image, e.kind == MarkElementKind::ExamNumber ? 5 : 3, infos);
    }
    return infos;
}

// The ratio range of the marked and of the empty options of a card.
struct Ranges
{
    float markedLow = 99, markedHigh = -1, emptyLow = 99, emptyHigh = -1;
};

Ranges ranges(const OtherLayoutCard& card, const std::vector<OptionGroupInfo>& infos)
{
    Ranges out;
    size_t g = 0;
    for (const MarkElement& e : card.marks)
        for (const MarkGroup& group : e.groups) {
            for (size_t b = 0; b < group.boxes.size(); ++b) {
                const float r = infos[g].items[b].extern_fill_ratio;
                if (group.boxes[b].mark == Mark::Clean) {
                    out.markedLow = std::min(out.markedLow, r);
                    out.markedHigh = std::max(out.markedHigh, r);
                } else {
                    out.emptyLow = std::min(out.emptyLow, r);
                    out.emptyHigh = std::max(out.emptyHigh, r);
                }
            }
            ++g;
        }
    return out;
}

// ---- pencil on 1-bit scans -------------------------------------------------

TEST(ScannerPaper, PencilOnThickRingsScannedInOneBitReads)
{
    const std::vector<PaperScan> cases = {
        {"1-bit, upright", Scanner::OneBit},
        {"1-bit, turned and shifted", Scanner::OneBit, 0.5, 1.01, {12, -8}, 1, 3.0},
        {"1-bit, noisy", Scanner::OneBit, -0.4, 0.99, {-6, 9}, 1, 6.0, 3},
        {"1-bit, quarter turn", Scanner::OneBit, -0.3, 1.0, {4, 4}, 2, 3.0},
        {"1-bit, half turn", Scanner::OneBit, 0.4, 1.0, {-7, 4}, 4, 3.0},
        {"1-bit, three-quarter turn", Scanner::OneBit, 0.2, 1.0, {3, -5}, 8, 3.0},
        {"JPEG of 1-bit, upright", Scanner::BilevelJpeg, 0.0, 1.0, {0, 0}, 1, 2.0},
        {"JPEG of 1-bit, turned", Scanner::BilevelJpeg, 0.3, 1.0, {5, 5}, 4, 3.0},
    };
    const OtherLayoutCard card = ringBubbleCard(defaultRingAnswers(), defaultRingExamColumns());
    PaperStyle style;
    style.bubble = PrintedBubble::ThickRing;
    style.ink = MarkInk::Pencil;
    expectEveryScanRead(card, style, cases);
}

TEST(ScannerPaper, PencilMaterialIsOfTheClassThatReadAsNothing)
{
    // The material above is of the kind found on real 1-bit scans: empty
    // rings measure about a third of their area dark, pencil marks about a
    // half, and the page's spread is too small for any page or position
    // reference.
    const OtherLayoutCard card = ringBubbleCard(defaultRingAnswers(), defaultRingExamColumns());
    PaperStyle style;
    const ScannedPage scanned = scanPaper(renderPaperCard(card, style), {"1-bit", Scanner::OneBit});
    const std::vector<OptionGroupInfo> infos = measure(card, scanned);
    const Ranges r = ranges(card, infos);
    std::printf("pencil on rings, 1-bit: empty %.2f..%.2f, marked %.2f..%.2f\n", r.emptyLow, r.emptyHigh,
                r.markedLow, r.markedHigh);
    EXPECT_GT(r.emptyLow, 0.2f);
    EXPECT_LT(r.emptyHigh, 0.45f);
    EXPECT_GT(r.markedLow, 0.42f);
    EXPECT_LT(r.markedHigh, 0.85f);
    const OptionPositionRefs refs = collect_position_refs(infos);
    EXPECT_EQ(refs.page_ref, -1.0f);
}

TEST(ScannerPaper, PenOnThickRingsReadsOnEveryScanner)
{
    const std::vector<PaperScan> cases = {
        {"grey", Scanner::Grey, 0.4, 1.0, {6, -4}, 1, 3.0},
        {"1-bit", Scanner::OneBit, -0.3, 1.0, {-4, 6}, 1, 3.0},
        {"JPEG of 1-bit", Scanner::BilevelJpeg, 0.2, 1.0, {3, 3}, 8, 2.0},
    };
    const OtherLayoutCard card = ringBubbleCard(defaultRingAnswers(), defaultRingExamColumns());
    PaperStyle style;
    style.ink = MarkInk::Pen;
    expectEveryScanRead(card, style, cases);
}

TEST(ScannerPaper, StrayPencilStrokeOnNearWhiteBoxesReadsNothing)
{
    // Boxes printed so light that they vanish from the scan, a few answers
    // marked in pen, and pencil strokes across one box of questions and
    // columns left empty. The strokes must not become answers.
    std::vector<std::string> answers(12);
    answers[0] = "A";
    answers[5] = "C";
    answers[10] = "B";
    const std::vector<std::string> columns = {"1", "2", "3", "", "", "", "", "", "", ""};
    const OtherLayoutCard card = ringBubbleCard(answers, columns);
    PaperStyle style;
    style.bubble = PrintedBubble::NearWhite;
    style.ink = MarkInk::Pen;
    style.strays = {{0, 2, 1}, {1, 1, 3}, {2, 3, 0}, {3, 5, 4}};
    const std::vector<PaperScan> cases = {
        {"grey", Scanner::Grey, 0.3, 1.0, {5, -3}, 1, 3.0},
        {"1-bit", Scanner::OneBit, -0.2, 1.0, {2, 7}, 1, 3.0},
        {"JPEG of 1-bit", Scanner::BilevelJpeg, 0.4, 1.0, {-6, 2}, 4, 3.0},
    };
    expectEveryScanRead(card, style, cases);
}

// ---- faint pencil in lettered bubbles on 1-bit scans ------------------------

// Every letter marked faintly, the light "C" most often, one question left
// empty.
std::vector<std::string> faintLetterAnswers()
{
    return {"A", "B", "C", "D", "E", "", "C", "A", "C", "B", "D", "C"};
}

PaperStyle faintPencilOnLetters()
{
    PaperStyle style;
    style.bubble = PrintedBubble::LetteredRing;
    style.ink = MarkInk::Pencil;
    style.pencilGrey = kFaintPencilGrey;
    style.pencilSpread = 3.0;
    style.pencilCoverLow = 0.95;
    style.pencilCoverHigh = 1.0;
    return style;
}

// How far each marked option leads the darkest other option of its question
// (dark pixels of the outer boxes), per marked letter.
std::map<char, std::pair<float, float>> leadsByLetter(const OtherLayoutCard& card,
                                                      const std::vector<OptionGroupInfo>& infos)
{
    std::map<char, std::pair<float, float>> leads;
    size_t g = 0;
    for (const MarkElement& e : card.marks)
        for (const MarkGroup& group : e.groups) {
            if (e.kind == MarkElementKind::Objective)
                for (size_t b = 0; b < group.boxes.size(); ++b) {
                    if (group.boxes[b].mark != Mark::Clean)
                        continue;
                    float other = 0.0f;
                    for (size_t o = 0; o < group.boxes.size(); ++o)
                        if (o != b)
                            other = std::max(other, infos[g].items[o].extern_black_count);
                    const float lead = infos[g].items[b].extern_black_count / other;
                    auto [it, fresh] = leads.emplace(group.boxes[b].name.front(), std::make_pair(lead, lead));
                    if (!fresh) {
                        it->second.first = std::min(it->second.first, lead);
                        it->second.second = std::max(it->second.second, lead);
                    }
                }
            ++g;
        }
    return leads;
}

TEST(ScannerPaper, FaintPencilOnLetteredRingsScannedInOneBitReadsEveryLetter)
{
    const std::vector<PaperScan> cases = {
        {"1-bit, upright", Scanner::OneBit},
        {"1-bit, turned and shifted", Scanner::OneBit, 0.5, 1.01, {12, -8}, 1, 3.0},
        {"1-bit, quarter turn", Scanner::OneBit, -0.3, 1.0, {4, 4}, 2, 3.0},
        {"1-bit, half turn", Scanner::OneBit, 0.4, 1.0, {-7, 4}, 4, 3.0},
        {"1-bit, three-quarter turn", Scanner::OneBit, 0.2, 1.0, {3, -5}, 8, 3.0},
        {"JPEG of 1-bit, upright", Scanner::BilevelJpeg, 0.0, 1.0, {0, 0}, 1, 2.0},
        {"JPEG of 1-bit, turned", Scanner::BilevelJpeg, 0.3, 1.0, {5, 5}, 4, 3.0},
    };
    const OtherLayoutCard card = letteredBubbleCard(faintLetterAnswers(), defaultRingExamColumns());
    expectEveryScanRead(card, faintPencilOnLetters(), cases);
}

TEST(ScannerPaper, FaintPencilOnALightLetterLeadsAHeavyLetterByLessThanOnePointThree)
{
    // The material above is of the class that read as nothing: faint marks
    // on a "C" hold less than 1.3 times the dark pixels of the empty "B" of
    // their question, every faint mark leads by more than 1.15, passes the
    // fallback's ratio bounds and stays too light for the other rules, and
    // the page has no reference to mark by.
    const OtherLayoutCard card = letteredBubbleCard(faintLetterAnswers(), defaultRingExamColumns());
    for (const Scanner scanner : {Scanner::OneBit, Scanner::BilevelJpeg}) {
        const ScannedPage scanned = scanPaper(renderPaperCard(card, faintPencilOnLetters()),
                                              {"faint", scanner, 0.0, 1.0, {0, 0}, 1, 2.0});
        const std::vector<OptionGroupInfo> infos = measure(card, scanned);
        const auto leads = leadsByLetter(card, infos);
        for (const auto& [letter, range] : leads)
            std::printf("faint pencil on lettered rings (%s): %c leads %.2f..%.2f\n",
                        scanner == Scanner::OneBit ? "1-bit" : "JPEG of 1-bit", letter, range.first, range.second);
        ASSERT_EQ(leads.count('C'), 1u);
        EXPECT_LT(leads.at('C').first, 1.3f);
        for (const auto& [letter, range] : leads)
            EXPECT_GT(range.first, 1.15f) << letter;
        EXPECT_EQ(collect_position_refs(infos).page_ref, -1.0f);
        size_t g = 0;
        for (const MarkElement& e : card.marks)
            for (const MarkGroup& group : e.groups) {
                for (size_t b = 0; b < group.boxes.size(); ++b)
                    if (e.kind == MarkElementKind::Objective && group.boxes[b].mark == Mark::Clean) {
                        EXPECT_GT(infos[g].items[b].extern_fill_ratio, 0.4f) << group.label;
                        EXPECT_GT(infos[g].items[b].item_fill_ratio, 0.35f) << group.label;
                        EXPECT_LT(infos[g].items[b].extern_fill_ratio, 0.6f) << group.label;
                    }
                ++g;
            }
    }
}

TEST(ScannerPaper, LoneStrokeOnLetteredRingsScannedInOneBitReadsNothing)
{
    // A pencil stroke across the empty "C" of a question whose "B" carries
    // nearly as much ink (a lead under 1.10) must not become an answer, on a
    // sheet whose other questions hold faint marks.
    std::vector<std::string> answers = faintLetterAnswers();
    answers[5] = "";
    const OtherLayoutCard card = letteredBubbleCard(answers, defaultRingExamColumns());
    PaperStyle style = faintPencilOnLetters();
    style.strays = {{1, 1, 2}};
    style.strayGrey = kLoneStrokeGrey;
    const cv::Mat page = renderPaperCard(card, style);

    const ScannedPage scanned = scanPaper(page, {"stroke", Scanner::OneBit});
    const std::vector<OptionGroupInfo> infos = measure(card, scanned);
    const OptionGroupInfo& stroked = infos[5];
    float other = 0.0f;
    for (size_t o = 0; o < stroked.items.size(); ++o)
        if (o != 2)
            other = std::max(other, stroked.items[o].extern_black_count);
    const float lead = stroked.items[2].extern_black_count / other;
    std::printf("lone stroke on a lettered ring (1-bit): lead %.3f, r %.2f, inner %.2f\n", lead,
                stroked.items[2].extern_fill_ratio, stroked.items[2].item_fill_ratio);
    // Only the lead keeps it empty: it passes the ratio bounds.
    EXPECT_LT(lead, 1.10f);
    EXPECT_GT(lead, 1.0f);
    EXPECT_GT(stroked.items[2].extern_fill_ratio, 0.4f);
    EXPECT_GT(stroked.items[2].item_fill_ratio, 0.35f);

    expectEveryScanRead(card, style,
                        {{"1-bit, upright", Scanner::OneBit},
                         {"1-bit, turned", Scanner::OneBit, -0.3, 1.0, {4, -6}, 1, 3.0},
                         {"JPEG of 1-bit", Scanner::BilevelJpeg, 0.2, 1.0, {-3, 2}, 1, 2.0}});
}

// ---- printed tints -------------------------------------------------------

// The objective blocks of the reference card and its exam-number grid, in pen,
// with the number's last four columns left empty; every second column of the
// grid (1, 3, ...) lies on the stripe.
OtherLayoutCard tintedGridCard()
{
    ReferenceCardOptions reference;
    reference.examColumns = {"2", "0", "2", "4", "0", "1", "", "", "", ""};
    OtherLayoutCard card = referenceCard(reference);
    card.marks.resize(4);
    card.areas.clear();
    card.grids.clear();
    card.symbols.clear();
    return card;
}

struct TintCase
{
    int tint;
    PrintedBubble print;
    PaperScan scan;
};

TEST(ScannerPaper, EmptyColumnsOnAPrintedTintReadEmpty)
{
    const TintCase cases[] = {
        {223, PrintedBubble::Box, {"tint 223", Scanner::Grey, 0.0, 1.0, {0, 0}, 1, 2.0, 0, 1, 15}},
        {226, PrintedBubble::Box, {"tint 226, turned", Scanner::Grey, 0.4, 1.0, {6, -4}, 1, 3.0, 0, 1, 15}},
        {230, PrintedBubble::Box, {"tint 230, shifted", Scanner::Grey, -0.3, 1.0, {-5, 3}, 1, 3.0, 0, 1, 15}},
        {226, PrintedBubble::Box, {"tint 226, half turn", Scanner::Grey, 0.2, 1.0, {3, 3}, 4, 3.0, 0, 1, 12}},
        {228, PrintedBubble::Box, {"tint 228, quarter turn", Scanner::Grey, -0.2, 1.0, {-2, 5}, 2, 3.0, 0, 1, 18}},
        {223, PrintedBubble::ThickRing,
         {"rings on tint 223, three-quarter turn", Scanner::Grey, 0.3, 1.0, {4, -2}, 8, 3.0, 0, 1, 15}},
    };
    const OtherLayoutCard card = tintedGridCard();
    for (const TintCase& c : cases) {
        PaperStyle style;
        style.bubble = c.print;
        style.ink = MarkInk::Pen;
        style.tintGrey = c.tint;
        const std::unique_ptr<PaperReading> r = readPaper(card, style, c.scan);
        EXPECT_TRUE(r->ok) << c.scan.what;
        test::expectCardRead(r->schema, r->result, c.scan.what);
    }
}

TEST(ScannerPaper, TintedColumnMaterialRingsEmptyBubblesWithInk)
{
    // On the material above an empty bubble on the stripe measures most of
    // its area as dark (the halo lies between the paper's threshold and the
    // stripe), while the same bubble on white does not.
    OtherLayoutCard card = tintedGridCard();
    card.marks.erase(card.marks.begin(), card.marks.begin() + 3);
    PaperStyle style;
    style.bubble = PrintedBubble::Box;
    style.ink = MarkInk::Pen;
    style.tintGrey = 226;
    const ScannedPage scanned =
        scanPaper(renderPaperCard(card, style), {"tint", Scanner::Grey, 0.0, 1.0, {0, 0}, 1, 2.0, 0, 1, 15});
    const std::vector<OptionGroupInfo> infos = measure(card, scanned);
    float tintedLow = 99, tintedHigh = -1, whiteHigh = -1;
    for (size_t c = 0; c < infos.size(); ++c)
        for (size_t b = 0; b < infos[c].items.size(); ++b) {
            if (card.marks[0].groups[c].boxes[b].mark == Mark::Clean)
                continue;
            const float r = infos[c].items[b].extern_fill_ratio;
            if (c % 2 == 1) {
                tintedLow = std::min(tintedLow, r);
                tintedHigh = std::max(tintedHigh, r);
            } else {
                whiteHigh = std::max(whiteHigh, r);
            }
        }
    std::printf("tinted columns: empty on white up to %.2f, empty on the stripe %.2f..%.2f\n", whiteHigh, tintedLow,
                tintedHigh);
    EXPECT_GT(tintedLow, 0.75f);
    EXPECT_LT(tintedHigh, 1.05f);
    EXPECT_LT(whiteHigh, 0.6f);
}

// ---- the lowest supported resolution ---------------------------------------

TEST(ScannerPaper, ReadsGreyScansOf150Dpi)
{
    // A 200-dpi template read from grey scans at three quarters of its scale,
    // the lowest resolution the engine is meant for: pen marks on the
    // reference card's boxes, light, partial and erased marks among them.
    // (Pencil on 1-bit scans needs 200 dpi: the dot pattern of a mark then
    // stands clear of the printed rings.)
    const std::vector<PaperScan> cases = {
        {"150 dpi, upright", Scanner::Grey, 0.3, 0.75, {5, -3}, 1, 3.0},
        {"150 dpi, half turn", Scanner::Grey, -0.4, 0.75, {-6, 4}, 4, 3.0},
        {"150 dpi, quarter turn, blurred", Scanner::Grey, 0.2, 0.74, {3, 3}, 2, 2.0, 3},
        {"150 dpi, three-quarter turn", Scanner::Grey, -0.2, 0.76, {-4, 2}, 8, 4.0},
    };
    OtherLayoutCard card = referenceCard({});
    card.areas.clear();
    card.grids.clear();
    card.symbols.clear();
    const cv::Mat page = renderOtherLayoutCard(card);
    for (const PaperScan& c : cases) {
        const std::unique_ptr<PaperReading> r = readPage(card, page, c);
        EXPECT_TRUE(r->ok) << c.what;
        test::expectCardRead(r->schema, r->result, c.what);
    }
}

} // namespace
