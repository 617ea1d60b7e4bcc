/*
 * Describes an answer card as data, paints it, and works out what a reader should find on it. The
 * builder functions take origins in 200 dpi units, multiply them by the given unit and return
 * boxes in page pixels. renderOtherLayoutCard has the base page and symbols drawn first, then
 * paints boxes, score grids and scribbles over it. The expected answers come from the same
 * description and not from the pixels, so a change to a mark alters both the picture and its
 * truth. referenceCard assembles one fixed card from these parts.
 */
#include "cards/OtherLayoutCard.h"

#include "cards/CardDrawing.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace tallmark::test {
namespace {

// Paints a pupil's mark over a printed box. Grey values run from 0 for black to 255 for white, so
// Clean at 25 is the darkest mark, while Light at 190 and Smudge at 200 are close together and
// both faint.
void drawMark(cv::Mat& page, const cv::Rect& r, Mark mark, float unit)
{
    // This is the same thickness as the outline in drawBox, so the fills that use the inner
    // rectangle leave the outline visible.
    const int t = thick(unit, 2.0f);
    const cv::Rect inside(r.x + t, r.y + t, r.width - 2 * t, r.height - 2 * t);
    switch (mark) {
    case Mark::None:
        break;
    case Mark::Clean: {
        // A clean mark reaches slightly beyond the box and hides the outline as well as the
        // printed name.
        const int over = thick(unit, 1.0f);
        cv::rectangle(page, cv::Rect(r.x - over, r.y - over, r.width + 2 * over, r.height + 2 * over),
                      cv::Scalar(25), cv::FILLED);
        break;
    }
    case Mark::Light:
        cv::rectangle(page, inside, cv::Scalar(190), cv::FILLED);
        break;
    case Mark::Partial: {
        // The points are fractions of the box size, so the tick keeps its shape at every
        // resolution. It spans from 20% to 55% of the width and leaves the right part of the box
        // empty.
        const std::vector<cv::Point> tick = {
            cv::Point(px(r.x + 0.2f * r.width), px(r.y + 0.55f * r.height)),
            cv::Point(px(r.x + 0.35f * r.width), px(r.y + 0.8f * r.height)),
            cv::Point(px(r.x + 0.55f * r.width), px(r.y + 0.3f * r.height))};
        cv::polylines(page, tick, false, cv::Scalar(30), thick(unit, 2.0f), cv::LINE_AA);
        break;
    }
    case Mark::Smudge:
        cv::rectangle(page, inside, cv::Scalar(200), cv::FILLED);
        break;
    }
}

// The mark comes last, because a filled mark has to cover the printed name. The offset shifts only
// what is drawn; box.rect keeps the position the card describes.
void drawBox(cv::Mat& page, const MarkBox& box, cv::Point2f offset, float unit)
{
    const cv::Rect r = toRect(box.rect, offset);
    frame(page, r, thick(unit, 2.0f), 30);
    centredText(page, box.name, cv::Point2f(r.x + r.width / 2.0f, r.y + r.height / 2.0f), 0.4 * unit, 1, 110);
    drawMark(page, r, box.mark, unit);
}

// Draws the ruled grid, the cell values and the strikes. The grid needs at least one cell, and
// each struck index must be below the number of cells, as it is used to look up crossings.
void drawScoreGridOf(cv::Mat& page, const ScoreGridSpec& grid, float unit)
{
    const int t = thick(unit, 2.0f);
    // Lines start half a thickness before their coordinate, so they are centred on the crossings
    // that gridPoints returns.
    const int half = t / 2;
    const cv::Scalar black(0);
    const std::vector<cv::Point2f> points = grid.gridPoints();
    const size_t n = grid.cells();
    const int top = px(grid.rect.y);
    const int bottom = px(grid.rect.y + grid.rect.height);
    const int left = px(grid.rect.x);
    const int right = px(grid.rect.x + grid.rect.width);
    // Only the left line survives whole, with a stub half a cell long at the top and the bottom.
    // Eight cells over 480 pixels give stubs of 30 pixels.
    if (grid.eraseMostLines) {
        const int stub = px(grid.rect.width / static_cast<float>(n) / 2.0f);
        cv::rectangle(page, cv::Rect(left - half, top - half, t, bottom - top + t), black, cv::FILLED);
        cv::rectangle(page, cv::Rect(left - half, top - half, stub, t), black, cv::FILLED);
        cv::rectangle(page, cv::Rect(left - half, bottom - half, stub, t), black, cv::FILLED);
    } else {
        cv::rectangle(page, cv::Rect(left - half, top - half, right - left + t, t), black, cv::FILLED);
        cv::rectangle(page, cv::Rect(left - half, bottom - half, right - left + t, t), black, cv::FILLED);
        // n cells have n + 1 upright lines, hence the inclusive bound. Entry 2 * i is the top end
        // of line i.
        for (size_t i = 0; i <= n; ++i) {
            const int x = px(points[2 * i].x);
            cv::rectangle(page, cv::Rect(x - half, top - half, t, bottom - top + t), black, cv::FILLED);
        }
    }
    // Each cell's value, printed large but, as on a real grid, with a margin
    // to the reader's cleared middle (the middle 60% of the cell each way):
    // located crossings may lie a pixel or two off the line centres.
    for (size_t j = 0; j < n; ++j) {
        char text[32];
        // %g drops trailing zeros, so 0.5 prints as "0.5" and 1 as "1".
        std::snprintf(text, sizeof text, "%g", static_cast<double>(grid.values[j]));
        const cv::Point2f centre((points[2 * j].x + points[2 * j + 2].x) / 2.0f, (top + bottom) / 2.0f);
        centredText(page, text, centre, 0.7 * unit, thick(unit, 2.0f), 0);
    }
    // The strike slopes from the top left to the bottom right of the cell. Its inset keeps it off
    // the ruled lines, so it does not touch the crossings.
    for (size_t j : grid.struck) {
        const float inset = 4.0f * unit;
        cv::line(page, cv::Point(px(points[2 * j].x + inset), px(top + inset)),
                 cv::Point(px(points[2 * j + 2].x - inset), px(bottom - inset)), cv::Scalar(30), thick(unit, 3.0f),
                 cv::LINE_8);
    }
    // Drawn last so that the blot covers the top right crossing.
    if (grid.blotTopRight)
        cv::circle(page, cv::Point(right, top), thick(unit, 6.0f), black, cv::FILLED);
}

MarkBox box(cv::Point2f at, cv::Size2f size, std::string name, Mark mark)
{
    MarkBox b;
    b.rect = cv::Rect2f(at, size);
    b.name = std::move(name);
    b.mark = mark;
    return b;
}

// The common rectangle of the boxes, widened on all sides. It needs at least one box. Four boxes
// of 36 by 20 at a pitch of 60 span 216 by 20, and a margin of 4 makes that 224 by 28.
cv::Rect2f around(const std::vector<MarkBox>& boxes, float margin)
{
    cv::Rect2f r = boxes.front().rect;
    for (const MarkBox& b : boxes)
        r = r | b.rect;
    return cv::Rect2f(r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin);
}

} // namespace

// Only clean marks count; light, partial and smudged ones add nothing. Names are joined in box
// order, so clean marks on A and C give "AC", and a question without a clean mark gives an empty
// string.
std::string MarkGroup::expectedAnswer() const
{
    std::string answer;
    for (const MarkBox& b : boxes)
        if (b.mark == Mark::Clean)
            answer += b.name;
    return answer;
}

// Gives exactly one character per column, so positions stay aligned: '!' stands for a column
// without a clean mark. With several marks the lowest digit wins, as the boxes run from 0 to 9.
// Columns "2", "" and "73" give "2!3".
std::string MarkElement::expectedExamNumber() const
{
    std::string number;
    for (const MarkGroup& g : groups) {
        const std::string answer = g.expectedAnswer();
        number += answer.empty() ? '!' : answer[0];
    }
    return number;
}

// Lists the crossings from left to right, top before bottom, so line i has entries 2 * i and 2 * i
// + 1. drawScoreGridOf relies on this order.
std::vector<cv::Point2f> ScoreGridSpec::gridPoints() const
{
    std::vector<cv::Point2f> points;
    const size_t n = cells();
    for (size_t i = 0; i <= n; ++i) {
        // Each position is computed from the full width instead of by adding steps, so rounding
        // errors do not build up across the cells.
        const float x = rect.x + rect.width * static_cast<float>(i) / static_cast<float>(n);
        points.emplace_back(x, rect.y);
        points.emplace_back(x, rect.y + rect.height);
    }
    return points;
}

// Adds one value per group: the first one in the order of struck, not the leftmost or largest.
// Cells whose group is 0 or negative are ignored, and no strikes give 0. Each struck index must
// exist in both groups and values.
float ScoreGridSpec::expectedScore() const
{
    std::map<int, float> perGroup;
    for (size_t j : struck)
        if (groups[j] > 0 && perGroup.count(groups[j]) == 0)
            perGroup[groups[j]] = values[j];
    float sum = 0.0f;
    for (const auto& [group, value] : perGroup)
        sum += value;
    return sum;
}

// Each row of marks is a question and each letter a box. The origin is in unscaled units, but the
// resulting rectangles are in page pixels. At least one question and one letter are needed,
// because the enclosing rectangles start from the first element.
MarkElement objectiveBlock(const std::string& name, cv::Point2f origin, float unit,
                           const std::vector<std::vector<Mark>>& marks, const std::string& letters)
{
    MarkElement e;
    e.kind = MarkElementKind::Objective;
    e.name = name;
    for (size_t q = 0; q < marks.size(); ++q) {
        MarkGroup g;
        for (size_t b = 0; b < letters.size(); ++b) {
            const cv::Point2f at((origin.x + 60.0f * b) * unit, (origin.y + 40.0f * q) * unit);
            // A row shorter than the letters is filled up with unmarked boxes, so an empty row is
            // a blank question.
            const Mark mark = b < marks[q].size() ? marks[q][b] : Mark::None;
            g.boxes.push_back(box(at, cv::Size2f(36 * unit, 20 * unit), std::string(1, letters[b]), mark));
        }
        // Boxes are 20 high at a row pitch of 40, so with this margin the groups are 28 high and
        // neighbours stay 12 apart.
        g.rect = around(g.boxes, 4 * unit);
        g.label = name + "-" + std::to_string(q + 1);
        e.groups.push_back(std::move(g));
    }
    cv::Rect2f r = e.groups.front().rect;
    for (const MarkGroup& g : e.groups)
        r = r | g.rect;
    e.rect = r;
    return e;
}

// Each string lists the digits marked in its column: "" leaves it blank and "37" marks two
// bubbles. A group is therefore a column of ten boxes, unlike in objectiveBlock, where it is a
// row.
MarkElement examNumberGrid(const std::string& name, cv::Point2f origin, float unit,
                           const std::vector<std::string>& columns)
{
    MarkElement e;
    e.kind = MarkElementKind::ExamNumber;
    e.name = name;
    for (size_t c = 0; c < columns.size(); ++c) {
        MarkGroup g;
        for (int d = 0; d < 10; ++d) {
            const char digit = static_cast<char>('0' + d);
            const Mark mark = columns[c].find(digit) != std::string::npos ? Mark::Clean : Mark::None;
            const cv::Point2f at((origin.x + 34.0f * c) * unit, (origin.y + 26.0f * d) * unit);
            g.boxes.push_back(box(at, cv::Size2f(24 * unit, 16 * unit), std::string(1, digit), mark));
        }
        // The smaller margin makes a column 30 wide at a pitch of 34, so adjacent columns do not
        // overlap.
        g.rect = around(g.boxes, 3 * unit);
        g.label = "第" + std::to_string(c + 1) + "位考号";
        e.groups.push_back(std::move(g));
    }
    cv::Rect2f r = e.groups.front().rect;
    for (const MarkGroup& g : e.groups)
        r = r | g.rect;
    e.rect = r;
    return e;
}

// The box, its group and the element share one rectangle, without the margin that the other
// builders add.
MarkElement absentBox(const std::string& name, cv::Point2f origin, float unit, Mark mark)
{
    MarkElement e;
    e.kind = MarkElementKind::Absent;
    e.name = name;
    MarkGroup g;
    g.boxes.push_back(box(origin * unit, cv::Size2f(40 * unit, 24 * unit), "Q", mark));
    g.rect = g.boxes.front().rect;
    e.rect = g.rect;
    e.groups.push_back(std::move(g));
    return e;
}

// All boxes form a single group, so expectedAnswer covers the whole row: a clean mark on the
// second of three gives "2". An empty mark list is not allowed, as the group rectangle needs a
// first box.
MarkElement optionalBoxes(const std::string& name, cv::Point2f origin, float unit, const std::vector<Mark>& marks)
{
    MarkElement e;
    e.kind = MarkElementKind::Optional;
    e.name = name;
    MarkGroup g;
    for (size_t b = 0; b < marks.size(); ++b) {
        const cv::Point2f at((origin.x + 60.0f * b) * unit, origin.y * unit);
        g.boxes.push_back(box(at, cv::Size2f(36 * unit, 20 * unit), std::to_string(b + 1), marks[b]));
    }
    g.rect = around(g.boxes, 4 * unit);
    e.rect = g.rect;
    e.groups.push_back(std::move(g));
    return e;
}

// groups and values run in parallel, one entry per cell, and struck holds cell indices counted
// from 0.
ScoreGridSpec scoreGrid(const std::string& name, cv::Point2f origin, float unit, std::vector<int> groups,
                        std::vector<float> values, std::vector<size_t> struck)
{
    ScoreGridSpec s;
    s.name = name;
    s.groups = std::move(groups);
    s.values = std::move(values);
    s.struck = std::move(struck);
    // The cell count is read from s.values because the parameter has already been moved from.
    // Eight values at unit 1 make a grid of 480 by 40.
    s.rect = cv::Rect2f(origin * unit, cv::Size2f(60.0f * unit * static_cast<float>(s.values.size()), 40.0f * unit));
    return s;
}

// Paints the whole card and, if asked, reports where its symbols landed. It works on a copy of the
// layout, so the symbols appended below do not change the caller's card.
cv::Mat renderOtherLayoutCard(const OtherLayoutCard& card, std::vector<cv::Rect>* symbolRects)
{
    CardLayout layout = card.layout;
    // Remembers where the symbols begin. Items already in the layout come first in placed, and
    // cutting at this index returns only the symbols, in the order of card.symbols.
    const size_t firstSymbol = layout.items.size();
    const float unit = card.unit();
    for (const SymbolSpec& s : card.symbols)
        layout.items.push_back(s.qr ? CardItem::qrCode(s.at, s.text, s.module)
                                    : CardItem::code128(s.at, s.text, s.module, px(60 * unit)));
    std::vector<cv::Rect> placed;
    cv::Mat page = renderCard(layout, &placed);
    if (symbolRects)
        symbolRects->assign(placed.begin() + static_cast<std::ptrdiff_t>(firstSymbol), placed.end());

    // The print offset applies to these boxes only; symbols, score grids and scribbles stay where
    // the card describes them.
    for (const MarkElement& e : card.marks)
        for (const MarkGroup& g : e.groups)
            for (const MarkBox& b : g.boxes)
                drawBox(page, b, card.printOffset, unit);
    for (const ScoreGridSpec& grid : card.grids)
        drawScoreGridOf(page, grid, unit);
    std::uint64_t seed = 11;
    for (const AreaSpec& a : card.areas) {
        // Mosaic areas leave no trace on the page, so whatever is printed beneath them stays
        // visible. Skipped areas use up no seed, so adding one does not change the scribbles of
        // the others.
        if (a.kind == AreaKind::Mosaic || !a.scribble)
            continue;
        const cv::Rect r = toRect(a.rect);
        cv::RNG rng(seed++);
        std::vector<cv::Point> pts;
        // Points keep a tenth of the size away from the edges: a width of 600 gives offsets from
        // 60 to 539. The max keeps the range from being empty for very small areas.
        for (int k = 0; k < 14; ++k)
            pts.emplace_back(r.x + rng.uniform(r.width / 10, std::max(r.width / 10 + 1, r.width * 9 / 10)),
                             r.y + rng.uniform(r.height / 10, std::max(r.height / 10 + 1, r.height * 9 / 10)));
        cv::polylines(page, pts, false, cv::Scalar(40), thick(unit, 2.0f), cv::LINE_AA);
    }
    return page;
}

// Coordinates are written for 200 dpi and scaled by u. Later lines address elements by their
// position in card.marks, so a new element belongs at the end.
OtherLayoutCard referenceCard(const ReferenceCardOptions& o)
{
    using M = Mark;
    // Short names let the mark tables below read like the printed rows.
    const M _ = M::None;
    const M X = M::Clean;
    OtherLayoutCard card;
    const float u = o.dpi / 200.0f;
    card.layout.dpi = o.dpi;
    card.layout.width = px(1654 * u);
    card.layout.height = px(2339 * u);
    card.printOffset = o.printOffset;

    // The expected answers of the four questions are "AC", "", "B" and "D".
    card.marks.push_back(objectiveBlock("客观题1", {150, 300}, u,
                                        {{X, _, X, _}, {_, _, _, _}, {_, X, _, _}, {_, _, _, X}}));
    // Mixes clean marks with doubtful ones that must not count. The expected answers are "A", "",
    // "C" and "B".
    card.marks.push_back(objectiveBlock("客观题2", {450, 300}, u,
                                        {{X, _, _, M::Light}, {_, M::Partial, _, _}, {M::Smudge, _, X, _}, {_, X, _, _}}));
    card.marks.push_back(objectiveBlock("客观题3", {750, 300}, u,
                                        {{_, _, X, _}, {X, _, _, _}, {_, _, _, X}, {_, X, _, _}}));
    card.marks.push_back(examNumberGrid("考号", {1050, 300}, u, o.examColumns));
    card.marks.push_back(absentBox("缺考", {1450, 300}, u, o.absent));
    card.marks.push_back(optionalBoxes("选做题1", {150, 600}, u, {_, X, _}));
    card.marks.push_back(optionalBoxes("选做题2", {450, 600}, u, {_, _, _}));

    // Clips asked for: the first question and its box A, the first exam
    // column and its bubble 2, the absence box, the first optional row and
    // its box 2.
    card.marks[0].groups[0].clipFlag = 1;
    // Element 0 is the first objective block, 3 the exam number, 4 the absence box and 5 the first
    // optional row.
    card.marks[0].groups[0].boxes[0].clipFlag = 1;
    card.marks[3].groups[0].clipFlag = 1;
    card.marks[3].groups[0].boxes[2].clipFlag = 1;
    card.marks[4].groups[0].boxes[0].clipFlag = 1;
    card.marks[5].clipFlag = 1;
    card.marks[5].groups[0].boxes[1].clipFlag = 1;

    card.symbols.push_back({false, "20240001", {150 * u, 700 * u}, 2});
    card.symbols.push_back({true, "123456789012", {700 * u, 660 * u}, 4});

    card.areas.push_back({AreaKind::Subjective, "主观题1", {150 * u, 900 * u, 600 * u, 300 * u}, 1, true});
    card.areas.push_back({AreaKind::Subjective, "主观题2", {800 * u, 900 * u, 600 * u, 300 * u}, 0, true});
    card.areas.push_back({AreaKind::Subjective, "主观题3", {150 * u, 1250 * u, 600 * u, 300 * u}, 1, true});
    card.areas.push_back({AreaKind::HandwriteScore, "得分", {800 * u, 1250 * u, 200 * u, 80 * u}, 1, true});
    // Encloses the exam-number grid for up to ten columns: those end at 1050 + 330 = 1380, and
    // this area reaches 1390.
    card.areas.push_back({AreaKind::Mosaic, "密封1", {1040 * u, 290 * u, 350 * u, 275 * u}, 0, false});
    card.areas.push_back({AreaKind::Mosaic, "密封2", {140 * u, 690 * u, 420 * u, 90 * u}, 0, false});
    card.areas.push_back({AreaKind::Mosaic, "密封3", {800 * u, 1400 * u, 300 * u, 100 * u}, 0, false});

    // By default all cells belong to group 1 and the third is struck, so the expected score is 3.
    std::vector<int> groups(8, 1);
    std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<size_t> struck = {2};
    // One strike falls in each group, on the values 3 and 1, so the expected score is 4.
    if (o.grid == ReferenceCardOptions::Grid::TwoGroups) {
        groups = {1, 1, 1, 1, 2, 2, 2, 2};
        values = {1, 2, 3, 4, 0.5f, 1, 1.5f, 2};
        struck = {2, 5};
    } else if (o.grid == ReferenceCardOptions::Grid::NoStrike) {
        struck.clear();
    }
    ScoreGridSpec grid = scoreGrid("划线给分", {150, 1650}, u, groups, values, struck);
    // The blot and the erased lines change only the drawing; the strikes and the expected score
    // stay those of the default grid.
    grid.blotTopRight = o.grid == ReferenceCardOptions::Grid::BlotTopRight;
    grid.eraseMostLines = o.grid == ReferenceCardOptions::Grid::LinesErased;
    card.grids.push_back(grid);
    return card;
}

} // namespace tallmark::test
