// Surface relations of a complete template, computed from the document.
#include "SchemaEditWidget.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

QJsonObject doc(const char *json)
{
    // A typing error in a test's JSON is reported here; otherwise it would turn into an empty
    // object and pass tests that expect nothing.
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray(json));
    EXPECT_TRUE(d.isObject()) << json;
    return d.object();
}

QString text(const QJsonArray &a)
{
    // QJsonObject keeps its keys sorted, so the compact text is stable and can be compared with a
    // literal.
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

QString subjective(const char *json)
{
    return text(SchemaEditWidget::buildSurfaceRelations(doc(json)).subjectiveJson());
}

QString objective(const char *json)
{
    return text(SchemaEditWidget::buildSurfaceRelations(doc(json)).objectiveJson());
}

} // namespace

// The id is position * 100000000 + objectId, with the position counted from 1 inside the region.
// Sorting by it puts the first question of every region ahead of any second one, whatever order
// the regions have in the document.
TEST(SurfaceRelations, ObjectiveByPositionThenRegion)
{
    const SurfaceRelations r = SchemaEditWidget::buildSurfaceRelations(doc(R"({
      "questions":[{"questions":[{"mcsn":1,"subquestions":[]},{"mcsn":2},{"mcsn":3},{"mcsn":4},{"mcsn":5}]}],
      "surfaces":[{"surfaceNum":1,"elements":[
        {"type":7,"objectId":10007,"question_mcsns":[4,5]},
        {"type":7,"objectId":10005,"question_mcsns":[1,2,3]}]}]})"));
    QVector<int> order;
    for (const ObjectiveSurfaceRelation &o : r.objective) {
        order << o.mcsn;
        EXPECT_EQ(o.surface, 1);
    }
    // Question 4 is first in region 10007 and gets 100010007, which falls between question 1
    // (100010005) and question 2 (200010005).
    EXPECT_EQ(order, (QVector<int>{1, 4, 2, 5, 3}));
    EXPECT_EQ(r.objective.first().omrGroupId, 100010005);
    EXPECT_EQ(r.objective.last().omrGroupId, 300010005);
    EXPECT_TRUE(r.subjective.isEmpty());
    // 48 characters cover the opening bracket and the first object, which is enough to fix key
    // names and key order.
    EXPECT_EQ(text(r.objectiveJson()).left(48), QStringLiteral(R"([{"mcsn":1,"omr_group_id":100010005,"surface":1})"));
}

// The id is a signed 32-bit number. Position 21 gives 2100010005, the last that fits below
// 2147483647; from 22 on the value wraps, and the order follows the wrapped value instead of the
// position.
TEST(SurfaceRelations, PositionsPastTheTwentyFirstWrapAndSortFirst)
{
    QByteArray listed;
    for (int i = 1; i <= 43; ++i)
        listed += (i > 1 ? "," : "") + QByteArray::number(i);
    // Questions are numbered 1 to 43 and listed in that order, so mcsn equals position in the
    // checks below.
    QByteArray questions;
    for (int i = 1; i <= 43; ++i)
        questions += (i > 1 ? "," : "") + QByteArray(R"({"mcsn":)") + QByteArray::number(i) + "}";
    const QByteArray json = R"({"questions":[{"questions":[)" + questions + R"(]}],
      "surfaces":[{"surfaceNum":3,"elements":[{"type":7,"objectId":10005,"question_mcsns":[)" + listed + "]}]}]}";
    const SurfaceRelations r = SchemaEditWidget::buildSurfaceRelations(doc(json.constData()));
    ASSERT_EQ(r.objective.size(), 43);
    // Position 22: 2200010005 - 2^32; position 43 wraps past 2^32 to a small positive id.
    EXPECT_EQ(r.objective.at(0).mcsn, 22);
    EXPECT_EQ(r.objective.at(0).omrGroupId, -2094957291);
    // Positions 22 to 42 are the 21 negative ids and fill indexes 0 to 20, still ascending among
    // themselves: 4200010005 - 4294967296 = -94957291.
    EXPECT_EQ(r.objective.at(20).mcsn, 42);
    EXPECT_EQ(r.objective.at(20).omrGroupId, -94957291);
    // 4300010005 - 4294967296 = 5042709, which is above the negative ids but below 100010005, so
    // 43 stands just before question 1.
    EXPECT_EQ(r.objective.at(21).mcsn, 43);
    EXPECT_EQ(r.objective.at(21).omrGroupId, 5042709);
    EXPECT_EQ(r.objective.at(22).mcsn, 1);
    EXPECT_EQ(r.objective.last().mcsn, 21);
    EXPECT_EQ(r.objective.last().omrGroupId, 2100010005);
}

// The group reports the page's surfaceNum and the question's virtualMcsn, here 9 for question 30.
// The page without elements adds nothing to surfaces.
TEST(SurfaceRelations, SubjectiveQuestionAloneInOneArea)
{
    EXPECT_EQ(subjective(R"({"questions":[{"questions":[{"mcsn":30,"virtualMcsn":9,"objective":1}]}],
      "surfaces":[{"surfaceNum":1,"elements":[]},
                  {"surfaceNum":2,"elements":[{"type":8,"objectId":10010,"question_mcsns":[30]}]}]})"),
              QStringLiteral(R"([{"mcsns":[30],"subjective_group_no":1,"surfaces":[2],"virtualMcsns":[9]}])"));
}

// Questions 31 and 32 never share an area; their common virtualMcsn 31 alone puts them in one
// group, and it is listed once. The two documents differ only in one objectId.
TEST(SurfaceRelations, SharedVirtualQuestionJoinsAreasOnTwoPages)
{
    const char *smallerOnPageTwo = R"({"questions":[{"questions":[
        {"mcsn":31,"virtualMcsn":31,"objective":1},{"mcsn":32,"virtualMcsn":31,"objective":1}]}],
      "surfaces":[{"surfaceNum":2,"elements":[{"type":8,"objectId":10011,"question_mcsns":[31]}]},
                  {"surfaceNum":3,"elements":[{"type":8,"objectId":10012,"question_mcsns":[32]}]}]})";
    EXPECT_EQ(subjective(smallerOnPageTwo),
              QStringLiteral(R"([{"mcsns":[31,32],"subjective_group_no":1,"surfaces":[2,3],"virtualMcsns":[31]}])"));
    // Now the area on page 3 has the smaller objectId (10012 against 10013), so surfaces becomes
    // [3,2]: pages are ordered by area id, not by page number. The question order stays the same.
    const char *smallerOnPageThree = R"({"questions":[{"questions":[
        {"mcsn":31,"virtualMcsn":31,"objective":1},{"mcsn":32,"virtualMcsn":31,"objective":1}]}],
      "surfaces":[{"surfaceNum":2,"elements":[{"type":8,"objectId":10013,"question_mcsns":[31]}]},
                  {"surfaceNum":3,"elements":[{"type":8,"objectId":10012,"question_mcsns":[32]}]}]})";
    EXPECT_EQ(subjective(smallerOnPageThree),
              QStringLiteral(R"([{"mcsns":[31,32],"subjective_group_no":1,"surfaces":[3,2],"virtualMcsns":[31]}])"));
}

// The reverse link: different virtual questions, one area. The area lists 34 before 33, yet the
// group starts with 33, the first in the question list, and both virtual numbers are kept.
TEST(SurfaceRelations, SharedAreaJoinsQuestionsOfTwoVirtualQuestions)
{
    EXPECT_EQ(subjective(R"({"questions":[{"questions":[
        {"mcsn":33,"virtualMcsn":40,"objective":1},{"mcsn":34,"virtualMcsn":41,"objective":1}]}],
      "surfaces":[{"surfaceNum":1,"elements":[{"type":8,"objectId":10020,"question_mcsns":[34,33]}]}]})"),
              QStringLiteral(R"([{"mcsns":[33,34],"subjective_group_no":1,"surfaces":[1],"virtualMcsns":[40,41]}])"));
}

// The order of mcsns shows how the group grows. It starts at 2, whose area [8,2] adds 8; virtual
// 70 adds 7; the area [5,7,1] then adds 5 and 1. virtualMcsns comes out ascending and leaves out
// the 1 of the objective question, and page 1 appears once although two areas lie on it.
TEST(SurfaceRelations, GroupsGrowThroughChainsAndNumberByFirstQuestion)
{
    // 5 -(area)- 7 -(virtual)- 8 -(area)- 2: one group started by 2;
    // 9 alone starts group 2; objective 1 joins through the area of 5.
    EXPECT_EQ(subjective(R"({"questions":[
        {"questions":[{"mcsn":1,"virtualMcsn":1,"objective":0},{"mcsn":2,"virtualMcsn":2,"objective":1}]},
        {"questions":[{"mcsn":6,"subquestions":[{"mcsn":7,"virtualMcsn":70,"objective":1},
                                                {"mcsn":8,"virtualMcsn":70,"objective":1}]},
                      {"mcsn":5,"virtualMcsn":5,"objective":1},{"mcsn":9,"virtualMcsn":9,"objective":1}]}],
      "surfaces":[{"surfaceNum":1,"elements":[{"type":8,"objectId":10003,"question_mcsns":[8,2]},
                                              {"type":8,"objectId":10001,"question_mcsns":[5,7,1]}]},
                  {"surfaceNum":2,"elements":[{"type":8,"objectId":10002,"question_mcsns":[9]}]}]})"),
              QStringLiteral(R"([{"mcsns":[2,8,7,5,1],"subjective_group_no":1,"surfaces":[1],"virtualMcsns":[2,5,70]},)"
                             R"({"mcsns":[9],"subjective_group_no":2,"surfaces":[2],"virtualMcsns":[9]}])"));
}

// In these documents objective 0 marks an objective question and 1 a subjective one. Question 1
// sits only in a type 7 region, so it gets an OMR relation and no group, while question 2 in the
// type 8 area gets a group and no OMR relation.
TEST(SurfaceRelations, ObjectiveQuestionsNeverStartOrJoinGroupsAlone)
{
    const char *json = R"({"questions":[{"questions":[
        {"mcsn":1,"virtualMcsn":1,"objective":0},{"mcsn":2,"virtualMcsn":2,"objective":1}]}],
      "surfaces":[{"surfaceNum":1,"elements":[{"type":7,"objectId":10001,"question_mcsns":[1]},
                                              {"type":8,"objectId":10002,"question_mcsns":[2]}]}]})";
    EXPECT_EQ(subjective(json),
              QStringLiteral(R"([{"mcsns":[2],"subjective_group_no":1,"surfaces":[1],"virtualMcsns":[2]}])"));
    EXPECT_EQ(objective(json), QStringLiteral(R"([{"mcsn":1,"omr_group_id":100010001,"surface":1}])"));
}

TEST(SurfaceRelations, NoSubjectiveQuestionsOrNoObjectiveRegionsGiveEmptyArrays)
{
    // The result must be an empty array, written as [], also when the other kind of relation has
    // entries.
    const char *onlyObjective = R"({"questions":[{"questions":[{"mcsn":1,"objective":0}]}],
      "surfaces":[{"surfaceNum":1,"elements":[{"type":7,"objectId":10001,"question_mcsns":[1]}]}]})";
    EXPECT_EQ(subjective(onlyObjective), QStringLiteral("[]"));
    const char *onlySubjective = R"({"questions":[{"questions":[{"mcsn":1,"objective":1}]}],
      "surfaces":[{"surfaceNum":1,"elements":[{"type":8,"objectId":10001,"question_mcsns":[1]}]}]})";
    EXPECT_EQ(objective(onlySubjective), QStringLiteral("[]"));
}

TEST(SurfaceRelations, NumbersThatAreNoLeafAndAreasWithoutSubjectiveLeavesAreSkipped)
{
    // Question 3 carries objective and virtualMcsn of its own, but having a sub-question means
    // only 31 counts as a leaf. Number 1 stands second in [99,1,3], so its id is 200010001:
    // skipped numbers still use up their position.
    const char *json = R"({"questions":[{"questions":[
        {"mcsn":1,"objective":0,"virtualMcsn":1},
        {"mcsn":3,"objective":1,"virtualMcsn":3,"subquestions":[{"mcsn":31,"objective":1,"virtualMcsn":31}]}]}],
      "surfaces":[{"surfaceNum":1,"elements":[
        {"type":7,"objectId":10001,"question_mcsns":[99,1,3]},
        {"type":8,"objectId":10002,"question_mcsns":[1]},
        {"type":8,"objectId":10003,"question_mcsns":[]},
        {"type":8,"objectId":10004,"question_mcsns":[98,3]},
        {"type":8,"objectId":10005,"question_mcsns":[3,31]}]}]})";
    // 99 and 3 (a question with sub-questions) get no relation; 1 keeps its position.
    EXPECT_EQ(objective(json), QStringLiteral(R"([{"mcsn":1,"omr_group_id":200010001,"surface":1}])"));
    // Only the area of 31 belongs to a group; 10002 lists only an objective
    // question, 10003 nothing, 10004 no leaf.
    EXPECT_EQ(subjective(json),
              QStringLiteral(R"([{"mcsns":[31],"subjective_group_no":1,"surfaces":[1],"virtualMcsns":[31]}])"));
}

TEST(SurfaceRelations, GarbageDocumentsGiveNothing)
{
    // Each text is a valid JSON object, as doc() demands, with wrong types further down: numbers
    // and null where objects belong, an object where the sub-question array belongs, and a type 8
    // element without question_mcsns.
    for (const char *json : {"{}", R"({"questions":5,"surfaces":"x"})",
                             R"({"questions":[1,[2],{"questions":[7,{"subquestions":{}}]}],"surfaces":[null,{"elements":[1,{"type":8}]}]})"}) {
        const SurfaceRelations r = SchemaEditWidget::buildSurfaceRelations(doc(json));
        EXPECT_TRUE(r.objective.isEmpty()) << json;
        // A question object without members is leaf 0; with objective 0 it starts no group.
        EXPECT_TRUE(r.subjective.isEmpty()) << json;
    }
}
