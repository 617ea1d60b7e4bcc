/*
 * Builds a known template model and keeps an index to each of its ten regions, so that a test can
 * pick a region by name. Constructing the struct runs load, which sets the question structure,
 * adds two pages and places the regions through addFramed; cell then reads values back from a
 * region's row. The indexes are plain QModelIndex values, not persistent ones, so a test that
 * inserts or removes rows must not rely on them afterwards.
 */
#pragma once

// A template of two pages over a question structure with every kind of
// question, for the attribute panels and dialogs: loaded through the model's
// own API (the structure from a question-structure reply, then pages and
// region rows).
//
// Structure (mcsn = the number shown, sub-questions n * 10 + k):
//   "选择题"  Q1-Q10 objective (4 options); Q11 with 11.1 and 11.2 objective
//             and 11.3 subjective
//   "解答题"  Q12-Q15 subjective
//   "选做题"  Q16, Q17, Q18 optional, group 1; Q19 with the optional
//             sub-questions 19.1 and 19.2, group 2; Q20 optional, group 3
// Page 1 (surfaceNum 1), regions in this order:
//   absence mark; exam-number grid (8 digits); objective Q1-Q5 (across);
//   subjective Q12 (answer area 1); optional marks of group 1 (16, 17, 18)
// Page 2 (surfaceNum 2):
//   barcode; objective Q6-Q8 (down); subjective Q13 and Q14 (answer area 2);
//   objective 11.1; optional marks of group 2 (191, 192)

#include "SchemaTestModel.h"

#include <QRect>

namespace schematest {

struct PanelFixture
{
    // Owns the rows that the indexes below point into.
    SchemaModel model;
    // Cell 0 of each region row.
    QModelIndex quekao, tiantu, keguantiQ1toQ5, zhuguantiQ12, xuanzuotiGroup1;
    QModelIndex tiaoma, keguantiQ6toQ8, zhuguantiQ13Q14, keguanti111, xuanzuotiGroup2;

    PanelFixture() { load(); }

    // Builds the reply as JSON text, section by section. Sub-question numbers follow n * 10 + k,
    // so 11.3 is 11 * 10 + 3 = 113.
    static QByteArray structureReply()
    {
        QByteArray objective, subjective;
        // Each of these ten entries ends in a comma, which is valid JSON only because question 11
        // is appended right after the loop.
        for (int n = 1; n <= 10; ++n)
            objective += QByteArray(R"({"mcsn":)") + QByteArray::number(n) + R"(,"sn":)" + QByteArray::number(n)
                         + R"(,"objectiveStem":0,"isOption":0,"optionCount":4},)";
        // The parent is objective while 11.3 is subjective, so code that takes the kind from the
        // parent gets 113 wrong.
        objective += R"({"mcsn":11,"sn":11,"objectiveStem":0,"isOption":0,"optionCount":4,"childrens":[
            {"mcsn":111,"sn":11,"subQuestionID":1,"objectiveStem":0,"isOption":0},
            {"mcsn":112,"sn":11,"subQuestionID":2,"objectiveStem":0,"isOption":0},
            {"mcsn":113,"sn":11,"subQuestionID":3,"objectiveStem":1,"isOption":0}]})";
        // The comma goes in front here and is left out for 12, because nothing follows 15.
        for (int n = 12; n <= 15; ++n)
            subjective += QByteArray(n > 12 ? "," : "") + R"({"mcsn":)" + QByteArray::number(n) + R"(,"sn":)"
                          + QByteArray::number(n) + R"(,"objectiveStem":1,"isOption":0})";
        // Questions with the same optionNo form one group. 19 and both its sub-questions carry 2,
        // and 20 is alone in group 3.
        const QByteArray optional = R"(
            {"mcsn":16,"sn":16,"objectiveStem":1,"isOption":1,"optionNo":1},
            {"mcsn":17,"sn":17,"objectiveStem":1,"isOption":1,"optionNo":1},
            {"mcsn":18,"sn":18,"objectiveStem":1,"isOption":1,"optionNo":1},
            {"mcsn":19,"sn":19,"objectiveStem":1,"isOption":1,"optionNo":2,"childrens":[
              {"mcsn":191,"sn":19,"subQuestionID":1,"objectiveStem":1,"isOption":1,"optionNo":2},
              {"mcsn":192,"sn":19,"subQuestionID":2,"objectiveStem":1,"isOption":1,"optionNo":2}]},
            {"mcsn":20,"sn":20,"objectiveStem":1,"isOption":1,"optionNo":3})";
        // Neighbouring literals without a + between them are joined by the compiler, so each "]},"
        // runs straight into the next section's opening.
        return R"({"struct_md5":"5f0c2e7a1d9b4c3e8a6f0d2b7c1e9a44","structs":[)"
               R"({"structName":"选择题","questions":[)" + objective + "]},"
               R"({"structName":"解答题","questions":[)" + subjective + "]},"
               R"({"structName":"选做题","questions":[)" + optional + "]}]}";
    }

    // Expects an empty model: regions are placed on pages by position, 0 and 1, which are the two
    // pages added here.
    void load()
    {
        // Malformed text would give a null document and so an empty object; a slip in
        // structureReply therefore shows up as missing questions, not as a parse error.
        model.setPaperStruct(QJsonDocument::fromJson(structureReply()).object());
        addPage(model, QStringLiteral("p1"));
        addPage(model, QStringLiteral("p2"));
        auto region = [this](int page, int type, QRect frame, Cells more) { return addFramed(page, type, frame, more); };
        quekao = region(0, M::Quekao, {1400, 120, 60, 30}, {});
        // Orientation 2 runs down, so each of the 8 digits of the number is a column of 10 rows.
        tiantu = region(0, M::Tiantu, {900, 200, 400, 500},
                        {{M::ObjectRows, 10}, {M::ObjectCols, 8}, {M::ObjectOrientation, 2},
                         {M::ObjectOptionWidth, 30}, {M::ObjectOptionHeight, 18}, {M::ObjectStudentIdType, 2}});
        // Orientation 1 runs across, one row for each question: 5 questions with 4 options make 5
        // rows and 4 columns.
        keguantiQ1toQ5 = region(0, M::Keguanti, {100, 800, 300, 200},
                                {{M::ObjectRows, 5}, {M::ObjectCols, 4}, {M::ObjectOrientation, 1},
                                 {M::ObjectOptionWidth, 28}, {M::ObjectOptionHeight, 16}, {M::ObjectQuestionType, 0},
                                 {M::ObjectQuestionMcsns, ints({1, 2, 3, 4, 5})},
                                 {M::ObjectQuestionsText, QStringLiteral("1-5题")}});
        zhuguantiQ12 = region(0, M::Zhuguanti, {100, 1100, 1400, 400},
                              {{M::ObjectQuestionMcsns, ints({12})}, {M::ObjectQuestionsText, QStringLiteral("12题")},
                               {M::ObjectAnswerAreaNum, 1}});
        // One row with a mark for each question of the group: 16, 17 and 18 make 3 columns.
        xuanzuotiGroup1 = region(0, M::Xuanzuoti, {100, 1600, 240, 40},
                                 {{M::ObjectRows, 1}, {M::ObjectCols, 3}, {M::ObjectOrientation, 1},
                                  {M::ObjectOptionWidth, 40}, {M::ObjectOptionHeight, 24},
                                  {M::ObjectQuestionMcsns, ints({16, 17, 18})},
                                  {M::ObjectQuestionsText, QStringLiteral("16-18")}});
        // The student id type is 0 here and 2 on the grid of page 1, so a mix-up of the two
        // regions shows.
        tiaoma = region(1, M::Tiaoma, {900, 200, 500, 150}, {{M::ObjectStudentIdType, 0}});
        // Running down swaps the sides: 3 questions with 4 options make 4 rows and 3 columns. The
        // question type also differs from Q1-Q5, 1 against 0.
        keguantiQ6toQ8 = region(1, M::Keguanti, {100, 500, 200, 300},
                                {{M::ObjectRows, 4}, {M::ObjectCols, 3}, {M::ObjectOrientation, 2},
                                 {M::ObjectOptionWidth, 28}, {M::ObjectOptionHeight, 16}, {M::ObjectQuestionType, 1},
                                 {M::ObjectQuestionMcsns, ints({6, 7, 8})},
                                 {M::ObjectQuestionsText, QStringLiteral("6-8题")}});
        // Two questions share this one answer area, unlike Q12, which has a region to itself.
        zhuguantiQ13Q14 = region(1, M::Zhuguanti, {100, 900, 1400, 600},
                                 {{M::ObjectQuestionMcsns, ints({13, 14})},
                                  {M::ObjectQuestionsText, QStringLiteral("13-14题")}, {M::ObjectAnswerAreaNum, 2}});
        // 112 and 113 are in no region, nor are 9, 10, 15 and 20, which leaves unframed questions
        // of each kind for tests that assign them.
        keguanti111 = region(1, M::Keguanti, {400, 500, 200, 40},
                             {{M::ObjectRows, 1}, {M::ObjectCols, 4}, {M::ObjectOrientation, 1},
                              {M::ObjectOptionWidth, 28}, {M::ObjectOptionHeight, 16},
                              {M::ObjectQuestionMcsns, ints({111})}, {M::ObjectQuestionsText, QStringLiteral("11.1题")}});
        // Two numbers but one column: 19.1 and 19.2 are parts of question 19, so they share a
        // single mark and the text reads 19.
        xuanzuotiGroup2 = region(1, M::Xuanzuoti, {100, 1600, 160, 40},
                                 {{M::ObjectRows, 1}, {M::ObjectCols, 1}, {M::ObjectOrientation, 1},
                                  {M::ObjectOptionWidth, 40}, {M::ObjectOptionHeight, 24},
                                  {M::ObjectQuestionMcsns, ints({191, 192})},
                                  {M::ObjectQuestionsText, QStringLiteral("19")}});
    }

    // A new region of the page (0-based), cell 0 of its row.
    QModelIndex addFramed(int page, int type, QRect frame, Cells more = {})
    {
        // The id comes from the model's own counter, so regions that a test adds later through the
        // model draw on the same source.
        QStandardItem *first = addRegion(model, page, {{M::ObjectId, model.takeObjectIds()}, {M::ObjectType, type},
                                                       {M::ObjectX, frame.x()}, {M::ObjectY, frame.y()},
                                                       {M::ObjectWidth, frame.width()},
                                                       {M::ObjectHeight, frame.height()}});
        // Written after the basic cells, so a column given in more replaces the value set above,
        // such as a frame side.
        for (const auto &[column, value] : more)
            model.setData(first->index().sibling(first->row(), column), value, Qt::EditRole);
        return first->index();
    }

    // Any cell of the region's row will do, since only the row is used. An invalid index yields an
    // invalid QVariant.
    static QVariant cell(const QModelIndex &region, int column)
    {
        return region.sibling(region.row(), column).data(Qt::EditRole);
    }
};

} // namespace schematest
