/*
 * Builds pages whose printed regions are known in pixels. makeFramingCard describes blank mark
 * elements, has them rendered, takes the true rectangles from the same description through gridOf,
 * and then draws text and frames straight onto the rendered page. makeLocatingMarkPage needs no
 * card description and draws on a white image. Both record each rectangle next to the drawing it
 * belongs to, so the two must be changed together.
 */
#include "cards/FramingCard.h"

#include "cards/AssistantCards.h"
#include "cards/CardDrawing.h"
#include "cards/OtherLayoutCard.h"

#include <opencv2/imgproc.hpp>

namespace tallmark::test {
namespace {

// Flattens an element into boxes listed row by row. Questions are groups that form rows, while an
// exam-number group is a column, so there the two indices swap: 14 groups of 10 digits become 10
// rows and 14 columns. The element needs at least one group, and each group as many boxes as the
// first.
FramingGrid gridOf(const MarkElement& e, bool groupsAreRows)
{
    FramingGrid g;
    const size_t perGroup = e.groups.front().boxes.size();
    g.rows = int(groupsAreRows ? e.groups.size() : perGroup);
    g.cols = int(groupsAreRows ? perGroup : e.groups.size());
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.cols; ++c) {
            const MarkBox& b = groupsAreRows ? e.groups[size_t(r)].boxes[size_t(c)] : e.groups[size_t(c)].boxes[size_t(r)];
            g.boxes.push_back(toRect(b.rect));
        }
    g.extent = g.boxes.front();
    for (const cv::Rect& b : g.boxes)
        g.extent |= b;
    return g;
}

} // namespace

FramingCard makeFramingCard(float dpi)
{
    const float u = dpi / 200.0f;
    OtherLayoutCard card;
    card.layout.dpi = dpi;
    card.layout.width = px(1654 * u);
    card.layout.height = px(2339 * u);
    card.layout.locateMarks = true;
    // Empty mark lists still give full rows of boxes, since objectiveBlock fills missing marks
    // with None.
    const std::vector<std::vector<Mark>> four(4);
    card.marks.push_back(objectiveBlock("客观题", {200, 300}, u, four));
    card.marks.push_back(objectiveBlock("客观题行", {200, 560}, u, {std::vector<Mark>()}));
    // The number of strings sets the number of columns; an empty string leaves its column blank.
    card.marks.push_back(examNumberGrid("考号", {700, 300}, u, std::vector<std::string>(10)));
    card.marks.push_back(examNumberGrid("宽考号", {700, 700}, u, std::vector<std::string>(14)));
    card.marks.push_back(absentBox("缺考", {1300, 300}, u, Mark::None));
    card.marks.push_back(optionalBoxes("选做题", {1200, 450}, u, {Mark::None, Mark::None, Mark::None}));
    // The symbol position is multiplied by u here, whereas the element builders above scale their
    // origins themselves.
    card.symbols.push_back({false, "20240001", {200 * u, 700 * u}, 2});

    FramingCard out;
    out.dpi = dpi;
    std::vector<cv::Rect> symbols;
    out.page = renderOtherLayoutCard(card, &symbols);
    out.barcode = symbols.front();

    // The corner marks are recomputed, not reported by the renderer, so these sizes must agree
    // with what it draws for locateMarks. At 300 dpi they are 45 and 120 pixels.
    const int side = int(std::lround(30.0 * dpi / 200.0));
    const int inset = int(std::lround(80.0 * dpi / 200.0));
    const int w = card.layout.width, h = card.layout.height;
    out.locatingMarks = {cv::Rect(inset, inset, side, side), cv::Rect(w - inset - side, inset, side, side),
                         cv::Rect(inset, h - inset - side, side, side),
                         cv::Rect(w - inset - side, h - inset - side, side, side)};

    // The indices follow the push order above. Only the two exam-number grids pass false, because
    // their groups are columns.
    out.objective = gridOf(card.marks[0], true);
    out.objectiveRow = gridOf(card.marks[1], true);
    out.examNumber = gridOf(card.marks[2], false);
    out.wideExamNumber = gridOf(card.marks[3], false);
    out.absent = gridOf(card.marks[4], true);
    out.optional = gridOf(card.marks[5], true);

    out.textLine = assist::drawTextLine(out.page, cv::Point(px(200 * u), px(1100 * u)),
                                        "Verification line 2024 ABCDEFG", 1.2 * u, std::max(1, px(2 * u)));
    // A short word: five strokes over 49 pixels.
    const cv::Point word(px(1200 * u), px(1060 * u));
    // The last stroke starts at 46 and is 3 wide, which makes 49. Only the word's position scales
    // with dpi; its size stays in pixels, so the width holds at any resolution.
    for (int stroke : {0, 11, 23, 34, 46})
        assist::drawSolidBox(out.page, cv::Rect(word.x + stroke, word.y, 3, 18));
    // The crossbar joins the five strokes into one connected piece of ink.
    assist::drawSolidBox(out.page, cv::Rect(word.x, word.y + 8, 49, 2));
    out.shortWord = cv::Rect(word.x, word.y, 49, 18);

    out.answerArea = cv::Rect(px(200 * u), px(1250 * u), px(1200 * u), px(400 * u));
    out.sealArea = cv::Rect(px(200 * u), px(1750 * u), px(600 * u), px(150 * u));
    for (const cv::Rect& r : {out.answerArea, out.sealArea})
        assist::drawOutlinedBox(out.page, r, std::max(1, px(2 * u)), 60);
    return out;
}

// side and inset are pixels and do not follow dpi, while the page size and the printed matter do.
LocatingMarkPage makeLocatingMarkPage(float dpi, int side, int inset)
{
    LocatingMarkPage out;
    // The cast drops the fraction: 210 mm at 300 dpi is 2480.3, hence 2480 pixels.
    const int w = int(210.0f * dpi / 25.4f);
    const int h = int(297.0f * dpi / 25.4f);
    out.page = cv::Mat(h, w, CV_8UC1, cv::Scalar(255));
    out.corners = {cv::Rect(inset, inset, side, side), cv::Rect(w - inset - side, inset, side, side),
                   cv::Rect(inset, h - inset - side, side, side), cv::Rect(w - inset - side, h - inset - side, side, side)};
    for (const cv::Rect& r : out.corners)
        assist::drawSolidBox(out.page, r);
    out.centre = cv::Rect(w / 2 - side / 2, h / 2 - side / 2, side, side);
    assist::drawSolidBox(out.page, out.centre);
    // With the default inset of 120 the bar covers x from 40 to 54, outside the rectangle spanned
    // by the corner marks.
    out.narrowBar = cv::Rect(inset / 3, h / 3, 14, 40);
    assist::drawSolidBox(out.page, out.narrowBar);
    // Printed matter between the marks: option rows, text and a rule.
    const float u = dpi / 200.0f;
    // Boxes of 36 by 20 with gaps of 24 and rows 40 apart repeat the pitch that objectiveBlock
    // uses.
    for (int r = 0; r < 5; ++r) {
        assist::GridSpec s;
        s.rows = 1;
        s.cols = 4;
        s.box = cv::Size(px(36 * u), px(20 * u));
        s.gap = cv::Size(px(24 * u), 0);
        s.labels = "ABCD";
        assist::drawGrid(out.page, cv::Point(px(300 * u), px((400 + 40 * r) * u)), s);
    }
    assist::drawTextLine(out.page, cv::Point(px(300 * u), px(300 * u)), "Mathematics 2024", 1.5 * u, px(2 * u));
    assist::drawRule(out.page, cv::Point(px(300 * u), px(1400 * u)), px(1000 * u), px(3 * u), true);
    return out;
}

} // namespace tallmark::test
