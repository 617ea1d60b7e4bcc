// The three question-number lists the attribute dialogs pick from: which
// questions and sub-questions each takes, the optional groups, and the
// numbers other regions already hold.
#include "DialogTestSupport.h"

#include "TiaomaAttrEditDlg.h"

#include <gtest/gtest.h>

using namespace schematest;

namespace {

// A structure with every case: objective and subjective, optional or not,
// questions with and without sub-questions.
//   1   objective
//   2   objective, sub-questions 2.1 objective and 2.2 subjective
//   3   subjective
//   4,5 optional subjective, group 1
//   6   optional subjective, group 2, sub-questions 6.1 and 6.2 optional subjective
//   7   optional subjective, group 3, one sub-question 7.1 that is objective
//   8   optional objective
const char *const kQuestions = R"([
  {"mcsn":1,"sn":1,"objectiveStem":0,"isOption":0,"optionCount":4},
  {"mcsn":2,"sn":2,"objectiveStem":0,"isOption":0,"optionCount":4,"childrens":[
     {"mcsn":21,"sn":2,"subQuestionID":1,"objectiveStem":0,"isOption":0},
     {"mcsn":22,"sn":2,"subQuestionID":2,"objectiveStem":1,"isOption":0}]},
  {"mcsn":3,"sn":3,"objectiveStem":1,"isOption":0},
  {"mcsn":4,"sn":4,"objectiveStem":1,"isOption":1,"optionNo":1},
  {"mcsn":5,"sn":5,"objectiveStem":1,"isOption":1,"optionNo":1},
  {"mcsn":6,"sn":6,"objectiveStem":1,"isOption":1,"optionNo":2,"childrens":[
     {"mcsn":61,"sn":6,"subQuestionID":1,"objectiveStem":1,"isOption":1,"optionNo":2},
     {"mcsn":62,"sn":6,"subQuestionID":2,"objectiveStem":1,"isOption":1,"optionNo":2}]},
  {"mcsn":7,"sn":7,"objectiveStem":1,"isOption":1,"optionNo":3,"childrens":[
     {"mcsn":71,"sn":7,"subQuestionID":1,"objectiveStem":0,"isOption":1,"optionNo":3}]},
  {"mcsn":8,"sn":8,"objectiveStem":0,"isOption":1,"optionNo":4}
])";

// A copy of what one list row shows, so that the tests can compare whole lists as plain values.
struct Row
{
    QString text;
    int mcsn;
    bool enabled;
    // Invalid when the row has no item in column 1, which is how a list without groups may leave
    // it.
    QVariant group;
};

// Each row must have an item in column 0, which is read unchecked; the one in column 1 may be
// absent.
QList<Row> rowsOf(const QStandardItemModel *m)
{
    QList<Row> rows;
    for (int r = 0; r < m->rowCount(); ++r) {
        const QStandardItem *number = m->item(r, 0);
        const QStandardItem *group = m->item(r, 1);
        rows.append({number->text(), number->data(Qt::UserRole).toInt(), number->isEnabled(),
                     group ? group->data(Qt::DisplayRole) : QVariant()});
    }
    return rows;
}

QStringList textsOf(const QList<Row> &rows)
{
    QStringList out;
    for (const Row &r : rows)
        out << r.text;
    return out;
}

// Fixture with two pages and four regions. On the first page an objective region holds 2.1 and an
// optional one holds 5 and 6.2; on the second an objective region holds 1 and a subjective one
// holds 1 and 3.
class TihaoModels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Questions and pages go in before the regions, which name a page by its position and
        // questions by their mcsn.
        loadQuestions(model, kQuestions);
        addPage(model, QStringLiteral("p1"));
        addPage(model, QStringLiteral("p2"));
        edited = addRegion(model, 0, {{M::ObjectId, 10001}, {M::ObjectType, M::Keguanti},
                                      {M::ObjectQuestionMcsns, ints({21})}})->index();
        addRegion(model, 1, {{M::ObjectId, 10002}, {M::ObjectType, M::Keguanti}, {M::ObjectQuestionMcsns, ints({1})}});
        // A subjective area holding 1 does not make it used for objective regions.
        addRegion(model, 1, {{M::ObjectId, 10003}, {M::ObjectType, M::Zhuguanti}, {M::ObjectQuestionMcsns, ints({1, 3})}});
        optionalRegion = addRegion(model, 0, {{M::ObjectId, 10004}, {M::ObjectType, M::Xuanzuoti},
                                              {M::ObjectQuestionMcsns, ints({5, 62})}})->index();
    }

    // Declared before the dialog, so it is destroyed after the dialog and the lists the dialog
    // owns.
    SchemaModel model;
    TiaomaAttrEditDlg owner;
    // Plain indexes do not follow their rows when a model changes, so a test that adds or removes
    // regions should fetch them again.
    QModelIndex edited;
    QModelIndex optionalRegion;
};

// A question with matching sub-questions gives way to them, and each sub-question goes by its own
// kind: objective question 2 puts 2.1 in the objective list and 2.2 in the subjective one.
// Optional questions stay out of both, so 8 and 7.1 appear in neither.
TEST_F(TihaoModels, EachListTakesItsQuestionsAndSubQuestions)
{
    // With false as the last argument, held numbers are not disabled: 1 and 2.1 are both held by
    // regions here, yet each row is expected to be enabled below.
    const QList<Row> objective = rowsOf(owner.keguantiTihaoModel(&model, QModelIndex(), false));
    EXPECT_EQ(textsOf(objective), (QStringList{QStringLiteral("1"), QStringLiteral("2.1")}));
    const QList<Row> subjective = rowsOf(owner.zhuguantiTihaoModel(&model));
    EXPECT_EQ(textsOf(subjective), (QStringList{QStringLiteral("2.2"), QStringLiteral("3")}));
    const QList<Row> optional = rowsOf(owner.xuanzuotiTihaoModel(&model, QModelIndex(), false));
    EXPECT_EQ(textsOf(optional), (QStringList{QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6.1"),
                                              QStringLiteral("6.2"), QStringLiteral("7")}))
        << "7 stands itself: none of its sub-questions is optional and subjective";

    QList<int> numbers, groups;
    for (const Row &r : optional) {
        numbers << r.mcsn;
        groups << r.group.toInt();
    }
    // The value behind a row is the mcsn, not the number shown: 6.1 carries 61, while 7 stands for
    // itself and carries 7.
    EXPECT_EQ(numbers, (QList<int>{4, 5, 61, 62, 7}));
    EXPECT_EQ(groups, (QList<int>{1, 1, 2, 2, 3}));
    for (const Row &r : objective + subjective) {
        EXPECT_TRUE(r.enabled);
        // Accepts a missing group as well as an empty one.
        EXPECT_FALSE(r.group.isValid() && !r.group.toString().isEmpty()) << "only the optional list groups";
    }

    QStandardItemModel *m = owner.keguantiTihaoModel(&model, QModelIndex(), false);
    // The dialog is the list's parent and frees it, so callers must not delete it.
    EXPECT_EQ(m->parent(), &owner);
    // Two columns even in a list without groups, so column 1 can be addressed in either kind.
    EXPECT_EQ(m->columnCount(), 2);
    EXPECT_EQ(m->index(0, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
}

TEST_F(TihaoModels, NumbersOtherRegionsHoldAreDisabledNotHidden)
{
    const QList<Row> objective = rowsOf(owner.keguantiTihaoModel(&model, edited, true));
    // Stops the test here if the size is wrong, because at() below must not run past the end.
    ASSERT_EQ(objective.size(), 2);
    EXPECT_FALSE(objective.at(0).enabled) << "1 is held by the objective region on page 2";
    EXPECT_TRUE(objective.at(1).enabled) << "the edited region's own number stays open";

    // The same list for a new region: 2.1 is held by the first region now.
    const QList<Row> forNew = rowsOf(owner.keguantiTihaoModel(&model, QModelIndex(), true));
    EXPECT_FALSE(forNew.at(0).enabled);
    EXPECT_FALSE(forNew.at(1).enabled);

    const QList<Row> optional = rowsOf(owner.xuanzuotiTihaoModel(&model, QModelIndex(), true));
    QList<bool> enabled;
    for (const Row &r : optional)
        enabled << r.enabled;
    // In the order 4, 5, 6.1, 6.2, 7. The optional region holds 5 and 62, and only these are
    // disabled: 4 stays open although it shares group 1 with 5, and 6.1 although it shares group 2
    // with 6.2.
    EXPECT_EQ(enabled, (QList<bool>{true, false, true, false, true}));
    // Given the holding region itself, its 5 and 6.2 open up again and nothing else is held.
    const QList<Row> ownOptional = rowsOf(owner.xuanzuotiTihaoModel(&model, optionalRegion, true));
    for (const Row &r : ownOptional)
        EXPECT_TRUE(r.enabled) << r.text.toStdString();
}

TEST(TihaoModelsEdges, EmptyStructureAndNoPages)
{
    SchemaModel empty;
    TiaomaAttrEditDlg owner;
    // No questions are loaded, so the lists must come back empty rather than as null, even with
    // the check for held numbers on.
    EXPECT_EQ(owner.keguantiTihaoModel(&empty, QModelIndex(), true)->rowCount(), 0);
    EXPECT_EQ(owner.zhuguantiTihaoModel(&empty)->rowCount(), 0);

    SchemaModel noPages;
    loadQuestions(noPages, kQuestions);
    // With questions but no pages there is no region that could hold a number, so the check must
    // cope with finding nothing to walk.
    for (const Row &r : rowsOf(owner.xuanzuotiTihaoModel(&noPages, QModelIndex(), true)))
        EXPECT_TRUE(r.enabled);
}

} // namespace
