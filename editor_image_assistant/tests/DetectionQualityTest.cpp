// Detection quality on generated pages: option matrices and optional rows on
// unmarked cards at 150, 200 and 250 dpi, locating blocks and text-line
// content boxes on template pages.

#include "DetectionQuality.h"
#include "TestImages.h"
#include "cards/AssistantCards.h"
#include "cards/TemplatePages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace trevance::test;
namespace assist = tallmark::test::assist;

namespace {

// The list of misses can be longer than truths minus hits: judge also records results found on
// blank frames and lone rules, which raise the number taken but not the number of truths.
void printMisses(const char* what, const QualityCounts& c)
{
    std::cout << what << ": " << c.hits << " of " << c.truths << " found, " << c.detections << " taken\n";
    for (const std::string& m : c.misses)
        std::cout << "  miss: " << m << "\n";
}

} // namespace

TEST(DetectionQuality, CleanCardsMatricesAndOptionalRows)
{
    QualityReport report;
    int empties = 0; // blank frames and lone rules, which must find nothing
    for (float dpi : {150.0f, 200.0f, 250.0f}) {
        for (std::uint64_t seed : {1u, 2u}) {
            const assist::AssistantCard card = assist::makeAssistantCard(dpi, seed);
            Handle h = handleOf(card.page);
            // Each pair of resolution and seed gets its own repeatable margins, for example 1 *
            // 1000 + 150 = 1150 and 2 * 1000 + 250 = 2250.
            cv::RNG rng(seed * 1000 + static_cast<std::uint64_t>(dpi));
            const std::string where = std::to_string(static_cast<int>(dpi)) + "dpi/" + std::to_string(seed);
            for (const assist::GridTruth& t : card.elements) {
                empties += t.kind == assist::GridKind::Blank || t.kind == assist::GridKind::LoneRule;
                judge(h.get(), t, assist::frameAround(t.extent, card.page.size(), rng), 2.0f, false, where, report);
            }
        }
    }
    printMisses("matrices", report.matrices);
    printMisses("optional rows", report.optionRows);
    // The minimum counts keep the ratios meaningful, because recall() and precision() return 1.0
    // when there is nothing to divide by.
    ASSERT_GE(report.matrices.truths, 60);
    ASSERT_GE(report.optionRows.truths, 15);
    std::cout << empties << " blank frames and lone rules\n";
    ASSERT_GE(empties, 12);
    // With 60 truths this allows one miss (59 / 60 = 0.983) but not two (58 / 60 = 0.967).
    EXPECT_GE(report.matrices.recall(), 0.98);
    EXPECT_GE(report.matrices.precision(), 0.99);
    EXPECT_GE(report.optionRows.recall(), 0.98);
    EXPECT_GE(report.optionRows.precision(), 0.99);
}

TEST(DetectionQuality, WholePageLocatingBlocks)
{
    int blocks = 0, found = 0, boxes = 0, boxesOnBlocks = 0;
    for (float dpi : {150.0f, 200.0f, 300.0f}) {
        tallmark::test::TemplatePageOptions o;
        o.dpi = dpi;
        for (const tallmark::test::TemplatePage& p : tallmark::test::makeTemplatePages(4, o)) {
            Handle h = handleOf(p.image);
            std::vector<IDF::Rect> out;
            ASSERT_TRUE(detectLocatPoint(h.get(), 0, 0, p.image.cols, p.image.rows, out));
            // The four edges are compared, not the sizes, so a box that is one pixel larger on
            // both sides still matches although its width differs by 2.
            auto near = [](const IDF::Rect& r, const cv::Rect& b) {
                return std::abs(r.x - b.x) <= 1 && std::abs(r.y - b.y) <= 1 &&
                       std::abs(r.x + r.width - b.x - b.width) <= 1 && std::abs(r.y + r.height - b.y - b.height) <= 1;
            };
            for (const cv::Rect& b : p.locateBlocks) {
                ++blocks;
                bool hit = false;
                for (const IDF::Rect& r : out)
                    hit = hit || near(r, b);
                found += hit;
                EXPECT_TRUE(hit) << dpi << " dpi page " << p.pageNumber << " block " << b;
            }
            for (const IDF::Rect& r : out) {
                // Smaller boxes are left out of the precision count only; the search for each
                // block above looks at all results.
                if (r.width < 15 || r.height < 15)
                    continue;
                ++boxes;
                bool onBlock = false;
                for (const cv::Rect& b : p.locateBlocks)
                    onBlock = onBlock || near(r, b);
                boxesOnBlocks += onBlock;
                if (!onBlock)
                    std::cout << "  not a block: " << dpi << " dpi page " << p.pageNumber << " " << r.x << "," << r.y
                              << " " << r.width << "x" << r.height << "\n";
            }
        }
    }
    std::cout << "locating blocks: " << found << " of " << blocks << "; " << boxesOnBlocks << " of " << boxes
              << " boxes of 15 px and more are blocks\n";
    EXPECT_EQ(found, blocks);
    EXPECT_GE(boxesOnBlocks, 0.99 * boxes);
}

TEST(DetectionQuality, TextLineContentBoxes)
{
    int lines = 0, within = 0;
    for (float dpi : {150.0f, 200.0f}) {
        tallmark::test::TemplatePageOptions o;
        o.dpi = dpi;
        cv::RNG rng(static_cast<std::uint64_t>(dpi));
        for (const tallmark::test::TemplatePage& p : tallmark::test::makeTemplatePages(3, o)) {
            Handle h = handleOf(p.image);
            for (const cv::Rect& line : p.textLines) {
                // The truth is measured from the page's own ink in a window 3 pixels wider on each
                // side, so the listed line rectangle need not be tight.
                const cv::Rect truth = assist::darkExtent(p.image, cv::Rect(line.x - 3, line.y - 3, line.width + 6,
                                                                            line.height + 6));
                if (truth.empty())
                    continue;
                // A seeded margin per side, narrowed where it would take in
                // other ink.
                int m[4] = {rng.uniform(5, 31), rng.uniform(5, 31), rng.uniform(5, 31), rng.uniform(5, 31)};
                // The margins are captured by reference, so each call uses their current values.
                // Cutting the frame to the image matters because detectContentArea refuses a frame
                // that reaches outside it.
                auto frameOf = [&] {
                    return cv::Rect(truth.x - m[0], truth.y - m[1], truth.width + m[0] + m[2],
                                    truth.height + m[1] + m[3]) &
                           cv::Rect(0, 0, p.image.cols, p.image.rows);
                };
                // All four margins shrink together, including those on sides without other ink,
                // until the frame holds just this line or all are 0. Margins of 5, 12, 30 and 8
                // that need three rounds end as 2, 9, 27 and 5, and the line is then skipped
                // because 2 is below 3.
                while (assist::darkExtent(p.image, frameOf()) != truth && (m[0] | m[1] | m[2] | m[3]) != 0)
                    for (int& v : m)
                        v = std::max(v - 1, 0);
                const cv::Rect frame = frameOf();
                if (assist::darkExtent(p.image, frame) != truth || std::min({m[0], m[1], m[2], m[3]}) < 3)
                    continue; // the line lies too close to other ink to be framed alone
                ++lines;
                int x = 0, y = 0, w = 0, hgt = 0;
                ASSERT_TRUE(detectContentArea(h.get(), frame.x, frame.y, frame.width, frame.height, x, y, w, hgt));
                // The detector drops two inked lines on each side, so a correct box already lies
                // about 2 pixels inside the truth; a limit of 3 leaves little beyond that.
                const bool ok = std::abs(x - truth.x) <= 3 && std::abs(y - truth.y) <= 3 &&
                                std::abs(x + w - truth.br().x) <= 3 && std::abs(y + hgt - truth.br().y) <= 3;
                within += ok;
                if (!ok)
                    std::cout << "  content box " << x << "," << y << " " << w << "x" << hgt << " for text at "
                              << truth << "\n";
            }
        }
    }
    std::cout << "text lines: " << within << " of " << lines << " within 3 px\n";
    // With no lines at all the ratio check below would pass as 0 >= 0. At 40 lines it needs 38
    // within the limit.
    ASSERT_GE(lines, 40);
    EXPECT_GE(within, 0.95 * lines);
}
