/*
 * Makes filled answer cards for tests together with the results a reader should get from them. A
 * CardTruth, drawn by randomTruth() or loaded from JSON, says what is marked; makeFilledCard()
 * lays out a matching template, which cardToTemplateJson() writes out and drawFilledSurface()
 * paints into a grey image. expectedCrops() derives from the template which image files a page
 * should yield. Card and truth are matched by position, page by page and question by question, so
 * both must come from the same CardTruth. Random choices come from seeded generators, so a seed
 * reproduces its card.
 */
#include "owncard/FilledCard.h"

#include "cards/SymbolImages.h"
#include "owncard/OwnCardSheets.h"

#include <opencv2/imgproc.hpp>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tallmark::test::owncard {

namespace {

// These sizes are in template units; drawing multiplies them by s0 to get pixels. A pitch runs
// from one bubble's start to the next, so bubbles are 10 units apart across and 12 down.
constexpr int kBubbleW = 22;
constexpr int kBubbleH = 12;
constexpr int kOptionPitch = 32;
constexpr int kRowPitch = 24;
constexpr int kObjectiveTop = 360;  // page 1; later pages start higher
constexpr int kLaterTop = 150;
constexpr int kCell = 14;
constexpr int kCellGap = 2;

// The first argument is the cut flag: expectedCrops() lists a region only when it is 1.
QLNFPosInfo pos(int cut, int x, int y, int w, int h)
{
    return QLNFPosInfo{cut, x, y, w, h};
}

// Types not named here, A4 among them, count as one page per surface.
int pagesOnSheet(const std::string& sheetType)
{
    if (sheetType == "A3-3" || sheetType == "8k-3")
        return 3;
    if (sheetType == "A3-2" || sheetType == "8k-2")
        return 2;
    return 1;
}

// The x of location mark 1, from which the page's regions are measured. Without such a mark the
// result is 0.
int templateMarkOneX(const QLNFOnePageInfo& page)
{
    int x = 0;
    for (const QLNFOneLocation& l : page.locationInfo)
        if (l.locationNum == 1)
            x = l.locationPos.x;
    return x;
}

// Questions stand in three columns, so this is a third rounded up: 10 questions need 4 rows, 0
// need none.
int rowsFor(int questions)
{
    return (questions + 2) / 3;
}

struct PageLayout {
    int objectiveTop = 0;
    int subjectiveTop = 0;
};

// The subjective part starts 40 units below the last objective row. On page 1 with 10 questions
// that is 360 + 4 * 24 + 40 = 496.
PageLayout layoutOf(const PageTruth& page)
{
    PageLayout l;
    l.objectiveTop = page.pageNum == 1 ? kObjectiveTop : kLaterTop;
    l.subjectiveTop = l.objectiveTop + rowsFor(int(page.objectives.size())) * kRowPitch + 40;
    return l;
}

// Index 0 is A, 1 is B and so on; indices past 25 would leave the alphabet.
std::string optionName(size_t j)
{
    return std::string(1, char('A' + j));
}

// Rounds both edges instead of the size, so regions that touch in the template also touch in the
// image. With s0 1.5, x 3 and width 3 give edges 5 and 9, a width of 4, where rounding the width
// alone would give 5.
cv::Rect sheetRect(double s0, double x, double y, double w, double h)
{
    const int x0 = int(std::lround(x * s0)), y0 = int(std::lround(y * s0));
    const int x1 = int(std::lround((x + w) * s0)), y1 = int(std::lround((y + h) * s0));
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

cv::Rect sheetRect(double s0, const QLNFPosInfo& p)
{
    return sheetRect(s0, p.x, p.y, p.width, p.height);
}

void outline(cv::Mat& img, const cv::Rect& r, int grey)
{
    cv::rectangle(img, r, cv::Scalar(grey), 1, cv::LINE_8);
}

// Paints one kind of mark into a bubble given in pixels; lower grey values are darker. Which kinds
// count as an answer is decided in expectedAnswer(), so a new kind needs a case in both.
void drawBubble(cv::Mat& img, const cv::Rect& r, Fill fill)
{
    switch (fill) {
    case Fill::Pen:
        cv::rectangle(img, r, cv::Scalar(25), cv::FILLED);
        break;
    case Fill::Pencil: {
        // Pencil stays slightly inside the frame, by 1.2 percent but at least one pixel a side: a
        // 44 x 24 bubble gets a 42 x 22 fill.
        const int dx = std::max(1, int(std::lround(r.width * 0.012))), dy = std::max(1, int(std::lround(r.height * 0.012)));
        cv::rectangle(img, cv::Rect(r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy), cv::Scalar(95),
                      cv::FILLED);
        break;
    }
    case Fill::Ellipse:
        // Half a pixel comes off because pixel centres lie on whole numbers: pixels 10 to 31 have
        // their middle at 20.5, not 21.
        cv::ellipse(img,
                    cv::RotatedRect(cv::Point2f(r.x + r.width / 2.0f - 0.5f, r.y + r.height / 2.0f - 0.5f),
                                    cv::Size2f(float(r.width), float(r.height)), 0.0f),
                    cv::Scalar(30), cv::FILLED, cv::LINE_8);
        break;
    case Fill::Light:
        cv::rectangle(img, r, cv::Scalar(200), cv::FILLED);
        break;
    case Fill::Partial:
        // Only the left third is inked, at full darkness, so the mark falls short in area and not
        // in tone.
        cv::rectangle(img, cv::Rect(r.x, r.y, r.width / 3, r.height), cv::Scalar(25), cv::FILLED);
        break;
    case Fill::Erased:
        cv::rectangle(img, r, cv::Scalar(236), cv::FILLED);
        break;
    case Fill::Cross: {
        const int t = std::max(1, int(std::lround(r.height * 0.07)));
        // br() lies one pixel outside the rectangle, so it is pulled back to keep the diagonal's
        // end inside.
        cv::line(img, r.tl(), r.br() - cv::Point(1, 1), cv::Scalar(30), t, cv::LINE_AA);
        cv::line(img, cv::Point(r.x, r.y + r.height - 1), cv::Point(r.x + r.width - 1, r.y), cv::Scalar(30), t, cv::LINE_AA);
        break;
    }
    case Fill::Empty:
        break;
    }
}

// Imitates handwriting with six random walks of eight points each. The same seed and area give the
// same strokes.
void scribble(cv::Mat& img, const cv::Rect& area, std::uint64_t seed, int thickness)
{
    cv::RNG rng(seed);
    for (int stroke = 0; stroke < 6; ++stroke) {
        std::vector<cv::Point> pts;
        // The upper bound of uniform() is exclusive, and max() keeps the range from being empty
        // for an area without width or height.
        cv::Point p(area.x + rng.uniform(0, std::max(1, area.width)), area.y + rng.uniform(0, std::max(1, area.height)));
        for (int k = 0; k < 8; ++k) {
            pts.push_back(p);
            // Each step goes equally far either way: for a height of 28 it lies between -10 and
            // 10, since the upper bound 11 is excluded. The clamp keeps the point inside the area.
            p.x = std::min(std::max(p.x + rng.uniform(-area.height / 3 - 1, area.height / 3 + 2), area.x),
                           area.x + area.width - 1);
            p.y = std::min(std::max(p.y + rng.uniform(-area.height / 3 - 1, area.height / 3 + 2), area.y),
                           area.y + area.height - 1);
        }
        cv::polylines(img, pts, false, cv::Scalar(45), thickness, cv::LINE_AA);
    }
}

// Copies the symbol and cuts off what would pass the right or bottom edge. The part kept starts at
// the symbol's top-left corner, so the position must not be negative.
void pasteSymbol(cv::Mat& img, const cv::Mat& symbol, cv::Point at)
{
    const cv::Rect r = cv::Rect(at, symbol.size()) & cv::Rect(0, 0, img.cols, img.rows);
    symbol(cv::Rect(0, 0, r.width, r.height)).copyTo(img(r));
}

QJsonObject posJson(const QLNFPosInfo& p)
{
    return QJsonObject{{"whetherCutImg", p.whetherCutImg}, {"x", p.x}, {"y", p.y}, {"width", p.width},
                       {"height", p.height}};
}

QJsonArray itemsJson(const std::vector<QLNFOneItemInfo>& items)
{
    QJsonArray a;
    for (const QLNFOneItemInfo& i : items)
        a.append(QJsonObject{{"itemName", QString::fromStdString(i.itemName)}, {"itemPos", posJson(i.itemPos)}});
    return a;
}

// The three number grids share one shape but use different key names, which the caller passes in.
QJsonObject gridJson(const QLNFOneIDInfo& g, const char* posKey, const char* inputKey)
{
    QJsonArray rows;
    for (const QLNFOneRowColInfo& r : g.idRows)
        rows.append(QJsonObject{{"oneRowColNum", r.oneRowColNum}, {"oneRowColInput", itemsJson(r.oneRowColInput)}});
    return QJsonObject{{posKey, posJson(g.idPos)}, {inputKey, QJsonObject{{"oneRowColInfo", rows}}}};
}

}  // namespace

const char* fillName(Fill f)
{
    switch (f) {
    case Fill::Pen: return "pen";
    case Fill::Pencil: return "pencil";
    case Fill::Ellipse: return "ellipse";
    case Fill::Light: return "light";
    case Fill::Partial: return "partial";
    case Fill::Erased: return "erased";
    case Fill::Cross: return "cross";
    case Fill::Empty: break;
    }
    return "empty";
}

// The reverse of fillName(). Unknown names, and "empty" itself, fall through to Empty, so a
// misspelt name in a JSON file reads as no mark.
Fill fillFromName(const std::string& name)
{
    for (Fill f : {Fill::Pen, Fill::Pencil, Fill::Ellipse, Fill::Light, Fill::Partial, Fill::Erased, Fill::Cross})
        if (name == fillName(f))
            return f;
    return Fill::Empty;
}

// Builds the letters in option order. Pen on A with Light on C gives "A", a lone Light on C gives
// "C", and two Light marks give an empty answer.
std::string expectedAnswer(const std::vector<Fill>& fills)
{
    // Solid marks always count; a pale but inked mark counts only when it is
    // the question's only ink (beside a solid mark it is the lighter one);
    // a partial, erased or crossed-out mark never counts.
    bool solid = false;
    for (Fill f : fills)
        solid = solid || f == Fill::Pen || f == Fill::Pencil || f == Fill::Ellipse;
    int light = 0;
    for (Fill f : fills)
        light += f == Fill::Light ? 1 : 0;
    std::string out;
    for (size_t j = 0; j < fills.size(); ++j) {
        const Fill f = fills[j];
        if (f == Fill::Pen || f == Fill::Pencil || f == Fill::Ellipse || (f == Fill::Light && !solid && light == 1))
            out += optionName(j);
    }
    return out;
}

// Draws a card's marks and, beside them, the expected results. The draws come from one generator
// in a fixed order, so adding, removing or moving one changes the cards that existing seeds
// produce.
CardTruth randomTruth(std::uint64_t seed, int questions, int pages)
{
    cv::RNG rng(seed);
    CardTruth t;
    t.seed = seed;
    // Type 2 makes drawFilledPage() draw the bubble grid for the exam number instead of a bar
    // code.
    t.examinationType = 2;
    for (int i = 0; i < 8; ++i)
        t.examNumber += char('0' + rng.uniform(0, 10));
    t.expectedExamNumber = t.examNumber;
    // The column is drawn even when the next draw decides against using it, so later draws do not
    // depend on that outcome.
    const int blankColumn = rng.uniform(0, 8);
    if (rng.uniform(0, 2) == 0) {
        t.emptyColumns.push_back(blankColumn);
        // A column without a mark is expected as '!' in its place. With 12345678 and column 2 the
        // result is 12!45678; examNumber keeps the digit.
        t.expectedExamNumber[blankColumn] = '!';
    }
    t.absent = rng.uniform(0, 2) == 1;
    t.subjectCode = std::to_string(rng.uniform(10, 99999));
    t.expectedSubjectCode = t.subjectCode;
    // Numbering runs on through objective and subjective questions and across pages, so no number
    // repeats on a card.
    int questionNum = 1;
    // Pen is listed twice and is therefore twice as likely as any other kind.
    static const Fill pool[] = {Fill::Pen,     Fill::Pen,    Fill::Pencil, Fill::Ellipse, Fill::Light,
                                Fill::Partial, Fill::Erased, Fill::Cross,  Fill::Empty};
    for (int p = 1; p <= pages; ++p) {
        PageTruth page;
        page.pageNum = p;
        // Later pages carry half as many questions, but at least three: 10 gives 5, and 4 gives 3.
        const int count = p == 1 ? questions : std::max(3, questions / 2);
        for (int q = 0; q < count; ++q) {
            ObjectiveTruth o;
            o.questionNum = questionNum++;
            o.fills.assign(4, Fill::Empty);
            // One case in ten each goes to two solid marks, no mark, and a solid with a pale mark.
            // The other seven get a single mark from the pool, which may itself be Empty.
            const int kind = rng.uniform(0, 10);
            if (kind == 0) {
                // two solid marks
                const int a = rng.uniform(0, 4);
                // The offset is 1 to 3, so b never equals a: a = 3 with a draw of 2 gives 6 % 4 =
                // 2.
                const int b = (a + 1 + rng.uniform(0, 3)) % 4;
                o.fills[a] = Fill::Pen;
                o.fills[b] = rng.uniform(0, 2) ? Fill::Pen : Fill::Pencil;
            } else if (kind == 1) {
                // nothing
            } else if (kind == 2) {
                // a solid mark beside a pale one
                const int a = rng.uniform(0, 4);
                o.fills[a] = Fill::Pen;
                o.fills[(a + 2) % 4] = Fill::Light;
            } else {
                o.fills[rng.uniform(0, 4)] = pool[rng.uniform(0, 9)];
            }
            // Derived from the final marks by the shared rule, so this has to come after all
            // changes to the fills.
            o.expected = expectedAnswer(o.fills);
            page.objectives.push_back(o);
        }
        SubjectiveTruth grid;
        // Each page gets three subjective questions: a score grid, an empty score box, and one
        // with choices.
        grid.questionNum = questionNum++;
        grid.markType = 3;
        if (rng.uniform(0, 2) == 0) {
            for (int d = 0; d < 10; ++d)
                grid.cells.push_back({std::to_string(d), 0, std::to_string(d)});
            // In this simple grid a cell's index is also its digit, so the stroke and the score
            // are the same number.
            const int s = rng.uniform(0, 11);  // 10: no stroke
            if (s < 10) {
                grid.struck.push_back(s);
                // Scores are expected with six decimals, as the %.6f in the other branch writes
                // them. Without a stroke no expected score is set.
                grid.expectedScore = std::to_string(s) + ".000000";
            }
        } else {
            // The order of the cells fixes the indices used for the strokes: 0 and 1 are the tens,
            // 2 to 11 the digits 0 to 9, and 12 the half point.
            grid.cells.push_back({"10", 1, "10"});
            grid.cells.push_back({"20", 1, "20"});
            for (int d = 0; d < 10; ++d)
                grid.cells.push_back({std::to_string(d), 0, std::to_string(d)});
            grid.cells.push_back({".5", 2, "0.5"});
            const int tens = rng.uniform(0, 2);
            const int units = rng.uniform(0, 10);
            const bool half = rng.uniform(0, 2) == 1;
            // For tens = 1, units = 7 and a half, cells 1, 9 and 12 are struck and the score is 20
            // + 7 + 0.5, written "27.500000".
            grid.struck = {tens, 2 + units};
            if (half)
                grid.struck.push_back(12);
            const double v = (tens + 1) * 10 + units + (half ? 0.5 : 0.0);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.6f", v);
            grid.expectedScore = buf;
        }
        page.subjectives.push_back(grid);
        // The box stays empty on the card, so it has no strokes and no expected score.
        SubjectiveTruth box;
        box.questionNum = questionNum++;
        box.markType = 2;
        page.subjectives.push_back(box);
        SubjectiveTruth extra;
        extra.questionNum = questionNum++;
        extra.choices = {"23", "24", "25"};
        for (int j = 0; j < 3; ++j)
            if (rng.uniform(0, 2))
                extra.chosen.push_back(j);
        // Joins the text of the chosen entries, not their indices: chosen 0 and 2 give "23,25".
        // The indices were added in ascending order, so the text is too.
        for (int j : extra.chosen)
            extra.expectedChoices += (extra.expectedChoices.empty() ? "" : ",") + extra.choices[j];
        page.subjectives.push_back(extra);
        t.pages.push_back(page);
    }
    return t;
}

QJsonObject truthToJson(const CardTruth& t)
{
    QJsonObject o;
    // The seed is stored as text because JSON numbers are doubles and lose digits above 2^53,
    // which would give a different card on reload.
    o["seed"] = QString::number(qulonglong(t.seed));
    o["examinationType"] = t.examinationType;
    o["examNumber"] = QString::fromStdString(t.examNumber);
    QJsonArray empty;
    for (int c : t.emptyColumns)
        empty.append(c);
    o["emptyColumns"] = empty;
    o["expectedExamNumber"] = QString::fromStdString(t.expectedExamNumber);
    o["absent"] = t.absent;
    o["subjectCode"] = QString::fromStdString(t.subjectCode);
    o["expectedSubjectCode"] = QString::fromStdString(t.expectedSubjectCode);
    o["sheetType"] = QString::fromStdString(t.sheetType);
    QJsonArray pages;
    for (const PageTruth& p : t.pages) {
        QJsonArray objectives;
        for (const ObjectiveTruth& q : p.objectives) {
            QJsonArray fills;
            for (Fill f : q.fills)
                fills.append(fillName(f));
            objectives.append(QJsonObject{{"questionNum", q.questionNum}, {"fills", fills},
                                          {"expected", QString::fromStdString(q.expected)}});
        }
        QJsonArray subjectives;
        for (const SubjectiveTruth& s : p.subjectives) {
            QJsonArray cells, struck, choices, chosen;
            for (const GridCellTruth& c : s.cells)
                cells.append(QJsonObject{{"number", QString::fromStdString(c.number)}, {"group", c.group},
                                         {"reps", QString::fromStdString(c.reps)}});
            for (int i : s.struck)
                struck.append(i);
            for (const std::string& c : s.choices)
                choices.append(QString::fromStdString(c));
            for (int i : s.chosen)
                chosen.append(i);
            subjectives.append(QJsonObject{{"questionNum", s.questionNum}, {"markType", s.markType},
                                           {"cells", cells}, {"struck", struck}, {"choices", choices},
                                           {"chosen", chosen}, {"handwriting", s.handwriting},
                                           {"expectedScore", QString::fromStdString(s.expectedScore)},
                                           {"expectedChoices", QString::fromStdString(s.expectedChoices)}});
        }
        pages.append(QJsonObject{{"pageNum", p.pageNum}, {"objectives", objectives}, {"subjectives", subjectives}});
    }
    o["pages"] = pages;
    return o;
}

// Reads what truthToJson() writes, and a field added there has to be added here. Missing numbers
// become 0 and missing texts empty, except for sheetType and handwriting, which have defaults of
// their own.
CardTruth truthFromJson(const QJsonObject& o)
{
    CardTruth t;
    t.seed = o["seed"].toString().toULongLong();
    t.examinationType = o["examinationType"].toInt();
    t.examNumber = o["examNumber"].toString().toStdString();
    for (const QJsonValue& v : o["emptyColumns"].toArray())
        t.emptyColumns.push_back(v.toInt());
    t.expectedExamNumber = o["expectedExamNumber"].toString().toStdString();
    t.absent = o["absent"].toBool();
    t.subjectCode = o["subjectCode"].toString().toStdString();
    t.expectedSubjectCode = o["expectedSubjectCode"].toString().toStdString();
    t.sheetType = o["sheetType"].toString("A4").toStdString();
    for (const QJsonValue& pv : o["pages"].toArray()) {
        const QJsonObject po = pv.toObject();
        PageTruth p;
        p.pageNum = po["pageNum"].toInt();
        for (const QJsonValue& qv : po["objectives"].toArray()) {
            const QJsonObject qo = qv.toObject();
            ObjectiveTruth q;
            q.questionNum = qo["questionNum"].toInt();
            for (const QJsonValue& f : qo["fills"].toArray())
                q.fills.push_back(fillFromName(f.toString().toStdString()));
            q.expected = qo["expected"].toString().toStdString();
            p.objectives.push_back(q);
        }
        for (const QJsonValue& sv : po["subjectives"].toArray()) {
            const QJsonObject so = sv.toObject();
            SubjectiveTruth s;
            s.questionNum = so["questionNum"].toInt();
            s.markType = so["markType"].toInt();
            for (const QJsonValue& c : so["cells"].toArray()) {
                const QJsonObject co = c.toObject();
                s.cells.push_back({co["number"].toString().toStdString(), co["group"].toInt(),
                                   co["reps"].toString().toStdString()});
            }
            for (const QJsonValue& v : so["struck"].toArray())
                s.struck.push_back(v.toInt());
            for (const QJsonValue& v : so["choices"].toArray())
                s.choices.push_back(v.toString().toStdString());
            for (const QJsonValue& v : so["chosen"].toArray())
                s.chosen.push_back(v.toInt());
            // A file without this key gets handwriting; only an explicit false turns it off.
            s.handwriting = so["handwriting"].toBool(true);
            s.expectedScore = so["expectedScore"].toString().toStdString();
            s.expectedChoices = so["expectedChoices"].toString().toStdString();
            p.subjectives.push_back(s);
        }
        t.pages.push_back(p);
    }
    return t;
}

// Lays out the template for a truth. Pages take their content in order over all surfaces, the same
// order in which drawFilledSurface() later finds them, and the marks themselves are not stored in
// the card.
QLNFMarkCardStruct makeFilledCard(const CardTruth& truth)
{
    const int perSurface = pagesOnSheet(truth.sheetType);
    // Rounds up so that a partly used surface still counts: 5 pages at 2 per surface need 3
    // surfaces.
    const int surfaces = (int(truth.pages.size()) + perSurface - 1) / perSurface;
    QLNFMarkCardStruct card = makeCard(truth.sheetType, surfaces, "20240001");
    // "0" stands for no subject code; expectedCrops() tests for it.
    card.subjectID = truth.subjectCode.empty() ? "0" : truth.subjectCode;
    size_t k = 0;
    for (QLNFOneSurfaceInfo& surface : card.surfaces)
    for (QLNFOnePageInfo& page : surface.pages) {
        // Cleared before the check, so surplus pages on the last surface end up without question
        // blocks.
        page.questionBlocks.clear();
        if (k >= truth.pages.size())
            continue;
        const PageTruth& pt = truth.pages[k++];
        page.pageNum = pt.pageNum;
        // Pages lie side by side: everything is laid out from the page's mark 1.
        const int ox = templateMarkOneX(page) - 60;
        if (pt.pageNum == 1) {
            page.examinationType = truth.examinationType;
            const int digits = int(truth.examNumber.size());
            // Each digit takes a column of 30 units and each value a row of 20, with 4 units of
            // margin around: 8 digits give 248 x 208.
            page.examineeIDInfo.idPos = pos(1, ox + 100, 120, digits * 30 + 8, 10 * 20 + 8);
            std::vector<int> order(digits);
            std::iota(order.begin(), order.end(), 0);
            // Shuffles the order in which the columns are listed, with a generator of its own so
            // that the truth's draws are not involved. A reader has to go by oneRowColNum, as the
            // list position no longer tells the column.
            cv::RNG rng(truth.seed * 7 + 3);
            for (int i = digits - 1; i > 0; --i)
                std::swap(order[i], order[rng.uniform(0, i + 1)]);
            for (int c : order) {
                QLNFOneRowColInfo row;
                row.oneRowColNum = c + 1;
                // The place on the sheet depends on c and not on the list position, so the shuffle
                // does not move any bubble.
                for (int d = 0; d < 10; ++d)
                    row.oneRowColInput.push_back({std::to_string(d), pos(0, ox + 104 + 30 * c, 124 + 20 * d, kBubbleW, kBubbleH)});
                page.examineeIDInfo.idRows.push_back(row);
            }
            // The bar code shares its corner with the number grid. That works because
            // drawFilledPage() draws one or the other, depending on examinationType.
            page.barCodePos = pos(1, ox + 100, 120, 300, 80);
            page.subjectIDPos = pos(1, ox + 470, 125, 80, 80);
            page.absentPos = pos(1, ox + 610, 140, 30, 15);
            page.paperCodePos = pos(1, ox + 680, 125, 150, 40);
        }
        const PageLayout l = layoutOf(pt);
        QLNFOneQuestionBlock objective;
        objective.questionBlockNum = 1;
        const int rows = rowsFor(int(pt.objectives.size()));
        objective.questionBlockPos = pos(1, ox + 100, l.objectiveTop - 10, 760, rows * kRowPitch + 20);
        for (size_t q = 0; q < pt.objectives.size(); ++q) {
            // Columns fill from top to bottom. With 10 questions there are 4 rows, so index 5 goes
            // to column 1, row 1: on page 1 that is x = ox + 370, y = 384. Without questions the
            // loop does not run, so rows is never 0 here.
            const int x = ox + 110 + 260 * int(q / size_t(rows));
            const int y = l.objectiveTop + kRowPitch * int(q % size_t(rows));
            QLNFOneObjective o;
            o.questionNum = pt.objectives[q].questionNum;
            // Covers 36 units for the question number and four options, with 4 units above and
            // below the bubbles. The width is fixed for four options, as randomTruth() makes them.
            o.objectivePos = pos(1, x, y - 4, 36 + 4 * kOptionPitch, 20);
            for (size_t j = 0; j < pt.objectives[q].fills.size(); ++j)
                o.itemInfo.push_back({optionName(j), pos(q == 0 ? 1 : 0, x + 36 + kOptionPitch * int(j), y, kBubbleW, kBubbleH)});
            objective.objectives.push_back(o);
        }
        // The objective block has to be added first and the subjective one second;
        // drawFilledPage() takes them by index. It is added even when it holds no questions.
        page.questionBlocks.push_back(objective);

        QLNFOneQuestionBlock subjective;
        subjective.questionBlockNum = 2;
        const int y2 = l.subjectiveTop;
        int y = y2;
        for (const SubjectiveTruth& st : pt.subjectives) {
            QLNFOneSubjective a;
            a.questionNum = st.questionNum;
            a.visibility = 1;
            a.markType = st.markType;
            a.subjectivePos = pos(1, ox + 100, y, 760, 100);
            if (st.markType == 3) {
                const int n = int(st.cells.size());
                QLNFScoreGrid& g = a.scoreGrid;
                g.x = float(ox + 620);
                g.y = float(y + 8);
                // There is a gap before, between and after the cells, one more than there are
                // cells: 13 cells give 13 * 14 + 14 * 2 = 210. drawFilledPage() works the gap out
                // again from this width.
                g.width = float(n * kCell + (n + 1) * kCellGap);
                g.height = float(kCell + 2 * kCellGap);
                g.cellWidth = kCell;
                g.cellHeight = kCell;
                g.whetherCutImg = 1;
                for (const GridCellTruth& c : st.cells)
                    g.cells.push_back({c.number, c.group, std::stof(c.reps)});
                a.subjectiveScorePos = pos(1, ox + 620, y + 8, int(g.width), int(g.height));
            } else if (st.markType == 2) {
                a.subjectiveScorePos = pos(1, ox + 720, y + 8, 120, 40);
            }
            if (!st.choices.empty()) {
                a.isAdditionalQuestion = 1;
                a.needAnalyze = 1;
                // This region encloses the option boxes placed below: three of them run from ox +
                // 200 to ox + 340, within ox + 190 to ox + 390.
                a.additionalQuestionWholeItemPos = pos(0, ox + 190, y + 40, 200, 20);
                for (size_t j = 0; j < st.choices.size(); ++j)
                    a.itemInfo.push_back({st.choices[j], pos(0, ox + 200 + 60 * int(j), y + 45, 20, 12)});
            }
            subjective.subjectives.push_back(a);
            // Each question is 100 units high, which leaves 10 units to the next.
            y += 110;
        }
        // Set after the loop because the height depends on the number of questions: three give
        // 340, from 10 units above the first to 10 below the last.
        subjective.questionBlockPos = pos(1, ox + 100, y2 - 10, 760, y - y2 + 10);
        page.questionBlocks.push_back(subjective);
    }
    return card;
}

// Writes the card in the nested form of the template JSON. Marks and expected results are not part
// of it; truthToJson() holds those.
std::string cardToTemplateJson(const QLNFMarkCardStruct& card)
{
    QJsonObject root;
    root["extendInfo"] = QJsonObject{{"sequenceNumberString", QString::fromStdString(card.sequenceNumberString)}};
    root["markCardVersion"] = QString::fromStdString(card.markCardVersion);
    // The IDs are text in the card but numbers here, so text that is not a number becomes 0.
    root["paperID"] = QString::fromStdString(card.paperID).toLongLong();
    root["subjectID"] = QString::fromStdString(card.subjectID).toLongLong();
    root["markCardStyleType"] = card.markCardStyleType;
    root["markType"] = card.markType;
    root["sheetType"] = QString::fromStdString(card.sheetType);
    root["sheetSize"] = QJsonObject{{"width", card.sheetWidth}, {"height", card.sheetHeight}};
    QJsonArray surfaces;
    for (const QLNFOneSurfaceInfo& s : card.surfaces) {
        QJsonArray pages;
        for (const QLNFOnePageInfo& p : s.pages) {
            QJsonObject page;
            page["cardExamineeInfo"] = QJsonObject{
                {"studentNamePos", posJson(p.studentNamePos)},
                {"examinationType", p.examinationType},
                {"OMR", QJsonObject{{"examineeIDInfo", gridJson(p.examineeIDInfo, "examineeIDPos", "examineeIDInputInfo")},
                                    {"examRoomIDInfo", gridJson(p.examRoomIDInfo, "examRoomIDPos", "examRoomIDInputInfo")},
                                    {"seatIDInfo", gridJson(p.seatIDInfo, "seatIDPos", "seatIDInputInfo")}}},
                {"barCode", QJsonObject{{"rule", QString::fromStdString(p.barCodeRule)}, {"barCodePos", posJson(p.barCodePos)}}}};
            page["paperCodePos"] = posJson(p.paperCodePos);
            page["subjectIDPos"] = posJson(p.subjectIDPos);
            page["teacherInputPart"] = QJsonObject{{"absentPos", posJson(p.absentPos)}};
            page["pageNum"] = p.pageNum;
            QJsonArray locations;
            for (const QLNFOneLocation& l : p.locationInfo)
                locations.append(QJsonObject{{"locationNum", l.locationNum}, {"locationPos", posJson(l.locationPos)}});
            page["locationPart"] = QJsonObject{{"locationImageURL", QString::fromStdString(p.locationImageURL)},
                                               {"locationInfo", locations}};
            QJsonArray blocks;
            for (const QLNFOneQuestionBlock& b : p.questionBlocks) {
                QJsonArray objectives, subjectives;
                for (const QLNFOneObjective& o : b.objectives)
                    objectives.append(QJsonObject{{"questionNum", o.questionNum}, {"objectivePos", posJson(o.objectivePos)},
                                                  {"itemInfo", itemsJson(o.itemInfo)}});
                for (const QLNFOneSubjective& a : b.subjectives) {
                    // For a score grid the cell data is added to the position object itself, and
                    // the grid's own cut flag replaces the one of the position.
                    QJsonObject score = posJson(a.subjectiveScorePos);
                    if (a.markType == 3) {
                        score["whetherCutImg"] = a.scoreGrid.whetherCutImg;
                        score["cellWidth"] = a.scoreGrid.cellWidth;
                        score["cellHeight"] = a.scoreGrid.cellHeight;
                        QJsonArray cells;
                        // The value is written as text in its shortest form, "0.5" or "10".
                        for (const QLNFScoreCell& c : a.scoreGrid.cells)
                            cells.append(QJsonObject{{"group", c.group}, {"reps", QString::number(double(c.reps))},
                                                     {"number", QString::fromStdString(c.number)}});
                        score["cells"] = cells;
                    }
                    subjectives.append(QJsonObject{{"questionNum", a.questionNum}, {"markType", a.markType},
                                                   {"visibility", a.visibility}, {"subjectivePos", posJson(a.subjectivePos)},
                                                   {"subjectiveScorePos", score},
                                                   {"isAdditionalQuestion", a.isAdditionalQuestion},
                                                   {"needAnalyze", a.needAnalyze},
                                                   {"additionalQuestionWholeItemPos", posJson(a.additionalQuestionWholeItemPos)},
                                                   {"itemInfo", itemsJson(a.itemInfo)}});
                }
                blocks.append(QJsonObject{{"questionBlockNum", b.questionBlockNum},
                                          {"questionBlockPos", posJson(b.questionBlockPos)},
                                          {"objectivePart", QJsonObject{{"oneObjective", objectives}}},
                                          {"subjectivePart", QJsonObject{{"oneSubjective", subjectives}}}});
            }
            page["questionBlock"] = blocks;
            pages.append(page);
        }
        surfaces.append(QJsonObject{{"surfaceNum", s.surfaceNum}, {"sheetType", QString::fromStdString(s.sheetType)},
                                    {"sheetSize", QJsonObject{{"width", s.width}, {"height", s.height}}},
                                    {"onePageInfo", pages}});
    }
    root["oneSurfaceInfo"] = surfaces;
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

// Draws the pages of one surface, counted from 0, with s0 pixels per template unit. A position
// past the last surface throws, because at() checks it.
void drawFilledSurface(const QLNFMarkCardStruct& card, const CardTruth& truth, int surfacePosition, cv::Mat& img,
                       double s0)
{
    // The truth holds pages in one flat list, so the pages of earlier surfaces are skipped: with
    // two pages per surface, position 1 starts at index 2.
    size_t first = 0;
    for (int s = 0; s < surfacePosition; ++s)
        first += card.surfaces.at(s).pages.size();
    const std::vector<QLNFOnePageInfo>& pages = card.surfaces.at(surfacePosition).pages;
    // Stops where the truth ends, so surplus pages stay undrawn; they have no question blocks to
    // read.
    for (size_t j = 0; j < pages.size() && first + j < truth.pages.size(); ++j)
        drawFilledPage(pages[j], truth, truth.pages[first + j], img, s0);
}

// Paints frames, labels and marks of one page onto img. The page and its truth must belong
// together, since marks are looked up by question and option index without a check.
void drawFilledPage(const QLNFOnePageInfo& page, const CardTruth& truth, const PageTruth& pt, cv::Mat& img, double s0)
{
    const int thin = std::max(1, int(std::lround(s0 * 0.6)));
    // The header with number, subject code, absent mark and paper code is on page 1 only.
    if (pt.pageNum == 1) {
        if (truth.examinationType == 2) {
            for (const QLNFOneRowColInfo& row : page.examineeIDInfo.idRows) {
                // Uses the stored column number, since the columns are listed in shuffled order.
                const int c = row.oneRowColNum - 1;
                const bool empty = std::find(truth.emptyColumns.begin(), truth.emptyColumns.end(), c) != truth.emptyColumns.end();
                for (const QLNFOneItemInfo& item : row.oneRowColInput) {
                    const cv::Rect r = sheetRect(s0, item.itemPos);
                    outline(img, r, 130);
                    // A bubble is filled when its digit equals the one at this column. An empty
                    // column keeps its outlines but gets no mark, which is what the '!' in the
                    // expected number stands for.
                    if (!empty && c < int(truth.examNumber.size()) && item.itemName[0] == truth.examNumber[c])
                        drawBubble(img, r, Fill::Pen);
                }
            }
        } else {
            // The width of a bar grows with the scale but is at least 2 pixels; at s0 = 2 it is 3.
            const int module = std::max(2, int(std::lround(1.7 * s0)));
            const cv::Mat code = makeCode128(truth.examNumber, module, int(40 * s0), 0);
            const cv::Rect box = sheetRect(s0, page.barCodePos);
            pasteSymbol(img, code, cv::Point(box.x + int(20 * s0), box.y + int(20 * s0)));
        }
        if (!truth.subjectCode.empty()) {
            const cv::Rect box = sheetRect(s0, page.subjectIDPos);
            // A first symbol with one pixel per module shows how many modules wide the code is,
            // which depends on its text. The real one then uses the largest whole module size that
            // fits: a 160 pixel box and 29 modules give 5, so 145 pixels, centred in the box.
            const cv::Mat probe = makeQRCode(truth.subjectCode, 1, 4);
            const int module = std::max(1, box.width / probe.cols);
            const cv::Mat qr = makeQRCode(truth.subjectCode, module, 4);
            pasteSymbol(img, qr, cv::Point(box.x + (box.width - qr.cols) / 2, box.y + (box.height - qr.rows) / 2));
        }
        const cv::Rect absent = sheetRect(s0, page.absentPos);
        outline(img, absent, 120);
        if (truth.absent)
            cv::rectangle(img, absent, cv::Scalar(40), cv::FILLED);
        const cv::Rect paper = sheetRect(s0, page.paperCodePos);
        cv::putText(img, "20240001", cv::Point(paper.x + 4, paper.y + paper.height - 6), cv::FONT_HERSHEY_SIMPLEX,
                    s0 * 0.45, cv::Scalar(60), thin, cv::LINE_AA);
    }
    const QLNFOneQuestionBlock& objective = page.questionBlocks.at(0);
    for (size_t q = 0; q < objective.objectives.size(); ++q) {
        const QLNFOneObjective& o = objective.objectives[q];
        cv::putText(img, std::to_string(o.questionNum),
                    cv::Point(int(o.objectivePos.x * s0), int((o.objectivePos.y + 15) * s0)), cv::FONT_HERSHEY_SIMPLEX,
                    s0 * 0.3, cv::Scalar(70), thin, cv::LINE_AA);
        for (size_t j = 0; j < o.itemInfo.size(); ++j) {
            const cv::Rect r = sheetRect(s0, o.itemInfo[j].itemPos);
            outline(img, r, 130);
            // Drawn after the outline, so a solid mark covers the frame while an empty bubble
            // keeps it.
            drawBubble(img, r, pt.objectives[q].fills[j]);
        }
    }
    const QLNFOneQuestionBlock& subjective = page.questionBlocks.at(1);
    for (size_t k = 0; k < subjective.subjectives.size(); ++k) {
        const QLNFOneSubjective& a = subjective.subjectives[k];
        const SubjectiveTruth& st = pt.subjectives[k];
        cv::putText(img, std::to_string(a.questionNum) + ".",
                    cv::Point(int((a.subjectivePos.x + 6) * s0), int((a.subjectivePos.y + 18) * s0)),
                    cv::FONT_HERSHEY_SIMPLEX, s0 * 0.35, cv::Scalar(70), thin, cv::LINE_AA);
        if (st.handwriting)
            scribble(img, sheetRect(s0, a.subjectivePos.x + 30, a.subjectivePos.y + (st.choices.empty() ? 35 : 65), 440, 28),
                     truth.seed * 131 + std::uint64_t(a.questionNum), std::max(2, int(std::lround(s0))));
        if (a.markType == 3) {
            const QLNFScoreGrid& g = a.scoreGrid;
            const int n = int(g.cells.size());
            // Recovers the gaps that makeFilledCard() put into the size: (210 - 13 * 14) / 14 = 2
            // across and (18 - 14) / 2 = 2 down.
            const float gapX = (g.width - float(n * g.cellWidth)) / float(n + 1);
            const float gapY = (g.height - float(g.cellHeight)) / 2.0f;
            const int lineW = std::max(2, int(std::lround(1.4 * s0)));
            // The lines run through the middle of the gaps and not along the cells' edges. With
            // gaps of 2 the frame goes from 1 to 17 units below the grid's top, and a cell with
            // its line takes 16 units across.
            const double top = g.y + gapY / 2.0, bottom = g.y + g.cellHeight + 1.5 * gapY;
            const double left = g.x + gapX / 2.0, right = left + n * (g.cellWidth + gapX);
            auto P = [&](double x, double y) { return cv::Point(int(std::lround(x * s0)), int(std::lround(y * s0))); };
            cv::line(img, P(left, top), P(right, top), cv::Scalar(40), lineW);
            cv::line(img, P(left, bottom), P(right, bottom), cv::Scalar(40), lineW);
            // One line more than there are cells, so that the last cell is closed on the right.
            for (int j = 0; j <= n; ++j) {
                const double x = left + j * (g.cellWidth + gapX);
                cv::line(img, P(x, top), P(x, bottom), cv::Scalar(40), lineW);
            }
            for (int i = 0; i < n; ++i) {
                const double cx = left + (i + 0.5) * (g.cellWidth + gapX);
                const double cy = (top + bottom) / 2.0;
                const std::string label = g.cells[i].number.substr(0, 2);
                int base = 0;
                const double scale = s0 * 0.16;
                // putText() places text by its lower left corner, so the size is measured first to
                // centre the label in the cell.
                const cv::Size ts = cv::getTextSize(label, cv::FONT_HERSHEY_PLAIN, scale, 1, &base);
                cv::putText(img, label, cv::Point(int(cx * s0) - ts.width / 2, int(cy * s0) + ts.height / 2),
                            cv::FONT_HERSHEY_PLAIN, scale, cv::Scalar(110), 1, cv::LINE_AA);
            }
            for (int i : st.struck) {
                const double x0 = left + i * (g.cellWidth + gapX), x1 = x0 + g.cellWidth + gapX;
                // A slash that crosses the narrow frame inside the cell's
                // lines without touching them.
                cv::line(img, P(x0 + 0.9, top + 0.9), P(x1 - 0.9, bottom - 0.9), cv::Scalar(60),
                         std::max(4, int(std::lround(3.0 * s0))), cv::LINE_AA);
            }
        } else if (a.markType == 2) {
            // Only the frame is drawn, as this kind of question has no score in the truth.
            outline(img, sheetRect(s0, a.subjectiveScorePos), 90);
        }
        for (size_t j = 0; j < a.itemInfo.size(); ++j) {
            const cv::Rect r = sheetRect(s0, a.itemInfo[j].itemPos);
            outline(img, r, 130);
            if (std::find(st.chosen.begin(), st.chosen.end(), int(j)) != st.chosen.end())
                drawBubble(img, r, Fill::Pen);
        }
    }
}

// Lists the images that cutting a page should produce, taken from the cut flags in the template.
// An unknown page number gives an empty list.
std::vector<ExpectedCrop> expectedCrops(const QLNFMarkCardStruct& card, int pageNum)
{
    std::vector<ExpectedCrop> out;
    const QLNFOnePageInfo* page = nullptr;
    for (const QLNFOneSurfaceInfo& s : card.surfaces)
        for (const QLNFOnePageInfo& p : s.pages)
            if (p.pageNum == pageNum)
                page = &p;
    if (!page)
        return out;
    if (pageNum == 1) {
        // A card without a subject code has "0" here and gets no such image, although the region
        // is still in the template.
        if (card.subjectID != "0" && page->subjectIDPos.whetherCutImg == 1)
            out.push_back({9, "SubjectCodeID.jpg"});
        // The number grid and the bar code exclude each other, so one page yields at most one of
        // these two images.
        if (page->examinationType == 2 && page->examineeIDInfo.idPos.whetherCutImg == 1)
            out.push_back({1, "OMR.jpg"});
        if (page->examinationType == 1 && page->barCodePos.whetherCutImg == 1)
            out.push_back({2, "barCode.jpg"});
        if (page->paperCodePos.whetherCutImg == 1)
            out.push_back({6, "PaperNumber.jpg"});
        if (page->absentPos.whetherCutImg == 1)
            out.push_back({7, "AbsentRegion.jpg"});
    }
    for (const QLNFOneQuestionBlock& b : page->questionBlocks) {
        if (b.questionBlockPos.whetherCutImg == 1)
            out.push_back({5, "b" + std::to_string(b.questionBlockNum) + ".jpg"});
        for (const QLNFOneObjective& o : b.objectives) {
            const std::string q = std::to_string(o.questionNum);
            if (o.objectivePos.whetherCutImg == 1)
                out.push_back({4, "q" + q + ".jpg"});
            // The name joins question and option: option B of question 1 gives q1_B.jpg.
            for (const QLNFOneItemInfo& i : o.itemInfo)
                if (i.itemPos.whetherCutImg == 1)
                    out.push_back({8, "q" + q + "_" + i.itemName + ".jpg"});
        }
        for (const QLNFOneSubjective& a : b.subjectives) {
            const std::string q = std::to_string(a.questionNum);
            if (a.subjectivePos.whetherCutImg == 1)
                out.push_back({4, "q" + q + ".jpg"});
            // A score image needs a visible question and a marking type of 2 or 3; a question with
            // choices alone gets only its whole image.
            if (a.visibility == 1 && a.markType == 2 && a.subjectiveScorePos.whetherCutImg == 1)
                out.push_back({3, "s" + q + ".jpg", 171, 125});
            // For a grid the flag of the grid itself counts, the same one that
            // cardToTemplateJson() writes.
            if (a.visibility == 1 && a.markType == 3 && a.scoreGrid.whetherCutImg == 1)
                out.push_back({12, "grid_score" + q + ".jpg"});
        }
    }
    return out;
}

}  // namespace tallmark::test::owncard
