/*
 * Turns a generated template page into a page of another exam on the same ruled form.
 * makeForeignPage erases the template's text and body, converts the grey form to BGR, optionally
 * recolours its lines, then writes new entries through Ink and returns the picture as grey again.
 * Positions are in millimetres and converted with the template's dpi. All choices come from one
 * generator seeded from the options, so adding or reordering a draw changes every later choice for
 * the same seed.
 */
#include "cards/ForeignPages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace tallmark::test {
namespace {

const char* const kForeignSubjects[] = {"History", "Geography", "English", "Politics", "Music", "Drawing"};
const char* const kForeignWords[] = {"Lotus", "Maple", "Oak", "Pine", "Rowan", "Spruce", "Willow", "Yew"};
const char* const kFormLabels[] = {"Class", "Name", "Seat No", "Score"};

// Exact equality is enough, because the labels are copies of entries of the same textLines list.
bool isFormLabel(const cv::Rect& r, const std::vector<cv::Rect>& labels)
{
    return std::find(labels.begin(), labels.end(), r) != labels.end();
}

// Holds a reference to the canvas, so it must not outlive the image it writes on.
struct Ink
{
    cv::Mat& canvas; // BGR
    float dpi;
    cv::Scalar text;

    int px(double mm) const { return mmToPixels(mm, dpi); }

    // yMm is the baseline of the text, since putText takes the bottom left corner, not the top.
    void write(const std::string& s, double xMm, double yMm, double heightMm) const
    {
        // Takes 22 pixels as the text height at font scale 1. A height of 3.5 mm at 200 dpi is
        // about 28 pixels, which gives a scale near 1.27 and strokes 2 pixels thick.
        const double scale = px(heightMm) / 22.0;
        const int thickness = std::max(1, static_cast<int>(std::lround(scale * 1.6)));
        cv::putText(canvas, s, cv::Point(px(xMm), px(yMm)), cv::FONT_HERSHEY_SIMPLEX, scale, text, thickness,
                    cv::LINE_AA);
    }
};

} // namespace

TemplatePage makeForeignPage(const TemplatePage& like, const ForeignPageOptions& o)
{
    cv::RNG rng(o.seed);
    const float dpi = like.dpi;
    auto px = [dpi](double mm) { return mmToPixels(mm, dpi); };
    const double W = like.image.cols * 25.4 / dpi;
    const double H = like.image.rows * 25.4 / dpi;

    // The template's own labels that belong to the form: the first three
    // header texts and the footer's "Score" (drawing order of the generator).
    std::vector<cv::Rect> formLabels;
    // Index 8 is read, so at least nine lines are needed; with fewer, no label is kept.
    if (o.keepFormLabels && like.textLines.size() >= 9) {
        formLabels = {like.textLines[0], like.textLines[1], like.textLines[2], like.textLines[8]};
    }

    // The bare form: the template page without its text and body.
    cv::Mat form = like.image.clone();
    // The rectangle grows by one pixel on each side before it is whitened: (10, 20, 30, 8) becomes
    // (9, 19, 32, 10).
    for (const cv::Rect& r : like.textLines)
        if (!isFormLabel(r, formLabels))
            cv::rectangle(form, r + cv::Size(2, 2) - cv::Point(1, 1), cv::Scalar(255), cv::FILLED);
    cv::rectangle(form, cv::Rect(cv::Point(px(45), px(55)), cv::Point(px(W - 45), px(H - 52))), cv::Scalar(255),
                  cv::FILLED);

    // Ink colours: black blocks; tables and text black, or coloured when
    // printed in colour.
    cv::Mat canvas;
    cv::cvtColor(form, canvas, cv::COLOR_GRAY2BGR);
    const cv::Scalar textInk = o.colour ? cv::Scalar(150, 40, 30) : cv::Scalar(30, 30, 30);
    if (o.colour) {
        // Recolour the printed lines (not the locate blocks) and lay a tint
        // behind the header table.
        cv::Mat lines = form < 128;
        // Clipping to the image keeps the submatrix valid for a block that reaches over the page
        // edge.
        for (const cv::Rect& b : like.locateBlocks)
            lines(b & cv::Rect(0, 0, lines.cols, lines.rows)).setTo(0);
        canvas.setTo(cv::Scalar(40, 40, 170), lines);
        cv::Mat tint(canvas.size(), CV_8UC3, cv::Scalar(210, 235, 250));
        const cv::Rect band = like.tableBoxes.empty() ? cv::Rect() : like.tableBoxes.front();
        cv::Mat paper;
        // Only nearly white pixels take the tint, so the recoloured table lines stay visible.
        cv::inRange(canvas, cv::Scalar(250, 250, 250), cv::Scalar(255, 255, 255), paper);
        tint(band).copyTo(canvas(band), paper(band));
    }

    const Ink ink{canvas, dpi, textInk};
    // The upper bound of uniform is excluded, so 6 and 8 match the array lengths and sheets is 2
    // to 4.
    const int subject = rng.uniform(0, 6);
    // The footer uses the word three places further on, modulo 8, so it differs from the header's:
    // 6 gives Willow above and Maple below.
    const int word = rng.uniform(0, 8);
    const int sheets = rng.uniform(2, 5);
    // Header cells: the exam's own entries.
    ink.write(std::string(kForeignSubjects[subject]).substr(0, 8), 28, 45, 3.5);
    ink.write(std::string("Unit ") + kForeignWords[word], 78, 45, 3.5);
    ink.write("Part " + std::to_string(rng.uniform(1, 9)) + " of " + std::to_string(sheets), 133, 45, 3.5);
    if (!o.keepFormLabels) {
        ink.write("Grade", 28, 32, 3.5);
        ink.write("Student", 78, 32, 3.5);
        ink.write("Room", 133, 32, 3.5);
        ink.write("Total", 153, H - 35, 3.5);
    }
    // Footer cells.
    ink.write(std::string("Keep flat ") + kForeignWords[(word + 3) % 8], 28, H - 35, 3.5);
    ink.write("Checked " + std::to_string(rng.uniform(1, 99)), 98, H - 35, 3.5);
    ink.write(std::string("End of ") + kFormLabels[rng.uniform(0, 4)] + " sheet", 28, H - 22, 3.5);
    // Margin labels of another numbering.
    const int first = rng.uniform(1, 60);
    for (int k = 0; k < 8; ++k) {
        const double y = 64 + 21 * k;
        ink.write(std::to_string(first + k) + ".", 22, y, 3.0);
        // The first letter wraps after z: with first = 25 the labels start "zk", "al", "bm".
        ink.write(std::string(1, static_cast<char>('a' + (k + first) % 26)) + std::string(1, static_cast<char>('k' + k)),
                  W - 36, y + 6, 3.0);
    }
    // Body: numbered rows of option boxes and a writing area.
    const int rows = rng.uniform(10, 16);
    // There are 10 to 15 rows. Four boxes 7 mm wide at a 12 mm pitch end at 103 mm, clear of the
    // writing area that starts at 120 mm.
    for (int r = 0; r < rows; ++r) {
        const double y = 62 + r * 9.5;
        ink.write(std::to_string(first + r), 50, y + 3.2, 3.0);
        for (int b = 0; b < 4; ++b) {
            const cv::Rect box(cv::Point(px(60 + b * 12), px(y)), cv::Point(px(67 + b * 12), px(y + 4)));
            cv::rectangle(canvas, box, textInk, 1);
            ink.write(std::string(1, static_cast<char>('A' + b)), 61.5 + b * 12, y + 3.4, 2.5);
        }
    }
    cv::rectangle(canvas, cv::Rect(cv::Point(px(120), px(62)), cv::Point(px(W - 50), px(62 + rows * 9.5))), textInk,
                  1);

    TemplatePage out;
    out.pageNumber = like.pageNumber;
    out.dpi = dpi;
    cv::cvtColor(canvas, out.image, cv::COLOR_BGR2GRAY);
    // Blocks and tables are copied because the drawing moves neither; textLines is not, as most of
    // that text has been replaced.
    out.locateBlocks = like.locateBlocks;
    out.tableBoxes = like.tableBoxes;
    return out;
}

} // namespace tallmark::test
