/*
 * Builds answer cards whose bubbles are filled in pencil or pen, and imitates what a scanner does
 * to them. The card builders turn lists of answers into the mark elements of an OtherLayoutCard.
 * renderPaperCard walks those elements, groups and boxes, drawing print first, then ink, then
 * stray strokes; the two scanner effects work on a page that is already drawn. Grain and fill
 * shapes are seeded from style.seed and the box's place in the walk, so the same card and style
 * give the same page.
 */
#include "cards/ScannerPaper.h"

#include "cards/CardDrawing.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tallmark::test {
namespace {

cv::Rect boxRect(const MarkBox& b, cv::Point2f offset)
{
    return toRect(b.rect, offset);
}

cv::Point2f centreOf(const cv::Rect& r)
{
    return cv::Point2f(r.x + r.width / 2.0f, r.y + r.height / 2.0f);
}

void printBubble(cv::Mat& page, const cv::Rect& r, const std::string& label, PrintedBubble print, float unit)
{
    const cv::Point2f c = centreOf(r);
    switch (print) {
    case PrintedBubble::Box:
        frame(page, r, thick(unit, 2.0f), 30);
        centredText(page, label, c, 0.4 * unit, 1, 110);
        break;
    case PrintedBubble::ThickRing: {
        const int t = thick(unit, 2.0f);
        // The stroke is centred on the ellipse, so the half-axes are shortened by t to keep it
        // inside the box: 36 x 20 with t = 2 gives 16 and 8. The lower limit of 1 keeps them
        // positive for tiny boxes.
        const cv::Size axes(std::max(1, px(r.width / 2.0f - t)), std::max(1, px(r.height / 2.0f - t)));
        cv::ellipse(page, cv::Point(px(c.x), px(c.y)), axes, 0, 0, 360, cv::Scalar(20), t, cv::LINE_8);
        centredText(page, label, c, 0.3 * r.height / 16.0, thick(unit, 1.0f), 60);
        break;
    }
    case PrintedBubble::NearWhite:
        cv::rectangle(page, r, cv::Scalar(232), 1);
        centredText(page, label, c, 0.35 * unit, 1, 236);
        break;
    case PrintedBubble::LetteredRing: {
        const int t = thick(unit, 2.0f);
        const cv::Size axes(std::max(1, px(r.width / 2.0f - t)), std::max(1, px(r.height / 2.0f - t)));
        cv::ellipse(page, cv::Point(px(c.x), px(c.y)), axes, 0, 0, 360, cv::Scalar(20), t, cv::LINE_8);
        // front() needs a non-empty string; a blank label takes the default ink instead.
        const LetterInk ink = letterInk(label.empty() ? ' ' : label.front());
        centredText(page, label, c, 0.45 * r.height / 16.0, thick(unit, ink.stroke), ink.grey);
        break;
    }
    }
}

// Graphite inside `mask`: a grainy grey of mean `mean`, darkening the page
// only (print under the pencil stays as dark as it is).
void applyGraphite(cv::Mat& page, const cv::Mat& mask, const cv::Rect& area, double mean, std::uint64_t seed)
{
    // A box near the page edge can reach beyond it, and page(on) below accepts only a rectangle
    // inside the page.
    const cv::Rect on = area & cv::Rect(0, 0, page.cols, page.rows);
    if (on.empty())
        return;
    cv::RNG rng(seed);
    cv::Mat grain(on.size(), CV_32F);
    rng.fill(grain, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(grain, grain, cv::Size(3, 3), 0.7);
    cv::Scalar m, sd;
    cv::meanStdDev(grain, m, sd);
    // The blur makes neighbouring grains alike but also flattens them, so the noise is brought
    // back to a deviation of 45 around `mean`. The lower limit avoids dividing by zero when the
    // grain has no variation.
    grain = (grain - m[0]) / std::max(1e-6, sd[0]) * 45.0 + mean;
    cv::Mat grey;
    grain.convertTo(grey, CV_8U);
    cv::Mat region = page(on);
    // The mask is laid out in the coordinates of `area`, so a clipped part is skipped in it too:
    // with area.x = -3, on.x is 0 and reading starts at mask column 3.
    const cv::Mat maskOn = mask(cv::Rect(on.x - area.x, on.y - area.y, on.width, on.height));
    cv::Mat darker;
    cv::min(region, grey, darker);
    // `region` shares its pixels with the page, so this copy is what changes the page.
    darker.copyTo(region, maskOn);
}

// A pencil fill of a bubble: an ellipse over most of it, a little off
// centre, with a grain whose density differs from mark to mark.
void pencilFill(cv::Mat& page, const cv::Rect& r, const PaperStyle& style, std::uint64_t seed)
{
    cv::RNG rng(seed * 7919 + 13);
    // The three-pixel margin leaves room for a fill that overshoots: a 36-pixel-wide box has a
    // half-width of 18, and with cover 1.05 and an offset of 1.5 the ellipse reaches 20.4, within
    // the 21 available.
    const cv::Rect area(r.x - 3, r.y - 3, r.width + 6, r.height + 6);
    cv::Mat mask = cv::Mat::zeros(area.size(), CV_8UC1);
    const double cover = rng.uniform(style.pencilCoverLow, style.pencilCoverHigh);
    const cv::Point centre(px(r.width / 2.0f + 3.0f + static_cast<float>(rng.uniform(-1.5, 1.5))),
                           px(r.height / 2.0f + 3.0f + static_cast<float>(rng.uniform(-1.0, 1.0))));
    const cv::Size axes(px(static_cast<float>(r.width / 2.0 * cover)), px(static_cast<float>(r.height / 2.0 * cover)));
    cv::ellipse(mask, centre, axes, 0, 0, 360, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    const double grey = style.pencilGrey;
    const double spread = style.pencilSpread;
    // With the default grey of 120 and spread of 10 the mean lies between 110 and 130; a spread of
    // 0 gives exactly pencilGrey.
    applyGraphite(page, mask, area, spread > 0.0 ? rng.uniform(grey - spread, grey + spread) : grey, seed);
}

// The fill outgrows the box on each side, so it hides the printed outline and the label.
void penFill(cv::Mat& page, const cv::Rect& r, float unit)
{
    const int over = thick(unit, 1.0f);
    cv::rectangle(page, cv::Rect(r.x - over, r.y - over, r.width + 2 * over, r.height + 2 * over), cv::Scalar(25),
                  cv::FILLED);
}

void strayStroke(cv::Mat& page, const cv::Rect& r, float unit, double grey, std::uint64_t seed)
{
    const cv::Rect area(r.x - 4, r.y - 4, r.width + 8, r.height + 8);
    cv::Mat mask = cv::Mat::zeros(area.size(), CV_8UC1);
    // In mask coordinates the box starts at (4, 4), so the line runs from its lower left to its
    // upper right and sticks out two pixels at either side.
    cv::line(mask, cv::Point(2, r.height + 4), cv::Point(r.width + 6, 3), cv::Scalar(255), thick(unit, 2.0f),
             cv::LINE_8);
    applyGraphite(page, mask, area, grey, seed);
}

// Where the stripe of an exam-number column lies: its bubbles with half the
// gap to the next column on each side.
cv::Rect stripeOf(const MarkGroup& g, cv::Point2f offset, float unit)
{
    // Needs a group with at least one box; the loop then widens the rectangle to take in the
    // others.
    cv::Rect r = boxRect(g.boxes.front(), offset);
    for (const MarkBox& b : g.boxes)
        r |= boxRect(b, offset);
    // Exam bubbles are 24 wide at a pitch of 34, which leaves a gap of 10; 5 on each side makes
    // the stripe exactly one pitch wide.
    const int side = px(5.0f * unit);
    const int end = px(6.0f * unit);
    return cv::Rect(r.x - side, r.y - end, r.width + 2 * side, r.height + 2 * end);
}

MarkElement objectiveFromAnswers(const std::string& name, cv::Point2f origin, float unit,
                                 const std::vector<std::string>& answers, const std::string& letters = "ABCD")
{
    std::vector<std::vector<Mark>> marks;
    for (const std::string& a : answers) {
        std::vector<Mark> row;
        // The order of letters in an answer does not matter, and a letter that is not among the
        // options is ignored: "CA" with "ABCD" gives Clean, None, Clean, None.
        for (char l : letters)
            row.push_back(a.find(l) != std::string::npos ? Mark::Clean : Mark::None);
        marks.push_back(row);
    }
    return objectiveBlock(name, origin, unit, marks, letters);
}

} // namespace

cv::Mat renderPaperCard(const OtherLayoutCard& card, const PaperStyle& style)
{
    cv::Mat page = renderCard(card.layout);
    const float unit = card.unit();
    // Stripes are solid fills, so they must be laid down before the bubbles or they would wipe
    // them out.
    if (style.tintGrey > 0)
        for (const MarkElement& e : card.marks)
            if (e.kind == MarkElementKind::ExamNumber)
                for (size_t c = 1; c < e.groups.size(); c += 2)
                    cv::rectangle(page, stripeOf(e.groups[c], card.printOffset, unit), cv::Scalar(style.tintGrey),
                                  cv::FILLED);
    std::uint64_t seed = style.seed;
    for (size_t ei = 0; ei < card.marks.size(); ++ei) {
        const MarkElement& e = card.marks[ei];
        for (size_t gi = 0; gi < e.groups.size(); ++gi) {
            for (size_t bi = 0; bi < e.groups[gi].boxes.size(); ++bi) {
                const MarkBox& b = e.groups[gi].boxes[bi];
                const cv::Rect r = boxRect(b, card.printOffset);
                printBubble(page, r, b.name, style.bubble, unit);
                // Counts unmarked boxes too, so marking or clearing one box leaves the grain of
                // the others unchanged.
                ++seed;
                // Other marks, such as Light or Partial, are not drawn here: their boxes are
                // printed empty.
                if (b.mark == Mark::Clean) {
                    if (style.ink == MarkInk::Pencil)
                        pencilFill(page, r, style, seed);
                    else
                        penFill(page, r, unit);
                }
                // A stroke is matched by its indices, where `element` counts through all of
                // card.marks, exam-number grids included. Its seed is shifted so that its grain
                // differs from that of a fill in the same box.
                for (const StrayStroke& s : style.strays)
                    if (s.element == ei && s.group == gi && s.box == bi)
                        strayStroke(page, r, unit, style.strayGrey, seed + 1000);
            }
        }
    }
    return page;
}

void addScannerHalo(cv::Mat& scan, int radius, int depth)
{
    cv::Mat print;
    // Grey 127 and below counts as print and becomes 255 in the mask, so `scan` must be a
    // single-channel page.
    cv::threshold(scan, print, 127, 255, cv::THRESH_BINARY_INV);
    cv::Mat around;
    cv::dilate(print, around,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1)));
    cv::Mat fringe;
    cv::bitwise_and(around, ~print, fringe);
    // Changes only the fringe and stops at 0. With a depth of 40, white 255 drops to 215 but a
    // tint of 170 drops to 130.
    cv::subtract(scan, cv::Scalar(depth), scan, fringe);
}

cv::Mat bilevelScan(const cv::Mat& grey, int threshold, int jpegQuality)
{
    cv::Mat out;
    cv::threshold(grey, out, threshold, 255, cv::THRESH_BINARY);
    // Coding comes after the threshold, so the decoded page can hold greys between 0 and 255
    // again, mainly around edges.
    if (jpegQuality > 0) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", out, bytes, {cv::IMWRITE_JPEG_QUALITY, jpegQuality});
        out = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    }
    return out;
}

OtherLayoutCard ringBubbleCard(const std::vector<std::string>& answers, const std::vector<std::string>& examColumns,
                               float dpi)
{
    OtherLayoutCard card;
    const float u = dpi / 200.0f;
    card.layout.dpi = dpi;
    card.layout.width = px(1654 * u);
    card.layout.height = px(2339 * u);
    const cv::Point2f origins[] = {{150, 300}, {450, 300}, {750, 300}};
    for (size_t block = 0; block < 3; ++block) {
        std::vector<std::string> part;
        // Block 2 takes answers 8 to 11. A list that is too short leaves the remaining questions
        // empty, and entries past the twelfth are not used.
        for (size_t q = block * 4; q < block * 4 + 4; ++q)
            part.push_back(q < answers.size() ? answers[q] : std::string());
        card.marks.push_back(objectiveFromAnswers("客观题" + std::to_string(block + 1), origins[block], u, part));
    }
    card.marks.push_back(examNumberGrid("考号", {1050, 300}, u, examColumns));
    return card;
}

// The strokes are all equal here, so only the grey sets the letters apart, from 20 for "B" to 120
// for "C". Digits take the default.
LetterInk letterInk(char letter)
{
    switch (letter) {
    case 'B':
        return {1.0f, 20};
    case 'D':
    case 'E':
        return {1.0f, 40};
    case 'A':
        return {1.0f, 60};
    case 'C':
        return {1.0f, 120};
    default:
        return {1.0f, 60};
    }
}

OtherLayoutCard letteredBubbleCard(const std::vector<std::string>& answers,
                                   const std::vector<std::string>& examColumns, const std::string& letters, float dpi)
{
    OtherLayoutCard card;
    const float u = dpi / 200.0f;
    card.layout.dpi = dpi;
    card.layout.width = px(1654 * u);
    card.layout.height = px(2339 * u);
    const std::string options = letters.substr(0, 5);
    // Five boxes at a pitch of 60 span 4 * 60 + 36 = 276, so blocks 310 apart keep a gap of 34.
    // The last one ends at 1016, before the exam grid at 1090.
    const cv::Point2f origins[] = {{120, 300}, {430, 300}, {740, 300}};
    for (size_t block = 0; block < 3; ++block) {
        std::vector<std::string> part;
        for (size_t q = block * 4; q < block * 4 + 4; ++q)
            part.push_back(q < answers.size() ? answers[q] : std::string());
        card.marks.push_back(
            objectiveFromAnswers("客观题" + std::to_string(block + 1), origins[block], u, part, options));
    }
    card.marks.push_back(examNumberGrid("考号", {1090, 300}, u, examColumns));
    return card;
}

// Twelve entries to fill the three blocks of four; the third question is the empty one.
std::vector<std::string> defaultRingAnswers()
{
    return {"A", "C", "", "B", "D", "A", "C", "B", "D", "A", "B", "C"};
}

// One digit per column, spelling 2024000137, the same number as on the reference card.
std::vector<std::string> defaultRingExamColumns()
{
    return {"2", "0", "2", "4", "0", "0", "0", "1", "3", "7"};
}

} // namespace tallmark::test
