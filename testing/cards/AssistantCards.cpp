/*
 * Draws synthetic answer-card pages together with the true position of what is on them, in page
 * pixels. Small helpers put boxes, digits, rules, text and bars on an 8-bit grey page, most of
 * them returning the rectangle covered, and others rotate, speckle, lighten, tint or encode a
 * page. makeAssistantCard ties the parts together: it reserves places, renders the card builders'
 * elements into a new page, then draws random grids into the room that is left. Its random numbers
 * come from one seeded generator, so a draw added or removed changes everything drawn after it.
 */
#include "cards/AssistantCards.h"

#include "cards/OtherLayoutCard.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tallmark::test::assist {
namespace {

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int assistantPx(double v)
{
    return static_cast<int>(std::lround(v));
}

// Position and size are rounded separately, so the right edge is not the rounded right edge: x
// 10.4 with width 5.4 gives 10 and 5, ending at 15 rather than 16.
cv::Rect assistantRect(const cv::Rect2f& r)
{
    return cv::Rect(assistantPx(r.x), assistantPx(r.y), assistantPx(r.width), assistantPx(r.height));
}

// The scale grows with the box: 44 pixels high gives 1.0, 22 gives 0.5, and from 11 down it stays
// at 0.25. putText takes the left end of the baseline, so half the text height is added to the
// box's middle. A label wider than its box sticks out equally on both sides.
void centredLabel(cv::Mat& page, const cv::Rect& r, const std::string& label, int grey)
{
    if (label.empty())
        return;
    // About half the box high.
    const double scale = std::max(0.25, r.height * 0.5 / 22.0);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline);
    const cv::Point at(r.x + (r.width - size.width) / 2, r.y + (r.height + size.height) / 2);
    cv::putText(page, label, at, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(grey), 1, cv::LINE_AA);
}

// Shelf placement of element footprints on the page body.
class Shelves
{
public:
    Shelves(cv::Rect body, int spacing) : body_(body), spacing_(spacing), x_(body.x), y_(body.y) {}

    // Top-left of a free place for a footprint of `size`; false when the
    // page is full.
    bool place(cv::Size size, cv::Point& at)
    {
        // A footprint that would cross the right edge starts a new shelf below the tallest one of
        // the current shelf. In a body 100 wide with spacing 10, footprints 40 wide land at 0 and
        // 50, and the third begins the next shelf.
        if (x_ + size.width > body_.x + body_.width) {
            x_ = body_.x;
            y_ += shelfHeight_ + spacing_;
            shelfHeight_ = 0;
        }
        // A refusal reserves nothing, so a later, lower footprint may still find room.
        if (y_ + size.height > body_.y + body_.height || size.width > body_.width)
            return false;
        at = cv::Point(x_, y_);
        x_ += size.width + spacing_;
        shelfHeight_ = std::max(shelfHeight_, size.height);
        return true;
    }

private:
    cv::Rect body_;
    int spacing_;
    int x_;
    int y_;
    int shelfHeight_ = 0;
};

// Turns a builder's element into the same form drawGrid returns: boxes row by row, so that box (r,
// c) is at index r * cols + c.
GridTruth fromMarkElement(const MarkElement& e, GridKind kind, int rows, int cols)
{
    GridTruth t;
    t.kind = kind;
    t.rows = rows;
    t.cols = cols;
    // Objective groups are rows, exam-number groups are columns.
    if (kind == GridKind::ExamNumber) {
        // The groups are columns here, so the loops pick row r out of each group in turn. With 4
        // columns, index 5 is row 1 of group 1.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                t.boxes.push_back(assistantRect(e.groups[static_cast<size_t>(c)].boxes[static_cast<size_t>(r)].rect));
    } else {
        for (const MarkGroup& g : e.groups)
            for (const MarkBox& b : g.boxes)
                t.boxes.push_back(assistantRect(b.rect));
    }
    // The extent grows from the first box, so there has to be at least one.
    t.extent = t.boxes.front();
    for (const cv::Rect& b : t.boxes)
        t.extent |= b;
    return t;
}

// Both ends are included. cv::RNG::uniform leaves out its upper end, hence the + 1: (3, 6) gives
// 3, 4, 5 or 6.
int uniformIn(cv::RNG& rng, int lo, int hi)
{
    return rng.uniform(lo, hi + 1);
}

} // namespace

cv::Rect drawSolidBox(cv::Mat& page, const cv::Rect& r, int grey)
{
    cv::rectangle(page, r, cv::Scalar(grey), cv::FILLED);
    return r;
}

// Four filled bars keep all ink inside r, so r is the exact outer edge. cv::rectangle with a
// thickness would centre its line on the edge and spill outside. A 20 by 12 box with stroke 2
// leaves 16 by 8 open.
cv::Rect drawOutlinedBox(cv::Mat& page, const cv::Rect& r, int stroke, int grey)
{
    const cv::Scalar c(grey);
    cv::rectangle(page, cv::Rect(r.x, r.y, r.width, stroke), c, cv::FILLED);
    cv::rectangle(page, cv::Rect(r.x, r.y + r.height - stroke, r.width, stroke), c, cv::FILLED);
    cv::rectangle(page, cv::Rect(r.x, r.y, stroke, r.height), c, cv::FILLED);
    cv::rectangle(page, cv::Rect(r.x + r.width - stroke, r.y, stroke, r.height), c, cv::FILLED);
    return r;
}

cv::Rect drawOption(cv::Mat& page, const cv::Rect& r, int stroke, const std::string& label, int grey, int labelGrey)
{
    drawOutlinedBox(page, r, stroke, grey);
    centredLabel(page, r, label, labelGrey);
    return r;
}

// The pitch runs from top to top, not from bottom to top: with pitch 30, the box of digit 9 starts
// 270 below topLeft. The result is indexed by digit.
std::vector<cv::Rect> drawDigitColumn(cv::Mat& page, cv::Point topLeft, cv::Size box, int pitch, int stroke)
{
    std::vector<cv::Rect> boxes;
    for (int d = 0; d < 10; ++d)
        boxes.push_back(
            drawOption(page, cv::Rect(topLeft + cv::Point(0, d * pitch), box), stroke, std::to_string(d)));
    return boxes;
}

cv::Rect drawRule(cv::Mat& page, cv::Point from, int length, int thickness, bool horizontal, int grey)
{
    const cv::Rect r = horizontal ? cv::Rect(from.x, from.y, length, thickness) : cv::Rect(from.x, from.y, thickness, length);
    cv::rectangle(page, r, cv::Scalar(grey), cv::FILLED);
    return r;
}

// The tightest rectangle around pixels darker than `below`, a pixel equal to it not counting. The
// page has to be 8-bit with one channel, because rows are read as bytes. The area is clipped to
// the page first, so it may reach over the edge.
cv::Rect darkExtent(const cv::Mat& page, const cv::Rect& area, int below)
{
    const cv::Rect a = area & cv::Rect(0, 0, page.cols, page.rows);
    int minX = a.x + a.width, minY = a.y + a.height, maxX = -1, maxY = -1;
    for (int y = a.y; y < a.y + a.height; ++y) {
        const unsigned char* p = page.ptr<unsigned char>(y);
        for (int x = a.x; x < a.x + a.width; ++x) {
            if (p[x] < below) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    // maxX still at -1 means that no pixel was dark enough, and the result is an empty rectangle.
    if (maxX < 0)
        return {};
    // The bounds are inclusive, hence the + 1: dark columns 3 to 7 are 5 wide.
    return cv::Rect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

cv::Rect drawTextLine(cv::Mat& page, cv::Point baselineLeft, const std::string& text, double scale, int thickness,
                      int grey)
{
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    // The text is drawn a second time on a white page of its own, so that ink already near it on
    // the real page does not enlarge the measured extent.
    cv::Mat alone(page.size(), CV_8UC1, cv::Scalar(255));
    cv::putText(alone, text, baselineLeft, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(grey), thickness, cv::LINE_AA);
    cv::putText(page, text, baselineLeft, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(grey), thickness, cv::LINE_AA);
    // getTextSize gives a nominal size, so the search area is widened by the stroke and 2 more
    // pixels on each side to take in the antialiased edges.
    const cv::Rect area(baselineLeft.x - thickness - 2, baselineLeft.y - size.height - thickness - 2,
                        size.width + 2 * thickness + 4, size.height + baseline + 2 * thickness + 4);
    return darkExtent(alone, area);
}

// RotatedRect turns clockwise on an image for positive angles, so the sign is flipped to make
// positive angles counter-clockwise, as in rotationOf. The corners are rounded to whole pixels and
// filled without antialiasing, so the bar has a single grey.
void drawBar(cv::Mat& page, cv::Point2d centre, double length, double thickness, double angleDeg, int grey)
{
    const cv::RotatedRect bar(cv::Point2f(static_cast<float>(centre.x), static_cast<float>(centre.y)),
                              cv::Size2f(static_cast<float>(length), static_cast<float>(thickness)),
                              static_cast<float>(-angleDeg));
    cv::Point2f corners[4];
    bar.points(corners);
    std::vector<cv::Point> poly;
    for (const cv::Point2f& p : corners)
        poly.emplace_back(assistantPx(p.x), assistantPx(p.y));
    cv::fillConvexPoly(page, poly, cv::Scalar(grey), cv::LINE_8);
}

// Maps a point of the unrotated page to its place after rotatePage, so true positions can be
// carried along with the page. The turn is about the page centre, counter-clockwise for positive
// angles.
cv::Matx23d rotationOf(cv::Size size, double angleDeg)
{
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(size.width / 2.0f, size.height / 2.0f), angleDeg, 1.0);
    return cv::Matx23d(m.ptr<double>(0)[0], m.ptr<double>(0)[1], m.ptr<double>(0)[2], m.ptr<double>(1)[0],
                       m.ptr<double>(1)[1], m.ptr<double>(1)[2]);
}

cv::Mat rotatePage(const cv::Mat& page, double angleDeg)
{
    cv::Mat out;
    // warpAffine inverts the matrix itself, so the forward one is passed. The page keeps its size:
    // corners turned out of it are lost, and the areas that come into view are white.
    cv::warpAffine(page, out, cv::Mat(rotationOf(page.size(), angleDeg)), page.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(255));
    return out;
}

// Makes a number of hits, not of distinct pixels: a fraction of 0.01 on 1000 by 1000 pixels is
// 10000 hits, some of which may fall on the same pixel or leave its value as it was. Works on
// one-channel 8-bit pages, and the same seed gives the same noise.
void saltAndPepper(cv::Mat& page, double fraction, std::uint64_t seed)
{
    cv::RNG rng(seed);
    const int count = static_cast<int>(fraction * page.total());
    for (int k = 0; k < count; ++k) {
        const int x = rng.uniform(0, page.cols);
        const int y = rng.uniform(0, page.rows);
        page.at<unsigned char>(y, x) = rng.uniform(0, 2) ? 255 : 0;
    }
}

// Maps greys linearly so that black becomes inkGrey and white stays white. With inkGrey 100, 0
// gives 100, 128 gives 178 and 255 gives 255.
cv::Mat lightenInk(const cv::Mat& page, int inkGrey)
{
    cv::Mat out;
    page.convertTo(out, CV_8U, (255.0 - inkGrey) / 255.0, inkGrey);
    return out;
}

std::vector<unsigned char> encodeJpeg(const cv::Mat& page, int quality)
{
    std::vector<unsigned char> bytes;
    if (!cv::imencode(".jpg", page, bytes, {cv::IMWRITE_JPEG_QUALITY, quality}))
        throw std::runtime_error("jpeg encoding failed");
    return bytes;
}

// PNG is lossless, so a decoded page has the same pixels, unlike one that went through encodeJpeg.
std::vector<unsigned char> encodePngBytes(const cv::Mat& page)
{
    std::vector<unsigned char> bytes;
    if (!cv::imencode(".png", page, bytes))
        throw std::runtime_error("png encoding failed");
    return bytes;
}

// Only the metadata changes: the compressed image is copied as it is, and it is up to the reader
// to turn it. The orientation is stored in one byte, and EXIF defines the values 1 to 8.
std::vector<unsigned char> withExifOrientation(const std::vector<unsigned char>& jpeg, int orientation)
{
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        throw std::invalid_argument("not a JPEG");
    // APP1 "Exif": a big-endian TIFF header with one IFD entry, tag 0x0112
    // (orientation), type SHORT, count 1.
    const std::vector<unsigned char> app1 = {
        0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0x00, 0x00, 'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,
        0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, static_cast<unsigned char>(orientation),
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The segment goes directly behind the two-byte start-of-image marker, with the rest of the
    // file after it.
    std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Gives a three-channel page whose channels differ slightly, so it is not merely grey in a colour
// format. OpenCV orders channels blue, green, red, so index 0 is blue: black becomes 10 there and
// white 252, while the other two keep the page's values.
cv::Mat colourCopy(const cv::Mat& page)
{
    std::vector<cv::Mat> channels = {page.clone(), page.clone(), page.clone()};
    cv::Mat blue;
    page.convertTo(blue, CV_8U, 0.95, 10);
    channels[0] = blue;
    cv::Mat out;
    cv::merge(channels, out);
    return out;
}

// Boxes are drawn and recorded row by row, each a box plus a gap from the last: 30 wide with gap
// 10 puts column 2 at 80 right of topLeft. At least one row and one column are needed, as the
// extent starts from the first box.
GridTruth drawGrid(cv::Mat& page, cv::Point topLeft, const GridSpec& s)
{
    GridTruth t;
    t.kind = s.kind;
    t.rows = s.rows;
    t.cols = s.cols;
    for (int r = 0; r < s.rows; ++r) {
        for (int c = 0; c < s.cols; ++c) {
            const cv::Rect box(topLeft.x + c * (s.box.width + s.gap.width), topLeft.y + r * (s.box.height + s.gap.height),
                               s.box.width, s.box.height);
            std::string label;
            // Exam-number boxes carry their row's digit, optional ones 21, 22 and on by column,
            // the other kinds a letter by column. A column beyond the given letters gets an empty
            // label, which centredLabel skips.
            if (s.kind == GridKind::ExamNumber)
                label = std::to_string(r);
            else if (s.kind == GridKind::Optional)
                label = std::to_string(21 + c);
            else if (c < static_cast<int>(s.labels.size()))
                label = std::string(1, s.labels[static_cast<size_t>(c)]);
            // A stroke of 0 or less means a solid box, drawn without its label.
            if (s.stroke <= 0)
                drawSolidBox(page, box);
            else
                drawOption(page, box, s.stroke, label);
            t.boxes.push_back(box);
        }
    }
    t.extent = t.boxes.front();
    for (const cv::Rect& b : t.boxes)
        t.extent |= b;
    return t;
}

// Each side moves out by its own margin of 5 to 30 pixels, whatever the dpi, and the frame is then
// cut at the page edge, so near an edge a margin may be smaller.
cv::Rect frameAround(const cv::Rect& truth, cv::Size page, cv::RNG& rng)
{
    const int l = rng.uniform(5, 31), tp = rng.uniform(5, 31), r = rng.uniform(5, 31), b = rng.uniform(5, 31);
    return cv::Rect(truth.x - l, truth.y - tp, truth.width + l + r, truth.height + tp + b) &
           cv::Rect(0, 0, page.width, page.height);
}

AssistantCard makeAssistantCard(float dpi, std::uint64_t seed)
{
    // Pixels per 200-dpi pixel: 1.0 at 200 dpi, 1.5 at 300. Sizes below are written for 200 dpi
    // and multiplied by this.
    const float u = dpi / 200.0f;
    cv::RNG rng(seed);
    OtherLayoutCard card;
    card.layout.dpi = dpi;
    // An A4 sheet, 210 by 297 mm, cut down to whole pixels: 1653 by 2338 at 200 dpi.
    card.layout.width = static_cast<int>(210.0f * dpi / 25.4f);
    card.layout.height = static_cast<int>(297.0f * dpi / 25.4f);
    card.layout.locateMarks = true;

    // The fixed 45 does not shrink with the dpi, as the margins of frameAround do not either: a
    // frame reaches out at most 30 pixels and so stays clear of the neighbouring footprints.
    const int spacing = 45 + assistantPx(10 * u);
    // The body starts at 200 so that the header rule at 150 stays above it. At 200 dpi it is 1353
    // by 1988 pixels.
    const cv::Rect body(assistantPx(150 * u), assistantPx(200 * u), card.layout.width - assistantPx(300 * u), card.layout.height - assistantPx(350 * u));
    Shelves shelves(body, spacing);
    AssistantCard out;
    out.dpi = dpi;

    // Elements made by the card builders (fixed 200-dpi sizes, scaled).
    struct Built
    {
        MarkElement element;
        GridKind kind;
        int rows;
        int cols;
    };
    std::vector<Built> built;
    const int questions = uniformIn(rng, 3, 6);
    const int examColumns = uniformIn(rng, 4, 10);
    const int optionalCount = uniformIn(rng, 2, 4);
    // Reserves a footprint in page pixels and hands back its corner in 200-dpi units, because the
    // builders are given u as well: at 300 dpi, pixel 225 becomes 150. On false the element is
    // left out of the card.
    auto builtAt = [&](cv::Size footprint, cv::Point2f& origin200) {
        cv::Point at;
        if (!shelves.place(footprint, at))
            return false;
        origin200 = cv::Point2f(static_cast<float>(at.x) / u, static_cast<float>(at.y) / u);
        return true;
    };
    cv::Point2f o;
    // The footprint has to cover all that the builder draws, or the next element placed would
    // overlap it. Here it grows by 40 per question: 5 questions reserve 200 at 200 dpi.
    if (builtAt(cv::Size(assistantPx(216 * u), assistantPx(40 * questions * u)), o))
        built.push_back({objectiveBlock("客观题", o, u, std::vector<std::vector<Mark>>(static_cast<size_t>(questions))),
                         GridKind::Objective, questions, 4});
    if (builtAt(cv::Size(assistantPx((34 * examColumns - 10) * u), assistantPx(250 * u)), o))
        built.push_back({examNumberGrid("考号", o, u, std::vector<std::string>(static_cast<size_t>(examColumns))),
                         GridKind::ExamNumber, 10, examColumns});
    if (builtAt(cv::Size(assistantPx(40 * u), assistantPx(24 * u)), o))
        built.push_back({absentBox("缺考", o, u, Mark::None), GridKind::Absent, 1, 1});
    if (builtAt(cv::Size(assistantPx((60 * optionalCount - 24) * u), assistantPx(20 * u)), o))
        built.push_back({optionalBoxes("选做题", o, u, std::vector<Mark>(static_cast<size_t>(optionalCount), Mark::None)),
                         GridKind::Optional, 1, optionalCount});
    // Every built element has to be in card.marks before the render below, which creates the page;
    // what follows draws on top of that page.
    for (const Built& b : built)
        card.marks.push_back(b.element);
    out.page = renderOtherLayoutCard(card);
    for (const Built& b : built)
        out.elements.push_back(fromMarkElement(b.element, b.kind, b.rows, b.cols));

    // A long rule under the header, for deskewing.
    out.headerRule = drawRule(out.page, cv::Point(assistantPx(150 * u), assistantPx(150 * u)), card.layout.width - assistantPx(300 * u),
                              std::max(2, assistantPx(3 * u)), true);

    // Grids of varied sizes, gaps and outlines (200-dpi sizes, scaled).
    const GridKind kinds[] = {GridKind::Objective, GridKind::Objective, GridKind::ExamNumber, GridKind::Absent,
                              GridKind::Optional,  GridKind::Objective, GridKind::Optional,  GridKind::Absent,
                              GridKind::Blank,     GridKind::LoneRule,  GridKind::Objective, GridKind::ExamNumber,
                              GridKind::Optional,  GridKind::Blank,     GridKind::LoneRule,  GridKind::Objective};
    // Four rounds of 16 kinds are 64 attempts, and those that find no room are dropped.
    for (int round = 0; round < 4; ++round) {
        for (GridKind kind : kinds) {
            GridSpec s;
            s.kind = kind;
            // About one grid in six is solid (stroke 0). The others get an outline of 1 to 3,
            // scaled but never thinner than one pixel.
            s.stroke = rng.uniform(0, 6) == 0 ? 0 : std::max(1, assistantPx(uniformIn(rng, 1, 3) * u));
            int numberWidth = 0;
            switch (kind) {
            case GridKind::Objective:
                s.rows = uniformIn(rng, 1, 8);
                s.cols = uniformIn(rng, 2, 7);
                s.box = cv::Size(assistantPx(uniformIn(rng, 22, 44) * u), assistantPx(uniformIn(rng, 14, 28) * u));
                s.gap = cv::Size(assistantPx(uniformIn(rng, 10, 34) * u), assistantPx(uniformIn(rng, 10, 26) * u));
                s.labels = "ABCDEFG";
                // Room for the question numbers: a column of 30 scaled, then 36 fixed pixels, more
                // than the 30 a frame can reach out.
                numberWidth = assistantPx(30 * u) + 36;
                break;
            case GridKind::ExamNumber:
                s.rows = 10;
                s.cols = uniformIn(rng, 2, 13);
                s.box = cv::Size(assistantPx(uniformIn(rng, 20, 30) * u), assistantPx(uniformIn(rng, 13, 18) * u));
                s.gap = cv::Size(assistantPx(uniformIn(rng, 8, 16) * u), assistantPx(uniformIn(rng, 8, 12) * u));
                break;
            // This kind, Blank and LoneRule set only the box, so rows, columns and gap keep the
            // defaults of GridSpec, which the footprint below is computed from.
            case GridKind::Absent:
                s.box = cv::Size(assistantPx(uniformIn(rng, 24, 50) * u), assistantPx(uniformIn(rng, 14, 28) * u));
                break;
            case GridKind::Optional:
                s.cols = uniformIn(rng, 2, 5);
                s.box = cv::Size(assistantPx(uniformIn(rng, 30, 50) * u), assistantPx(uniformIn(rng, 16, 26) * u));
                s.gap = cv::Size(assistantPx(uniformIn(rng, 14, 40) * u), 0);
                break;
            case GridKind::Blank:
                s.box = cv::Size(assistantPx(uniformIn(rng, 60, 200) * u), assistantPx(uniformIn(rng, 30, 120) * u));
                break;
            case GridKind::LoneRule:
                // An even chance of a horizontal rule, 120 to 500 long, or a vertical one, 90 to
                // 300 long; the shorter side is the thickness and is at least one pixel.
                s.box = rng.uniform(0, 2) ? cv::Size(assistantPx(uniformIn(rng, 120, 500) * u), std::max(1, assistantPx(uniformIn(rng, 1, 3) * u)))
                                          : cv::Size(std::max(1, assistantPx(uniformIn(rng, 1, 3) * u)), assistantPx(uniformIn(rng, 90, 300) * u));
                break;
            }
            // One gap fewer than boxes, in step with drawGrid: 4 columns 30 wide with gap 10 take
            // 150.
            const cv::Size grid(s.cols * s.box.width + (s.cols - 1) * s.gap.width,
                                s.rows * s.box.height + (s.rows - 1) * s.gap.height);
            cv::Point at;
            // The shape's random numbers are already drawn at this point, so a grid that finds no
            // room does not change the shapes that follow.
            if (!shelves.place(cv::Size(grid.width + numberWidth, grid.height), at))
                continue;
            // The grid starts right of the number column, so the recorded extent leaves the
            // numbers out.
            const cv::Point topLeft = at + cv::Point(numberWidth, 0);
            // Both kinds are recorded with an extent but no boxes. For Blank nothing is drawn: its
            // place is reserved and stays white.
            if (kind == GridKind::Blank || kind == GridKind::LoneRule) {
                GridTruth t;
                t.kind = kind;
                t.extent = cv::Rect(topLeft, s.box);
                // The longer side of the box is the rule's length, and a box wider than high means
                // a horizontal rule.
                if (kind == GridKind::LoneRule)
                    drawRule(out.page, topLeft, std::max(s.box.width, s.box.height), std::min(s.box.width, s.box.height),
                             s.box.width > s.box.height);
                out.elements.push_back(t);
                continue;
            }
            // Question numbers left of the objective rows, outside any frame.
            for (int r = 0; numberWidth > 0 && r < s.rows; ++r)
                centredLabel(out.page,
                             cv::Rect(at.x, topLeft.y + r * (s.box.height + s.gap.height), assistantPx(30 * u), s.box.height),
                             std::to_string(r + 1), 40);
            out.elements.push_back(drawGrid(out.page, topLeft, s));
        }
    }
    return out;
}

} // namespace tallmark::test::assist
