#pragma once

// Filled own cards for the page reader's tests and benchmarks: a card
// template with an exam-number grid or barcode, subject-code QR, absent mark,
// paper number, objective questions, subjective areas with score grids, score
// boxes and additional questions, and the marks a student and a teacher put
// on it. What is drawn is driven by a truth file (JSON): it names every fill
// and the answers the engine must return; the same file can be edited by
// hand to make new cases.

#include "QLNFMarkCardStruct.h"

#include <opencv2/core.hpp>

#include <QJsonObject>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tallmark::test::owncard {

// How an objective bubble is filled.
enum class Fill {
    Empty,    // printed outline only
    Pen,      // whole bubble, dark
    Pencil,   // 95 % of the bubble, grey 95
    Ellipse,  // inscribed filled ellipse, dark
    Light,    // whole bubble at grey 200: ink for the binariser, pale
    Partial,  // left third filled, dark
    Erased,   // whole bubble at grey 236: below the binariser's contrast
    Cross,    // two thin (about 1.5 page pixels) dark diagonals across the bubble
};

const char* fillName(Fill f);
Fill fillFromName(const std::string& name);

struct ObjectiveTruth {
    int questionNum = 0;
    std::vector<Fill> fills;   // one per option, options named A, B, C, ...
    std::string expected;      // the answer the engine must return
};

struct GridCellTruth {
    std::string number;
    int group = 0;
    std::string reps;          // as the template carries it (text)
};

struct SubjectiveTruth {
    int questionNum = 0;
    int markType = 0;          // 2 score box, 3 score grid, 0 none
    std::vector<GridCellTruth> cells;  // score grid cells
    std::vector<int> struck;   // score grid: indexes of the struck cells
    std::vector<std::string> choices;  // additional question: option names
    std::vector<int> chosen;   // additional question: filled option indexes
    bool handwriting = true;
    std::string expectedScore;
    std::string expectedChoices;
};

struct PageTruth {
    int pageNum = 1;
    std::vector<ObjectiveTruth> objectives;
    std::vector<SubjectiveTruth> subjectives;
};

struct CardTruth {
    std::uint64_t seed = 1;
    int examinationType = 2;    // 2 digit grid, 1 barcode
    std::string examNumber;     // drawn; '!' in the expected text for a column left empty
    std::vector<int> emptyColumns;
    std::string expectedExamNumber;
    bool absent = false;
    std::string subjectCode;    // drawn as a QR code, "" for none
    std::string expectedSubjectCode;
    std::vector<PageTruth> pages;  // one per page of the card, pageNum 1 first
    std::string sheetType = "A4";
};

// A random truth: `questions` objective questions of 4 options on page 1,
// one of each subjective kind, fills drawn from every kind.
CardTruth randomTruth(std::uint64_t seed, int questions, int pages = 1);

// The expected answer of a question under the fill rules the reader follows.
std::string expectedAnswer(const std::vector<Fill>& fills);

QJsonObject truthToJson(const CardTruth& truth);
CardTruth truthFromJson(const QJsonObject& json);

// The template of the truth's card: its pages laid on the surfaces of the
// sheet type in order (A4: one page per surface; A3-2: two side by side).
QLNFMarkCardStruct makeFilledCard(const CardTruth& truth);

// The card as the server's template JSON ("markCardInfo").
std::string cardToTemplateJson(const QLNFMarkCardStruct& card);

// Draws the content of the card's surface at `surfacePosition` and its marks
// onto an upright sheet rendered at s0 sheet pixels per template pixel.
void drawFilledSurface(const QLNFMarkCardStruct& card, const CardTruth& truth, int surfacePosition, cv::Mat& upright,
                       double s0);

// Draws one page of the card.
void drawFilledPage(const QLNFOnePageInfo& page, const CardTruth& truth, const PageTruth& pageTruth, cv::Mat& upright,
                    double s0);

struct ExpectedCrop {
    int blockType = 0;
    std::string name;
    int destWidth = 0;
    int destHeight = 0;
};

// The crops the reader must record for one page, in recording order.
std::vector<ExpectedCrop> expectedCrops(const QLNFMarkCardStruct& card, int pageNum);

}  // namespace tallmark::test::owncard
