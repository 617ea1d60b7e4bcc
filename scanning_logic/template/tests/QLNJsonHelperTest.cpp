// The own-card template JSON reader: a whole generated template field for
// field, the lenient typing rules, and a template read from JSON driving the
// engine over a drawn sheet.

#include "TemplateTestSupport.h"

#include "MarkingCardAnalyzeEngine.h"
#include "QLNJsonHelper.h"
#include "owncard/FilledCard.h"
#include "owncard/OwnCardSheets.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QTemporaryDir>

using namespace tallmark::test::owncard;

namespace {

// Compares all five fields exactly; positions are whole numbers, so no tolerance is needed.
bool samePos(const QLNFPosInfo& a, const QLNFPosInfo& b)
{
    return a.whetherCutImg == b.whetherCutImg && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Returns the record whether or not the read succeeded. A caller to whom success matters passes
// ok; otherwise a failed read looks like a record of defaults.
QLNFMarkCardStruct readMarkCard(const std::string& json, bool* ok = nullptr)
{
    QLNFMarkCardStruct card;
    const bool r = QLNJsonHelper().JsonToMarkCardStruct(QString::fromStdString(json), card);
    if (ok)
        *ok = r;
    return card;
}

// The first subjective area of the first block of the first page of a
// document built around one subjective object.
QLNFOneSubjective subjectiveOf(const std::string& object)
{
    // The object is pasted into the innermost list as raw JSON. at() throws when a level is
    // missing, so a reader that drops one of them fails the test instead of reading out of bounds.
    const QLNFMarkCardStruct card = readMarkCard(R"({"oneSurfaceInfo":[{"onePageInfo":[{"questionBlock":[{"subjectivePart":
        {"oneSubjective":[)" + object + "]}}]}]}]}");
    return card.surfaces.at(0).pages.at(0).questionBlocks.at(0).subjectives.at(0);
}

}  // namespace

TEST(OwnCardTemplateJson, GeneratedTemplateReadsFieldForField)
{
    const CardTruth truth = randomTruth(5, 9, 2);
    // card is built directly from the truth and never passes through JSON, which makes it the
    // reference for the copy that is written out and read back.
    const QLNFMarkCardStruct card = makeFilledCard(truth);
    bool ok = false;
    const QLNFMarkCardStruct back = readMarkCard(cardToTemplateJson(card), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(back.sheetType, card.sheetType);
    EXPECT_EQ(back.sheetWidth, card.sheetWidth);
    EXPECT_EQ(back.paperID, card.paperID);
    EXPECT_EQ(back.subjectID, card.subjectID);
    // The list sizes are asserted, not merely expected, because the loops below use the same index
    // on both sides.
    ASSERT_EQ(back.surfaces.size(), card.surfaces.size());
    for (size_t s = 0; s < card.surfaces.size(); ++s) {
        // Each surface is compared through its first page; at(0) also demands that there is one.
        const QLNFOnePageInfo& a = card.surfaces[s].pages.at(0);
        const QLNFOnePageInfo& b = back.surfaces[s].pages.at(0);
        EXPECT_EQ(b.pageNum, a.pageNum);
        EXPECT_EQ(b.examinationType, a.examinationType);
        EXPECT_TRUE(samePos(b.absentPos, a.absentPos));
        EXPECT_TRUE(samePos(b.subjectIDPos, a.subjectIDPos));
        ASSERT_EQ(b.examineeIDInfo.idRows.size(), a.examineeIDInfo.idRows.size());
        for (size_t r = 0; r < a.examineeIDInfo.idRows.size(); ++r) {
            EXPECT_EQ(b.examineeIDInfo.idRows[r].oneRowColNum, a.examineeIDInfo.idRows[r].oneRowColNum);
            EXPECT_EQ(b.examineeIDInfo.idRows[r].oneRowColInput.size(), a.examineeIDInfo.idRows[r].oneRowColInput.size());
        }
        ASSERT_EQ(b.locationInfo.size(), a.locationInfo.size());
        ASSERT_EQ(b.questionBlocks.size(), a.questionBlocks.size());
        for (size_t k = 0; k < a.questionBlocks.size(); ++k) {
            const QLNFOneQuestionBlock& x = a.questionBlocks[k];
            const QLNFOneQuestionBlock& y = b.questionBlocks[k];
            EXPECT_TRUE(samePos(y.questionBlockPos, x.questionBlockPos));
            ASSERT_EQ(y.objectives.size(), x.objectives.size());
            for (size_t q = 0; q < x.objectives.size(); ++q) {
                ASSERT_EQ(y.objectives[q].itemInfo.size(), x.objectives[q].itemInfo.size());
                // The second option stands for the whole row, so the generated questions need at
                // least two options each.
                EXPECT_EQ(y.objectives[q].itemInfo[1].itemName, x.objectives[q].itemInfo[1].itemName);
                EXPECT_TRUE(samePos(y.objectives[q].itemInfo[1].itemPos, x.objectives[q].itemInfo[1].itemPos));
            }
            ASSERT_EQ(y.subjectives.size(), x.subjectives.size());
            for (size_t q = 0; q < x.subjectives.size(); ++q) {
                const QLNFOneSubjective& u = x.subjectives[q];
                const QLNFOneSubjective& v = y.subjectives[q];
                EXPECT_EQ(v.markType, u.markType);
                EXPECT_EQ(v.scoreGrid.cells.size(), u.scoreGrid.cells.size());
                for (size_t c = 0; c < u.scoreGrid.cells.size(); ++c)
                    EXPECT_FLOAT_EQ(v.scoreGrid.cells[c].reps, u.scoreGrid.cells[c].reps);
                // For this mark type the drawn card's own grid is compared as well. Together with
                // the next check, its grid and its score box must start at the same x.
                if (u.markType == 3) {
                    EXPECT_EQ(v.scoreGrid.x, u.scoreGrid.x);
                }
                // The score box's object is read as a grid too.
                EXPECT_EQ(v.scoreGrid.x, float(u.subjectiveScorePos.x));
                EXPECT_EQ(v.itemInfo.size(), u.itemInfo.size());
            }
        }
    }
    // A second read into the same record gives the same record.
    QLNFMarkCardStruct twice = back;
    // twice already holds a full record when it is read into. Equal sizes afterwards show that the
    // lists are replaced and not appended to, unlike the provinces of the exam-subject reply.
    ASSERT_TRUE(QLNJsonHelper().JsonToMarkCardStruct(QString::fromStdString(cardToTemplateJson(card)), twice));
    EXPECT_EQ(twice.surfaces.size(), back.surfaces.size());
    EXPECT_EQ(twice.surfaces[0].pages[0].questionBlocks[0].objectives.size(),
              back.surfaces[0].pages[0].questionBlocks[0].objectives.size());
}

TEST(OwnCardTemplateJson, LenientTyping)
{
    bool ok = true;
    QLNFMarkCardStruct keep;
    // A non-default value, so the check after the two failed reads can tell an untouched record
    // from one that was reset.
    keep.sheetType = "A3-2";
    EXPECT_FALSE(QLNJsonHelper().JsonToMarkCardStruct("not json", keep));
    EXPECT_FALSE(QLNJsonHelper().JsonToMarkCardStruct("[1, 2]", keep));
    EXPECT_EQ(keep.sheetType, "A3-2");

    // An empty object is a valid template. Its IDs come out as the text "0" and not as empty
    // strings, so code that tests for a missing ID must compare with "0".
    const QLNFMarkCardStruct empty = readMarkCard("{}", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(empty.paperID, "0");
    EXPECT_EQ(empty.subjectID, "0");
    EXPECT_TRUE(empty.surfaces.empty());

    // markType comes in two shapes: a number sets the field itself, while a list fills
    // questionSteps and leaves markType at 0.
    EXPECT_EQ(readMarkCard(R"({"markType": 3})").markType, 3);
    const QLNFMarkCardStruct steps = readMarkCard(R"({"markType": [{"questionNum": 5, "stepBlockNum": "2"}]})");
    EXPECT_EQ(steps.markType, 0);
    ASSERT_EQ(steps.questionSteps.size(), 1u);
    EXPECT_EQ(steps.questionSteps[0].questionNum, 5);
    EXPECT_EQ(steps.questionSteps[0].stepBlockNum, "2");

    // IDs are read from whole numbers or from numeric text. 4294967296 is 2^32, one more than 32
    // bits can hold. 12345678901234567 lies above 2^53, so a detour through a double would turn
    // its last digit into 8.
    struct IdCase {
        const char* json;
        const char* id;
    } ids[] = {{R"({"paperID": 12345678901234567})", "12345678901234567"},
               {R"({"paperID": 4294967296})", "4294967296"},
               {R"({"paperID": "42"})", "42"},
               {R"({"paperID": "abc"})", "0"},
               {R"({"paperID": true})", "0"},
               {R"({})", "0"}};
    for (const IdCase& c : ids)
        EXPECT_EQ(readMarkCard(c.json).paperID, c.id) << c.json;

    // Plain integers are stricter than IDs: the text "12" gives 0 here, though "42" is accepted as
    // a paperID. 12.0 counts as whole, while 12.5 gives 0 and is not rounded.
    struct IntCase {
        const char* x;
        int value;
    } ints[] = {{"12.0", 12}, {"12.5", 0}, {"\"12\"", 0}, {"true", 0}, {"null", 0}, {"[]", 0}};
    for (const IntCase& c : ints) {
        // The value is pasted in without quotes, so the case for text brings its own.
        const QLNFMarkCardStruct card = readMarkCard(std::string(R"({"oneSurfaceInfo":[{"onePageInfo":[{"paperCodePos":{"x":)") + c.x
                                             + "}}]}]}");
        EXPECT_EQ(card.surfaces.at(0).pages.at(0).paperCodePos.x, c.value) << c.x;
    }

    // height is left out on purpose. An incomplete rectangle loses its whetherCutImg flag, 1 in
    // the JSON but 0 in the record, while the values that are present, such as width 5, are still
    // read.
    const QLNFOneSubjective noHeight = subjectiveOf(
        R"({"subjectiveScorePos": {"whetherCutImg": 1, "x": 3, "y": 4, "width": 5, "cells": [{"group": 1, "reps": "0.5", "number": "½"}, {"reps": 0.5}]}})");
    EXPECT_EQ(noHeight.scoreGrid.whetherCutImg, 0);
    EXPECT_EQ(noHeight.subjectiveScorePos.whetherCutImg, 0);
    EXPECT_EQ(noHeight.subjectiveScorePos.width, 5);
    EXPECT_EQ(noHeight.scoreGrid.height, 0.0f);
    ASSERT_EQ(noHeight.scoreGrid.cells.size(), 2u);
    EXPECT_FLOAT_EQ(noHeight.scoreGrid.cells[0].reps, 0.5f);
    EXPECT_EQ(noHeight.scoreGrid.cells[0].group, 1);
    EXPECT_EQ(noHeight.scoreGrid.cells[0].number, "½");
    // reps is expected as text: "0.5" gives 0.5 in the first cell, but the JSON number 0.5 gives 0
    // here.
    EXPECT_EQ(noHeight.scoreGrid.cells[1].reps, 0.0f);
    // The counterpart with all four values, so the flag stays 1. The second rectangle has only x
    // and loses its flag, which shows that the rule also holds outside the score box.
    const QLNFOneSubjective whole = subjectiveOf(
        R"({"subjectiveScorePos": {"whetherCutImg": 1, "x": 3, "y": 4, "width": 5, "height": 6}, "additionalQuestionWholeItemPos": {"whetherCutImg": 1, "x": 1}})");
    EXPECT_EQ(whole.scoreGrid.whetherCutImg, 1);
    EXPECT_EQ(whole.subjectiveScorePos.whetherCutImg, 1);
    EXPECT_EQ(whole.additionalQuestionWholeItemPos.whetherCutImg, 0);

    // A list where an object is expected reads as an empty object, hence width 0. The bare 7
    // becomes a default surface without pages, so the real surface keeps index 1.
    const QLNFMarkCardStruct odd = readMarkCard(R"({"sheetSize": [1, 2], "oneSurfaceInfo": [7, {"surfaceNum": 2}]})");
    EXPECT_EQ(odd.sheetWidth, 0);
    ASSERT_EQ(odd.surfaces.size(), 2u);
    EXPECT_EQ(odd.surfaces[0].surfaceNum, 0);
    EXPECT_TRUE(odd.surfaces[0].pages.empty());
    EXPECT_EQ(odd.surfaces[1].surfaceNum, 2);

    // The seat input block appears twice, inside seatIDInfo with one row and beside it with two.
    // The row counts differ so that the result tells which was used: one row means the nested
    // block.
    const QLNFMarkCardStruct seat = readMarkCard(R"({"oneSurfaceInfo":[{"onePageInfo":[{"cardExamineeInfo":{"OMR":{
        "seatIDInfo":{"seatIDInputInfo":{"oneRowColInfo":[{"oneRowColNum":1}]}},
        "seatIDInputInfo":{"oneRowColInfo":[{"oneRowColNum":1},{"oneRowColNum":2}]}}}}]}]})");
    EXPECT_EQ(seat.surfaces[0].pages[0].seatIDInfo.idRows.size(), 1u);
}

TEST(OwnCardTemplateJson, TemplateFromJsonDrivesTheEngine)
{
    const CardTruth truth = randomTruth(41, 15);
    const QLNFMarkCardStruct drawn = makeFilledCard(truth);
    bool ok = false;
    // The sheet is drawn from the original record but read with the one that came back from JSON,
    // so a position lost or shifted on the way shows up as a wrong reading.
    const QLNFMarkCardStruct card = readMarkCard(cardToTemplateJson(drawn), &ok);
    ASSERT_TRUE(ok);
    const QLNSurfaceParseResult result = templatetest::readFilledSheet(drawn, truth, card);
    ASSERT_EQ(result.pages.size(), 1);
    const QLNOnePageResult& page = result.pages[0];
    EXPECT_EQ(page.norvelID.toStdString(), truth.expectedExamNumber);
    EXPECT_EQ(page.classSubjectCodeInfoCode.toStdString(), truth.expectedSubjectCode);
    // The page holds one result per question, all objectives first and then the subjectives. The
    // index arithmetic below relies on this order.
    ASSERT_EQ(page.recognitionResult.size(), int(truth.pages[0].objectives.size() + truth.pages[0].subjectives.size()));
    for (size_t q = 0; q < truth.pages[0].objectives.size(); ++q)
        EXPECT_EQ(page.recognitionResult[int(q)].recognitionItem.toStdString(), truth.pages[0].objectives[q].expected);
    // Index of the first subjective result. With 10 objectives, they take results 0 to 9,
    // subjective 0 is result 10 and subjective 2 is result 12. The generated page needs at least
    // three subjectives for the last check.
    const int first = int(truth.pages[0].objectives.size());
    EXPECT_EQ(page.recognitionResult[first].score.toStdString(), truth.pages[0].subjectives[0].expectedScore);
    EXPECT_EQ(page.recognitionResult[first + 2].additionalQuestionRecognitionItem.toStdString(),
              truth.pages[0].subjectives[2].expectedChoices);
}
