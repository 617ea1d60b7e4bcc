// The completeness check: its codes and messages, in the order the tests run.
#include "SchemaTestModel.h"

#include <gtest/gtest.h>

#include <functional>

using namespace schematest;

namespace {

// Objective 1 and subjective 2, one page with a barcode and a region for each.
void complete(SchemaModel &m)
{
    // objectiveStem 0 marks an objective question and 1 a subjective one, which decides between
    // codes 6 and 7 when a question is not framed.
    loadQuestions(m, R"([{"mcsn":1,"virtualMcsn":1,"sn":1,"objectiveStem":0},
                         {"mcsn":2,"virtualMcsn":2,"sn":2,"objectiveStem":1}])");
    addPage(m, QStringLiteral("p1"));
    // Cases reach these regions by position: row 0 is type 6 (student number), row 1 type 7
    // (objective), row 2 type 8 (subjective). A new order here would silently change what they
    // edit.
    addRegion(m, 0, {{M::ObjectId, 10001}, {M::ObjectType, 6}, {M::ObjectStudentIdType, 2}});
    addRegion(m, 0, {{M::ObjectId, 10002}, {M::ObjectType, 7}, {M::ObjectQuestionMcsns, ints({1})}});
    addRegion(m, 0, {{M::ObjectId, 10003}, {M::ObjectType, 8}, {M::ObjectQuestionMcsns, ints({2})}});
}

// One row of the table: build brings the model of a new editor into some state, and checkSchema
// must then give code and message.
struct CheckCase
{
    // Becomes part of the test's name through caseName, so it must be unique and made of letters,
    // digits or underscores.
    const char *name;
    std::function<void(SchemaModel &)> build;
    // 0 means complete. A code alone does not identify the failure: 3 covers both no pages and a
    // missing image, 7 both a region without questions and an unframed question, so the message is
    // compared too.
    int code;
    const char *message;
};

class Check : public ::testing::TestWithParam<CheckCase> {};

// Put into message before the call. Getting it back shows that a passing check leaves the string
// alone, which an empty start value could not tell from clearing it.
const char *kUnset = "unchanged";

std::string caseName(const ::testing::TestParamInfo<CheckCase> &info)
{
    return info.param.name;
}

} // namespace

TEST_P(Check, GivesTheFirstFailedTest)
{
    SchemaEditWidget editor;
    GetParam().build(*editor.schemaModel());
    QString message = QString::fromUtf8(kUnset);
    EXPECT_EQ(editor.checkSchema(message), GetParam().code);
    EXPECT_EQ(message, QString::fromUtf8(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Table, Check, ::testing::Values(
    CheckCase{"Complete", complete, 0, kUnset},
    CheckCase{"TwoTopLevelRows", [](SchemaModel &m) {
        // The template is otherwise complete, so the extra top-level row alone accounts for code
        // 1.
        complete(m);
        m.appendRow(SchemaModel::newRow(5));
    }, 1, "模板未能正常初始化"},
    CheckCase{"NoTopLevelRow", [](SchemaModel &m) { m.removeRows(0, 1); }, 1, "模板未能正常初始化"},
    CheckCase{"NewEditor", [](SchemaModel &) {}, 2, "没有试题结构或加载试题结构失败"},
    CheckCase{"SectionsWithoutQuestions", [](SchemaModel &m) {
        // One section has no questions key and the other an empty list; neither counts as a
        // question.
        m.setPaperStruct(parse(QStringLiteral(R"({"structs":[{"structName":"a"},{"structName":"b","questions":[]}]})")));
        addPage(m, QStringLiteral("p1"));
    }, 2, "没有试题结构或加载试题结构失败"},
    CheckCase{"NoPages", [](SchemaModel &m) {
        complete(m);
        m.surfacesItem()->removeRows(0, 1);
    }, 3, "模板没有任何题卡，请添加题卡"},
    // The empty-page test runs over all pages before the image test.
    CheckCase{"SecondPageEmptyFirstNotUploaded", [](SchemaModel &m) {
        loadQuestions(m, R"([{"mcsn":1,"objectiveStem":0}])");
        // Page 1 would give code 3 for its image and page 2 gives 12 for having no region; 12 wins
        // although page 2 comes later.
        addPage(m, QStringLiteral("p1"), 1653, 2338, false);
        addRegion(m, 0, {{M::ObjectId, 10001}, {M::ObjectType, 6}});
        addPage(m, QStringLiteral("p2"));
    }, 12, "第2页未框选，请检查!"},
    CheckCase{"OrgImageNotUploaded", [](SchemaModel &m) {
        complete(m);
        m.surfacesItem()->child(0, M::SurfaceOrgImageName)->setData(QString(), Qt::EditRole);
    }, 3, "模板图像未上传成功，请确认网络正常后再次尝试!"},
    CheckCase{"WorkingImageNotUploaded", [](SchemaModel &m) {
        complete(m);
        // An invalid QVariant counts as a missing name, just like the empty string in the
        // neighbouring cases.
        m.surfacesItem()->child(0, M::SurfaceRotatedImageName)->setData(QVariant(), Qt::EditRole);
    }, 3, "模板图像未上传成功，请确认网络正常后再次尝试!"},
    CheckCase{"DeskewedImageNotUploaded", [](SchemaModel &m) {
        complete(m);
        m.surfacesItem()->child(0, M::SurfaceRotated0ImageName)->setData(QString(), Qt::EditRole);
    }, 3, "模板图像未上传成功，请确认网络正常后再次尝试!"},
    CheckCase{"NoStudentNumberRegion", [](SchemaModel &m) {
        complete(m);
        elements(m, 0)->removeRows(0, 1);
    }, 5, "题卡没有考号标识"},
    CheckCase{"OnlyABarcodeOnPageTwo", [](SchemaModel &m) {
        complete(m);
        // Page 1 is left without a student number region, so the 0 shows that one on another page
        // is enough.
        elements(m, 0)->removeRows(0, 1);
        addPage(m, QStringLiteral("p2"));
        addRegion(m, 1, {{M::ObjectId, 10009}, {M::ObjectType, 1}});
        addRegion(m, 1, {{M::ObjectId, 10010}, {M::ObjectType, 6}});
    }, 0, kUnset},
    CheckCase{"ExamNumberGridCounts", [](SchemaModel &m) {
        complete(m);
        // Type 5 satisfies the student number test just as type 6 does.
        elements(m, 0)->child(0, M::ObjectType)->setData(5, Qt::EditRole);
    }, 0, kUnset},
    CheckCase{"ObjectiveRegionWithoutQuestions", [](SchemaModel &m) {
        complete(m);
        // Question 1 is now unframed as well, which alone would give 6; the region without
        // questions is reported first.
        elements(m, 0)->child(1, M::ObjectQuestionMcsns)->setData(QVariantList(), Qt::EditRole);
    }, 7, "第1页有客观题块未选择题目"},
    CheckCase{"SubjectiveRegionWithoutQuestionsOnPageTwo", [](SchemaModel &m) {
        complete(m);
        addPage(m, QStringLiteral("p2"));
        // The question cell is never set, which counts as an empty list. The message numbers pages
        // from 1, so page index 1 appears as 2.
        addRegion(m, 1, {{M::ObjectId, 10004}, {M::ObjectType, 8}});
    }, 7, "第2页有主观题块未选择题目"},
    CheckCase{"OptionalMarksWithoutQuestionsComeFirstInRowOrder", [](SchemaModel &m) {
        complete(m);
        // This row and the next both lack questions; the earlier one decides, giving 10 for type 9
        // and not 7 for type 7.
        addRegion(m, 0, {{M::ObjectId, 10004}, {M::ObjectType, 9}});
        addRegion(m, 0, {{M::ObjectId, 10005}, {M::ObjectType, 7}});
    }, 10, "第1页有选做题填涂项未选择题目"},
    CheckCase{"ObjectiveQuestionNotFramed", [](SchemaModel &m) {
        complete(m);
        // 99 is not in the structure: the region is not empty and passes the region test, yet
        // question 1 is framed nowhere.
        elements(m, 0)->child(1, M::ObjectQuestionMcsns)->setData(ints({99}), Qt::EditRole);
    }, 6, "有客观题未框选"},
    CheckCase{"SubjectiveQuestionNotFramed", [](SchemaModel &m) {
        complete(m);
        // Listing question 1 a second time keeps the region filled while question 2 loses its only
        // frame.
        elements(m, 0)->child(2, M::ObjectQuestionMcsns)->setData(ints({1}), Qt::EditRole);
    }, 7, "有主观题未框选"},
    // Question 5 with 5.1 and 5.2, only 5.1 framed: the flag of 5.2 decides.
    CheckCase{"SecondSubQuestionObjective", [](SchemaModel &m) {
        // The parent is subjective and 5.2 objective, so going by the parent's flag would give 7
        // instead of 6.
        loadQuestions(m, R"([{"mcsn":5,"sn":5,"objectiveStem":1,"childrens":[
            {"mcsn":51,"sn":5,"subQuestionID":1,"objectiveStem":1},
            {"mcsn":52,"sn":5,"subQuestionID":2,"objectiveStem":0}]}])");
        addPage(m, QStringLiteral("p1"));
        addRegion(m, 0, {{M::ObjectType, 6}});
        // Listing the parent number 5 does not cover its sub-questions; 52 still counts as
        // missing.
        addRegion(m, 0, {{M::ObjectType, 8}, {M::ObjectQuestionMcsns, ints({51, 5})}});
    }, 6, "有客观题未框选"},
    CheckCase{"SecondSubQuestionSubjective", [](SchemaModel &m) {
        // The reverse mix: parent and 5.1 are objective, the unframed 5.2 is subjective, hence 7.
        loadQuestions(m, R"([{"mcsn":5,"sn":5,"objectiveStem":0,"childrens":[
            {"mcsn":51,"sn":5,"subQuestionID":1,"objectiveStem":0},
            {"mcsn":52,"sn":5,"subQuestionID":2,"objectiveStem":1}]}])");
        addPage(m, QStringLiteral("p1"));
        addRegion(m, 0, {{M::ObjectType, 6}});
        addRegion(m, 0, {{M::ObjectType, 7}, {M::ObjectQuestionMcsns, ints({51})}});
    }, 7, "有主观题未框选"},
    CheckCase{"SubQuestionsFramedParentNot", [](SchemaModel &m) {
        loadQuestions(m, R"([{"mcsn":5,"sn":5,"objectiveStem":0,"childrens":[
            {"mcsn":51,"sn":5,"subQuestionID":1},{"mcsn":52,"sn":5,"subQuestionID":2}]}])");
        addPage(m, QStringLiteral("p1"));
        addRegion(m, 0, {{M::ObjectType, 6}});
        // With 51 and 52 framed, parent 5 need not be listed, and the unknown number 777 is
        // ignored.
        addRegion(m, 0, {{M::ObjectType, 7}, {M::ObjectQuestionMcsns, ints({51, 52, 777})}});
    }, 0, kUnset},
    CheckCase{"OptionalFramedByAreaOnly", [](SchemaModel &m) {
        complete(m);
        // Question 2 becomes optional while the regions stay: it is in a type 8 region but in no
        // type 9 one.
        loadQuestions(m, R"([{"mcsn":1,"objectiveStem":0},{"mcsn":2,"objectiveStem":1,"isOption":1}])");
    }, 9, "有选做题填涂项未框选"},
    CheckCase{"OptionalFramedByMarksOnly", [](SchemaModel &m) {
        complete(m);
        loadQuestions(m, R"([{"mcsn":1,"objectiveStem":0},{"mcsn":2,"objectiveStem":1,"isOption":1}])");
        // Takes question 2 out of its answer area, so only the type 9 region added next names it.
        // An optional question needs both.
        elements(m, 0)->child(2, M::ObjectQuestionMcsns)->setData(ints({1}), Qt::EditRole);
        addRegion(m, 0, {{M::ObjectType, 9}, {M::ObjectQuestionMcsns, ints({2})}});
    }, 7, "有主观题未框选"},
    CheckCase{"OptionalFramedTwice", [](SchemaModel &m) {
        complete(m);
        loadQuestions(m, R"([{"mcsn":1,"objectiveStem":0},{"mcsn":2,"objectiveStem":1,"isOption":1}])");
        addRegion(m, 0, {{M::ObjectType, 9}, {M::ObjectQuestionMcsns, ints({2})}});
    }, 0, kUnset}),
    caseName);

TEST(Check, ReadsOnlyAndCellsMayHoldTextOrDoubles)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    complete(m);
    // Region type and question numbers as other value types still read.
    elements(m, 0)->child(0, M::ObjectType)->setData(QStringLiteral("6"), Qt::EditRole);
    elements(m, 0)->child(1, M::ObjectQuestionMcsns)->setData(QStringList{QStringLiteral("1")}, Qt::EditRole);
    // Taken after the edits above, so the comparison at the end would reveal a check that writes
    // converted values back into the cells.
    const QString before = editor.toSchemaJson();
    QString message;
    EXPECT_EQ(editor.checkSchema(message), 0);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(editor.toSchemaJson(), before);
}
