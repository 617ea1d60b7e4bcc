/*
 * Draws the pictures that show users of the template editor how to frame each kind of element.
 * firstPage and otherPage render a synthetic page and note where each element lies in a Page;
 * cutAndFrame then cuts out the part around one target, scales it and lays green frames over it.
 * drawFramingExample chooses page, target and margin for each example, and framingExampleFiles
 * pairs the examples with their file names. The page is drawn anew for every picture, so no state
 * is shared between calls.
 */
#include "cards/ExamplePictures.h"

#include "cards/AssistantCards.h"
#include "cards/CardDrawing.h"
#include "cards/OtherLayoutCard.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tallmark::test {

namespace {

// The editor's framing green and the dialog's backdrop, BGR.
const cv::Scalar kFrameGreen(137, 212, 40);
const cv::Scalar kBackdrop(233, 224, 216);
const cv::Scalar kEdge(220, 208, 197);

const cv::Size kExampleSize(520, 480);
const cv::Size kVerifySize(500, 431);
constexpr int kPad = 900; // backdrop around the page, so a cut may reach past it

// Rectangles are in page pixels, without the backdrop padding that cutAndFrame adds. Those a page
// doesn't have stay empty.
struct Page
{
    cv::Mat grey;
    cv::Rect title;      // the long text line of the page, if any
    cv::Rect seal;
    cv::Rect barcode;
    cv::Rect absence;
    cv::Rect examNumber;
    std::vector<cv::Rect> objective;
    cv::Rect optional;
    std::vector<cv::Rect> subjective;
    std::vector<cv::Rect> locate;
    cv::Rect plainAnchor; // a printed block with no long text
};

cv::Rect extentOf(const MarkElement& e)
{
    return toRect(e.rect);
}

void dashedLine(cv::Mat& page, cv::Point from, int length, int grey)
{
    // Dashes of 14 pixels start every 24, and the last is cut at the end of the line: for a length
    // of 1354 it starts at 1344 and is 10 pixels long.
    for (int x = 0; x < length; x += 24)
        cv::line(page, from + cv::Point(x, 0), from + cv::Point(std::min(x + 14, length), 0), cv::Scalar(grey), 2);
}

void ruledArea(cv::Mat& page, const cv::Rect& area, const std::string& number)
{
    frame(page, area, 2, 40);
    assist::drawTextLine(page, area.tl() + cv::Point(20, 44), number, 0.9, 2, 30);
    // The rules start 90 pixels down to leave room for the number and stop before the last 20
    // pixels. An area from y 1060 with height 520 gets seven, from 1150 to 1510.
    for (int y = area.y + 90; y < area.y + area.height - 20; y += 60)
        cv::line(page, cv::Point(area.x + 20, y), cv::Point(area.x + area.width - 20, y), cv::Scalar(190), 1);
}

std::vector<cv::Rect> locateMarks(const CardLayout& layout)
{
    // Uses the same side and inset as makeEditorTemplate does for its locating squares, 30 and 80
    // pixels at 200 dpi, scaled for other resolutions.
    const int side = static_cast<int>(std::lround(30.0 * layout.dpi / 200.0));
    const int inset = static_cast<int>(std::lround(80.0 * layout.dpi / 200.0));
    return {cv::Rect(inset, inset, side, side), cv::Rect(layout.width - inset - side, inset, side, side),
            cv::Rect(inset, layout.height - inset - side, side, side),
            cv::Rect(layout.width - inset - side, layout.height - inset - side, side, side)};
}

// The first page of the example card: title, seal band, barcode, absence
// box, exam-number grid, three objective blocks, an optional-question row
// and two subjective areas, at 200 dpi.
Page firstPage()
{
    using M = Mark;
    OtherLayoutCard card;
    card.layout.dpi = 200.0f;
    const float u = 1.0f;
    for (int b = 0; b < 3; ++b) {
        std::vector<std::vector<Mark>> blank(5, std::vector<Mark>(4, M::None));
        // The order of card.marks matters, as the extents are fetched by index further down: 0 to
        // 2 are the objective blocks, 3 the exam-number grid, 4 the absence box and 5 the optional
        // row.
        card.marks.push_back(objectiveBlock("objective", {250.0f + 370.0f * b, 720}, u, blank));
    }
    card.marks.push_back(examNumberGrid("exam", {1080, 380}, u, {"", "", "", "", "", "", "", ""}));
    card.marks.push_back(absentBox("absent", {760, 420}, u, M::None));
    MarkElement optional = optionalBoxes("optional", {300, 980}, u, {M::None, M::None, M::None});
    for (size_t b = 0; b < optional.groups[0].boxes.size(); ++b)
        optional.groups[0].boxes[b].name = std::to_string(22 + b);
    card.marks.push_back(optional);
    card.symbols.push_back({false, "20240137", {180, 370}, 3});

    std::vector<cv::Rect> symbolRects;
    Page page;
    // Rendering has to come first: it yields the page that the labels and areas are then drawn on,
    // and it fills symbolRects, from which the barcode's extent is read.
    page.grey = renderOtherLayoutCard(card, &symbolRects);
    cv::Mat& g = page.grey;
    page.title = assist::drawTextLine(g, {250, 190}, "2024 SPRING MIDTERM EXAMINATION  MATHEMATICS", 1.3, 3, 20);
    assist::drawTextLine(g, {170, 276}, "NAME ____________   CLASS ________   ROOM ______   SEAT ____", 0.75, 2, 60);
    dashedLine(g, {150, 300}, 1354, 120);
    // Set by hand to enclose the line for name and class and the dashed line at y 300; it spans y
    // 236 to 310.
    page.seal = cv::Rect(150, 236, 1354, 74);
    frame(g, cv::Rect(150, 340, 420, 190), 2, 120);
    page.barcode = symbolRects.at(0);
    assist::drawTextLine(g, {650, 440}, "ABSENT", 0.7, 2, 40);
    page.absence = extentOf(card.marks[4]);
    assist::drawTextLine(g, {1080, 362}, "EXAM NO.", 0.7, 2, 40);
    page.examNumber = extentOf(card.marks[3]);
    for (int b = 0; b < 3; ++b) {
        page.objective.push_back(extentOf(card.marks[b]));
        // Numbers run on across the blocks, from 1 to 5 in the first to 11 to 15 in the third, at
        // the 40-pixel spacing of the rows.
        for (int q = 0; q < 5; ++q)
            assist::drawTextLine(g, {175 + 370 * b, 738 + 40 * q}, std::to_string(1 + 5 * b + q), 0.6, 2, 40);
    }
    assist::drawTextLine(g, {150, 998}, "21", 0.6, 2, 40);
    page.optional = extentOf(card.marks[5]);
    const cv::Rect first(150, 1060, 1354, 520);
    const cv::Rect second(150, 1620, 1354, 560);
    ruledArea(g, first, "16.");
    ruledArea(g, second, "17.");
    page.subjective = {first, second};
    page.locate = locateMarks(card.layout);
    return page;
}

// A later page: two subjective areas, with or without a long header line.
Page otherPage(bool longLine)
{
    CardLayout layout;
    layout.dpi = 200.0f;
    Page page;
    page.grey = renderCard(layout);
    cv::Mat& g = page.grey;
    if (longLine)
        page.title = assist::drawTextLine(g, {180, 200}, "ANSWER WITHIN THE BOXES - WORK OUTSIDE THEM IS NOT MARKED",
                                          0.95, 2, 20);
    const cv::Rect first(150, 260, 1354, 900);
    const cv::Rect second(150, 1200, 1354, 960);
    ruledArea(g, first, "18.");
    ruledArea(g, second, "19.");
    page.subjective = {first, second};
    // The top left corner of the first area, begun 8 pixels outside its frame so that the frame's
    // corner and the number "18." both fall inside.
    page.plainAnchor = cv::Rect(first.x - 8, first.y - 8, 360, 120);
    page.locate = locateMarks(layout);
    return page;
}

// The page cut around `target` with at least `context` pixels of margin,
// widened to the picture's proportions, scaled to `out` and with every
// rectangle of `frames` framed.
cv::Mat cutAndFrame(const Page& page, cv::Rect target, int context, const std::vector<cv::Rect>& frames,
                    cv::Size out)
{
    // Outside the page lies the backdrop.
    cv::Mat backdrop(page.grey.rows + 2 * kPad, page.grey.cols + 2 * kPad, CV_8UC3, kBackdrop);
    cv::Mat colour;
    cv::cvtColor(page.grey, colour, cv::COLOR_GRAY2BGR);
    colour.copyTo(backdrop(cv::Rect(kPad, kPad, page.grey.cols, page.grey.rows)));
    cv::rectangle(backdrop, cv::Rect(kPad - 1, kPad - 1, page.grey.cols + 2, page.grey.rows + 2), kEdge, 2);

    // Still in page coordinates, and may start at negative values near the page's edge.
    cv::Rect cut(target.x - context, target.y - context, target.width + 2 * context, target.height + 2 * context);
    // Only the side that is too short grows, evenly about the middle, so the requested margin is
    // never reduced. The seal band, 1354 x 74 with a margin of 120, gives 1594 x 314; for a 520 x
    // 480 picture the height becomes 1471.
    const double aspect = double(out.width) / out.height;
    if (double(cut.width) / cut.height < aspect) {
        const int width = int(std::lround(cut.height * aspect));
        cut.x -= (width - cut.width) / 2;
        cut.width = width;
    } else {
        const int height = int(std::lround(cut.width / aspect));
        cut.y -= (height - cut.height) / 2;
        cut.height = height;
    }
    // A cut that fits on the page stays on it.
    if (cut.width <= page.grey.cols)
        cut.x = std::clamp(cut.x, 0, page.grey.cols - cut.width);
    // Moving the cut is possible only if it fits; std::clamp needs its upper bound not to be below
    // the lower one. A cut larger than the page stays centred and shows backdrop around it.
    if (cut.height <= page.grey.rows)
        cut.y = std::clamp(cut.y, 0, page.grey.rows - cut.height);
    cut += cv::Point(kPad, kPad);
    // The region taken from a matrix has to lie inside it, so whatever reaches past the padding is
    // cut off. The scales below are computed per axis from the cut that remains.
    cut &= cv::Rect(0, 0, backdrop.cols, backdrop.rows);
    cv::Mat picture;
    cv::resize(backdrop(cut), picture, out, 0, 0, cv::INTER_AREA);

    const double sx = double(out.width) / cut.width;
    const double sy = double(out.height) / cut.height;
    // The frames are filled on a copy and blended once, so overlapping frames don't tint twice. At
    // 18 per cent, white paper turns to about (234, 247, 216) in BGR and the print stays readable.
    cv::Mat fill = picture.clone();
    std::vector<cv::Rect> shown;
    for (const cv::Rect& r : frames) {
        // Maps page pixels to picture pixels: shift by the padding, subtract the cut's corner,
        // scale. Very small frames are kept at least 4 pixels wide and high so that they stay
        // visible.
        const cv::Rect s(int(std::lround((r.x + kPad - cut.x) * sx)), int(std::lround((r.y + kPad - cut.y) * sy)),
                         std::max(4, int(std::lround(r.width * sx))), std::max(4, int(std::lround(r.height * sy))));
        cv::rectangle(fill, s, kFrameGreen, cv::FILLED);
        shown.push_back(s);
    }
    cv::addWeighted(fill, 0.18, picture, 0.82, 0.0, picture);
    for (const cv::Rect& s : shown) {
        cv::rectangle(picture, s, kFrameGreen, 2);
        // Draws the four corner handles, 7 pixels square; moving back by 3 centres each on its
        // corner.
        for (const cv::Point corner : {s.tl(), cv::Point(s.x + s.width, s.y), cv::Point(s.x, s.y + s.height), s.br()})
            cv::rectangle(picture, cv::Rect(corner - cv::Point(3, 3), cv::Size(7, 7)), kFrameGreen, cv::FILLED);
    }
    cv::rectangle(picture, cv::Rect(0, 0, out.width, out.height), kEdge, 1);
    return picture;
}

cv::Rect grown(const cv::Rect& r, int margin)
{
    return cv::Rect(r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin);
}

} // namespace

cv::Mat drawFramingExample(FramingExample example)
{
    switch (example) {
    case FramingExample::ExamNumber: {
        const Page p = firstPage();
        return cutAndFrame(p, p.examNumber, 110, {grown(p.examNumber, 6)}, kExampleSize);
    }
    case FramingExample::Barcode: {
        const Page p = firstPage();
        return cutAndFrame(p, p.barcode, 160, {grown(p.barcode, 8)}, kExampleSize);
    }
    case FramingExample::Absence: {
        const Page p = firstPage();
        return cutAndFrame(p, p.absence, 140, {grown(p.absence, 6)}, kExampleSize);
    }
    case FramingExample::Objective: {
        const Page p = firstPage();
        // The union of the first and last block spans the middle one too, since the blocks stand
        // in one row. The cut shows them all, yet each gets its own frame.
        const cv::Rect all = p.objective.front() | p.objective.back();
        std::vector<cv::Rect> frames;
        for (const cv::Rect& r : p.objective)
            frames.push_back(grown(r, 6));
        return cutAndFrame(p, all, 90, frames, kExampleSize);
    }
    case FramingExample::Subjective: {
        const Page p = firstPage();
        return cutAndFrame(p, p.subjective.front(), 60, {grown(p.subjective.front(), 4)}, kExampleSize);
    }
    case FramingExample::Optional: {
        const Page p = firstPage();
        return cutAndFrame(p, p.optional, 170, {grown(p.optional, 6)}, kExampleSize);
    }
    case FramingExample::LocateMarks: {
        const Page p = firstPage();
        std::vector<cv::Rect> frames;
        for (const cv::Rect& r : p.locate)
            frames.push_back(grown(r, 14));
        // The target is the whole page plus 30 pixels, so the cut is larger than the page in both
        // directions, isn't clamped, and shows the page's edges against the backdrop.
        return cutAndFrame(p, cv::Rect(0, 0, p.grey.cols, p.grey.rows), 30, frames, kExampleSize);
    }
    case FramingExample::SealArea: {
        const Page p = firstPage();
        return cutAndFrame(p, p.seal, 120, {grown(p.seal, 4)}, kExampleSize);
    }
    case FramingExample::VerifyFirstPage: {
        const Page p = firstPage();
        return cutAndFrame(p, p.title, 90, {grown(p.title, 10)}, kVerifySize);
    }
    case FramingExample::VerifyOtherPage: {
        const Page p = otherPage(true);
        return cutAndFrame(p, p.title, 90, {grown(p.title, 10)}, kVerifySize);
    }
    case FramingExample::VerifyOtherPagePlain: {
        const Page p = otherPage(false);
        return cutAndFrame(p, p.plainAnchor, 160, {p.plainAnchor}, kVerifySize);
    }
    }
    // Reached only by a value outside the listed examples; callers then get an empty picture.
    return cv::Mat();
}

std::vector<FramingExampleFile> framingExampleFiles()
{
    // Each example handled by drawFramingExample appears once, so a new one needs both a case
    // there and a row here.
    return {
        {"tip-tiantukaohao.png", FramingExample::ExamNumber},
        {"tip-tiaoxingma.png", FramingExample::Barcode},
        {"tip-quekaobiaoji.png", FramingExample::Absence},
        {"tip-keguanti.png", FramingExample::Objective},
        {"tip-zhuguanti.png", FramingExample::Subjective},
        {"tip-xuanzuoti.png", FramingExample::Optional},
        {"tip-dingweidian.png", FramingExample::LocateMarks},
        {"tip-mifengqu.png", FramingExample::SealArea},
        {"yanzhengqutip1.png", FramingExample::VerifyFirstPage},
        {"yanzhengqutip2.png", FramingExample::VerifyOtherPage},
        {"yanzhengqutip3.png", FramingExample::VerifyOtherPagePlain},
    };
}

} // namespace tallmark::test
